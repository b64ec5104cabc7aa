/*
 * Makes test audio with command-line programs and reads it back in a form that can be measured.
 * RunTool is the base: it runs one program and waits for it, and Output adds the captured text.
 * ReadWithSox and PullAll both end in an Audio of interleaved floats, one decoded by sox and one
 * by the layer, so the measuring functions can compare them. Fixtures that cannot be made throw,
 * which ends the test at once.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sondrel::audio::test {

// Returns the exit status, or -1 if the program could not be started or was ended by a signal.
// argv must not be empty, as its first entry names the program.
int RunTool(const std::vector<std::string>& argv, const std::string& stdout_path) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a program that wants to read from it gets end of file instead
    // of stalling the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string Output(const std::vector<std::string>& argv) {
    TempDir dir;
    const std::string out = dir / "stdout";
    // A test cannot go on without what the program tells (a fixture it could not make).
    if (RunTool(argv, out) != 0) throw std::runtime_error(argv[0] + " failed on " + argv.back());
    const auto bytes = ReadBytes(out);
    return std::string(bytes.begin(), bytes.end());
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out before the check, so that a full disk shows up here and not
    // unnoticed in the destructor.
    out.flush();
    if (!out) throw std::runtime_error("cannot write the test file " + path + ": " + std::strerror(errno));
}

Audio ReadWithSox(const std::string& path) {
    Audio a;
    a.rate = std::stoi(Output({"sox", "--i", "-r", path}));
    a.channels = std::stoi(Output({"sox", "--i", "-c", path}));
    TempDir dir;
    const std::string raw = dir / "samples.f32";
    // Little-endian floats are what the memcpy below expects on a little-endian host.
    EXPECT_EQ(RunTool({"sox", "-D", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", raw}), 0);
    const auto bytes = ReadBytes(raw);
    a.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(a.samples.data(), bytes.data(), a.samples.size() * sizeof(float));
    return a;
}

// Covers frames from up to but not including to; the range must not be empty, since its length is
// the divisor.
double Rms(const Audio& a, int channel, std::int64_t from, std::int64_t to) {
    double sum = 0;
    for (std::int64_t f = from; f < to; ++f)
        sum += double(a.at(f, channel)) * a.at(f, channel);
    return std::sqrt(sum / double(to - from));
}

double ZeroCrossingFrequency(const Audio& a, int channel, std::int64_t from, std::int64_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::int64_t f = from; f + 1 < to; ++f) {
        const double x0 = a.at(f, channel), x1 = a.at(f + 1, channel);
        if (x0 < 0 && x1 >= 0) { // rising crossings only: one per period
            // Places the crossing between two frames by linear interpolation: -0.1 followed by 0.3
            // crosses a quarter of a frame after f.
            const double t = static_cast<double>(f) + (-x0) / (x1 - x0);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    if (crossings == 0) return 0;
    // The first crossing only marks the start. Crossings at 10, 110 and 210 count as 2 periods
    // over 200 frames, which is 441 Hz at 44100.
    return crossings * a.rate / (last - first);
}

// Compares frame f of a with frame f + lag of b over their overlap; lag must not be negative. The
// result ignores volume, and silence on either side gives 0.
double Correlation(const Audio& a, int ca, const Audio& b, int cb, std::int64_t lag) {
    const std::int64_t n = std::min(a.frames(), b.frames() - lag);
    double ab = 0, aa = 0, bb = 0;
    for (std::int64_t f = 0; f < n; ++f) {
        const double x = a.at(f, ca), y = b.at(f + lag, cb);
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

} // namespace sondrel::audio::test

namespace sondrel::audio::test {

// The channel must deliver floats, and piece must hold at least one whole frame: an empty read
// does not end the loop.
Audio PullAll(DWORD handle, int rate, int channels, DWORD piece, int* error) {
    Audio a;
    a.rate = rate;
    a.channels = channels;
    std::vector<std::uint8_t> buf(piece);
    if (error != nullptr) *error = BASS_OK;
    while (BASS_ChannelIsActive(handle) == BASS_ACTIVE_PLAYING) {
        const DWORD n = BASS_ChannelGetData(handle, buf.data(), piece);
        if (n == BASS_DATA_FAILED) {
            if (error != nullptr) *error = BASS_ErrorGetCode();
            break;
        }
        EXPECT_EQ(n % (sizeof(float) * static_cast<std::size_t>(channels)), 0u) << "not whole frames";
        if (n == 0) continue;
        const std::size_t old = a.samples.size();
        a.samples.resize(old + n / sizeof(float));
        std::memcpy(a.samples.data() + old, buf.data(), n);
    }
    return a;
}

std::string MakeTone(const TempDir& dir, const std::string& name, int rate, int channels,
                     const std::vector<std::string>& format_options) {
    const std::string path = dir / name;
    std::vector<std::string> argv = {
        "sox", "-D", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    argv.insert(argv.end(), format_options.begin(), format_options.end());
    // The two sines go to successive channels, 440 Hz left and 1000 Hz right, so that tests can
    // tell the channels apart.
    argv.insert(argv.end(), {path, "synth", "2", "sine", "440", "sine", "1000", "vol", "0.5"});
    if (RunTool(argv) != 0) throw std::runtime_error("sox cannot make the test file " + path);
    return path;
}

} // namespace sondrel::audio::test
