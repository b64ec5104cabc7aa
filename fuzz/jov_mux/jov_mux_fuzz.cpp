// The multiplexer engine fed arbitrary bytes as the VOQ streams of its tracks, through
// ring pipes of input-chosen sizes, a piece per pass. The engine never waits, so the
// run is bounded: it ends when the context finishes, or when nothing moves for a few
// passes (the engine waits for input that is not there, or for room in a full input,
// which the tool reports as a stall), and then a stop must finish the context. An engine that keeps moving
// past the pass limit loops. A run that finishes without one reported error must have written a JOV file that
// the reader splits from the first phrase to the last.
//
// Input: track count, phrase count, ring, feed and output ring choice; per track a format byte;
// per phrase a 24-bit sample count; per track but the last a 16-bit stream length;
// then the streams, the last track taking what is left.
#include "jov/jov_mux.h"
#include "jov/jov_reader.h"
#include "jov/mux_plan.h"
#include "runtime/error_chain.h"
#include "runtime/stream_pipe.h"

#include "../common/memory_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxTracks = 8;
constexpr int kMaxPhrases = 4;
constexpr int kMaxPasses = 200000;
constexpr int kQuietPasses = 3; // passes without any change that count as waiting for input
constexpr int kStopPasses = 8;  // passes a stopped context may take to finish
constexpr std::uint32_t kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 20, 384000};
constexpr std::int32_t kRingSizes[] = {6000, 0x8000, 0x80000, 2048};
constexpr std::int32_t kMirrors[] = {64, 0x1000, 0x10000, 0x10000};
constexpr std::size_t kFeeds[] = {SIZE_MAX, 997, 37, 4096};
// Output rings hold the largest step of eight tracks; a small mirror makes steps wrap in two pieces.
constexpr std::int32_t kOutSizes[] = {0x80000, 0x40000};
constexpr std::int32_t kOutMirrors[] = {0x10000, 64};

int g_errors = 0;

class Ring {
  public:
    Ring(std::int32_t size, std::int32_t mirror) : buffer_(static_cast<std::size_t>(size + mirror)) {
        pipe_ = QLRBF_Create(buffer_.data(), size, mirror);
        if (pipe_ == nullptr) fuzzsupport::Fail("no ring pipe record");
    }
    ~Ring() { QL_Destroy(pipe_); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    [[nodiscard]] QlPipe* pipe() const { return pipe_; }

  private:
    std::vector<std::uint8_t> buffer_;
    QlPipe* pipe_;
};

struct Input {
    std::unique_ptr<Ring> ring;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t fed = 0;

    void Feed(std::size_t max) {
        while (fed < size && max > 0) {
            const auto want = static_cast<std::int32_t>(std::min<std::size_t>({size - fed, max, 1u << 30}));
            QlChunk c = QL_TakeChunk(ring->pipe(), QL_LANE_FREE, want);
            if (QL_IsEmpty(c)) return;
            std::copy_n(bytes + fed, c.len, c.ptr);
            QL_AppendChunk(ring->pipe(), QL_LANE_DATA, c);
            fed += static_cast<std::size_t>(c.len);
            max -= static_cast<std::size_t>(c.len);
        }
    }
};

void Drain(QlPipe* out, std::vector<std::uint8_t>& file) {
    for (;;) {
        QlChunk c = QL_TakeChunk(out, QL_LANE_DATA, 1 << 30);
        if (QL_IsEmpty(c)) return;
        file.insert(file.end(), c.ptr, c.ptr + c.len);
        QL_AppendChunk(out, QL_LANE_FREE, c);
    }
}

class NullSink final : public JovStreamSink {
  public:
    bool OnStreamBytes(int, JovElementKind, const std::uint8_t*, std::size_t) override { return true; }
};

void CheckFile(const std::vector<std::uint8_t>& file) {
    JovMemorySource source(file.data(), file.size());
    JovReader reader(source, "mux.jov");
    if (!reader.ReadHeader()) fuzzsupport::Fail("a clean run wrote a header the reader refuses");
    NullSink sink;
    std::uint64_t at = JOV_FILE_HEADER_SIZE;
    for (int p = 0; p < reader.header().phrase_count; ++p) {
        if (!reader.ReadPhrase(p, at, sink, &at)) {
            std::fprintf(stderr, "%s\n", reader.error().c_str());
            fuzzsupport::Fail("a clean run wrote a phrase the reader refuses");
        }
    }
    if (at != file.size()) fuzzsupport::Fail("a clean run wrote bytes after its last phrase");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        QLRBF_Init();
        QLUNI_Init();
        QLMEM_Init();
        JOVQLE_Init();
        NUVERR_SetSink([](void*, const char*) { ++g_errors; }, nullptr);
        return true;
    }();
    (void)started;

