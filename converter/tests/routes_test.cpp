// The nine routes through the job core with stand-in tools: the tools' exact argument lists
// and working folders, the list file, the temporary files, the moves and renames, the log
// lines; and the one route without a tool, MP3 to WAV, on real files made by lame.
#include "ConversionJob.h"
#include "Funktionen.h"
#include "TestSupport.h"
#include "WavHeader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace sondrel;
using namespace sondrel::test;

namespace {

// Runs the job core against folders and tools that belong to one test alone, then checks what the
// job logged, called and left on disk. A test fills settings, makes its source files with Wav, Mp3
// or Plain, gives host, settings and paths to a ConversionJob and calls Run. Afterwards host holds
// the log, the step texts and the bars, and ReadToolCalls tells what the tools were given.
// Table-driven tests call NewJob before each row, since rows share one fixture object and so its
// folders and settings. Expected paths are written with markers such as %temp/, which Expand turns
// into real ones, because the temporary directory has another name in each run.
class RoutesTest : public ::testing::Test {
  public: // the rows of the table-driven tests make their fixtures through these
    // googletest builds a new fixture for each TEST_F, so every test starts from its own
    // directory. An ASSERT that fails here ends the setup as a fatal failure, and the test body is
    // then not run.
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"in", "in2", "out", "convert", "temp"})
            ASSERT_TRUE(QDir().mkpath(dir.filePath(sub)));
        // The folder strings in paths and settings all end in a slash. Expected paths are built
        // the same way, so a folder and a file name can be joined without adding a separator.
        paths.programFolder = dir.path() + '/';
        paths.toolFolder = dir.filePath("convert/");
        paths.tempFolder = dir.filePath("temp/");
        settings.destinationFolder = dir.filePath("out/");
        // The tools go into convert, which NewJob leaves in place, so one call here serves all
        // rows of a test.
        ASSERT_TRUE(WriteRouteTools(dir.filePath("convert")));
    }

    // A sine WAV made by sox; extra arguments go before the output name (for example an encoding).
    QString Wav(const QString& name, int rate, int channels, int bits, double seconds = 0.2,
                const QStringList& encoding = {}) {
        // A name that starts with a slash is taken as a full path, so a test can aim at a folder
        // other than in, such as in2 or out, or at a path of an exact length. Other names land in
        // the input folder.
        const QString path = name.startsWith('/') ? name : dir.filePath("in/" + name);
        QStringList args{
            "-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b", QString::number(bits)};
        // sox applies format options to the file name that follows them, so the encoding has to
        // stand before path. The effect, synth and what follows it, has to come after path.
        args += encoding;
        args += {path, "synth", QString::number(seconds), "sine", "440", "vol", "0.5"};
        // This is an EXPECT because googletest's ASSERT macros return without a value and so do
        // not compile in a function that returns a QString. A failed sox run is therefore
        // reported, and the test goes on with a path that may have no file behind it.
        EXPECT_EQ(RunProgram("sox", args), 0) << name.toStdString();
        return path;
    }
    // The length is in whole seconds and the file always goes into the input folder; unlike Wav
    // and Plain, a full path is not possible here. MakeMp3 tells of a failure with an empty path,
    // which is reported under the file's name.
    QString Mp3(const QString& name, int rate, int channels, int seconds = 1) {
        const QString path = MakeMp3(dir.filePath("in"), name, seconds, rate, channels);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        return path;
    }
    // Writes the given bytes as they are, with no regard to the extension. The default content is
    // enough for VOQ and JOV sources, as the tools in these tests do not need a real container;
    // WAV and AIFF-C cases pass bytes built for them.
    QString Plain(const QString& name, const QByteArray& bytes = "container") {
        const QString path = name.startsWith('/') ? name : dir.filePath("in/" + name);
        WriteFixture(path, bytes);
        return path;
    }
    // Empty folders, no tool calls, default settings for the pair, a fresh host.
    bool NewJob(int source, const char* target) {
        // Sources have to be made after this call, since in is emptied along with out and temp.
        // The folders in2 and convert are not touched, so the tools stay. Without the emptying, an
        // output of an earlier row could satisfy a later row's check that a file exists.
        for (const char* sub : {"in", "out", "temp"}) {
            QDir(dir.filePath(sub)).removeRecursively();
            if (!QDir().mkpath(dir.filePath(sub))) return false;
        }
        // The tools' calls gather in this log across jobs. Removing it lets ReadToolCalls return
        // the calls of the next job only, which the checks on the number of calls depend on.
        QFile::remove(dir.filePath("convert/calls.log"));
        // Fresh settings also drop the destination, the key and the file list of the row before,
        // so the destination is set again below. A row's own choices must be applied after NewJob
        // or they are lost here.
        settings = JobSettings{};
        settings.destinationFolder = dir.filePath("out/");
        settings.sourceIndex = source;
        settings.targetText = target;
        // A new host clears the recorded lines and states, and also a cancel flag or an onPump
        // callback that was set earlier.
        host = RecordingHost{};
        return true;
    }
    // Paths written with %in/, %out/, %temp/ for the fixture's folders.
    QString Expand(QString text) const {
        // text is taken by value, so the replacing works on a copy and the table row keeps its
        // markers. The slash is part of each marker and of each replacement: "%temp/1.wav" becomes
        // the temporary folder, its slash and "1.wav". Markers inside quotes or list file text are
        // replaced too.
        return text.replace("%in/", dir.filePath("in/"))
            .replace("%out/", dir.filePath("out/"))
            .replace("%temp/", dir.filePath("temp/"));
    }
    QStringList Expand(const QStringList& texts) const {
        QStringList all;
        for (const QString& t : texts)
            all.append(Expand(t));
        return all;
    }

    // Declared first, so it is destroyed last. QTemporaryDir deletes the directory with everything
    // in it when the fixture goes.
    QTemporaryDir dir;
    JobSettings settings;
    JobPaths paths;
    RecordingHost host;
};

// One tool call a row expects. The constructor lets a row leave out the last two values:
// {"wav2voq", {...}} means the test's own working folder and no list file. An empty list does not
// assert that there was none; it only skips the comparison.
struct ExpectedCall {
    ExpectedCall(QString t, QStringList a, bool temp = false, QByteArray l = {})
        : tool(std::move(t)), arguments(std::move(a)), inTemp(temp), list(std::move(l)) {}
    QString tool;
    QStringList arguments; // with %in/, %out/, %temp/
    bool inTemp;           // run with the temporary folder as its working folder
    QByteArray list;       // the list file's bytes (with %temp/ etc.), container tools only
};

} // namespace

