// sondrel-cli under faults, with the real executables: two runs racing for one output, a
// file-size limit that fills the "disk", a link at the output name, and the front end killed
// while its tool runs. Whatever happens, an output is whole or not there, and what was there
// before stays until a whole new file replaces it.
#include "CliOptions.h"
#include "CliTestSupport.h"
#include "tests/support/thread_limit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sondrel::cli;
using namespace sondrel::cli::test;

namespace {

// Everything in a folder, hidden entries too.
QStringList EntriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A process that died is gone or a zombie nobody reaped yet.
bool ProcessEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class CliFaultsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoreApp();
        fixtures_ = new QTemporaryDir;
        const QString tools = QStringLiteral(SONDREL_TOOL_DIR "/");
        // Two sources of one name in two folders, different enough to tell their outputs apart.
        ok_ = true;
        for (const auto& [folder, frequency] : {std::pair{"A", 440}, std::pair{"B", 880}}) {
            const QString base = fixtures_->filePath(QString::fromLatin1(folder));
            QDir().mkpath(base);
            ok_ = ok_ && SoxTone(base + "/x.wav", 44100, 2, 8.0, frequency) &&
                  LameMp3(base + "/x.wav", base + "/x.mp3") &&
                  RunProgram(tools + "wav2voq", {base + "/x.wav", base + "/x.voq"});
        }
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(ok_) << "sox, lame or a tool of the build did not make the fixtures";
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(Out());
    }
    static QString Src(const char* folder, const QString& name) {
        return fixtures_->filePath(QString::fromLatin1(folder) + u'/' + name);
    }
    QString Out(const QString& name = {}) const { return dir.filePath("out/" + name); }
    QString Cache() const { return dir.filePath("cache"); }
    CliResult Cli(const QStringList& arguments) const { return RunCli(arguments, Cache(), dir.path()); }

    static inline QTemporaryDir* fixtures_ = nullptr;
    static inline bool ok_ = false;
    QTemporaryDir dir;
};

struct RouteRow {
    const char* from;
    const char* to;
    const char* source; // x.<from>
    const char* output;
};
const RouteRow kRoutes[] = {
    {"wav", "voq", "x.wav", "x.voq"},
    {"voq", "wav", "x.voq", "x.wav"},
    {"mp3", "wav", "x.mp3", "x.wav"},
    {"wav", "jov", "x.wav", "x.jov"},
};

// Two runs convert A/x and B/x into one folder at the same time. Without --overwrite exactly
// one wins and the other says the output exists; with it, the output is one whole result.
TEST_F(CliFaultsTest, TwoRunsIntoOneDestinationNeverMixOrLoseTheirResult) {
    for (const RouteRow& route : kRoutes) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(route.from) + " to " + route.to + (overwrite ? ", --overwrite" : ""));
            // What each run writes alone.
            QByteArray alone[2];
            for (int k = 0; k < 2; ++k) {
                const QString own = dir.filePath(QStringLiteral("alone%1").arg(k));
                QDir().mkpath(own);
                const CliResult result = Cli({"--from", route.from, "--to", route.to, "--dest", own,
                                              Src(k == 0 ? "A" : "B", route.source)});
                ASSERT_EQ(result.status, kExitConverted) << result.out.toStdString();
                alone[k] = ReadAll(own + u'/' + route.output);
                QDir(own).removeRecursively();
            }
            ASSERT_NE(alone[0], alone[1]);

            QDir(Out()).removeRecursively();
            QDir().mkpath(Out());
            QProcess runs[2];
            for (int k = 0; k < 2; ++k) {
                QStringList arguments{"--from", route.from, "--to", route.to, "--dest", Out()};
                if (overwrite) arguments.append("--overwrite");
                arguments.append(Src(k == 0 ? "A" : "B", route.source));
                PrepareCli(runs[k], arguments, dir.filePath(QStringLiteral("cache%1").arg(k)), dir.path());
            }
            for (QProcess& run : runs)
                run.start();
            int converted = 0;
            int kept = 0;
            for (QProcess& run : runs) {
                ASSERT_TRUE(run.waitForFinished(60000));
                const QString out = QString::fromUtf8(run.readAllStandardOutput());
                if (run.exitCode() == kExitConverted && out.contains("\" successfully converted!")) {
                    ++converted;
                } else {
                    EXPECT_EQ(run.exitCode(), kExitNotAll) << out.toStdString();
                    EXPECT_TRUE(out.contains("\"x.") && out.contains(" already exists!"))
                        << out.toStdString();
                    ++kept;
                }
            }
            EXPECT_EQ(converted, overwrite ? 2 : 1);
            EXPECT_EQ(kept, overwrite ? 0 : 1);
            const QByteArray result = ReadAll(Out(route.output));
            EXPECT_TRUE(result == alone[0] || result == alone[1]) << "a mix of both runs";
            EXPECT_EQ(EntriesOf(Out()), QStringList{route.output}); // nothing beside it
        }
    }
}

// A file-size limit stands for a full disk: the write fails, the file is reported as not
// converted, nothing half is left under the name, and an old output stays as it was.
TEST_F(CliFaultsTest, AFullDiskLosesNothingAndPassesForNothing) {
    for (const RouteRow& route : kRoutes) {
        for (const bool old : {false, true}) {
            SCOPED_TRACE(std::string(route.from) + " to " + route.to + (old ? ", an old output" : ""));
            QDir(Out()).removeRecursively();
            QDir().mkpath(Out());
            if (old) {
                ASSERT_TRUE(WriteBytes(Out(route.output), "the old output"));
            }
            QProcess run;
            PrepareCli(run,
                       {"--from", route.from, "--to", route.to, "--overwrite", "--dest", Out(),
                        Src("A", route.source)},
                       Cache(), dir.path());
            // Every output here is larger than 64 KiB; the sources are only read.
            run.setChildProcessModifier([] {
                const rlimit limit{64 * 1024, 64 * 1024};
                (void)::setrlimit(RLIMIT_FSIZE, &limit);
            });
            run.start();
            ASSERT_TRUE(run.waitForFinished(60000));
            const QString out = QString::fromUtf8(run.readAllStandardOutput());
            EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.exitCode(), kExitNotAll) << out.toStdString();
            EXPECT_FALSE(out.contains("successfully converted!")) << out.toStdString();
            EXPECT_TRUE(out.contains(" 0 converted, 0 skipped, 1 failed")) << out.toStdString();
            // The writer's failure says which it was.
            if (std::string(route.from) == "mp3" && std::string(route.to) == "wav") {
                EXPECT_TRUE(
                    out.contains("Create file error! (the file would be larger than the file-size limit)"))
                    << out.toStdString();
            }
            if (old) {
                EXPECT_EQ(ReadAll(Out(route.output)), "the old output");
                EXPECT_EQ(EntriesOf(Out()), QStringList{route.output});
            } else {
                EXPECT_TRUE(EntriesOf(Out()).isEmpty()) << EntriesOf(Out()).join(", ").toStdString();
            }
            EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
        }
    }
}

// Writes `text` into /proc/self/`name`; false when it cannot (in a child before exec: no allocation).
bool WriteSelf(const char* name, const char* text) {
    char path[64] = "/proc/self/";
    std::strncat(path, name, sizeof path - std::strlen(path) - 1);
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    return written;
}

