// Every tool on every damaged file of files/: the exit status, a message that names the
// file and says what is wrong, and no output left under the final name when it fails.
// The tools run as processes in a fresh folder holding a copy of the corpus, with no
// input on standard input; a tool that does not end within the time limit hangs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

// Turns a table of tool, input file and expected outcome into one parameterized test per row. The
// fixture gives each row a temporary folder of its own, the test body derives the working folder
// and arguments from the tool's name, and RunTool starts the process, waits for it and returns its
// status and printed text. The body compares these with the row and then looks on disk for the
// output. Rows share only constant data, so they can run in any order or alone.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Counts for one tool process, not for the whole suite; RunTool kills a process that exceeds it.
constexpr auto kTimeLimit = std::chrono::seconds(30);
// Must differ from every status listed in kRows (0, 1 and 253), or a finding could pass for an
// expected result.
constexpr int kSanitizerStatus = 86; // what a sanitizer finding ends a tool with here

// Judged by existence alone after the run; the content of an output is not examined.
enum class Output {
    kNone,    // nothing under the output name (jov2voq: no stream file)
    kWritten, // the output exists
};

struct Row {
    const char* file; // in files/, or a folder made by the fixture ("folder.wav")
    const char* tool;
    // As the system reports it, 0 to 255: a tool that returns -3 is listed as 253 (256 - 3).
    int status;
    // Matched byte for byte as a substring; it may span lines, as in the row for
    // 37-damaged-voq.lst.
    const char* message; // part of what the tool prints
    Output output;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row;
// without it a failing row would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.tool << " " << row.file;
}

// Folders that stand where a file is expected.
const char* const kFolders[] = {"folder.wav", "folder.voq", "folder.jov", "folder.lst"};

