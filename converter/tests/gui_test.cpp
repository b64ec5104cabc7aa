// The wizard window under the offscreen platform: controls, the state of Next and Convert,
// the add rule, the folder check, the command box option, a job's log and its end.
#include "About.h"
#include "FileProbe.h"
#include "Funktionen.h"
#include "GuiSupport.h"
#include "StreamSummary.h"
#include "TestSupport.h"
#include "Waveform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace sondrel;
using namespace sondrel::test;

namespace {

// Fixture that gives each test a fresh window over its own temporary folders. The folder member is
// declared before the window, so the window is destroyed first even if TearDown did not run, and
// its files are still there while it shuts down.
class WindowTest : public ::testing::Test {
  protected:
    // The application object has to exist before the first widget is built, and the folders before
    // the window that is given their paths. Waiting until the window is exposed matters because
    // the tests send real mouse events and take pictures of it.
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
    // A window whose tools are the build's own.
    void WithTheBuildsTools() {
        // The old window goes first, so that two windows never share the cache folder at the same
        // time.
        window.reset();
        window = std::make_unique<TMain_Window>(QStringLiteral(SONDREL_BIN_DIR), dir.filePath("cache"));
        window->show();
    }

    // The one-byte default content is enough for tests that look at names only. Tests that read
    // the file pass real bytes. The returned full path is also the text the list shows for the
    // file.
    QString Make(const QString& name, const QByteArray& bytes = "x") {
        const QString path = dir.filePath("in/" + name);
        WriteFixture(path, bytes);
        return path;
    }
    // Looks a control up by its object name and reports the name when there is none. EXPECT is
    // used because the ASSERT macros need a function that returns void.
    template <typename T> T* W(const char* name) {
        T* w = Find<T>(window.get(), name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Sends a mouse click and does not call the slot, so a disabled button stays without effect,
    // as it does for a user.
    void Click(const char* name) { QTest::mouseClick(W<QPushButton>(name), Qt::LeftButton); }
    // Drops one file on the list (of the source kind chosen) and selects it, as a click does.
    void ShowInPanel(const QString& file) {
        // The list has to be empty and the source kind has to match the file, or the count below
        // is not 1. Callers see to this by changing the source kind, which clears the list, or by
        // clearing it themselves. A failed ASSERT here leaves only this helper, and the calling
        // test runs on.
        DropFiles(window->FileList->viewport(), {file});
        ASSERT_EQ(window->FileList->count(), 1);
        window->FileList->setCurrentRow(0);
        QCoreApplication::processEvents(); // the click handler runs after the list's own signal
    }
    QStringList ListItems(const char* name) {
        QStringList items;
        auto* list = W<QListWidget>(name);
        for (int i = 0; i < list->count(); ++i)
            items.append(list->item(i)->text());
        return items;
    }
    // The pictures go beside the build's programs and not into the temporary folder, so they
    // outlive the test. A second picture with the same name replaces the first.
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
    window->combo_From->setCurrentIndex(0);
    // 1764000 bytes at 44100 * 2 * 2 = 176400 bytes per second make ten seconds of silence, so the
    // information panel has real values to show in the first picture.
    const QByteArray wav =
        RiffWave({{"fmt ", FmtPayload(2, 44100, 16)}, {"data", QByteArray(1764000, '\0')}});
    DropFiles(window->FileList->viewport(),
              {Make("first song.wav", wav),
               Make("second song with a much longer name than the list is wide.wav", wav)});
    window->FileList->setCurrentRow(1);
    QCoreApplication::processEvents(); // the panel follows after the list's own signal
    Screenshot("page1-files");
    Click("btn_next");
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Screenshot("page2-settings-voq");
    window->Combo_To->setCurrentIndex(1); // JOV
    Screenshot("page2-settings-jov");
    window->Tab_convert_settings->setCurrentWidget(window->Tab_2wav); // a WAV source has no WAV target
    Screenshot("page2-settings-wav");
    // No job runs here. The page, the log lines and the bars are set by hand to give a fixed
    // picture of a job under way, so the clock times in the log do not depend on when the test
    // runs.
    window->Main_Tab->setCurrentIndex(2);
    window->Show_cmd->setVisible(true);
    window->LogLine("------- " + Product() + " -------          22.12.26");
    window->LogLine("");
    window->LogLine("[12:00:00] Initializing process...Done!");
    window->LogLine("[12:00:00] Start Converting...");
    window->LogLine("[12:00:01] \"first song.mp3\" successfully converted!");
    window->SetLabel(Label::Tracks,
                     "second song with a longer name.mp3 -> second song with a longer name.wav");
    window->SetLabel(Label::TrackCount, "2 of 2");
    window->SetLabel(Label::CurrentState, "Converting to WAV...");
    window->SetBar(Bar::Step, 40);
    // A bar and the percentage beside it are set by separate calls, so both are needed for the
    // picture to agree with itself.
    window->SetBarLabel(Bar::Step, 40);
    window->SetBar(Bar::Overall, 70);
    window->SetBarLabel(Bar::Overall, 70);
    window->btn_ausgabeordner->setVisible(true);
    Screenshot("page3-job");

    window->Form_About->show();
    EXPECT_TRUE(window->Form_About->grab().save(QStringLiteral(SONDREL_BIN_DIR "/../screenshots/about.png")));
    window->Form_About->hide();
}

TEST_F(WindowTest, StartsWithTheDefaults) {
    EXPECT_EQ(window->windowTitle(), Product() + " - Step 1 of 3");
    EXPECT_EQ(window->size(), QSize(541, 290));
    EXPECT_EQ(window->Main_Tab->currentIndex(), 0);
    struct Text {
        const char* name;
        const char* text;
    };
    // The texts are looked up by object name, so this table also pins the names that the other
    // tests use to find their controls.
    const Text buttons[] = {{"btn_add", "Add"},
                            {"btn_remove", "Remove"},
                            {"btn_about", "?"},
                            {"btn_next", "Next ->"},
                            {"btn_dest_folder", "..."},
                            {"btn_Back", "<-Back"},
                            {"btn_convert", "Convert ->"},
                            {"btn_ausgabeordner", "Open output folder"},
                            {"btn_done", "Cancel"}};
    for (const Text& b : buttons)
        EXPECT_EQ(W<QPushButton>(b.name)->text(), b.text) << b.name;
    const Text labels[] = {{"Lb_from", "From"},
                           {"Lb_to", "to"},
                           {"LB_Files", "Files:"},
                           {"Panel_DragDrop", "Drag'n'Drop MP3 files"},
                           {"Label19", "State:"},
                           {"lb_track_count", "0 of 1"},
                           {"Lb_StepProgress", "0 %"},
                           {"Lb_OverallProgress", "0 %"},
                           {"Lb_no_information", "No information available"},
                           {"Lb_voq_channel", "Channel:"},
                           {"Lb_voq_sample", "Sample:"},
                           {"Lb_wav_bits", "Bit resolution:"},
                           {"Lb_wav_channel", "Channel:"},
                           {"Lb_wav_rate", "Sample rate:"},
                           {"Lb_jov_sample", "Sample:"},
                           {"Lb_jov_ext", "File extension:"},
                           {"Lb_voq_loop", "Loop:"},
                           {"Lb_voq_key", "Key:"},
                           {"Lb_wav_loops", "Play loop:"},
                           {"Lb_wav_fade", "Fade-out:"},
                           {"Lb_wav_key", "Key:"},
                           {"Lb_jov_key", "Key:"}};
    for (const Text& l : labels)
        EXPECT_EQ(W<QLabel>(l.name)->text(), l.text) << l.name;
    // The whole-file loop is one choice of three now; the source's own loop is the default.
    const auto* loop = W<QComboBox>("combo_set_2voq_Loop");
    EXPECT_EQ(loop->count(), 3);
    EXPECT_EQ(loop->itemText(0), "None");
    EXPECT_EQ(loop->itemText(1), "Whole file");
    EXPECT_EQ(loop->itemData(1, Qt::ToolTipRole).toString(),
              "Save VOQ-file with complete loop from start to end.");
    EXPECT_EQ(loop->itemText(2), "From source file");
    EXPECT_EQ(loop->currentIndex(), 2);
    // All three key boxes hide what is typed and start empty.
    for (const char* key : {"Edit_2voq_Key", "Edit_2wav_Key", "Edit_2jov_Key"}) {
        EXPECT_EQ(W<QLineEdit>(key)->echoMode(), QLineEdit::Password) << key;
        EXPECT_TRUE(W<QLineEdit>(key)->text().isEmpty()) << key;
    }
    const Text checks[] = {{"Check_cmd_Voq", "Show command box while converting to VOQ"},
                           {"Check_cmd_jov", "Show command box while converting to JOV"},
                           {"check_use_source", "Use source directory"},
                           {"Show_cmd", "Show command box"}};
    for (const Text& c : checks) {
        EXPECT_EQ(W<QCheckBox>(c.name)->text(), c.text) << c.name;
        EXPECT_FALSE(W<QCheckBox>(c.name)->isChecked()) << c.name;
    }
    EXPECT_EQ(W<QGroupBox>("GroupBox9")->title(), "Settings");
    EXPECT_EQ(W<QGroupBox>("GroupBox8")->title(), "Destination Folder");
    EXPECT_EQ(W<QGroupBox>("GroupBox1")->title(), "Details");

    struct Combo {
        const char* name;
        QStringList items;
        const char* selected;
    };
    // The VOQ page and the JOV page offer the same sample rates, so one list serves both rows. The
    // rates of the WAV page are listed apart, because that page has no "Default" and no 12000 Hz.
    const QStringList samples{"Default",  "8000 Hz",  "11025 Hz", "12000 Hz", "16000 Hz", "22050 Hz",
                              "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz", "96000 Hz"};
    const Combo combos[] = {
        {"combo_From", {"WAV", "MP3", "VOQ", "JOV"}, "MP3"},
        {"Combo_To", {"WAV", "VOQ", "JOV"}, "VOQ"},
        {"combo_set_wav2voq_channel",
         {"Default", "Left", "Right", "L & R Exchange (Stereo)", "L & R Mono"},
         "Default"},
        {"combo_set_2voq_Sample", samples, "Default"},
        {"TAB_2Wav_Bit_resolution",
         {"8 Bit", "16 Bit", "24 Bit", "32 Bit", "32 Bit floating-point"},
         "16 Bit"},
        {"TAB_2Wav_Channel", {"Mono", "Stereo", "As source"}, "Stereo"},
        {"Tab_2Wav_Sample_rate",
         {"8000 Hz", "11025 Hz", "16000 Hz", "22050 Hz", "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz",
          "96000 Hz"},
         "44100 Hz"},
        {"combo_set_2jov_Sample", samples, "Default"},
        {"cb_set_2jov_fileext", {"JOV", "BIN"}, "JOV"},
    };
    for (const Combo& c : combos) {
        auto* combo = W<QComboBox>(c.name);
        QStringList items;
        // The items are compared as a whole list, in order, because other tests and the job
        // settings refer to entries by index. An entry put in the middle would shift the meaning
        // of the indexes after it.
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_EQ(combo->currentText(), c.selected) << c.name;
        EXPECT_FALSE(combo->isEditable()) << c.name;
    }
    EXPECT_FALSE(window->btn_next->isEnabled());
    EXPECT_FALSE(window->btn_convert->isEnabled());
    EXPECT_TRUE(window->btn_add->isEnabled() && window->btn_remove->isEnabled());
    EXPECT_TRUE(window->Panel_DragDrop->isVisible());
    // Pages 0 to 3 of the information panel belong to the four source kinds, in the order of the
    // source list. Page 4 is the one shown when there is no single selected file to describe.
    EXPECT_EQ(window->Tabs_Infos->currentIndex(), 4);
    EXPECT_EQ(window->Tab_convert_settings->currentWidget(), window->Tab_2voq);
    EXPECT_FALSE(window->Show_cmd->isVisibleTo(window.get()));
    EXPECT_FALSE(window->btn_ausgabeordner->isVisibleTo(window.get()));
    EXPECT_TRUE(window->FileList->count() == 0 && window->State->count() == 0);
    EXPECT_EQ(window->OpenDialog->nameFilters(), QStringList{"MPEG Layer 3 (*.mp3)"});
    EXPECT_EQ(window->OpenDialog->defaultSuffix(), "mp3");
    EXPECT_EQ(window->Form_About->size(), QSize(505, 173));
}

// The table also shows that the target list depends on the source: index 1 is JOV for a WAV or VOQ
// source but VOQ for an MP3 or JOV source. Tests that pick a target by index rely on these four
// lists.
TEST_F(WindowTest, SourceKindSetsTargetsHintFilterAndClearsTheList) {
    struct Row {
        int source;
        QStringList targets;
        const char* hint;
        const char* filter;
        QWidget* settingsPage;
    };
    const Row rows[] = {
        {0,
         {"VOQ", "JOV"},
         "Drag'n'Drop WAV files",
         "WAV-Files (*.wav *.aif *.aiff *.aifc)",
         window->Tab_2voq},
        {1, {"WAV", "VOQ", "JOV"}, "Drag'n'Drop MP3 files", "MPEG Layer 3 (*.mp3)", window->Tab_2wav},
        {2, {"WAV", "JOV"}, "Drag'n'Drop VOQ files", "VOQ Audio File (*.voq)", window->Tab_2wav},
        {3, {"WAV", "VOQ"}, "Drag'n'Drop JOV/BIN files", "VOQ multi channel(*.jov *.bin)", window->Tab_2wav},
    };
    for (const Row& row : rows) {
        // A combo box reports a change only when the index really differs, so another kind is set
        // first. For source 0 the steps are 1, then 0, and after the file is added 3, then 0.
        window->combo_From->setCurrentIndex(row.source == 0 ? 1 : 0); // a change each time
        window->combo_From->setCurrentIndex(row.source);
        // The item goes straight into the list, past the add rule, and Next is enabled by hand.
        // Leaving the kind and coming back must undo both, and the two expectations on the count
        // and the button rest on this.
        window->FileList->addItem("/somewhere/file");
        window->btn_next->setEnabled(true);
        window->combo_From->setCurrentIndex(row.source == 3 ? 2 : 3);
        window->combo_From->setCurrentIndex(row.source);
        QStringList targets;
        for (int i = 0; i < window->Combo_To->count(); ++i)
            targets.append(window->Combo_To->itemText(i));
        EXPECT_EQ(targets, row.targets) << row.source;
        EXPECT_EQ(window->Combo_To->currentIndex(), 0);
        EXPECT_EQ(window->Panel_DragDrop->text(), row.hint);
        EXPECT_TRUE(window->Panel_DragDrop->isVisible());
        EXPECT_EQ(window->OpenDialog->nameFilters(), QStringList{row.filter});
        EXPECT_EQ(window->FileList->count(), 0);
        EXPECT_FALSE(window->btn_next->isEnabled());
        EXPECT_EQ(window->Tab_convert_settings->currentWidget(), row.settingsPage) << row.source;
    }
    // MP3 is the one source with three targets, so JOV is index 2 here. None of the table's rows
    // reaches the JOV settings page, because each looks at target 0.
    window->combo_From->setCurrentIndex(1);
    window->Combo_To->setCurrentIndex(2);
    EXPECT_EQ(window->Tab_convert_settings->currentWidget(), window->Tab_2jov);
}

TEST_F(WindowTest, DropAddRule) {
    QDir().mkpath(dir.filePath("in/folder.mp3"));
    struct Row {
        const char* name;
        int source;
        QString path;
        bool added;
    };
    // The file is made once and used by two rows: the first drop adds it and the second must be
    // refused as a duplicate. The rows therefore depend on their order.
    const QString song = Make("song.mp3");
    // Extensions are matched without regard to letter case, so LOUD.MP3 is taken, but paths are
    // compared exactly, so Song.mp3 may stand beside song.mp3. A file called just "mp3" has no
    // extension and is refused. A folder is refused even when its name ends in .mp3.
    const Row rows[] = {
        {"matching kind", 1, song, true},
        {"same path again", 1, song, false},
        {"other letter case is another file", 1, Make("Song.mp3"), true},
        {"upper-case extension", 1, Make("LOUD.MP3"), true},
        {"wrong kind", 1, Make("song.wav"), false},
        {"a folder", 1, dir.filePath("in/folder.mp3"), false},
        {"missing file", 1, dir.filePath("in/gone.mp3"), false},
        {"no extension", 1, Make("mp3"), false},
        {".BIN with JOV", 3, Make("CONTAINER.BIN"), true},
        {".jov with JOV", 3, Make("c.jov"), true},
        {".bin with VOQ", 2, Make("c.bin"), false},
        {".voq with VOQ", 2, Make("c.voq"), true},
        {".aif with WAV", 0, Make("a.aif"), true},
        {".AIFF with WAV", 0, Make("B.AIFF"), true},
        {".aiff with MP3", 1, Make("c.aiff"), false},
    };
    for (const Row& row : rows) {
        // The kind is set only when it differs from the one before, because a change empties the
        // list and the duplicate row needs the entry of the row above it.
        if (window->combo_From->currentIndex() != row.source) window->combo_From->setCurrentIndex(row.source);
        // Rows of one kind add to the same list, so the count is compared with the one before the
        // drop. The old count is also the index at which an added file must appear.
        const int before = window->FileList->count();
        DropFiles(window->FileList->viewport(), {row.path});
        EXPECT_EQ(window->FileList->count(), before + (row.added ? 1 : 0)) << row.name;
        if (row.added) {
            EXPECT_EQ(window->FileList->item(before)->text(), row.path) << row.name;
            EXPECT_TRUE(window->btn_next->isEnabled()) << row.name;
            EXPECT_FALSE(window->Panel_DragDrop->isVisible()) << row.name;
        }
    }
    // The hint panel takes drops as well, several files at once.
    window->combo_From->setCurrentIndex(0);
    // One drop may mix kinds. The two WAV files are listed in the order they were dropped and the
    // MP3 is left out.
    DropFiles(window->Panel_DragDrop, {Make("a.wav"), Make("b.wav"), Make("c.mp3")});
    EXPECT_EQ(ListItems("FileList"), (QStringList{dir.filePath("in/a.wav"), dir.filePath("in/b.wav")}));
}

TEST_F(WindowTest, AddWithTheOpenDialog) {
    const QString a = Make("a.mp3"), b = Make("b.mp3");
    QStringList pick{a, b};
    bool cancel = false;
    QTimer answer;
    answer.setInterval(10);
    // The click on Add does not return while the dialog is open, so the answer has to come from a
    // timer that runs inside the dialog's own event loop. Until the dialog is the active modal
    // widget a tick does nothing, and the next one follows 10 ms later.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        if (cancel) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(dir.filePath("in"));
        QStringList names;
        // Several names are typed as quoted strings with spaces between them, here "a.mp3"
        // "b.mp3". They are bare file names, so the dialog's folder has to be set first.
        for (const QString& p : pick)
            names.append('"' + QFileInfo(p).fileName() + '"');
        // The names go into the dialog's name box, as typed: its file list loads later.
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nameBox, nullptr);
        nameBox->setText(names.join(' '));
        // accept() waits for the dialog's file model to list the folder; done() does not.
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    });
    answer.start();
    Click("btn_add");
    EXPECT_EQ(ListItems("FileList"), (QStringList{a, b}));
    EXPECT_TRUE(window->btn_next->isEnabled());
    EXPECT_FALSE(window->Panel_DragDrop->isVisible());
    // The timer's function holds the list and the cancel flag by reference, so changing them here
    // changes how the next dialog is answered.
    pick = {b};
    Click("btn_add"); // already listed: not again
    EXPECT_EQ(ListItems("FileList"), (QStringList{a, b}));
    cancel = true;
    // List and button are put into the empty state by hand, so an enabled Next after the cancelled
    // dialog could only come from the dialog itself.
    window->FileList->clear();
    window->btn_next->setEnabled(false);
    Click("btn_add");
    EXPECT_FALSE(window->btn_next->isEnabled());
}