// Runs `run` in a user and mount namespace of its own, with a 1 MiB tmpfs at `mountPoint` (filled up
// first with `fill`). Such a run ends with 77 when the system gives no namespace.
void OnOwnTmpfs(QProcess& run, const QByteArray& mountPoint, bool fill) {
    const uid_t user = ::getuid();
    const gid_t group = ::getgid();
    run.setChildProcessModifier([=] {
        char map[64];
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteSelf("setgroups", "deny")) ::_exit(77);
        std::snprintf(map, sizeof map, "0 %u 1\n", static_cast<unsigned>(user));
        if (!WriteSelf("uid_map", map)) ::_exit(77);
        std::snprintf(map, sizeof map, "0 %u 1\n", static_cast<unsigned>(group));
        if (!WriteSelf("gid_map", map)) ::_exit(77);
        if (::mount("none", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0) ::_exit(77);
        if (!fill) return;
        char path[4096];
        std::snprintf(path, sizeof path, "%s/filler", mountPoint.constData());
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        static const char block[4096] = {};
        while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
        }
        if (fd >= 0) ::close(fd);
    });
}

// A cache folder on a full disk: the run says that it is full.
TEST_F(CliFaultsTest, AFullCacheFolderIsNamedAsFull) {
    const QString smallCache = dir.filePath("full-cache");
    QDir().mkpath(smallCache);
    QProcess run;
    PrepareCli(run, {"--from", "wav", "--to", "voq", "--dest", Out(), Src("A", "x.wav")}, smallCache,
               dir.path());
    OnOwnTmpfs(run, QFile::encodeName(smallCache), /*fill=*/true);
    run.start();
    ASSERT_TRUE(run.waitForFinished(60000));
    if (run.exitCode() == 77) GTEST_SKIP() << "no mount namespace of our own on this machine";
    const QString all = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
    EXPECT_NE(run.exitCode(), 0);
    EXPECT_TRUE(all.contains("its lock file cannot be made: the cache folder's disk is full"))
        << all.toStdString();
}

// A resampling step whose WAV would not fit where it goes fails before it writes: the cache
// folder lies on a 1 MiB file system (a tmpfs in a mount namespace of the run's own), and the
// step would write 1.9 MB there.
TEST_F(CliFaultsTest, AStepThatWouldFillTheCacheFailsBeforeItWrites) {
    const QString in = dir.filePath("in");
    QDir().mkpath(in);
    ASSERT_TRUE(RunProgram(
        "sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", in + "/x.wav", "synth", "10", "sine", "440"}));
    const QString smallCache = dir.filePath("small-cache");
    QDir().mkpath(smallCache);
    QDir().mkpath(Out());
    QProcess run;
    PrepareCli(run, {"--from", "wav", "--to", "voq", "--sample", "96000", "--dest", Out(), in + "/x.wav"},
               smallCache, dir.path());
    OnOwnTmpfs(run, QFile::encodeName(smallCache), /*fill=*/false);
    run.start();
    ASSERT_TRUE(run.waitForFinished(60000));
    if (run.exitCode() == 77) GTEST_SKIP() << "no mount namespace of our own on this machine";
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    EXPECT_EQ(run.exitCode(), kExitNotAll) << out.toStdString();
    EXPECT_TRUE(out.contains(" \"x.wav\" could not be converted! (the WAV file would take 1920044 bytes, \""))
        << out.toStdString();
    EXPECT_TRUE(EntriesOf(Out()).isEmpty());
}

// A link at the output name is never written through: kept, or with --overwrite replaced by
// the new file while its target stays as it was. A dangling link makes no file at its target.
TEST_F(CliFaultsTest, ALinkAtTheOutputNameIsNotFollowed) {
    const QString victim = dir.filePath("victim.wav");
    for (const RouteRow& route : kRoutes) {
        for (const bool overwrite : {false, true}) {
            for (const bool dangling : {false, true}) {
                SCOPED_TRACE(std::string(route.from) + " to " + route.to +
                             (overwrite ? ", --overwrite" : "") + (dangling ? ", dangling" : ""));
                QDir(Out()).removeRecursively();
                QDir().mkpath(Out());
                QFile::remove(victim);
                if (!dangling) {
                    ASSERT_TRUE(WriteBytes(victim, "not yours"));
                }
                ASSERT_TRUE(QFile::link(victim, Out(route.output)));
                QStringList arguments{"--from", route.from, "--to", route.to, "--dest", Out()};
                if (overwrite) arguments.append("--overwrite");
                const CliResult result = Cli(arguments + QStringList{Src("A", route.source)});
                if (dangling) {
                    EXPECT_FALSE(QFileInfo::exists(victim));
                } else {
                    EXPECT_EQ(ReadAll(victim), "not yours");
                }
                const QFileInfo output(Out(route.output));
                if (overwrite) {
                    EXPECT_EQ(result.status, kExitConverted) << result.out.toStdString();
                    EXPECT_FALSE(output.isSymLink());
                    EXPECT_GT(output.size(), 1000);
                } else {
                    EXPECT_EQ(result.status, kExitNotAll) << result.out.toStdString();
                    EXPECT_TRUE(result.out.contains(" already exists!")) << result.out.toStdString();
                    EXPECT_TRUE(output.isSymLink());
                }
                EXPECT_EQ(EntriesOf(Out()), QStringList{route.output});
            }
        }
    }
}

// kill -9 of the front end while its tool runs: the tool ends with it instead of running on
// and writing its output, and the next run removes the dead run's temporary folder. The
// front end is copied beside a stand-in tool that would run for half a minute.
TEST_F(CliFaultsTest, AToolDoesNotOutliveAKilledFrontEnd) {
    StandInProgram program;
    ASSERT_TRUE(program.Make("voq2wav", "echo $$ > \"$0.started\"\nsleep 30\nprintf RIFF > \"$2\"\n"));
    QProcess run;
    PrepareCli(run, {"--from", "voq", "--to", "wav", "--dest", Out(), Src("A", "x.voq")}, Cache(),
               dir.path());
    run.setProgram(program.cli);
    run.start();
    ASSERT_TRUE(run.waitForStarted());
    const pid_t toolPid = program.WaitForStart();
    ASSERT_GT(toolPid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), SIGKILL), 0);
    ASSERT_TRUE(run.waitForFinished(10000));

    QElapsedTimer waited;
    waited.start();
    while (!ProcessEnded(toolPid) && waited.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_TRUE(ProcessEnded(toolPid)) << "the tool runs on as an orphan";
    if (!ProcessEnded(toolPid)) (void)::kill(toolPid, SIGKILL);
    EXPECT_TRUE(EntriesOf(Out()).isEmpty());
    EXPECT_FALSE(TempFoldersLeft(Cache()).isEmpty()); // the killed run could not clean up
    const CliResult next = Cli({"--from", "voq", "--to", "wav", "--dest", Out(), Src("A", "x.voq")});
    EXPECT_EQ(next.status, kExitConverted) << next.out.toStdString();
    EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
}

