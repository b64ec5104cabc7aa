// The multiplexer engine: streams written with the VOQ format's writers go through the
// engine and come back out of the reader unchanged; steps that lack input leave the
// inputs exactly as they were; the irregular inputs (stray bytes, shorter and longer
// tracks, looped footers, late end blocks) give the layout and messages they should.
#include "jov_test_support.h"

#include "jov/jov_fit.h"

#include <gtest/gtest.h>

namespace jovtest {
namespace {

struct Mux {
    std::vector<std::unique_ptr<RingInput>> inputs;
    RingOutput out;
    JovMuxContext* ctx = nullptr;
    std::vector<std::vector<Bytes>> streams; // [phrase][track] as fed

    Mux(const std::vector<TrackSpec>& tracks, std::int32_t ring = 0x80000, std::int32_t mirror = 0x10000,
        std::int32_t out_ring = 0x80000) : out(out_ring, 0x10000) {
        for (std::size_t t = 0; t < tracks.size(); ++t) inputs.push_back(std::make_unique<RingInput>(ring, mirror));
    }
    // Phrases of the given lengths; stream (p, t) gets spec_for(p, t).
    template <typename SpecFor>
    void Build(const std::vector<TrackSpec>& tracks, const std::vector<std::uint32_t>& phrases, SpecFor spec_for) {
        std::vector<QlPipe*> pipes;
        for (auto& in : inputs) pipes.push_back(in->pipe());
        ctx = CreateContext(tracks, phrases, pipes, out.pipe());
        ASSERT_NE(ctx, nullptr);
        for (std::size_t p = 0; p < phrases.size(); ++p) {
            streams.emplace_back();
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                const StreamSpec spec = spec_for(p, t);
                streams.back().push_back(MakeStream(spec, static_cast<std::uint32_t>(p * 100 + t + 1)));
                inputs[t]->AddSource(streams.back().back());
            }
        }
        JOVQLE_Start(ctx);
    }
    int Run(std::size_t feed = SIZE_MAX, int max_passes = 200000) { return jovtest::Run(ctx, inputs, out, feed, max_passes); }
};

TEST_F(MuxTest, RoundTrips) {
    struct Row {
        const char* name;
        std::vector<TrackSpec> tracks;
        std::vector<std::uint32_t> phrases;
        std::int32_t ring, mirror;
        std::size_t feed; // bytes fed per input and pass
    };
    const Row rows[] = {
        {"one_stereo_track_one_phrase", {{2, 48000}}, {480000}, 0x80000, 0x10000, SIZE_MAX},
        {"mixed_tracks_three_phrases", {{2, 44100}, {1, 44100}, {2, 44100}}, {44100, 100, 2208 * 3}, 0x80000, 0x10000, SIZE_MAX},
        {"zero_sample_phrase", {{1, 32000}, {2, 32000}}, {0, 33}, 0x80000, 0x10000, SIZE_MAX},
        {"small_wrapping_rings_trickle_fed", {{2, 48000}, {1, 48000}}, {30000, 7000}, 6000, 64, 997},
        {"thirty_two_tracks", std::vector<TrackSpec>(32, {2, 22050}), {22050, 1103}, 0x20000, 0x10000, SIZE_MAX},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ErrorLog errors;
        Mux m(r.tracks, r.ring, r.mirror);
        m.Build(r.tracks, r.phrases, [&](std::size_t p, std::size_t t) {
            return StreamSpec{r.tracks[t].channels, r.tracks[t].sample_rate, r.phrases[p]};
        });
        ASSERT_GT(m.Run(r.feed), 0) << "the engine did not finish";
        EXPECT_TRUE(errors.texts.empty()) << errors.texts.front();

        const Bytes& file = m.out.bytes;
        EXPECT_EQ(file.size() % 2048, 0u);
        EXPECT_EQ(static_cast<std::uint64_t>(m.ctx->bytes_written), file.size());
        const Split s = SplitFile(file);
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(s.streams, m.streams) << "streams come back byte for byte";

        JovHeaderInfo expected;
        JOV_SetDefaultHeaderInfo(&expected);
        for (std::size_t t = 0; t < r.tracks.size(); ++t) {
            expected.tracks[t].channels = r.tracks[t].channels;
            expected.tracks[t].sample_rate = r.tracks[t].sample_rate;
        }
        expected.track_count = static_cast<std::int8_t>(r.tracks.size());
        expected.phrase_count = static_cast<std::int32_t>(r.phrases.size());
        for (std::size_t p = 0; p < r.phrases.size(); ++p) expected.phrases[p] = {0, 0, r.phrases[p], r.tracks[0].sample_rate};
        JOV_ComputeLayout(&expected);
        std::uint8_t header[JOV_FILE_HEADER_SIZE];
        JOV_WriteFileHeader(expected, header);
        EXPECT_TRUE(std::equal(header, header + JOV_FILE_HEADER_SIZE, file.begin()));

        std::uint32_t unit = 0;
        for (std::size_t p = 0; p < r.phrases.size(); ++p) {
            const std::uint32_t u = expected.tracks[0].unit_samples;
            EXPECT_EQ(s.units[p], std::max<std::uint32_t>(1, (r.phrases[p] + u - 1) / u)) << "phrase " << p;
            // With 40-byte headers and whole units the estimate holds unless the contents end on a sector boundary.
            EXPECT_EQ(s.starts[p], expected.phrases[p].offset) << "phrase " << p;
            unit += s.units[p];
        }
        EXPECT_EQ(static_cast<std::uint32_t>(m.ctx->unit_number), unit);
        std::int64_t total = 0;
        for (std::uint32_t n : r.phrases) total += n;
        EXPECT_EQ(JOVQLE_GetTotalSamples(m.ctx), total);
        EXPECT_GE(JOVQLE_GetDoneSamples(m.ctx), total);
        JOVQLE_Destroy(m.ctx);
    }
}

// An input that is a unified pipe holding the stream in two chunks of separate
// buffers: pieces it gives back in the wrong order would come back reordered.
struct SplitInput {
    Bytes first, second;
    std::uint8_t nodes[64 * QLUNI_NODE_SIZE];
    QlPipe* pipe = nullptr;