TEST_F(WindowTest, Remove) {
    const QStringList paths{Make("a.mp3"), Make("b.mp3"), Make("c.mp3")};
    DropFiles(window->FileList->viewport(), paths);
    // Page 1 is chosen so that a panel left alone can be told from one that was reset, since a
    // reset leads to page 4.
    window->Tabs_Infos->setCurrentIndex(1);
    Click("btn_remove"); // nothing selected: nothing changes
    EXPECT_EQ(window->FileList->count(), 3);
    EXPECT_EQ(window->Tabs_Infos->currentIndex(), 1);
    // Two rows that are not neighbours are selected. Once row 0 is gone the third file is at row
    // 1, so a removal that kept using the old row numbers would take the wrong file. Only b.mp3
    // may be left.
    window->FileList->item(0)->setSelected(true);
    window->FileList->item(2)->setSelected(true);
    Click("btn_remove");
    EXPECT_EQ(ListItems("FileList"), QStringList{paths[1]});
    EXPECT_EQ(window->Tabs_Infos->currentIndex(), 4);
    EXPECT_TRUE(window->btn_next->isEnabled());
    window->FileList->item(0)->setSelected(true);
    Click("btn_remove");
    EXPECT_EQ(window->FileList->count(), 0);
    EXPECT_FALSE(window->btn_next->isEnabled());
    EXPECT_TRUE(window->Panel_DragDrop->isVisible());
}

TEST_F(WindowTest, SelectingAFileThatIsGoneRemovesIt) {
    const QString a = Make("a.mp3"), b = Make("b.mp3");
    DropFiles(window->FileList->viewport(), {a, b});
    // The file is deleted after it was listed, so the add rule has already accepted it and only
    // the click can find out that it is gone.
    QFile::remove(a);
    // The click goes to the middle of the row's rectangle, measured in the viewport. It must be a
    // real click on the list here, because the removal is the answer to a selection made by the
    // user.
    QTest::mouseClick(window->FileList->viewport(), Qt::LeftButton, {},
                      window->FileList->visualItemRect(window->FileList->item(0)).center());
    // The removal runs after the list's own signal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->FileList->count() == 1; }, kWaitLimitMs));
    EXPECT_EQ(ListItems("FileList"), QStringList{b});
    EXPECT_EQ(window->Tabs_Infos->currentIndex(), 4);
}

// Each row walks to page 2 and back. The three flags give the groups of controls the route can
// use: the WAV controls are off when a VOQ or JOV stream is decoded to WAV, the JOV rate is off
// for VOQ to JOV, and the VOQ controls are off for JOV to VOQ.
TEST_F(WindowTest, NextSetsUpTheSettingsAndBackKeepsEverything) {
    struct Row {
        int source;
        int target;
        const char* label;
        bool wavControls, jovSample, voqControls;
    };
    const Row rows[] = {
        {1, 1, "MP3 to VOQ", true, true, true},  {1, 0, "MP3 to WAV", true, true, true},
        {2, 0, "VOQ to WAV", false, true, true}, {3, 0, "JOV to WAV", false, true, true},
        {2, 1, "VOQ to JOV", true, false, true}, {3, 1, "JOV to VOQ", true, true, false},
        {0, 1, "WAV to JOV", true, true, true},
    };
    for (const Row& row : rows) {
        window->combo_From->setCurrentIndex(row.source);
        window->Combo_To->setCurrentIndex(row.target);
        // Index 3 is neither the default nor what Next sets, so a reset shows. Where the JOV rate
        // cannot be used the box falls back to 0, otherwise the 3 stays.
        window->combo_set_2jov_Sample->setCurrentIndex(3);
        window->FileList->clear();
        // The path does not exist and never passed the add rule, which is why Next has to be
        // enabled by hand. It must still be listed after Back.
        window->FileList->addItem("/x/listed");
        window->btn_next->setEnabled(true);
        Click("btn_next");
        EXPECT_EQ(window->Main_Tab->currentIndex(), 1);
        EXPECT_EQ(window->windowTitle(), Product() + " - Step 2 of 3");
        EXPECT_EQ(window->Label_state->text(), row.label);
        // The three combo boxes are cast to one pointer type so that they can be looped over
        // together and share one expectation.
        for (QWidget* w : {static_cast<QWidget*>(window->TAB_2Wav_Bit_resolution),
                           static_cast<QWidget*>(window->TAB_2Wav_Channel),
                           static_cast<QWidget*>(window->Tab_2Wav_Sample_rate)})
            EXPECT_EQ(w->isEnabled(), row.wavControls) << row.label;
        EXPECT_EQ(window->combo_set_2jov_Sample->isEnabled(), row.jovSample) << row.label;
        EXPECT_EQ(window->combo_set_2jov_Sample->currentIndex(), row.jovSample ? 3 : 0) << row.label;
        for (QWidget* w : {static_cast<QWidget*>(window->combo_set_2voq_Loop),
                           static_cast<QWidget*>(window->combo_set_wav2voq_channel),
                           static_cast<QWidget*>(window->combo_set_2voq_Sample)})
            EXPECT_EQ(w->isEnabled(), row.voqControls) << row.label;
        Click("btn_Back");
        EXPECT_EQ(window->Main_Tab->currentIndex(), 0);
        EXPECT_EQ(window->windowTitle(), Product() + " - Step 1 of 3");
        // Back must bring back page 1 with the list, both kinds and the Next button as they were
        // left.
        EXPECT_EQ(ListItems("FileList"), QStringList{"/x/listed"});
        EXPECT_EQ(window->combo_From->currentIndex(), row.source);
        EXPECT_EQ(window->Combo_To->currentIndex(), row.target);
        EXPECT_TRUE(window->btn_next->isEnabled());
    }
}

