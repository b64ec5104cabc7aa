// How an installed converter finds its tools, and the files it lists when a file manager
// starts it with "Open with".
#include "GuiSupport.h"
#include "MainForm.h"
#include "TestSupport.h"
#include "ToolFolder.h"
#include "Waveform.h"
#include "WindowSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace sondrel;
using namespace sondrel::test;

// Lays out a small program folder for each row and asks for the tool folder of its "bin". Only a
// directory named "convert" may be chosen; a plain file of that name must not be mistaken for it.
TEST(ToolFolderTest, BuildTreeFolderElseBesideTheExecutable) {
    struct Row {
        const char* name;
        bool convertFolder; // a folder "convert/" beside the executable
        bool convertFile;   // a file named "convert" there instead
        // Relative to the row's temporary folder. The slash at the end is part of the expected
        // result, as callers can then append a tool's name directly.
        const char* expected;
    };
    const Row rows[] = {
        {"build tree", true, false, "bin/convert/"},
        {"installed", false, false, "bin/"},
        {"another program named convert", false, true, "bin/"},
    };
    for (const Row& row : rows) {
        // Each row gets a folder of its own, so that the "convert" of one row cannot decide the
        // next.
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")));
        if (row.convertFolder) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath("bin/convert")));
        }
        if (row.convertFile) {
            ASSERT_TRUE(WriteFile(dir.filePath("bin/convert"), "#!/bin/sh\n"));
        }
        EXPECT_EQ(ToolFolderFor(dir.filePath("bin")), dir.filePath(row.expected)) << row.name;
        // The same folder given with a slash at its end must give the same text, without a doubled
        // slash.
        EXPECT_EQ(ToolFolderFor(dir.filePath("bin") + '/'), dir.filePath(row.expected)) << row.name;
    }
}

// Each row hands its paths to OpenFiles of a new window and checks four things: the messages about
// what was left out, the source kind chosen, the files listed and whether the user can go on.
TEST(OpenFilesTest, KindFromTheFirstFileThenTheDropRule) {
    // Widgets need a QApplication to exist first. GuiApp makes one at its first call and returns
    // the same one to every later test in the process.
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
    const auto make = [&](const QString& name) {
        // The content is a single byte that is no audio at all, so the expected kinds can only
        // come from the extensions.
        WriteFixture(dir.filePath(name), "x");
        return dir.filePath(name);
    };
    struct Row {
        const char* name;
        QStringList files;
        QString from;          // the source kind chosen, "" when the list stays as it was
        QStringList expected;  // listed files
        QStringList left = {}; // what the window says it left out
    };
    const QString a = make("a.voq"), b = make("b.voq"), c = make("c.wav"), d = make("d.jov"),
                  e = make("e.bin"), f = make("f.txt");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder")) && QDir().mkpath(dir.filePath("empty")));
    // The folder holds one file of the kind and one of another, so its row shows that the drop
    // rule applies to a folder's content as well.
    const QString g = dir.filePath("folder/g.voq"), h = dir.filePath("folder/h.wav");
    WriteFixture(g, "x");
    WriteFixture(h, "x");
    // In the second row b.voq comes after the refused c.wav and is still listed, so a refusal does
    // not end the reading; the messages follow the order of the paths. In the row with gone.voq
    // the missing file comes first, yet a.voq sets the kind. Messages name a file without its
    // folder, but an empty folder by its whole path.
    const Row rows[] = {
        {"streams", {a, b}, "VOQ", {a, b}},
        {"another kind after the first is left out, saying so",
         {a, c, b, d},
         "VOQ",
         {a, b},
         {"\"c.wav\": a WAV file, and the list holds VOQ files",
          "\"d.jov\": a JOV file, and the list holds VOQ files"}},
        {"containers by both extensions", {d, e}, "JOV", {d, e}},
        {"WAVE", {c}, "WAV", {c}},
        {"missing files are left out",
         {dir.filePath("gone.voq"), a},
         "VOQ",
         {a},
         {"\"gone.voq\": not found"}},
        {"an unknown kind changes nothing", {f}, "", {}, {"\"f.txt\": no kind of file the converter reads"}},
        {"a folder adds its files of the kind",
         {a, dir.filePath("folder")},
         "VOQ",
         {a, g},
         {"\"h.wav\": a WAV file, and the list holds VOQ files"}},
        {"an empty folder",
         {dir.filePath("empty")},
         "",
         {},
         {"\"" + dir.filePath("empty") + "\": a folder without files"}},
        {"no files", {}, "", {}},
    };
    for (const Row& row : rows) {
        TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
        // Read before the call, because a row with an empty "from" expects the kind a new window
        // starts with to be kept, whatever it is.
        const QString before = window.combo_From->currentText();
        EXPECT_EQ(window.OpenFiles(row.files), row.left) << row.name;
        EXPECT_EQ(window.combo_From->currentText(), row.from.isEmpty() ? before : row.from) << row.name;
        QStringList listed;
        for (int i = 0; i < window.FileList->count(); ++i)
            listed.append(window.FileList->item(i)->text());
        EXPECT_EQ(listed, row.expected) << row.name;
        // The button must be enabled exactly when something is listed.
        EXPECT_EQ(window.btn_next->isEnabled(), !row.expected.isEmpty()) << row.name;
    }
}

