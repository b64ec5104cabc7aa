// The wizard window under the offscreen platform: controls, the state of Next and Convert,
// the add rule, the folder check, the command box option, a job's log and its end.
#include "About.h"
#include "Funktionen.h"
#include "GuiSupport.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace sondrel;
using namespace sondrel::test;

namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        GuiApp();
        QApplication::setDoubleClickInterval(0); // tests click at once; one test checks the guard
        ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("in")) &&
                    QDir().mkpath(dir.filePath("out")) && QDir().mkpath(dir.filePath("cache")));
        window = std::make_unique<TMain_Window>(dir.filePath("program"), dir.filePath("cache"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }

    QString Make(const QString& name, const QByteArray& bytes = "x") {
        const QString path = dir.filePath("in/" + name);
        EXPECT_TRUE(WriteFile(path, bytes));
        return path;
    }
    template <typename T>
    T* W(const char* name) {
        T* w = Find<T>(window.get(), name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* name) { QTest::mouseClick(W<QPushButton>(name), Qt::LeftButton); }
    QStringList ListItems(const char* name) {
        QStringList items;
        auto* list = W<QListWidget>(name);
        for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
        return items;
    }
    void Screenshot(const QString& name) {
        const QString folder = QStringLiteral(SONDREL_BIN_DIR "/../screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + "/" + name + ".png"));
    }

    QTemporaryDir dir;
    std::unique_ptr<TMain_Window> window;
};

} // namespace

TEST_F(WindowTest, Screenshots) {
    DropFiles(window->FileList->viewport(), {Make("first song.mp3"), Make("second song with a longer name.mp3")});
    Screenshot("page1-files");
    Click("btn_next");
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Screenshot("page2-settings-voq");
    window->Combo_To->setCurrentIndex(0);
    Screenshot("page2-settings-wav");
    window->Combo_To->setCurrentIndex(2);
    Screenshot("page2-settings-jov");
    window->Main_Tab->setCurrentIndex(2);
    window->Show_cmd->setVisible(true);
    window->LogLine("------- Sondrel 1.8 -------          22.12.26");
    window->LogLine("");
    window->LogLine("[12:00:00] Initializing process...Done!");
    window->LogLine("[12:00:00] Start Converting...");
    window->LogLine("[12:00:01] \"first song.mp3\" successfully converted!");
    window->SetLabel(Label::Tracks, "second song with a longer name.mp3 -> second song with a longer name.wav");
    window->SetLabel(Label::TrackCount, "2 of 2");
    window->SetLabel(Label::CurrentState, "Converting to WAV...");
    window->SetBar(Bar::Step, 40);
    window->SetBarLabel(Bar::Step, 40);
    window->SetBar(Bar::Overall, 70);
    window->SetBarLabel(Bar::Overall, 70);
    window->btn_ausgabeordner->setVisible(true);
    Screenshot("page3-job");

    window->Form_About->show();
    EXPECT_TRUE(window->Form_About->grab().save(QStringLiteral(SONDREL_BIN_DIR "/../screenshots/about.png")));
    window->Form_About->hide();
}
