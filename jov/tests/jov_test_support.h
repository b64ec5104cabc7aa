// Test helpers of the JOV module: VOQ streams made with the stream format's writers,
// ring pipes fed from byte vectors, a driver that runs the multiplexer engine until it
// finishes (or a pass limit shows that it hangs), and a splitter that gives back the
// streams of every track and phrase through the reader, and files whose phrase table is
// off by whole sectors.
#pragma once

#include "jov/jov_format.h"
#include "jov/jov_mux.h"
#include "jov/jov_reader.h"
#include "jov/mux_plan.h"
#include "runtime/error_chain.h"
#include "runtime/stream_pipe.h"
#include "tests/support/voq_stream.h"
#include "voq/voq_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace jovtest {

using Bytes = std::vector<std::uint8_t>;

// Collects every text that reaches the error sink.
class ErrorLog {
  public:
    ErrorLog() { NUVERR_SetSink(&ErrorLog::Sink, this); }
    ~ErrorLog() { NUVERR_SetSink(nullptr, nullptr); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    [[nodiscard]] std::size_t Count(const std::string& text) const {
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
    [[nodiscard]] std::size_t CountPrefix(const std::string& code) const {
        return static_cast<std::size_t>(std::count_if(
            texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(code, 0) == 0; }));
    }
    std::vector<std::string> texts;

  private:
    static void Sink(void* self, const char* text) { static_cast<ErrorLog*>(self)->texts.emplace_back(text); }
};

// Starts the pipe kinds and the engine for one test.
class MuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLRBF_Init();
        QLUNI_Init();
        QLMEM_Init();
        JOVQLE_Init();
    }
    void TearDown() override {
        JOVQLE_Finish();
        QLMEM_Finish();
        QLUNI_Finish();
        QLRBF_Finish();
    }
};

struct StreamSpec {
    std::uint8_t channels = 2;
    std::uint32_t sample_rate = 48000;
    std::uint32_t samples = 0;    // the header's total
    std::int64_t frames = -1;     // frames actually written; -1: as many as the total needs
    bool looped = false;          // 64-byte header and an end block up to the next 2048 bytes
    std::size_t stray_before = 0; // zero bytes in front of the header
};

// A VOQ stream of random blocks (scale words of 13 bits, random codes, so the frames
// hold every byte value, control-code look-alikes included).
inline Bytes MakeStream(const StreamSpec& spec, std::uint32_t seed) {
    std::mt19937 rng(seed);
    voq::HeaderFields h;
    h.channels = spec.channels;
    h.sample_rate = spec.sample_rate;
    h.total_samples = spec.samples;
    h.has_loop = spec.looped;
    h.history[0][0] = h.history[0][1] = static_cast<std::int16_t>(rng());
    return voq_test::RandomStream(h, rng, {.frames = spec.frames, .stray_before = spec.stray_before});
}

// A ring pipe over its own buffer, fed from a byte vector.
class RingInput {
  public:
    RingInput(std::int32_t size, std::int32_t mirror) : buffer_(static_cast<std::size_t>(size + mirror) + 1) {
        pipe_ = QLRBF_Create(buffer_.data(), size, mirror);
        EXPECT_NE(pipe_, nullptr);
    }
    ~RingInput() {
        if (pipe_ != nullptr) QL_Destroy(pipe_);
    }
    RingInput(const RingInput&) = delete;
    RingInput& operator=(const RingInput&) = delete;

    [[nodiscard]] QlPipe* pipe() const { return pipe_; }
    void SetSource(Bytes b) {
        source_ = std::move(b);
        fed_ = 0;
    }
    void AddSource(const Bytes& b) { source_.insert(source_.end(), b.begin(), b.end()); }
    [[nodiscard]] bool AllFed() const { return fed_ == source_.size(); }
    [[nodiscard]] std::size_t fed() const { return fed_; }

    // Appends up to `max` further source bytes, as far as the free lane allows.
    void Feed(std::size_t max = SIZE_MAX) {
        while (fed_ < source_.size() && max > 0) {
            const auto want =
                static_cast<std::int32_t>(std::min<std::size_t>({source_.size() - fed_, max, 1u << 30}));
            QlChunk c = QL_TakeChunk(pipe_, QL_LANE_FREE, want);
            if (QL_IsEmpty(c)) return;
            std::copy_n(source_.data() + fed_, c.len, c.ptr);
            QL_AppendChunk(pipe_, QL_LANE_DATA, c);
            fed_ += static_cast<std::size_t>(c.len);
            max -= static_cast<std::size_t>(c.len);
        }
    }

    // Moves both lane positions on by n bytes (fed with 0xEE and used up), so that
    // later bytes wrap where a test wants them to.
    void Advance(std::int32_t n) {
        while (n > 0) {
            QlChunk c = QL_TakeChunk(pipe_, QL_LANE_FREE, n);
            ASSERT_FALSE(QL_IsEmpty(c));
            std::fill_n(c.ptr, c.len, 0xEE);
            QL_AppendChunk(pipe_, QL_LANE_DATA, c);
            QlChunk d = QL_TakeChunk(pipe_, QL_LANE_DATA, c.len);
            QL_AppendChunk(pipe_, QL_LANE_FREE, d);
            n -= c.len;
        }
    }