// The window's choices survive a restart through the user's settings file; a damaged or
// missing file gives the defaults, and a masked field (a key) is never written.
TEST(WindowSettingsTest, ChoicesSurviveARestartAndABadFileGivesTheDefaults) {
    // A restart is played by saving from one window and restoring into another new one, with only
    // the settings file between them. The blocks go through that file in turn: a full set of
    // choices, the source directory box, a file with positions, and then files that are damaged,
    // missing or senseless.
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")) &&
                QDir().mkpath(dir.filePath("out")));
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Points the settings at the temporary folder, so that the test neither reads nor changes
    // those of the user who runs it. This has to come before DefaultPath is asked.
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    const QString path = WindowSettings::DefaultPath();
    EXPECT_EQ(path, dir.filePath("config/sondrel/sondrel.ini"));
    const auto make = [&] {
        return std::make_unique<TMain_Window>(dir.filePath("program"), dir.filePath("cache"));
    };

    // Stays untouched to the end, where the windows given a bad file are compared with it.
    const auto defaults = make();
    {
        auto window = make();
        window->combo_From->setCurrentIndex(2); // VOQ
        window->Combo_To->setCurrentIndex(1);   // JOV
        window->combo_set_2jov_Sample->setCurrentIndex(3);
        window->cb_set_2jov_fileext->setCurrentIndex(1);
        window->Edit_dest_folder->setText(dir.filePath("out"));
        window->Show_cmd->setChecked(true);
        window->check_2jov_combine->setChecked(true);
        window->Edit_2jov_combine->setText(QStringLiteral("level 1"));
        window->resize(700, 420);
        // Looks for masked fields by their echo mode and not by name, so a key field added to the
        // window later is covered without a change here.
        for (QLineEdit* edit : window->findChildren<QLineEdit*>())
            if (edit->echoMode() == QLineEdit::Password) edit->setText(QStringLiteral("NeverStoredKey"));
        // QSettings writes its changes out at the latest when it is destroyed. The block ends
        // right after Save, so the file is complete before the next block opens it.
        QSettings settings(path, QSettings::IniFormat);
        WindowSettings::Save(*window, settings);
    }
    {
        // Searches the raw bytes instead of asking QSettings for a value, so the text would be
        // found under whatever name it had been stored.
        QFile stored(path);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_FALSE(stored.readAll().contains("NeverStoredKey"));
    }
    {
        auto window = make();
        QSettings settings(path, QSettings::IniFormat);
        WindowSettings::Restore(*window, settings);
        // Checked by text where the choice was made by position, which also proves that positions
        // 2 and 1 above were VOQ and JOV.
        EXPECT_EQ(window->combo_From->currentText(), "VOQ");
        EXPECT_EQ(window->Combo_To->currentText(), "JOV");
        EXPECT_EQ(window->combo_set_2jov_Sample->currentIndex(), 3);
        EXPECT_EQ(window->cb_set_2jov_fileext->currentIndex(), 1);
        EXPECT_EQ(window->Edit_dest_folder->text(), dir.filePath("out"));
        EXPECT_TRUE(window->Show_cmd->isChecked());
        EXPECT_TRUE(window->check_2jov_combine->isChecked());
        EXPECT_EQ(window->Edit_2jov_combine->text(), "level 1");
        EXPECT_EQ(window->size(), QSize(700, 420));
    }
    // "Use source directory" is restored as if clicked: the folder field follows it.
    {
        auto window = make();
        // A click, unlike setChecked, also emits the clicked signal, so the window reacts as it
        // does to a user.
        window->check_use_source->click();
        QSettings settings(path, QSettings::IniFormat);
        WindowSettings::Save(*window, settings);
    }
    {
        auto window = make();
        QSettings settings(path, QSettings::IniFormat);
        WindowSettings::Restore(*window, settings);
        EXPECT_TRUE(window->check_use_source->isChecked());
        // The disabled field is the sign that Restore brought back the effect of the box and not
        // just its tick.
        EXPECT_FALSE(window->Edit_dest_folder->isEnabled());
    }
    // A file of an earlier version holds positions: read once by the lists as they were, then
    // kept as items, so lists that gained rates keep the rate that was chosen.
    {
        // The same position means different rates in different lists: 4 is 24000 Hz in
        // combo_set_2jov_Sample but 44100 Hz in Tab_2Wav_Sample_rate. A list that gets a new entry
        // before these positions breaks the expectations below unless Restore still reads old
        // positions by the old order.
        ASSERT_TRUE(WriteFile(path, "[choices]\ncombo_From=0\nCombo_To=1\ncombo_set_2jov_Sample=4\n"
                                    "Tab_2Wav_Sample_rate=4\ncb_set_2jov_fileext=1\n"));
        auto window = make();
        {
            QSettings settings(path, QSettings::IniFormat);
            WindowSettings::Restore(*window, settings);
        }
        EXPECT_EQ(window->combo_set_2jov_Sample->currentText(), "24000 Hz");
        EXPECT_EQ(window->Tab_2Wav_Sample_rate->currentText(), "44100 Hz");
        EXPECT_EQ(window->cb_set_2jov_fileext->currentText(), "BIN");
        // Chosen by text, so this step holds wherever the rate stands in the list. The new choice
        // has to win over the position 4 that the file still contains.
        window->combo_set_2jov_Sample->setCurrentIndex(window->combo_set_2jov_Sample->findText("22050 Hz"));
        {
            QSettings settings(path, QSettings::IniFormat);
            WindowSettings::Save(*window, settings);
        }
        auto again = make();
        QSettings settings(path, QSettings::IniFormat);
        WindowSettings::Restore(*again, settings);
        EXPECT_EQ(again->combo_set_2jov_Sample->currentText(), "22050 Hz");
        // This rate was not touched after it was read as a position, so it shows that Save also
        // turns unchanged choices into the new form.
        EXPECT_EQ(again->Tab_2Wav_Sample_rate->currentText(), "44100 Hz");
    }
    // A null QByteArray and an empty one differ: null means that no file is written, while an
    // empty one would make an empty file.
    struct Bad {
        const char* name;
        QByteArray bytes; // null: no file at all
    };
    // The last row is a readable file with senseless values: 99 and -3 lie outside the lists,
    // "maybe" is no truth value and the geometry is plain text. Each must fall back to its default
    // without harm to the others.
    for (const Bad& bad :
         {Bad{"damaged", QByteArray("\x01\x02[choices\nno = [ \xff\xfe", 17)}, Bad{"missing", {}},
          Bad{"values that fit nothing", "[choices]\ncombo_From=99\nCombo_To=-3\nShow_cmd=maybe\n"
                                         "[window]\ngeometry=nonsense\n"}}) {
        // Clears away the file of the row before, or of the block above in the first round.
        // Without this the "missing" row would read the damaged file.
        QFile::remove(path);
        if (!bad.bytes.isNull()) {
            ASSERT_TRUE(WriteFile(path, bad.bytes));
        }
        auto window = make();
        QSettings settings(path, QSettings::IniFormat);
        WindowSettings::Restore(*window, settings);
        // The choices are compared with an untouched window, so a new default needs no change
        // here; the size alone is written out as a number.
        EXPECT_EQ(window->combo_From->currentIndex(), defaults->combo_From->currentIndex()) << bad.name;
        EXPECT_EQ(window->Combo_To->currentIndex(), defaults->Combo_To->currentIndex()) << bad.name;
        EXPECT_EQ(window->Show_cmd->isChecked(), defaults->Show_cmd->isChecked()) << bad.name;
        EXPECT_EQ(window->size(), QSize(541, 290)) << bad.name;
    }
    // Tests that run later in this process share the environment. qgetenv gives null for a
    // variable that was not set, which must be unset again and not left as an empty one.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

