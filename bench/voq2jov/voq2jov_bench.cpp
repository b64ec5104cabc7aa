// Whole-process timing of voq2jov on a list of 8 tracks x 20 phrases of stereo VOQ
// files, against `cat` of the same files into one file, run alternately in one call.
// Prints the median wall times, their ratio and voq2jov's peak memory.
//
//   voq2jov_bench make DIR [MB]   writes the VOQ files (MB in total, default 240) and DIR/bench.lst
//   voq2jov_bench run DIR [RUNS]  times voq2jov and cat RUNS times each (default 5)
#include "tests/support/voq_stream.h"
#include "voq/voq_format.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kTracks = 8;
constexpr int kPhrases = 20;

std::string FileName(int track, int phrase) {
    char name[32];
    std::snprintf(name, sizeof name, "t%d_p%d.voq", track, phrase);
    return name;
}

// A stereo 48000 Hz stream of random blocks of about `bytes` bytes.
bool WriteVoq(const std::string& path, std::size_t bytes, std::uint32_t seed) {
    const std::uint64_t frames = bytes / (2 * voq::kBlockSize);
    return voq_test::WriteStreamFile(
        path, voq_test::RandomStream(/*channels=*/2, /*sample_rate=*/48000,
                                     static_cast<std::uint32_t>(frames * voq::kSamplesPerBlock), seed));
}

int Make(const std::string& dir, long mb) {
    std::filesystem::create_directories(dir);
    const std::size_t each = static_cast<std::size_t>(mb) * 1000 * 1000 / (kTracks * kPhrases);
    std::ofstream list(dir + "/bench.lst", std::ios::binary);
    for (int t = 0; t < kTracks; ++t) {
        for (int p = 0; p < kPhrases; ++p) {
            // Every phrase has the same length on every track, as the tracks play together.
            if (!WriteVoq(dir + "/" + FileName(t, p), each + static_cast<std::size_t>(p) * 4096,
                          static_cast<std::uint32_t>(t * 100 + p))) {
                std::fprintf(stderr, "%s: cannot write the benchmark files\n", dir.c_str());
                return 1;
            }
            list << (p > 0 ? " " : "") << FileName(t, p);
        }
        list << "\r\n";
    }
    return 0;
}

struct Timing {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs argv in `dir` with its standard output going to `out_path`.
Timing Spawn(const std::string& dir, std::vector<std::string> args, const std::string& out_path) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Timing t;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            t.peak_kib = usage.ru_maxrss;
            t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int RunBench(const std::string& dir, int runs) {
    const std::string tool =
        (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "convert" / "voq2jov")
            .string();
    std::vector<std::string> cat = {"cat"};
    std::uintmax_t input_bytes = 0;
    for (int t = 0; t < kTracks; ++t) {
        for (int p = 0; p < kPhrases; ++p) {
            cat.push_back(FileName(t, p));
            input_bytes += std::filesystem::file_size(dir + "/" + FileName(t, p));
        }
    }
    std::vector<double> mux, copy;
    long peak = 0;
    for (int run = -1; run < runs; ++run) { // the first pair warms the cache and is not counted
        const Timing m = Spawn(dir, {tool, "bench.lst", "bench.jov"}, "/dev/null");
        const Timing c = Spawn(dir, cat, dir + "/cat.bin");
        if (m.status != 0 || c.status != 0) {
            std::fprintf(stderr, "voq2jov_bench: voq2jov ended with %d, cat with %d\n", m.status, c.status);
            return 1;
        }
        if (run < 0) continue;
        mux.push_back(m.seconds);
        copy.push_back(c.seconds);
        peak = std::max(peak, m.peak_kib);
    }
    const double m = Median(mux);
    const double c = Median(copy);
    std::printf("%d x %d VOQ files, %.1f MB; median of %d runs, whole processes\n", kTracks, kPhrases,
                static_cast<double>(input_bytes) / 1e6, runs);
    std::printf("voq2jov %.3f s, cat %.3f s, voq2jov/cat %.2f; voq2jov peak memory %.1f MiB\n", m, c, m / c,
                static_cast<double>(peak) / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "make" && (argc == 3 || argc == 4)) {
        const long mb = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 240;
        if (mb < 1 || mb > 4000) {
            std::fprintf(stderr, "MB must be 1 to 4000\n");
            return 2;
        }
        return Make(argv[2], mb);
    }
    if (mode == "run" && (argc == 3 || argc == 4)) {
        const int runs = argc == 4 ? std::atoi(argv[3]) : 5;
        if (runs < 1 || runs > 100) {
            std::fprintf(stderr, "RUNS must be 1 to 100\n");
            return 2;
        }
        return RunBench(argv[2], runs);
    }
    std::fprintf(stderr, "usage: %s make DIR [MB] | run DIR [RUNS]\n", argv[0]);
    return 2;
}