  private:
    Bytes buffer_;
    QlPipe* pipe_ = nullptr;
    Bytes source_;
    std::size_t fed_ = 0;
};

// The bytes of a pipe's data lane, read without changing the pipe.
inline Bytes DataLane(QlPipe* pipe) {
    Bytes out;
    QlChunk pieces[8];
    int n = 0;
    while (n < 8) {
        pieces[n] = QL_TakeChunk(pipe, QL_LANE_DATA, 1 << 30);
        if (QL_IsEmpty(pieces[n])) break;
        out.insert(out.end(), pieces[n].ptr, pieces[n].ptr + pieces[n].len);
        ++n;
    }
    for (int i = n - 1; i >= 0; --i)
        QL_ReturnChunk(pipe, QL_LANE_DATA, pieces[i]);
    return out;
}

// The output ring pipe, drained into a byte vector after every pass.
class RingOutput {
  public:
    explicit RingOutput(std::int32_t size = 0x80000, std::int32_t mirror = 0x10000) : ring_(size, mirror) {}
    [[nodiscard]] QlPipe* pipe() const { return ring_.pipe(); }
    void Drain() {
        for (;;) {
            QlChunk c = QL_TakeChunk(pipe(), QL_LANE_DATA, 1 << 30);
            if (QL_IsEmpty(c)) return;
            bytes.insert(bytes.end(), c.ptr, c.ptr + c.len);
            QL_AppendChunk(pipe(), QL_LANE_FREE, c);
        }
    }
    [[nodiscard]] bool Empty() const { return QL_LaneBytes(pipe(), QL_LANE_DATA) == 0; }
    Bytes bytes;

  private:
    RingInput ring_;
};

struct TrackSpec {
    std::uint8_t channels;
    std::uint32_t sample_rate;
};

// Sets up a context for `tracks` and phrases of `phrase_samples` (rate of track 0).
inline JovMuxContext* CreateContext(const std::vector<TrackSpec>& tracks,
                                    const std::vector<std::uint32_t>& phrase_samples,
                                    const std::vector<QlPipe*>& inputs, QlPipe* output) {
    jov::MuxPlan plan;
    for (const TrackSpec& track : tracks)
        plan.tracks.push_back({track.channels, static_cast<std::int32_t>(track.sample_rate)});
    for (const std::uint32_t samples : phrase_samples)
        plan.phrases.push_back({samples, tracks[0].sample_rate});
    return jov::CreateMux(plan, inputs.data(), output);
}

// Runs the engine: feeds every input (up to `feed` bytes a pass), one service call,
// drains the output. Stops when the context is finished and the output empty, or after
// `max_passes` (a hang). Returns the passes it took, or -1 for a hang. Every call's report
// must tell what the pipes show: the input bytes released, the output bytes added, the state.
inline int Run(JovMuxContext* ctx, std::vector<std::unique_ptr<RingInput>>& inputs, RingOutput& out,
               std::size_t feed = SIZE_MAX, int max_passes = 1000000) {
    auto released = [&inputs] {
        std::int64_t bytes = 0;
        for (auto& in : inputs)
            bytes += QL_LaneBytes(in->pipe(), QL_LANE_FREE);
        return bytes;
    };
    for (int pass = 0; pass < max_passes; ++pass) {
        for (auto& in : inputs)
            in->Feed(feed);
        const std::int64_t free_before = released();
        const std::int64_t out_before = QL_LaneBytes(out.pipe(), QL_LANE_DATA);
        const JovMuxStep step = JOVQLE_ExecServer();
        EXPECT_EQ(step.taken, released() - free_before) << "pass " << pass;
        EXPECT_EQ(step.given, QL_LaneBytes(out.pipe(), QL_LANE_DATA) - out_before) << "pass " << pass;
        EXPECT_EQ(step.finished, JOVQLE_GetStat(ctx) == JOVQLE_STAT_FINISHED) << "pass " << pass;
        out.Drain();
        if (JOVQLE_GetStat(ctx) == JOVQLE_STAT_FINISHED && out.Empty()) return pass + 1;
    }
    return -1;
}

// The streams of every phrase and track of a JOV file, as the reader splits them.
struct Split {
    std::vector<std::vector<Bytes>> streams; // [phrase][track]
    std::vector<std::uint32_t> units;        // data units per phrase
    std::vector<std::uint64_t> starts;       // where each phrase was found
    std::string error;
};

