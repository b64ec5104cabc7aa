// Helpers for the end-to-end tests of the tools: a private folder, running a program
// without a shell and keeping its output, sox-made inputs, reading the WAVE files voq2wav
// writes, and the encoder's own reconstruction of PCM as the reference a decode must match.
#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tool_test {

struct RunResult {
    int status = -1;          // exit status, or -1 when the program did not exit normally
    int signal = 0;           // the signal that ended it, or 0
    std::string out;          // standard output
    std::string err;          // standard error
    long peak_memory_kib = 0; // the program's peak resident memory
};

struct Launch {
    std::string cwd; // the program's current folder; empty: the test's
    // Above 0: the size limit of every file the program writes, as on a full disk.
    std::uint64_t max_file_bytes = 0;
    // With a limit, writes past it fail with EFBIG instead of ending the program by SIGXFSZ;
    // false leaves the signal as the program itself sets it.
    bool ignore_file_size_signal = true;
    // Above 0: how many threads the program may run at once (its first included), as under a
    // process limit, counted from the program's start (see thread_limit.h: under the superuser
    // the program runs as sondrel_test::LimitedUser()). A program that cannot start under the
    // limit exits with 126 and says why on standard error.
    int max_threads = 0;
};

// `program` (a path, or a name looked up in PATH) started with `args` and standard input
// from the null device, for tests that act on it while it runs (signals, files changed under
// it). Killed with SIGKILL when it is still running at the end.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const Launch& launch = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] int Pid() const { return pid_; }
    void Signal(int signal_number) const;
    // Waits until the program holds `path` open; false when it ended first or after 30 s.
    [[nodiscard]] bool WaitUntilOpen(const std::string& path) const;
    // Waits until one of the files the program holds open (the paths of its descriptors, an
    // unnamed file as "<folder>/#<number> (deleted)") satisfies `wanted`; false as above.
    [[nodiscard]] bool WaitUntilOpenFile(const std::function<bool(const std::string&)>& wanted) const;
    // Cuts the file at `path` to `size` bytes while the program is held stopped, so that
    // it finds the file shorter wherever it is in its work.
    void CutWhileStopped(const std::string& path, std::uint64_t size) const;
    // Waits for the end and gives what the program did.
    RunResult Wait();
    // The same, or nothing when the program is still running after `limit` (it is then killed
    // at the end of the test: a hang).
    std::optional<RunResult> WaitFor(std::chrono::milliseconds limit);

  private:
    TempDir capture_;
    std::string program_;
    int pid_ = -1;
};

// Runs `program` with `args` to its end, in `cwd` when given; `max_file_bytes` as in Launch.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd = "", std::uint64_t max_file_bytes = 0);

// Path of a built outside tool.
std::string Tool(const std::string& name);
// Success when the build's tool `name` is there to run, else a failure that names the file:
// the build makes every tool, so a test that runs one fails without it instead of skipping.
::testing::AssertionResult ToolBuilt(const std::string& name);

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool Exists(const std::string& path);

// Runs sox with `args`; fails the test when sox fails.
void Sox(const std::vector<std::string>& args);
// Samples of an audio file as sox decodes them: interleaved signed 16-bit.
std::vector<std::int16_t> SoxDecode(const std::string& path);

// A 16-bit PCM WAVE file with the canonical 44-byte header.
struct Wav {
    unsigned channels = 0;
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples; // interleaved
};
// Reads a canonical WAVE file; fails the test when its header is not the canonical one. Whole
// chunks may follow the data chunk.
Wav ReadCanonicalWav(const std::string& path);
// Writes one (for hand-made inputs).
void WriteCanonicalWav(const std::string& path, const Wav& wav);
// A canonical 16-bit WAVE of `frames` silent frames, stored as a hole: large inputs cost no disk.
void WriteSilentWav(const std::string& path, unsigned channels, std::uint32_t sample_rate,
                    std::uint64_t frames);
// A VOQ stream of `samples` silent samples per channel (blocks of zeros), its blocks stored as
// a hole in the same way.
void WriteSilentVoq(const std::string& path, unsigned channels, std::uint32_t sample_rate,
                    std::uint32_t samples);

// How the encoder chose its blocks: the standard mode or the high-quality search, at a cutoff.
struct EncoderMode {
    bool high_quality = false;
    std::uint16_t cutoff = 500;
    bool wide = false; // with high_quality: the best mode's wider search
};

// What the VOQ encoder reconstructs from `samples` (interleaved, `channels` of them) at
// `sample_rate`: the values a correct decoder of its stream must give, sample for sample.
// `zero_history` starts the prediction from 0 instead of each channel's first sample.
std::vector<std::int16_t> Reconstruction(const std::vector<std::int16_t>& samples, unsigned channels,
                                         std::uint32_t sample_rate, bool zero_history = false,
                                         EncoderMode mode = {});

// The signal-to-noise ratio in dB of `decoded` against `source` (the same length): the power of
// the source over that of the difference, over every sample; 120 for an exact copy, none for
// a silent source. Worked out here from the samples alone, to check what the encoders report.
std::optional<double> SnrOf(const std::vector<std::int16_t>& source,
                            const std::vector<std::int16_t>& decoded);
// The figures of an encoder's -report file in the order they stand (a number, or none for
// null): a stream's one; a container's lowest, then per track its lowest and its phrases'.
std::vector<std::optional<double>> ReportFigures(const std::string& path);

} // namespace tool_test
