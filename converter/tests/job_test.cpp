// The job skeleton without a window: the log lines, the per-file checks, the overwrite
// question, errors thrown by a step, the tool step's success rule and the cancel checkpoint.
#include "ConversionJob.h"
#include "Funktionen.h"
#include "RunAndWait.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace sondrel;
using namespace sondrel::test;

namespace {

// A route made of the skeleton's steps, as the real routes are.
class SkeletonJob : public ConversionJob {
  public:
    using ConversionJob::ConversionJob;
    // Runs once for each file that passes the skeleton's checks for a missing source and a refused
    // overwrite. Set it before Route() unless the file list is empty, since calling an empty
    // std::function throws.
    std::function<FileOutcome(SkeletonJob&, FileItem&)> steps;
    void Route(const RouteStyle& style = {}) {
        LogStartLines(style);
        ForEachFile("voq", style, [&](FileItem& file) { return steps(*this, file); });
    }
    using ConversionJob::AddTemporaryFile;
    using ConversionJob::ProgressCopy;
    using ConversionJob::RunToolStep;
    using ConversionJob::WriteListFile;
};

// Gives each test its own folder tree with a fake tool in it. Tests fill in settings first and
// build the job afterwards; the host is shared with the job, so a step can press Cancel through it
// while the job runs.
class JobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        // The folders must exist before the fake tool is written into "convert" below. A fatal
        // failure here makes GoogleTest skip the test body, so no test runs on half a tree.
        ASSERT_TRUE(QDir().mkpath(dir.filePath("in")) && QDir().mkpath(dir.filePath("out")) &&
                    QDir().mkpath(dir.filePath("convert")) && QDir().mkpath(dir.filePath("temp")));
        // These paths end in a slash because file names are appended to them directly, as in
        // tempFolder + "1.wav".
        paths.programFolder = dir.path() + '/';
        paths.toolFolder = dir.filePath("convert/");
        paths.tempFolder = dir.filePath("temp/");
        settings.destinationFolder = dir.filePath("out/");
        ASSERT_FALSE(WriteFakeTool(dir.filePath("convert"), "faketool").isEmpty());
    }
    // Creates the file as well as naming it. A test that needs a vanished source uses
    // dir.filePath() instead.
    QString Source(const QString& name, const QByteArray& bytes = "source") {
        const QString path = dir.filePath("in/" + name);
        WriteFixture(path, bytes);
        return path;
    }
    // Deletes the whole tree when the test ends. It is declared first, so it is destroyed after
    // the other members.
    QTemporaryDir dir;
    JobSettings settings;
    JobPaths paths;
    RecordingHost host;
};

} // namespace

// Every code the audio layer reports has a text of its own for the log, a real sentence; a
// code it does not name (or names without a text for the log) gets the one "Unknown error!".
TEST(BassErrorText, EveryCodeHasItsOwnText) {
    const QString unknown = QStringLiteral("Unknown error!");
    const int withText[] = {
        BASS_ERROR_MEM,     BASS_ERROR_FILEOPEN, BASS_ERROR_DRIVER,  BASS_ERROR_BUFLOST,  BASS_ERROR_HANDLE,
        BASS_ERROR_FORMAT,  BASS_ERROR_POSITION, BASS_ERROR_INIT,    BASS_ERROR_START,    BASS_ERROR_NOCHAN,
        BASS_ERROR_ILLTYPE, BASS_ERROR_ILLPARAM, BASS_ERROR_NO3D,    BASS_ERROR_NOEAX,    BASS_ERROR_DEVICE,
        BASS_ERROR_NOPLAY,  BASS_ERROR_FREQ,     BASS_ERROR_CREATE,  BASS_ERROR_NOTAVAIL, BASS_ERROR_DECODE,
        BASS_ERROR_TIMEOUT, BASS_ERROR_FILEFORM, BASS_ERROR_SPEAKER, BASS_ERROR_VERSION,  BASS_ERROR_CODEC,
    };
    // Texts met so far; a second code with the same text fails, because the log could no longer
    // tell the two errors apart.
    QStringList seen;
    for (const int code : withText) {
        const QString text = BassErrorText(code);
        SCOPED_TRACE(code);
        EXPECT_NE(text, unknown);
        EXPECT_FALSE(seen.contains(text)) << text.toStdString() << " stands for two codes";
        seen.append(text);
        // A sentence a user reads after the call's name: a capital first, letters and blanks.
        ASSERT_GE(text.size(), 4);
        // front() needs a non-empty string, which is why the length check before it is an ASSERT
        // and not an EXPECT.
        EXPECT_TRUE(text.front().isUpper()) << text.toStdString();
        // Anchored at both ends, so one exclamation mark may close the text but no other
        // punctuation may occur: "File open error!" passes, "File: open" does not.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9 ]+!?$")).match(text).hasMatch())
            << text.toStdString();
    }
    for (const int code :
         {BASS_OK, BASS_ERROR_ALREADY, BASS_ERROR_ENDED, BASS_ERROR_UNKNOWN, 10, 26, 46, 1000})
        EXPECT_EQ(BassErrorText(code), unknown) << code;
}