// What a route reads is checked as it is: a folder, a FIFO, a device or a /proc file is named
// for what it is; an AIFF file is a WAVE-kind source; an MP3 route takes only MP3 files; a
// WAVE without a sample, one at a rate no recording has and an RF64 file are refused by both WAVE
// routes alike, naming why; an AIFF-C file of plain samples converts.
TEST_F(CliFaultsTest, SourcesAreTakenForWhatTheyAre) {
    const QString in = dir.filePath("in");
    QDir().mkpath(in + "/folder.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(in + "/fifo.wav").constData(), 0600), 0);
    ASSERT_TRUE(RunProgram("sox", {Src("A", "x.wav"), "-r", "32000", "-c", "1", in + "/x.aiff"}));
    ASSERT_TRUE(
        RunProgram("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", in + "/zero.wav", "trim", "0", "0"}));
    ASSERT_TRUE(QFile::copy(Src("A", "x.wav"), in + "/wave.mp3"));
    ASSERT_TRUE(RunProgram("sox", {Src("A", "x.wav"), "-t", "aifc", in + "/c.aiff"}));
    // A header that says 1 Hz: resampled to 32000 Hz, 176 KB took 2 GB of memory and 4 GB of disk.
    ASSERT_TRUE(RunProgram(
        "sox", {"-n", "-r", "1000", "-c", "1", "-b", "16", in + "/slow.wav", "synth", "1", "sine", "100"}));
    {
        QFile slow(in + "/slow.wav");
        ASSERT_TRUE(slow.open(QIODevice::ReadWrite));
        QByteArray bytes = slow.readAll();
        const qsizetype fmt = bytes.indexOf("fmt ");
        ASSERT_GE(fmt, 0);
        const char one[8] = {1, 0, 0, 0, 2, 0, 0, 0}; // 1 Hz, 2 bytes a second
        bytes.replace(fmt + 12, 8, one, 8);
        ASSERT_TRUE(slow.seek(0));
        ASSERT_EQ(slow.write(bytes), bytes.size());
    }
    {
        // An RF64 file: "RF64", a ds64 chunk with the 64-bit sizes, then fmt and data.
        QFile wave(Src("A", "x.wav"));
        ASSERT_TRUE(wave.open(QIODevice::ReadOnly));
        QByteArray rf64 = wave.readAll();
        rf64.replace(0, 4, "RF64");
        rf64.insert(12, QByteArray("ds64\x1c\0\0\0", 8) + QByteArray(28, '\0'));
        QFile out(in + "/big.wav");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(rf64), rf64.size());
    }
    {
        // A WAVE over 4 GiB whose sizes wrapped: its samples a hole past what the sizes say.
        ASSERT_TRUE(RunProgram(
            "sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", in + "/huge.wav", "trim", "0", "0.01"}));
        QFile huge(in + "/huge.wav");
        ASSERT_TRUE(huge.resize(huge.size() + (qint64{1} << 32)));
    }
    const bool ogg = RunProgram("sox", {Src("A", "x.wav"), in + "/x.ogg"}) &&
                     QFile::rename(in + "/x.ogg", in + "/ogg.mp3");

    struct Row {
        const char* name;
        QStringList arguments;
        QString source;
        QString line; // the file's line
    };
    const QStringList toVoq{"--from", "wav", "--to", "voq"};
    const QStringList toJov{"--from", "wav", "--to", "jov"};
    std::vector<Row> rows = {
        {"a folder", toVoq, in + "/folder.wav", " \"folder.wav\" is a folder! -> Skiped!"},
        {"a FIFO", toVoq, in + "/fifo.wav", " \"fifo.wav\" is not a regular file! -> Skiped!"},
        {"a device", toJov, "/dev/zero", " \"zero\" is not a regular file! -> Skiped!"},
        {"a /proc file", toVoq, "/proc/cpuinfo", " \"cpuinfo\" is not a regular file! -> Skiped!"},
        {"a folder, short skip text",
         {"--from", "voq", "--to", "wav"},
         in + "/folder.wav",
         " \"folder.wav\" is a folder!"},
        {"AIFF to VOQ", toVoq, in + "/x.aiff", " \"x.aiff\" successfully converted!"},
        {"AIFF to VOQ, resampled, with a loop", toVoq + QStringList{"--sample", "16000", "--loop"},
         in + "/x.aiff", " \"x.aiff\" successfully converted!"},
        {"AIFF to JOV", toJov, in + "/x.aiff", " \"x.aiff\" successfully converted!"},
        {"AIFF to JOV, resampled", toJov + QStringList{"--sample", "44100"}, in + "/x.aiff",
         " \"x.aiff\" successfully converted!"},
        {"no samples to VOQ", toVoq, in + "/zero.wav",
         " \"zero.wav\" could not be converted! (the file holds no samples)"},
        {"no samples to JOV", toJov, in + "/zero.wav",
         " \"zero.wav\" could not be converted! (the file holds no samples)"},
        {"AIFF-C of plain samples", toJov, in + "/c.aiff", " \"c.aiff\" successfully converted!"},
        {"RF64", toVoq, in + "/big.wav",
         " \"big.wav\" could not be converted! (an RF64 file (a WAVE with 64-bit sizes), which is not read "
         "here)"},
        {"1 Hz to VOQ, resampled", toVoq + QStringList{"--sample", "32000"}, in + "/slow.wav",
         " \"slow.wav\" could not be converted! (sample rate 1 Hz is out of range (1000 to 768000 Hz))"},
        {"over 4 GiB, resampled", toVoq + QStringList{"--sample", "22050"}, in + "/huge.wav",
         " \"huge.wav\" could not be converted! (the file is larger than 4 GiB and its header's sizes "
         "wrapped: "
         "it converts only at its own rate)"},
        {"1 Hz to JOV", toJov, in + "/slow.wav",
         " \"slow.wav\" could not be converted! (sample rate 1 Hz is out of range (1000 to 768000 Hz))"},
    };
    QStringList mp3Sources{in + "/wave.mp3"};
    if (ogg) mp3Sources.append(in + "/ogg.mp3");
    for (const QString& source : mp3Sources)
        for (const char* to : {"wav", "voq", "jov"})
            rows.push_back(
                {"not an MP3",
                 {"--from", "mp3", "--to", to},
                 source,
                 QStringLiteral(" \"%1\" is not a valid MP3 file!").arg(QFileInfo(source).fileName())});
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ": " + row.arguments.join(' ').toStdString());
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const CliResult result = Cli(row.arguments + QStringList{"--dest", Out(), row.source});
        const QStringList rests = sondrel::test::WithoutFigureLines(result.Rests());
        ASSERT_GE(rests.size(), 4) << result.out.toStdString() << result.err.toStdString();
        EXPECT_EQ(rests[3], row.line);
        const bool converted = row.line.endsWith("successfully converted!");
        EXPECT_EQ(result.status, converted ? kExitConverted : kExitNotAll);
        EXPECT_EQ(EntriesOf(Out()).size(), converted ? 1 : 0);
    }
    // An AIFF source encoded as it is gets its loop from its frame count.
    const CliResult looped = Cli(toVoq + QStringList{"--loop", "--dest", Out(), in + "/x.aiff"});
    EXPECT_EQ(looped.status, kExitConverted) << looped.out.toStdString();
    EXPECT_FALSE(looped.out.contains("without loop")) << looped.out.toStdString();
}

// The records of a --log json run by source.
QHash<QString, QJsonObject> RecordsBySource(const QString& out) {
    QHash<QString, QJsonObject> records;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        records.insert(record.value("source").toString(), record);
    }
    return records;
}

