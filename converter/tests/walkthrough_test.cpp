// The window as a user drives it: every route through the wizard's pages with the real tools
// of the build, on files made by sox and lame under names with blanks, quotes and non-ASCII
// letters. Each route's log, labels, bars and outputs are checked, and each finished job is
// saved as a picture into the build's screenshots folder.
#include "GuiSupport.h"
#include "TestSupport.h"
#include "Waveform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace sondrel;
using namespace sondrel::test;

namespace {

// Both macros must expand to quoted string literals: QStringLiteral accepts nothing else, and the
// second is joined to its suffix at compile time.
const QString kToolDir = QStringLiteral(SONDREL_TOOL_DIR);
const QString kShots = QStringLiteral(SONDREL_BIN_DIR "/../screenshots");

// The inputs, made once for every case.
class Inputs {
  public:
    // The files are made on the first call and kept until the program ends. A failure is kept too:
    // ok stays false and each later test of the fixture stops in SetUp.
    static Inputs& Get() {
        static Inputs inputs;
        return inputs;
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    bool ok = false;

  private:
    // Runs the external programs one after another; ok becomes true only if each step worked. dir_
    // is already constructed here, although it is declared below, because members are initialised
    // before the constructor's body runs.
    Inputs() {
        // "-n" gives sox no input file, so synth makes the sound. The format options stand before
        // the path and therefore describe the file that is written.
        const auto sox = [&](const QString& name, QStringList format, const QString& seconds) {
            return RunProgram("sox", QStringList{"-n"} + format +
                                         QStringList{Path(name), "synth", seconds, "sine", "440", "sine",
                                                     "660", "vol", "0.5"}) == 0;
        };
        // The chain stops at the first failure and its order matters: voice.voq is made from
        // voice.wav, and music.jov from a list file that names music.wav. music.bin is the same
        // container under the other extension. The lengths and rates given here decide the
        // expected sample counts in Routes(), so change both together.
        ok = sox("tone 44k.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "2") &&
             sox(QStringLiteral("ünïcødé \"24\".wav"), {"-r", "48000", "-c", "2", "-b", "24"}, "1.5") &&
             sox("voice.wav", {"-r", "22050", "-c", "1", "-b", "16"}, "1") &&
             sox("music.wav", {"-r", "32000", "-c", "2", "-b", "16"}, "2") &&
             !MakeMp3(dir_.path(), "it's a song.mp3", 2, 44100, 2).isEmpty() &&
             !MakeMp3(dir_.path(), "mono 48k.mp3", 1, 48000, 1).isEmpty() &&
             RunProgram(kToolDir + "/wav2voq", {Path("voice.wav"), Path("voice.voq")}) == 0 &&
             WriteFile(Path("music.lst"), Path("music.wav").toUtf8() + "\r\n") &&
             RunProgram(kToolDir + "/wav2jov", {Path("music.lst"), Path("music.jov")}) == 0 &&
             QFile::copy(Path("music.jov"), Path("music.bin"));
    }
    QTemporaryDir dir_;
};

// What sox reads in a WAV file: channels, rate, bits and samples per channel.
struct WavFacts {
    int channels = 0, rate = 0, bits = 0;
    // Together with the zeros above, -1 makes a default WavFacts differ from every expected row,
    // so the readers below return {} to report a failure.
    qint64 samples = -1;
    bool operator==(const WavFacts&) const = default;
};
// GoogleTest finds PrintTo through the argument's type, so it has to stay in the same namespace as
// WavFacts. It makes a failed comparison readable.
void PrintTo(const WavFacts& f, std::ostream* os) {
    *os << f.channels << " ch, " << f.rate << " Hz, " << f.bits << " bits, " << f.samples << " samples";
}
WavFacts Soxi(const QString& path) {
    WavFacts f;
    // Asks soxi for one property per call. A failed call gives -1, which no expected row contains.
    const auto ask = [&](const char* what) {
        QString out;
        return RunProgram("soxi", {what, path}, &out) == 0 ? out.trimmed().toLongLong() : -1;
    };
    f.channels = static_cast<int>(ask("-c"));
    f.rate = static_cast<int>(ask("-r"));
    f.bits = static_cast<int>(ask("-b"));
    f.samples = ask("-s");
    return f;
}

// A VOQ stream decoded by our decoder, as sox reads the result.
WavFacts DecodedVoq(const QString& voq, const QString& scratch, QString* console = nullptr) {
    const QString wav = scratch + "/decoded.wav";
    // Without this, a decoder that writes nothing could be judged by the file of an earlier call.
    QFile::remove(wav);
    if (RunProgram(kToolDir + "/voq2wav", {voq, wav}, console) != 0) return {};
    return Soxi(wav);
}

// The first stream of a container, decoded.
WavFacts DecodedJov(const QString& jov, const QString& scratch) {
    const QString folder = scratch + "/streams";
    // Streams left by an earlier call would be counted below, so the folder is emptied and made
    // again.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QProcess split;
    // jov2voq is given no output path and writes its streams into the working folder. The
    // container's path must therefore be absolute.
    split.setWorkingDirectory(folder);
    split.start(kToolDir + "/jov2voq", {jov});
    if (!split.waitForFinished(60000) || split.exitCode() != 0) return {};
    const QStringList streams = QDir(folder).entryList({"*.voq"}, QDir::Files, QDir::Name);
    // The inputs hold one stream each, so two streams count as a failure just as none does.
    if (streams.size() != 1) return {};
    return DecodedVoq(folder + "/" + streams.front(), scratch);
}

// One row of the route table. The rows are filled by position, so a new field must go into each
// row at the same place.
struct RouteCase {
    const char* name;
    int source;         // index in the source list
    const char* target; // item text of the target list
    QString input;      // file name among the inputs
    std::function<void(TMain_Window&)> settings;
    QString output; // the one file the route leaves in the destination folder
    std::function<WavFacts(const QString& output, const QString& scratch)> read;
    WavFacts expected;
    // Whether "Show command box" is expected to be visible on the job page; the table says no for
    // MP3 to WAV and VOQ to WAV.
    bool offersCommandBox;
};

// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

// The second parameter is unused; it is there so that the function fits RouteCase::read like the
// two decoders.
WavFacts ReadWav(const QString& output, const QString&) {
    return Soxi(output);
}
WavFacts ReadVoq(const QString& output, const QString& scratch) {
    return DecodedVoq(output, scratch);
}

// The table is built on first use, so it is ready whenever the test suite below asks for its
// parameters. Expected samples are seconds times output rate: the 2 s song at 44100 Hz gives
// 88200, the 1 s voice at 22050 Hz gives 22050. Rows with an empty settings function test the
// window's preset choices. With these the mono MP3 is expected to become a VOQ of two channels.
const std::vector<RouteCase>& Routes() {
    static const std::vector<RouteCase> routes{
        {"WAV_to_VOQ",
         0,
         "VOQ",
         "tone 44k.wav",
         [](TMain_Window& w) {
             // One channel of the stereo input is taken, hence 1 channel in the result; 2 s
             // resampled to 32000 Hz give 64000 samples.
             w.combo_set_wav2voq_channel->setCurrentIndex(2); // Right
             w.combo_set_2voq_Sample->setCurrentText("32000 Hz");
             w.combo_set_2voq_Loop->setCurrentIndex(kLoopWhole);
         },
         "tone 44k.voq",
         ReadVoq,
         {1, 32000, 16, 64000},
         true},
        {"WAV_to_JOV",
         0,
         "JOV",
         QStringLiteral("ünïcødé \"24\".wav"),
         [](TMain_Window& w) {
             // 1.5 s at 32000 Hz give 48000 samples. The 24-bit input is expected as 16 bits after
             // decoding.
             w.combo_set_2jov_Sample->setCurrentText("32000 Hz");
             // The choice changes the name of the output to ".bin"; it is still read as a
             // container.
             w.cb_set_2jov_fileext->setCurrentText("BIN");
         },
         QStringLiteral("ünïcødé \"24\".bin"),
         DecodedJov,
         {2, 32000, 16, 48000},
         true},
        {"MP3_to_WAV",
         1,
         "WAV",
         "it's a song.mp3",
         [](TMain_Window& w) {
             // Here all three WAV settings differ from the source: 2 s at 8000 Hz give 16000
             // samples, in one channel of 8 bits.
             w.TAB_2Wav_Channel->setCurrentText("Mono");
             w.TAB_2Wav_Bit_resolution->setCurrentText("8 Bit");
             w.Tab_2Wav_Sample_rate->setCurrentText("8000 Hz");
         },
         "it's a song.wav",
         ReadWav,
         {1, 8000, 8, 16000},
         false},
        {"MP3_to_VOQ",
         1,
         "VOQ",
         "mono 48k.mp3",
         [](TMain_Window&) {},
         "mono 48k.voq",
         ReadVoq,
         {2, 48000, 16, 48000},
         true},
        {"MP3_to_JOV",
         1,
         "JOV",
         "it's a song.mp3",
         [](TMain_Window&) {},
         "it's a song.jov",
         DecodedJov,
         {2, 44100, 16, 88200},
         true},
        {"VOQ_to_WAV",
         2,
         "WAV",
         "voice.voq",
         [](TMain_Window&) {},
         "voice.wav",
         ReadWav,
         {1, 22050, 16, 22050},
         false},
        {"VOQ_to_JOV",
         2,
         "JOV",
         "voice.voq",
         [](TMain_Window& w) { w.cb_set_2jov_fileext->setCurrentText("BIN"); },
         "voice.bin",
         DecodedJov,
         {1, 22050, 16, 22050},
         true},
        {"JOV_to_VOQ",
         3,
         "VOQ",
         "music.bin",
         [](TMain_Window&) {},
         "music.voq",
         ReadVoq,
         {2, 32000, 16, 64000},
         true},
        {"JOV_to_WAV",
         3,
         "WAV",
         "music.jov",
         [](TMain_Window&) {},
         "music.wav",
         ReadWav,
         {2, 32000, 16, 64000},
         true},
    };
    return routes;
}

// A window whose tools are the build's own.
class WindowWithTools : public ::testing::Test {
  protected:
    // The order counts: widgets need the application object, and Inputs runs wav2voq and wav2jov,
    // so the tools are checked before the inputs are made.
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(ToolsBuilt({"wav2voq", "voq2wav", "jov2voq", "wav2jov", "voq2jov"}));
        ASSERT_TRUE(Inputs::Get().ok) << "sox, lame or a tool could not make the inputs";
        // With an interval of zero, two quick clicks at the same spot are not joined into a double
        // click.
        QApplication::setDoubleClickInterval(0);
        ASSERT_TRUE(QDir().mkpath(dir.filePath("out")) && QDir().mkpath(dir.filePath("cache")) &&
                    QDir().mkpath(dir.filePath("scratch")) && QDir().mkpath(kShots));
        // Each test gets its own cache folder, so nothing left by one window can reach the next.
        window = std::make_unique<TMain_Window>(QStringLiteral(SONDREL_BIN_DIR), dir.filePath("cache"));
        window->show();
        // Visibility, geometry and the saved pictures are only meaningful once the window is on
        // the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    QStringList LogRests() const {
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
        QStringList rests;
        for (int i = 2; i < window->State->count(); ++i) {
            const QString line = window->State->item(i)->text();
            const auto m = stamp.match(line);
            rests.append(m.hasMatch() ? line.mid(m.capturedLength() - 1)
                                      : QStringLiteral("<no stamp>") + line);
        }
        // The quality lines' figures depend on the encoder; the window shows them like any line.
        rests.removeIf([](const QString& line) { return IsQualityLine(line); });
        return rests;
    }

    // Declared before the window, so the folders outlive it.
    QTemporaryDir dir;
    std::unique_ptr<TMain_Window> window;
};

// Joins the window fixture with the route table: each row becomes a test with a window of its own.
class Walkthrough : public WindowWithTools, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Walkthrough, Route) {
    const RouteCase& c = GetParam();
    TMain_Window& w = *window;
    w.combo_From->setCurrentIndex(c.source);
    w.Combo_To->setCurrentText(QLatin1StringView(c.target));
    ASSERT_EQ(w.Combo_To->currentText(), QLatin1StringView(c.target));
    const QString input = Inputs::Get().Path(c.input);
    DropFiles(w.FileList->viewport(), {input});
    ASSERT_EQ(w.FileList->count(), 1);
    w.FileList->setCurrentRow(0);
    QCoreApplication::processEvents(); // the information panel shows the file after the list's signal
    EXPECT_EQ(w.Tabs_Infos->currentIndex(), c.source);
    // The picture shows the strip as the user sees it once the file is decoded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Waveform->Busy(); }, kWaitLimitMs));
    EXPECT_TRUE(w.grab().save(kShots + "/route-" + c.name + "-1-files.png"));
    ASSERT_TRUE(w.btn_next->isEnabled());
    Click(w.btn_next);
    ASSERT_EQ(w.Main_Tab->currentIndex(), 1);
    EXPECT_EQ(w.Label_state->text(), w.combo_From->currentText() + " to " + c.target);
    EXPECT_FALSE(w.btn_convert->isEnabled()); // no folder yet
    c.settings(w);
    w.Edit_dest_folder->setText(dir.filePath("out"));
    ASSERT_TRUE(w.btn_convert->isEnabled());
    EXPECT_TRUE(w.grab().save(kShots + "/route-" + c.name + "-2-settings.png"));
    Click(w.btn_convert);
    ASSERT_TRUE(JobEnds(w));

