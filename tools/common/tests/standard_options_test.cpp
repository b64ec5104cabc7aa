// --version on every program of the suite, and --help where a program's usage goes to
// standard error or ends with a failure status when it is not asked for.
#include "sondrel/version.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tool_test::RunProgram;
using tool_test::RunResult;

bool IsFrontEnd(const std::string& name) {
    return name == "sondrel" || name == "sondrel-cli";
}

// The front ends and the console tools are built into different folders, both given as macros by
// the build.
std::string Program(const std::string& name) {
    return std::string(IsFrontEnd(name) ? SONDREL_BIN_DIR : SONDREL_TOOL_DIR) + "/" + name;
}

#ifdef SONDREL_FRONT_ENDS
constexpr bool kFrontEnds = true;
#else
constexpr bool kFrontEnds = false;
#endif

// The expectations do not stop the loop, so one failing program does not hide the next; the trace
// tells which one failed.
TEST(StandardOptions, VersionOnEveryProgram) {
    for (const char* name :
         {"wav2jov", "voq2jov", "wav2voq", "voq2wav", "jov2voq", "sondrel-cli", "sondrel"}) {
        // A build without SONDREL_FRONT_ENDS skips these two names, so they are not run there.
        if (!kFrontEnds && IsFrontEnd(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        const RunResult r = RunProgram(Program(name), {"--version"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The whole output is compared, so a banner or an extra line around "<tool> <version>"
        // fails too.
        EXPECT_EQ(r.out, std::string(name) + " " + sondrel::kVersion + "\n");
    }
}

TEST(StandardOptions, HelpGoesToStandardOutputAndSucceeds) {
    const std::string wav2jov_banner =
        "||||||||||||||  JOV Maker (Console version) Ver." + std::string(sondrel::kVersion);
    // Each row checks the start of the output and one piece found anywhere in it, so the rest of a
    // usage text can change without breaking the test.
    struct Row {
        const char* name;
        const char* option;
        std::string starts;   // the start of standard output
        std::string contains; // the usage line
    };
    const Row rows[] = {
        {"wav2jov", "--help", wav2jov_banner, "Usage: jovmakec <Input List File> <Output File> [Options]\n"},
        {"wav2jov", "-h", wav2jov_banner, "  -key=<keystring>      : Scramble key\n\n"},
        {"voq2jov", "--help", "VOQ2JOV  VOQ to JOV multiplexer",
         "usage: jovmux <voq list file> <output jov file>\n"},
        {"voq2jov", "-h", "VOQ2JOV  VOQ to JOV multiplexer",
         "usage: jovmux <voq list file> <output jov file>\n"},
        {"sondrel", "--help", "Usage: sondrel [FILE...]\n", "window"},
    };
    for (const Row& row : rows) {
        if (!kFrontEnds && IsFrontEnd(row.name)) {
            continue;
        }
        SCOPED_TRACE(std::string(row.name) + " " + row.option);
        const RunResult r = RunProgram(Program(row.name), {row.option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(r.out.rfind(row.starts, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(row.contains), std::string::npos) << r.out;
    }
    // Not asked for, the usage stays where and as it was.
    const RunResult bare = RunProgram(Program("voq2jov"), {});
    // Without arguments voq2jov ends with 1, while the table above expects 0 for the same program
    // with --help; the next check holds both to the same text on standard output.
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out, RunProgram(Program("voq2jov"), {"--help"}).out);
}

} // namespace