// The loop choice, the loop played out and the key reach the job from the page the route
// shows; a field the route cannot use is disabled and not read.
TEST_F(WindowTest, LoopPlayOutAndKeyReachTheJob) {
    struct Row {
        int source, target;
        const char* label;
        std::function<void(TMain_Window&)> set;
        int loop, passes; // the loop choice stays as the first row set it
        double fade;
        QString key;
        bool playOutEnabled;
    };
    // All three key boxes are filled with different texts, so the key that reaches the settings
    // tells which page was read.
    const auto typeKeys = [](TMain_Window& w) {
        w.Edit_2voq_Key->setText("voq key");
        w.Edit_2wav_Key->setText("wav key");
        w.Edit_2jov_Key->setText("jov key");
    };
    const Row rows[] = {
        {0, 0, "WAV to VOQ",
         [&](TMain_Window& w) {
             typeKeys(w);
             w.combo_set_2voq_Loop->setCurrentIndex(0);
         },
         0, 0, 0, "voq key", false},
        {3, 0, "JOV to WAV",
         [&](TMain_Window& w) {
             typeKeys(w);
             w.spin_set_2wav_Loops->setValue(2);
             w.spin_set_2wav_Fade->setValue(5);
         },
         0, 2, 5, "wav key", true},
        {2, 0, "VOQ to WAV",
         [&](TMain_Window& w) {
             typeKeys(w);
             w.spin_set_2wav_Loops->setValue(0);
             w.spin_set_2wav_Fade->setValue(5);
         },
         0, 0, 0, "wav key", true},
        {1, 0, "MP3 to WAV",
         [&](TMain_Window& w) {
             typeKeys(w);
             w.spin_set_2wav_Loops->setValue(3);
         },
         0, 0, 0, "", false},
        {2, 1, "VOQ to JOV", typeKeys, 0, 0, 0, "", false},
        {0, 1, "WAV to JOV", typeKeys, 0, 0, 0, "jov key", false},
    };
    // The same window serves all rows and its controls keep their values from one row to the next.
    // The loop choice set to 0 by the first row is therefore expected in every later row too.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        window->combo_From->setCurrentIndex(row.source);
        window->Combo_To->setCurrentIndex(row.target);
        window->FileList->clear();
        window->FileList->addItem("/x/listed");
        window->btn_next->setEnabled(true);
        Click("btn_next");
        ASSERT_EQ(window->Label_state->text(), row.label);
        EXPECT_EQ(window->spin_set_2wav_Loops->isEnabled(), row.playOutEnabled);
        // The values are set from code, which works on a disabled control as well. For MP3 to WAV
        // the box then holds 3 loops, yet the job must get 0, because that route cannot play a
        // loop out.
        row.set(*window);
        // The fade needs at least one pass of the loop. With 2 passes the 5 seconds reach the job.
        // With 0 passes the box is disabled and the job gets 0, although 5 is still in it.
        EXPECT_EQ(window->spin_set_2wav_Fade->isEnabled(), row.playOutEnabled && row.passes > 0);
        // Snapshot gathers the settings that a job would be given without starting one, so the
        // route's rules can be checked without files or tools.
        const JobSettings s = window->Snapshot();
        EXPECT_EQ(s.voqLoopIndex, row.loop);
        EXPECT_EQ(s.wavLoopPasses, row.passes);
        EXPECT_EQ(s.wavFadeSeconds, row.fade);
        EXPECT_EQ(s.key, row.key);
        if (row.source == 3) Screenshot("step2-loops-keys");
        Click("btn_Back");
    }
}

TEST_F(WindowTest, WhatEnablesConvert) {
    auto* edit = window->Edit_dest_folder;
    struct Row {
        const char* name;
        std::function<void()> act;
        bool convert;
    };
    // The rows are steps of one story and cannot be reordered: each starts from the text and the
    // check mark the one before it left. The actions are functions and not values, so that they
    // run in the loop, each just before its check.
    const Row rows[] = {
        {"an existing folder", [&] { QTest::keyClicks(edit, dir.filePath("out")); }, true},
        {"one more character", [&] { QTest::keyClicks(edit, "x"); }, false},
        {"back to the folder", [&] { QTest::keyClick(edit, Qt::Key_Backspace); }, true},
        {"a file is no folder", [&] { edit->setText(Make("file")); }, false},
        {"empty", [&] { edit->clear(); }, false},
        {"use source directory", [&] { QTest::mouseClick(window->check_use_source, Qt::LeftButton); }, true},
        {"unchecked again with an empty box",
         [&] { QTest::mouseClick(window->check_use_source, Qt::LeftButton); }, false},
        {"typed while allowed", [&] { edit->setText(dir.filePath("out")); }, true},
        {"checked, then folder removed, then unchecked",
         [&] {
             QTest::mouseClick(window->check_use_source, Qt::LeftButton);
             // With "Use source directory" checked the text does not decide anything, so the
             // folder can vanish unnoticed. Unchecking must look at the disk again: the text is
             // unchanged, but the folder it names is gone and Convert has to go off.
             edit->setText(dir.filePath("out"));
             QDir(dir.filePath("out")).removeRecursively();
             QTest::mouseClick(window->check_use_source, Qt::LeftButton);
         },
         false},
    };
    for (const Row& row : rows) {
        row.act();
        EXPECT_EQ(window->btn_convert->isEnabled(), row.convert) << row.name;
    }
    // The table ends with the box unchecked, so this click checks it and the later one unchecks
    // it. While it is checked neither the folder box nor its button may be used.
    QTest::mouseClick(window->check_use_source, Qt::LeftButton);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(window->btn_dest_folder->isEnabled());
    QTest::mouseClick(window->check_use_source, Qt::LeftButton);
    EXPECT_TRUE(edit->isEnabled() && window->btn_dest_folder->isEnabled());
}

TEST_F(WindowTest, ConvertChecksTheFolder) {
    DropFiles(window->FileList->viewport(), {Make("a.mp3")});
    Click("btn_next");
    window->Edit_dest_folder->setText(dir.filePath("out"));
    ASSERT_TRUE(window->btn_convert->isEnabled());
    // Convert was enabled while the folder still existed and nothing has told the window since.
    // The click itself must therefore test the folder once more.
    QDir(dir.filePath("out")).removeRecursively();
    {
        // The answerer has to exist before the click, since a message box holds up the click until
        // somebody closes it. It also collects the texts of the boxes, which is how the message is
        // checked.
        MessageBoxAnswerer ok(QMessageBox::Ok);
        Click("btn_convert");
        EXPECT_EQ(ok.texts, QStringList{"The destination folder does not exist!"});
    }
    EXPECT_FALSE(window->btn_convert->isEnabled());
    EXPECT_EQ(window->Main_Tab->currentIndex(), 1);
    // An empty log shows that the refusal came before any part of the job began.
    EXPECT_EQ(window->State->count(), 0);

    // With "Use source directory" the box is not asked, even when it names nothing.
    window->check_use_source->click();
    {
        MessageBoxAnswerer ok(QMessageBox::Ok);
        Click("btn_convert");
        // The source holds a single byte and is no real song. The test asks only that the job
        // starts without a message box and runs to its last log line, not that the file is
        // converted.
        ASSERT_TRUE(JobEnds(*window));
        EXPECT_TRUE(ok.texts.isEmpty());
    }
    EXPECT_EQ(window->Main_Tab->currentIndex(), 2);
    EXPECT_TRUE(window->State->item(window->State->count() - 1)->text().endsWith("] Done!"));
    EXPECT_FALSE(window->btn_ausgabeordner->isVisible()); // no single folder to open
}

TEST_F(WindowTest, ShowCommandBoxBoxesStayEqual) {
    struct Row {
        const char* name;
        QCheckBox* box;
        bool byClick;
        bool want;
    };
    // The wanted states alternate from the unchecked start: on, off, on, off, on. Each row
    // therefore has to change all three boxes, and a box that was not linked would show at once.
    const Row rows[] = {
        {"click VOQ box", window->Check_cmd_Voq, true, true},
        {"click JOV box", window->Check_cmd_jov, true, false},
        {"click Show_cmd", window->Show_cmd, true, true},
        {"set VOQ box from code", window->Check_cmd_Voq, false, false},
        {"set Show_cmd from code", window->Show_cmd, false, true},
    };
    for (const Row& row : rows) {
        if (row.byClick) {
            row.box->window()->show();
            // A click reaches only a visible control, so its page is brought up first: the job
            // page for Show_cmd, or the settings tab the other boxes sit on. Show_cmd is made
            // visible by hand as well, since no job has run to show it.
            QWidget* page =
                row.box == window->Show_cmd ? static_cast<QWidget*>(window->Main_Tab->widget(2)) : nullptr;
            if (page) {
                window->Main_Tab->setCurrentWidget(page);
                window->Show_cmd->setVisible(true);
            } else {
                window->Main_Tab->setCurrentIndex(1);
                window->Tab_convert_settings->setCurrentWidget(row.box->parentWidget());
            }
            // A check box reacts only to a click on its mark or its text, so the click is aimed 8
            // pixels in from one end, not at the middle of a wide control. For Show_cmd that is
            // the right end, for the others the left.
            QTest::mouseClick(
                row.box, Qt::LeftButton, {},
                QPoint(row.box == window->Show_cmd ? row.box->width() - 8 : 8, row.box->height() / 2));
        } else {
            row.box->setChecked(row.want);
        }
        EXPECT_EQ(window->Check_cmd_Voq->isChecked(), row.want) << row.name;
        EXPECT_EQ(window->Check_cmd_jov->isChecked(), row.want) << row.name;
        EXPECT_EQ(window->Show_cmd->isChecked(), row.want) << row.name;
        EXPECT_EQ(window->ShowCommandBox(), row.want) << row.name;
    }
}

TEST_F(WindowTest, CommandBoxShowsAToolLive) {
    const QString tool = WriteFakeTool(dir.filePath("program/convert"), "faketool");
    // The tool is run directly and without a job, so the command box is tested on its own. Its
    // text must hold what the tool wrote to standard output and to standard error.
    const ToolRun run = window->RunTool({tool, {"0", "-", "0"}, {}, /*show=*/true});
    EXPECT_TRUE(run.succeeded());
    CommandBox* box = window->CommandWindow();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "faketool");
    EXPECT_EQ(box->Text(), "fake tool 0 - 0\nprogress 100%\nwarning: on standard error\n");
    (void)window->RunTool({tool, {"0", "-", "0"}, {}, /*show=*/false});
    // The text still holds exactly one run's output. The second run, made with show off, neither
    // added to it nor cleared it.
    EXPECT_EQ(box->Text(),
              "fake tool 0 - 0\nprogress 100%\nwarning: on standard error\n"); // hidden: untouched
}

TEST_F(WindowTest, DoubleClickDoesNotReachTheNextPagesButton) {
    // For the length of the double-click interval after a page change, a click on the new page's
    // button must do nothing. Otherwise a double click on Next would also press Convert.
    DropFiles(window->FileList->viewport(), {Make("a.mp3")});
    window->Edit_dest_folder->setText(dir.filePath("out"));
    // An interval no machine is slow enough to miss, then one that any wait outlasts.
    QApplication::setDoubleClickInterval(60000);
    Click("btn_next");
    Click("btn_convert"); // the second click of a double click on Next
    EXPECT_EQ(window->Main_Tab->currentIndex(), 1);
    // One millisecond of interval against a wait of five lets the next click count as a click of
    // its own.
    QApplication::setDoubleClickInterval(1);
    QTest::qWait(5);
    Click("btn_convert");
    ASSERT_TRUE(JobEnds(*window));
    EXPECT_EQ(window->Main_Tab->currentIndex(), 2);
    QApplication::setDoubleClickInterval(60000);
    // Likewise Convert's second click must not become Cancel... nor Done!.
    EXPECT_EQ(window->btn_done->text(), "Done!");
    // The interval is long again, so this click still counts as the tail of the one on Convert and
    // the job page has to stay. The setting belongs to the whole application, and SetUp puts it
    // back to 0 for the next test.
    Click("btn_done");
    EXPECT_EQ(window->Main_Tab->currentIndex(), 2);
}