// The texts as the routes log them: the audio layer's own code of a real failure.
TEST(BassErrorText, WhatTheLogSaysOfRealFailures) {
    QTemporaryDir dir;
    const QString text = dir.filePath("text.wav");
    WriteFixture(text, "not a sound file at all, only words");
    // Device 0 is the BASS "no sound" device, so the test needs no sound card. An earlier
    // initialisation in the same process is accepted too.
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr) || BASS_ErrorGetCode() == BASS_ERROR_ALREADY);
    const struct {
        QString path;
        const char* says;
    } rows[] = {{dir.filePath("missing.wav"), "File open error!"}, {text, "Invalid fileform!"}};
    // The encoded name is kept in a variable because constData() points into it and must stay
    // valid during the call.
    for (const auto& row : rows) {
        const QByteArray name = QFile::encodeName(row.path);
        EXPECT_EQ(BASS_StreamCreateFile(FALSE, name.constData(), 0, 0, BASS_STREAM_DECODE), 0u);
        // The error code belongs to the most recent BASS call on this thread, so it has to be read
        // before any other BASS call replaces it.
        EXPECT_EQ(BassErrorText(BASS_ErrorGetCode()), QString::fromLatin1(row.says))
            << row.path.toStdString();
    }
    EXPECT_TRUE(BASS_Free());
}

// The error text follows the call's name without a blank between them. Code 14 has no text of its
// own and gets the general one, while code 0 adds nothing to the message.
TEST_F(JobTest, ErrorLines) {
    ConversionJob job(host, settings, paths);
    job.Error("BASS_StreamCreateFile:", 2);
    job.Error("BASS_Init:", 14);
    job.Error("Plain text", 0);
    EXPECT_EQ(host.Rests(), (QStringList{" BASS_StreamCreateFile:File open error!",
                                         " BASS_Init:Unknown error!", " Plain text"}));
}

