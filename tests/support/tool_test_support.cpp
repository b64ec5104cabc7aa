/*
 * Runs programs in child processes and makes, reads and measures the audio files that tests use.
 * RunningProgram forks the program with its output going to files in `capture_`; Wait reaps the
 * child and only then reads those files into a RunResult. RunProgram joins the two steps, and Sox
 * and SoxDecode build on it. The WAV functions share one fixed 44-byte header layout, while
 * Reconstruction and SnrOf give the quality an encoder setting reaches. Most problems are reported
 * as test failures of GoogleTest, so callers may get empty or partial results and carry on.
 */
#include "tests/support/tool_test_support.h"

#include "tests/support/thread_limit.h"
#include "voq/voq_coefficients.h"
#include "voq/voq_encoder_block.h"
#include "voq/voq_encoder_hq.h"
#include "voq/voq_format.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace tool_test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Argument list, paths and environment are prepared in the parent, and the child only redirects,
// sets limits and executes. Its exit code tells what went wrong: 126 when the preparation failed,
// 127 when the program could not be executed.
RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const Launch& launch)
    : program_(program) {
    const std::string out_path = capture_.File("stdout");
    const std::string err_path = capture_.File("stderr");
    // The pointers borrow from `program` and `args`, which outlive the call. The casts are there
    // because exec takes pointers to non-const characters.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment is made before fork: the child may only make system calls.
    std::vector<std::string> environment;
    // With a thread limit the inherited ASAN_OPTIONS is left out, because a changed copy is added
    // below and the name must not appear twice.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (launch.max_threads == 0 || std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0)
            environment.emplace_back(*variable);
    if (launch.max_threads > 0) {
        // A sanitizer build's leak check at the end needs a thread of its own.
        const char* sanitizer = getenv("ASAN_OPTIONS");
        // Inherited options are kept and the new one comes last, so it prevails over an earlier
        // detect_leaks: "a=1" becomes "a=1:detect_leaks=0".
        environment.push_back("ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
                              ":detect_leaks=0");
    }
    // These pointers reach into the strings of `environment`, so nothing may be added to it from
    // here on.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_ = fork();
    // `pid_` stays negative, which the other methods take as no process: signals are dropped and
    // Wait returns a default result.
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    if (pid_ == 0) {
        // Standard input is /dev/null, so a program that reads it meets the end of the file at
        // once instead of waiting for a terminal.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // This follows the redirection so that the message lands in the captured standard error. A
        // relative program path containing a slash is resolved against the new folder.
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) {
            sondrel_test::ReportExecFailure(launch.cwd.c_str(), errno);
            _exit(126);
        }
        if (launch.max_file_bytes > 0) {
            // By default SIGXFSZ ends a process that writes past the limit. Ignored, it lets the
            // write fail with EFBIG instead, and an ignored signal stays ignored across exec.
            if (launch.ignore_file_size_signal) signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{launch.max_file_bytes, launch.max_file_bytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // LimitThreads can change the user the process runs as; the capture files are already open
        // by then, so the redirected output is not affected.
        if (launch.max_threads > 0 && !sondrel_test::LimitThreads(launch.max_threads)) _exit(126);
        // A name without a slash, such as "sox", is searched for in PATH. The call returns only
        // when it fails.
        execvpe(program.c_str(), argv.data(), envp.data());
        sondrel_test::ReportExecFailure(program.c_str(), errno);
        _exit(127);
    }
}

// Ends a program that was never waited for. Reaping it here leaves no zombie, and the child is
// gone before `capture_` and the other members are destroyed.
RunningProgram::~RunningProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The check matters beyond a failed start: after Wait `pid_` is -1, and kill with -1 would signal
// every process the user may signal.
void RunningProgram::Signal(int signal_number) const {
    if (pid_ > 0) kill(pid_, signal_number);
}

// The links under /proc name resolved absolute paths, so the path is resolved the same way before
// comparing. The weak form accepts a file that does not exist yet.
bool RunningProgram::WaitUntilOpen(const std::string& path) const {
    std::error_code error;
    const std::string wanted = fs::weakly_canonical(path, error).string();
    return WaitUntilOpenFile([&](const std::string& open) { return open == wanted; });
}

// Polls the program's open descriptors and hands the target of each link to `wanted`. Gives false
// when the program ends first, was never started, or 30 seconds pass.
bool RunningProgram::WaitUntilOpenFile(const std::function<bool(const std::string&)>& wanted) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < give_up) {
        siginfo_t info{};
        // WNOWAIT only looks: the child stays unreaped, so its id remains valid and Wait can still
        // collect its status. With WNOHANG the call also succeeds when nothing has ended, and then
        // si_pid is 0.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0)
            return false; // it ended
        std::error_code error;
        const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (const auto& entry : fs::directory_iterator(fds, error)) {
            // A descriptor may be closed between the listing and this call; the link then reads as
            // an empty path, which `wanted` must be able to take.
            if (wanted(fs::read_symlink(entry.path(), error).string())) return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The file is resized in place rather than replaced, so descriptors the program already holds see
// the new length.
void RunningProgram::CutWhileStopped(const std::string& path, std::uint64_t size) const {
    Signal(SIGSTOP);
    fs::resize_file(path, size);
    Signal(SIGCONT);
}

// At the limit the program is left running, so the caller can wait again, signal it or leave it to
// the destructor. The end is checked before the clock, so a limit of zero still collects a program
// that has already ended.
std::optional<RunResult> RunningProgram::WaitFor(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0)
            return Wait();
        if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached only without a process, because it never started or was already collected; Wait then
    // gives a default result.
    return Wait();
}

// Blocks until the program ends. The result can be collected once: a second call returns a default
// RunResult.
RunResult RunningProgram::Wait() {
    RunResult r;
    if (pid_ <= 0) return r;
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and reports the resources of this child alone, which is where the peak
    // memory comes from; Linux gives it in KiB. An interrupted wait is repeated.
    while (wait4(pid_, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "cannot wait for " << program_;
            return r;
        }
    }
    // Once reaped, the id may be given to another process, so it is forgotten before anything can
    // signal it.
    pid_ = -1;
    // Exactly one of the two fields tells the end: exit code 3 gives status 3 and signal 0, a kill
    // by SIGKILL gives status -1 and signal 9.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.peak_memory_kib = usage.ru_maxrss;
    r.out = Slurp(capture_.File("stdout"));
    r.err = Slurp(capture_.File("stderr"));
    return r;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     std::uint64_t max_file_bytes) {
    // Launch fields not named here keep their defaults; a `max_file_bytes` of 0 sets no limit.
    RunningProgram running(program, args, {cwd, max_file_bytes});
    return running.Wait();
}

// Only joins the path, with the folder fixed at compile time; ToolBuilt tells whether the tool is
// there.
std::string Tool(const std::string& name) {
    return std::string(SONDREL_TOOL_DIR) + "/" + name;
}

::testing::AssertionResult ToolBuilt(const std::string& name) {
    if (::access(Tool(name).c_str(), X_OK) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Tool(name) << " is missing: the build makes the tools (build all its targets)";
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    const std::string s = Slurp(path);
    return {s.begin(), s.end()};
}

// The assertion returns from this function alone, so the calling test continues after a failed
// write unless it checks for fatal failures.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool Exists(const std::string& path) {
    return fs::exists(path);
}

void Sox(const std::vector<std::string>& args) {
    // -V1 keeps all but failure messages out of the output, and -D turns dither off, which would
    // otherwise add noise to the samples.
    std::vector<std::string> all = {"-V1", "-D"};
    all.insert(all.end(), args.begin(), args.end());
    // If sox is not installed, the child exits with 127 and `err` holds the reason.
    const RunResult r = RunProgram("sox", all);
    ASSERT_EQ(r.status, 0) << "sox failed (the README's set-up installs it): " << r.err;
}

// Has sox convert the file to headerless 16-bit little-endian samples in a temporary folder, then
// reads them back interleaved. If sox leaves no output, the result is empty.
std::vector<std::int16_t> SoxDecode(const std::string& path) {
    TempDir dir;
    const std::string raw = dir.File("decoded.raw");
    Sox({path, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw});
    const std::vector<std::uint8_t> bytes = ReadFile(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The cast through 16 bits restores the sign: the bytes FE FF make 0xFFFE, which is -2.
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return samples;
}

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void PutLe32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void PutLe16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void PutTag(std::vector<std::uint8_t>& v, const char* tag) {
    for (int i = 0; i < 4; ++i) // byte-wise: g++ 12 warns of a false overflow for an insert here
        v.push_back(static_cast<std::uint8_t>(tag[i]));
}

} // namespace

// Expects the fixed layout with the samples at byte 44. The checks are non-fatal, so one run
// reports every mismatch and the fields read are returned regardless.
Wav ReadCanonicalWav(const std::string& path) {
    Wav w;
    const std::vector<std::uint8_t> b = ReadFile(path);
    EXPECT_GE(b.size(), 44u) << path;
    // The expectation above does not stop the function, and the reads below go up to byte 43.
    if (b.size() < 44) return w;
    const std::uint8_t* p = b.data();
    const std::uint32_t data_bytes = Le32(p + 40);
    EXPECT_EQ(std::memcmp(p, "RIFF", 4), 0);
    EXPECT_EQ(Le32(p + 4), b.size() - 8) << "the RIFF chunk is the whole file";
    EXPECT_EQ(std::memcmp(p + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(p + 16), 16u);
    EXPECT_EQ(Le16(p + 20), 1u) << "PCM";
    w.channels = Le16(p + 22);
    w.sample_rate = Le32(p + 24);
    EXPECT_EQ(Le32(p + 28), w.sample_rate * w.channels * 2);
    EXPECT_EQ(Le16(p + 32), w.channels * 2);
    EXPECT_EQ(Le16(p + 34), 16u);
    EXPECT_EQ(std::memcmp(p + 36, "data", 4), 0);
    // After the data chunk only whole chunks may follow (a looped stream's sampler chunk).
    for (std::size_t at = 44u + data_bytes + (data_bytes & 1); at < b.size();) {
        EXPECT_GE(b.size() - at, 8u) << "a chunk header after the data chunk";
        if (b.size() - at < 8) break;
        // Steps over the 8-byte header and the body, then over a pad byte after an odd size: a
        // 60-byte body at offset 144 leads to 212.
        const std::size_t next = at + 8 + Le32(p + at + 4);
        EXPECT_LE(next, b.size()) << "a chunk after the data chunk runs past the end of the file";
        at = next + (next & 1);
    }
    // The size field is capped by the bytes really present, so a header that claims too much
    // cannot lead the loop past the end.
    w.samples.resize(std::min<std::size_t>(data_bytes, b.size() - 44) / 2);
    for (std::size_t i = 0; i < w.samples.size(); ++i)
        w.samples[i] = static_cast<std::int16_t>(Le16(p + 44 + 2 * i));
    return w;
}

namespace {

// The canonical 44-byte header of 16-bit samples.
std::vector<std::uint8_t> CanonicalHeader(unsigned channels, std::uint32_t sample_rate,
                                          std::uint32_t data_bytes) {
    std::vector<std::uint8_t> b;
    PutTag(b, "RIFF");
    // The RIFF size covers the 36 header bytes after this field plus the samples: 176400 data
    // bytes give 176436.
    PutLe32(b, 36 + data_bytes);
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    PutLe32(b, 16);
    PutLe16(b, 1);
    PutLe16(b, static_cast<std::uint16_t>(channels));
    PutLe32(b, sample_rate);
    PutLe32(b, sample_rate * channels * 2);
    PutLe16(b, static_cast<std::uint16_t>(channels * 2));
    PutLe16(b, 16);
    PutTag(b, "data");
    PutLe32(b, data_bytes);
    return b;
}

} // namespace

void WriteCanonicalWav(const std::string& path, const Wav& wav) {
    std::vector<std::uint8_t> b =
        CanonicalHeader(wav.channels, wav.sample_rate, static_cast<std::uint32_t>(wav.samples.size() * 2));
    for (std::int16_t s : wav.samples)
        PutLe16(b, static_cast<std::uint16_t>(s));
    WriteFile(path, b);
}

void WriteSilentWav(const std::string& path, unsigned channels, std::uint32_t sample_rate,
                    std::uint64_t frames) {
    const std::uint64_t data_bytes = frames * channels * 2;
    // The RIFF size field must hold the data size plus 36 in 32 bits, which sets the longest file
    // possible here.
    ASSERT_LE(data_bytes, 0xFFFFFFFFu - 36);
    WriteFile(path, CanonicalHeader(channels, sample_rate, static_cast<std::uint32_t>(data_bytes)));
    fs::resize_file(path, 44 + data_bytes); // a hole: no disk space taken
}

// Writes the header, extends the file with zeros over the data area, then appends the end block.
// The order matters because the end block's length is computed from the offset where the data
// ends.
void WriteSilentVoq(const std::string& path, unsigned channels, std::uint32_t sample_rate,
                    std::uint32_t samples) {
    voq::HeaderFields h;
    h.channels = static_cast<std::uint8_t>(channels);
    h.sample_rate = sample_rate;
    h.total_samples = samples;
    std::vector<std::uint8_t> header(voq::HeaderSize(h));
    ASSERT_EQ(voq::WriteHeader(h, header), header.size());
    WriteFile(path, header);
    const std::uint64_t data_end = header.size() + voq::DataAreaBytes(samples, channels);
    fs::resize_file(path, data_end); // a block of zeros is a silent block
    std::vector<std::uint8_t> end(voq::EndBlockLength(data_end, /*looped=*/false));
    voq::WriteEndBlock(end.data(), end.size());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// Encodes each channel on its own and returns the samples the encoder reports as decoded,
// interleaved like the input; the codes are thrown away. `mode.wide` counts only together with
// `mode.high_quality`.
std::vector<std::int16_t> Reconstruction(const std::vector<std::int16_t>& samples, unsigned channels,
                                         std::uint32_t sample_rate, bool zero_history, EncoderMode mode) {
    const std::size_t frames = samples.size() / channels;
    const voq::Coefficients k = voq::ComputeCoefficients(mode.cutoff, sample_rate);
    std::vector<std::int16_t> out(samples.size());
    for (unsigned ch = 0; ch < channels; ++ch) {
        // Both history samples start as the channel's first sample, or as zero when `zero_history`
        // is set or there are no frames.
        const std::int16_t first = frames > 0 && !zero_history ? samples[ch] : 0;
        voq::History history{first, first};
        for (std::size_t f0 = 0; f0 < frames; f0 += voq::kSamplesPerBlock) {
            // The last block may be short: it is filled up with zeros for the encoder, and only
            // its `n` real samples are copied out.
            std::int16_t block[voq::kSamplesPerBlock] = {};
            const std::size_t n = std::min<std::size_t>(voq::kSamplesPerBlock, frames - f0);
            for (std::size_t i = 0; i < n; ++i)
                block[i] = samples[(f0 + i) * channels + ch];
            std::uint8_t codes[voq::kBlockCodeBytes];
            std::int16_t decoded[voq::kSamplesPerBlock];
            if (mode.high_quality) {
                voq::EncodeBlockSearched(k, history, block, codes, decoded,
                                         mode.wide ? voq::SearchWidth::kWide : voq::SearchWidth::kHigh);
            } else {
                voq::EncodeBlock(k, history, block, codes, decoded);
            }
            for (std::size_t i = 0; i < n; ++i)
                out[(f0 + i) * channels + ch] = decoded[i];
        }
    }
    return out;
}

// Signal-to-noise ratio in decibels, capped at 120. A source of 1000 decoded as 999 gives 10 *
// log10(1000000 / 1) = 60.
std::optional<double> SnrOf(const std::vector<std::int16_t>& source,
                            const std::vector<std::int16_t>& decoded) {
    EXPECT_EQ(source.size(), decoded.size());
    long double signal = 0;
    long double noise = 0;
    for (std::size_t i = 0; i < std::min(source.size(), decoded.size()); ++i) {
        const long double s = source[i];
        const long double d = s - decoded[i];
        signal += s * s;
        noise += d * d;
    }
    // Tested before the noise, so a silent or empty source has no ratio even when the decoded
    // samples match it exactly.
    if (signal == 0) return std::nullopt;
    if (noise == 0) return 120.0;
    return std::min(120.0, static_cast<double>(10 * std::log10(signal / noise)));
}

// Collects the numbers and nulls of a text in order without parsing its structure: "[12.5, null,
// -3]" gives 12.5, an empty entry and -3. Digits inside names would count as figures too.
std::vector<std::optional<double>> ReportFigures(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::optional<double>> figures;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 4, "null") == 0) {
            figures.emplace_back();
            at += 4;
        } else if (text[at] == '-' || (text[at] >= '0' && text[at] <= '9')) {
            double figure = 0;
            const std::from_chars_result r =
                std::from_chars(text.data() + at, text.data() + text.size(), figure);
            figures.emplace_back(figure);
            // When nothing can be parsed, as for a lone minus sign, `ptr` stays at the start; the
            // extra 1 keeps the loop moving.
            at = static_cast<std::size_t>(r.ptr - text.data()) + (r.ec == std::errc{} ? 0 : 1);
        } else {
            ++at;
        }
    }
    return figures;
}

} // namespace tool_test