    EXPECT_EQ(w.windowTitle(), Product() + " - Step 3 of 3");
    ASSERT_GE(w.State->count(), 2);
    EXPECT_TRUE(w.State->item(0)->text().startsWith("------- " + Product() + " -------          "));
    EXPECT_EQ(w.State->item(1)->text(), "");
    EXPECT_EQ(WithoutFigureLines(LogRests()),
              (QStringList{" Initializing process...Done!", " Start Converting...",
                           " \"" + c.input + "\" successfully converted!", " Done!"}));
    EXPECT_EQ(w.StepBar->value(), 100);
    EXPECT_EQ(w.OverallBar->value(), 100);
    EXPECT_EQ(w.Lb_StepProgress->text(), "100 %");
    EXPECT_EQ(w.Lb_OverallProgress->text(), "100 %");
    EXPECT_EQ(w.lb_track_count->text(), "1 of 1");
    EXPECT_EQ(w.lb_Tracks->text(), w.combo_From->currentText() + " -> " + c.target);
    EXPECT_EQ(w.lb_current_state->text(), "Finished!");
    EXPECT_EQ(w.btn_done->text(), "Done!");
    EXPECT_TRUE(w.btn_done->isEnabled());
    EXPECT_TRUE(w.btn_ausgabeordner->isVisible());
    EXPECT_EQ(w.Show_cmd->isVisible(), c.offersCommandBox);
    EXPECT_TRUE(w.grab().save(kShots + "/route-" + c.name + "-3-job.png"));

