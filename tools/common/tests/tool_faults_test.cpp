// The console tools, above all the outside tools (wav2voq, voq2wav, jov2voq), as processes under faults:
// killed or ended by a signal while they write, a file-size limit as on a full disk, outputs that are pipes,
// devices or folders, and inputs that never end. Whatever happens, nothing is left under a
// final name but a whole file, nothing but a regular file is ever replaced, and no tool hangs.
#include "tests/support/tool_test_support.h"
#include "tools/common/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tool_test::RunningProgram;
using tool_test::RunProgram;
using tool_test::RunResult;
using tool_test::TempDir;
using tool_test::Tool;

constexpr auto kHangLimit = std::chrono::seconds(20);

// Inputs large enough that each tool is still writing when the test acts on it, as holes.
struct BigInputs {
    explicit BigInputs(const TempDir& dir) {
        tool_test::WriteSilentWav(dir.File("in.wav"), 2, 44100, 24u << 20);
        tool_test::WriteSilentVoq(dir.File("in.voq"), 2, 44100, 24u << 20);
        tool_test::WriteFile(dir.File("in.lst"), {'i', 'n', '.', 'v', 'o', 'q', '\n'}); // for the container
        const RunResult mux = RunProgram(Tool("voq2jov"), {"in.lst", "in.jov"}, dir.Path());
        EXPECT_EQ(mux.status, 0) << mux.out;
        std::filesystem::remove(dir.File("in.lst"));
    }
};

// The tool's arguments for the big inputs, run in their folder.
std::vector<std::string> ArgumentsOf(const std::string& tool) {
    if (tool == "wav2voq") return {"in.wav", "out.voq"};
    if (tool == "voq2wav") return {"in.voq", "out.wav"};
    return {"in.jov"};
}

const std::vector<std::string> kInputs = {"in.jov", "in.voq", "in.wav"};

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct DeathRow {
    const char* tool;
    int signal_number;
};

void PrintTo(const DeathRow& row, std::ostream* os) {
    *os << row.tool << " " << strsignal(row.signal_number);
}

class ToolDeath : public testing::TestWithParam<DeathRow> {};

// The tool is stopped as soon as it holds an output open, given the signal, and let go on.
TEST_P(ToolDeath, LeavesNothingBehind) {
    const DeathRow& row = GetParam();
    TempDir dir;
    const BigInputs inputs(dir);
    const std::string folder = std::filesystem::canonical(dir.Path()).string() + "/";
    // A tool that copies (jov2voq) may finish between two looks at its open files on a busy
    // machine: then it is run again, its finished output removed; the tool's part is the same.
    std::optional<RunningProgram> tool;
    bool writing = false;
    for (int attempt = 0; attempt < 5 && !writing; ++attempt) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename().string().rfind("in.", 0) != 0)
                std::filesystem::remove_all(entry.path());
        tool.emplace(Tool(row.tool), ArgumentsOf(row.tool), tool_test::Launch{dir.Path()});
        writing = tool->WaitUntilOpenFile([&](const std::string& open) {
            return open.rfind(folder, 0) == 0 && open.find("/in.") == std::string::npos;
        });
        if (!writing) (void)tool->Wait();
    }
    ASSERT_TRUE(writing) << row.tool << " ended before it was seen writing, five times";
    tool->Signal(SIGSTOP);
    tool->Signal(row.signal_number);
    tool->Signal(SIGCONT);
    const RunResult r = tool->Wait();
    EXPECT_EQ(r.signal, row.signal_number) << r.err;
    EXPECT_EQ(dir.List(), kInputs);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolDeath,
                         testing::Values(DeathRow{"wav2voq", SIGKILL}, DeathRow{"wav2voq", SIGTERM},
                                         DeathRow{"wav2voq", SIGINT}, DeathRow{"wav2voq", SIGHUP},
                                         DeathRow{"voq2wav", SIGKILL}, DeathRow{"voq2wav", SIGTERM},
                                         DeathRow{"jov2voq", SIGKILL}, DeathRow{"jov2voq", SIGTERM}),
                         [](const testing::TestParamInfo<DeathRow>& test) {
                             return std::string(test.param.tool) + "_" +
                                    sigabbrev_np(test.param.signal_number);
                         });