// A file and tool pair may appear only once, because RowName builds the test name from the two.
// One file may go to several tools, as 32-phrase-table-beyond-file.jov does.
const Row kRows[] = {
    // wav2voq IN out.voq
    {"01-empty.wav", "wav2voq", 1, "01-empty.wav: file is too short (0 bytes)", Output::kNone},
    {"02-riff-head-only.wav", "wav2voq", 1, "02-riff-head-only.wav: file is too short (8 bytes)",
     Output::kNone},
    {"03-cut-in-fmt.wav", "wav2voq", 1, "03-cut-in-fmt.wav: inconsistent fmt chunk", Output::kNone},
    {"04-huge-data-size.wav", "wav2voq", 1,
     "chunk 'data' at offset 36 (4294967280 bytes) runs past the end of the file", Output::kNone},
    {"05-wrong-form-tag.wav", "wav2voq", 1, "05-wrong-form-tag.wav: RIFF form type 'AVI ' is not WAVE",
     Output::kNone},
    {"06-zero-channels.wav", "wav2voq", 1, "inconsistent fmt chunk (0 channels", Output::kNone},
    {"07-huge-channel-count.wav", "wav2voq", 1, "inconsistent fmt chunk (65535 channels", Output::kNone},
    {"08-zero-sample-rate.wav", "wav2voq", 1, "08-zero-sample-rate.wav: inconsistent fmt chunk",
     Output::kNone},
    {"09-float-samples.wav", "wav2voq", 1, "unknown audio format (WAVE format tag 0x0003 is not integer PCM)",
     Output::kNone},
    // A WAVE file without sample data holds no samples: an empty stream, as the reader reads it.
    {"10-no-data-chunk.wav", "wav2voq", 1, "10-no-data-chunk.wav: the file holds no samples (no data chunk)",
     Output::kNone},
    {"11-huge-fmt-size.wav", "wav2voq", 1,
     "chunk 'fmt ' at offset 12 (2147483632 bytes) runs past the end of the file", Output::kNone},
    {"12-zero-bits.wav", "wav2voq", 1, "inconsistent fmt chunk (1 channels, 0 bits", Output::kNone},
    {"13-cut-in-comm.aiff", "wav2voq", 1, "13-cut-in-comm.aiff: sample rate 0 Hz is out of range",
     Output::kNone},
    {"14-huge-frame-count.aiff", "wav2voq", 1, "14-huge-frame-count.aiff: negative sample frame count",
     Output::kNone},
    {"15-huge-ssnd-size.aiff", "wav2voq", 1,
     "chunk 'SSND' at offset 72 (4294967280 bytes) runs past the end of the file", Output::kNone},
    {"16-wrong-form-type.aiff", "wav2voq", 1, "16-wrong-form-type.aiff: FORM form type 'AIFX' is not AIFF",
     Output::kNone},
    {"32-phrase-table-beyond-file.jov", "wav2voq", 1, "not a RIFF WAVE or AIFF file", Output::kNone},
    {"folder.wav", "wav2voq", 1, "folder.wav: not a regular file", Output::kNone},
    // voq2wav IN out.wav
    {"17-empty.voq", "voq2wav", 1, "17-empty.voq: the file is empty", Output::kNone},
    {"18-cut-header.voq", "voq2wav", 1, "18-cut-header.voq: the file is too short for a VOQ header",
     Output::kNone},
    {"19-not-voq.voq", "voq2wav", 1, "19-not-voq.voq: not a VOQ stream (no header start marker)",
     Output::kNone},
    {"20-huge-total-samples.voq", "voq2wav", 1, "4294967295 samples per channel do not fit into a WAVE file",
     Output::kNone},
    {"21-cut-in-data.voq", "voq2wav", 1,
     "the stream is cut: the file ends after 512 of 1103 samples, without its end block", Output::kNone},
    {"22-zero-channels.voq", "voq2wav", 1, "a stream of 0 channels cannot be decoded", Output::kNone},
    {"23-signature-offset-beyond-file.voq", "voq2wav", 1, "the file is too short for a VOQ header",
     Output::kNone},
    {"24-zero-sample-rate.voq", "voq2wav", 1,
     "24-zero-sample-rate.voq: the stream is damaged: its header gives a sample rate of 0 Hz", Output::kNone},
    {"25-zero-length-phrase.voq", "voq2wav", 0, "0 samples per channel", Output::kWritten},
    {"32-phrase-table-beyond-file.jov", "voq2wav", 1, "not a VOQ stream", Output::kNone},
    {"folder.voq", "voq2wav", 1, "folder.voq: not a regular file", Output::kNone},
    // jov2voq IN, streams into its current folder
    {"26-empty.jov", "jov2voq", 1, "file is shorter than a JOV header (0 bytes)", Output::kNone},
    {"27-cut-header.jov", "jov2voq", 1, "file is shorter than a JOV header (3000 bytes)", Output::kNone},
    {"28-wrong-tag.jov", "jov2voq", 1, "not a JOV file (no \"JOVF\" tag)", Output::kNone},
    {"29-huge-phrase-count.jov", "jov2voq", 1, "damaged JOV header", Output::kNone},
    {"30-cut-in-phrase.jov", "jov2voq", 1,
     "end chunk of 1312 bytes runs past the end of the file (7144 bytes)", Output::kNone},
    {"31-huge-packet-length.jov", "jov2voq", 1, "no packet or end chunk at offset 6144", Output::kNone},
    // The phrase is found where the packets are; the table is only what the engine estimated.
    {"32-phrase-table-beyond-file.jov", "jov2voq", 0,
     "where the phrase table says 2147481600 (a table not repaired)", Output::kWritten},
    {"25-zero-length-phrase.voq", "jov2voq", 1, "file is shorter than a JOV header (58 bytes)",
     Output::kNone},
    {"folder.jov", "jov2voq", 1, "folder.jov\": cannot open the file: not a regular file", Output::kNone},
    // voq2jov LIST out.jov
    {"33-empty.lst", "voq2jov", 1, "no VOQ file on the first line of '33-empty.lst'", Output::kNone},
    {"34-missing-voq.lst", "voq2jov", 1, "can't open 'nowhere.voq'", Output::kNone},
    {"35-fewer-fields.lst", "voq2jov", 1, "list file format error (1, 1)", Output::kNone},
    {"36-thirty-three-tracks.lst", "voq2jov", 1, "33 tracks in '36-thirty-three-tracks.lst', at most 32",
     Output::kNone},
    {"37-damaged-voq.lst", "voq2jov", 1,
     "'21-cut-in-data.voq' has no end block (phrase 0, track 0)\nThe partial JOV file is kept as "
     "'out.jov.partial'\nMultiplex Error",
     Output::kNone},
    {"38-not-voq.lst", "voq2jov", 1, "jovfed_get_voq_length: illegal format", Output::kNone},
    {"39-folder-as-voq.lst", "voq2jov", 1, "jovfed_get_voq_length: illegal format", Output::kNone},
    {"40-zero-length-phrase.lst", "voq2jov", 0, "Finished.", Output::kWritten},
    {"41-zero-rate-voq.lst", "voq2jov", 1, "jovfed_get_voq_length: illegal format", Output::kNone},
    {"folder.lst", "voq2jov", 1, "can't open 'folder.lst'", Output::kNone},
    // wav2jov LIST out.jov: -3 (status 253) for a list or an input that cannot be used
    {"42-empty-wav.lst", "wav2jov", 253, "Error: Can not open file.  \"01-empty.wav\"", Output::kNone},
    {"43-huge-data-size-wav.lst", "wav2jov", 253, "Error: Can not open file.  \"04-huge-data-size.wav\"",
     Output::kNone},
    {"44-float-wav.lst", "wav2jov", 253, "Error: Unknown audio format.  \"09-float-samples.wav\"",
     Output::kNone},
    {"45-no-samples-wav.lst", "wav2jov", 253, "Error: The file holds no samples.  \"10-no-data-chunk.wav\"",
     Output::kNone},
    {"46-huge-frame-count-aiff.lst", "wav2jov", 253,
     "Error: Can not open file.  \"14-huge-frame-count.aiff\"", Output::kNone},
    {"47-folder-as-wav.lst", "wav2jov", 253, "Error: Can not open file.  \"folder.wav\"", Output::kNone},
    {"48-missing-wav.lst", "wav2jov", 253, "Error: Can not open file.  \"nowhere.wav\"", Output::kNone},
    {"33-empty.lst", "wav2jov", 253, "Error: The list names no input file.  \"33-empty.lst\"", Output::kNone},
    {"folder.lst", "wav2jov", 253, "Error: The list file cannot be read: Is a directory.  \"folder.lst\"",
     Output::kNone},
};