// One run meets all three cases: a.wav is missing, b.wav has an output the user refuses to
// overwrite, and c.wav converts. Both rows must reach the same result and differ in the wording
// alone.
TEST_F(JobTest, MissingSourceAndRefusedOverwrite) {
    struct Row {
        const char* name;
        ConversionJob::RouteStyle style;
        QStringList want;
        QString question;
    };
    const QString existing = dir.filePath("out/b.voq");
    const Row rows[] = {
        {"full texts",
         {},
         {" Initializing process...Done!", " Start Converting...",
          " \"a.wav\" doesn't exist anymore! -> Skiped!", " \"b.voq\" already exists! -> Skiped!",
          " \"c.wav\" successfully converted!"},
         '"' + existing + "\" already exists!\n\rDo you want to overwrite it?"},
        {"short texts",
         {/*startLine=*/false, /*fullSkipTexts=*/false, /*quotedOverwritePath=*/false},
         {" Initializing process...Done!", " Start Converting...", " \"a.wav\" doesn't exist anymore!",
          " \"b.voq\" already exists!", " \"c.wav\" successfully converted!"},
         existing + " already exists!\n\rDo you want to overwrite it?"},
    };
    for (const Row& row : rows) {
        // Starts from an empty record, otherwise the lines and questions of the row before would
        // be compared again.
        host = RecordingHost();
        host.answer = [](const QString&) { return false; };
        // a.wav is listed by its path but never written, which makes it the missing source.
        settings.files = {dir.filePath("in/a.wav"), Source("b.wav"), Source("c.wav")};
        ASSERT_TRUE(WriteFile(existing, "old"));
        SkeletonJob job(host, settings, paths);
        QStringList converted;
        job.steps = [&](SkeletonJob&, ConversionJob::FileItem& file) {
            converted.append(file.fileName);
            return ConversionJob::FileOutcome::Converted;
        };
        job.Route(row.style);
        EXPECT_EQ(host.Rests(), row.want) << row.name;
        EXPECT_EQ(host.questions, QStringList{row.question}) << row.name;
        // Neither the missing file nor the refused one may reach the steps.
        EXPECT_EQ(converted, QStringList{"c.wav"}) << row.name;
        EXPECT_EQ(host.trackCount, "3 of 3");
        EXPECT_EQ(host.tracks, "c.wav -> c.voq");
        // Skipped files count towards the overall progress: two skips and one conversion out of
        // three still end at 100.
        EXPECT_EQ(host.overallBar, 100);
        EXPECT_EQ(host.stepLabel, 100);
    }
}

// The file list is empty, so the steps are never called and may stay unset. Two lines stand in the
// log beforehand to show that replacing the start line leaves earlier lines alone; mid(2) passes
// over them.
TEST_F(JobTest, StartLineIsReplacedByItsDoneLine) {
    SkeletonJob job(host, settings, paths);
    host.lines = {"------- header", ""};
    job.Route();
    EXPECT_EQ(host.Rests().mid(2), (QStringList{" Initializing process...Done!", " Start Converting..."}));
    EXPECT_EQ(host.lines[0], "------- header");
}

// The path inside the FileError chooses the log line. If it is the listed source, the line says
// the file can't be read; with another path, the line names that path and the reason. The job goes
// on with the next file either way.
TEST_F(JobTest, ThrownErrorBecomesOneLineAndRemovesTemporaryFiles) {
    settings.files = {Source("a.wav"), Source("b.wav"), Source("c.wav")};
    SkeletonJob job(host, settings, paths);
    const QString temporary = paths.tempFolder + "1.wav";
    job.steps = [&](SkeletonJob& j, ConversionJob::FileItem& file) {
        // For b.wav this proves that the file left by the throw in a.wav was removed before the
        // next file began.
        EXPECT_FALSE(QFileInfo::exists(temporary)) << "left over from the file before";
        EXPECT_TRUE(WriteFile(temporary, "temporary"));
        // Registered before the throws below, so the job knows what to remove when the step does
        // not return normally.
        j.AddTemporaryFile(temporary);
        if (file.index == 0) throw FileError(file.source, "short read");
        if (file.index == 2) throw FileError(temporary, "disk full"); // not the listed file
        // b.wav removes its registered file itself; the job must cope with a temporary file that
        // is already gone.
        QFile::remove(temporary);
        return ConversionJob::FileOutcome::Converted;
    };
    job.Route();
    EXPECT_EQ(host.Rests().mid(2),
              (QStringList{" \"a.wav\" can't be read! -> Skiped!", " \"b.wav\" successfully converted!",
                           " \"c.wav\" could not be converted! (\"" + temporary + "\": disk full)"}));
    // The last file threw as well, and no later file follows to notice a leftover, so this is
    // checked after the route.
    EXPECT_FALSE(QFileInfo::exists(temporary));
}