    SplitInput(const Bytes& stream, std::size_t cut) : first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                                                        second(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()) {
        pipe = QLUNI_Create(QLUNI_MODE_MERGE, nodes, sizeof nodes);
        QlChunk a{first.data(), static_cast<std::int32_t>(first.size())};
        QlChunk b{second.data(), static_cast<std::int32_t>(second.size())};
        QL_AppendChunk(pipe, QL_LANE_DATA, a);
        QL_AppendChunk(pipe, QL_LANE_DATA, b);
    }
    ~SplitInput() { QL_Destroy(pipe); }
};

// A step that lacks input on one track gives back what it took from the others: their
// data lanes hold the same bytes in the same order, also when the held bytes lay in two
// pieces (a ring that wrapped between stray bytes and a header, or inside a unit).
TEST_F(MuxTest, NotReadyStepsLeaveInputsAsTheyWere) {
    enum class Kind { kRing, kSplit };
    struct Row {
        const char* name;
        Kind kind;
        bool data_step;      // else the header step
        std::int32_t advance; // ring: where the stream starts; split: where the second chunk starts
    };
    const Row rows[] = {
        // Ring of 256 with a 16-byte mirror: a take from 250 ends at 272, so the 20 stray
        // bytes and the header's first bytes come in one piece and the rest in another.
        {"ring_wraps_between_stray_and_header", Kind::kRing, false, 250},
        {"ring_wraps_inside_a_unit", Kind::kRing, true, 200},
        {"split_between_stray_and_header", Kind::kSplit, false, 30},
        {"split_inside_a_unit", Kind::kSplit, true, 150},
    };
    const std::vector<TrackSpec> tracks = {{1, 8000}, {1, 8000}}; // units of 416 samples: 13 frames, 234 bytes
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ErrorLog errors;
        StreamSpec spec{1, 8000, 1000};
        spec.stray_before = r.data_step ? 0 : 20;
        const Bytes stream0 = MakeStream(spec, 7);
        const Bytes stream1 = MakeStream(StreamSpec{1, 8000, 1000}, 8);

        RingInput ring0(256, 16);
        std::unique_ptr<SplitInput> split0;
        QlPipe* in0 = nullptr;
        if (r.kind == Kind::kRing) {
            ring0.Advance(r.advance);
            ring0.SetSource(stream0);
            ring0.Feed(256);
            in0 = ring0.pipe();
        } else {
            split0 = std::make_unique<SplitInput>(stream0, static_cast<std::size_t>(r.advance));
            in0 = split0->pipe;
        }
        RingInput in1(4096, 256);
        // Input 1 holds two bytes of its header, or its header and part of a frame.
        const std::size_t given = r.data_step ? 40 + 10 : 2;
        in1.SetSource(stream1);
        in1.Feed(given);
        RingOutput out;
        QlPipe* pipes[] = {in0, in1.pipe()};
        JovMuxContext* ctx = CreateContext(tracks, {1000}, {pipes[0], pipes[1]}, out.pipe());
        ASSERT_NE(ctx, nullptr);
        JOVQLE_Start(ctx);
        JOVQLE_ExecServer(); // file header
        if (r.data_step) JOVQLE_ExecServer(); // both stream headers are there
        out.Drain();
        const std::size_t out_before = out.bytes.size();
        const Bytes lane0 = DataLane(in0), lane1 = DataLane(in1.pipe());
        const std::int32_t free0 = QL_LaneBytes(in0, QL_LANE_FREE);
        ASSERT_FALSE(lane0.empty());

        for (int i = 0; i < 3; ++i) { // not ready, again and again
            JOVQLE_ExecServer();
            out.Drain();
            EXPECT_EQ(out.bytes.size(), out_before) << "nothing written";
            EXPECT_EQ(DataLane(in0), lane0) << "call " << i;
            EXPECT_EQ(DataLane(in1.pipe()), lane1) << "call " << i;
            EXPECT_EQ(QL_LaneBytes(in0, QL_LANE_FREE), free0);
        }
        EXPECT_EQ(ctx->unit_number, 0);
        EXPECT_EQ(ctx->step, r.data_step ? JOVQLE_STEP_DATA : JOVQLE_STEP_HEADERS);
        EXPECT_EQ(errors.CountPrefix("E03042419"), 0u) << "every piece was taken back";
        EXPECT_EQ(errors.Count("E03042402 jovqle_extract_header: can't find CTRL_CODE"), r.data_step ? 0u : 3u);

        // Once the input is there, the stream comes out whole, stray bytes in front.
        for (int pass = 0; pass < 1000 && JOVQLE_GetStat(ctx) != JOVQLE_STAT_FINISHED; ++pass) {
            ring0.Feed();
            in1.Feed();
            JOVQLE_ExecServer();
            out.Drain();
        }
        ASSERT_EQ(JOVQLE_GetStat(ctx), JOVQLE_STAT_FINISHED);
        const Split s = SplitFile(out.bytes);
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(s.streams[0][0], stream0);
        EXPECT_EQ(s.streams[0][1], stream1);
        if (!r.data_step) EXPECT_EQ(Be16(out.bytes, JOV_FILE_HEADER_SIZE + 10), 60) << "stray bytes counted in the payload";
        JOVQLE_Destroy(ctx);
    }
}

} // namespace
} // namespace jovtest