    // Only the output is in the destination folder: no stray container beside a ".bin", no
    // half-written file under another name.
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{c.output});
    const QString output = dir.filePath("out/" + c.output);
    QString console;
    WavFacts got = c.read(output, dir.filePath("scratch"));
    EXPECT_EQ(got, c.expected) << output.toStdString();
    if (c.output.endsWith(".jov") || c.output.endsWith(".bin")) {
        EXPECT_EQ(QFileInfo(output).size() % 2048, 0);
    }
    if (std::string_view(c.name) == "WAV_to_VOQ") { // the whole file is one loop
        (void)DecodedVoq(output, dir.filePath("scratch"), &console);
        EXPECT_TRUE(console.contains("Loop: samples 0 to 64000")) << console.toStdString();
    }

    const QString temp = w.TemporaryFolder();
    Click(w.btn_done);
    EXPECT_EQ(w.Main_Tab->currentIndex(), 0);
    EXPECT_EQ(w.windowTitle(), Product() + " - Step 1 of 3");
    EXPECT_FALSE(QFileInfo::exists(temp)) << temp.toStdString();
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{c.output});
}

// Test names may hold only letters, digits and underscores, which is why the table writes
// "WAV_to_VOQ" without blanks.
INSTANTIATE_TEST_SUITE_P(Routes, Walkthrough, ::testing::ValuesIn(Routes()),
                         [](const ::testing::TestParamInfo<RouteCase>& test) {
                             return std::string(test.param.name);
                         });

