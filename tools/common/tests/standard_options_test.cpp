// --version on every program of the suite, and --help where a program's usage goes to
// standard error or ends with a failure status when it is not asked for.
#include "sondrel/version.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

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
    struct Row {
        const char* name;
        const char* option;
        std::string starts;   // the start of standard output
        std::string contains; // the usage line
    };
    const Row rows[] = {
        {"wav2jov", "--help", wav2jov_banner, "Usage: jovmakec <Input List File> <Output File> [Options]\n"},
        {"wav2jov", "-h", wav2jov_banner, "  -key=<keystring>      : Scramble key\n\n"},
        // The specified text unchanged, then the options beyond it.
        {"wav2jov", "--help", wav2jov_banner,
         "  -key=<keystring>      : Scramble key\n\n[Further options]\n  -keyfile=<path>"},
        {"wav2jov", "--help", wav2jov_banner, "  -threads=<n>          : Encode on at most n threads"},
        {"wav2jov", "--help", wav2jov_banner,
         "  -loop=<start>-<end>   : Track 1's loop, in samples of the track"},
        {"voq2jov", "--help", "VOQ2JOV  VOQ to JOV multiplexer", "Each line of the list file is one track"},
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
        EXPECT_EQ(r.out.rfind(row.starts, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(row.contains), std::string::npos) << r.out;
    }
    // Not asked for, the usage stays where and as it was.
    const RunResult bare = RunProgram(Program("voq2jov"), {});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(RunProgram(Program("voq2jov"), {"--help"}).out.rfind(bare.out, 0), 0u);
}

// `program` run in `cwd` with descriptors 0, 1 and 2 closed; its exit status, or -1.
int RunWithoutStandardDescriptors(const std::string& program, std::vector<std::string> args,
                                  const std::string& cwd) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Started with its standard descriptors closed, a program writes the same output file as with
// them open: no file it opens takes the place of the console (voq2jov's container began with
// its own console text).
TEST(EveryProgram, ClosedStandardDescriptorsStayOffItsFiles) {
    tool_test::TempDir dir;
    tool_test::WriteSilentWav(dir.File("in.wav"), 1, 8000, 4000);
    tool_test::WriteSilentVoq(dir.File("in.voq"), 1, 8000, 4000);
    tool_test::WriteFile(dir.File("wav.lst"), {'i', 'n', '.', 'w', 'a', 'v', '\n'});
    tool_test::WriteFile(dir.File("voq.lst"), {'i', 'n', '.', 'v', 'o', 'q', '\n'});
    ASSERT_EQ(RunProgram(Program("voq2jov"), {"voq.lst", "in.jov"}, dir.Path()).status, 0);
    std::filesystem::create_directory(dir.File("cli"));
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* output;
    };
    const Row rows[] = {
        {"voq2jov", {"voq.lst", "out.jov"}, "out.jov"},
        {"wav2jov", {"wav.lst", "out.jov"}, "out.jov"},
        {"wav2voq", {"in.wav", "out.voq"}, "out.voq"},
        {"voq2wav", {"in.voq", "out.wav"}, "out.wav"},
        {"jov2voq", {"in.jov"}, "in00000.voq"},
        {"sondrel-cli", {"--from", "wav", "--to", "voq", "--dest", "cli", "in.wav"}, "cli/in.voq"},
    };
    for (const Row& row : rows) {
        if (!kFrontEnds && IsFrontEnd(row.name)) {
            continue;
        }
        SCOPED_TRACE(row.name);
        const std::string output = dir.File(row.output);
        const RunResult open_run = RunProgram(Program(row.name), row.args, dir.Path());
        ASSERT_EQ(open_run.status, 0) << open_run.out << open_run.err;
        const std::vector<std::uint8_t> expected = tool_test::ReadFile(output);
        std::remove(output.c_str());
        EXPECT_EQ(RunWithoutStandardDescriptors(Program(row.name), row.args, dir.Path()), 0);
        EXPECT_EQ(tool_test::ReadFile(output), expected);
        std::remove(output.c_str());
    }
}

} // namespace

// "--" ends the options in every tool: the paths after it are taken as they are, even one that
// starts with a dash or reads like an option, and options may still stand before it.
TEST(EveryTool, DoubleDashEndsTheOptions) {
    tool_test::TempDir dir;
    tool_test::WriteSilentWav(dir.File("-in.wav"), 1, 8000, 4000);
    tool_test::WriteSilentVoq(dir.File("-in.voq"), 1, 8000, 4000);
    tool_test::WriteFile(dir.File("-w.lst"), {'-', 'i', 'n', '.', 'w', 'a', 'v', '\n'});
    tool_test::WriteFile(dir.File("-v.lst"), {'"', '-', 'i', 'n', '.', 'v', 'o', 'q', '"', '\n'});
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* written; // nullptr: nothing
    };
    const Row rows[] = {
        {"wav2voq", {"--", "-in.wav", "-a.voq"}, 0, "-a.voq"},
        {"wav2voq", {"-noloop", "--", "-in.wav", "-b.voq"}, 0, "-b.voq"},
        {"voq2wav", {"--", "-in.voq", "-a.wav"}, 0, "-a.wav"},
        {"wav2jov", {"--", "-w.lst", "-a.jov"}, 0, "-a.jov"},
        {"voq2jov", {"--", "-v.lst", "-b.jov"}, 0, "-b.jov"},
        {"jov2voq", {"--", "-b.jov"}, 0, "-b00000.voq"},
        // After "--" nothing is an option: "--help" is a file that is not there.
        {"wav2voq", {"--", "--help", "-c.voq"}, 1, nullptr},
        {"voq2wav", {"--", "--version", "-c.wav"}, 1, nullptr},
        {"wav2voq", {"--", "-in.wav"}, 2, nullptr},
    };
    for (const Row& row : rows) {
        std::string line = row.name;
        for (const std::string& a : row.args)
            line += " " + a;
        SCOPED_TRACE(line);
        const RunResult r = RunProgram(Program(row.name), row.args, dir.Path());
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        if (row.written != nullptr) {
            EXPECT_TRUE(tool_test::Exists(dir.File(row.written)));
        }
        // Only a wrong count of paths gives the usage, and on standard error.
        EXPECT_EQ(r.out.find("Usage"), std::string::npos);
    }
}
