// The runtime's smoke check: starts the player library, moves 64 MiB from a producer
// thread to this thread through one ring pipe and checks every byte, sends texts
// down the error chain into a sink of its own, stops the runtime and prints a summary.
// Exits 0 when everything held, 1 otherwise.
#include "runtime/error_chain.h"
#include "runtime/player.h"
#include "runtime/server_manager.h"
#include "runtime/stream_pipe.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kVolume = std::int64_t{64} << 20;
constexpr std::int32_t kBufferSize = 0x80000; // the tools' ring pipe: 512 KiB plus a 64 KiB mirror zone
constexpr std::int32_t kMirrorSize = 0x10000;

// The byte at stream position i: position-dependent, so loss, doubling and reordering all show.
std::uint8_t pattern(std::int64_t i) {
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 13));
}

struct Sink {
    std::vector<std::string> texts;
};

void collect(void* object, const char* text) {
    static_cast<Sink*>(object)->texts.emplace_back(text);
}

bool move_through_ring_pipe(double& mib_per_s) {
    std::vector<std::uint8_t> buffer(kBufferSize + kMirrorSize);
    QlPipe* pipe = QLRBF_Create(buffer.data(), kBufferSize, kMirrorSize);
    if (pipe == nullptr) return false;

    std::thread producer([pipe] {
        std::int64_t written = 0;
        std::int32_t step = 1;
        while (written < kVolume) {
            step = step * 7 % 20011 + 1; // chunk sizes from 1 byte to about 20 KiB
            QlChunk c =
                QL_TakeChunk(pipe, QL_LANE_FREE,
                             static_cast<std::int32_t>(std::min<std::int64_t>(step, kVolume - written)));
            if (QL_IsEmpty(c)) {
                std::this_thread::yield();
                continue;
            }
            for (std::int32_t i = 0; i < c.len; ++i)
                c.ptr[i] = pattern(written + i);
            written += c.len;
            QL_AppendChunk(pipe, QL_LANE_DATA, c);
        }
    });

    const auto start = std::chrono::steady_clock::now();
    std::int64_t read = 0;
    bool same = true;
    while (read < kVolume) {
        QlChunk c = QL_TakeChunk(pipe, QL_LANE_DATA, 16384);
        if (QL_IsEmpty(c)) {
            std::this_thread::yield();
            continue;
        }
        for (std::int32_t i = 0; i < c.len && same; ++i)
            same = c.ptr[i] == pattern(read + i);
        read += c.len;
        QL_AppendChunk(pipe, QL_LANE_FREE, c);
    }
    producer.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    mib_per_s = static_cast<double>(kVolume) / (1 << 20) / seconds;
    const bool drained =
        QL_LaneBytes(pipe, QL_LANE_DATA) == 0 && QL_LaneBytes(pipe, QL_LANE_FREE) == kBufferSize;
    QL_Destroy(pipe);
    return same && drained;
}

} // namespace

int main() {
    Sink sink;
    NUVERR_SetSink(collect, &sink);
    voqt_SetSoundObject(nullptr);
    voqt_Init();

    double mib_per_s = 0;
    const bool pipe_ok = move_through_ring_pipe(mib_per_s);

    // Down the chain: a player-level text reaches the sink through the server manager,
    // a pipe misuse through the pipe's default handler.
    voqt_Error("E2005041230: VOQT handle is still active.");
    std::vector<std::uint8_t> small(16 + 4);
    QlPipe* pipe = QLRBF_Create(small.data(), 16, 4);
    (void)QL_TakeChunk(pipe, /*lane=*/2, 4);
    QL_Destroy(pipe);
    KorServerSlot slot;
    const bool registered = KOR_GetCbSvr(VOQT_TSVR_TYPE, VOQT_TSVR_ID, &slot) && slot.name != nullptr &&
                            std::strcmp(slot.name, "voqt_exec_tsvr") == 0;
    voqt_Finish();
    NUVERR_SetSink(nullptr, nullptr);

    const std::vector<std::string> expected = {"E2005041230: VOQT handle is still active.", "QLRBF Error"};
    const bool chain_ok = sink.texts == expected;

    std::printf("runtime smoke check\n");
    std::printf("  ring pipe:    %lld MiB from a producer thread, every byte in order: %s (%.0f MiB/s)\n",
                static_cast<long long>(kVolume >> 20), pipe_ok ? "yes" : "NO", mib_per_s);
    std::printf("  error chain:  %zu texts reached the sink as sent: %s\n", sink.texts.size(),
                chain_ok ? "yes" : "NO");
    for (const std::string& t : sink.texts)
        std::printf("                \"%s\"\n", t.c_str());
    std::printf("  server table: player server registered as \"voqt_exec_tsvr\": %s\n",
                registered ? "yes" : "NO");
    const bool ok = pipe_ok && chain_ok && registered;
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