// While a job of two files runs, each bar's label shows the bar's value, the overall bar never
// goes back, and the step bar starts again for the second file.
TEST_F(WindowWithTools, BarsAndLabelsDuringAJob) {
    TMain_Window& w = *window;
    const QString first = MakeMp3(dir.path(), "first.mp3", 12, 44100, 2);
    const QString second = MakeMp3(dir.path(), "second.mp3", 12, 44100, 2);
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    w.Combo_To->setCurrentText("WAV"); // MP3 to WAV
    DropFiles(w.FileList->viewport(), {first, second});
    Click(w.btn_next);
    w.Edit_dest_folder->setText(dir.filePath("out"));

    struct Sample {
        int step, overall;
        QString stepLabel, overallLabel, track;
    };
    std::vector<Sample> samples;
    bool saved = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w.JobRunning()) return;
        samples.push_back({w.StepBar->value(), w.OverallBar->value(), w.Lb_StepProgress->text(),
                           w.Lb_OverallProgress->text(), w.lb_track_count->text()});
        // Any moment of the second file's decoding: how far it got depends on the machine.
        if (!saved && w.lb_track_count->text() == "2 of 2" && w.StepBar->value() > 0 &&
            w.StepBar->value() < 100) {
            saved = w.grab().save(kShots + "/job-running.png");
            EXPECT_EQ(w.btn_done->text(), "Cancel");
            EXPECT_TRUE(w.btn_done->isEnabled());
            EXPECT_FALSE(w.btn_ausgabeordner->isVisible());
        }
    });
    watch.start();
    Click(w.btn_convert);
    ASSERT_TRUE(JobEnds(w));
    watch.stop();

    EXPECT_TRUE(saved) << "no picture of the second file's decoding";
    ASSERT_GT(samples.size(), 10u);
    int lastOverall = 0;
    bool stepRestarted = false;
    int lastStep = 0;
    for (const Sample& s : samples) {
        EXPECT_EQ(s.stepLabel, QString::number(s.step) + " %");
        EXPECT_EQ(s.overallLabel, QString::number(s.overall) + " %");
        EXPECT_GE(s.overall, lastOverall);
        EXPECT_LE(s.overall, 100);
        if (s.track == "2 of 2" && s.step < lastStep) stepRestarted = true;
        lastOverall = s.overall;
        lastStep = s.step;
    }
    EXPECT_TRUE(stepRestarted);
    EXPECT_GE(samples.back().overall, 50);
}