// Checks that the window starts at its minimum size, that the extra room goes to the list and the
// information panel, and that a smaller size is refused.
TEST(WindowSizeTest, GrowsFromItsDesignedSizeAndNotBelowIt) {
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
    TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(541, 290));
    EXPECT_EQ(window.minimumSize(), QSize(541, 290));
    // Measured only after the window is exposed, when its layout has placed the widgets; earlier
    // sizes would be no basis for the comparison.
    const QSize list = window.FileList->size();
    const QSize panel = window.GroupBox_Informations->size();
    window.resize(900, 600);
    // A window system may apply a new size only after some events, so the test waits for it
    // instead of reading it at once. The wait ends as soon as the size is reached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(900, 600); }, kWaitLimitMs))
        << window.width() << "x" << window.height();
    EXPECT_GT(window.FileList->width(), list.width());
    EXPECT_GT(window.FileList->height(), list.height());
    EXPECT_GT(window.GroupBox_Informations->height(), panel.height());
    // Qt holds a widget to its minimum size, so asking for 300 x 200 has to end at 541 x 290.
    window.resize(300, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(541, 290); }, kWaitLimitMs))
        << window.width() << "x" << window.height();
    // A long name is cut in the list, whole in its tooltip.
    const QString longName = dir.filePath(QString(120, u'n') + QStringLiteral(".mp3"));
    // The name has 124 characters with its extension: too long for the list at this width, yet
    // within the 255 bytes common file systems allow.
    ASSERT_TRUE(WriteFile(longName, "x"));
    window.OpenFiles({longName});
    ASSERT_EQ(window.FileList->count(), 1);
    EXPECT_EQ(window.FileList->item(0)->toolTip(), longName);
    EXPECT_EQ(window.FileList->textElideMode(), Qt::ElideMiddle);
}