// Each row is one job with one source file. The row's calls are compared in order and in full, so
// an extra option fails as surely as a missing one, and the log, the step texts and the files on
// disk are checked after that.
TEST_F(RoutesTest, ToolArgumentsOutputsAndLog) {
    struct Row {
        const char* name;
        int source;
        const char* target;
        std::function<QString(RoutesTest&)> makeSource; // the one listed file
        std::function<void(JobSettings&)> set;
        QList<ExpectedCall> calls;
        QStringList outputs;     // must exist afterwards
        QStringList temporaries; // must exist in the temporary folder afterwards
        QStringList gone;        // must not exist afterwards
        QStringList steps;       // every step text shown after "Checking file...", in order
    };
    const auto none = [](JobSettings&) {};
    // A source path of exactly n bytes in the input folder.
    const auto pathOf = [](RoutesTest& t, int bytes) {
        // The p's fill what the folder and the four characters of ".wav" leave. With a folder of
        // 30 characters and n = 62 that is 62 - 30 - 4 = 28 of them. QString counts UTF-16 units,
        // which equal bytes only while the folder path is plain ASCII. The result starts with a
        // slash, so Wav uses it as it is.
        const QString folder = t.dir.filePath("in/");
        return folder + QString(bytes - folder.size() - 4, 'p') + ".wav";
    };
    // The same sum as in pathOf, but giving the base name without folder and extension, because
    // the expected VOQ name is built from it. The base directory keeps its path through all rows,
    // so the value worked out here still fits when a row runs.
    const QString long63Name = [&] {
        const QString folder = dir.filePath("in/");
        return QString(63 - folder.size() - 4, 'p');
    }();
    // One p fewer gives the base name of the 62-byte path. The two lengths sit on both sides of
    // the limit: 62 bytes are passed to the tool directly, and 63 are copied to 1.wav first.
    const QString long62Name = long63Name.chopped(1);
    // The temporary folder here is short enough for "temp/song.wav" to stay below 49 bytes.
    ASSERT_LE(dir.filePath("temp/song.wav").toUtf8().size(), 49);
    // Read the gone lists with the call arguments: a direct route names %temp/1.wav there to show
    // that no copy was made, and a staged route names it among the temporaries. Temporary WAVs are
    // expected to remain after the job, while outputs are expected to have been moved out of temp.
    const Row rows[] = {
        {"WAV to VOQ, Default",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16); },
         none,
         {{"wav2voq", {"%in/song.wav", "%temp/song.voq"}}},
         {"%out/song.voq"},
         {},
         {"%temp/1.wav"},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, 62-byte source path goes in as it is",
         kSourceWav,
         "VOQ",
         [&](RoutesTest& t) { return t.Wav(pathOf(t, 62), 8000, 1, 16); },
         none,
         {{"wav2voq", {"%in/" + long62Name + ".wav", "%temp/" + long62Name + ".voq"}}},
         {},
         {},
         {"%temp/1.wav"},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, 63-byte source path is copied to 1.wav",
         kSourceWav,
         "VOQ",
         [&](RoutesTest& t) { return t.Wav(pathOf(t, 63), 8000, 1, 16); },
         none,
         {{"wav2voq", {"%temp/1.wav", "%temp/" + long63Name + ".voq"}}},
         {},
         {"%temp/1.wav"},
         {},
         {"Copying WAV...", "Converting to VOQ..."}},
        {"WAV to VOQ, 32000 Hz chosen for a 32000 Hz file: no resampling",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 32000, 2, 16); },
         [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 32000); },
         {{"wav2voq", {"%in/song.wav", "%temp/song.voq"}}},
         {},
         {},
         {"%temp/1.wav", "%temp/song.wav"},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, Right with loop",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16, 1.0); },
         [](JobSettings& s) {
             // Index 2 is expected to reach the tool as -ch1. The whole-file loop needs the length
             // of the source: 1.0 s at 44100 Hz is 44100 frames, hence -lps0 and -lpe44100, where
             // the end is the frame count and not the index of the last frame.
             s.voqChannelIndex = 2;
             s.voqLoopIndex = kLoopWhole;
         },
         {{"wav2voq", {"%in/song.wav", "%temp/song.voq", "-ch1", "-lps0", "-lpe44100"}}},
         {},
         {},
         {},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, high quality, cutoff 3000 Hz",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16); },
         [](JobSettings& s) {
             // With no loop chosen, -noloop is passed explicitly. The cutoff text goes into its
             // option unchanged, after the quality option, so this row pins the order of the three
             // as well.
             s.voqLoopIndex = kLoopNone;
             s.voqQualityIndex = kQualityHigh;
             s.encodeCutoff = "3000";
         },
         {{"wav2voq", {"%in/song.wav", "%temp/song.voq", "-noloop", "-hq", "-cutoff=3000"}}},
         {},
         {},
         {},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, best quality: the auto cutoff comes with it",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16); },
         [](JobSettings& s) {
             // The cutoff setting stays at its default here, and no -cutoff option is expected
             // beside -best. The JOV row with best quality and "800" shows the other case, where a
             // chosen cutoff is passed along with -best.
             s.voqLoopIndex = kLoopNone;
             s.voqQualityIndex = kQualityBest;
         },
         {{"wav2voq", {"%in/song.wav", "%temp/song.voq", "-noloop", "-best"}}},
         {},
         {},
         {},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, Loop None: not even the source's own",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16); },
         [](JobSettings& s) { s.voqLoopIndex = kLoopNone; },
         {{"wav2voq", {"%in/song.wav", "%temp/song.voq", "-noloop"}}},
         {},
         {},
         {},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, the source's own loop moves with the rate",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) {
             // A sampler loop over frames 1000 to 2999 of 6400 at 32000 Hz.
             QByteArray smpl;
             // Fifteen 32-bit values: nine of the smpl header and six of its one loop. 31250 is
             // the sample period in nanoseconds, 1000000000 / 32000, and the eighth value is the
             // number of loops. The loop end in a smpl chunk is the last frame played, so 2999
             // stands for an end of 3000 when counted as one past it. Halving the rate to 16000 Hz
             // gives 1000 / 2 = 500 and 3000 / 2 = 1500, the -lps500 and -lpe1500 expected below.
             for (unsigned v : {0u, 0u, 31250u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 1000u, 2999u, 0u, 0u})
                 PutLe32(smpl, v);
             // 12800 bytes of 16-bit mono samples are 6400 frames, so the loop lies within the
             // data. The smpl chunk comes after the data chunk, so the loop is found only when the
             // chunks are walked to the end.
             return t.Plain("loop.wav", RiffWave({{"fmt ", FmtPayload(1, 32000, 16)},
                                                  {"data", QByteArray(12800, '\0')},
                                                  {"smpl", smpl}}));
         },
         [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 16000); },
         {{"wav2voq", {"%temp/loop.wav", "%temp/loop.voq", "-lps500", "-lpe1500"}}},
         {},
         {"%temp/loop.wav"},
         {},
         {"Resampling WAV...", "Converting to VOQ..."}},
        {"WAV to VOQ, 44100 Hz from 32000 Hz resamples into the file's name",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 32000, 1, 16); },
         [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 44100); },
         {{"wav2voq", {"%temp/song.wav", "%temp/song.voq"}}},
         {},
         {"%temp/song.wav"},
         {"%temp/1.wav"},
         {"Resampling WAV...", "Converting to VOQ..."}},
        {"WAV to VOQ, resampled into 1.wav when temporary folder and name exceed 49 bytes",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) { return t.Wav("a song name that is long enough.wav", 32000, 1, 16); },
         [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 44100); },
         {{"wav2voq", {"%temp/1.wav", "%temp/a song name that is long enough.voq"}}},
         {},
         {"%temp/1.wav"},
         {},
         {"Resampling WAV...", "Converting to VOQ..."}},
        {"WAV to VOQ, a LIST chunk before fmt: the real rate is read, no resampling",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) {
             // The extra chunk pushes fmt from byte 12 to byte 12 + 8 + 26 = 46. Code that took
             // the rate from its usual fixed place would read filler, see a rate other than 32000
             // and resample, which would show as a temporary WAV and one more step text.
             return t.Plain("list.wav", RiffWave({{"LIST", QByteArray(26, 'x')},
                                                  {"fmt ", FmtPayload(1, 32000, 16)},
                                                  {"data", QByteArray(6400, '\0')}}));
         },
         [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 32000); },
         {{"wav2voq", {"%in/list.wav", "%temp/list.voq"}}},
         {},
         {},
         {"%temp/1.wav"},
         {"Converting to VOQ..."}},
        {"WAV to VOQ, a float WAV is decoded to 16-bit PCM first",
         kSourceWav,
         "VOQ",
         [](RoutesTest& t) {
             // The rate is left at Default, so only the sample format calls for a temporary file
             // here. The step text is the same as for a change of rate.
             return t.Wav("float.wav", 22050, 1, 32, 0.2, {"-e", "floating-point"});
         },
         none,
         {{"wav2voq", {"%temp/float.wav", "%temp/float.voq"}}},
         {},
         {"%temp/float.wav"},
         {},
         {"Resampling WAV...", "Converting to VOQ..."}},
        {"MP3 to VOQ, Default keeps the MP3's rate",
         kSourceMp3,
         "VOQ",
         [](RoutesTest& t) { return t.Mp3("song.mp3", 22050, 1); },
         none,
         {{"wav2voq", {"%temp/1.wav", "%temp/song.voq"}}},
         {"%out/song.voq"},
         {"%temp/1.wav"},
         {},
         {"Start converting a temporary WAV-file...", "Converting to VOQ..."}},
        {"MP3 to JOV, BIN at 32000 Hz",
         kSourceMp3,
         "JOV",
         [](RoutesTest& t) { return t.Mp3("song.mp3", 44100, 2); },
         [](JobSettings& s) {
             s.jovSampleIndex = IndexOfValue(kSampleList, 32000);
             // The extension is chosen in capitals, yet the file names expected below end in .bin.
             // The list file for wav2jov holds the bare path and a CR LF, whereas the one for
             // voq2jov has its path in double quotes.
             s.jovExtension = "BIN";
         },
         {{"wav2jov", {"%temp/JOVconv.lst", "%temp/song.bin"}, false, "%temp/song.wav\r\n"}},
         {"%out/song.bin"},
         {"%temp/song.wav"},
         {"%temp/song.bin", "%out/song.jov"},
         {"Start converting a temporary WAV-file...", "Converting to JOV..."}},
        {"WAV to JOV, BIN",
         kSourceWav,
         "JOV",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16); },
         [](JobSettings& s) { s.jovExtension = "BIN"; },
         {{"wav2jov", {"%temp/JOVconv.lst", "%temp/song.bin"}, false, "%in/song.wav\r\n"}},
         {"%out/song.bin"},
         {},
         {"%temp/song.bin", "%temp/song.wav"},
         {"Converting to JOV..."}},
        {"WAV to JOV, BIN, high quality at a chosen cutoff",
         kSourceWav,
         "JOV",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16); },
         [](JobSettings& s) {
             s.jovExtension = "BIN";
             s.jovQualityIndex = kQualityHigh;
             s.voqQualityIndex = kQualityStandard; // the VOQ page's choice is not this route's
             // The word auto is passed on as text, just like a number, and becomes -cutoff=auto.
             s.encodeCutoff = "auto";
         },
         {{"wav2jov",
           {"%temp/JOVconv.lst", "%temp/song.bin", "-hq", "-cutoff=auto"},
           false,
           "%in/song.wav\r\n"}},
         {"%out/song.bin"},
         {},
         {"%temp/song.bin", "%temp/song.wav"},
         {"Converting to JOV..."}},
        {"WAV to JOV, BIN, best quality at a chosen cutoff",
         kSourceWav,
         "JOV",
         [](RoutesTest& t) { return t.Wav("song.wav", 44100, 2, 16); },
         [](JobSettings& s) {
             s.jovExtension = "BIN";
             s.jovQualityIndex = kQualityBest;
             s.voqQualityIndex = kQualityStandard; // the VOQ page's choice is not this route's
             s.encodeCutoff = "800";
         },
         {{"wav2jov",
           {"%temp/JOVconv.lst", "%temp/song.bin", "-best", "-cutoff=800"},
           false,
           "%in/song.wav\r\n"}},
         {"%out/song.bin"},
         {},
         {"%temp/song.bin", "%temp/song.wav"},
         {"Converting to JOV..."}},
        {"WAV to JOV, 48000 Hz resamples into the file's name",
         kSourceWav,
         "JOV",
         [](RoutesTest& t) { return t.Wav("s.wav", 44100, 2, 16); },
         [](JobSettings& s) { s.jovSampleIndex = IndexOfValue(kSampleList, 48000); },
         {{"wav2jov", {"%temp/JOVconv.lst", "%temp/s.jov"}, false, "%temp/s.wav\r\n"}},
         {"%out/s.jov"},
         {"%temp/s.wav"},
         {},
         {"Resampling WAV...", "Converting to JOV..."}},
        {"VOQ to JOV, BIN: the tool's .jov is renamed, a NAME.jov beside it untouched",
         kSourceVoq,
         "JOV",
         [](RoutesTest& t) {
             // makeSource runs after NewJob has emptied out, so this file is in the destination
             // when the job starts. It has the name the result would carry with the plain .jov
             // extension, so the two meet if the renaming were done in the destination folder.
             t.Plain(t.dir.filePath("out/song.jov"), "the user's own");
             return t.Plain("song.voq");
         },
         [](JobSettings& s) { s.jovExtension = "BIN"; },
         {{"voq2jov", {"%temp/JOVconv.lst", "%temp/song.bin"}, false, "\"%in/song.voq\"\r\n"}},
         {"%out/song.bin"},
         {},
         {"%temp/song.jov"},
         {"Converting to JOV..."}},
        {"JOV to VOQ of song.bin runs in the temporary folder",
         kSourceJov,
         "VOQ",
         [](RoutesTest& t) { return t.Plain("song.bin"); },
         none,
         {{"jov2voq", {"%in/song.bin"}, true}},
         {"%out/song.voq"},
         {},
         {"%temp/song00000.voq"},
         {"Converting..."}},
        {"JOV to WAV: two tools, the temporary VOQ removed",
         kSourceJov,
         "WAV",
         [](RoutesTest& t) { return t.Plain("song.jov"); },
         none,
         {{"jov2voq", {"%in/song.jov"}, true}, {"voq2wav", {"%temp/song00000.voq", "%temp/song.wav"}}},
         {"%out/song.wav"},
         {},
         {"%temp/song00000.voq"},
         {"Converting a temporary VOQ file...", "Converting to WAV..."}},
        {"VOQ to WAV",
         kSourceVoq,
         "WAV",
         [](RoutesTest& t) { return t.Plain("song.voq"); },
         none,
         {{"voq2wav", {"%in/song.voq", "%temp/song.wav"}}},
         {"%out/song.wav"},
         {},
         {},
         {"Converting..."}},
        {"VOQ to WAV, the loop played out twice, then a fade",
         kSourceVoq,
         "WAV",
         [](RoutesTest& t) { return t.Plain("song.voq"); },
         [](JobSettings& s) {
             // Both settings turn into options of voq2wav, the fade with three decimals: 5 becomes
             // -fade=5.000. The JOV row further down sets the passes alone and expects no fade
             // option.
             s.wavLoopPasses = 2;
             s.wavFadeSeconds = 5;
         },
         {{"voq2wav", {"%in/song.voq", "%temp/song.wav", "-loops=2", "-fade=5.000"}}},
         {"%out/song.wav"},
         {},
         {},
         {"Converting..."}},
        {"JOV to WAV, the loop played out three times",
         kSourceJov,
         "WAV",
         [](RoutesTest& t) { return t.Plain("song.jov"); },
         [](JobSettings& s) { s.wavLoopPasses = 3; },
         {{"jov2voq", {"%in/song.jov"}, true},
          {"voq2wav", {"%temp/song00000.voq", "%temp/song.wav", "-loops=3"}}},
         {"%out/song.wav"},
         {},
         {"%temp/song00000.voq"},
         {"Converting a temporary VOQ file...", "Converting to WAV..."}},
        {"WAV to JOV, a double quote in the name is staged",
         kSourceWav,
         "JOV",
         [](RoutesTest& t) { return t.Wav("say \"hi\".wav", 44100, 2, 16); },
         none,
         {{"wav2jov", {"%temp/JOVconv.lst", "%temp/1.jov"}, false, "%temp/1.wav\r\n"}},
         {"%out/say \"hi\".jov"},
         {"%temp/1.wav"},
         {},
         {"Converting to JOV..."}},
        {"VOQ to JOV, a line break in the name is staged",
         kSourceVoq,
         "JOV",
         [](RoutesTest& t) { return t.Plain("two\nlines.voq"); },
         none,
         {{"voq2jov", {"%temp/JOVconv.lst", "%temp/1.jov"}, false, "\"%temp/1.voq\"\r\n"}},
         {"%out/two\nlines.jov"},
         {"%temp/1.voq"},
         {},
         {"Converting to JOV..."}},
        {"JOV to VOQ, a double quote in the name is staged",
         kSourceJov,
         "VOQ",
         [](RoutesTest& t) { return t.Plain("a\"b.jov"); },
         none,
         {{"jov2voq", {"%temp/1.jov"}, true}},
         {"%out/a\"b.voq"},
         {},
         {"%temp/100000.voq"},
         {"Converting..."}},
    };
    // The order of the next steps matters: NewJob resets settings and folders, set then changes
    // the defaults, and makeSource comes last because its file has to land in the emptied input
    // folder.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(NewJob(row.source, row.target));
        row.set(settings);
        settings.files = {row.makeSource(*this)};

        ConversionJob job(host, settings, paths);
        // Run returns true when the job ran through, also when a file in it failed, as the failure
        // tests below show. Success of the file itself is read from the log lines further down.
        ASSERT_TRUE(job.Run());

        const QString name = QFileInfo(settings.files[0]).fileName();
        const QList<ToolCall> calls = ReadToolCalls(dir.filePath("convert"));
        // The sizes must agree before the loop indexes both lists, so this is an ASSERT. The log
        // lines are printed on a mismatch because they usually name the reason a tool was not run.
        ASSERT_EQ(calls.size(), row.calls.size()) << host.Rests().join('\n').toStdString();
        for (qsizetype i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].tool, row.calls[i].tool);
            EXPECT_EQ(calls[i].arguments, Expand(row.calls[i].arguments));
            // Only jov2voq is expected to run inside temp; the other tools inherit the test's
            // working folder. Both paths are made canonical before comparing, since a temporary
            // directory reached through a symbolic link can be reported under either name.
            const QString cwd = row.calls[i].inTemp ? dir.filePath("temp") : QDir::currentPath();
            EXPECT_EQ(QFileInfo(calls[i].workingDirectory).canonicalFilePath(),
                      QFileInfo(cwd).canonicalFilePath());
            if (!row.calls[i].list.isEmpty()) {
                // Compared as bytes, so the CR LF at the end and the quotes around a path count
                // too. The markers are expanded as text first and the result is turned back into
                // UTF-8.
                EXPECT_EQ(calls[i].listFile, Expand(QString::fromUtf8(row.calls[i].list)).toUtf8());
            }
        }
        // Routes without a start line log its "Done!" form directly: the same lines remain.
        QStringList want{" Initializing process...Done!", " Start Converting..."};
        // The log uses the source's own file name even when the tool worked on a staged 1.wav or
        // 1.voq.
        want.append(" \"" + name + "\" successfully converted!");
        EXPECT_EQ(host.Rests(), want);
        // False is expected for a WAV target unless the source is a JOV: VOQ to WAV gives false,
        // JOV to WAV and every VOQ or JOV target give true. Wrapping "WAV" in a QString makes this
        // a comparison of text and not of two pointers.
        EXPECT_EQ(host.offered, !(row.target == QString("WAV") && row.source != kSourceJov));
        for (const QString& p : Expand(row.outputs))
            EXPECT_TRUE(FileExists(p)) << p.toStdString();
        for (const QString& p : Expand(row.temporaries))
            EXPECT_TRUE(QFileInfo(p).exists()) << p.toStdString();
        for (const QString& p : Expand(row.gone))
            EXPECT_FALSE(FileExists(p)) << p.toStdString();
        // A text set twice in a row shows as one.
        QStringList shown;
        // Only neighbours are merged, so a text that came back after another one would still show
        // twice: A, A, B, A becomes A, B, A. That keeps the check on the order of the steps
        // strict.
        for (const QString& state : host.states)
            if (shown.isEmpty() || shown.last() != state) shown.append(state);
        EXPECT_EQ(shown, QStringList{"Checking file..."} + row.steps);
        EXPECT_EQ(host.stepBar, 100);
        EXPECT_EQ(host.overallBar, 100);
    }
}