// Hidden, "Show command box" keeps its room: the log stands where it stands in a job with a tool.
TEST_F(WindowWithTools, LogKeepsItsPlaceWithoutTheCommandBoxOption) {
    TMain_Window& w = *window;
    // The job page is opened directly, so the layout is tested without running a job.
    w.Main_Tab->setCurrentIndex(2);
    w.Show_cmd->setVisible(false);
    QCoreApplication::processEvents(); // the layout follows a shown or hidden child
    const QRect hidden = w.State->geometry();
    w.Show_cmd->setVisible(true);
    QCoreApplication::processEvents();
    // The whole rectangle is compared, so neither the place nor the size of the log may change.
    EXPECT_EQ(w.State->geometry(), hidden);
}

// The VOQ page's loop line on streams of our own encoder: a version-4 header holds the initial
// history where a version-3 header holds its loop entry, so only the loop block tells.
TEST_F(WindowWithTools, VoqLoopLine) {
    struct Row {
        const char* name;
        const char* synth; // what sox makes: a tone, or one that starts with silence
        QStringList options;
        const char* loop;
    };
    const QString tone = dir.filePath("tone.wav"), quiet = dir.filePath("quiet.wav");
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", "1", "sine", "440"}), 0);
    ASSERT_EQ(RunProgram("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", quiet, "synth", "1", "sine",
                                 "440", "pad", "0.1"}),
              0);
    // At 8000 Hz the tone has 8000 samples. The quiet file starts with 0.1 s of silence, 800
    // samples more, so its loop over the whole file ends at 8800. The last row is the telling one:
    // a silent start without a loop must still show NO.
    const Row rows[] = {
        {"tone without a loop", "tone", {}, "NO"},
        {"tone looped", "tone", {"-lps0", "-lpe8000"}, "YES"},
        {"silent start looped", "quiet", {"-lps0", "-lpe8800"}, "YES"},
        {"silent start without a loop", "quiet", {}, "NO"},
    };
    TMain_Window& w = *window;
    w.combo_From->setCurrentText("VOQ");
    int n = 0;
    for (const Row& r : rows) {
        // A new name per row keeps the window from showing what it read for the row before.
        const QString voq = dir.filePath(QString("stream%1.voq").arg(n++));
        ASSERT_EQ(
            RunProgram(kToolDir + "/wav2voq",
                       QStringList{std::string_view(r.synth) == "tone" ? tone : quiet, voq} + r.options),
            0)
            << r.name;
        // The list is emptied so that row 0 is the file dropped next.
        w.FileList->clear();
        DropFiles(w.FileList->viewport(), {voq});
        w.FileList->setCurrentRow(0);
        QCoreApplication::processEvents();
        // 2 is the place of VOQ in the source list and so that of its tab; the labels are only
        // worth reading there.
        ASSERT_EQ(w.Tabs_Infos->currentIndex(), 2) << r.name;
        EXPECT_EQ(Find<QLabel>(&w, "lb_VOQ_Version")->text(), "VOQ v4") << r.name;
        EXPECT_EQ(Find<QLabel>(&w, "lb_VOQ_loop")->text(), r.loop) << r.name;
    }
}

} // namespace