// The grown window with the waveform of a looped stream and of a WAVE file, for the README
// (made at the device pixel ratio the test runs at: QT_SCALE_FACTOR=2 gives the 2x pictures).
TEST(WindowSizeTest, ScreenshotsResizedWithTheWaveform) {
    // Needs sox and the build's wav2voq, and fails without them. Besides making the pictures it
    // checks that the waveform of each file loads without an error and has two channels.
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
    const QString wav = dir.filePath("ambience loop.wav");
    // Eight seconds at 44100 Hz are 352800 frames; both loop values given to wav2voq below are
    // smaller than that. The tremolo and noise give the waveform a visible shape.
    ASSERT_EQ(RunProgram("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "8", "sine",
                                 "110-880", "pinknoise", "tremolo", "0.5", "80", "vol", "0.6"}),
              0);
    const QString voq = dir.filePath("ambience loop.voq");
    ASSERT_EQ(RunProgram(QStringLiteral(SONDREL_TOOL_DIR "/wav2voq"), {wav, voq, "-lps88200", "-lpe300000"}),
              0);
    // Lies outside the temporary folder, as the pictures are to remain after the test.
    const QString folder = QStringLiteral(SONDREL_BIN_DIR "/../screenshots");
    QDir().mkpath(folder);
    TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Becomes part of the file name: at a ratio of 2 the first picture is "waveform-voq-2x.png",
    // so runs at different ratios do not overwrite each other.
    const QString ratio = QString::number(window.devicePixelRatio());
    struct Shot {
        const char* name;
        QString file;
        QSize size;
    };
    for (const Shot& shot :
         {Shot{"waveform-voq", voq, QSize(541, 290)}, Shot{"resized-waveform-wav", wav, QSize(820, 460)}}) {
        window.resize(shot.size);
        // The window is used for both shots. The count of 1 below also holds in the second round,
        // so OpenFiles has to replace the list and not add to it.
        window.OpenFiles({shot.file});
        ASSERT_EQ(window.FileList->count(), 1);
        window.FileList->setCurrentRow(0);
        // Selecting a row from code is not a mouse click, so the click handler is called directly
        // to make the panel load the file.
        window.FileListClick();
        // The peaks may be read only when the widget is no longer busy; before that they could be
        // unfinished or those of the previous file.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Waveform->Busy(); }, kWaitLimitMs));
        EXPECT_TRUE(window.Waveform->Peaks().error.isEmpty()) << window.Waveform->Peaks().error.toStdString();
        EXPECT_EQ(window.Waveform->Peaks().channels, 2);
        QCoreApplication::processEvents(); // the layout of the resized window
        EXPECT_TRUE(window.grab().save(folder + "/" + shot.name + "-" + ratio + "x.png"));
    }
    // Relies on the order of the shots: the WAVE file comes last, so the loop of the VOQ before it
    // must have been cleared.
    EXPECT_EQ(window.Waveform->Peaks().loopStart, -1); // a WAVE shows no stream loop
}