TEST_F(WindowTest, InformationPanel) {
    const QByteArray fmt = FmtPayload(2, 44100, 16);
    const QByteArray tenSeconds(1764000, '\0');
    // A VOQ header: 4 bits, stereo, 00 00 AC 44 Hz, 441000 samples, version 4, no loop entry.
    QByteArray voq(50, '\0');
    // Fields of several bytes have their high byte first: bytes 8 to 11 give 0xAC44 = 44100 and
    // bytes 12 to 15 give 0x06BAA8 = 441000, which together make ten seconds. The casts are there
    // because values above 0x7F do not fit a signed char. Bytes not set here stay 0.
    voq[0] = char(0x80);
    voq[6] = 4;
    voq[7] = 2;
    voq[10] = char(0xAC);
    voq[11] = 0x44;
    voq[13] = 0x06;
    voq[14] = char(0xBA);
    voq[15] = char(0xA8);
    voq[18] = 4;
    // The copy differs in the version byte and in one byte at 25. The version text changes to "VOQ
    // v4 -loop", while the loop line must still say NO.
    QByteArray looped = voq;
    looped[18] = 5;
    looped[25] = 1;
    struct Row {
        const char* name;
        int source;
        QString file;
        int page;
        std::vector<std::pair<const char*, QString>> values;
    };
    // The first file is 1764044 bytes and shows as 1.68 MB, so the panel gives one digit more than
    // the 1.7 MB of FormatByteSize. In the second, 8000 * 205 bytes at one byte per sample and
    // 8000 Hz last 205 seconds, which is 3min 25s. Its LIST chunk has an odd length, so the pad
    // byte is tested here too.
    const Row rows[] = {
        {"canonical WAV",
         0,
         Make("ten.wav", RiffWave({{"fmt ", fmt}, {"data", tenSeconds}})),
         0,
         {{"lb_WAV_Filename", "ten.wav"},
          {"lb_WAV_size", "1.68 MB"},
          {"Lb_WAV_TotalTime", "0min 10s"},
          {"lb_WAV_Channels", "STEREO"},
          {"Lb_WAV_BitsPerSample", "16bits"},
          {"lb_WAV_samplerate", "44100Hz"},
          {"lb_wav_TotalSamples", "441000"},
          {"lb_wav_Format_tag", "PCM"}}},
        {"WAV with LIST and fact chunks first reads the real fmt and data chunks",
         0,
         Make("list.wav", RiffWave({{"LIST", QByteArray(27, 'l')},
                                    {"fact", QByteArray(4, '\0')},
                                    {"fmt ", FmtPayload(1, 8000, 8)},
                                    {"data", QByteArray(8000 * 205, '\0')}})),
         0,
         {{"Lb_WAV_TotalTime", "3min 25s"},
          {"lb_WAV_Channels", "MONO"},
          {"Lb_WAV_BitsPerSample", "8bits"},
          {"lb_WAV_samplerate", "8000Hz"},
          {"lb_wav_TotalSamples", "1640000"}}},
        {"extensible WAVE made by sox names its sub-format",
         0,
         [&] {
             // The file is made while the table is built, so sox has to be installed for any row
             // to run. 4000 samples of 3 bytes are 12000 bytes, and with the header the size comes
             // to 11.8 KB.
             const QString path = dir.filePath("in/wide.wav");
             EXPECT_EQ(RunProgram("sox", {"-n", "-r", "8000", "-b", "24", "-c", "1", path, "synth", "0.5",
                                          "sine", "440"}),
                       0);
             return path;
         }(),
         0,
         {{"lb_wav_Format_tag", "EXTENSIBLE (PCM)"},
          {"Lb_WAV_BitsPerSample", "24bits"},
          {"lb_WAV_size", "11.8 KB"}}},
        {"VOQ version 4",
         2,
         Make("a.voq", voq),
         2,
         {{"lb_VOQ_Filename", "a.voq"},
          {"lb_VOQ_Size", "50 B"},
          {"lb_VOQ_totaltime", "0min 10s"},
          {"lb_VOQ_Version", "VOQ v4"},
          {"lb_VOQ_Channels", "STEREO"},
          {"lb_VOQ_SampleBitdepth", "4"},
          {"lb_VOQ_SampleRate", "44100Hz"},
          {"lb_VOQ_TotalSamples", "441000"},
          {"lb_VOQ_loop", "NO"}}},
        // Bytes at 24 are no loop: the header reader, which finds no loop entry in this
        // header, decides (a stream with a loop shows YES in the test of tool-made streams).
        {"VOQ with bytes at 24 and no loop entry",
         2,
         Make("b.voq", looped),
         2,
         {{"lb_VOQ_Version", "VOQ v4 -loop"}, {"lb_VOQ_loop", "NO"}}},
        {"JOV",
         3,
         Make("c.bin", QByteArray(500, '\0')),
         3,
         {{"Lb_JOV_Filename", "c.bin"},
          {"lb_JOV_Size", "500 B"},
          {"lb_JOV_Tracks", "-"},
          {"lb_JOV_Scrambled", "-"}}},
        {"MP3 made by lame",
         1,
         MakeMp3(dir.filePath("in"), "tone.mp3", 2, 22050, 1),
         1,
         {{"lb_Mp3_Filename", "tone.mp3"},
          {"Lb_mp3_TotalTime", "0min 2s"},
          {"lb_Mp3_Channels", "MONO"},
          {"Lb_mp3_SampleRate", "22050Hz"},
          {"Lb_mp3_BitsPerSample", "16bits"},
          {"lb_mp3_copyright", "No"},
          {"lb_mp3_vbr", "No"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Moving to another kind and back empties the list, even between two rows of the same
        // kind. ShowInPanel needs that, as it expects to find its file alone.
        window->combo_From->setCurrentIndex(row.source == 0 ? 1 : 0);
        window->combo_From->setCurrentIndex(row.source);
        ShowInPanel(row.file);
        EXPECT_EQ(window->Tabs_Infos->currentIndex(), row.page);
        // A row lists only the labels that matter to it. A label it leaves out is not checked for
        // that file.
        for (const auto& [name, text] : row.values)
            EXPECT_EQ(W<QLabel>(name)->text(), text) << name;
    }
    // The captions of each page's rows, top to bottom: the labels without an object name.
    const std::pair<const char*, QStringList> captions[] = {
        {"Tab_WAV_Infos",
         {"Size:", "Length:", "Channels:", "Resolution:", "Sample rate:", "Total samples:", "Format-Tag:",
          "Loop:", "Cue points:"}},
        {"Tab_MP3_Infos",
         {"Size:", "Length:", "Channels:", "Bitrate:", "Sample rate:", "Bits/sample:", "Copyright:", "VBR:"}},
        {"Tab_VOQ_Infos",
         {"Size:", "Length:", "Version:", "Channels:", "Bitdepth:", "Sample rate:", "Total samples:", "Loop:",
          "Loop start:", "Loop end:", "Scrambled:"}},
        {"Tab_JOV_Infos", {"Size:", "Tracks:", "Phrases:", "Length:", "Formats:", "Scrambled:"}},
    };
    for (const auto& [page, want] : captions) {
        QStringList got;
        // Labels with values carry object names and captions do not, so the missing name is what
        // separates them. Only direct children are taken. A new value label without a name would
        // turn up here as an extra caption.
        for (const QLabel* l : W<QWidget>(page)->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (l->objectName().isEmpty()) got.append(l->text());
        EXPECT_EQ(got, want) << page;
    }
}

// A "smpl" payload with one forward loop from `start` to `last` (inclusive), and a "cue " payload
// with a point at each position.
QByteArray SmplPayload(unsigned start, unsigned last) {
    // Builds one sampler chunk of 60 bytes: 28 bytes of fields left at 0, the loop count, the size
    // of the extra data, then one loop record of 24 bytes. The start thus lies at offset 44 and
    // the end at 48. The end names the last frame played, so it is one less than the end the panel
    // shows.
    QByteArray b(28, '\0');
    PutLe32(b, 1);                                         // loops
    PutLe32(b, 0);                                         // sampler data
    for (const unsigned v : {0u, 0u, start, last, 0u, 0u}) // id, forward, start, end, fraction, plays
        PutLe32(b, v);
    return b;
}
// Each point takes 24 bytes: id, position, the chunk name and three fields left at 0. Two points
// with the count in front make 4 + 2 * 24 = 52 bytes. The ids run from 1 in the order given,
// whether or not the positions rise.
QByteArray CuePayload(const std::vector<unsigned>& positions) {
    QByteArray b;
    PutLe32(b, static_cast<unsigned>(positions.size()));
    unsigned id = 1;
    for (const unsigned position : positions) {
        for (const unsigned v : {id++, position})
            PutLe32(b, v);
        // Appending the literal adds its four letters and no closing zero, so the fields after it
        // stay at their offsets.
        b += "data";
        for (int i = 0; i < 3; ++i)
            PutLe32(b, 0);
    }
    return b;
}

// The panel renders the file probe: what --probe tells is what the panel shows, to the frame,
// for a file cut off too, and a WAVE's loop and cue points are shown with their places.
TEST_F(WindowTest, InformationPanelShowsWhatTheProbeFinds) {
    // At 2 bytes per frame 16000 bytes are 8000 frames. Cutting 14000 bytes leaves 2000, which is
    // 1000 frames, while the sizes in the header still speak of the full length.
    QByteArray cut = RiffWave({{"fmt ", FmtPayload(1, 8000, 16)}, {"data", QByteArray(16000, '\0')}});
    cut.chop(14000); // the header states 8000 frames, the file holds 1000
    struct Row {
        const char* name;
        QString file;
        std::vector<std::pair<const char*, QString>> values;
        std::vector<std::pair<const char*, QString>> tooltips;
    };
    // 12000 frames at 8000 Hz last 1.5 s and are shown as 2s, so multiplying the shown time by the
    // rate would wrongly give 16000. The loop stored as 4000 to 11999 is shown with its end after
    // the last frame, 12000, which is 1.500 s. The cue points are written as 8000 and 2000 but
    // listed by position.
    const Row rows[] = {
        {"a length of 1.5 s shows its frames, not the rounded seconds times the rate",
         Make("half.wav", RiffWave({{"fmt ", FmtPayload(1, 8000, 16)}, {"data", QByteArray(24000, '\0')}})),
         {{"Lb_WAV_TotalTime", "0min 2s"},
          {"lb_wav_TotalSamples", "12000"},
          {"lb_WAV_Loop", "NO"},
          {"lb_WAV_CuePoints", "0"}},
         {{"lb_wav_TotalSamples", ""}}},
        {"a file cut off shows what it holds",
         Make("cut.wav", cut),
         {{"Lb_WAV_TotalTime", "0min 0s"}, {"lb_wav_TotalSamples", "1000"}},
         {{"lb_wav_TotalSamples", "The header states 8000 samples; the file holds 1000."}}},
        {"sampler loop and cue points",
         Make("loop.wav", RiffWave({{"fmt ", FmtPayload(1, 8000, 16)},
                                    {"data", QByteArray(32000, '\0')},
                                    {"smpl", SmplPayload(4000, 11999)},
                                    {"cue ", CuePayload({8000, 2000})}})),
         {{"lb_wav_TotalSamples", "16000"}, {"lb_WAV_Loop", "4000 to 12000"}, {"lb_WAV_CuePoints", "2"}},
         {{"lb_WAV_Loop", "4000 (0.500 s) to 12000 (1.500 s), seam 120.0 dB"},
          {"lb_WAV_CuePoints", "2000 (0.250 s)\n8000 (1.000 s)"}}},
    };
    // The test starts on MP3, so the first line changes nothing and the second switches to WAV and
    // clears the list. The kind then stays the same for all rows, which is why the loop clears the
    // list itself.
    window->combo_From->setCurrentIndex(1);
    window->combo_From->setCurrentIndex(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window->FileList->clear();
        ShowInPanel(row.file);
        for (const auto& [name, text] : row.values)
            EXPECT_EQ(W<QLabel>(name)->text(), text) << name;
        // The tooltip carries the exact places behind the short label text. An empty one is
        // expected where header and file agree, so the warning about a cut file must not linger
        // from an earlier file.
        for (const auto& [name, text] : row.tooltips)
            EXPECT_EQ(W<QLabel>(name)->toolTip(), text) << name;
        // The same file is probed directly, which ties the panel's number to the probe and not
        // only to the number written in the table.
        EXPECT_EQ(W<QLabel>("lb_wav_TotalSamples")->text(), QString::number(ProbeFile(row.file).samples));
    }
    // The MP3 reader's bits per second are kilobits per second on the panel, as --probe says.
    window->combo_From->setCurrentIndex(1);
    const QString mp3 = MakeMp3(dir.filePath("in"), "rate.mp3", 1, 44100, 2);
    ShowInPanel(mp3);
    const FileProbe probe = ProbeFile(mp3);
    // Without this check a bit rate of 0 would show as "0 kbit/s" in both places and the
    // comparison would prove nothing. The division drops any remainder on both sides.
    ASSERT_GT(probe.bitRate, 0);
    EXPECT_EQ(W<QLabel>("Lb_mp3_Bitrate")->text(), QString::number(probe.bitRate / 1000) + " kbit/s");
    EXPECT_TRUE(ProbeText(probe).contains(" bit rate: " + QString::number(probe.bitRate / 1000) + " kbit/s"));
}

// A file that cannot be read says why on the panel, in the probe's words, and opens no box: a
// click on it must not stop the user. The values of the file shown before do not stay.
TEST_F(WindowTest, InformationPanelSaysWhyAFileCannotBeRead) {
    const QString good =
        Make("good.wav", RiffWave({{"fmt ", FmtPayload(1, 8000, 16)}, {"data", QByteArray(16000, '\0')}}));
    struct Row {
        const char* name;
        int source;
        QString file;
        const char* error;                // the page's error line
        std::vector<const char*> unknown; // values that show "-"
    };
    // The source constants double as page numbers of the panel, which the check on the current
    // page uses. Labels in the last field must fall back to "-". For the MP3 only the error line
    // is checked.
    std::vector<Row> rows = {
        {"text named .wav",
         kSourceWav,
         Make("text.wav", "hello\n"),
         "lb_WAV_Error",
         {"lb_WAV_Channels", "lb_WAV_samplerate", "lb_wav_TotalSamples", "lb_WAV_Loop"}},
        {"VOQ cut inside its header",
         kSourceVoq,
         Make("broken.voq", "VOQ3 and no more"),
         "lb_VOQ_Error",
         {"lb_VOQ_Channels", "lb_VOQ_SampleRate", "lb_VOQ_Scrambled"}},
        {"JOV without its header",
         kSourceJov,
         Make("zero.jov", QByteArray(100, '\0')),
         "lb_JOV_Error",
         {"lb_JOV_Tracks", "lb_JOV_Scrambled"}},
        {"text named .mp3", kSourceMp3, Make("text.mp3", "hello\n"), "lb_Mp3_Error", {}},
    };
    if (::geteuid() != 0) { // the superuser reads every file
        const QString locked = Make("locked.wav", RiffWave({{"fmt ", FmtPayload(1, 8000, 16)}}));
        // The owner may still write the file but not read it. It can be listed and selected, and
        // only opening it fails.
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::WriteOwner));
        rows.push_back({"no read permission", kSourceWav, locked, "lb_WAV_Error", {"lb_WAV_Channels"}});
    }
    // One answerer watches the whole loop. If a box did open it would be closed and its text
    // recorded, so the test fails with the text and does not hang.
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FileProbe probe = ProbeFile(row.file);
        // If the probe could read the file, its error would be empty and the comparison with the
        // panel would be pointless.
        ASSERT_FALSE(probe.Readable());
        window->combo_From->setCurrentIndex(row.source == kSourceWav ? kSourceMp3 : kSourceWav);
        window->combo_From->setCurrentIndex(row.source);
        // On the WAV page a readable file is shown first, so old values are really there to be
        // replaced. The list is then cleared by hand, because the kind does not change between the
        // two files.
        if (row.source == kSourceWav) {
            ShowInPanel(good); // values that must not stay under the next file's name
            window->FileList->clear();
            EXPECT_FALSE(W<QLabel>(row.error)->isVisible());
        }
        ShowInPanel(row.file);
        EXPECT_EQ(window->Tabs_Infos->currentIndex(), row.source);
        EXPECT_TRUE(W<QLabel>(row.error)->isVisible());
        EXPECT_EQ(W<QLabel>(row.error)->text(), "Error: " + probe.error);
        for (const char* name : row.unknown)
            EXPECT_EQ(W<QLabel>(name)->text(), "-") << name;
        if (row.source == kSourceVoq) Screenshot("panel-unreadable");
        // A second click on it opens nothing either.
        window->FileList->clearSelection();
        // Choosing a row that is already selected changes nothing, so the selection was cleared
        // first to make this count as a new one.
        window->FileList->setCurrentRow(0);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    QTest::qWait(200); // the answerer looks for boxes on a timer
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(u'\n').toStdString();
    // A readable file after it: no error line, its own values.
    window->combo_From->setCurrentIndex(kSourceMp3);
    // The last row left an error on some page. Changing the kind empties the list, and the
    // readable WAV must then hide the WAV page's error line and show its own 8000 samples.
    window->combo_From->setCurrentIndex(kSourceWav);
    ShowInPanel(good);
    EXPECT_FALSE(W<QLabel>("lb_WAV_Error")->isVisible());
    EXPECT_EQ(W<QLabel>("lb_wav_TotalSamples")->text(), "8000");
}

TEST_F(WindowTest, InformationPanelOfStreamsMadeByTheTools) {
    const QString tools = QStringLiteral(SONDREL_TOOL_DIR "/");
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "wav2jov"}));
    const QString a = dir.filePath("in/a.wav"), b = dir.filePath("in/b.wav");
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", "22050", "-c", "2", "-b", "16", a, "synth", "2.6", "sine", "440"}), 0);
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", b, "synth", "2.6", "sine", "440"}), 0);
    const QString voq = dir.filePath("in/l.voq"), jov = dir.filePath("in/c.jov"),
                  list = dir.filePath("in/c.lst");
    // The loop bounds are given in samples: at 22050 Hz, 11025 is 0.500 s and 44100 is 2.000 s.
    // The key is what makes the panel report the stream as scrambled.
    ASSERT_EQ(RunProgram(tools + "wav2voq", {a, voq, "-lps11025", "-lpe44100", "-key=abc"}), 0);
    // Each line of the list file becomes one track, so the stereo file and the mono file give two
    // tracks with formats of their own.
    ASSERT_TRUE(WriteFile(list, (a + "\n" + b + "\n").toUtf8()));
    // Phrases of one second cut the 2.6 seconds into 1, 1 and 0.6, which makes three. The total
    // length is rounded and shows as 3s.
    ASSERT_EQ(RunProgram(tools + "wav2jov", {list, jov, "-sec=1"}), 0);
    struct Row {
        int source;
        QString file;
        std::vector<std::pair<const char*, QString>> values;
    };
    const Row rows[] = {
        {2,
         voq,
         {{"lb_VOQ_totaltime", "0min 3s"},
          {"lb_VOQ_loop", "YES"},
          {"lb_VOQ_LoopStart", "11025 (0.500 s)"},
          {"lb_VOQ_LoopEnd", "44100 (2.000 s)"},
          {"lb_VOQ_Scrambled", "YES"}}},
        {3,
         jov,
         {{"lb_JOV_Tracks", "2"},
          {"lb_JOV_Phrases", "3"},
          {"Lb_JOV_TotalTime", "0min 3s"},
          {"lb_JOV_TrackFormats", "22050Hz STEREO, 22050Hz MONO"},
          {"lb_JOV_Scrambled", "NO"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        window->combo_From->setCurrentIndex(row.source == 2 ? 3 : 2);
        window->combo_From->setCurrentIndex(row.source);
        ShowInPanel(row.file);
        for (const auto& [name, text] : row.values)
            EXPECT_EQ(W<QLabel>(name)->text(), text) << name;
    }
}

// The strip marks what the file holds: a container's phrase boundaries and the loop of its first
// track's looped phrase at its place in the track, a float WAVE's sampler loop; a scrambled stream
// has no picture without its key (it drew flat lines) and says so.
TEST_F(WindowTest, WaveformMarksPhrasesAndLoopsAndSaysScrambled) {
    const QString tools = QStringLiteral(SONDREL_TOOL_DIR "/");
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "wav2jov", "voq2jov"}));
    // The encoding is passed through to sox, so the same helper makes the 16-bit sources and the
    // floating-point one. It uses EXPECT since it returns the path, and a failed run shows up
    // again in the steps that need the file.
    const auto tone = [&](const QString& name, const QStringList& encoding, double seconds) {
        const QString path = dir.filePath("in/" + name);
        EXPECT_EQ(RunProgram("sox", QStringList{"-n", "-r", "22050", "-c", "1"} + encoding +
                                        QStringList{path, "synth", QString::number(seconds), "sine", "440"}),
                  0);
        return path;
    };
    const QString a = tone("a.wav", {"-b", "16"}, 2.5);
    const QString intro = dir.filePath("in/intro.voq"), body = dir.filePath("in/body.voq");
    const QString scrambled = dir.filePath("in/s.voq");
    ASSERT_EQ(RunProgram(tools + "wav2voq", {tone("i.wav", {"-b", "16"}, 0.5), intro}), 0);
    ASSERT_EQ(RunProgram(tools + "wav2voq", {a, body, "-lps1000", "-lpe20000"}), 0);
    ASSERT_EQ(RunProgram(tools + "wav2voq", {a, scrambled, "-key=abc"}), 0);
    const QString list = dir.filePath("in/c.lst"), phrased = dir.filePath("in/c.jov");
    ASSERT_TRUE(WriteFile(list, (a + "\n").toUtf8()));
    ASSERT_EQ(RunProgram(tools + "wav2jov", {list, phrased, "-sec=1"}), 0);
    const QString looped = dir.filePath("in/song.jov"), songList = dir.filePath("in/song.lst");
    // Both names stand on one line, each in quotes, so they become two phrases of a single track:
    // the intro first, then the looped body.
    ASSERT_TRUE(WriteFile(songList, ("\"" + intro + "\" \"" + body + "\"\n").toUtf8()));
    ASSERT_EQ(RunProgram(tools + "voq2jov", {songList, looped}), 0);
    QByteArray smpl = "smpl";
    // After the id come 4 bytes of size and 60 of payload, all zero until the calls below fill in
    // the few that matter.
    smpl.append(QByteArray(4 + 60, '\0'));
    const auto put = [](QByteArray& b, int at, unsigned v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (8 * i)) & 0xff);
    };
    // Offsets count from the chunk id, so 8 is added to each place within the payload: loop count
    // at 28, loop start at 44, last frame at 48. The last frame is 8999, which the strip must
    // report as an end of 9000.
    put(smpl, 4, 60);
    put(smpl, 8 + 28, 1);
    put(smpl, 8 + 44, 3000);
    put(smpl, 8 + 48, 8999);
    const QString floatWav = tone("f.wav", {"-b", "32", "-e", "floating-point"}, 1);
    QFile f(floatWav);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll() + smpl;
    // The chunk is added behind what sox wrote, so the size in the RIFF header has to grow with
    // it. That size leaves out the first 8 bytes of the file. Without the update the new chunk
    // would lie outside the stated length.
    put(bytes, 4, static_cast<unsigned>(bytes.size() - 8));
    ASSERT_TRUE(f.seek(0) && f.write(bytes) == bytes.size());
    f.close();

    // The flag is never set here, so each computation runs to its end.
    std::atomic<bool> stop{false};
    const WavePeaks phrases = ComputePeaks(phrased, 256, &stop);
    EXPECT_TRUE(phrases.error.isEmpty()) << phrases.error.toStdString();
    // 2.5 seconds cut every second give boundaries at 22050 and 44100 samples. The start of the
    // first phrase at 0 is not listed.
    EXPECT_EQ(phrases.phraseStarts, (std::vector<std::int64_t>{22050, 44100}));
    EXPECT_EQ(phrases.loopStart, -1);
    const WavePeaks song = ComputePeaks(looped, 256, &stop);
    EXPECT_EQ(song.phraseStarts, (std::vector<std::int64_t>{11025})) << song.error.toStdString();
    // The loop is stored relative to its own phrase. The intro is half a second, 11025 samples, so
    // the loop from 1000 to 20000 lies at 12025 to 31025 in the track.
    EXPECT_EQ(song.loopStart, 11025 + 1000) << song.error.toStdString();
    EXPECT_EQ(song.loopEnd, 11025 + 20000);
    const WavePeaks fromFloat = ComputePeaks(floatWav, 256, &stop);
    EXPECT_EQ(fromFloat.loopStart, 3000);
    EXPECT_EQ(fromFloat.loopEnd, 9000);
    const WavePeaks locked = ComputePeaks(scrambled, 256, &stop);
    EXPECT_TRUE(locked.scrambled);

    // On the window's strip: the word, not a picture.
    window->combo_From->setCurrentIndex(3);
    window->combo_From->setCurrentIndex(2);
    ShowInPanel(scrambled);
    // The peaks are not ready when the file is selected, so the test waits until the strip is no
    // longer busy. Only then are the state and the picture worth looking at.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Waveform->Busy(); }, kWaitLimitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->Waveform->Peaks().scrambled);
    const QImage strip = window->Waveform->grab().toImage();
    const QColor line = window->Waveform->palette().highlight().color();
    // Counts the pixels in the highlight colour along one line across the whole strip, at a
    // quarter of its height. Each match adds 1, so a single coloured pixel is enough to fail.
    int lined = 0;
    for (int x = 0; x < strip.width(); ++x)
        lined += strip.pixelColor(x, strip.height() / 4) == line;
    EXPECT_EQ(lined, 0); // no flat lines where the rows' middles are
}