// Outputs of one run that meet are found before the first conversion: the later file fails
// naming both sources and the output (with or without --overwrite, whatever --jobs), and an
// output that is the source itself is refused; nothing is asked, nothing "already exists".
TEST_F(CliFaultsTest, OutputsThatMeetInOneRunFailTheLaterFile) {
    const QString in = dir.filePath("in");
    QDir().mkpath(in);
    ASSERT_TRUE(RunProgram("sox", {Src("B", "x.wav"), in + "/x.aiff"}));
    // A container of two tracks (x00.wav and x01.wav by track) beside one whose first stream is x00.wav.
    const QString tools = QStringLiteral(SONDREL_TOOL_DIR "/");
    ASSERT_TRUE(WriteBytes(in + "/two.lst", (Src("A", "x.wav") + "\n" + Src("B", "x.wav") + "\n").toUtf8()));
    ASSERT_TRUE(RunProgram(tools + "wav2jov", {in + "/two.lst", in + "/x.jov"}));
    ASSERT_TRUE(WriteBytes(in + "/one.lst", (Src("B", "x.wav") + "\n").toUtf8()));
    ASSERT_TRUE(RunProgram(tools + "wav2jov", {in + "/one.lst", in + "/x00.jov"}));
    // Every stream of x.jov and of x.bin is named x<track><phrase>.voq.
    ASSERT_TRUE(QFile::copy(in + "/x00.jov", in + "/x.bin"));
    // VOQ streams named as their own outputs would be.
    const QString own = dir.filePath("own");
    QDir().mkpath(own);

    struct Row {
        const char* name;
        QStringList arguments;
        QStringList sources;
        QString output; // what the later source meets; empty: the output is the source itself
    };
    const QStringList voqToJov{"--from", "voq", "--to", "jov", "--use-source-dir", "--overwrite"};
    const std::vector<Row> rows = {
        {"WAVE and AIFF of one name",
         {"--from", "wav", "--to", "voq", "--dest", Out()},
         {Src("A", "x.wav"), in + "/x.aiff"},
         Out("x.voq")},
        {"with --overwrite and --jobs 4",
         {"--from", "wav", "--to", "voq", "--dest", Out(), "--overwrite", "--jobs", "4"},
         {Src("A", "x.wav"), in + "/x.aiff"},
         Out("x.voq")},
        {"one stream name in two sources",
         {"--from", "mp3", "--to", "jov", "--dest", Out(), "--overwrite"},
         {Src("A", "x.mp3"), Src("B", "x.mp3")},
         Out("x.jov")},
        {"a track of one container and the first stream of another",
         {"--from", "jov", "--to", "wav", "--streams", "tracks", "--dest", Out(), "--overwrite"},
         {in + "/x.jov", in + "/x00.jov"},
         Out("x00.wav")},
        {"every stream of two containers of one name less its extension",
         {"--from", "jov", "--to", "voq", "--streams", "each", "--dest", Out()},
         {in + "/x.jov", in + "/x.bin"},
         QString()},
        {"a VOQ named as its JOV output", voqToJov, {own + "/x.jov"}, QString()},
        {"a VOQ named as its BIN output",
         voqToJov + QStringList{"--ext", "bin"},
         {own + "/z.bin"},
         QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        for (const char* name : {"x.jov", "z.bin"}) {
            QFile::remove(own + u'/' + name);
            ASSERT_TRUE(QFile::copy(Src("A", "x.voq"), own + u'/' + name));
        }
        const CliResult result = Cli(row.arguments + QStringList{"--log", "json"} + row.sources);
        EXPECT_EQ(result.status, kExitNotAll) << result.out.toStdString();
        const QHash<QString, QJsonObject> records = RecordsBySource(result.out);
        const QString later = row.sources.last();
        const QString message = records.value(later).value("message").toString();
        EXPECT_EQ(records.value(later).value("status").toString(), "failed") << result.out.toStdString();
        EXPECT_TRUE(records.value(later).value("outputs").toArray().isEmpty());
        EXPECT_FALSE(result.out.contains("already exists")) << result.out.toStdString();
        if (row.output.isEmpty() && row.sources.size() == 1) {
            EXPECT_TRUE(message.endsWith("is the source itself)")) << message.toStdString();
            EXPECT_EQ(ReadAll(later), ReadAll(Src("A", "x.voq"))) << "the source was replaced";
            continue;
        }
        const QString first = row.sources.first();
        EXPECT_EQ(records.value(first).value("status").toString(), "converted") << result.out.toStdString();
        if (row.output.isEmpty()) {
            // x.jov writes x00000.voq, which x.bin would write too.
            EXPECT_EQ(message, QStringLiteral("\"x.bin\" could not be converted! (it would write \"%1\", "
                                              "which \"%2\" writes in this run)")
                                   .arg(Out("x00000.voq"), first));
            continue;
        }
        // Sources of one name are named by their paths, in every line.
        const bool shared = QFileInfo(first).fileName() == QFileInfo(later).fileName();
        EXPECT_EQ(message, QStringLiteral("\"%1\" could not be converted! (it would write \"%2\", which "
                                          "\"%3\" writes in this run)")
                               .arg(shared ? later : QFileInfo(later).fileName(), row.output, first));
        if (shared) {
            EXPECT_EQ(records.value(first).value("message").toString(),
                      u'"' + first + QStringLiteral("\" successfully converted!"));
        }
        EXPECT_TRUE(records.value(first).value("outputs").toArray().contains(row.output))
            << result.out.toStdString();
    }
}

// The key reaches a tool through its key file only: SONDREL_KEY is not in the tool's
// environment, and a key file that others can read gets a warning (it still works).
TEST_F(CliFaultsTest, TheKeyReachesAToolThroughItsKeyFileOnly) {
    StandInProgram program;
    ASSERT_TRUE(program.Make("voq2wav", "env > \"$0.env\"\nexit 1\n"));
    const QString key = dir.filePath("key.txt");
    ASSERT_TRUE(WriteBytes(key, "the team's key\n"));
    struct Row {
        const char* name;
        bool environment; // SONDREL_KEY set, else --key-file
        QFileDevice::Permissions mode;
        QString warning; // on standard error, or empty for none
    };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString open =
        QStringLiteral("sondrel-cli: warning: the key file \"%1\" can be read by %2 (mode %3): "
                       "only its owner should read it (chmod 600)\n");
    const Row rows[] = {
        {"from the environment", true, owner, {}},
        {"from a private file", false, owner, {}},
        {"from a file the group can read", false, owner | QFileDevice::ReadGroup,
         open.arg(key, "its group", "0640")},
        {"from a file every user can read", false, owner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
         open.arg(key, "every user", "0644")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QFile::setPermissions(key, row.mode));
        QFile::remove(program.tool + ".env");
        QProcess run;
        QStringList arguments{"--from", "voq", "--to", "wav", "--dest", Out(), Src("A", "x.voq")};
        if (!row.environment) arguments += QStringList{"--key-file", key};
        PrepareCli(run, arguments, Cache(), dir.path());
        QProcessEnvironment environment = run.processEnvironment();
        if (row.environment) environment.insert("SONDREL_KEY", "the team's key");
        run.setProcessEnvironment(environment);
        run.setProgram(program.cli);
        run.start();
        ASSERT_TRUE(run.waitForFinished(30000));
        const QString err = QString::fromUtf8(run.readAllStandardError());
        const QByteArray toolEnvironment = ReadAll(program.tool + ".env");
        ASSERT_FALSE(toolEnvironment.isEmpty()) << "the stand-in tool did not run";
        EXPECT_FALSE(toolEnvironment.contains("SONDREL_KEY")) << toolEnvironment.toStdString();
        EXPECT_FALSE(toolEnvironment.contains("team's key"));
        EXPECT_EQ(err, row.environment ? QStringLiteral("sondrel-cli: the key is taken from SONDREL_KEY\n")
                                       : row.warning);
    }
}

// In another user's home (the superuser with a user's HOME and no XDG_CACHE_HOME) nothing is
// made: the temporary folder goes under the runtime folder, or the temporary folder without one.
TEST_F(CliFaultsTest, NothingIsMadeInAnotherUsersHome) {
    QString home = dir.filePath("home");
    QDir().mkpath(home);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    } else {
        home = QStringLiteral("/"); // the superuser's
    }
    const QString runtime = dir.filePath("runtime");
    const QString tmp = dir.filePath("tmp");
    for (const QString& folder : {runtime, tmp}) {
        QDir().mkpath(folder);
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner));
    }
    struct Row {
        const char* name;
        bool runtime; // XDG_RUNTIME_DIR set
        QString base; // where the run's folder was
    };
    const Row rows[] = {
        {"with a runtime folder", true, runtime + "/sondrel"},
        {"without one", false, tmp + QStringLiteral("/sondrel-%1").arg(::geteuid())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess run;
        PrepareCli(run, {"--from", "voq", "--to", "wav", "--overwrite", "--dest", Out(), Src("A", "x.voq")},
                   Cache(), dir.path());
        QProcessEnvironment environment = run.processEnvironment();
        environment.remove("XDG_CACHE_HOME");
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("HOME", home);
        environment.insert("TMPDIR", tmp);
        if (row.runtime) environment.insert("XDG_RUNTIME_DIR", runtime);
        run.setProcessEnvironment(environment);
        run.start();
        ASSERT_TRUE(run.waitForFinished(30000));
        EXPECT_EQ(run.exitCode(), kExitConverted)
            << run.readAllStandardOutput().toStdString() << run.readAllStandardError().toStdString();
        if (home != QStringLiteral("/")) {
            EXPECT_EQ(EntriesOf(home), QStringList());
        }
        EXPECT_TRUE(QFileInfo(row.base).isDir());
        EXPECT_EQ(EntriesOf(row.base), QStringList()) << "the run's own folder is gone";
    }
}