class CollectSink final : public JovStreamSink {
  public:
    explicit CollectSink(std::vector<Bytes>& streams) : streams_(streams) {}
    bool OnStreamBytes(int track, JovElementKind, const std::uint8_t* data, std::size_t len) override {
        streams_[static_cast<std::size_t>(track)].insert(streams_[static_cast<std::size_t>(track)].end(),
                                                         data, data + len);
        return true;
    }

  private:
    std::vector<Bytes>& streams_;
};

// Follows the phrases one after the other from the first (the table may be an estimate).
inline Split SplitFile(const Bytes& file) {
    Split s;
    JovMemorySource src(file.data(), file.size());
    JovReader reader(src, "test.jov");
    if (!reader.ReadHeader()) {
        s.error = reader.error();
        return s;
    }
    std::uint64_t at = JOV_FILE_HEADER_SIZE;
    for (int p = 0; p < reader.header().phrase_count; ++p) {
        s.streams.emplace_back(static_cast<std::size_t>(reader.header().track_count));
        CollectSink sink(s.streams.back());
        s.starts.push_back(at);
        std::uint64_t end = 0;
        if (!reader.ReadPhrase(p, at, sink, &end)) {
            s.error = reader.error();
            return s;
        }
        s.units.push_back(reader.phrase_units());
        at = end;
    }
    if (at != file.size()) s.error = "bytes after the last phrase";
    return s;
}

// Every element after the file header, in file order.
inline std::vector<JovElementHead> Elements(const Bytes& file) {
    std::vector<JovElementHead> out;
    for (std::size_t at = JOV_FILE_HEADER_SIZE; at < file.size();) {
        JovElementHead h;
        if (JOV_ParseElementHead(file.data() + at, file.size() - at, &h) != 0) break;
        out.push_back(h);
        at += static_cast<std::size_t>(h.size);
    }
    return out;
}

struct PhraseLayout {
    std::vector<int> real_sectors;  // the size of each phrase as written
    std::vector<int> table_sectors; // where the table says each phrase starts (sector index)
    int tracks = 2;
    bool decoys = false; // packets that do not start a phrase, at sector starts inside phrase 0
};

// A JOV file whose phrases start where `real_sectors` puts them and whose table says
// `table_sectors` (the verification's fixtures: a table that the repair must correct, or
// cannot). Every phrase begins with the stream-header packets of all tracks;
// the rest is filler. The last phrase ends 100 bytes short of a whole sector.
inline Bytes MakeLaidOutJov(const PhraseLayout& layout, std::vector<std::int64_t>* real_offsets) {
    constexpr std::int64_t kSector = 2048;
    JovHeaderInfo info;
    JOV_SetDefaultHeaderInfo(&info);
    info.track_count = static_cast<std::int8_t>(layout.tracks);
    for (int t = 0; t < layout.tracks; ++t) {
        info.tracks[t].channels = 1;
        info.tracks[t].sample_rate = 32000;
    }
    const int n = static_cast<int>(layout.real_sectors.size());
    info.phrase_count = n;
    for (int i = 0; i < n; ++i) {
        info.phrases[i].samples = 18112 + static_cast<std::uint32_t>(i);
        info.phrases[i].sample_rate = 32000;
        info.phrases[i].offset =
            static_cast<std::uint32_t>(layout.table_sectors[static_cast<std::size_t>(i)] * kSector);
        info.phrases[i].size = 0x12345678; // recomputed by the repair
    }
    Bytes file(JOV_FILE_HEADER_SIZE);
    JOV_WriteFileHeader(info, file.data());
    real_offsets->clear();
    for (int i = 0; i < n; ++i) {
        const std::size_t at = file.size();
        real_offsets->push_back(static_cast<std::int64_t>(at));
        file.resize(at + static_cast<std::size_t>(layout.real_sectors[static_cast<std::size_t>(i)] * kSector),
                    0x5A);
        std::size_t p = at;
        for (int t = 0; t < layout.tracks; ++t, p += JOV_PACKET_HEAD_SIZE + 40) {
            JOV_WritePacketHead(file.data() + p, 40, static_cast<std::uint8_t>(t),
                                static_cast<std::uint8_t>(layout.tracks), JOV_PACKET_STREAM_HEADER);
        }
        if (layout.decoys && i == 0) {
            // A data packet of track 0 and a stream header of track 1, each at a sector start.
            JOV_WritePacketHead(file.data() + at + kSector, 40, 0, static_cast<std::uint8_t>(layout.tracks),
                                7);
            JOV_WritePacketHead(file.data() + at + 2 * kSector, 40, 1,
                                static_cast<std::uint8_t>(layout.tracks), JOV_PACKET_STREAM_HEADER);
        }
    }
    file.resize(file.size() - std::min<std::size_t>(100, file.size())); // the last phrase cut short
    return file;
}

inline std::uint32_t Be32(const Bytes& b, std::size_t at) {
    return voq::ReadBe32(b.data() + at);
}
inline std::uint16_t Be16(const Bytes& b, std::size_t at) {
    return voq::ReadBe16(b.data() + at);
}

} // namespace jovtest