TEST_F(WindowTest, InformationPanelFormatTagNames) {
    // The names that are easy to get wrong: trailing blanks, two tags with one name, the
    // last of the table, and a tag outside it, which keeps the previous name.
    const std::pair<int, const char*> rows[] = {
        {0x0003, "IEEE FLOAT"},
        {0x0011, "DVI/IMA ADPCM "},
        {0x0012, "MEDIASPACE ADPCM "},
        {0x0034, "CONTROL RES VQLPC"},
        {0x0039, "CS IMAADPCM (Roland RDAC)"},
        {0x0035, "CONTROL RES VQLPC"},
        {0x0055, "MPEG-1 Layer III (MP3)"},
        {0x1001, "OLIADPCM"},
        {0x0004, "unknown (0x0004)"},
    };
    window->combo_From->setCurrentIndex(0);
    QStringList files;
    for (const auto& [tag, name] : rows) {
        // The tag is the first field of the payload, low byte first, so 0x1001 is stored as 01 10.
        // The rest of the format stays valid, so only the name on the panel differs between the
        // files.
        QByteArray fmt = FmtPayload(1, 8000, 16);
        fmt[0] = char(tag & 0xFF);
        fmt[1] = char(tag >> 8);
        // The tag goes into the file name as four hexadecimal digits, such as tag0003.wav, which
        // gives every row a path of its own. Equal paths would be refused as duplicates.
        files.append(Make(QStringLiteral("tag%1.wav").arg(tag, 4, 16, QChar('0')),
                          RiffWave({{"fmt ", fmt}, {"data", QByteArray(16, '\0')}})));
    }
    DropFiles(window->FileList->viewport(), files);
    // The loop below matches list rows to table rows by index, so every file must have been added
    // and in the same order.
    ASSERT_EQ(window->FileList->count(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < window->FileList->count(); ++i) {
        window->FileList->setCurrentRow(i);
        QCoreApplication::processEvents();
        EXPECT_EQ(W<QLabel>("lb_wav_Format_tag")->text(), rows[i].second) << std::hex << rows[i].first;
    }
}

TEST_F(WindowTest, AboutBoxTexts) {
    QStringList labels;
    for (const QLabel* l : window->Form_About->findChildren<QLabel*>())
        labels.append(l->text());
    for (const char* text : {"Author:", "Version:", kVersion, "Release Date:", "Documentation:"})
        EXPECT_TRUE(labels.contains(text)) << text;
    // No address to nowhere: the documentation installed beside the programs, or its man page.
    const auto* where = window->Form_About->findChild<QLineEdit*>("Edit1");
    ASSERT_NE(where, nullptr);
    EXPECT_FALSE(where->text().contains("http"));
    // The same lookup that the box makes is called with the build's program folder, so the box's
    // text can be compared with it. A folder without documentation beside it falls back to the man
    // page and disables the button.
    const QString readme = TForm_About::Documentation(QStringLiteral(SONDREL_BIN_DIR));
    EXPECT_TRUE(readme.endsWith("/share/doc/sondrel/README.md")) << readme.toStdString();
    TForm_About beside(QStringLiteral(SONDREL_BIN_DIR));
    EXPECT_EQ(beside.Edit1->text(), readme);
    EXPECT_TRUE(beside.btn_docs->isEnabled());
    TForm_About none(QStringLiteral("/nonexistent/bin"));
    EXPECT_EQ(none.Edit1->text(), "man sondrel");
    EXPECT_FALSE(none.btn_docs->isEnabled());
    const auto* pages = window->Form_About->findChild<QTabWidget*>("About_Pages");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), "About");
    EXPECT_EQ(pages->tabText(1), "Credits");
}