// The output argument each tool gets, relative to its folder; jov2voq takes none.
const char* OutputName(const std::string& tool) {
    if (tool == "wav2voq") return "out.voq";
    if (tool == "voq2wav") return "out.wav";
    if (tool == "voq2jov" || tool == "wav2jov") return "out.jov";
    // Null also makes the test run the tool in the split folder and count anything found there as
    // output, so a new tool that takes an output name needs a line above.
    return nullptr;
}

// The defaults describe a process that was never started: -1 can match no real exit status.
struct ToolRun {
    int status = -1;    // exit status, or 128 + signal
    std::string output; // standard output and standard error together
    // When set, status is normally 137 (128 + 9 for SIGKILL), unless the tool ended by itself just
    // before the kill.
    bool hung = false;
};

ToolRun RunTool(const fs::path& exe, const std::vector<std::string>& args, const fs::path& folder) {
    ToolRun run;
    // A file rather than a pipe: the parent reads only after the process has ended, and a tool
    // that prints a lot would block on a full pipe.
    const fs::path log = folder / ".tool-output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they are added. The test's folders are
    // absolute paths under /tmp, so the change of folder does not affect where the log is opened.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // A tool that reads standard input gets end of file at once instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after descriptor 1 is opened on the log; earlier, it would copy the parent's standard
    // output. The shared file offset keeps the two streams from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Owns the argument text that argv points into, so it must not change once the pointers are
    // taken. The first entry is the program path, as argv[0].
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A sanitizer finding in a tool must not pass for the tool's own status 1.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        // Searching backwards from position 0 makes rfind a prefix test. Both variables are
        // dropped here because they are added again below, and a duplicate would leave it open
        // which one the tool reads.
        if (v.rfind("ASAN_OPTIONS=", 0) != 0 && v.rfind("UBSAN_OPTIONS=", 0) != 0) env_text.push_back(v);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    const std::string code = "exitcode=" + std::to_string(kSanitizerStatus);
    // The caller's options are kept and the exit code goes last, where it overrides an earlier
    // one: detect_leaks=0 becomes detect_leaks=0:exitcode=86.
    env_text.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") + code);
    env_text.push_back("UBSAN_OPTIONS=" + std::string(ubsan != nullptr ? std::string(ubsan) + ":" : "") +
                       code);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // Uses the path as given, without a PATH search, and returns an error number instead of
    // setting errno.
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // Status stays -1, so the caller's status check fails and prints this text.
        run.output = "cannot start " + exe.string();
        return run;
    }
    // waitpid has no time limit, so it blocks on a second thread while this one waits with a
    // limit. The async policy is required: a deferred task would never become ready, and every
    // tool would be killed as hung.
    auto waited = std::async(std::launch::async, [pid] {
        int status = 0;
        // A signal can interrupt the wait before the child has ended; only that case is retried.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    });
    if (waited.wait_for(kTimeLimit) != std::future_status::ready) {
        run.hung = true;
        ::kill(pid, SIGKILL);
    }
    // Blocks until the child has been reaped, so for a hung tool it must follow the kill.
    const int status = waited.get();
    // Follows the shell convention: an exit with 253 stays 253, while a crash by signal 11 gives
    // 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    // The log lies in the tool's working folder; left there, it would make the split folder look
    // as if jov2voq had written something.
    fs::remove(log);
    return run;
}

class BadFiles : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        // Must be a writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/bad-files-XXXXXX";
        // A fatal failure here makes GoogleTest skip the test body.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Without the recursive option only the files directly in the corpus folder are copied,
        // not the contents of subfolders.
        fs::copy(fs::path(SONDREL_SOURCE_DIR) / "tests/bad-files/files", folder_);
        for (const char* f : kFolders)
            fs::create_directory(folder_ / f);
        // Must start empty, since any entry counts as output of jov2voq.
        fs::create_directory(folder_ / "split");
    }
    // Runs after failed assertions too, so a failing row leaves no folder behind; its tool output
    // survives only in the failure message.
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_P(BadFiles, ToolOutcome) {
    const Row& row = GetParam();
    const fs::path exe = fs::path(SONDREL_TOOL_DIR) / row.tool;
    ASSERT_TRUE(fs::exists(exe)) << exe.string()
                                 << " is missing: the build makes the tools (build all its targets)";
    const std::string tool = row.tool;
    const char* out_name = OutputName(tool);
    // jov2voq writes into its current folder: it runs in an empty one beside the corpus.
    const fs::path where = out_name != nullptr ? folder_ : folder_ / "split";
    // For example, wav2voq gets "01-empty.wav out.voq" in the corpus folder, while jov2voq gets
    // only "../26-empty.jov" in split.
    std::vector<std::string> args{out_name != nullptr ? std::string(row.file)
                                                      : "../" + std::string(row.file)};
    if (out_name != nullptr) args.emplace_back(out_name);

    const ToolRun run = RunTool(exe, args, where);
    // Stops here because the status and output of a killed process say nothing about the row.
    ASSERT_FALSE(run.hung) << tool << " did not end within the time limit:\n" << run.output;
    // The next check would fail as well; this one names the cause.
    EXPECT_NE(run.status, kSanitizerStatus) << "sanitizer finding:\n" << run.output;
    EXPECT_EQ(run.status, row.status) << run.output;
    EXPECT_NE(run.output.find(row.message), std::string::npos) << "expected \"" << row.message << "\" in:\n"
                                                               << run.output;

    bool written = false;
    if (out_name != nullptr) {
        // Looks for the exact final name only, so the out.jov.partial that the 37-damaged-voq.lst
        // row expects still counts as no output.
        written = fs::exists(folder_ / out_name);
    } else {
        // The stream names are not fixed here, so any entry counts.
        written = !fs::is_empty(where);
    }
    if (row.output == Output::kNone) {
        EXPECT_FALSE(written) << "a failed run left its output";
    } else if (row.output == Output::kWritten) {
        EXPECT_TRUE(written) << "no output after success";
    }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique:
// "01-empty.wav" with wav2voq becomes 01_empty_wav_wav2voq. Names that differ only in punctuation
// would collide.
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = std::string(info.param.file) + "_" + info.param.tool;
    for (char& c : name) {
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// A single row can be run by filtering on its full name, such as
// Corpus/BadFiles.ToolOutcome/01_empty_wav_wav2voq.
INSTANTIATE_TEST_SUITE_P(Corpus, BadFiles, ::testing::ValuesIn(kRows), RowName);

} // namespace