// What a user sees when files go wrong: a source gone since it was listed, a damaged stream,
// an output that is there already (not overwritten), and a good file after them.
TEST_F(WindowWithTools, FailuresInTheLog) {
    TMain_Window& w = *window;
    const QString good = Inputs::Get().Path("voice.voq");
    QFile voq(good);
    ASSERT_TRUE(voq.open(QIODevice::ReadOnly));
    const QByteArray bytes = voq.readAll();
    ASSERT_TRUE(QDir().mkpath(dir.filePath("in")));
    const QString gone = dir.filePath("in/gone.voq"), cut = dir.filePath("in/cut in half.voq"),
                  kept = dir.filePath("in/kept.voq"), fine = dir.filePath("in/fine.voq");
    for (const QString& p : {gone, kept, fine})
        ASSERT_TRUE(WriteFile(p, bytes));
    ASSERT_TRUE(WriteFile(cut, bytes.left(bytes.size() / 2)));
    ASSERT_TRUE(WriteFile(dir.filePath("out/kept.wav"), "mine"));
    w.combo_From->setCurrentText("VOQ");
    w.Combo_To->setCurrentText("WAV");
    DropFiles(w.FileList->viewport(), {gone, cut, kept, fine});
    ASSERT_EQ(w.FileList->count(), 4);
    QFile::remove(gone);
    Click(w.btn_next);
    w.Edit_dest_folder->setText(dir.filePath("out"));
    QStringList questions;
    QTimer answer; // saves a picture of the question, then answers No
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        questions.append(box->text());
        EXPECT_EQ(box->windowTitle(), Product());
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_TRUE(box->grab().save(kShots + "/overwrite-question.png"));
        box->button(QMessageBox::No)->click();
    });
    answer.start();
    Click(w.btn_convert);
    ASSERT_TRUE(JobEnds(w));
    answer.stop();
    EXPECT_TRUE(w.grab().save(kShots + "/job-failures.png"));

    EXPECT_EQ(questions,
              QStringList{dir.filePath("out/kept.wav") + " already exists!\n\rDo you want to overwrite it?"});
    const QStringList rests = LogRests();
    ASSERT_EQ(rests.size(), 9) << rests.join('\n').toStdString();
    EXPECT_EQ(rests.mid(0, 4), (QStringList{" Initializing process...Done!", " Start Converting...",
                                            " \"gone.voq\" doesn't exist anymore!",
                                            " \"cut in half.voq\" could not be converted! (exit status 1)"}));
    // The tool's last lines, in the order it printed them.
    EXPECT_EQ(rests[4], " > " + cut + ": 1 channel, 22050 Hz, 22050 samples per channel");
    EXPECT_TRUE(rests[5].startsWith(" > voq2wav: " + cut + ": the stream is cut")) << rests[5].toStdString();
    EXPECT_EQ(rests.mid(6), (QStringList{" \"kept.wav\" already exists!",
                                         " \"fine.voq\" successfully converted!", " Done!"}));
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files), (QStringList{"fine.wav", "kept.wav"}));
    QFile mine(dir.filePath("out/kept.wav"));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "mine");
}
// A file name is outside input: a line break in it must not show as a second log line
// without a time stamp. The file keeps its name.
TEST_F(WindowWithTools, ControlCharactersOfANameAreShownAsQuestionMarksInTheLog) {
    TMain_Window& w = *window;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("in")));
    const QString odd = dir.filePath(QStringLiteral("in/line\nbreak\x1b[2J.wav"));
    ASSERT_TRUE(QFile::copy(Inputs::Get().Path("voice.wav"), odd));
    w.combo_From->setCurrentText("WAV");
    w.Combo_To->setCurrentText("VOQ");
    DropFiles(w.FileList->viewport(), {odd});
    ASSERT_EQ(w.FileList->count(), 1);
    Click(w.btn_next);
    w.Edit_dest_folder->setText(dir.filePath("out"));
    Click(w.btn_convert);
    ASSERT_TRUE(JobEnds(w));
    EXPECT_EQ(LogRests(), (QStringList{" Initializing process...Done!", " Start Converting...",
                                       " \"line?break?[2J.wav\" successfully converted!", " Done!"}));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("out/line\nbreak\x1b[2J.voq"))).isFile());
}