TEST_F(WindowTest, InformationPanelSelectionAndShortHeader) {
    window->combo_From->setCurrentIndex(0);
    const QString good =
        Make("good.wav", RiffWave({{"fmt ", FmtPayload(1, 8000, 16)}, {"data", QByteArray(16000, 0)}}));
    const QString shortFile = Make("short.wav", QByteArray(20, 'x'));
    // Both files are listed at once, so going from one to the other is a plain change of selection
    // without clearing the list in between.
    DropFiles(window->FileList->viewport(), {good, shortFile});
    window->FileList->setCurrentRow(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->Tabs_Infos->currentIndex(), 0);
    EXPECT_EQ(W<QLabel>("lb_WAV_samplerate")->text(), "8000Hz");
    window->FileList->setCurrentRow(1);
    QCoreApplication::processEvents();
    // The name is shown with why it cannot be read; no value stays from before.
    EXPECT_EQ(W<QLabel>("lb_WAV_Filename")->text(), "short.wav");
    EXPECT_EQ(W<QLabel>("lb_WAV_Error")->text(), "Error: " + ProbeFile(shortFile).error);
    EXPECT_EQ(W<QLabel>("lb_WAV_samplerate")->text(), "-");
    // This adds the first row to the selection and leaves the second selected. With two files
    // there is no single one to describe, and the panel goes to page 4.
    window->FileList->item(0)->setSelected(true); // two selected
    QCoreApplication::processEvents();
    EXPECT_EQ(window->Tabs_Infos->currentIndex(), 4);
}

TEST_F(WindowTest, CancelDuringMp3ToWavAndDone) {
    // Thirty seconds of sound give the decoder enough work that the job is still running when
    // Cancel is clicked a moment later.
    const QString mp3 = MakeMp3(dir.filePath("in"), "long.mp3", 30, 44100, 2);
    ASSERT_FALSE(mp3.isEmpty());
    window->Combo_To->setCurrentIndex(0); // MP3 to WAV
    DropFiles(window->FileList->viewport(), {mp3});
    Click("btn_next");
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Click("btn_convert");
    // At once: long before the 30-second file is decoded.
    EXPECT_TRUE(window->JobRunning());
    EXPECT_EQ(window->btn_done->text(), "Cancel");
    Click("btn_done");
    EXPECT_FALSE(window->btn_done->isEnabled()); // until the route has returned
    ASSERT_TRUE(JobEnds(*window));
    const QStringList log = ListItems("State");
    ASSERT_GE(log.size(), 5);
    EXPECT_TRUE(log[0].startsWith("------- " + Product() + " -------          ")) << log[0].toStdString();
    EXPECT_EQ(log[1], "");
    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\]");
    QStringList rests;
    // The first two lines are the title and a blank and carry no time. A stamp such as [12:00:00]
    // is 10 characters long, so cutting 10 leaves the message with its leading space.
    for (const QString& line : log.mid(2)) {
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
        rests.append(line.mid(10));
    }
    EXPECT_EQ(rests, (QStringList{" Initializing process...Done!", " Start Converting...",
                                  " Cancelled: 0 of 1 converted, 1 stopped", " Done!"}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out/long.wav"))); // no half file under the name
    // Both bars end at 100 after a cancel as well. They tell that the job is over, not that the
    // file was converted.
    EXPECT_EQ(window->StepBar->value(), 100);
    EXPECT_EQ(window->OverallBar->value(), 100);
    EXPECT_EQ(W<QLabel>("Lb_StepProgress")->text(), "100 %");
    EXPECT_EQ(W<QLabel>("Lb_OverallProgress")->text(), "100 %");
    EXPECT_EQ(window->lb_Tracks->text(), "MP3 -> WAV");
    EXPECT_EQ(window->lb_current_state->text(), "Finished!");
    EXPECT_EQ(window->btn_done->text(), "Done!");
    EXPECT_TRUE(window->btn_done->isEnabled());
    EXPECT_TRUE(window->btn_ausgabeordner->isVisible());
    EXPECT_FALSE(window->Show_cmd->isVisible()); // MP3 to WAV launches no tool
    EXPECT_EQ(window->windowTitle(), Product() + " - Step 3 of 3");
    // The path is read now because the folder must be gone after Done!, and the check at the end
    // needs to know where it was.
    const QString temp = window->TemporaryFolder();
    EXPECT_TRUE(QFileInfo(temp).isDir());

    // The box is checked before leaving the job page, so that the reset below can be seen to spare
    // it.
    window->Check_cmd_Voq->setChecked(true);
    // The button now says Done! and leads back to page 1. The list, the log, the bars and the
    // temporary folder go, while the source and target kinds and the command box choice stay.
    Click("btn_done");
    EXPECT_EQ(window->Main_Tab->currentIndex(), 0);
    EXPECT_EQ(window->windowTitle(), Product() + " - Step 1 of 3");
    EXPECT_EQ(window->FileList->count(), 0);
    EXPECT_EQ(window->State->count(), 0);
    EXPECT_FALSE(window->btn_next->isEnabled());
    EXPECT_FALSE(window->btn_done->isEnabled());
    EXPECT_EQ(window->btn_done->text(), "Cancel");
    EXPECT_EQ(window->StepBar->value(), 0);
    EXPECT_EQ(W<QLabel>("Lb_OverallProgress")->text(), "0 %");
    EXPECT_FALSE(window->btn_ausgabeordner->isVisibleTo(window.get()));
    EXPECT_FALSE(window->Show_cmd->isVisibleTo(window.get()));
    // The "Show command box" choice stays for the next job (and so for the next start).
    EXPECT_TRUE(window->Check_cmd_Voq->isChecked() && window->Check_cmd_jov->isChecked() &&
                window->Show_cmd->isChecked() && window->ShowCommandBox());
    EXPECT_TRUE(window->Panel_DragDrop->isVisible());
    EXPECT_EQ(window->Tabs_Infos->currentIndex(), 4);
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(window->combo_From->currentText(), "MP3"); // the choices stay
    EXPECT_EQ(window->Combo_To->currentText(), "WAV");
}

TEST_F(WindowTest, WavToJovThroughTheWindow) {
    ASSERT_TRUE(ToolsBuilt({"wav2jov"}));
    // The window from SetUp knows only an empty tool folder. A real conversion needs one that
    // looks in the build's folder.
    WithTheBuildsTools();
    const QString wav = dir.filePath("in/tone.wav");
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", "32000", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}), 0);
    window->combo_From->setCurrentIndex(0);
    window->Combo_To->setCurrentIndex(1); // JOV
    DropFiles(window->FileList->viewport(), {wav});
    Click("btn_next");
    window->cb_set_2jov_fileext->setCurrentIndex(1); // BIN
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Click("btn_convert");
    ASSERT_TRUE(JobEnds(*window));
    const QStringList log = ListItems("State");
    ASSERT_GE(log.size(), 2);
    // The last log line is always the closing "Done!", so the result of the file stands one line
    // above it.
    EXPECT_TRUE(log[log.size() - 2].endsWith("] \"tone.wav\" successfully converted!"))
        << log.join('\n').toStdString();
    // Choosing BIN changes the extension, so the file is looked for as tone.bin. The container is
    // written in blocks of 2048 bytes, and 6144 is three of them.
    const qint64 size = QFileInfo(dir.filePath("out/tone.bin")).size();
    EXPECT_GE(size, 6144);
    EXPECT_EQ(size % 2048, 0);
    EXPECT_TRUE(window->Show_cmd->isVisible());
}

// "One container, one track per file": the list's order is the tracks' order, the name is
// the typed one or the first file's, the choice goes into a preset; a route that cannot
// combine (VOQ to JOV) leaves it off.
TEST_F(WindowTest, OneContainerOneTrackPerFileReachesTheJob) {
    ASSERT_TRUE(ToolsBuilt({"wav2jov"}));
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Presets are kept under the user's configuration folder. Pointing the variable at the
    // temporary folder keeps the test away from the real ones. It is set before the new window is
    // made, so the window works with the new place from its start.
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    window.reset();
    window = std::make_unique<TMain_Window>(QStringLiteral(SONDREL_BIN_DIR), dir.filePath("cache"));
    window->show();
    const QString drums = dir.filePath("in/drums.wav"), pad = dir.filePath("in/pad.wav");
    for (const auto& [wav, hz] : {std::pair{drums, "220"}, std::pair{pad, "440"}})
        ASSERT_EQ(
            RunProgram("sox", {"-n", "-r", "22050", "-c", "2", "-b", "16", wav, "synth", "2", "sine", hz}),
            0);
    window->combo_From->setCurrentIndex(kSourceWav);
    window->Combo_To->setCurrentIndex(window->Combo_To->findText("JOV"));
    DropFiles(window->FileList->viewport(), {drums, pad});
    Click("btn_next");
    EXPECT_TRUE(window->check_2jov_combine->isEnabled());
    EXPECT_FALSE(window->Edit_2jov_combine->isEnabled());
    EXPECT_EQ(window->Snapshot().combineName, "");
    window->check_2jov_combine->click();
    EXPECT_TRUE(window->Edit_2jov_combine->isEnabled());
    // With nothing typed the name comes from the first file in the list, drums.wav, without its
    // extension. The box shows it as a hint and the job gets the same name.
    EXPECT_EQ(window->Edit_2jov_combine->placeholderText(), "drums");
    EXPECT_EQ(window->Snapshot().combineName, "drums");
    window->Edit_2jov_combine->setText("level 1");
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Screenshot("step2-jov-combine");
    EXPECT_TRUE(window->Tab_2jov->grab().save(
        QStringLiteral(SONDREL_BIN_DIR "/../screenshots/tab-2jov-combine.png")));

    // An empty text means that the preset was saved, otherwise it would hold the reason.
    EXPECT_EQ(window->SavePresetAs("Level"), "");
    // The option is switched off after saving, so that finding it on again later can only be the
    // work of the preset.
    window->check_2jov_combine->click();
    QString error;
    const std::optional<Preset> preset = FindPreset("Level", &error);
    ASSERT_TRUE(preset.has_value()) << error.toStdString();
    EXPECT_TRUE(preset->values.contains(QPair<QString, QString>("combine", "level 1")));
    window->ApplyPreset(*preset);
    EXPECT_TRUE(window->check_2jov_combine->isChecked());

    const JobSettings s = window->Snapshot();
    EXPECT_EQ(s.combineName, "level 1");
    // The order of the files is the order of the tracks, so the list has to reach the job exactly
    // as it was dropped.
    EXPECT_EQ(s.files, (QStringList{drums, pad}));
    Click("btn_convert");
    ASSERT_TRUE(JobEnds(*window));
    const QStringList log = ListItems("State");
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(
        log[log.size() - 2].endsWith("] \"level 1.jov\" successfully converted! (2 tracks: \"drums.wav\", "
                                     "\"pad.wav\")"))
        << log.join('\n').toStdString();
    // The container is read back to count its tracks. The folder must hold this one file and
    // nothing else, so no container per source was written beside it.
    EXPECT_EQ(ReadJovSummary(dir.filePath("out/level 1.jov")).tracks, 2);
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files), QStringList{"level 1.jov"});

    Click("btn_done");
    window->combo_From->setCurrentIndex(kSourceVoq);
    window->Combo_To->setCurrentIndex(window->Combo_To->findText("JOV"));
    // The option is still remembered from the first job, but VOQ to JOV cannot combine. The
    // controls have to be off and the name empty in spite of it.
    DropFiles(window->FileList->viewport(), {Make("a.voq")});
    Click("btn_next");
    EXPECT_FALSE(window->check_2jov_combine->isEnabled());
    EXPECT_FALSE(window->Edit_2jov_combine->isEnabled());
    EXPECT_EQ(window->Snapshot().combineName, "");
    // A null value means that the variable was not set at all, which differs from one set to an
    // empty text. It is removed in the first case and put back in the second.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

