// first_sound PLAYER FILE [RUNS]: the time from starting PLAYER FILE to its first non-silent frame
// at the default sink's monitor, median of RUNS (default 10). The monitor is recorded in 5 ms
// pieces; a piece's frames are dated from the time it arrives less the recording's latency.
// Run it against a sound server whose default sink nothing else plays on (sound_server.sh).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kRate = 48000;
constexpr std::size_t kPiece = 240; // frames: 5 ms

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_sound PLAYER FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kPiece * 4);
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "first_sound", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor",
                                   &spec, nullptr, &attr, &error);
    if (rec == nullptr) {
        std::fprintf(stderr, "first_sound: cannot record the monitor: %s\n", pa_strerror(error));
        return 1;
    }
    std::vector<std::int16_t> piece(kPiece * 2);
    std::vector<double> delays;
    for (int run = 0; run < runs; ++run) {
        // Half a second of quiet first, read away as it comes.
        for (int i = 0; i < 100; ++i)
            pa_simple_read(rec, piece.data(), piece.size() * 2, &error);
        const Clock::time_point start = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(argv[1], argv[1], argv[2], static_cast<char*>(nullptr));
            ::_exit(127);
        }
        double delay = -1;
        while (delay < 0 && Clock::now() - start < std::chrono::seconds(5)) {
            if (pa_simple_read(rec, piece.data(), piece.size() * 2, &error) < 0) break;
            const Clock::time_point arrived = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(rec, &error);
            for (std::size_t f = 0; f < kPiece; ++f) {
                if (std::abs(piece[2 * f]) < 300 && std::abs(piece[2 * f + 1]) < 300) continue;
                const double after = static_cast<double>(kPiece - f) / kRate; // frames after it in the piece
                delay = std::chrono::duration<double>(arrived - start).count() -
                        static_cast<double>(latency) / 1e6 - after;
                break;
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (delay < 0) {
            std::fprintf(stderr, "first_sound: run %d: no sound within 5 s\n", run + 1);
            continue;
        }
        delays.push_back(delay * 1000);
        std::printf("run %2d: %.1f ms\n", run + 1, delay * 1000);
    }
    pa_simple_free(rec);
    if (delays.empty()) return 1;
    std::sort(delays.begin(), delays.end());
    std::printf(
        "first sound after Play: median %.1f ms of %zu runs (least %.1f, most %.1f; target at most 150)\n",
        delays[delays.size() / 2], delays.size(), delays.front(), delays.back());
    return 0;
}