// A key reaches every tool that takes one as a file of the private temporary folder that only
// this user can read, never on a command line (which other local users can read), and the file
// is gone after its source file.
TEST_F(RoutesTest, KeyReachesTheToolsOnlyThroughAPrivateFile) {
    struct Row {
        int source;
        const char* target;
        const char* file;
        QStringList tools; // the calls, in order; voq2jov takes no key
    };
    const Row rows[] = {
        {kSourceWav, "VOQ", "song.wav", {"wav2voq"}},
        {kSourceWav, "JOV", "song.wav", {"wav2jov"}},
        {kSourceMp3, "VOQ", "song.mp3", {"wav2voq"}},
        {kSourceMp3, "JOV", "song.mp3", {"wav2jov"}},
        {kSourceVoq, "WAV", "song.voq", {"voq2wav"}},
        {kSourceVoq, "JOV", "song.voq", {"voq2jov"}},
        {kSourceJov, "WAV", "song.jov", {"jov2voq", "voq2wav"}},
        {kSourceJov, "VOQ", "song.jov", {"jov2voq"}},
    };
    // The word secret in the key is what the searches below look for, in arguments and in log
    // lines alike. It occurs in no file name or option of this test, so a hit can only come from
    // the key.
    const QString key = "our secret key";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " to " + row.target);
        ASSERT_TRUE(NewJob(row.source, row.target));
        // This has to follow NewJob, which replaces the settings and would clear the key again.
        settings.key = key;
        const QString name = row.file;
        settings.files = {name.endsWith(".wav")   ? Wav(name, 44100, 2, 16)
                          : name.endsWith(".mp3") ? Mp3(name, 44100, 2)
                                                  : Plain(name)};
        {
            // The block ends the job object's life before the checks, so the look into temp below
            // sees what remains once it is gone.
            ConversionJob job(host, settings, paths);
            ASSERT_TRUE(job.Run());
        }
        const QList<ToolCall> calls = ReadToolCalls(dir.filePath("convert"));
        ASSERT_EQ(calls.size(), row.tools.size()) << host.Rests().join('\n').toStdString();
        for (qsizetype i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].tool, row.tools[i]);
            for (const QString& argument : calls[i].arguments)
                EXPECT_FALSE(argument.contains("secret")) << argument.toStdString();
            const bool takesKey = calls[i].tool != "voq2jov";
            // Counts the arguments that begin with -keyfile= and a path in the temporary folder;
            // there must be exactly one, or none for voq2jov. The folder path is escaped because
            // characters such as a dot have a meaning of their own in a pattern.
            EXPECT_EQ(calls[i]
                          .arguments
                          .filter(QRegularExpression("^-keyfile=" +
                                                     QRegularExpression::escape(dir.filePath("temp/"))))
                          .size(),
                      takesKey ? 1 : 0);
            // The record holds the permission bits of the key file, a space and its content, as
            // seen while the tool ran: "600 our secret key". Mode 600 lets the owner read and
            // write and gives nobody else access.
            EXPECT_EQ(calls[i].keyFile, takesKey ? "600 " + key : QString());
        }
        for (const QString& line : host.lines)
            EXPECT_FALSE(line.contains("secret")) << line.toStdString();
        EXPECT_TRUE(QDir(dir.filePath("temp")).entryList({"key-*"}, QDir::Files).isEmpty())
            << "the key file is removed after its file";
    }
}

