// The progress line: what it shows, how it is cut to the terminal, and that it appears on a
// terminal only.
#include "CliTestSupport.h"
#include "Console.h"

#include <QStandardPaths>

using namespace sondrel::cli;
using namespace sondrel::cli::test;

namespace {

TEST(CliConsoleTest, ProgressTextShowsBothBarsAndIsCutToTheWidth) {
    struct Row {
        const char* name;
        ProgressState state;
        int width;
        QString expected;
    };
    ProgressState running{50, 5, 0, 16, 3, "a.mp3 -> a.jov", "Converting to JOV..."};
    ProgressState alone{100, 100, 1, 1, 1, "a.mp3 -> a.jov", "Converting to JOV..."};
    const std::vector<Row> rows = {
        {"parallel files", running, 200,
         "Step [##########..........]  50 %  Overall [#...................]   5 %  0 of 16 done, 3 running  "
         "a.mp3 -> a.jov  Converting to JOV..."},
        {"one file, full bars", alone, 200,
         "Step [####################] 100 %  Overall [####################] 100 %  1 of 1 done  a.mp3 -> "
         "a.jov  "
         "Converting to JOV..."},
        {"narrow terminal keeps the last column free", running, 40,
         "Step [##########..........]  50 %  Over"},
        {"out-of-range values are held to the bars", ProgressState{-5, 250, 0, 2, 1, {}, {}}, 200,
         "Step [....................]   0 %  Overall [####################] 100 %  0 of 2 done"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProgressText(row.state, row.width), row.expected);
    }
}

// On a terminal (made by script(1)) the progress line is drawn on standard error and wiped
// again before the log's lines; the other tests show it is absent without a terminal.
TEST(CliConsoleTest, ProgressLineAppearsOnATerminal) {
    CoreApp();
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty()) GTEST_SKIP() << "script(1) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(SoxTone(dir.filePath("a.wav"), 22050, 1, 0.5));
    const QString command = QString("'%1' --from wav --to jov --sample 16000 --dest '%2' '%3'")
                                .arg(CliPath(), dir.path(), dir.filePath("a.wav"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(script, {"-qec", command, "/dev/null"});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString terminal = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("\r\x1b[KStep [")) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("\"a.wav\" successfully converted!"));
    // The line is wiped before the closing lines, so they start at the left margin.
    EXPECT_TRUE(terminal.contains("\r\x1b[K[")) << terminal.toStdString();
}

} // namespace