// The encoder prints its progress while it works: the step bar follows it from the step's start
// to its end, where it waited at the start until the tool ended before.
TEST_F(WindowTest, StepBarFollowsTheProgressTheToolPrints) {
    ASSERT_TRUE(ToolsBuilt({"wav2jov"}));
    WithTheBuildsTools();
    // Two minutes at high quality: the encoder redraws its progress line many times.
    const QString wav = dir.filePath("in/noise.wav");
    ASSERT_EQ(RunProgram("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "120", "pinknoise",
                                 "vol", "0.5"}),
              0);
    window->combo_From->setCurrentIndex(0);
    window->Combo_To->setCurrentIndex(1); // JOV
    DropFiles(window->FileList->viewport(), {wav});
    Click("btn_next");
    window->combo_set_2jov_Quality->setCurrentIndex(kQualityHigh);
    window->Edit_dest_folder->setText(dir.filePath("out"));
    std::vector<int> step, overall;
    // The new value is stored after the test for 50, so the picture is taken for the first such
    // value only. It is taken on the next turn of the event loop, when the label beside the bar
    // has been updated too.
    QObject::connect(window->StepBar, &QProgressBar::valueChanged, [&](int value) {
        // The first value past the middle, for the README's picture of a tool at work.
        if (value >= 50 && value < 100 &&
            std::none_of(step.cbegin(), step.cend(), [](int v) { return v >= 50; }))
            QTimer::singleShot(0, window.get(),
                               [this] { Screenshot("job-tool-progress"); }); // with its label
        step.push_back(value);
    });
    QObject::connect(window->OverallBar, &QProgressBar::valueChanged,
                     [&](int value) { overall.push_back(value); });
    Click("btn_convert");
    ASSERT_TRUE(JobEnds(*window));
    EXPECT_TRUE(ListItems("State").join('\n').contains("\"noise.wav\" successfully converted!"));
    // 0 and 100 would also come from a bar that only jumps at the end of the step. At least two
    // values between them show that the tool's own progress got through.
    const auto between = std::count_if(step.cbegin(), step.cend(), [](int v) { return v > 0 && v < 100; });
    EXPECT_GE(between, 2) << ::testing::PrintToString(step);
    // The bar must not go back, even though the tool redraws the same progress line again and
    // again.
    EXPECT_TRUE(std::is_sorted(step.cbegin(), step.cend())) << ::testing::PrintToString(step);
    EXPECT_EQ(step.back(), 100);
    EXPECT_EQ(overall, std::vector<int>{100}); // one file: full at its end, as before
}

TEST_F(WindowTest, ClosingDuringAJobCancelsItThenCloses) {
    const QString mp3 = MakeMp3(dir.filePath("in"), "long.mp3", 30, 44100, 2);
    ASSERT_FALSE(mp3.isEmpty());
    window->Combo_To->setCurrentIndex(0); // MP3 to WAV
    // The second file is there to show that the close ends the whole job and not only the file
    // being worked on: no second.wav may appear.
    DropFiles(window->FileList->viewport(), {mp3, Make("second.mp3")});
    Click("btn_next");
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Click("btn_convert");
    window->close();                  // at once: long before the 30-second file is decoded
    EXPECT_TRUE(window->isVisible()); // refused while the job runs
    ASSERT_TRUE(JobEnds(*window));
    EXPECT_TRUE(ListItems("State").constLast().endsWith("] Done!"));
    // The folder is noted while the window is still open, because closing is what removes it. The
    // path may be empty if the job had not yet made a folder when it was stopped.
    const QString temp = window->TemporaryFolder();
    // The close it refused follows once the job has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitLimitMs));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(FileExists(dir.filePath("out/second.wav")));
    EXPECT_TRUE(temp.isEmpty() || !QFileInfo::exists(temp));
}

// A tool that runs on after a close the window refused is stopped a while later, from the
// job's thread; the file says why and the window closes once the job has returned.
TEST_F(WindowTest, ClosingDuringAToolStopsItAfterAWhile) {
    // The script takes the place of the real tool and would sleep for ten minutes. With exec the
    // sleep replaces the shell, so stopping the process the window started stops the sleep itself
    // and leaves no child behind.
    const QString tool = dir.filePath("program/convert/voq2wav");
    ASSERT_TRUE(WriteFile(tool, "#!/bin/sh\nexec sleep 600\n"));
    // The script needs the execute bit, or the job would fail at the start of the tool and never
    // reach the wait.
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    window->combo_From->setCurrentIndex(kSourceVoq);
    window->Combo_To->setCurrentText("WAV");
    DropFiles(window->FileList->viewport(), {Make("a.voq", "stream")});
    ASSERT_EQ(window->FileList->count(), 1);
    Click("btn_next");
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Click("btn_convert");
    window->close();
    EXPECT_TRUE(window->isVisible()); // refused while the job runs
    ASSERT_TRUE(JobEnds(*window));
    // The whole line is matched from stamp to closing bracket, so the reason has to be the closed
    // window and not some failure of the tool.
    EXPECT_TRUE(ListItems("State").contains(QRegularExpression(
        R"(^\[\d\d:\d\d:\d\d\] "a\.voq" could not be converted! \(stopped because the window was closed\)$)")))
        << ListItems("State").join('\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kWaitLimitMs));
}

TEST_F(WindowTest, WavToVoqThroughTheWindowWithTheCommandBox) {
    ASSERT_TRUE(ToolsBuilt({"wav2voq"}));
    WithTheBuildsTools();
    const QString wav = dir.filePath("in/tone.wav");
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "440"}), 0);
    window->combo_From->setCurrentIndex(0);
    window->Combo_To->setCurrentIndex(0); // VOQ
    DropFiles(window->FileList->viewport(), {wav});
    Click("btn_next");
    // The choice is made on the settings page before the job starts, and on the job page Show_cmd
    // must be visible and already checked.
    window->Check_cmd_Voq->setChecked(true);
    window->Edit_dest_folder->setText(dir.filePath("out"));
    Click("btn_convert");
    ASSERT_TRUE(JobEnds(*window));
    const QStringList log = ListItems("State");
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log[log.size() - 2].endsWith("] \"tone.wav\" successfully converted!"))
        << log.join('\n').toStdString();
    EXPECT_GT(QFileInfo(dir.filePath("out/tone.voq")).size(), 0);
    EXPECT_TRUE(window->Show_cmd->isVisible() && window->Show_cmd->isChecked());
    CommandBox* box = window->CommandWindow();
    EXPECT_TRUE(box->isVisible());
    // The window's title is the name of the tool, and its text names the output file, so the
    // output shown is that of this conversion.
    EXPECT_EQ(box->windowTitle(), "wav2voq");
    EXPECT_TRUE(box->Text().contains("tone.voq")) << box->Text().toStdString();
}