// The file during which Cancel is pressed still gets its result line. The second file gets none,
// and the bar stays at 1 of 2, which is 50.
TEST_F(JobTest, CancelIsCheckedAfterEachFile) {
    settings.files = {Source("a.wav"), Source("b.wav")};
    SkeletonJob job(host, settings, paths);
    job.steps = [&](SkeletonJob&, ConversionJob::FileItem&) {
        host.cancel = true; // pressed while the first file runs
        return ConversionJob::FileOutcome::Converted;
    };
    job.Route();
    EXPECT_EQ(host.Rests().mid(2), QStringList{" \"a.wav\" successfully converted!"});
    EXPECT_EQ(host.overallBar, 50);
}

// A cancel ends the job with how its files ended; a cancel that reaches no further file is
// no cancel of the job.
TEST_F(JobTest, CancelledJobCountsItsFiles) {
    using Outcome = ConversionJob::FileOutcome;
    struct Row {
        const char* name;
        std::vector<Outcome> outcomes; // of the files that reach their steps, in order
        int cancelAt;                  // the step during which Cancel is pressed
        bool cancelled;
        const char* line;
    };
    // Five files are listed, but the folder and the vanished source never reach the steps, so step
    // 0 is a.wav, 1 is b.wav and 2 is c.wav. In the second row a.wav and gone.wav make 2 failed,
    // b.wav is the one stopped and c.wav is not started: 0 + 1 + 2 + 1 + 1 = 5.
    const Row rows[] = {
        {"during the second file's tool",
         {Outcome::Converted, Outcome::Converted},
         1,
         true,
         " Cancelled: 2 of 5 converted, 1 skipped, 1 failed, 1 not started"},
        {"inside the second file's decoding",
         {Outcome::Failed, Outcome::StopJob},
         1,
         true,
         " Cancelled: 0 of 5 converted, 1 skipped, 2 failed, 1 stopped, 1 not started"},
        {"while the last file runs",
         {Outcome::Converted, Outcome::Converted, Outcome::Converted},
         2,
         false,
         " Cancelled: 3 of 5 converted, 1 skipped, 1 failed"},
    };
    QDir().mkpath(dir.filePath("in/folder.wav"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The host is kept between rows, so the flag left by the row before must be cleared or the
        // next job would start out cancelled.
        host.cancel = false;
        // A folder counts as skipped, a vanished source as failed, as sondrel-cli counts them.
        settings.files = {dir.filePath("in/folder.wav"), Source("a.wav"), dir.filePath("in/gone.wav"),
                          Source("b.wav"), Source("c.wav")};
        SkeletonJob job(host, settings, paths);
        int step = 0;
        job.steps = [&](SkeletonJob&, ConversionJob::FileItem&) {
            if (step == row.cancelAt) host.cancel = true;
            // The step number goes up here, after the cancel check has used it. at() throws if the
            // job runs more steps than the row lists.
            return row.outcomes.at(static_cast<std::size_t>(step++));
        };
        job.Route();
        EXPECT_EQ(job.Counts().cancelled, row.cancelled);
        // The text can be built for a job that was not cancelled too, as in the last row. Stopped
        // and not started are left out when they are zero, but "0 of 5 converted" is still
        // written.
        EXPECT_EQ(CancelledCountsText(job.Counts()), QString::fromLatin1(row.line));
    }
}

TEST_F(JobTest, UseSourceDirectoryPutsEachOutputBesideItsSource) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("in2")));
    const QString second = dir.filePath("in2/b.wav");
    ASSERT_TRUE(WriteFile(second, "x"));
    settings.files = {Source("a.wav"), second};
    settings.useSourceDirectory = true;
    // With no destination set, the expected paths can come from the sources alone.
    settings.destinationFolder.clear();
    SkeletonJob job(host, settings, paths);
    QStringList outputs;
    job.steps = [&](SkeletonJob&, ConversionJob::FileItem& file) {
        outputs.append(file.outputPath);
        return ConversionJob::FileOutcome::Converted;
    };
    job.Route();
    EXPECT_EQ(outputs, (QStringList{dir.filePath("in/a.voq"), dir.filePath("in2/b.voq")}));
    // The folder follows the file being worked on, so after the route it is that of the last
    // source.
    EXPECT_EQ(job.DestinationFolder(), dir.filePath("in2/"));
}

