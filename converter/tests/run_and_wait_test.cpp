// Launching a console tool: exit status, start failures, the output tail, null input and
// stopping a tool when the window closes.
#include "RunAndWait.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace sondrel;
using namespace sondrel::test;

// Feeds text straight to OutputTail, then starts real child processes through RunAndWait and
// checks the ToolRun that comes back. The tail tests need no process: pieces go in with Feed, and
// Lines or Progress is read at the end. The process tests share a fixture that writes a tool into
// a temporary folder and passes a RecordingHost, whose records are read after the run. The host
// also steers: the last test asks for the stop from inside its pump callback.
TEST(OutputTail, KeepsTheLastLinesAndRewritesOnReturn) {
    struct Row {
        const char* name;
        std::vector<const char*> pieces;
        QStringList want;
    };
    // Each return starts the line over, so 10%, 50% and 100% leave one line. A return at the end
    // of a piece cannot be settled until the next piece comes: with a and a return, then a newline
    // and b, the newline makes it a line end and a is kept. Ten lines leave 3 to 10.
    const Row rows[] = {
        {"plain lines", {"a\nb\n"}, {"a", "b"}},
        {"return rewrites", {"10%\r50%\r100%\n"}, {"100%"}},
        {"CR LF is a line end", {"a\r\nb\r\n"}, {"a", "b"}},
        {"CR LF split between reads", {"a\r", "\nb"}, {"a", "b"}},
        {"unfinished line kept", {"x\ny"}, {"x", "y"}},
        {"only the last eight",
         {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
         {"3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Row& row : rows) {
        OutputTail tail;
        for (const char* piece : row.pieces)
            tail.Feed(QString::fromLatin1(piece));
        EXPECT_EQ(tail.Lines(), row.want) << row.name;
    }
}

// The progress lines of wav2jov and voq2jov give their percentage; nothing else does, a file
// name with a percent sign among them.
TEST(OutputTail, ReadsTheToolsProgressLines) {
    struct Row {
        const char* name;
        std::vector<const char*> pieces;
        int progress;
    };
    // -1 stands for no percentage seen so far. A line counts once a return or newline ends it, so
    // the 60% line, still open, leaves 10. In the phrase counter the 2 and 3 of the fraction are
    // passed over for 40, and 250% is out of range and leaves -1.
    const Row rows[] = {
        {"wav2jov redraws", {"> Now encoding...\n    Progress :   0% ----\r    Progress :  27% #---\r"}, 27},
        {"wav2jov at its end",
         {"    Progress :  88% ###-\r    Progress : 100% ####\n> Encoding has finished.\n"},
         100},
        {"voq2jov phrase counter", {"  Ph.  1/  3   5% ----\r  Ph.  2/  3  40% ##--\r"}, 40},
        {"a line not yet redrawn counts once it is",
         {"    Progress :  10% #---\r    Progr", "ess :  60% "},
         10},
        {"no progress line", {"big.wav -> big.voq: 2 channels, 44100 Hz\n"}, -1},
        {"a name with a percent sign", {"    /in/50% louder.wav\n> Output file:\n"}, -1},
        {"not a percentage", {"    Progress : 250% ####\r"}, -1},
    };
    for (const Row& row : rows) {
        OutputTail tail;
        for (const char* piece : row.pieces)
            tail.Feed(QString::fromLatin1(piece));
        EXPECT_EQ(tail.Progress(), row.progress) << row.name;
    }
}

class RunAndWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        tool = WriteFakeTool(dir.path(), "fake-tool");
        ASSERT_FALSE(tool.isEmpty());
    }
    QTemporaryDir dir;
    QString tool;
    RecordingHost host;
};

TEST_F(RunAndWaitTest, ReportsStatusAndKeepsMergedOutput) {
    struct Row {
        const char* status;
        int exitCode;
        bool succeeded;
    };
    // The first argument is the status the tool ends with, and only 0 counts as success. 255 is
    // the highest status a process can exit with and must not come back as -1.
    const Row rows[] = {{"0", 0, true}, {"3", 3, false}, {"255", 255, false}};
    for (const Row& row : rows) {
        const QString out = dir.filePath("out.bin");
        const ToolRun run = RunAndWait({tool, {row.status, out, "10"}, {}, /*show=*/false}, host);
        EXPECT_EQ(run.outcome, ToolRun::Outcome::Finished);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.succeeded(), row.succeeded);
        EXPECT_TRUE(run.lastLines.contains("progress 100%")) << run.lastLines.join('|').toStdString();
        EXPECT_TRUE(run.lastLines.contains("warning: on standard error"));
        EXPECT_FALSE(run.lastLines.contains("progress 10%"));
        EXPECT_EQ(QFileInfo(out).size(), 10);
    }
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_TRUE(host.toolOutput.isEmpty()); // hidden: nothing shown
    EXPECT_GT(host.pumps, 0);
}