// Past the file-size limit a write fails with EFBIG: every tool reports it instead of dying by
// SIGXFSZ, and the outside tools and wav2jov remove what they wrote.
TEST(ToolFaults, FileSizeLimitIsAWriteError) {
    TempDir dir;
    const BigInputs inputs(dir);
    tool_test::WriteFile(dir.File("wav.lst"), Bytes("in.wav\n"));
    tool_test::WriteFile(dir.File("voq.lst"), Bytes("in.voq\n"));
    struct Row {
        const char* tool;
        std::vector<std::string> args;
        int status;
        std::string says;   // on standard output or standard error
        const char* leaves; // the file a failed run keeps, or null
    };
    const Row rows[] = {
        {"wav2voq", ArgumentsOf("wav2voq"), 1, "out.voq: cannot write the output file: File too large",
         nullptr},
        {"voq2wav", ArgumentsOf("voq2wav"), 1, "out.wav: cannot write the output file: File too large",
         nullptr},
        {"jov2voq", ArgumentsOf("jov2voq"), 1, "in00000.voq: cannot write the output file: File too large",
         nullptr},
        {"wav2jov", {"wav.lst", "out.jov"}, 250, "Error: Unexpected error. (", nullptr},
        // The multiplexer keeps what it wrote after a failed run, under a name that says so.
        {"voq2jov", {"voq.lst", "out.jov"}, 1, "JOVFED_Muliplex:ERROR:can't write file", "out.jov.partial"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        tool_test::Launch launch{dir.Path(), /*max_file_bytes=*/1 << 20, /*ignore_file_size_signal=*/false};
        RunningProgram tool(Tool(row.tool), row.args, launch);
        const RunResult r = tool.Wait();
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
        std::vector<std::string> expected = {"in.jov", "in.voq", "in.wav", "voq.lst", "wav.lst"};
        if (row.leaves != nullptr) expected.insert(expected.begin() + 3, row.leaves);
        EXPECT_EQ(dir.List(), expected);
        if (row.leaves != nullptr) std::filesystem::remove(dir.File(row.leaves));
    }
}

// The container tools write as the outside tools do: nothing takes the output's name before
// the file is whole and verified, a link there is replaced and not followed, and an output
// that is the list or one of the inputs (under any name) is refused before anything is written.
TEST(ToolFaults, ContainerToolsPutOnlyWholeFilesInPlace) {
    TempDir dir;
    const BigInputs big(dir);
    tool_test::WriteFile(dir.File("big-wav.lst"), Bytes("in.wav\n"));
    tool_test::WriteFile(dir.File("big-voq.lst"), Bytes("in.voq\n"));
    tool_test::WriteSilentWav(dir.File("small.wav"), 1, 8000, 4000);
    tool_test::WriteSilentVoq(dir.File("small.voq"), 1, 8000, 4000);
    tool_test::WriteFile(dir.File("wav.lst"), Bytes("small.wav\n"));
    tool_test::WriteFile(dir.File("voq.lst"), Bytes("small.voq\n"));
    const std::vector<std::uint8_t> old = Bytes("OLD");

    struct Row {
        const char* name;
        const char* tool;
        std::function<std::vector<std::string>()> prepare; // makes the case, gives the arguments
        std::uint64_t max_file_bytes;
        int status;
        std::string says;
        std::vector<std::string> unchanged; // files the run must leave as they were
        const char* partial;                // the file a failed run keeps, or null
    };
    const auto copy = [&](const char* from, const char* to) {
        std::filesystem::copy_file(dir.File(from), dir.File(to),
                                   std::filesystem::copy_options::overwrite_existing);
    };
    const Row rows[] = {
        {"failed run keeps the old file",
         "wav2jov",
         [&] {
             tool_test::WriteFile(dir.File("k.jov"), old);
             return std::vector<std::string>{"big-wav.lst", "k.jov"};
         },
         1 << 20,
         250,
         "File too large",
         {"k.jov"},
         nullptr},
        {"failed run keeps the old file",
         "voq2jov",
         [&] {
             tool_test::WriteFile(dir.File("k.jov"), old);
             return std::vector<std::string>{"big-voq.lst", "k.jov"};
         },
         1 << 20,
         1,
         "can't write file",
         {"k.jov"},
         "k.jov.partial"},
        {"link at the output name",
         "wav2jov",
         [&] {
             tool_test::WriteFile(dir.File("victim"), old);
             std::filesystem::create_symlink("victim", dir.File("k.jov"));
             return std::vector<std::string>{"wav.lst", "k.jov"};
         },
         0,
         0,
         "> Encoding has finished.",
         {"victim"},
         nullptr},
        {"link at the output name",
         "voq2jov",
         [&] {
             tool_test::WriteFile(dir.File("victim"), old);
             std::filesystem::create_symlink("victim", dir.File("k.jov"));
             return std::vector<std::string>{"voq.lst", "k.jov"};
         },
         0,
         0,
         "Finished.",
         {"victim"},
         nullptr},
        {"output is an input",
         "wav2jov",
         [&] {
             return std::vector<std::string>{"wav.lst", "small.wav"};
         },
         0,
         251,
         "Error: The output file is one of the input files.  \"small.wav\"\n",
         {"small.wav"},
         nullptr},
        {"output is an input",
         "voq2jov",
         [&] {
             copy("small.voq", "in2.jov");
             tool_test::WriteFile(dir.File("same.lst"), Bytes("in2.jov\n"));
             return std::vector<std::string>{"same.lst", "in2.jov"};
         },
         0,
         1,
         "can't open 'in2.jov': it is the input file 'in2.jov'\nMultiplex Error\n",
         {"in2.jov"},
         nullptr},
        {"output is an input under another name",
         "voq2jov",
         [&] {
             std::filesystem::create_hard_link(dir.File("small.voq"), dir.File("hard.jov"));
             return std::vector<std::string>{"voq.lst", "hard.jov"};
         },
         0,
         1,
         "can't open 'hard.jov': it is the input file 'small.voq'\n",
         {"small.voq"},
         nullptr},
        {"output is the list",
         "wav2jov",
         [&] {
             return std::vector<std::string>{"wav.lst", "wav.lst"};
         },
         0,
         251,
         "Error: The output file is the list file.  \"wav.lst\"\n",
         {"wav.lst"},
         nullptr},
        {"output is the list",
         "voq2jov",
         [&] {
             copy("voq.lst", "l.jov");
             return std::vector<std::string>{"l.jov", "l"};
         },
         0,
         1,
         "can't open 'l.jov': it is the VOQ list file 'l.jov'\n",
         {"l.jov"},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + ": " + row.name);
        const std::vector<std::string> before = dir.List();
        const std::vector<std::string> args = row.prepare();
        std::vector<std::vector<std::uint8_t>> kept;
        for (const std::string& name : row.unchanged)
            kept.push_back(tool_test::ReadFile(dir.File(name)));
        const RunResult r = RunProgram(Tool(row.tool), args, dir.Path(), row.max_file_bytes);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(tool_test::ReadFile(dir.File(row.unchanged[i])), kept[i]) << row.unchanged[i];
        if (row.status == 0) {
            struct stat info {};
            EXPECT_TRUE(::lstat(dir.File("k.jov").c_str(), &info) == 0 && S_ISREG(info.st_mode));
        }
        if (row.partial != nullptr) {
            EXPECT_TRUE(tool_test::Exists(dir.File(row.partial)));
        }
        for (const std::string& name : dir.List()) {
            if (std::find(before.begin(), before.end(), name) == before.end())
                std::filesystem::remove(dir.File(name));
        }
    }
}

// A header's sample rate outside 1000 to 768000 Hz (what no recording has) is refused by every
// tool, naming the file and the rate, before anything is written: a 150 KB VOQ at 16.8 MHz played
// out with a fade became a 4 GB WAVE.
TEST(ToolFaults, SampleRatesNoRecordingHasAreRefused) {
    TempDir dir;
    tool_test::WriteSilentWav(dir.File("slow.wav"), 1, 999, 2000);
    tool_test::WriteSilentVoq(dir.File("slow.voq"), 1, 999, 3200);
    tool_test::WriteSilentVoq(dir.File("fast.voq"), 1, 16800000, 3200);
    tool_test::WriteFile(dir.File("wav.lst"), Bytes("slow.wav\n"));
    tool_test::WriteFile(dir.File("voq.lst"), Bytes("slow.voq\n"));
    {
        // A container whose track says 999 Hz: made of a stream at 1000 Hz, its track table patched.
        tool_test::WriteSilentVoq(dir.File("k.voq"), 1, 1000, 3200);
        tool_test::WriteFile(dir.File("k.lst"), Bytes("k.voq\n"));
        ASSERT_EQ(RunProgram(Tool("voq2jov"), {"k.lst", "slow.jov"}, dir.Path()).status, 0);
        std::vector<std::uint8_t> jov = tool_test::ReadFile(dir.File("slow.jov"));
        const std::size_t phrases = std::size_t{jov[24]} << 8 | jov[25];
        const std::size_t aux_block = 32 + 16 * phrases;
        const std::size_t track0 = aux_block + 8 + 8 * std::size_t{jov[aux_block]} + 8;
        ASSERT_EQ(jov[track0 + 2] << 8 | jov[track0 + 3], 1000);
        jov[track0 + 2] = 0x03; // 999 Hz, big-endian
        jov[track0 + 3] = 0xE7;
        tool_test::WriteFile(dir.File("slow.jov"), jov);
        for (const char* made : {"k.voq", "k.lst"})
            std::filesystem::remove(dir.File(made));
    }
    struct Row {
        const char* tool;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Row rows[] = {
        {"wav2voq", {"slow.wav", "out.voq"}, 1, "slow.wav: sample rate 999 Hz is out of range"},
        {"wav2jov", {"wav.lst", "out.jov"}, 253, "slow.wav: sample rate 999 Hz is out of range"},
        {"voq2wav",
         {"fast.voq", "out.wav", "-loops=3", "-fade=60"},
         1,
         "fast.voq: the stream is damaged: its header's sample rate 16800000 Hz is out of range (1000 to "
         "768000 Hz)"},
        {"voq2jov",
         {"voq.lst", "out.jov"},
         1,
         "jovfed_get_voq_length: 'slow.voq': sample rate 999 Hz is out of range (1000 to 768000 Hz)\n"},
        {"jov2voq", {"slow.jov"}, 1, "\"slow.jov\": track 0: sample rate 999 Hz is out of range"},
    };
    const std::vector<std::string> inputs = dir.List();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        const RunResult r = RunProgram(Tool(row.tool), row.args, dir.Path());
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(dir.List(), inputs);
    }
}

// Killed while it writes, a container tool leaves nothing under the output's name.
TEST(ToolFaults, KilledContainerToolLeavesNoFragment) {
    TempDir dir;
    const BigInputs inputs(dir);
    tool_test::WriteFile(dir.File("wav.lst"), Bytes("in.wav\n"));
    tool_test::WriteFile(dir.File("voq.lst"), Bytes("in.voq\n"));
    for (const char* tool_name : {"wav2jov", "voq2jov"}) {
        SCOPED_TRACE(tool_name);
        const std::string list = std::string(tool_name) == "wav2jov" ? "wav.lst" : "voq.lst";
        RunningProgram tool(Tool(tool_name), {list, "out.jov"}, {dir.Path()});
        ASSERT_TRUE(
            tool.WaitUntilOpenFile([](const std::string& open) { return open.ends_with(" (deleted)"); }));
        tool.Signal(SIGKILL);
        EXPECT_EQ(tool.Wait().signal, SIGKILL);
        EXPECT_FALSE(tool_test::Exists(dir.File("out.jov")));
    }
}

// Where the file system has no unnamed files, the named temporary beside the final name is
// removed when a signal ends the process.
TEST(ToolFaults, NamedTemporaryGoesWithTheProcess) {
    TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        outside_tool::OutputFile out;
        if (!out.Create(dir.File("out.voq"), 4096, /*write_behind=*/false,
                        outside_tool::OutputFile::Naming::kNamed))
            _exit(2);
        if (!out.Write("data", 4) || TempDir::ListOf(dir.Path()).size() != 1) _exit(3);
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

// A replaced output is replaced whole: until the new one is complete the old one stays.
TEST(ToolFaults, FailedRunKeepsTheOldOutput) {
    TempDir dir;
    const BigInputs inputs(dir);
    tool_test::WriteFile(dir.File("out.wav"), {'o', 'l', 'd'});
    const RunResult r =
        RunProgram(Tool("voq2wav"), {"in.voq", "out.wav"}, dir.Path(), /*max_file_bytes=*/1 << 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tool_test::ReadFile(dir.File("out.wav")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    tool_test::WriteSilentVoq(dir.File("small.voq"), 1, 8000, 100);
    ASSERT_EQ(RunProgram(Tool("voq2wav"), {"small.voq", "out.wav"}, dir.Path()).status, 0);
    EXPECT_EQ(tool_test::ReadFile(dir.File("out.wav")).size(), 44u + 200u);
}

// An output path that is a pipe or a device is written into, never replaced by a file; a
// folder is refused. Each tool's output must be the same bytes as into a regular file.
TEST(ToolFaults, OutputThatIsNoRegularFile) {
    TempDir dir;
    tool_test::WriteSilentWav(dir.File("in.wav"), 2, 8000, 5000);
    tool_test::WriteSilentVoq(dir.File("in.voq"), 2, 8000, 5000);
    ASSERT_EQ(RunProgram(Tool("wav2voq"), {"in.wav", "plain.voq"}, dir.Path()).status, 0);
    ASSERT_EQ(RunProgram(Tool("voq2wav"), {"in.voq", "plain.wav"}, dir.Path()).status, 0);
    const bool can_mknod = ::mknod(dir.File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0666), 0);
    std::filesystem::create_directory(dir.File("folder"));

    for (const char* name : {"wav2voq", "voq2wav"}) {
        SCOPED_TRACE(name);
        const std::string in = std::string(name) == "wav2voq" ? "in.wav" : "in.voq";
        const std::vector<std::uint8_t> plain =
            tool_test::ReadFile(dir.File(std::string(name) == "wav2voq" ? "plain.voq" : "plain.wav"));
        // A FIFO, read by the test while the tool writes.
        auto read = std::async(std::launch::async, [&] { return tool_test::ReadFile(dir.File("fifo")); });
        RunningProgram into_fifo(Tool(name), {in, "fifo"}, {dir.Path()});
        const std::optional<RunResult> fifo_run = into_fifo.WaitFor(kHangLimit);
        // A tool that never opened the FIFO leaves the reader waiting: a writer of ours ends it.
        if (const int fd = ::open(dir.File("fifo").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        ASSERT_TRUE(fifo_run.has_value()) << "hangs";
        EXPECT_EQ(fifo_run->status, 0) << fifo_run->err;
        EXPECT_EQ(read.get(), plain);
        struct stat st {};
        EXPECT_TRUE(::lstat(dir.File("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        // Standard output, as in `voq2wav x.voq /dev/stdout | ...`: the file's bytes only.
        const RunResult piped =
            RunProgram("bash", {"-c", R"("$0" "$1" /dev/stdout | cat > piped)", Tool(name), in}, dir.Path());
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(tool_test::ReadFile(dir.File("piped")), plain);
        // A character device node.
        if (can_mknod) {
            const RunResult r = RunProgram(Tool(name), {in, "null"}, dir.Path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(::lstat(dir.File("null").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
        }
        const RunResult folder = RunProgram(Tool(name), {in, "folder"}, dir.Path());
        EXPECT_EQ(folder.status, 1);
        EXPECT_NE(folder.err.find("folder: cannot create the output file: Is a directory"), std::string::npos)
            << folder.err;
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
    }
    if (!can_mknod) GTEST_SKIP() << "no device node without the right to make one";
}

// Inputs that must be files, given as a FIFO without a writer or as an endless device: each
// tool ends with a message instead of waiting or reading for ever.
TEST(ToolFaults, InputsThatNeverEnd) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0666), 0);
    tool_test::WriteFile(dir.File("fifo.lst"), Bytes("fifo\n"));
    struct Row {
        const char* name;
        const char* tool;
        std::vector<std::string> args;
        int status;
        std::string says; // on standard output or standard error
    };
    const Row rows[] = {
        {"voq2wav_fifo", "voq2wav", {"fifo", "out.wav"}, 1, "fifo: not a regular file"},
        {"jov2voq_fifo", "jov2voq", {"fifo"}, 1, "\"fifo\": cannot open the file: not a regular file"},
        {"wav2voq_fifo", "wav2voq", {"fifo", "out.voq"}, 1, "fifo: not a regular file"},
        {"voq2jov_listed_fifo",
         "voq2jov",
         {"fifo.lst", "out.jov"},
         1,
         "jovfed_get_voq_length: 'fifo' is not a regular file"},
        {"voq2jov_zero_list",
         "voq2jov",
         {"/dev/zero", "out.jov"},
         1,
         "list file format error: '/dev/zero' is not a list file (a NUL byte at offset 0)"},
        {"voq2jov_random_list",
         "voq2jov",
         {"/dev/urandom", "out.jov"},
         1,
         "list file format error: '/dev/urandom' is not a list file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningProgram tool(Tool(row.tool), row.args, {dir.Path()});
        const std::optional<RunResult> r = tool.WaitFor(kHangLimit);
        ASSERT_TRUE(r.has_value()) << "hangs";
        EXPECT_EQ(r->status, row.status) << r->out << r->err;
        EXPECT_NE((r->out + r->err).find(row.says), std::string::npos) << r->out << r->err;
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"fifo", "fifo.lst"}));
    }
}

// A list may still come through a pipe, as from the shell's process substitution.
TEST(ToolFaults, ListThroughAPipe) {
    TempDir dir;
    tool_test::WriteSilentVoq(dir.File("a.voq"), 1, 32000, 3200);
    const RunResult r =
        RunProgram("bash", {"-c", R"("$0" <(printf 'a.voq\r\n') out.jov)", Tool("voq2jov")}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(tool_test::Exists(dir.File("out.jov")));
}

// Under a process limit a tool gets fewer threads than it asks for: it then works on those it
// has, writing the same bytes, or fails and says why; it never ends by a signal or hangs, and
// leaves no output behind (voq2jov keeps what a failed run wrote, but under another name). At
// the largest limit every tool has the threads it wants and succeeds.
TEST(ToolFaults, ThreadsRefusedByAProcessLimit) {
    TempDir dir;
    tool_test::Wav tone{2, 22050, {}}; // a second of sound: the high-quality search has work
    for (int i = 0; i < 22050; ++i) {
        const auto left = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
        tone.samples.push_back(left);
        tone.samples.push_back(static_cast<std::int16_t>(-left / 2));
    }
    tool_test::WriteCanonicalWav(dir.File("in.wav"), tone);
    tool_test::WriteCanonicalWav(dir.File("b.wav"), tone);
    tool_test::WriteFile(dir.File("wav.lst"), Bytes("in.wav\nb.wav\n"));
    tool_test::WriteFile(dir.File("voq.lst"), Bytes("in.voq\n"));
    ASSERT_EQ(RunProgram(Tool("wav2voq"), {"in.wav", "in.voq"}, dir.Path()).status, 0);
    ASSERT_EQ(RunProgram(Tool("voq2jov"), {"voq.lst", "in.jov"}, dir.Path()).status, 0);

    struct Row {
        const char* tool;
        std::vector<std::string> args;
        const char* output;
    };
    const Row rows[] = {
        {"wav2voq", {"in.wav", "out.voq"}, "out.voq"},  {"wav2voq", {"in.wav", "out.voq", "-hq"}, "out.voq"},
        {"wav2jov", {"wav.lst", "out.jov"}, "out.jov"}, {"voq2jov", {"voq.lst", "out.jov"}, "out.jov"},
        {"voq2wav", {"in.voq", "out.wav"}, "out.wav"},  {"jov2voq", {"in.jov"}, "in00000.voq"},
    };
    for (const Row& row : rows) {
        const std::string output = dir.File(row.output);
        const RunResult free_run = RunProgram(Tool(row.tool), row.args, dir.Path());
        ASSERT_EQ(free_run.status, 0) << row.tool << "\n" << free_run.out << free_run.err;
        const std::vector<std::uint8_t> expected = tool_test::ReadFile(output);
        std::filesystem::remove(output);
        // The encoders' pools take a thread for each processor, and a thread per track beside.
        const int enough = static_cast<int>(std::thread::hardware_concurrency()) + 16;
        for (const int threads : {1, 2, 3, 4, 5, 6, 7, 8, enough}) {
            SCOPED_TRACE(std::string(row.tool) + " " + row.args.back() + ", at most " +
                         std::to_string(threads) + " threads");
            tool_test::Launch launch;
            launch.cwd = dir.Path();
            launch.max_threads = threads;
            RunningProgram tool(Tool(row.tool), row.args, launch);
            const std::optional<RunResult> r = tool.WaitFor(kHangLimit);
            ASSERT_TRUE(r.has_value()) << "hangs";
            EXPECT_EQ(r->signal, 0) << r->err;
            ASSERT_NE(r->status, 126) << "not started under the limit: " << r->err;
            if (threads == enough) {
                EXPECT_EQ(r->status, 0) << r->out << r->err;
            }
            if (r->status == 0) {
                EXPECT_EQ(tool_test::ReadFile(output), expected);
            } else {
                EXPECT_FALSE(tool_test::Exists(output));
                EXPECT_FALSE(r->out.empty() && r->err.empty()) << "fails without a word";
            }
            std::filesystem::remove(output);
            std::filesystem::remove(output + ".partial");
        }
    }
}

} // namespace