// Each row runs the fake tool once through a real route and checks the result, the output on disk
// and the log together.
TEST_F(JobTest, ToolStepSucceedsOnlyWithStatusZeroAndAFreshOutput) {
    struct Row {
        const char* name;
        QStringList args; // status, output, size for the fake tool
        bool jov;
        bool staleOutput;
        bool show;
        bool wantOk;
        QString wantLine; // the file's line after the start lines
    };
    const QString out = dir.filePath("out/a.voq");
    const QString failed = " \"a.wav\" could not be converted! (";
    // For a JOV the size counts as well: 6144 bytes pass, 4096 are too few, and 8000 are enough
    // but do not fill whole sectors. An output argument of "-" makes the fake tool write no file.
    const Row rows[] = {
        {"converted", {"0", out, "100"}, false, false, false, true, " \"a.wav\" successfully converted!"},
        {"exit status", {"3", out, "100"}, false, false, false, false, failed + "exit status 3)"},
        {"exit status 255", {"255", "-", "0"}, false, false, true, false, failed + "exit status 255)"},
        {"no output", {"0", "-", "0"}, false, false, false, false, failed + "no output file)"},
        {"stale output only", {"0", "-", "0"}, false, true, false, false, failed + "no output file)"},
        {"whole JOV", {"0", out, "6144"}, true, false, false, true, " \"a.wav\" successfully converted!"},
        {"JOV too short", {"0", out, "4096"}, true, false, false, false, failed + "incomplete output file)"},
        {"JOV not whole sectors",
         {"0", out, "8000"},
         true,
         false,
         false,
         false,
         failed + "incomplete output file)"},
        // The window is being closed while the tool still runs.
        {"stopped",
         {"sleep", out, "0"},
         false,
         false,
         false,
         false,
         failed + "stopped because the window was closed)"},
    };
    for (const Row& row : rows) {
        host = RecordingHost();
        host.terminate = row.args[0] == "sleep";
        // A row that succeeded leaves its output behind, which would bring up the overwrite
        // question in the next row.
        QFile::remove(out);
        settings.files = {Source("a.wav")};
        SkeletonJob job(host, settings, paths);
        bool ok = false;
        job.steps = [&](SkeletonJob& j, ConversionJob::FileItem& file) {
            // Written inside the step, after the skeleton's overwrite check, so no question is
            // asked. RunToolStep must not take this file for the tool's work, though its size
            // would be good enough.
            if (row.staleOutput) {
                EXPECT_TRUE(WriteFile(out, QByteArray(6144, 'x')));
            }
            ConversionJob::ToolStep step;
            step.stepText = "Converting to VOQ...";
            step.command.tool = "faketool";
            step.command.arguments = row.args;
            step.show = row.show;
            step.expectedOutput = out;
            step.jovOutput = row.jov;
            ok = j.RunToolStep(file, step);
            EXPECT_EQ(host.currentState, "Converting to VOQ...");
            return ok ? ConversionJob::FileOutcome::Converted : ConversionJob::FileOutcome::Failed;
        };
        job.Route();
        EXPECT_EQ(ok, row.wantOk) << row.name;
        EXPECT_EQ(QFileInfo::exists(out), row.wantOk) << row.name << ": a failed run leaves no output behind";
        const QStringList rests = host.Rests();
        // Guards rests[2] below: the two start lines come first, then the file's own line.
        ASSERT_GE(rests.size(), 3) << row.name;
        EXPECT_EQ(rests[2], row.wantLine) << row.name;
        if (!row.wantOk && !row.show) {
            // The hidden tool's last lines follow the failure line.
            EXPECT_TRUE(rests.contains(" > progress 100%")) << row.name;
            EXPECT_TRUE(rests.contains(" > warning: on standard error")) << row.name;
        } else {
            // A success, or a tool that was shown, adds none of the tool's own lines to the log.
            EXPECT_EQ(rests.size(), 3) << row.name << ": " << rests.join('|').toStdString();
        }
    }
}