// Reads back the WAV each route leaves in temp and checks that it is 16-bit integer PCM whatever
// the source was. WAV sources keep their channel count and, unless one is chosen, their rate. MP3
// sources become stereo even from mono, and the file is called 1.wav on the way to VOQ but has the
// source's name on the way to JOV.
TEST_F(RoutesTest, TemporaryWavsHaveTheRouteFormat) {
    struct Row {
        const char* name;
        int source;
        const char* target;
        std::function<QString(RoutesTest&)> makeSource;
        std::function<void(JobSettings&)> set;
        const char* temporary;
        std::uint32_t rate;
        std::uint16_t channels;
    };
    const Row rows[] = {
        {"WAV to VOQ resampled keeps the channels", kSourceWav, "VOQ",
         [](RoutesTest& t) { return t.Wav("song.wav", 32000, 1, 16); },
         [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 44100); }, "song.wav", 44100, 1},
        {"float WAV to VOQ keeps rate and channels", kSourceWav, "VOQ",
         [](RoutesTest& t) {
             return t.Wav("f.wav", 22050, 2, 32, 0.2, {"-e", "floating-point"});
         },
         [](JobSettings&) {}, "f.wav", 22050, 2},
        {"A-law WAV to JOV keeps rate and channels", kSourceWav, "JOV",
         [](RoutesTest& t) {
             return t.Wav("a.wav", 8000, 1, 8, 0.2, {"-e", "a-law"});
         },
         [](JobSettings&) {}, "a.wav", 8000, 1},
        {"MP3 to VOQ at Default is stereo at the MP3's rate", kSourceMp3, "VOQ",
         [](RoutesTest& t) { return t.Mp3("m.mp3", 22050, 1); }, [](JobSettings&) {}, "1.wav", 22050, 2},
        {"MP3 to JOV at Default is stereo at the MP3's rate", kSourceMp3, "JOV",
         [](RoutesTest& t) { return t.Mp3("m.mp3", 32000, 1); }, [](JobSettings&) {}, "m.wav", 32000, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(NewJob(row.source, row.target));
        row.set(settings);
        settings.files = {row.makeSource(*this)};
        ConversionJob job(host, settings, paths);
        ASSERT_TRUE(job.Run());
        const WavFormat f = ReadWavFormat(dir.filePath("temp/") + row.temporary);
        EXPECT_TRUE(f.IntegerPcm());
        EXPECT_EQ(f.fields.bitsPerSample, 16);
        EXPECT_EQ(f.fields.sampleRate, row.rate);
        EXPECT_EQ(f.fields.channels, row.channels);
        EXPECT_GT(f.fields.dataSize, 0u);
    }
}