// The panel's file name: whole when it fits, else cut in the middle with the whole name as
// its tooltip.
TEST(WindowSizeTest, PanelHeaderCutsALongNameInTheMiddle) {
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
    TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The name has 6 + 150 + 8 = 164 characters. Its two ends differ from the filling, so the
    // checks below can tell a cut in the middle from one at either end.
    const QString name = QStringLiteral("start-") + QString(150, u'x') + QStringLiteral("-end.voq");
    // The zero bytes are no real stream: the header must show the name even for a file of such
    // content.
    ASSERT_TRUE(WriteFile(dir.filePath(name), QByteArray(64, '\0')));
    window.OpenFiles({dir.filePath(name)});
    ASSERT_EQ(window.FileList->count(), 1);
    window.FileList->setCurrentRow(0);
    window.FileListClick();
    const QLabel* header = window.Tabs_Infos->findChild<QLabel*>(QStringLiteral("lb_VOQ_Filename"));
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->text().startsWith("start-")) << header->text().toStdString();
    EXPECT_TRUE(header->text().endsWith("-end.voq")) << header->text().toStdString();
    // Without this check a header that shows the whole name would pass the two above.
    EXPECT_LT(header->text().size(), name.size());
    EXPECT_EQ(header->toolTip(), name);
}

// One side of the test below, run in a process of its own at the scale factor it is given: saves
// a window placed at 20,30 with 600 x 320, or restores one and prints where it came back.
TEST(WindowSettingsTest, DISABLED_PlaceAtTheScaleOfTheEnvironment) {
    // The DISABLED_ prefix keeps this test out of ordinary runs, where nothing sets up its
    // environment. The test below starts it by name, and a failed check here reaches that test as
    // an exit code other than 0.
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
    TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
    // DefaultPath follows the XDG_CONFIG_HOME given to this process, which is how the saving and
    // the restoring run come to share one file.
    QSettings settings(WindowSettings::DefaultPath(), QSettings::IniFormat);
    // Any value other than "save" takes the restoring path.
    if (qEnvironmentVariable("SONDREL_PLACE_TEST") == QLatin1StringView("save")) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(600, 320);
        window.move(20, 30);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == QSize(600, 320); }, kWaitLimitMs));
        // The window is closed before Save, which therefore has to get size and place from a
        // window no longer on the screen.
        window.close();
        WindowSettings::Save(window, settings);
        return;
    }
    WindowSettings::Restore(window, settings);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The test below searches the output for this line and compares its text exactly, so the two
    // have to change together.
    std::printf("placed %d,%d %dx%d\n", window.x(), window.y(), window.width(), window.height());
}