// Under a limit of open files the front end raises its soft limit to the hard one and fits the
// files it converts at once to what is left (it said nothing and crashed in its event loop, or
// failed files as if their tool were missing); where not even one file fits, each fails saying so.
TEST_F(CliFaultsTest, AnOpenFileLimitFitsTheFilesAtOnceOrFailsThemSayingSo) {
    const QString in = dir.filePath("in");
    QDir().mkpath(in);
    QStringList sources;
    for (int i = 0; i < 40; ++i) {
        sources.append(in + QStringLiteral("/t%1.voq").arg(i));
        ASSERT_TRUE(QFile::copy(Src("A", "x.voq"), sources.back()));
    }
    struct Row {
        const char* name;
        rlim_t soft, hard;
        QString err;    // on standard error
        bool converted; // every file, else every file fails naming the limit
    };
    std::vector<Row> rows = {
        {"soft and hard 64", 64, 64,
         "sondrel-cli: 2 files at once instead of 15: only 64 files may be open (ulimit -n)\n", true},
        {"soft 64, hard 4096", 64, 4096, "", true},
    };
    // The sanitizers' runtime checks memory through descriptors of its own: at 12 it reports
    // faults that are none.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    rows.push_back({"soft and hard 12", 12, 12,
                    "sondrel-cli: 1 file at once instead of 15: only 12 files may be open (ulimit -n)\n",
                    false});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        QProcess run;
        PrepareCli(run,
                   QStringList{"--from", "voq", "--to", "wav", "--jobs", "15", "--dest", Out()} + sources,
                   Cache(), dir.path());
        run.setChildProcessModifier([soft = row.soft, hard = row.hard] {
            const rlimit limit{soft, hard};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        });
        run.start();
        ASSERT_TRUE(run.waitForFinished(60000));
        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        // Files that fail to start their tool may add the message of each.
        EXPECT_TRUE(row.converted ? err == row.err : err.startsWith(row.err)) << err.toStdString();
        EXPECT_EQ(run.exitCode(), row.converted ? kExitConverted : kExitNotAll) << out.toStdString();
        EXPECT_EQ(EntriesOf(Out()).size(), row.converted ? sources.size() : 0);
        if (!row.converted) {
            const QRegularExpression failed(
                "\"t\\d+\\.voq\" could not be converted! \\(.*too many open files: the "
                "limit of 12 \\(ulimit -n\\) is reached\\)$");
            int named = 0;
            for (const QString& line : out.split(u'\n'))
                named += failed.match(line).hasMatch() ? 1 : 0;
            EXPECT_EQ(named, sources.size()) << out.toStdString();
        }
        EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
    }
}

// Runs that start and end at the same moment on one cache folder never take another's folder
// for one left behind: none touches another's lock, each says nothing on standard error, and
// every folder is gone at the end.
TEST_F(CliFaultsTest, RunsSideBySideOnOneCacheFolderLeaveEachOtherAlone) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int k = 0; k < 15; ++k) {
            runs.push_back(std::make_unique<QProcess>());
            PrepareCli(*runs.back(),
                       {"--from", "voq", "--to", "wav", "--overwrite", "--dest", Out(),
                        k == 0 ? Src("A", "x.voq") : dir.filePath("missing.voq")},
                       Cache(), dir.path());
            runs.back()->start();
        }
        for (auto& run : runs) {
            ASSERT_TRUE(run->waitForFinished(60000));
            EXPECT_EQ(QString::fromUtf8(run->readAllStandardError()), QString());
        }
        EXPECT_EQ(runs.front()->exitCode(), kExitConverted);
        EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
    }
}