// AIFF-C of plain samples reads like AIFF on the WAV routes (big-endian integers, NONE,
// little-endian ones, sowt, and floats, fl32, are decoded to a WAVE first, since the encoders
// read AIFF only); a compressed one is refused by name before any tool runs.
TEST_F(RoutesTest, AiffCFilesReadLikeAiff) {
    ASSERT_TRUE(NewJob(kSourceWav, "VOQ"));
    const QString none = Wav("none.aifc", 22050, 1, 16, 0.2, {"-e", "signed-integer"});
    const QString fl32 = Wav("float.aifc", 22050, 1, 32, 0.2, {"-e", "floating-point"});
    QFile in(none);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // Makes a variant of the plain file by overwriting its compression type, and on request swaps
    // the two bytes of each sample. The swap for sowt keeps the sample values and changes only
    // their byte order. For ima4 the new name alone is enough, since the file is refused by its
    // type before the samples matter.
    const auto retyped = [&](const char* type, bool swap) {
        QByteArray b = bytes;
        const qsizetype at = b.indexOf("NONE");
        // Both codes are four bytes long, so the file keeps its size and the chunk positions after
        // this point stay right.
        b.replace(at, 4, type);
        // The samples start 16 bytes after the chunk's name: 4 for the name, 4 for the size, 4 for
        // the offset field and 4 for the block size.
        const qsizetype ssnd = b.indexOf("SSND") + 16;
        for (qsizetype i = ssnd; swap && i + 1 < b.size(); i += 2)
            std::swap(b[i], b[i + 1]);
        return b;
    };
    const QString sowt = Plain("sowt.aifc", retyped("sowt", true));
    const QString ima4 = Plain("ima4.aifc", retyped("ima4", false));
    QFile::remove(dir.filePath("convert/calls.log"));
    settings.files = {none, sowt, fl32, ima4};
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    // The first two log lines, about starting the process and the conversion, are skipped here and
    // in the tests below. The refused file comes last in the list, yet three calls are expected in
    // all, so it reached no tool.
    EXPECT_EQ(
        host.Rests().mid(2),
        (QStringList{" \"none.aifc\" successfully converted!", " \"sowt.aifc\" successfully converted!",
                     " \"float.aifc\" successfully converted!",
                     " \"ima4.aifc\" could not be converted! (compressed AIFF-C (ima4) is not supported)"}));
    ASSERT_EQ(ReadToolCalls(dir.filePath("convert")).size(), 3);
    // The decoded copies hold the samples of the plain file.
    const auto samples = [&](const QString& name) {
        QFile f(dir.filePath("temp/") + name);
        // Skips the 44 bytes ahead of the samples in a plain WAV: 12 of RIFF header, 24 of fmt
        // chunk and 8 of data chunk header. A file that cannot be opened gives an empty array,
        // which the size checks then catch.
        return f.open(QIODevice::ReadOnly) ? f.readAll().mid(44) : QByteArray();
    };
    const QByteArray fromSowt = samples("sowt.wav");
    // 0.2 s at 22050 Hz is 4410 frames of two bytes each.
    ASSERT_EQ(fromSowt.size(), 2 * 4410);
    QByteArray expected;
    const qsizetype ssnd = bytes.indexOf("SSND") + 16;
    // AIFF stores the high byte first and WAVE the low byte first, so each pair is turned around:
    // 12 34 becomes 34 12. Both the NONE and the sowt copy must equal this byte for byte, while
    // for the float source only the length and the format are compared.
    for (qsizetype i = ssnd; i + 1 < bytes.size(); i += 2)
        expected.append(bytes[i + 1]).append(bytes[i]);
    EXPECT_EQ(fromSowt, expected);
    EXPECT_EQ(samples("none.wav"), expected);
    EXPECT_EQ(samples("float.wav").size(), 2 * 4410);
    EXPECT_TRUE(ReadWavFormat(dir.filePath("temp/float.wav")).IntegerPcm());
}

