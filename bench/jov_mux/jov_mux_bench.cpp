// Both sides of the multiplexer benchmark (run.sh times them against each other as whole
// processes). Each builds the same input: one VOQ stream per track for a phrase of
// SECONDS at 48000 Hz stereo, random blocks. "mux" presents every track's stream to the
// engine through a memory pipe, which it rewinds for each of PHRASES phrases, and drains
// the 512 KiB output ring pipe after every service call, as the multiplexer tool does;
// "memcpy" copies the same number of bytes from the same buffers into a buffer of the
// same size. Both print the byte count so that a run can be checked.
//
//   jov_mux_bench mux|memcpy [TRACKS=32] [PHRASES=360] [SECONDS=2]
#include "jov/jov_mux.h"
#include "jov/mux_plan.h"
#include "runtime/stream_pipe.h"
#include "tests/support/voq_stream.h"
#include "voq/voq_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint8_t kChannels = 2;
constexpr std::int32_t kOutRing = 0x80000;
constexpr std::int32_t kOutMirror = 0x10000;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: jov_mux_bench mux|memcpy [TRACKS] [PHRASES] [SECONDS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int tracks = argc > 2 ? std::atoi(argv[2]) : 32;
    const int phrases = argc > 3 ? std::atoi(argv[3]) : 360;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 2;
    if (tracks < 1 || tracks > JOV_MAX_TRACKS || phrases < 1 || phrases > JOV_MAX_PHRASES || seconds < 1) {
        std::fprintf(stderr, "jov_mux_bench: 1 to 32 tracks, 1 to 360 phrases, at least 1 second\n");
        return 2;
    }
    const std::uint32_t samples = kRate * static_cast<std::uint32_t>(seconds);
    std::vector<std::vector<std::uint8_t>> streams;
    for (int t = 0; t < tracks; ++t)
        streams.push_back(
            voq_test::RandomStream(kChannels, kRate, samples, static_cast<std::uint32_t>(t + 1)));
    std::vector<std::uint8_t> out_buffer(kOutRing + kOutMirror);

    JovHeaderInfo layout;
    JOV_SetDefaultHeaderInfo(&layout);
    layout.track_count = static_cast<std::int8_t>(tracks);
    for (int t = 0; t < tracks; ++t)
        layout.tracks[t] = {kChannels, kRate};
    JOV_ComputeLayout(&layout);
    const std::uint64_t volume =
        JOV_FILE_HEADER_SIZE +
        std::uint64_t{JOV_EstimatePhraseSize(layout, samples)} * static_cast<std::uint64_t>(phrases);

    if (mode == "memcpy") {
        std::uint64_t copied = 0;
        std::size_t at = 0;
        while (copied < volume) {
            for (int t = 0; t < tracks && copied < volume; ++t) {
                const std::uint8_t* src = streams[static_cast<std::size_t>(t)].data();
                std::size_t left =
                    std::min<std::uint64_t>(streams[static_cast<std::size_t>(t)].size(), volume - copied);
                while (left > 0) {
                    const std::size_t n = std::min<std::size_t>(left, kOutRing - at);
                    std::memcpy(out_buffer.data() + at, src, n);
                    src += n;
                    left -= n;
                    copied += n;
                    at = (at + n) % kOutRing;
                }
            }
        }
        std::printf("%llu bytes copied (check %u)\n", static_cast<unsigned long long>(copied),
                    out_buffer[at / 2]);
        return 0;
    }
    if (mode != "mux") {
        std::fprintf(stderr, "jov_mux_bench: unknown mode \"%s\"\n", mode.c_str());
        return 2;
    }

    QLRBF_Init();
    QLUNI_Init();
    QLMEM_Init();
    JOVQLE_Init();
    std::vector<QlPipe*> inputs;
    for (auto& s : streams)
        inputs.push_back(QLMEM_Create(s.data(), static_cast<std::int32_t>(s.size()), &QLRBF_IID));
    std::vector<int> phrase_of(static_cast<std::size_t>(tracks), 0);
    QlPipe* out = QLRBF_Create(out_buffer.data(), kOutRing, kOutMirror);
    jov::MuxPlan plan;
    plan.tracks.assign(static_cast<std::size_t>(tracks), {kChannels, static_cast<std::int32_t>(kRate)});
    plan.phrases.assign(static_cast<std::size_t>(phrases), {samples, kRate});
    JovMuxContext* ctx = jov::CreateMux(plan, inputs.data(), out);
    JOVQLE_Start(ctx);
    std::uint64_t produced = 0;
    while (JOVQLE_GetStat(ctx) != JOVQLE_STAT_FINISHED || QL_LaneBytes(out, QL_LANE_DATA) > 0) {
        for (int t = 0; t < tracks && ctx->step == JOVQLE_STEP_HEADERS; ++t) {
            // A track's stream is used up: the next phrase's is the same one again.
            if (QL_LaneBytes(inputs[static_cast<std::size_t>(t)], QL_LANE_DATA) == 0 &&
                ++phrase_of[static_cast<std::size_t>(t)] < phrases) {
                QL_Reset(inputs[static_cast<std::size_t>(t)]);
            }
        }
        JOVQLE_ExecServer();
        QlChunk c = QL_TakeChunk(out, QL_LANE_DATA, 0x7FFFFFFF);
        produced += static_cast<std::uint64_t>(c.len > 0 ? c.len : 0);
        QL_AppendChunk(out, QL_LANE_FREE, c);
    }
    std::printf("%llu JOV bytes produced (%lld written by the engine)\n",
                static_cast<unsigned long long>(produced), static_cast<long long>(ctx->bytes_written));
    const bool ok = produced == static_cast<std::uint64_t>(ctx->bytes_written) && produced == volume;
    JOVQLE_Destroy(ctx);
    JOVQLE_Finish();
    return ok ? 0 : 1;
}
