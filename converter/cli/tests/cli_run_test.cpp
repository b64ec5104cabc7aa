// sondrel-cli end to end: every route on files made by sox and lame, existing outputs,
// failures, parallel runs against serial ones, files that share an output, and Ctrl-C.
#include "CliOptions.h"
#include "CliTestSupport.h"
#include "sondrel/version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>

#include <unistd.h>

using namespace sondrel::cli;
using namespace sondrel::cli::test;

namespace {

// Reads up to four bytes, lowest first, by going from the last byte back: 40 1F gives 0x1F, then
// 0x1F40, which is 8000. The caller must make sure that the bytes are there. The cast is needed
// where char is signed, as a byte above 0x7F would otherwise set all higher bits.
std::uint32_t Le(const QByteArray& b, qsizetype at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
// The same for numbers stored highest byte first, as in a VOQ header: 00 00 AC 44 gives 44100.
std::uint32_t Be(const QByteArray& b, qsizetype at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// The fields stay zero until their chunk is read.
struct WavFacts {
    unsigned channels = 0, rate = 0, bits = 0;
    std::uint32_t dataBytes = 0;
    [[nodiscard]] double Seconds() const {
        // Data bytes divided by bytes per second: 176400 bytes of 44100 Hz, two channels and 16
        // bits are 176400 / (2 * 44100 * 2) = 1 second. With a field still zero the length is 0
        // and nothing is divided by zero.
        return channels && rate && bits ? double(dataBytes) / (channels * rate * (bits / 8)) : 0;
    }
};

// The fmt and data chunks of a RIFF WAVE file, walked chunk by chunk.
std::optional<WavFacts> ReadWav(const QString& path) {
    const QByteArray b = ReadAll(path);
    // The size test comes first because the tags are looked for in the first 12 bytes: "RIFF", a
    // length that is not checked, and "WAVE".
    if (b.size() < 12 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE") return std::nullopt;
    WavFacts facts;
    bool fmt = false, data = false;
    // The first chunk follows the 12-byte header, and a chunk needs 8 bytes for its tag and size.
    // Fewer bytes at the end of the file end the walk.
    for (qsizetype at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(at, 4);
        const std::uint32_t size = Le(b, at + 4, 4);
        // The body starts 8 bytes after the tag, so channels, rate and bits, at 2, 4 and 14 in the
        // body, are at 10, 12 and 22 here. The last one ends at 24, which the condition makes sure
        // is inside the file.
        if (id == "fmt " && size >= 16 && at + 24 <= b.size()) {
            facts.channels = Le(b, at + 10, 2);
            facts.rate = Le(b, at + 12, 4);
            facts.bits = Le(b, at + 22, 2);
            fmt = true;
        } else if (id == "data") {
            // This is the size that the chunk header states; the samples themselves are not read.
            facts.dataBytes = size;
            data = true;
        }
        // Chunks start at even offsets, so an odd body is followed by one pad byte that its size
        // leaves out: a body of 8001 bytes moves the position by 8 + 8001 + 1.
        at += 8 + size + (size & 1);
    }
    // A file without a format or without data gives no facts, so a caller that asserts on the
    // result also rejects a bare header.
    if (!fmt || !data) return std::nullopt;
    return facts;
}

// The samples are counted per channel: one second of stereo at 44100 Hz has about 44100 of them,
// not twice as many.
struct VoqFacts {
    unsigned channels = 0;
    std::uint32_t rate = 0, samples = 0;
};

std::optional<VoqFacts> ReadVoq(const QString& path) {
    const QByteArray b = ReadAll(path);
    // 16 bytes cover the last field read below, the sample count at offset 12. The file must begin
    // with the bytes 80 00.
    if (b.size() < 16 || Be(b, 0, 2) != 0x8000) return std::nullopt;
    return VoqFacts{static_cast<unsigned>(static_cast<std::uint8_t>(b[7])), Be(b, 8, 4), Be(b, 12, 4)};
}

// A container: the file tag, whole sectors.
bool IsJov(const QString& path) {
    const QByteArray b = ReadAll(path);
    // 6144 bytes are three sectors of 2048, the least that is accepted as a container here.
    return b.size() >= 6144 && b.size() % 2048 == 0 && b.startsWith("JOVF");
}

// The source files are costly to make and shared by the whole suite, while outputs and cache
// belong to one test. Tests read or copy the shared files and must not change them.
class CliRunTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. It records success in a flag, and SetUp turns
    // a failure into a failed assertion of each test.
    static void SetUpTestSuite() {
        CoreApp();
        // Created here on the heap and not as a static object, so that it is made after CoreApp
        // has run and removed in TearDownTestSuite.
        fixtures_ = new QTemporaryDir;
        const QString src = fixtures_->filePath("src");
        QDir().mkpath(src);
        const QString tools = QStringLiteral(SONDREL_TOOL_DIR "/");
        // One second of stereo tone; its VOQ and JOV made by the tools directly, not by sondrel-cli.
        ok_ = SoxTone(src + "/tone.wav", 44100, 2, 1.0) && LameMp3(src + "/tone.wav", src + "/tone.mp3") &&
              SoxTone(src + "/mono.wav", 44100, 1, 1.0) && LameMp3(src + "/mono.wav", src + "/mono.mp3") &&
              RunProgram(tools + "wav2voq", {src + "/tone.wav", src + "/tone.voq"});
        // wav2jov takes its inputs from a list file with one path per line, ended by CR and LF;
        // this one names a single WAV.
        QFile list(src + "/list.lst");
        ok_ = ok_ && list.open(QIODevice::WriteOnly) && list.write((src + "/tone.wav\r\n").toUtf8()) > 0;
        // Closing writes out what is still buffered; the tool started next must find the whole
        // path in the file.
        list.close();
        // The flag comes first, so the tool is not started once an earlier step has failed.
        ok_ = ok_ && RunProgram(tools + "wav2jov", {src + "/list.lst", src + "/tone.jov"});
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(ok_) << "sox, lame or a tool of the build did not make the fixtures";
        ASSERT_TRUE(dir.isValid());
        // The executable refuses a destination that does not exist, so the folder is made before
        // the test begins.
        QDir().mkpath(Out());
    }
    static QString Src(const QString& name) { return fixtures_->filePath("src/" + name); }
    // Without a name this gives the output folder itself, with a trailing slash.
    QString Out(const QString& name = {}) const { return dir.filePath("out/" + name); }
    // Each test has a cache of its own, so temporary folders found in it can come only from that
    // test's runs.
    QString Cache() const { return dir.filePath("cache"); }
    CliResult Cli(const QStringList& arguments) const { return RunCli(arguments, Cache(), dir.path()); }

    static inline QTemporaryDir* fixtures_ = nullptr;
    static inline bool ok_ = false;
    QTemporaryDir dir;
};

// The rows cover all nine routes, some with several settings, and each one runs the executable on
// a file made by the fixture.
TEST_F(CliRunTest, EveryRouteConvertsARealFile) {
    struct Row {
        const char* name;
        QStringList arguments; // route and settings
        const char* source;
        const char* output;
        std::function<void(const QString&)> check;
    };
    // Returns a check for one format. The inner lambda copies the three values, because the
    // parameters are gone by the time the row's check is called.
    const auto wav = [](unsigned rate, unsigned channels, unsigned bits) {
        return [=](const QString& path) {
            const auto facts = ReadWav(path);
            // A failed ASSERT leaves only this lambda, and the rows after it are still tried.
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->rate, rate);
            EXPECT_EQ(facts->channels, channels);
            EXPECT_EQ(facts->bits, bits);
            // The tolerance of a tenth of a second leaves room for the padding that MP3 encoding
            // puts around the sound.
            EXPECT_NEAR(facts->Seconds(), 1.0, 0.1);
        };
    };
    const auto voq = [](std::uint32_t rate, unsigned channels) {
        return [=](const QString& path) {
            const auto facts = ReadVoq(path);
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->rate, rate);
            EXPECT_EQ(facts->channels, channels);
            // The same tolerance counted in samples: 4410 at 44100 Hz, 1600 at 16000 Hz.
            EXPECT_NEAR(double(facts->samples), rate, rate * 0.1);
        };
    };
    // For a container only the tag and the size are looked at, so the rows that write JOV do not
    // prove its rate or channels.
    const auto jov = [](const QString& path) { EXPECT_TRUE(IsJov(path)); };
    const std::vector<Row> rows = {
        {"wav to voq, resampled, left channel",
         {"--from", "wav", "--to", "voq", "--sample", "16000", "--channel", "left"},
         "tone.wav",
         "tone.voq",
         voq(16000, 1)},
        {"wav to jov, resampled",
         {"--from", "wav", "--to", "jov", "--sample", "32000"},
         "tone.wav",
         "tone.jov",
         jov},
        {"mp3 to wav, 8 kHz mono 8 bits",
         {"--from", "mp3", "--to", "wav", "--rate", "8000", "--channels", "mono", "--bits", "8"},
         "tone.mp3",
         "tone.wav",
         wav(8000, 1, 8)},
        {"mp3 to voq, the mp3's rate",
         {"--from", "mp3", "--to", "voq", "--loop"},
         "tone.mp3",
         "tone.voq",
         voq(44100, 2)},
        // An MP3's channels on every MP3 route: stereo by default, as always, or as the MP3 is.
        {"mono mp3 to voq, two channels by default",
         {"--from", "mp3", "--to", "voq"},
         "mono.mp3",
         "mono.voq",
         voq(44100, 2)},
        {"mono mp3 to voq as the source",
         {"--from", "mp3", "--to", "voq", "--channels", "source"},
         "mono.mp3",
         "mono.voq",
         voq(44100, 1)},
        {"stereo mp3 to voq as mono",
         {"--from", "mp3", "--to", "voq", "--channels", "mono"},
         "tone.mp3",
         "tone.voq",
         voq(44100, 1)},
        {"mono mp3 to wav as the source",
         {"--from", "mp3", "--to", "wav", "--channels", "source"},
         "mono.mp3",
         "mono.wav",
         wav(44100, 1, 16)},
        {"mono mp3 to jov as the source",
         {"--from", "mp3", "--to", "jov", "--channels", "source"},
         "mono.mp3",
         "mono.jov",
         jov},
        {"mp3 to jov as bin", {"--from", "mp3", "--to", "jov", "--ext", "bin"}, "tone.mp3", "tone.bin", jov},
        {"voq to wav", {"--from", "voq", "--to", "wav"}, "tone.voq", "tone.wav", wav(44100, 2, 16)},
        {"voq to jov as bin", {"--from", "voq", "--to", "jov", "--ext", "bin"}, "tone.voq", "tone.bin", jov},
        {"jov to wav", {"--from", "jov", "--to", "wav"}, "tone.jov", "tone.wav", wav(44100, 2, 16)},
        {"jov to voq", {"--from", "jov", "--to", "voq"}, "tone.jov", "tone.voq", voq(44100, 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows write the same name, tone.voq for example. Without an empty folder the
        // later ones would find an existing output and skip it.
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const CliResult result = Cli(row.arguments + QStringList{"--dest", Out(), Src(row.source)});
        EXPECT_EQ(result.status, kExitConverted) << result.out.toStdString();
        EXPECT_EQ(result.err, ""); // not a terminal: no progress line
        // Routes that encode add a line with the quality they reached and the others do not.
        // Without such lines one expectation fits every row, and the figures have a test of their
        // own below.
        const QStringList rests = sondrel::test::WithoutFigureLines(result.Rests());
        // Must be fatal, since the next check reads the first element.
        ASSERT_GE(rests.size(), 5);
        EXPECT_TRUE(rests[0].startsWith(QStringLiteral("------- Sondrel ") +
                                        QLatin1StringView(sondrel::kVersion) + " -------          "));
        // With a single file the order of the lines is fixed, so the rest of the log is compared
        // as a whole.
        EXPECT_EQ(rests.mid(1), QStringList({" Initializing process...Done!", " Start Converting...",
                                             QString(" \"%1\" successfully converted!").arg(row.source),
                                             " 1 converted, 0 skipped, 0 failed", " Done!"}));
        // The folder must hold the expected output and nothing else, so a temporary file left
        // beside it fails the row.
        EXPECT_EQ(QDir(Out()).entryList(QDir::Files), QStringList{row.output});
        row.check(Out(row.output));
        EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
    }
}

// Each row meets an existing tone.wav and differs only in the option, so status, log and file
// content show what the option does.
TEST_F(CliRunTest, ExistingOutputsFollowTheOption) {
    struct Row {
        const char* name;
        QStringList option;
        int status;
        QStringList closing; // the lines after " Start Converting..."
        bool replaced;
    };
    // A kept output is named by its own file, "tone.wav", a converted one by its source,
    // "tone.voq". Keeping a file ends with the "not all" status even when --skip-existing asked
    // for it.
    const std::vector<Row> rows = {
        {"neither option: kept, with a note",
         {},
         kExitNotAll,
         {" \"tone.wav\" already exists!",
          " 1 of the outputs already existed and were kept: add --overwrite to replace them.",
          " 0 converted, 1 skipped, 0 failed", " Done!"},
         false},
        {"skip-existing: kept",
         {"--skip-existing"},
         kExitNotAll,
         {" \"tone.wav\" already exists!", " 0 converted, 1 skipped, 0 failed", " Done!"},
         false},
        {"overwrite: replaced",
         {"--overwrite"},
         kExitConverted,
         {" \"tone.voq\" successfully converted!", " 1 converted, 0 skipped, 0 failed", " Done!"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for every row, with three bytes that no conversion would give, so the
        // content afterwards tells whether the file was replaced.
        QFile old(Out("tone.wav"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old");
        old.close();
        const CliResult result = Cli(QStringList{"--from", "voq", "--to", "wav", "--dest", Out()} +
                                     row.option + QStringList{Src("tone.voq")});
        EXPECT_EQ(result.status, row.status);
        // Leaves out the first three lines: the banner, the initializing line and " Start
        // Converting...".
        EXPECT_EQ(result.Rests().mid(3), row.closing);
        EXPECT_EQ(ReadAll(Out("tone.wav")) != "old", row.replaced);
    }
}

TEST_F(CliRunTest, MissingAndBrokenFilesAreCountedAndTheRunGoesOn) {
    QFile broken(dir.filePath("broken.voq"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The size is plausible, but the bytes do not begin with the 80 00 of a VOQ, so the tool must
    // fail on the content.
    broken.write(QByteArray(4096, 'x'));
    broken.close();
    // The good file stands last, behind the missing and the broken one, to show that neither ends
    // the run.
    const CliResult result = Cli({"--from", "voq", "--to", "jov", "--jobs", "3", "--dest", Out(),
                                  dir.filePath("gone.voq"), broken.fileName(), Src("tone.voq")});
    EXPECT_EQ(result.status, kExitNotAll);
    // With three jobs the lines of the files can come in any order, so they are looked for one by
    // one and only the closing lines by position.
    const QStringList rests = result.Rests();
    EXPECT_TRUE(rests.contains(" \"gone.voq\" doesn't exist anymore! -> Skiped!"));
    EXPECT_TRUE(rests.contains(" \"tone.voq\" successfully converted!"));
    // The line must appear once. The exit status is the tool's own, so any number is accepted.
    EXPECT_EQ(
        rests.filter(QRegularExpression("^ \"broken.voq\" could not be converted! \\(exit status \\d+\\)$"))
            .size(),
        1)
        << result.out.toStdString();
    // The missing file counts as failed, not as skipped, although its line speaks of skipping: one
    // converted and two failed make the three sources.
    EXPECT_EQ(rests.mid(rests.size() - 2), QStringList({" 1 converted, 0 skipped, 2 failed", " Done!"}));
    EXPECT_EQ(QDir(Out()).entryList(QDir::Files), QStringList{"tone.jov"}); // no half container
}

// A file name is outside input: a line break in it must not add a line to the log, nor an
// escape character reach the terminal. The file itself keeps its name.
TEST_F(CliRunTest, ControlCharactersOfAFileNameAreShownAsQuestionMarks) {
    // The name holds a line break and the terminal sequence that clears the screen.
    const QString name = QStringLiteral("a\nb\x1b[2J.voq");
    ASSERT_TRUE(QFile::copy(Src("tone.voq"), dir.filePath(name)));
    const CliResult result = Cli({"--from", "voq", "--to", "wav", "--dest", Out(), dir.filePath(name)});
    EXPECT_EQ(result.status, kExitConverted);
    EXPECT_FALSE(result.out.contains(QChar(0x1b)));
    // Each control character becomes one question mark. The printable rest of the sequence, "[2J",
    // stays, as it does nothing without the escape.
    EXPECT_EQ(result.Rests().mid(3), QStringList({" \"a?b?[2J.voq\" successfully converted!",
                                                  " 1 converted, 0 skipped, 0 failed", " Done!"}));
    // The replacement is for display only: the output is found under the real name, line break and
    // escape included.
    EXPECT_TRUE(ReadWav(Out("a\nb\x1b[2J.wav")));
}

// A reader that closes the log early (a pipe into head) does not stop the conversions.
TEST_F(CliRunTest, ClosedStandardOutputDoesNotStopTheRun) {
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files.append(dir.filePath(QString("s%1.voq").arg(i)));
        ASSERT_TRUE(QFile::copy(Src("tone.voq"), files.last()));
    }
    // head takes the first byte and ends; the shell passes on the front end's status.
    QProcess process;
    // The word "bash" after the script becomes $0, so "$@" starts with the path of the front end.
    // PIPESTATUS[0] is the front end's status; without it the shell would return that of head.
    PrepareCli(process,
               QStringList{"-c", "\"$@\" | head -c 1 > /dev/null; exit \"${PIPESTATUS[0]}\"", "bash",
                           CliPath(), "--from", "voq", "--to", "wav", "--jobs", "2", "--dest", Out()} +
                   files,
               Cache(), dir.path());
    // The arguments above are written for bash, so it has to be the program that is started;
    // setting it after PrepareCli makes this choice the last one.
    process.setProgram("bash");
    process.start();
    ASSERT_TRUE(process.waitForFinished(30000));
    // 141 is 128 + 13, the status the shell gives a process ended by SIGPIPE.
    EXPECT_EQ(process.exitCode(), kExitConverted) << "141: ended by the broken pipe";
    // All six outputs must be there, although the log lost its reader after the first byte.
    EXPECT_EQ(QDir(Out()).entryList(QDir::Files).size(), files.size());
    EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
}

// Sixteen files, two of each name in eight folders, so a shared temporary folder would mix
// up their temporary WAV files and list files. A parallel run must give the serial bytes.
TEST_F(CliRunTest, ParallelRunGivesTheSerialOutputsByteForByte) {
    struct Row {
        const char* name;
        QStringList route;
        const char* sourceExtension;
        const char* outputExtension;
    };
    const std::vector<Row> rows = {
        {"wav to jov through a resampled temporary WAV",
         {"--from", "wav", "--to", "jov", "--sample", "32000"},
         "wav",
         "jov"},
        {"mp3 to voq on the shared audio instance", {"--from", "mp3", "--to", "voq"}, "mp3", "voq"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList serial, parallel;
        for (int folder = 0; folder < 8; ++folder) {
            for (const char* name : {"x", "y"}) {
                const QString base = QString("a/d%1/%2").arg(folder).arg(name);
                QDir().mkpath(dir.filePath(QFileInfo(base).path()));
                const QString wav = dir.filePath(base + ".wav");
                // Every file gets its own sound, so that a mix-up changes bytes. For "y" in folder
                // 3 this gives 22050 Hz, two channels, 0.3 + 0.3 = 0.6 seconds and 300 + 120 + 7 =
                // 427 as the last argument.
                const int rate = folder % 2 ? 22050 : 44100;
                ASSERT_TRUE(SoxTone(wav, rate, 1 + folder % 2, 0.3 + 0.1 * folder,
                                    300 + 40 * folder + (*name - 'x') * 7));
                if (QLatin1StringView(row.sourceExtension) == "mp3") {
                    ASSERT_TRUE(LameMp3(wav, dir.filePath(base + ".mp3")));
                    // The WAV served only to make the MP3; without it the folder holds nothing but
                    // the sources of this row.
                    QFile::remove(wav);
                }
                serial.append(dir.filePath(base + "." + row.sourceExtension));
            }
        }
        // Both runs get the same bytes as input, but in separate trees: outputs go beside their
        // sources, and one shared tree would make the second run meet the outputs of the first.
        ASSERT_TRUE(RunProgram("cp", {"-r", dir.filePath("a"), dir.filePath("b")}));
        for (const QString& path : std::as_const(serial))
            parallel.append(QString(path).replace("/a/d", "/b/d"));

        const CliResult one = Cli(row.route + QStringList{"--use-source-dir", "--jobs", "1"} + serial);
        const CliResult many = Cli(row.route + QStringList{"--use-source-dir", "--jobs", "8"} + parallel);
        ASSERT_EQ(one.status, kExitConverted) << one.out.toStdString();
        ASSERT_EQ(many.status, kExitConverted) << many.out.toStdString();
        // Sources of one name are named by their paths, which differ in the folder only.
        QStringList oneLines = one.Rests(), manyLines = many.Rests().replaceInStrings("/b/d", "/a/d");
        // Eight workers finish in no fixed order. Sorting both logs leaves a comparison of which
        // lines were written.
        oneLines.sort();
        manyLines.sort();
        EXPECT_EQ(oneLines, manyLines);
        for (qsizetype i = 0; i < serial.size(); ++i) {
            const QString a = QFileInfo(serial[i]).path() + "/" + QFileInfo(serial[i]).completeBaseName() +
                              "." + row.outputExtension;
            const QString b = QString(a).replace("/a/d", "/b/d");
            const QByteArray bytes = ReadAll(a);
            // Two empty results would count as equal in the next check, so the serial output must
            // hold something first.
            EXPECT_FALSE(bytes.isEmpty()) << a.toStdString();
            // Compared as a truth value, so a difference prints the file's name and not its whole
            // content.
            EXPECT_TRUE(bytes == ReadAll(b)) << b.toStdString() << " differs from the serial output";
        }
        // The next row uses the same folder names, and cp -r into a "b" that still exists would
        // put the copy inside it.
        QDir(dir.filePath("a")).removeRecursively();
        QDir(dir.filePath("b")).removeRecursively();
    }
}

// Two sources that write the same output: the first writes it, even with free workers and
// with --overwrite, and the second fails naming both; it is never asked about or kept as an
// output that "already exists".
TEST_F(CliRunTest, FilesSharingAnOutputRunInListOrder) {
    QDir().mkpath(dir.filePath("one"));
    QDir().mkpath(dir.filePath("two"));
    const QString tools = QStringLiteral(SONDREL_TOOL_DIR "/");
    // The first source lasts 1 second and the second 0.25, so the length of the output tells which
    // of them wrote it. The shorter one would also tend to finish first if both were started.
    ASSERT_TRUE(SoxTone(dir.filePath("long.wav"), 44100, 2, 1.0));
    ASSERT_TRUE(SoxTone(dir.filePath("short.wav"), 44100, 2, 0.25));
    ASSERT_TRUE(RunProgram(tools + "wav2voq", {dir.filePath("long.wav"), dir.filePath("one/tone.voq")}));
    ASSERT_TRUE(RunProgram(tools + "wav2voq", {dir.filePath("short.wav"), dir.filePath("two/tone.voq")}));
    for (const QStringList& option : {QStringList{}, QStringList{"--overwrite"}}) {
        SCOPED_TRACE(option.join(' ').toStdString());
        // The output of the previous pass must go, or the run would meet an existing file instead
        // of two sources that share a new one.
        QFile::remove(Out("tone.wav"));
        const CliResult result =
            Cli(QStringList{"--from", "voq", "--to", "wav", "--jobs", "4", "--dest", Out()} + option +
                QStringList{dir.filePath("one/tone.voq"), dir.filePath("two/tone.voq")});
        EXPECT_EQ(result.status, kExitNotAll) << result.out.toStdString();
        // The two sources have the same file name, so the message gives full paths: the refused
        // source, the shared output and the source that writes it.
        EXPECT_TRUE(result.Rests().contains(
            QStringLiteral(" \"%1\" could not be converted! (it would "
                           "write \"%2\", which \"%3\" writes in this run)")
                .arg(dir.filePath("two/tone.voq"), Out("tone.wav"), dir.filePath("one/tone.voq"))))
            << result.out.toStdString();
        EXPECT_FALSE(result.out.contains("already exists")) << result.out.toStdString();
        const auto facts = ReadWav(Out("tone.wav"));
        ASSERT_TRUE(facts);
        // One second is the length of the first source; 0.25 would mean that the second one had
        // written over it.
        EXPECT_NEAR(facts->Seconds(), 1.0, 0.05);
    }
}

// Ctrl-C in the middle of a long list: the running tools finish, no file is left half
// written, the temporary folder is gone and the run ends with " Done!" and status 130.
TEST_F(CliRunTest, InterruptCancelsLikeTheCancelButton) {
    // 200 files with two workers are meant to leave plenty undone when the signal comes after the
    // first success.
    QStringList files;
    for (int i = 0; i < 200; ++i) {
        const QString path = dir.filePath(QString("in/t%1.voq").arg(i));
        QDir().mkpath(dir.filePath("in"));
        ASSERT_TRUE(QFile::copy(Src("tone.voq"), path));
        files.append(path);
    }
    QProcess process;
    PrepareCli(process, QStringList{"--from", "voq", "--to", "wav", "--jobs", "2", "--dest", Out()} + files,
               Cache(), dir.path());
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Waits for the first converted file, so the signal arrives in the middle of the work. Both
    // limits bound the wait, and waitForReadyRead also gives up when the process has ended.
    while (!out.contains("successfully converted!") && waited.elapsed() < 20000 &&
           process.waitForReadyRead(20000))
        out += process.readAllStandardOutput();
    ASSERT_TRUE(out.contains("successfully converted!"));
    // The signal goes to the front end alone, not to its tools. The next test covers the way of
    // the terminal.
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(20000));
    // Adds the rest to what the loop has already taken, since reading removes the text from the
    // process.
    out += process.readAllStandardOutput();
    // The signal must be handled: a process killed by it would report a crash exit and no status
    // of its own.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), kExitInterrupted);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError()).contains("cancelling"));

    // Filled by hand, because the process was not run through RunCli, to split the log into lines
    // as in the other tests.
    CliResult result;
    result.out = QString::fromUtf8(out);
    const QStringList rests = result.Rests();
    ASSERT_GE(rests.size(), 2);
    EXPECT_EQ(rests.last(), " Done!");
    // The part about stopped files is optional in the pattern, as it depends on whether a tool was
    // stopped.
    EXPECT_TRUE(rests[rests.size() - 2].contains(
        QRegularExpression("^ Cancelled: \\d+ of 200 converted(, \\d+ stopped)?, \\d+ not started$")))
        << rests[rests.size() - 2].toStdString();
    const qsizetype converted = rests.filter(" successfully converted!").size();
    // Fewer successes than sources prove that the signal cut the run short and did not arrive
    // after its end.
    EXPECT_LT(converted, files.size());
    // Every output there is a whole one: the tools were let finish.
    const QStringList outputs = QDir(Out()).entryList(QDir::Files);
    // Files and success lines must match in number: a surplus file would be one that was begun and
    // not reported.
    EXPECT_EQ(outputs.size(), converted);
    for (const QString& name : outputs) {
        const auto facts = ReadWav(Out(name));
        ASSERT_TRUE(facts) << name.toStdString();
        EXPECT_NEAR(facts->Seconds(), 1.0, 0.05) << name.toStdString();
    }
    EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
}

// The terminal's Ctrl-C reaches the whole foreground process group. The tools run in groups of
// their own, so the first Ctrl-C lets a running tool finish and its file count as converted;
// the second stops it, and so does a termination signal to the front end alone. The front end
// is copied beside a stand-in tool that takes its time and notes its process id.
TEST_F(CliRunTest, SignalsLetTheToolFinishOrStopIt) {
    struct Send {
        int signal;
        bool toGroup; // the terminal's way; else to the front end's process alone
    };
    // The sends are delivered in order to one run, and the status and the lines tell whether the
    // tool was allowed to finish.
    struct Row {
        const char* name;
        const char* tool; // the stand-in voq2wav: $1 input, $2 output
        std::vector<Send> sends;
        int status;
        QStringList lines; // the log after " Start Converting..."
    };
    // The script first writes its process id beside itself, which tells the test that it is
    // running. The second of sleep leaves time for the signal before the output is written.
    const char* slow = "echo $$ > \"$0.started\"\nsleep 1\nprintf RIFF > \"$2\"\n";
    // exec puts sleep in the place of the shell, so the noted process id stays that of the process
    // to be stopped. Its 30 seconds are longer than the 10 the test waits, so a tool that is not
    // stopped fails the row.
    const char* endless = "echo $$ > \"$0.started\"\nexec sleep 30\n";
    const std::vector<Row> rows = {
        {"one Ctrl-C: the tool finishes",
         slow,
         {{SIGINT, true}},
         kExitInterrupted,
         {" \"a.voq\" successfully converted!", " Cancelled: 1 of 2 converted, 1 not started", " Done!"}},
        {"two Ctrl-C: the tool is stopped",
         endless,
         {{SIGINT, true}, {SIGINT, true}},
         kExitInterrupted,
         {" \"a.voq\" could not be converted! (stopped by Ctrl-C)",
          " Cancelled: 0 of 2 converted, 1 stopped, 1 not started", " Done!"}},
        {"termination signal: the tool is stopped",
         endless,
         {{SIGTERM, false}},
         kExitTerminated,
         {" \"a.voq\" could not be converted! (stopped by a termination signal)",
          " Cancelled: 0 of 2 converted, 1 stopped, 1 not started", " Done!"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StandInProgram program;
        ASSERT_TRUE(program.Make("voq2wav", row.tool));
        for (const char* name : {"a.voq", "b.voq"})
            ASSERT_TRUE(QFile::copy(Src("tone.voq"), dir.filePath(name)));

        // With one job the second file waits behind the first and is not begun before the signal,
        // which gives the "1 not started" of every row.
        QProcess process;
        PrepareCli(process,
                   {"--from", "voq", "--to", "wav", "--jobs", "1", "--dest", Out(), dir.filePath("a.voq"),
                    dir.filePath("b.voq")},
                   Cache(), dir.path());
        process.setProgram(program.cli);
        // A process group of its own stands for the terminal's foreground group.
        process.setChildProcessModifier([] { (void)::setpgid(0, 0); });
        process.start();
        ASSERT_TRUE(process.waitForStarted());
        // A signal sent before the tool runs would cancel the run with nothing to finish or to
        // stop, so the test waits for the process id.
        const pid_t toolPid = program.WaitForStart();
        // Must be fatal: zero or a negative number would make the kill further down ask about a
        // process group.
        ASSERT_GT(toolPid, 0);
        // The child made itself the leader of its group, so its process id is the group's id too,
        // and the negative number addresses the whole group.
        const pid_t front = static_cast<pid_t>(process.processId());
        for (std::size_t i = 0; i < row.sends.size(); ++i) {
            ASSERT_EQ(::kill(row.sends[i].toGroup ? -front : front, row.sends[i].signal), 0);
            // The run must still be there after 300 ms, while the tool sleeps. The pause also
            // separates two Ctrl-C: a second SIGINT that arrives while the first is still pending
            // would be merged with it.
            if (i == 0 && row.sends[0].signal == SIGINT) { // a first Ctrl-C waits for the tool
                EXPECT_FALSE(process.waitForFinished(300)) << "the run ended before its tool";
            }
        }
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), row.status);
        CliResult result;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(result.Rests().mid(3), row.lines);
        EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
        // Signal 0 sends nothing and only asks whether the process exists; -1 says that it does
        // not.
        EXPECT_EQ(::kill(toolPid, 0), -1) << "the tool still runs"; // nothing left running
        // QFile::copy does not overwrite, so the sources must be gone before the next row copies
        // them again.
        QFile::remove(dir.filePath("a.voq"));
        QFile::remove(dir.filePath("b.voq"));
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
    }
}

} // namespace

// --log json: one record per file and nothing else on standard output, each parsed by a
// JSON parser, naming the source, what it wrote and how it ended.
TEST_F(CliRunTest, JsonLogGivesOneRecordPerFile) {
    // The four sources end in different ways: one does not exist, one is no VOQ, one converts, and
    // one meets an output that is already there.
    QFile broken(dir.filePath("broken.voq"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, 'x'));
    broken.close();
    ASSERT_TRUE(QFile::copy(Src("tone.voq"), dir.filePath("fresh.voq")));
    ASSERT_TRUE(QFile::copy(Src("tone.voq"), dir.filePath("kept.voq")));
    ASSERT_TRUE(QFile::copy(Src("tone.jov"), Out("kept.jov")));
    const QStringList sources = {dir.filePath("gone.voq"), broken.fileName(), dir.filePath("fresh.voq"),
                                 dir.filePath("kept.voq")};
    const CliResult result =
        Cli(QStringList{"--from", "voq", "--to", "jov", "--jobs", "2", "--log", "json", "--dest", Out()} +
            sources);
    EXPECT_EQ(result.status, kExitNotAll);

    struct Expected {
        const char* status;
        QStringList outputs;
    };
    // Keyed by source, because two workers may finish in any order.
    const QHash<QString, Expected> expected = {
        {sources[0], {"failed", {}}}, // a source that is not there was not converted
        {sources[1], {"failed", {}}},
        {sources[2], {"converted", {Out("fresh.jov")}}},
        {sources[3], {"skipped", {}}},
    };
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    // Checked before parsing: a banner or a summary line on standard output would make the number
    // wrong.
    ASSERT_EQ(lines.size(), sources.size()) << result.out.toStdString();
    QSet<QString> seen;
    for (const QString& line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        const QJsonObject record = doc.object();
        const QString source = record.value("source").toString();
        // Must be fatal, since the lookups below would quietly give an empty entry for an unknown
        // source.
        ASSERT_TRUE(expected.contains(source)) << line.toStdString();
        seen.insert(source);
        EXPECT_EQ(record.value("status").toString(), expected[source].status) << line.toStdString();
        QStringList outputs;
        for (const QJsonValue& v : record.value("outputs").toArray())
            outputs.append(v.toString());
        // A failed or a skipped source lists no output, not even the file that was kept. For the
        // converted one the next check makes sure that the named file exists.
        EXPECT_EQ(outputs, expected[source].outputs) << line.toStdString();
        for (const QString& output : outputs)
            EXPECT_TRUE(QFileInfo(output).isFile()) << output.toStdString();
        EXPECT_FALSE(record.value("message").toString().isEmpty()) << line.toStdString();
        EXPECT_TRUE(record.value("seconds").isDouble() && record.value("seconds").toDouble() >= 0)
            << line.toStdString();
    }
    // As many records as sources, all with different sources, means that none was left out or
    // reported twice.
    EXPECT_EQ(seen.size(), sources.size());
}

// Every VOQ or JOV that was encoded says how close its streams come to what went in: a line of
// the log and "snr_db" (a container's lowest, and its tracks' in "track_snr_db"); a silent
// source has no figure (null). VOQ to JOV encodes nothing and says nothing of it.
TEST_F(CliRunTest, EncodedFilesReportTheirQuality) {
    // 2.5 seconds cut into phrases of 1 second give three streams, of 1, 1 and 0.5 seconds, which
    // is the number that the note in the log must name.
    ASSERT_TRUE(SoxTone(dir.filePath("long.wav"), 32000, 2, 2.5));
    // The null input of sox gives silence, and -D turns off its automatic dithering, which could
    // add faint noise to the 16-bit samples and so give the source a figure.
    ASSERT_TRUE(RunProgram("sox", {"-D", "-n", "-r", "22050", "-c", "1", "-b", "16",
                                   dir.filePath("quiet.wav"), "trim", "0", "0.5"}));
    struct Row {
        const char* name;
        QStringList arguments;
        QString source;
        const char* note; // after the figure in the log line
        int tracks;       // in "track_snr_db"; 0: none
        bool silent;
    };
    const Row rows[] = {
        {"wav to voq", {"--from", "wav", "--to", "voq"}, Src("tone.wav"), "", 0, false},
        {"wav to voq, high quality",
         {"--from", "wav", "--to", "voq", "--quality", "high"},
         Src("tone.wav"),
         "",
         0,
         false},
        {"wav to jov in phrases",
         {"--from", "wav", "--to", "jov", "--phrases", "1"},
         dir.filePath("long.wav"),
         " (the lowest of 3 streams)",
         1,
         false},
        {"mp3 to voq", {"--from", "mp3", "--to", "voq"}, Src("tone.mp3"), "", 0, false},
        {"mp3 to jov", {"--from", "mp3", "--to", "jov"}, Src("mono.mp3"), "", 1, false},
        {"silence to voq", {"--from", "wav", "--to", "voq"}, dir.filePath("quiet.wav"), "", 0, true},
        {"silence to jov", {"--from", "wav", "--to", "jov"}, dir.filePath("quiet.wav"), "", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        // Each row runs twice: as JSON for the exact figure and then as a plain log, whose line is
        // built from that figure.
        const CliResult json = Cli(row.arguments + QStringList{"--log", "json", "--dest", Out(), row.source});
        ASSERT_EQ(json.status, kExitConverted) << json.out.toStdString() << json.err.toStdString();
        const QJsonObject record = QJsonDocument::fromJson(json.out.toUtf8()).object();
        const QJsonValue snr = record.value("snr_db");
        // A silent source needs the key with the value null. A key that is missing gives an
        // undefined value, which isNull does not accept.
        ASSERT_TRUE(row.silent ? snr.isNull() : snr.isDouble()) << json.out.toStdString();
        if (!row.silent) {
            // Wide limits: the figure depends on the encoder, so the test asks only for a
            // plausible one.
            EXPECT_GT(snr.toDouble(), 10);
            EXPECT_LT(snr.toDouble(), 120);
            // Rounding to tenths must change nothing: 47.3 passes, 47.31 would become 47.3 and
            // fail.
            EXPECT_EQ(snr.toDouble(), std::round(snr.toDouble() * 10) / 10); // one decimal
        }
        // A missing key reads as an empty array, which fits the VOQ rows with their 0 tracks.
        const QJsonArray tracks = record.value("track_snr_db").toArray();
        EXPECT_EQ(tracks.size(), row.tracks);
        if (row.tracks == 1) {
            // With a single track the lowest figure of the container is that track's own; for a
            // silent source both are null.
            EXPECT_EQ(tracks[0], snr);
        }

        // The plain run writes the same output again and would skip it if the file of the JSON run
        // were still there.
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const CliResult human = Cli(row.arguments + QStringList{"--dest", Out(), row.source});
        const QString name = QFileInfo(row.source).fileName();
        const QString line =
            row.silent ? QString(" \"%1\": silent, no SNR").arg(name)
                       : QString(" \"%1\": SNR %2 dB%3")
                             .arg(name, QString::number(snr.toDouble(), 'f', 1), QLatin1StringView(row.note));
        // The filter must leave exactly this one line, so a figure that is printed twice or for
        // each stream fails.
        EXPECT_EQ(human.Rests().filter("SNR"), QStringList{line}) << human.out.toStdString();
    }
    QDir(Out()).removeRecursively();
    QDir().mkpath(Out());
    const CliResult packed =
        Cli({"--from", "voq", "--to", "jov", "--log", "json", "--dest", Out(), Src("tone.voq")});
    ASSERT_EQ(packed.status, kExitConverted) << packed.out.toStdString();
    // VOQ to JOV must leave the key out altogether; a null would mean a silent source.
    EXPECT_FALSE(packed.out.contains("snr_db")) << packed.out.toStdString();
}

// --probe of a WAVE source: its loop and cue points, and a cut file's frames as the file holds them.
TEST_F(CliRunTest, ProbeTellsAWavesLoopCuePointsAndWhatACutFileHolds) {
    // Appends a number as four bytes, lowest first, the order in which RIFF stores its sizes and
    // fields.
    const auto le32 = [](QByteArray& b, unsigned v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    // Puts the tag and the size before the body. It adds no pad byte, which is right as long as
    // the bodies have an even size, as the ones used here have.
    const auto chunk = [&](const char* id, const QByteArray& body) {
        QByteArray c = id;
        le32(c, static_cast<unsigned>(body.size()));
        return c + body;
    };
    // The size of the RIFF header counts what follows it, so the four bytes of "WAVE" are added to
    // the chunks.
    const auto riff = [&](const QByteArray& chunks) {
        QByteArray file = "RIFF";
        le32(file, static_cast<unsigned>(chunks.size() + 4));
        return file + "WAVE" + chunks;
    };
    // 8000 Hz, mono, 16 bits.
    const QByteArray fmt = QByteArray::fromHex("01000100401f0000803e000002001000");
    // 28 zero bytes and the first two numbers, 1 loop and 0 bytes of extra data, make the 36-byte
    // head of the chunk. The other six are the loop, from 4000 to 11999. Its end names the last
    // sample played, so the probe reports 12000 as the first one after it.
    QByteArray smpl(28, '\0');
    for (const unsigned v : {1u, 0u, 0u, 0u, 4000u, 11999u, 0u, 0u}) // loops, data; id, type, start, end, ...
        le32(smpl, v);
    QByteArray cue;
    le32(cue, 2);
    // The points are written in falling order and expected in rising order below, so the probe
    // must sort them. Each takes 24 bytes: number, position, the tag "data" and three fields left
    // at zero.
    for (const unsigned position : {8000u, 2000u}) {
        le32(cue, position / 1000);
        le32(cue, position);
        cue += "data";
        cue += QByteArray(12, '\0');
    }
    const QString looped = dir.filePath("looped.wav"), cut = dir.filePath("cut.wav");
    // True only when every byte was taken, so a short write cannot pass for the cut file.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(looped, riff(chunk("fmt ", fmt) + chunk("data", QByteArray(32000, '\0')) +
                                   chunk("smpl", smpl) + chunk("cue ", cue))));
    // The header states 16000 bytes, which are 8000 samples of 16 bits. The file has 44 bytes
    // before its data, 16044 in all; taking 14000 off the end leaves 2000 bytes of data, or 1000
    // samples.
    ASSERT_TRUE(write(cut, riff(chunk("fmt ", fmt) + chunk("data", QByteArray(16000, '\0'))).chopped(14000)));
    const CliResult text = Cli({"--probe", looped, cut});
    EXPECT_EQ(text.status, kExitConverted);
    // The first two texts come from the looped file, the last two from the cut one, which has
    // neither loop nor cue points.
    for (const char* want : {"  loop: 4000 to 12000\n", "  cue points: 2 (2000, 8000)\n",
                             "  samples: 1000 (the header states 8000)\n", "  cue points: none"})
        EXPECT_TRUE(text.out.contains(want)) << want << "\n" << text.out.toStdString();
    const CliResult json = Cli({"--probe", "--log", "json", looped});
    const QJsonObject record = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(record.value("loop_start").toDouble(), 4000);
    EXPECT_EQ(record.value("loop_end").toDouble(), 12000);
    EXPECT_EQ(record.value("cue_points").toArray(), (QJsonArray{2000, 8000}));
}

// --probe: what the information panel knows of each file, as JSON records or text; a file
// that cannot be read gets a record with its error and makes the status 1.
TEST_F(CliRunTest, ProbeTellsWhatThePanelKnows) {
    QFile broken(dir.filePath("broken.voq"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Long enough for a VOQ header but without its first bytes, so the probe must fail on the
    // content.
    broken.write(QByteArray(16, 'x'));
    broken.close();
    const QStringList good = {Src("tone.wav"), Src("tone.mp3"), Src("tone.voq"), Src("tone.jov")};
    // The two files that fail stand last, so the first four records can be compared with the list
    // of good files by position.
    const CliResult json = Cli(QStringList{"--probe", "--log", "json"} + good +
                               QStringList{broken.fileName(), dir.filePath("gone.wav")});
    EXPECT_EQ(json.status, kExitNotAll);
    const QStringList lines = json.out.split(u'\n', Qt::SkipEmptyParts);
    // Must be fatal, because the records are read by index from here on.
    ASSERT_EQ(lines.size(), 6) << json.out.toStdString();
    std::vector<QJsonObject> records;
    for (const QString& line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        records.push_back(doc.object());
    }
    // A sample count of -1 marks a kind whose record is not checked for one, here the MP3.
    struct Row {
        const char* kind;
        int channels;
        double rate;
        double samples; // -1: not stated
    };
    const Row rows[] = {
        {"wav", 2, 44100, 44100}, {"mp3", 2, 44100, -1}, {"voq", 2, 44100, 44100}, {"jov", 2, 44100, 44100}};
    // Goes over the four good files only; records 4 and 5 are the failed ones and are checked
    // after the loop.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const QJsonObject& r = records[i];
        SCOPED_TRACE(lines[static_cast<qsizetype>(i)].toStdString());
        EXPECT_EQ(r.value("file").toString(), good[static_cast<qsizetype>(i)]);
        EXPECT_EQ(r.value("kind").toString(), rows[i].kind);
        EXPECT_FALSE(r.contains("error"));
        EXPECT_EQ(r.value("channels").toInt(), rows[i].channels);
        EXPECT_EQ(r.value("sample_rate").toDouble(), rows[i].rate);
        if (rows[i].samples >= 0) {
            EXPECT_EQ(r.value("samples").toDouble(), rows[i].samples);
        }
        EXPECT_NEAR(r.value("seconds").toDouble(), 1.0, 0.05);
    }
    EXPECT_EQ(records[1].value("bit_rate").toDouble(), 128000);
    // The default of true makes a missing or wrongly typed field fail instead of reading as false.
    EXPECT_EQ(records[2].value("scrambled").toBool(true), false);
    // No loop is told by a null under the key; a missing key would not pass.
    EXPECT_TRUE(records[2].value("loop_start").isNull());
    // The container was made from a list with one WAV, hence one track with one phrase and one
    // entry in the formats.
    EXPECT_EQ(records[3].value("tracks").toInt(), 1);
    EXPECT_EQ(records[3].value("phrases").toInt(), 1);
    EXPECT_EQ(records[3].value("track_formats").toArray().size(), 1);
    // The text for the broken file is left open and must only be there, while a file that does not
    // exist has a fixed one.
    EXPECT_FALSE(records[4].value("error").toString().isEmpty());
    EXPECT_EQ(records[5].value("error").toString(), "does not exist");

    // Without the two bad files the same command ends with the status of full success.
    const CliResult text = Cli(QStringList{"--probe"} + good);
    EXPECT_EQ(text.status, kExitConverted);
    EXPECT_TRUE(text.out.contains("  kind: VOQ\n")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("  tracks: 1\n")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("  sample rate: 44100 Hz\n")) << text.out.toStdString();

    // The console's numbers are the same in every language (scripts read them).
    QProcess german;
    PrepareCli(german, QStringList{"--probe", Src("tone.wav")}, Cache(), dir.path());
    // Takes the environment that PrepareCli has set and changes one variable in it; starting from
    // an empty one would lose the rest.
    QProcessEnvironment env = german.processEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    german.setProcessEnvironment(env);
    german.start();
    ASSERT_TRUE(german.waitForFinished(60000));
    const QString germanOut = QString::fromUtf8(german.readAllStandardOutput());
    // German writes a comma as the decimal sign, so a number formatted by the locale would read
    // "1,000" here.
    EXPECT_TRUE(germanOut.contains("  length: 1.000 s\n")) << germanOut.toStdString();
}
