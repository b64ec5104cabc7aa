// Throughput of one ring pipe between two threads, against memcpy of the same volume.
// Both move a source block into a destination block again and again: the pipe as the
// tools use it (a producer copies 16 KiB chunks from the source into the pipe, a
// consumer thread copies them out to the destination), memcpy in one call per pass.
// Both check the destination at the end, so neither can skip its work.
//
//   ring_pipe_bench both   [--mib N]   both in one process, alternately, with their ratio
//   ring_pipe_bench pipe   [--mib N]   the pipe alone (for timing whole processes)
//   ring_pipe_bench memcpy [--mib N]   memcpy alone
#include "runtime/player.h"
#include "runtime/stream_pipe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t kChunk = 16 * 1024;
constexpr std::int32_t kRingSize = 0x80000;           // the tools' ring pipe: 512 KiB
constexpr std::int32_t kMirrorSize = 0x10000;         // with a 64 KiB mirror zone
constexpr std::size_t kBlock = std::size_t{64} << 20; // source and destination, larger than the caches

struct Blocks {
    std::vector<std::uint8_t> source, destination;
    Blocks() : source(kBlock), destination(kBlock) {
        std::uint32_t state = 1;
        for (auto& b : source)
            b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        std::memset(destination.data(), 0, kBlock); // touch every page before timing
    }
    bool same() const { return std::memcmp(source.data(), destination.data(), kBlock) == 0; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Copies `volume` bytes (a whole number of blocks) with one memcpy per block.
double run_memcpy(Blocks& b, std::int64_t volume) {
    std::memset(b.destination.data(), 0, kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t done = 0; done < volume; done += static_cast<std::int64_t>(kBlock)) {
        std::memcpy(b.destination.data(), b.source.data(), kBlock);
    }
    return seconds_since(start);
}

// Moves `volume` bytes through one ring pipe in 16 KiB chunks; -1 when a byte went wrong.
double run_pipe(Blocks& b, std::int64_t volume) {
    std::memset(b.destination.data(), 0, kBlock);
    std::vector<std::uint8_t> ring(kRingSize + kMirrorSize);
    QlPipe* pipe = QLRBF_Create(ring.data(), kRingSize, kMirrorSize);
    if (pipe == nullptr) return -1;
    const auto start = std::chrono::steady_clock::now();
    std::thread producer([&] {
        for (std::int64_t written = 0; written < volume;) {
            const std::int64_t at = written % static_cast<std::int64_t>(kBlock);
            const auto want = static_cast<std::int32_t>(
                std::min<std::int64_t>({kChunk, volume - written, static_cast<std::int64_t>(kBlock) - at}));
            QlChunk c = QL_TakeChunk(pipe, QL_LANE_FREE, want);
            if (QL_IsEmpty(c)) {
                std::this_thread::yield();
                continue;
            }
            std::memcpy(c.ptr, b.source.data() + at, static_cast<std::size_t>(c.len));
            written += c.len;
            QL_AppendChunk(pipe, QL_LANE_DATA, c);
        }
    });
    for (std::int64_t read = 0; read < volume;) {
        QlChunk c = QL_TakeChunk(pipe, QL_LANE_DATA, kChunk);
        if (QL_IsEmpty(c)) {
            std::this_thread::yield();
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(read) % kBlock;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(c.len), kBlock - at);
        std::memcpy(b.destination.data() + at, c.ptr, n);
        std::memcpy(b.destination.data(), c.ptr + n, static_cast<std::size_t>(c.len) - n);
        read += c.len;
        QL_AppendChunk(pipe, QL_LANE_FREE, c);
    }
    producer.join();
    const double s = seconds_since(start);
    QL_Destroy(pipe);
    return s;
}

double mib_per_s(std::int64_t volume, double seconds) {
    return static_cast<double>(volume) / (1 << 20) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::int64_t mib = 4096;
    if (argc == 4 && std::strcmp(argv[2], "--mib") == 0) mib = std::strtoll(argv[3], nullptr, 10);
    const std::int64_t block_mib = static_cast<std::int64_t>(kBlock >> 20);
    if ((mode != "both" && mode != "pipe" && mode != "memcpy") || (argc != 2 && argc != 4) ||
        mib < block_mib || mib % block_mib != 0) {
        std::fprintf(stderr, "usage: %s both|pipe|memcpy [--mib N]  (N a multiple of %lld, default 4096)\n",
                     argv[0], static_cast<long long>(block_mib));
        return 2;
    }
    const std::int64_t volume = mib << 20;
    voqt_Init();
    Blocks blocks;
    int status = 0;
    if (mode == "both") {
        std::vector<double> ratios;
        for (int run = 0; run < 5; ++run) {
            const double m = run_memcpy(blocks, volume);
            const double p = run_pipe(blocks, volume);
            if (p < 0 || !blocks.same()) {
                status = 1;
                break;
            }
            ratios.push_back(m / p);
            std::printf("run %d: memcpy %.0f MiB/s, ring pipe %.0f MiB/s, pipe/memcpy %.2f\n", run + 1,
                        mib_per_s(volume, m), mib_per_s(volume, p), m / p);
        }
        if (status == 0) {
            std::sort(ratios.begin(), ratios.end());
            std::printf("median pipe/memcpy over %lld MiB: %.2f\n", static_cast<long long>(mib),
                        ratios[ratios.size() / 2]);
        }
    } else {
        const double s = mode == "pipe" ? run_pipe(blocks, volume) : run_memcpy(blocks, volume);
        if (s < 0 || !blocks.same()) {
            status = 1;
        } else {
            std::printf("%s: %lld MiB in %.3f s, %.0f MiB/s\n", mode.c_str(), static_cast<long long>(mib), s,
                        mib_per_s(volume, s));
        }
    }
    voqt_Finish();
    if (status != 0) std::fprintf(stderr, "ring_pipe_bench: the destination does not match the source\n");
    return status;
}