TEST_F(RoutesTest, FailingToolIsLoggedAsAFailure) {
    // The presence of this file makes the tools fail. It lies in convert and is never removed in
    // this test, so it holds for all rows.
    ASSERT_TRUE(WriteFile(dir.filePath("convert/fail"), ""));
    struct Row {
        const char* name;
        int source;
        const char* target;
        const char* file;
        const char* jovExtension;
        const char* tool;
        QStringList gone;
    };
    const Row rows[] = {
        {"WAV to VOQ", kSourceWav, "VOQ", "song.wav", "JOV", "wav2voq", {"%out/song.voq"}},
        {"WAV to JOV", kSourceWav, "JOV", "song.wav", "BIN", "wav2jov", {"%out/song.bin", "%temp/song.bin"}},
        {"VOQ to JOV with BIN: no rename",
         kSourceVoq,
         "JOV",
         "song.voq",
         "BIN",
         "voq2jov",
         {"%out/song.bin"}},
        {"VOQ to WAV", kSourceVoq, "WAV", "song.voq", "JOV", "voq2wav", {"%temp/song.wav"}},
        {"JOV to VOQ: no move", kSourceJov, "VOQ", "song.jov", "JOV", "jov2voq", {"%out/song.voq"}},
        {"JOV to WAV: the second tool never runs",
         kSourceJov,
         "WAV",
         "song.jov",
         "JOV",
         "jov2voq",
         {"%out/song.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(dir.filePath("convert/calls.log"));
        settings.sourceIndex = row.source;
        settings.targetText = row.target;
        // There is no NewJob in this loop, so settings carry over from row to row. Each row
        // therefore sets its own extension, also where the route has no use for it, and BIN does
        // not linger from the row before.
        settings.jovExtension = row.jovExtension;
        settings.files = {QString(row.file).endsWith(".wav") ? Wav(row.file, 44100, 2, 16) : Plain(row.file)};
        host = RecordingHost{};
        ConversionJob job(host, settings, paths);
        // A failing tool does not make Run return false; the failure appears only in the log.
        ASSERT_TRUE(job.Run());
        const QString quoted = QStringLiteral(" \"%1\"").arg(row.file);
        // Hidden tools put their last lines into the log; a shown one has them in its box.
        const QStringList want{" Initializing process...Done!", " Start Converting...",
                               quoted + " could not be converted! (exit status 3)",
                               QStringLiteral(" > %1 working").arg(row.tool),
                               QStringLiteral(" > %1: cannot read the input").arg(row.tool)};
        EXPECT_EQ(host.Rests(), want);
        // One call is expected even for JOV to WAV, which takes two tools when all goes well: once
        // jov2voq fails there is no temporary VOQ for voq2wav to read.
        EXPECT_EQ(ReadToolCalls(dir.filePath("convert")).size(), 1);
        for (const QString& p : Expand(row.gone))
            EXPECT_FALSE(FileExists(p)) << p.toStdString();
    }
}

TEST_F(RoutesTest, SameNameFromTwoFoldersReusesTheTemporaryFiles) {
    settings.sourceIndex = kSourceWav;
    settings.targetText = "JOV";
    settings.jovSampleIndex = IndexOfValue(kSampleList, 48000); // both are resampled into temp/song.wav
    // Each result goes beside its own source, so the two files named song.jov end up in in and in2
    // and do not meet in one destination.
    settings.useSourceDirectory = true;
    settings.files = {Wav("song.wav", 44100, 2, 16), Wav(dir.filePath("in2/song.wav"), 22050, 1, 16)};
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    // Two sources of one name are named by their paths.
    EXPECT_EQ(host.Rests().mid(2),
              (QStringList{QStringLiteral(" \"") + settings.files[0] + "\" successfully converted!",
                           QStringLiteral(" \"") + settings.files[1] + "\" successfully converted!"}));
    EXPECT_TRUE(FileExists(dir.filePath("in/song.jov")) && FileExists(dir.filePath("in2/song.jov")));
    // The files differ in channels to tell them apart: the first is stereo and the second mono. A
    // leftover of the first conversion would still show two channels here, while the rate is 48000
    // Hz for both.
    const WavFormat last = ReadWavFormat(dir.filePath("temp/song.wav"));
    EXPECT_EQ(last.fields.channels, 1); // the second file's
    EXPECT_EQ(last.fields.sampleRate, 48000u);
}

TEST_F(RoutesTest, JovToWavChecksCancelAfterEachFile) {
    settings.sourceIndex = kSourceJov;
    settings.targetText = "WAV";
    settings.files = {Plain("a.jov"), Plain("b.jov")};
    // Pressed while the second tool of the first file runs.
    host.onPump = [&] {
        // Each file needs two tools on this route, so a second entry in the log means the last
        // step of a.jov has begun. The job is expected to finish that file and log its success,
        // then stop before b.jov, which keeps the count of calls at two.
        if (ReadToolCalls(dir.filePath("convert")).size() >= 2) host.cancel = true;
    };
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(host.Rests().mid(2), QStringList{" \"a.jov\" successfully converted!"});
    EXPECT_EQ(ReadToolCalls(dir.filePath("convert")).size(), 2);
}

TEST_F(RoutesTest, RelativeDestinationIsMadeAbsolute) {
    settings.sourceIndex = kSourceJov;
    settings.targetText = "VOQ";
    settings.files = {Plain("song.jov")};
    // jov2voq runs with temp as its working folder, so a relative path handed on as it is would be
    // looked up from there. The job has to resolve it against the program's own current folder,
    // and DestinationFolder also gives back the closing slash that is missing here.
    settings.destinationFolder = QDir::current().relativeFilePath(dir.filePath("out"));
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    EXPECT_TRUE(FileExists(dir.filePath("out/song.voq"))); // not below the tool's working folder
    EXPECT_EQ(job.DestinationFolder(), dir.filePath("out/"));
}

TEST_F(RoutesTest, UnknownLoopLengthGivesALineAndNoLoopOption) {
    settings.sourceIndex = kSourceWav;
    settings.targetText = "VOQ";
    settings.voqLoopIndex = kLoopWhole;
    QByteArray fmt = FmtPayload(1, 8000, 16);
    // Bytes 8 to 11 of a fmt chunk are the average bytes per second. With 0 there the job has no
    // length to work from, so it cannot give an end for the whole-file loop; it logs a line,
    // converts the file all the same and passes neither loop option.
    fmt[8] = fmt[9] = fmt[10] = fmt[11] = 0; // a byte rate of 0
    settings.files = {Plain("zero.wav", RiffWave({{"fmt ", fmt}, {"data", QByteArray(100, '\0')}}))};
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(host.Rests().mid(2),
              (QStringList{" \"zero.wav\" has no known sample count: saved without loop!",
                           " \"zero.wav\" successfully converted!"}));
    const QList<ToolCall> calls = ReadToolCalls(dir.filePath("convert"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments, Expand(QStringList{"%in/zero.wav", "%temp/zero.voq"}));
}

TEST_F(RoutesTest, ShortWavHeaderIsSkipped) {
    settings.sourceIndex = kSourceWav;
    settings.targetText = "JOV";
    // The first file ends after four bytes, before any chunk could be read. Placing the good one
    // second shows that skipping a file does not end the job.
    settings.files = {Plain("short.wav", "RIFF"), Wav("good.wav", 8000, 1, 16)};
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(host.Rests().mid(2), (QStringList{" \"short.wav\" can't be read! -> Skiped!",
                                                " \"good.wav\" successfully converted!"}));
}

TEST_F(RoutesTest, Mp3ToWavWritesTheChosenFormat) {
    struct Row {
        const char* name;
        int channelIndex, bitIndex;
        int mp3Rate, mp3Channels;
        const char* rate;
        const char* channels;
        const char* bits;
        const char* encoding;
    };
    const Row rows[] = {
        {"Mono, 8 Bit, 8000 Hz", 0, 0, 22050, 2, "8000", "1", "8", "Unsigned Integer PCM"},
        {"Stereo, 16 Bit, 44100 Hz", 1, 1, 44100, 2, "44100", "2", "16", "Signed Integer PCM"},
        {"Stereo, 24 Bit, 44100 Hz from mono", 1, 2, 44100, 1, "44100", "2", "24", "Signed Integer PCM"},
        {"Stereo, 32 Bit, 44100 Hz", 1, 3, 32000, 2, "44100", "2", "32", "Signed Integer PCM"},
        {"32 Bit floating-point", 1, 4, 48000, 2, "48000", "2", "32", "Floating Point PCM"},
    };
    settings.sourceIndex = kSourceMp3;
    settings.targetText = "WAV";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rate is looked up by value, so the row stays right if entries of the list move.
        // Channels and bits are given as plain indexes: 0 and 1 for mono and stereo, and 0 to 4
        // for 8, 16, 24, 32 bit and floating-point.
        settings.wavRateIndex = IndexOfValue(kWavRateList, QString(row.rate).toInt());
        settings.wavChannelIndex = row.channelIndex;
        settings.wavBitIndex = row.bitIndex;
        // The bit index is different in each row and makes the file names different, r0.mp3 to
        // r4.mp3. The output folder is not emptied between rows, so a shared name could let an old
        // result pass for a new one.
        settings.files = {Mp3(QStringLiteral("r%1.mp3").arg(row.bitIndex), row.mp3Rate, row.mp3Channels)};
        host = RecordingHost{};
        ConversionJob job(host, settings, paths);
        ASSERT_TRUE(job.Run());
        EXPECT_EQ(host.Rests().mid(2).value(0),
                  QStringLiteral(" \"r%1.mp3\" successfully converted!").arg(row.bitIndex));
        const QString out = dir.filePath(QStringLiteral("out/r%1.wav").arg(row.bitIndex));
        QString info;
        ASSERT_EQ(RunProgram("sox", {"--i", out}, &info), 0) << info.toStdString();
        // The spaces before the colon may vary in number, but the line break after the value is
        // required, so 8000 does not match a longer number that starts with it.
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Sample Rate +: %1\\n").arg(row.rate))))
            << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Channels +: %1\\n").arg(row.channels))))
            << info.toStdString();
        // sox states a precision of 25 bits for 32-bit floating-point samples, so that figure is
        // accepted as well when 32 bits are expected. The encoding text checked next tells the
        // integer row from the floating-point one.
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Precision +: %1-bit").arg(row.bits))) ||
                    (QString(row.bits) == "32" && info.contains("Precision      : 25-bit")))
            << info.toStdString();
        EXPECT_TRUE(info.contains(row.encoding)) << info.toStdString();
        EXPECT_FALSE(QDir(dir.filePath("temp")).entryList(QDir::Files).contains(QFileInfo(out).fileName()));
    }
}

// A pipeline step that fails logs the call that failed with the library's text, and
// the job goes on with the next file.
TEST_F(RoutesTest, PipelineFailureNamesTheCall) {
    settings.sourceIndex = kSourceMp3;
    settings.targetText = "WAV";
    const QString junk = dir.filePath("in/junk.mp3");
    ASSERT_TRUE(WriteFile(junk, QByteArray(4000, 'j')));
    // A folder where the output file would go: the writer cannot create it.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("out/blocked.wav")));
    settings.files = {junk, Mp3("blocked.mp3", 22050, 1, 1), Mp3("good.mp3", 22050, 1, 1)};
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    // The MP3 reader refuses junk before the audio layer sees it.
    EXPECT_EQ(host.Rests().mid(2), (QStringList{" \"junk.mp3\" is not a valid MP3 file!",
                                                " BASS_Encode_Start:Create file error! (\"blocked.mp3\")",
                                                " \"good.mp3\" successfully converted!"}));

    // A file that is no WAVE or AIFF at all is named as such on both WAV routes, before any step
    // runs (it reached the audio layer's stream step, or its mixer's, and failed there with a
    // library text); an MP3 file given a .wav name says what it is.
    for (const char* target : {"VOQ", "JOV"}) {
        SCOPED_TRACE(target);
        // The same host serves three jobs in this test. Without clearing its lines, skipping the
        // first two would leave the lines of the earlier job in the comparison.
        host.lines.clear();
        settings.sourceIndex = kSourceWav;
        settings.targetText = target;
        const QString junkWav = dir.filePath("in/junk.wav");
        ASSERT_TRUE(WriteFile(junkWav, QByteArray(4000, 'j')));
        const QString renamed = dir.filePath("in/song.wav");
        // QFile::copy does not overwrite, so on the second turn of the loop the copy left by the
        // first would make it fail.
        QFile::remove(renamed);
        ASSERT_TRUE(QFile::copy(dir.filePath("in/good.mp3"), renamed));
        settings.files = {junkWav, renamed};
        ConversionJob wavJob(host, settings, paths);
        ASSERT_TRUE(wavJob.Run());
        EXPECT_EQ(host.Rests().mid(2),
                  (QStringList{
                      " \"junk.wav\" could not be converted! (not a RIFF WAVE or AIFF file)",
                      " \"song.wav\" could not be converted! (an MP3 file, not a RIFF WAVE or AIFF file)"}));
        // The log of calls needs no clearing in this test: MP3 to WAV uses no tool, and here both
        // files are refused before one is started, so it stays empty throughout.
        EXPECT_TRUE(ReadToolCalls(dir.filePath("convert")).isEmpty());
    }
}

// A destination deleted while the WAV is written is a failure, never a success.
TEST_F(RoutesTest, DestinationDeletedMidRunIsAFailure) {
    settings.sourceIndex = kSourceMp3;
    settings.targetText = "WAV";
    settings.files = {Mp3("long.mp3", 44100, 2, 4)};
    // Runs each time the job lets events through, so the folder is deleted again should something
    // recreate it during the conversion.
    host.onPump = [&] { QDir(dir.filePath("out")).removeRecursively(); };
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    const QStringList rests = host.Rests().mid(2);
    ASSERT_EQ(rests.size(), 1);
    EXPECT_TRUE(
        rests[0].startsWith(" \"long.mp3\" could not be converted! (the output could not be moved to"))
        << rests[0].toStdString();
}

// A WAV takes its name only once it is whole: a cancel leaves nothing in the destination.
TEST_F(RoutesTest, CancelledMp3ToWavLeavesNoPartialOutput) {
    settings.sourceIndex = kSourceMp3;
    settings.targetText = "WAV";
    settings.files = {Mp3("long.mp3", 44100, 2, 4), Mp3("next.mp3", 44100, 2, 1)};
    host.onPump = [&] { host.cancel = true; }; // pressed during the first piece
    ConversionJob job(host, settings, paths);
    ASSERT_TRUE(job.Run());
    // Neither file gets a line: the cancelled one counts as neither converted nor failed, and
    // next.mp3 is not started.
    EXPECT_TRUE(host.Rests().mid(2).isEmpty());
    // Hidden entries are listed on purpose, as entryList leaves them out by default and a partial
    // file under a name with a leading dot would go unnoticed. Folders count too, apart from the
    // two dot entries that every folder has.
    EXPECT_TRUE(QDir(dir.filePath("out"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}