// Size and place are device-independent: a window saved at QT_SCALE_FACTOR=2 comes back as it
// was without it, and the other way round. (The bytes of saveGeometry were refused across a
// change of scale, and the window came back at its designed size.) A file of an earlier version
// is read once and then kept in the new form.
TEST(WindowSettingsTest, SizeAndPlaceComeBackAtAnotherScaleFactor) {
    // Qt takes the scale factor from the environment when the application starts, so one process
    // cannot try two of them. Each side therefore runs in a child process, and only the last part,
    // about the old form of the file, uses windows of this one.
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
    // A screen as large as a desktop's: the offscreen one is smaller than the window at 2x.
    const QString screens = dir.filePath("screens.json");
    // At a factor of 2 the 600 x 320 window needs 1200 x 640 pixels, and with its place at 20,30
    // it still fits a screen of 1920 x 1200.
    ASSERT_TRUE(WriteFile(screens, R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1920,
        "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"));
    // Runs one side and returns what followed "placed ", such as "20,30 600x320". The saving side
    // prints no such line, so its result is empty and is not used.
    const auto side = [&](const char* what, const char* scale) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens);
        environment.insert("QT_SCALE_FACTOR", scale);
        environment.insert("SONDREL_PLACE_TEST", what);
        child.setProcessEnvironment(environment);
        // Starts this same test program again; the filter limits it to the one disabled test, so
        // the child cannot start children of its own.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests",
                     "--gtest_filter=WindowSettingsTest.DISABLED_PlaceAtTheScaleOfTheEnvironment"});
        EXPECT_TRUE(child.waitForFinished(kJobWaitLimitMs));
        const QString out = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        const QRegularExpressionMatch placed = QRegularExpression("placed ([^\n]*)").match(out);
        return placed.captured(1);
    };
    // The pair with equal factors is the control: if it fails as well, the trouble is in saving or
    // restoring and not in the change of scale.
    for (const auto& [saved, restored] : {std::pair{"2", "1"}, std::pair{"1", "2"}, std::pair{"2", "2"}}) {
        SCOPED_TRACE(std::string("saved at ") + saved + ", restored at " + restored);
        side("save", saved);
        EXPECT_EQ(side("restore", restored), "20,30 600x320");
    }

    // The file the children wrote, named in full because this process did not have its own
    // XDG_CONFIG_HOME changed.
    const QString path = dir.filePath("config/sondrel/sondrel.ini");
    QByteArray old;
    {
        TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
        window.resize(650, 350);
        old = window.saveGeometry();
    }
    // The children left size and place in the new form. They have to go, or Restore could take the
    // size from them and the old form would go untested. The check also proves that the children
    // wrote where this test looks.
    ASSERT_TRUE(QFile::remove(path));
    {
        // The block destroys the settings object, so the old value is in the file before the
        // window is restored from it.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("window/geometry", old);
    }
    TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
    QSettings settings(path, QSettings::IniFormat);
    WindowSettings::Restore(window, settings);
    EXPECT_EQ(window.size(), QSize(650, 350));
    WindowSettings::Save(window, settings);
    // Save has to remove the old key as well as write the new one, so that the file does not go on
    // holding two sizes that can disagree.
    EXPECT_FALSE(settings.contains("window/geometry"));
    EXPECT_EQ(settings.value("window/size").toSize(), QSize(650, 350));
}