TEST_F(WindowTest, QualityChoiceOnTheEncodingPages) {
    // Offered where a route encodes (WAV or MP3 to VOQ or JOV), not where ready streams are
    // copied (VOQ to JOV, JOV to VOQ); each page's choice reaches the job on its own.
    struct Row {
        int source;
        int target; // index in the target list
        const char* page;
        const char* combo;
        bool enabled;
    };
    const Row rows[] = {
        {0, 0, "Tab_2voq", "combo_set_2voq_Quality", true},
        {0, 1, "Tab_2jov", "combo_set_2jov_Quality", true},
        {1, 1, "Tab_2voq", "combo_set_2voq_Quality", true},
        {1, 2, "Tab_2jov", "combo_set_2jov_Quality", true},
        {2, 1, "Tab_2jov", "combo_set_2jov_Quality", false},
        {3, 1, "Tab_2voq", "combo_set_2voq_Quality", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.source) + " to " + std::to_string(row.target));
        window->combo_From->setCurrentIndex(row.source);
        window->Combo_To->setCurrentIndex(row.target);
        // The file takes its extension from the source kind's own name, such as a.voq, so the add
        // rule accepts it. Where two rows share a source the second drop is a duplicate, but the
        // list still holds the file and Next still works.
        DropFiles(window->FileList->viewport(), {Make("a." + window->combo_From->currentText().toLower())});
        Click("btn_next");
        EXPECT_EQ(window->Tab_convert_settings->currentWidget()->objectName(), row.page);
        auto* combo = W<QComboBox>(row.combo);
        EXPECT_EQ(combo->isEnabled(), row.enabled);
        ASSERT_EQ(combo->count(), 3);
        EXPECT_EQ(combo->itemText(0), "Standard");
        EXPECT_EQ(combo->itemText(1), "High");
        EXPECT_EQ(combo->itemText(2), "Best");
        EXPECT_EQ(combo->currentIndex(), kQualityStandard);
        if (row.source == 0 && row.target == 0) Screenshot("step2-voq-quality");
        Click("btn_Back");
    }
    window->combo_set_2voq_Quality->setCurrentIndex(kQualityHigh);
    // One page is changed at a time, so a page that wrote into the other's setting would be
    // caught.
    EXPECT_EQ(window->Snapshot().voqQualityIndex, kQualityHigh);
    EXPECT_EQ(window->Snapshot().jovQualityIndex, kQualityStandard);
    window->combo_set_2jov_Quality->setCurrentIndex(kQualityHigh);
    EXPECT_EQ(window->Snapshot().jovQualityIndex, kQualityHigh);
    EXPECT_EQ(window->Snapshot().encodeCutoff, ""); // the standard cutoff: the tools' default

    // The cutoff beside it, per page: standard (nothing passed), auto, or a number of Hz.
    window->combo_From->setCurrentIndex(kSourceWav);
    for (const char* target : {"VOQ", "JOV"}) {
        SCOPED_TRACE(target);
        window->Combo_To->setCurrentIndex(window->Combo_To->findText(QLatin1StringView(target)));
        DropFiles(window->FileList->viewport(), {Make("a.wav")});
        Click("btn_next");
        // The controls of both pages are named alike except for this part, so one loop body can
        // test both.
        const QString page = QLatin1StringView(target) == QLatin1StringView("VOQ") ? "2voq" : "2jov";
        auto* list = W<QComboBox>(("combo_set_" + page + "_cutoff").toLatin1().constData());
        auto* hz = W<QSpinBox>(("spin_set_" + page + "_cutoff").toLatin1().constData());
        EXPECT_TRUE(list->isEnabled());
        EXPECT_EQ(list->currentText(), "Standard (500 Hz)");
        EXPECT_FALSE(hz->isEnabled());
        list->setCurrentIndex(kCutoffAuto);
        EXPECT_EQ(window->Snapshot().encodeCutoff, "auto");
        list->setCurrentIndex(kCutoffNumber);
        // The number box can be used only while the list stands on the entry for a number. The
        // 1234 typed into it then reaches the job as text.
        EXPECT_TRUE(hz->isEnabled());
        hz->setValue(1234);
        EXPECT_EQ(window->Snapshot().encodeCutoff, "1234");
        if (page == "2jov") Screenshot("step2-jov-cutoff");
        {
            // "Fit loop:" on both pages, off by default; the page the target shows counts.
            auto* fit = W<QComboBox>(("combo_set_" + page + "_loopfit").toLatin1().constData());
            EXPECT_TRUE(fit->isEnabled());
            EXPECT_EQ(ItemTexts(kLoopFitList), (QStringList{"Off", "Zero crossing", "Best match"}));
            // The new page starts with no loop fitting. The entry chosen below is put back to Off
            // afterwards.
            EXPECT_EQ(window->Snapshot().loopFitIndex, kLoopFitOff);
            fit->setCurrentIndex(kLoopFitMatch);
            EXPECT_EQ(window->Snapshot().loopFitIndex, kLoopFitMatch);
            Screenshot(page == "2voq" ? "step2-voq-cutoff-fit" : "step2-jov-cutoff-fit");
            if (page == "2jov") {
                // In one container of many files each keeps its own loop: nothing to fit.
                auto* combine = W<QCheckBox>("check_2jov_combine");
                // Combining switches the fit off for the job although the box still stands on
                // "Best match". Once combining is off again the box can be used as before.
                combine->setChecked(true);
                EXPECT_FALSE(fit->isEnabled());
                EXPECT_EQ(window->Snapshot().loopFitIndex, kLoopFitOff);
                combine->setChecked(false);
                EXPECT_TRUE(fit->isEnabled());
            }
            fit->setCurrentIndex(kLoopFitOff);
        }
        list->setCurrentIndex(kCutoffStandard);
        EXPECT_FALSE(hz->isEnabled());
        EXPECT_EQ(window->Snapshot().encodeCutoff, "");
        // "Best", chosen, brings the auto cutoff; the standard one chosen after it is passed as
        // its number, since "Best" alone would bring the auto cutoff.
        auto* quality = W<QComboBox>(("combo_set_" + page + "_Quality").toLatin1().constData());
        quality->setCurrentIndex(kQualityBest);
        // Setting the index from code does not count as a choice by the user, so the signal a
        // user's pick would send is sent by hand. Without it the cutoff would not follow the
        // quality.
        emit quality->activated(kQualityBest);
        EXPECT_EQ(list->currentIndex(), kCutoffAuto);
        EXPECT_EQ(window->Snapshot().encodeCutoff, "auto");
        if (page == "2voq") Screenshot("step2-voq-best");
        list->setCurrentIndex(kCutoffStandard);
        // With "Best" the standard cutoff has to be spelled out as 500. With "High" it is the
        // default again and nothing is passed.
        EXPECT_EQ(window->Snapshot().encodeCutoff, "500");
        quality->setCurrentIndex(kQualityHigh);
        EXPECT_EQ(window->Snapshot().encodeCutoff, "");
        Click("btn_Back");
    }
}

TEST_F(WindowTest, ContainerChoicesOfTheSettingsPages) {
    struct Row {
        int source;
        int target; // index in the target list
        const char* page;
        std::vector<const char*> enabled, disabled;
    };
    // Each row names controls that must be usable and controls that must not. For JOV to WAV the
    // choice of streams takes the place of the channel choice, and for MP3 to WAV it is the other
    // way round. The phrase length in seconds stays off until phrases by seconds are chosen.
    const Row rows[] = {
        {3, 0, "Tab_2wav", {"combo_2wav_streams"}, {"TAB_2Wav_Channel"}},
        {3, 1, "Tab_2voq", {"combo_2voq_streams"}, {"combo_set_2voq_Sample"}},
        {1, 0, "Tab_2wav", {"TAB_2Wav_Channel"}, {"combo_2wav_streams"}},
        {0, 1, "Tab_2jov", {"combo_set_2jov_phrases"}, {"spin_set_2jov_seconds"}},
        {2, 1, "Tab_2jov", {}, {"combo_set_2jov_phrases", "spin_set_2jov_seconds"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.source) + " to " + std::to_string(row.target));
        window->combo_From->setCurrentIndex(row.source);
        window->Combo_To->setCurrentIndex(row.target);
        DropFiles(window->FileList->viewport(), {Make("a." + window->combo_From->currentText().toLower())});
        Click("btn_next");
        EXPECT_EQ(window->Tab_convert_settings->currentWidget()->objectName(), row.page);
        for (const char* name : row.enabled)
            EXPECT_TRUE(W<QWidget>(name)->isEnabled()) << name;
        for (const char* name : row.disabled)
            EXPECT_FALSE(W<QWidget>(name)->isEnabled()) << name;
        Click("btn_Back");
    }

    // The choices reach the job; markers are not offered for an MP3, whose files hold none.
    window->combo_From->setCurrentIndex(0);
    window->Combo_To->setCurrentIndex(1);
    DropFiles(window->FileList->viewport(), {Make("a.wav")});
    Click("btn_next");
    window->combo_set_2jov_phrases->setCurrentIndex(kPhrasesSeconds);
    EXPECT_TRUE(window->spin_set_2jov_seconds->isEnabled());
    window->spin_set_2jov_seconds->setValue(30);
    EXPECT_EQ(window->Snapshot().jovPhrasesIndex, kPhrasesSeconds);
    EXPECT_EQ(window->Snapshot().jovPhraseSeconds, 30);
    // Markers are chosen for a WAV on purpose. The route from MP3 then has to drop that choice and
    // fall back to the whole file, as well as refuse it in the list.
    window->combo_set_2jov_phrases->setCurrentIndex(kPhrasesMarkers);
    Click("btn_Back");
    window->combo_From->setCurrentIndex(1);
    window->Combo_To->setCurrentIndex(2); // JOV
    DropFiles(window->FileList->viewport(), {Make("a.mp3")});
    Click("btn_next");
    EXPECT_EQ(window->combo_set_2jov_phrases->currentIndex(), kPhrasesWhole);
    // A combo box does not tell whether a single entry can be chosen, so the question goes to the
    // item model behind it.
    const auto* items = qobject_cast<QStandardItemModel*>(window->combo_set_2jov_phrases->model());
    ASSERT_NE(items, nullptr);
    EXPECT_FALSE(items->item(kPhrasesMarkers)->isEnabled());
    Click("btn_Back");
    window->combo_From->setCurrentIndex(3);
    window->Combo_To->setCurrentIndex(0); // WAV
    DropFiles(window->FileList->viewport(), {Make("a.jov")});
    Click("btn_next");
    window->combo_2wav_streams->setCurrentIndex(kStreamsTracks);
    EXPECT_EQ(window->Snapshot().jovStreamsIndex, kStreamsTracks);
}

namespace {

// The preset list of the settings page: a preset sets the page's controls as sondrel-cli reads
// it, the page's settings are saved as one (never the key) and deleted again; a built-in stays.
TEST_F(WindowTest, PresetsSetThePageAndAreSavedAndDeleted) {
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // The variable must point at the temporary folder before the window is built, so that the list
    // starts with the two built-in presets and none of the user's own.
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    window = std::make_unique<TMain_Window>(dir.filePath("program"), dir.filePath("cache"));
    window->show();
    window->combo_From->setCurrentIndex(kSourceWav);
    window->Combo_To->setCurrentIndex(window->Combo_To->findText("VOQ"));
    DropFiles(window->FileList->viewport(), {Make("a.wav")});
    Click("btn_next");
    auto* presets = W<QComboBox>("combo_preset");
    ASSERT_EQ(presets->count(), 2);
    EXPECT_EQ(presets->currentIndex(), -1);
    EXPECT_FALSE(W<QPushButton>("btn_preset_delete")->isEnabled());

    presets->setCurrentIndex(presets->findText("Sound effect"));
    // The signal stands for the user's pick. Changing the index alone would not apply the preset
    // to the page.
    emit presets->activated(presets->currentIndex());
    JobSettings s = window->Snapshot();
    // The settings hold positions in the lists and not values, so the rate is looked up to compare
    // it as 22050 Hz. The channel goes the other way, from its spelling to its index.
    EXPECT_EQ(ValueAt(kSampleList, s.voqSampleIndex), 22050);
    EXPECT_EQ(s.voqChannelIndex, IndexOfSpelling(kVoqChannelList, u"mono").value());
    EXPECT_EQ(s.voqQualityIndex, kQualityHigh);
    EXPECT_EQ(s.encodeCutoff, "auto");
    EXPECT_FALSE(W<QPushButton>("btn_preset_delete")->isEnabled()); // built in
    Screenshot("step2-preset");

    // Changed and saved under a name of its own; a key typed in is never kept.
    window->combo_set_2voq_Sample->setCurrentIndex(window->combo_set_2voq_Sample->findText("11025 Hz"));
    window->Edit_2voq_Key->setText("NeverInAPreset");
    EXPECT_EQ(window->SavePresetAs("Tiny"), "");
    // The list is filled again to take in the new preset and selects it. Delete is enabled now
    // because this one is the user's own.
    window->FillPresets("Tiny");
    EXPECT_EQ(presets->count(), 3);
    EXPECT_TRUE(W<QPushButton>("btn_preset_delete")->isEnabled());
    // The stored files are searched as raw bytes, so the key would be found under whatever name it
    // had been written.
    for (const QString& file : QDir(PresetFolder()).entryList({"*.ini"})) {
        QFile stored(PresetFolder() + "/" + file);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_FALSE(stored.readAll().contains("NeverInAPreset"));
    }

    // Music loop: what it does not name goes back to the default.
    presets->setCurrentIndex(presets->findText("Music loop"));
    emit presets->activated(presets->currentIndex());
    s = window->Snapshot();
    EXPECT_EQ(ValueAt(kSampleList, s.voqSampleIndex), 32000);
    // The channel was mono from the preset before. "Music loop" does not mention it, so it must
    // return to the default and not keep the old value.
    EXPECT_EQ(s.voqChannelIndex, kVoqChannelList.defaultIndex);
    EXPECT_EQ(s.encodeCutoff, "");

    // The saved one, as sondrel-cli would read it, then deleted.
    presets->setCurrentIndex(presets->findText("Tiny"));
    emit presets->activated(presets->currentIndex());
    s = window->Snapshot();
    // The saved preset holds the rate changed by hand together with the mono channel and the auto
    // cutoff that came from "Sound effect". The page as a whole was stored, not just what
    // differed.
    EXPECT_EQ(ValueAt(kSampleList, s.voqSampleIndex), 11025);
    EXPECT_EQ(s.voqChannelIndex, IndexOfSpelling(kVoqChannelList, u"mono").value());
    EXPECT_EQ(s.encodeCutoff, "auto");
    Click("btn_preset_delete");
    // Deleting takes the entry out of the list and its file off the disk, and the two built-in
    // presets remain.
    EXPECT_EQ(presets->count(), 2);
    EXPECT_TRUE(QDir(PresetFolder()).entryList({"*.ini"}).isEmpty());

    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

} // namespace