// A tool that can't be started is reported twice: as a message to the user and as the file's
// failure line, which names the tool's full path.
TEST_F(JobTest, ToolThatCannotStartIsAFailure) {
    settings.files = {Source("a.wav")};
    SkeletonJob job(host, settings, paths);
    job.steps = [&](SkeletonJob& j, ConversionJob::FileItem& file) {
        ConversionJob::ToolStep step;
        step.command.tool = "wav2voq"; // not built
        step.expectedOutput = file.outputPath;
        return j.RunToolStep(file, step) ? ConversionJob::FileOutcome::Converted
                                         : ConversionJob::FileOutcome::Failed;
    };
    job.Route();
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT)); // in the user's language
    EXPECT_EQ(host.messages, QStringList{StartFailurePrefix(QLocale::system()) + missing});
    EXPECT_EQ(host.Rests().mid(2), QStringList{" \"a.wav\" could not be converted! (\"" + paths.toolFolder +
                                               "wav2voq\": " + missing + ")"});
}

TEST_F(JobTest, ProgressCopy) {
    struct Row {
        const char* name;
        int size;
    };
    // Sizes around the copy's block of 8194 bytes: nothing, exactly one block, and three blocks
    // with 5 bytes over, 24587 in all.
    const Row rows[] = {{"empty", 0}, {"one block", 8194}, {"blocks and a rest", 3 * 8194 + 5}};
    for (const Row& row : rows) {
        host = RecordingHost();
        host.stepLabel = 7; // an empty copy leaves the label as it was
        QByteArray bytes(row.size, '\0');
        // The pattern repeats after 256 bytes and 8194 is no multiple of that, so a block copied
        // twice or out of order shows up in the comparison.
        for (int i = 0; i < row.size; ++i)
            bytes[i] = char(i * 31);
        const QString source = Source("copy.wav", bytes);
        const QString target = paths.tempFolder + "1.wav";
        // The target already has content, so the empty copy passes only if the old bytes are cut
        // off.
        ASSERT_TRUE(WriteFile(target, "old content that is longer than nothing"));
        SkeletonJob job(host, settings, paths);
        job.ProgressCopy(source, target);
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::ReadOnly));
        EXPECT_EQ(t.readAll(), bytes) << row.name;
        if (row.size == 0) {
            EXPECT_EQ(host.stepLabel, 7);
        } else {
            EXPECT_EQ(host.stepBar, 100) << row.name;
            // One pump for each block begun, rounded up: (8194 + 8193) / 8194 is 1, and (24587 +
            // 8193) / 8194 is 4.
            EXPECT_EQ(host.pumps, (row.size + 8193) / 8194) << row.name;
        }
    }
    // A source that can't be opened and a target that can't be created both throw FileError, the
    // type a route turns into a log line.
    SkeletonJob job(host, settings, paths);
    EXPECT_THROW(job.ProgressCopy(dir.filePath("in/none.wav"), paths.tempFolder + "x.wav"), FileError);
    EXPECT_THROW(job.ProgressCopy(Source("s.wav"), dir.filePath("no/such/folder/x.wav")), FileError);
}

TEST_F(JobTest, ListFileIsOneCrLfLine) {
    SkeletonJob job(host, settings, paths);
    const QString path = job.WriteListFile({QStringLiteral("\"/home/ü/song.voq\"")});
    EXPECT_EQ(path, paths.tempFolder + "JOVconv.lst");
    QFile f(path);
    // Opened without QIODevice::Text, which would turn the CR LF under test into a plain LF while
    // reading.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The name holds a letter outside ASCII, so this also fixes the encoding of the list as UTF-8.
    EXPECT_EQ(f.readAll(), QStringLiteral("\"/home/ü/song.voq\"\r\n").toUtf8());
}

// Run() gives up before the start lines: the refusal is the whole log.
TEST_F(JobTest, PairWithoutRouteSaysSo) {
    settings.sourceIndex = kSourceVoq;
    settings.sourceText = "VOQ";
    settings.targetText = "MP3";
    ConversionJob job(host, settings, paths);
    EXPECT_FALSE(job.Run());
    EXPECT_EQ(host.Rests(), QStringList{" No conversion route from VOQ to MP3!"});
}