TEST_F(RunAndWaitTest, ShownToolSendsItsOutputLive) {
    const ToolRun run = RunAndWait({tool, {"0", "-", "0"}, {}, /*show=*/true}, host);
    EXPECT_TRUE(run.succeeded());
    // The host gets the text with its return still in it; the tail of the same run would keep only
    // the 100% line.
    EXPECT_TRUE(host.toolOutput.contains("progress 10%\rprogress 100%\n"));
}

TEST_F(RunAndWaitTest, StartFailureShowsFehler) {
    struct Row {
        const char* name;
        QString executable;
        const char* reason;
    };
    // Written without the execute bit, so starting it gives EACCES, as starting a folder does.
    ASSERT_TRUE(WriteFile(dir.filePath("not-executable"), "#!/bin/sh\n"));
    // The system's own text for the error, in the user's language.
    const Row rows[] = {
        {"missing", dir.filePath("no-such-tool"), std::strerror(ENOENT)},
        {"not executable", dir.filePath("not-executable"), std::strerror(EACCES)},
        {"a folder", dir.path(), std::strerror(EACCES)},
    };
    for (const Row& row : rows) {
        // The rows share one host, and the count below expects just this row's message.
        host.messages.clear();
        QElapsedTimer timer;
        timer.start();
        const ToolRun run = RunAndWait({row.executable, {}, {}, false}, host);
        EXPECT_LT(timer.elapsed(), 2000) << row.name;
        EXPECT_EQ(run.outcome, ToolRun::Outcome::FailedToStart) << row.name;
        EXPECT_FALSE(run.succeeded());
        ASSERT_EQ(host.messages.size(), 1) << row.name;
        EXPECT_EQ(host.messages[0],
                  StartFailurePrefix(QLocale::system()) + QString::fromLocal8Bit(row.reason))
            << row.name;
    }
}

// The word before the system's text is in the system's language: German only under German.
TEST(StartFailurePrefix, FollowsTheSystemsLanguage) {
    EXPECT_EQ(StartFailurePrefix(QLocale(QLocale::German, QLocale::Germany)), "Fehler: ");
    EXPECT_EQ(StartFailurePrefix(QLocale(QLocale::German, QLocale::Austria)), "Fehler: ");
    EXPECT_EQ(StartFailurePrefix(QLocale(QLocale::English, QLocale::UnitedStates)), "Error: ");
    EXPECT_EQ(StartFailurePrefix(QLocale::c()), "Error: ");
}

TEST_F(RunAndWaitTest, ToolReadingInputSeesItsEnd) {
    const QString reader = dir.filePath("reader");
    // read fails at the end of input and leaves key empty, and the script goes on to print got:
    // and exit with 0. Were the input left open, read would wait and the run would not end.
    ASSERT_TRUE(WriteFile(reader, "#!/bin/sh\nread key\necho got:$key\n"));
    QFile::setPermissions(reader, QFile::ReadOwner | QFile::ExeOwner);
    QElapsedTimer timer;
    timer.start();
    const ToolRun run = RunAndWait({reader, {}, {}, false}, host);
    EXPECT_TRUE(run.succeeded());
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(run.lastLines, QStringList{"got:"});
}

TEST_F(RunAndWaitTest, WorkingFolderIsUsed) {
    const QString pwd = dir.filePath("pwd");
    ASSERT_TRUE(WriteFile(pwd, "#!/bin/sh\npwd\n"));
    QFile::setPermissions(pwd, QFile::ReadOwner | QFile::ExeOwner);
    QTemporaryDir work;
    const ToolRun run = RunAndWait({pwd, {}, work.path(), false}, host);
    // The temporary path may lead through a link while pwd prints the resolved folder, so the
    // expected side is resolved too.
    EXPECT_EQ(run.lastLines, QStringList{QFileInfo(work.path()).canonicalFilePath()});
}

TEST_F(RunAndWaitTest, TerminatesWhenTheHostAsks) {
    QElapsedTimer timer;
    timer.start();
    host.onPump = [&] {
        // The flag is set only from the pump, so a run that did not pump would never be told to
        // end.
        if (timer.elapsed() > 300) host.terminate = true;
    };
    const ToolRun run = RunAndWait({tool, {"sleep", "-", "0"}, {}, false}, host);
    EXPECT_EQ(run.outcome, ToolRun::Outcome::Terminated);
    EXPECT_FALSE(run.succeeded());
    EXPECT_LT(timer.elapsed(), 300 + kTerminateGraceMs + 2000);
    // The event pump ran about every 50 ms while the tool ran.
    EXPECT_GE(host.pumps, 4);
}