    fuzzsupport::InputCursor in(data, size);
    const int tracks = 1 + in.Byte() % kMaxTracks;
    const int phrases = 1 + in.Byte() % kMaxPhrases;
    const std::uint8_t layout = in.Byte();
    std::uint8_t formats[kMaxTracks];
    for (int t = 0; t < tracks; ++t)
        formats[t] = in.Byte();
    std::uint32_t samples[kMaxPhrases];
    for (int p = 0; p < phrases; ++p)
        samples[p] = std::uint32_t{in.Byte()} << 16 | in.U16();
    std::size_t lengths[kMaxTracks];
    for (int t = 0; t + 1 < tracks; ++t)
        lengths[t] = in.U16();

    std::vector<Input> inputs(static_cast<std::size_t>(tracks));
    QlPipe* pipes[kMaxTracks];
    for (int t = 0; t < tracks; ++t) {
        Input& i = inputs[static_cast<std::size_t>(t)];
        i.ring = std::make_unique<Ring>(kRingSizes[layout & 3], kMirrors[layout & 3]);
        i.size = in.Take(t + 1 < tracks ? lengths[t] : in.rest_size(), &i.bytes);
        pipes[t] = i.ring->pipe();
    }
    Ring out(kOutSizes[(layout >> 4) & 1], kOutMirrors[(layout >> 4) & 1]);
    const std::size_t feed = kFeeds[(layout >> 2) & 3];

    jov::MuxPlan plan;
    for (int t = 0; t < tracks; ++t)
        plan.tracks.push_back(
            {1 + (formats[t] & 1), static_cast<std::int32_t>(kRates[(formats[t] >> 1) & 7])});
    for (int p = 0; p < phrases; ++p)
        plan.phrases.push_back({samples[p], kRates[(formats[0] >> 1) & 7]});
    JovMuxContext* ctx = jov::CreateMux(plan, pipes, out.pipe());
    if (ctx == nullptr) fuzzsupport::Fail("no free multiplexer context");
    g_errors = 0;
    JOVQLE_Start(ctx);

    std::vector<std::uint8_t> file;
    std::size_t last_fed = 0;
    int quiet = 0;
    bool stopped = false;
    int stop_passes = 0;
    for (int pass = 0;; ++pass) {
        if (pass == kMaxPasses) fuzzsupport::Fail("the engine is still busy after the pass limit");
        std::size_t fed = 0;
        for (Input& i : inputs) {
            i.Feed(feed);
            fed += i.fed;
        }
        const JovMuxStep step = JOVQLE_ExecServer();
        Drain(out.pipe(), file);
        if (JOVQLE_GetStat(ctx) == JOVQLE_STAT_FINISHED) break;
        if (stopped && ++stop_passes > kStopPasses) fuzzsupport::Fail("a stopped context does not finish");
        quiet = fed == last_fed && !step.moved() ? quiet + 1 : 0;
        last_fed = fed;
        if (!stopped && quiet >= kQuietPasses) {
            JOVQLE_Stop(ctx);
            stopped = true;
        }
    }
    if (static_cast<std::uint64_t>(ctx->bytes_written) != file.size())
        fuzzsupport::Fail("bytes written and output differ");
    if (!stopped && g_errors == 0) CheckFile(file);
    JOVQLE_Destroy(ctx);
    return 0;
}