// A source path of more than 4096 bytes, and relative names below a working folder that deep,
// are converted on the JOV routes too (jov2voq runs in the temporary folder, where a relative
// name means nothing); the records give the paths as the command line gave them.
TEST_F(CliFaultsTest, PathsLongerThanTheSystemTakesAreConverted) {
    const QString name(200, u'd');
    QStringList names(22, name); // 22 x 201 bytes below dir
    const QString deep = dir.path() + u'/' + names.join(u'/');
    ASSERT_GT(deep.size(), 4096);
    ASSERT_TRUE(RunProgram("mkdir", {"-p", deep}));
    const QByteArray step = QFile::encodeName(dir.path());
    // Into the deep folder one name at a time, in the child between fork and exec.
    const auto intoDeep = [step, component = QFile::encodeName(name)] {
        if (::chdir(step.constData()) != 0) ::_exit(126);
        for (int i = 0; i < 22; ++i)
            if (::chdir(component.constData()) != 0) ::_exit(126);
    };
    const auto inDeep = [&](const QString& program, const QStringList& arguments) {
        QProcess run;
        PrepareCli(run, arguments, Cache(), dir.path());
        run.setProgram(program);
        run.setChildProcessModifier(intoDeep);
        run.start();
        EXPECT_TRUE(run.waitForFinished(60000));
        return QString::fromUtf8(run.readAllStandardOutput());
    };
    inDeep("cp", {Src("A", "x.wav"), Src("A", "x.voq"), "."});
    inDeep("mkdir", {"o"});

    struct Row {
        const char* name;
        QStringList arguments;
        QString source; // as given
        QString output; // as the record gives it
    };
    const std::vector<Row> rows = {
        {"WAV to JOV beside a relative source",
         {"--from", "wav", "--to", "jov", "--use-source-dir"},
         "x.wav",
         "./x.jov"},
        {"JOV to VOQ into a relative folder",
         {"--from", "jov", "--to", "voq", "--dest", "o"},
         "x.jov",
         "./o/x.voq"},
        {"JOV to WAV beside it",
         {"--from", "jov", "--to", "wav", "--use-source-dir", "--overwrite"},
         "x.jov",
         "./x.wav"},
        {"VOQ to JOV", {"--from", "voq", "--to", "jov", "--dest", "o", "--ext", "bin"}, "x.voq", "./o/x.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = inDeep(CliPath(), row.arguments + QStringList{"--log", "json", row.source});
        const QJsonObject record = RecordsBySource(out).value(row.source);
        EXPECT_EQ(record.value("status").toString(), "converted") << out.toStdString();
        EXPECT_EQ(record.value("outputs").toArray(), QJsonArray{row.output}) << out.toStdString();
    }
    // The absolute path from a folder of ordinary depth.
    for (const char* from : {"wav", "voq"}) {
        SCOPED_TRACE(from);
        const QString source = deep + "/x." + from;
        const CliResult result =
            Cli({"--from", from, "--to", "jov", "--overwrite", "--dest", Out(), "--log", "json", source});
        EXPECT_EQ(RecordsBySource(result.out).value(source).value("status").toString(), "converted")
            << result.out.toStdString();
        EXPECT_TRUE(QFileInfo(Out("x.jov")).isFile());
    }
    // And into the deep folder by its absolute path.
    const CliResult into = Cli(
        {"--from", "wav", "--to", "voq", "--overwrite", "--dest", deep, "--log", "json", deep + "/x.wav"});
    const QJsonObject record = RecordsBySource(into.out).value(deep + "/x.wav");
    EXPECT_EQ(record.value("status").toString(), "converted")
        << into.out.toStdString() << into.err.toStdString();
    EXPECT_EQ(record.value("outputs").toArray(), QJsonArray{deep + "/x.voq"});
    // QTemporaryDir cannot remove what it cannot name.
    EXPECT_TRUE(RunProgram("rm", {"-rf", dir.filePath(name)}));
}

// Runs sondrel-cli with these argument bytes as they are (QProcess would pass them as UTF-8),
// in folder or, when given, in the folder of those bytes.
CliResult CliWithBytes(const QList<QByteArray>& arguments, const QString& cache, const QString& folder,
                       const QByteArray& into = {}) {
    QProcess process;
    PrepareCli(process, {}, cache, folder);
    QList<QByteArray> argv{QFile::encodeName(CliPath())};
    argv += arguments;
    QList<QByteArray> envp;
    for (const QString& entry : process.processEnvironment().toStringList())
        envp.append(entry.toLocal8Bit());
    std::vector<char*> argvPointers, envpPointers;
    for (QByteArray& argument : argv)
        argvPointers.push_back(argument.data());
    for (QByteArray& entry : envp)
        envpPointers.push_back(entry.data());
    argvPointers.push_back(nullptr);
    envpPointers.push_back(nullptr);
    process.setChildProcessModifier([&] {
        if (!into.isEmpty() && ::chdir(into.constData()) != 0) ::_exit(126);
        ::execve(argvPointers[0], argvPointers.data(), envpPointers.data());
        ::_exit(127);
    });
    return RunPrepared(process);
}

// The names in a folder as the system's bytes.
QList<QByteArray> NamesIn(const QByteArray& folder) {
    QList<QByteArray> names;
    if (DIR* open = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(open))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(entry->d_name);
        ::closedir(open);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// How the log and the records show a path: folder as it is, name's bytes that are not UTF-8
// as "\xFF".
QString Shown(const QString& folder, const QByteArray& name) {
    QString shown = folder;
    for (const char byte : name)
        shown +=
            static_cast<unsigned char>(byte) < 0x80
                ? QString(QChar(byte))
                : QStringLiteral("\\x") + QString::number(static_cast<unsigned char>(byte), 16).toUpper();
    return shown;
}

// A source whose name (or folder) is not UTF-8 is converted on every route, its outputs named
// with the same bytes, under the same rules for outputs that exist or meet.
TEST_F(CliFaultsTest, NamesThatAreNotUtf8AreConverted) {
    // QTemporaryDir cannot remove what it cannot name.
    struct RemovedByBytes {
        QString folder;
        ~RemovedByBytes() { (void)RunProgram("rm", {"-rf", folder}); }
    } removed{dir.path()};
    const QByteArray in = QFile::encodeName(dir.filePath("in")) + '/';
    const QString outText = dir.filePath("out");
    const QByteArray out = QFile::encodeName(outText);
    const QString inText = dir.filePath("in") + u'/';
    const QByteArray bad = "bad\xff";
    ASSERT_TRUE(QDir().mkpath(dir.filePath("in")));
    const auto place = [&](const QString& made, const QByteArray& name) {
        return ::rename(QFile::encodeName(made).constData(), (in + name).constData()) == 0;
    };
    for (const char* kind : {"wav", "mp3", "voq"})
        ASSERT_TRUE(QFile::copy(Src("A", QStringLiteral("x.") + kind), dir.filePath("copy")) &&
                    place(dir.filePath("copy"), bad + '.' + kind));
    ASSERT_EQ(Cli({"--from", "wav", "--to", "jov", "--dest", dir.path(), Src("A", "x.wav")}).status, 0);
    ASSERT_TRUE(place(dir.filePath("x.jov"), bad + ".jov"));
    // Two tracks of one phrase each.
    ASSERT_TRUE(WriteBytes(dir.filePath("two.lst"), QFile::encodeName(Src("A", "x.wav")) + '\n' +
                                                        QFile::encodeName(Src("B", "x.wav")) + '\n'));
    ASSERT_TRUE(RunProgram(QStringLiteral(SONDREL_TOOL_DIR "/wav2jov"),
                           {dir.filePath("two.lst"), dir.filePath("two.jov")}));
    ASSERT_TRUE(place(dir.filePath("two.jov"), "two\xfe.jov"));
    const QByteArray badFolder = QFile::encodeName(dir.path()) + "/d\xe9";
    const QString badFolderShown = dir.path() + "/d\\xE9";
    ASSERT_EQ(::mkdir(badFolder.constData(), 0700), 0);

    struct Row {
        const char* name;
        QList<QByteArray> arguments;
        QByteArray source;
        QByteArray folder; // where the outputs go
        QString folderShown;
        QList<QByteArray> outputs;
    };
    const auto route = [](const char* from, const char* to) {
        return QList<QByteArray>{"--from", from, "--to", to};
    };
    const QByteArray two = "two\xfe";
    const std::vector<Row> rows = {
        {"WAV to VOQ", route("wav", "voq"), bad + ".wav", out, outText, {bad + ".voq"}},
        {"WAV to JOV", route("wav", "jov"), bad + ".wav", out, outText, {bad + ".jov"}},
        {"MP3 to WAV", route("mp3", "wav"), bad + ".mp3", out, outText, {bad + ".wav"}},
        {"MP3 to VOQ", route("mp3", "voq"), bad + ".mp3", out, outText, {bad + ".voq"}},
        {"MP3 to JOV", route("mp3", "jov"), bad + ".mp3", out, outText, {bad + ".jov"}},
        {"VOQ to WAV", route("voq", "wav"), bad + ".voq", out, outText, {bad + ".wav"}},
        {"VOQ to JOV", route("voq", "jov"), bad + ".voq", out, outText, {bad + ".jov"}},
        {"JOV to WAV", route("jov", "wav"), bad + ".jov", out, outText, {bad + ".wav"}},
        {"JOV to VOQ", route("jov", "voq"), bad + ".jov", out, outText, {bad + ".voq"}},
        {"every stream",
         route("jov", "voq") + QList<QByteArray>{"--streams", "each"},
         two + ".jov",
         out,
         outText,
         {two + "00000.voq", two + "01000.voq"}},
        {"a WAVE a track",
         route("jov", "wav") + QList<QByteArray>{"--streams", "tracks"},
         two + ".jov",
         out,
         outText,
         {two + "00.wav", two + "01.wav"}},
        {"into a folder whose name is not UTF-8",
         route("wav", "voq"),
         bad + ".wav",
         badFolder,
         badFolderShown,
         {bad + ".voq"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult result = CliWithBytes(
            row.arguments + QList<QByteArray>{"--dest", row.folder, "--log", "json", in + row.source},
            Cache(), dir.path());
        ASSERT_EQ(result.status, kExitConverted) << result.out.toStdString() << result.err.toStdString();
        const QJsonObject record = RecordsBySource(result.out).value(Shown(inText, row.source));
        EXPECT_EQ(record.value("status").toString(), "converted") << result.out.toStdString();
        QJsonArray outputs;
        for (const QByteArray& output : row.outputs)
            outputs.append(Shown(row.folderShown + u'/', output));
        EXPECT_EQ(record.value("outputs").toArray(), outputs) << result.out.toStdString();
        EXPECT_EQ(NamesIn(row.folder), row.outputs);
        EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
        for (const QByteArray& output : row.outputs)
            (void)::unlink((row.folder + '/' + output).constData());
    }

    // Relative paths from a working folder whose path is not UTF-8.
    ASSERT_EQ(::link((in + bad + ".wav").constData(), (badFolder + "/" + bad + ".wav").constData()), 0);
    const CliResult relative =
        CliWithBytes({"--from", "wav", "--to", "voq", "--dest", ".", "--log", "json", bad + ".wav"}, Cache(),
                     dir.path(), badFolder);
    EXPECT_EQ(RecordsBySource(relative.out)
                  .value(badFolderShown + u'/' + Shown({}, bad + ".wav"))
                  .value("outputs")
                  .toArray(),
              QJsonArray{badFolderShown + u'/' + Shown({}, bad + ".voq")})
        << relative.out.toStdString() << relative.err.toStdString();
    EXPECT_EQ(NamesIn(badFolder), (QList<QByteArray>{bad + ".voq", bad + ".wav"}));

    // A key file of such a name.
    ASSERT_TRUE(WriteBytes(dir.filePath("key"), "the key\n") && place(dir.filePath("key"), "k\xff"));
    ASSERT_EQ(::chmod((in + "k\xff").constData(), 0600), 0);
    const CliResult keyed = CliWithBytes(
        {"--from", "wav", "--to", "voq", "--key-file", in + "k\xff", "--dest", out, in + bad + ".wav"},
        Cache(), dir.path());
    EXPECT_EQ(keyed.status, kExitConverted) << keyed.out.toStdString() << keyed.err.toStdString();
    const CliResult keyedProbe =
        CliWithBytes({"--probe", "--log", "json", out + '/' + bad + ".voq"}, Cache(), dir.path());
    EXPECT_TRUE(QJsonDocument::fromJson(keyedProbe.out.toUtf8()).object().value("scrambled").toBool())
        << keyedProbe.out.toStdString();
    (void)::unlink((out + '/' + bad + ".voq").constData());

    // A tool's lines name the source, not the link it is converted through.
    ASSERT_TRUE(WriteBytes(dir.filePath("junk"), QByteArray(3000, 'j')) &&
                place(dir.filePath("junk"), bad + "j.voq"));
    const CliResult junk = CliWithBytes({"--from", "voq", "--to", "wav", "--dest", out, in + bad + "j.voq"},
                                        Cache(), dir.path());
    EXPECT_EQ(junk.status, kExitNotAll);
    EXPECT_TRUE(junk.out.contains("> voq2wav: " + Shown(inText, bad + "j.voq") + ": "))
        << junk.out.toStdString();

    // What --probe reads of it.
    const CliResult probe =
        CliWithBytes({"--probe", "--log", "json", in + bad + ".wav"}, Cache(), dir.path());
    EXPECT_EQ(probe.status, kExitConverted) << probe.out.toStdString();
    const QJsonObject probed = QJsonDocument::fromJson(probe.out.toUtf8()).object();
    EXPECT_EQ(probed.value("file").toString(), Shown(inText, bad + ".wav"));
    EXPECT_EQ(probed.value("sample_rate").toInt(), 44100) << probe.out.toStdString();

    // Beside the source, and an output that is there already: kept, kept quietly, replaced.
    const QByteArray beside = in + bad + ".voq";
    ASSERT_TRUE(WriteBytes(dir.filePath("old"), "OLD") && place(dir.filePath("old"), bad + ".voq"));
    struct Existing {
        const char* option; // "--jobs=1": neither --overwrite nor --skip-existing
        int status;
        const char* line;
        bool hint; // the closing line that tells of --overwrite
        bool replaced;
    };
    const char* kept = " \"bad\\xFF.voq\" already exists! -> Skiped!";
    for (const Existing& existing : {
             Existing{"--jobs=1", kExitNotAll, kept, true, false},
             Existing{"--skip-existing", kExitNotAll, kept, false, false},
             Existing{"--overwrite", kExitConverted, " \"bad\\xFF.wav\" successfully converted!", false,
                      true},
         }) {
        SCOPED_TRACE(existing.option);
        const CliResult result = CliWithBytes(
            {"--from", "wav", "--to", "voq", "--use-source-dir", existing.option, in + bad + ".wav"}, Cache(),
            dir.path());
        EXPECT_EQ(result.status, existing.status) << result.out.toStdString();
        const QStringList rests = sondrel::test::WithoutFigureLines(result.Rests());
        ASSERT_GE(rests.size(), 4) << result.out.toStdString();
        EXPECT_EQ(rests[3], existing.line);
        EXPECT_EQ(rests.contains(
                      " 1 of the outputs already existed and were kept: add --overwrite to replace them."),
                  existing.hint);
        QFile written(QFile::decodeName(in) + "x");
        EXPECT_EQ(::link(beside.constData(), QFile::encodeName(written.fileName()).constData()), 0);
        EXPECT_EQ(ReadAll(written.fileName()) == "OLD", !existing.replaced);
        written.remove();
    }

    // Two sources of one byte name into one folder: the later fails, naming the earlier as given.
    ASSERT_EQ(::mkdir((in + "b").constData(), 0700), 0);
    ASSERT_EQ(::link((in + bad + ".wav").constData(), (in + "b/" + bad + ".wav").constData()), 0);
    const CliResult met = CliWithBytes(
        {"--from", "wav", "--to", "voq", "--dest", out, in + bad + ".wav", in + "b/" + bad + ".wav"}, Cache(),
        dir.path());
    EXPECT_EQ(met.status, kExitNotAll);
    EXPECT_TRUE(met.Rests().contains(
        QStringLiteral(
            " \"%1\" could not be converted! (it would write \"%2\", which \"%3\" writes in this run)")
            .arg(Shown(inText, "b/" + bad + ".wav"), Shown(outText + u'/', bad + ".voq"),
                 Shown(inText, bad + ".wav"))))
        << met.out.toStdString();
    EXPECT_EQ(NamesIn(out), QList<QByteArray>{bad + ".voq"});
}

// Under a process limit the front end gets fewer threads than --jobs asks for, and its tools
// fewer than they want: it converts what it can with those it has and reports the rest as
// not converted; it never hangs, and never reports a failure as success. At the largest limit
// it has every thread it wants and converts everything.
TEST_F(CliFaultsTest, ThreadsRefusedByAProcessLimit) {
    // The limited runs make their cache folder theirs (under the superuser they are another user).
    QDir().mkpath(Cache());
    ASSERT_EQ(::chown(QFile::encodeName(Cache()).constData(), sondrel_test::LimitedUser(), ::getgid()), 0)
        << std::strerror(errno);
    QStringList sources;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
        sources.append(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(QFile::copy(Src("A", "x.wav"), sources.back()));
    }
    constexpr int kEnough = 32;
    for (const int threads : {1, 2, 3, 4, 6, 8, 12, 16, kEnough}) {
        SCOPED_TRACE("at most " + std::to_string(threads) + " threads");
        for (const QString& old : EntriesOf(Out()))
            QFile::remove(Out(old));
        QProcess run;
        PrepareCli(run, QStringList{"--from", "wav", "--to", "voq", "--jobs", "4", "--dest", Out()} + sources,
                   Cache(), dir.path());
        // A sanitizer build's leak check at the end needs a thread of its own.
        QProcessEnvironment env = run.processEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + ":detect_leaks=0");
        run.setProcessEnvironment(env);
        run.setArguments(QStringList{QString::number(threads), run.program()} + run.arguments());
        run.setProgram(QStringLiteral(SONDREL_THREAD_LIMITED));
        run.start();
        ASSERT_TRUE(run.waitForStarted(60000)) << "cannot start: " << run.errorString().toStdString();
        const bool ended = run.waitForFinished(60000);
        if (!ended) run.kill();
        ASSERT_TRUE(ended) << "hangs";
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << out.toStdString() << err.toStdString();
        ASSERT_LT(run.exitCode(), 126) << "not started under the limit: " << err.toStdString();
        const QRegularExpressionMatch summary =
            QRegularExpression(QStringLiteral(" (\\d+) converted, 0 skipped, ")).match(out);
        ASSERT_TRUE(summary.hasMatch()) << out.toStdString() << err.toStdString();
        const int converted = summary.captured(1).toInt();
        if (threads == kEnough) {
            EXPECT_EQ(converted, 4) << out.toStdString();
        }
        EXPECT_EQ(EntriesOf(Out()).size(), converted) << out.toStdString();
        EXPECT_EQ(run.exitCode(), converted == 4 ? kExitConverted : kExitNotAll) << out.toStdString();
        EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());
    }
}

// A source cut off (a WAVE whose header promises more than the file holds, an MP3 cut inside a
// frame) converts what it holds and says so, in the log and the JSON record; --strict fails it
// and writes no output.
TEST_F(CliFaultsTest, CutSourcesConvertWithAWarningOrFailWithStrict) {
    const QByteArray wave = ReadAll(Src("A", "x.wav"));
    const QByteArray mp3 = ReadAll(Src("A", "x.mp3"));
    ASSERT_GT(wave.size(), 400000);
    sondrel::test::WriteFixture(dir.filePath("cut.wav"), wave.left(400000));
    sondrel::test::WriteFixture(dir.filePath("cut.mp3"), mp3.left(mp3.size() / 2 + 77));
    const QString wavWarning = "the file is cut off: it holds 99989 of the 352800 samples its header says";
    const QString mp3Warning = "the file is cut off inside its MP3 stream";
    struct Row {
        const char* from;
        const char* to;
        const char* source;
        const char* output;
        QString warning;
    };
    const Row rows[] = {
        {"wav", "voq", "cut.wav", "cut.voq", wavWarning}, {"wav", "jov", "cut.wav", "cut.jov", wavWarning},
        {"mp3", "wav", "cut.mp3", "cut.wav", mp3Warning}, {"mp3", "voq", "cut.mp3", "cut.voq", mp3Warning},
        {"mp3", "jov", "cut.mp3", "cut.jov", mp3Warning},
    };
    for (const Row& row : rows) {
        for (const bool strict : {false, true}) {
            SCOPED_TRACE(
                QString("%1 to %2%3").arg(row.from, row.to, strict ? " --strict" : "").toStdString());
            QDir(Out()).removeRecursively();
            QDir().mkpath(Out());
            QStringList arguments = {"--from", row.from, "--to", row.to, "--dest", Out()};
            if (strict) arguments.append("--strict");
            const QString source = dir.filePath(QString::fromLatin1(row.source));
            const CliResult human = Cli(arguments + QStringList{source});
            const QString name = " \"" + QString::fromLatin1(row.source) + "\"";
            const QStringList rests = sondrel::test::WithoutFigureLines(human.Rests());
            const qsizetype start = rests.indexOf(" Start Converting...");
            ASSERT_GE(start, 0) << human.out.toStdString();
            const QStringList lines = rests.mid(start + 1, 2);
            EXPECT_EQ(lines,
                      (QStringList{name + ": warning: " + row.warning,
                                   strict ? name + " could not be converted! (--strict: " + row.warning + ")"
                                          : name + " successfully converted!"}))
                << human.out.toStdString();
            EXPECT_EQ(human.status, strict ? kExitNotAll : kExitConverted);
            EXPECT_EQ(QFileInfo::exists(Out(QString::fromLatin1(row.output))), !strict);

            const CliResult json = Cli(arguments + QStringList{"--overwrite", "--log", "json", source});
            const QJsonObject record = QJsonDocument::fromJson(json.out.toUtf8()).object();
            EXPECT_EQ(record.value("status").toString(), strict ? "failed" : "converted")
                << json.out.toStdString();
            EXPECT_EQ(record.value("warnings"), QJsonValue(QJsonArray{row.warning}))
                << json.out.toStdString();
        }
    }
    // A whole file has no warning.
    const CliResult whole = Cli({"--from", "wav", "--to", "voq", "--strict", "--log", "json", "--dest", Out(),
                                 "--overwrite", Src("A", "x.wav")});
    const QJsonObject record = QJsonDocument::fromJson(whole.out.toUtf8()).object();
    EXPECT_EQ(record.value("status").toString(), "converted") << whole.out.toStdString();
    EXPECT_FALSE(record.contains("warnings"));
}

} // namespace
