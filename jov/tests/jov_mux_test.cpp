// The multiplexer engine: streams written with the VOQ format's writers go through the
// engine and come back out of the reader unchanged; steps that lack input leave the
// inputs exactly as they were; the irregular inputs (stray bytes, shorter and longer
// tracks, looped footers, late end blocks) give the layout and messages they should.
#include "jov_test_support.h"

#include "jov/jov_fit.h"
#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace jovtest {
namespace {

struct Mux {
    std::vector<std::unique_ptr<RingInput>> inputs;
    RingOutput out;
    JovMuxContext* ctx = nullptr;
    std::vector<std::vector<Bytes>> streams; // [phrase][track] as fed

    Mux(const std::vector<TrackSpec>& tracks, std::int32_t ring = 0x80000, std::int32_t mirror = 0x10000,
        std::int32_t out_ring = 0x80000)
        : out(out_ring, 0x10000) {
        for (std::size_t t = 0; t < tracks.size(); ++t)
            inputs.push_back(std::make_unique<RingInput>(ring, mirror));
    }
    // Phrases of the given lengths; stream (p, t) gets spec_for(p, t).
    template <typename SpecFor>
    void Build(const std::vector<TrackSpec>& tracks, const std::vector<std::uint32_t>& phrases,
               SpecFor spec_for) {
        std::vector<QlPipe*> pipes;
        for (auto& in : inputs)
            pipes.push_back(in->pipe());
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
    int Run(std::size_t feed = SIZE_MAX, int max_passes = 200000) {
        return jovtest::Run(ctx, inputs, out, feed, max_passes);
    }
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
        {"mixed_tracks_three_phrases",
         {{2, 44100}, {1, 44100}, {2, 44100}},
         {44100, 100, 2208 * 3},
         0x80000,
         0x10000,
         SIZE_MAX},
        {"zero_sample_phrase", {{1, 32000}, {2, 32000}}, {0, 33}, 0x80000, 0x10000, SIZE_MAX},
        {"small_wrapping_rings_trickle_fed", {{2, 48000}, {1, 48000}}, {30000, 7000}, 6000, 64, 997},
        {"thirty_two_tracks",
         std::vector<TrackSpec>(32, {2, 22050}),
         {22050, 1103},
         0x20000,
         0x10000,
         SIZE_MAX},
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
        for (std::size_t p = 0; p < r.phrases.size(); ++p)
            expected.phrases[p] = {0, 0, r.phrases[p], r.tracks[0].sample_rate};
        JOV_ComputeLayout(&expected);
        std::uint8_t header[JOV_FILE_HEADER_SIZE];
        JOV_WriteFileHeader(expected, header);
        EXPECT_TRUE(std::equal(header, header + JOV_FILE_HEADER_SIZE, file.begin()));

        std::uint32_t unit = 0;
        for (std::size_t p = 0; p < r.phrases.size(); ++p) {
            const std::uint32_t u = expected.tracks[0].unit_samples;
            EXPECT_EQ(s.units[p], std::max<std::uint32_t>(1, (r.phrases[p] + u - 1) / u)) << "phrase " << p;
            // With 40-byte headers and whole units the estimate holds unless the contents end on a sector
            // boundary.
            EXPECT_EQ(s.starts[p], expected.phrases[p].offset) << "phrase " << p;
            unit += s.units[p];
        }
        EXPECT_EQ(static_cast<std::uint32_t>(m.ctx->unit_number), unit);
        std::int64_t total = 0;
        for (std::uint32_t n : r.phrases)
            total += n;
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

    SplitInput(const Bytes& stream, std::size_t cut)
        : first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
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
        bool data_step;       // else the header step
        std::int32_t advance; // ring: where the stream starts; split: where the second chunk starts
    };
    const Row rows[] = {
        // Ring of 512 with a 16-byte mirror: a take from 506 ends at 528, so the 20 stray
        // bytes and the header's first bytes come in one piece and the rest in another.
        {"ring_wraps_between_stray_and_header", Kind::kRing, false, 506},
        {"ring_wraps_inside_a_unit", Kind::kRing, true, 400},
        {"split_between_stray_and_header", Kind::kSplit, false, 30},
        {"split_inside_a_unit", Kind::kSplit, true, 150},
    };
    const std::vector<TrackSpec> tracks = {{1, 8000},
                                           {1, 8000}}; // units of 416 samples: 13 frames, 234 bytes
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ErrorLog errors;
        StreamSpec spec{1, 8000, 1000};
        spec.stray_before = r.data_step ? 0 : 20;
        const Bytes stream0 = MakeStream(spec, 7);
        const Bytes stream1 = MakeStream(StreamSpec{1, 8000, 1000}, 8);

        RingInput ring0(512, 16);
        std::unique_ptr<SplitInput> split0;
        QlPipe* in0 = nullptr;
        if (r.kind == Kind::kRing) {
            ring0.Advance(r.advance);
            ring0.SetSource(stream0);
            ring0.Feed(512);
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
        JOVQLE_ExecServer();                  // file header
        if (r.data_step) JOVQLE_ExecServer(); // both stream headers are there
        out.Drain();
        const std::size_t out_before = out.bytes.size();
        const Bytes lane0 = DataLane(in0), lane1 = DataLane(in1.pipe());
        const std::int32_t free0 = QL_LaneBytes(in0, QL_LANE_FREE);
        ASSERT_FALSE(lane0.empty());

        for (int i = 0; i < 3; ++i) { // not ready, again and again
            const JovMuxStep step = JOVQLE_ExecServer();
            EXPECT_FALSE(step.moved()) << "call " << i;
            EXPECT_FALSE(step.finished);
            out.Drain();
            EXPECT_EQ(out.bytes.size(), out_before) << "nothing written";
            EXPECT_EQ(DataLane(in0), lane0) << "call " << i;
            EXPECT_EQ(DataLane(in1.pipe()), lane1) << "call " << i;
            EXPECT_EQ(QL_LaneBytes(in0, QL_LANE_FREE), free0);
        }
        EXPECT_EQ(ctx->unit_number, 0);
        EXPECT_EQ(ctx->step, r.data_step ? JOVQLE_STEP_DATA : JOVQLE_STEP_HEADERS);
        EXPECT_EQ(errors.CountPrefix("E03042419"), 0u) << "every piece was taken back";
        EXPECT_EQ(errors.Count("QLRBF Error") + errors.Count("QLUNI Error"), 0u) << "no pipe was misused";
        EXPECT_EQ(errors.Count("E03042402 jovqle_extract_header: can't find CTRL_CODE"),
                  r.data_step ? 0u : 3u);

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
        if (!r.data_step) {
            EXPECT_EQ(Be16(out.bytes, JOV_FILE_HEADER_SIZE + 10), 60) << "stray bytes counted in the payload";
        }
        JOVQLE_Destroy(ctx);
    }
}

// Streams that do not match track 0's: each row gives the streams of phrase 0 (phrase
// 1 is regular and must come through unchanged whatever phrase 0 did), the messages
// the engine reports, and whether phrase 0's streams come back as fed.
TEST_F(MuxTest, IrregularStreams) {
    struct Row {
        const char* name;
        std::vector<StreamSpec> phrase0; // one per track; rate and channels of the track
        std::int32_t ring;               // input ring size (mirror 4096)
        std::size_t feed;                // bytes per input and pass
        std::vector<std::pair<std::string, std::size_t>> messages; // exact counts
        bool phrase0_round_trips;
        std::size_t empty_track1_packets; // data packets of track 1 without payload in phrase 0
        bool footer_retried = false;      // the footer step found an end block missing and tried again
    };
    const std::string kSamples = "E03042405 jovqle_mux_voqhd: Number of samples is not same";
    const std::string kFooterDiffers = "E03042411 jovqle_mux_voqft: Footer length is not same";
    const std::string kFooterNot18 = "E03042412 jovqle_mux_voqft: Footer length is not same";
    const std::string kLeftover = "E03042416 jovqle_mux_voqft: Stream has more frames than its units carry";
    const std::string kDropped = "E03042417 jovqle_mux_voqft: Input pipe is full; frames dropped";
    const std::string kEndedEarly = "E03042414 jovqle_mux_voqdata: Stream ended before its sample count";
    StreamSpec stray{1, 48000, 100000};
    stray.stray_before = 2047;
    StreamSpec looped{1, 48000, 100000};
    looped.looped = true;
    StreamSpec ends_early{1, 48000, 100000};
    ends_early.frames = 1000;
    // Track 0: 100000 samples at 48000 Hz, 3125 frames in 42 units of 75 frames.
    const Row rows[] = {
        {"stray_bytes_before_a_header", {stray, {1, 48000, 100000}}, 0x20000, SIZE_MAX, {}, true, 0},
        // Track 1's 2813 frames fill 38 units: the last 4 units carry none of it.
        {"shorter_track_1",
         {{1, 48000, 100000}, {1, 48000, 90000}},
         0x20000,
         SIZE_MAX,
         {{kSamples, 1}},
         true,
         4},
        // 3438 frames, 288 more than 42 units carry: they travel in front of the end block.
        {"longer_track_1",
         {{1, 48000, 100000}, {1, 48000, 110000}},
         0x20000,
         SIZE_MAX,
         {{kSamples, 1}, {kFooterDiffers, 1}, {kFooterNot18, 1}, {kLeftover, 1}, {kDropped, 0}},
         true,
         0},
        // A lower rate with the same sample count: 50 frames a unit, 2100 of 3125 carried;
        // the rest (18450 bytes) does not fit the input ring of 16 KiB: dropped, not hung.
        // Phrase 1 (157 frames in 3 units of 50) leaves 7 frames, carried in its footer.
        {"lower_rate_track_1_beyond_its_pipe",
         {{1, 48000, 100000}, {1, 32000, 100000}},
         0x4000,
         SIZE_MAX,
         {{kLeftover, 2}, {kDropped, 1}},
         false,
         0,
         true},
        {"track_0_ends_before_its_sample_count",
         {ends_early, {1, 48000, 32000}},
         0x20000,
         SIZE_MAX,
         {{kEndedEarly, 1}, {kSamples, 1}},
         true,
         0},
        {"looped_2048_byte_footer_on_track_0",
         {looped, {1, 48000, 100000}},
         0x20000,
         SIZE_MAX,
         {{kFooterDiffers, 1}, {kFooterNot18, 1}},
         true,
         0},
        // Input trickles in: end blocks arrive after the footer step first looked.
        {"late_end_blocks",
         {{1, 48000, 1000}, {1, 48000, 1000}},
         0x20000,
         7,
         {{kFooterDiffers, 0}},
         true,
         0,
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ErrorLog errors;
        std::vector<TrackSpec> tracks;
        for (const StreamSpec& sp : r.phrase0)
            tracks.push_back({sp.channels, sp.sample_rate});
        Mux m(tracks, r.ring, 4096);
        m.Build(tracks, {100000, 5000}, [&](std::size_t p, std::size_t t) {
            return p == 0 ? r.phrase0[t] : StreamSpec{tracks[t].channels, tracks[t].sample_rate, 5000};
        });
        ASSERT_GT(m.Run(r.feed), 0) << "the engine did not finish";
        for (const auto& [text, count] : r.messages)
            EXPECT_EQ(errors.Count(text), count) << text;
        EXPECT_EQ(errors.CountPrefix("E03042419"), 0u);
        EXPECT_EQ(errors.Count("QLRBF Error") + errors.Count("QLUNI Error"), 0u) << "no pipe was misused";
        EXPECT_EQ(errors.Count("E03042403 jovqle_extract_footer: can't find CTRL_CODE") > 0,
                  r.footer_retried);

        const Split s = SplitFile(m.out.bytes);
        ASSERT_EQ(s.error, "");
        ASSERT_EQ(s.streams.size(), 2u);
        EXPECT_EQ(s.streams[1], m.streams[1]) << "the next phrase is not disturbed";
        if (r.phrase0_round_trips) {
            EXPECT_EQ(s.streams[0], m.streams[0]);
        }
        EXPECT_EQ(s.streams[0][0], m.streams[0][0]) << "track 0 always comes through";

        std::size_t empty = 0;
        int phrase = 0;
        for (const JovElementHead& e : Elements(m.out.bytes)) {
            if (e.kind == JovElementKind::kEnd) ++phrase;
            if (phrase == 0 && e.kind == JovElementKind::kData && e.track == 1 && e.payload == 0) ++empty;
        }
        EXPECT_EQ(empty, r.empty_track1_packets);
        EXPECT_EQ(static_cast<std::uint64_t>(m.ctx->bytes_written), m.out.bytes.size());
        JOVQLE_Destroy(m.ctx);
    }
}

TEST_F(MuxTest, FourContextsRunSideBySide) {
    ErrorLog errors;
    const std::vector<TrackSpec> tracks = {{2, 44100}, {1, 22050}};
    std::vector<std::unique_ptr<Mux>> muxes;
    for (int i = 0; i < JOVQLE_CONTEXTS; ++i) {
        muxes.push_back(std::make_unique<Mux>(tracks, 0x10000, 4096, 0x10000));
        const std::uint32_t n = 10000 + 1000 * static_cast<std::uint32_t>(i);
        muxes.back()->Build(tracks, {n, n / 2}, [&](std::size_t p, std::size_t t) {
            return StreamSpec{tracks[t].channels, tracks[t].sample_rate, p == 0 ? n : n / 2};
        });
    }
    QlPipe* none[1] = {nullptr};
    EXPECT_EQ(JOVQLE_Create(1, none, nullptr), nullptr) << "all four slots are taken";
    for (int pass = 0; pass < 10000; ++pass) {
        bool done = true;
        for (auto& m : muxes) {
            for (auto& in : m->inputs)
                in->Feed(3000);
        }
        JOVQLE_ExecServer();
        for (auto& m : muxes) {
            m->out.Drain();
            done = done && JOVQLE_GetStat(m->ctx) == JOVQLE_STAT_FINISHED;
        }
        if (done) break;
    }
    for (auto& m : muxes) {
        ASSERT_EQ(JOVQLE_GetStat(m->ctx), JOVQLE_STAT_FINISHED);
        const Split s = SplitFile(m->out.bytes);
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(s.streams, m->streams);
    }
    EXPECT_EQ(errors.CountPrefix("E0304240"), 0u);
    JOVQLE_Destroy(muxes[2]->ctx);
    JovMuxContext* again = JOVQLE_Create(1, none, nullptr);
    EXPECT_EQ(again, muxes[2]->ctx) << "a destroyed slot is taken again";
    for (auto& m : muxes)
        JOVQLE_Destroy(m->ctx);
}

// The setters may come in any order: a track count before the rates leaves tracks at
// rate 0 for a while, which must give empty units, not a division by zero; indices
// beyond the description are refused.
TEST_F(MuxTest, SettersInAnyOrderAndOutOfRange) {
    ErrorLog errors;
    QlPipe* none[2] = {nullptr, nullptr};
    JovMuxContext* ctx = JOVQLE_Create(2, none, nullptr);
    ASSERT_NE(ctx, nullptr);
    JOVQLE_SetNumTracks(ctx, 2);
    JOVQLE_SetPhraseInfo(ctx, 0, 48000, 48000);
    EXPECT_EQ(ctx->header.tracks[1].unit_samples, 0u);
    EXPECT_EQ(ctx->header.phrases[0].size, JOV_EstimatePhraseSize(ctx->header, 48000));
    JOVQLE_SetTrackNch(ctx, 1, 1);
    JOVQLE_SetTrackSfreq(ctx, 1, 19); // below 20 Hz a unit has no sample
    EXPECT_EQ(ctx->header.tracks[1].unit_samples, 0u);
    JOVQLE_SetTrackSfreq(ctx, 1, 32000);
    EXPECT_EQ(ctx->header.tracks[1].unit_samples, 1600u);
    EXPECT_EQ(ctx->header.tracks[1].unit_bytes, 900u);

    const JovHeaderInfo before = ctx->header;
    JOVQLE_SetTrackNch(ctx, 32, 2);
    JOVQLE_SetTrackSfreq(ctx, -1, 2);
    JOVQLE_SetNumTracks(ctx, 33);
    JOVQLE_SetPhraseInfo(ctx, 360, 1, 1);
    JOVQLE_SetNumPhrases(ctx, 361);
    JOVQLE_SetAuxEntry(ctx, 4, 1, 2, 3, 4);
    JOVQLE_SetNumAuxEntries(ctx, 5);
    EXPECT_EQ(errors.CountPrefix("E030424"), 7u);
    EXPECT_EQ(std::memcmp(&before, &ctx->header, sizeof before), 0) << "nothing changed";
    JOVQLE_SetAuxEntry(ctx, 3, 9, 8, 7, 6);
    EXPECT_EQ(ctx->header.aux[3].values[0], 9);
    JOVQLE_Destroy(ctx);
}

// The output has less room than a step writes (a small ring, drained after every
// pass), and the unified-pipe table has no record for a holding pipe for a while:
// the steps wait, and the file comes out whole.
TEST_F(MuxTest, WaitsForOutputRoomAndHoldingPipes) {
    ErrorLog errors;
    const std::vector<TrackSpec> tracks = {{2, 48000}, {2, 48000}};
    Mux m(tracks, 0x20000, 4096, /*out_ring=*/8192);
    m.Build(tracks, {20000, 100}, [&](std::size_t p, std::size_t t) {
        return StreamSpec{tracks[t].channels, tracks[t].sample_rate, p == 0 ? 20000u : 100u};
    });
    JOVQLE_ExecServer(); // the file header
    std::vector<QlPipe*> taken;
    std::uint8_t area[16];
    while (QlPipe* p = QLUNI_Create(QLUNI_MODE_MERGE, area, sizeof area))
        taken.push_back(p);
    for (auto& in : m.inputs)
        in->Feed();
    JOVQLE_ExecServer();
    JOVQLE_ExecServer();
    EXPECT_EQ(errors.Count("E03042404 jovqle_mux_voqhd: Failed to create QL"), 4u)
        << "once per track and call";
    EXPECT_EQ(m.ctx->step, JOVQLE_STEP_HEADERS);
    for (QlPipe* p : taken)
        QL_Destroy(p);
    m.out.Drain();
    ASSERT_GT(m.Run(), 0);
    const Split s = SplitFile(m.out.bytes);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.streams, m.streams);
    EXPECT_EQ(errors.CountPrefix("E03042415"), 0u) << "the end chunks fitted";
    JOVQLE_Destroy(m.ctx);
}

TEST_F(MuxTest, StopFinishesWithoutWriting) {
    const std::vector<TrackSpec> tracks = {{1, 48000}};
    Mux m(tracks);
    m.Build(tracks, {48000}, [&](std::size_t, std::size_t) { return StreamSpec{1, 48000, 48000}; });
    for (auto& in : m.inputs)
        in->Feed();
    JOVQLE_ExecServer(); // file header
    JOVQLE_ExecServer(); // stream headers
    JOVQLE_Stop(m.ctx);
    m.out.Drain();
    const std::size_t size = m.out.bytes.size();
    const JovMuxStep step = JOVQLE_ExecServer();
    EXPECT_TRUE(step.advanced && step.finished) << "the stop is a step of its own";
    EXPECT_EQ(step.given, 0);
    m.out.Drain();
    EXPECT_EQ(JOVQLE_GetStat(m.ctx), JOVQLE_STAT_FINISHED);
    EXPECT_EQ(m.out.bytes.size(), size);
    EXPECT_EQ(JOVQLE_GetStat(nullptr), 0);
    JOVQLE_Destroy(m.ctx);
}

// 3424 mono samples at 48000 Hz fill exactly one sector (56 + 1366 + 592 + 34): the end
// chunk then takes a whole sector of fill, and the next phrase starts one sector later
// than the estimated table says (the tools repair the table afterwards).
TEST_F(MuxTest, ContentsOnASectorBoundaryGetAWholeSectorOfFill) {
    const std::vector<TrackSpec> tracks = {{1, 48000}};
    Mux m(tracks);
    m.Build(tracks, {3424, 3424}, [&](std::size_t, std::size_t) { return StreamSpec{1, 48000, 3424}; });
    ASSERT_GT(m.Run(), 0);
    EXPECT_EQ(m.ctx->header.phrases[1].offset, 6144u + 2048u);
    const Split s = SplitFile(m.out.bytes);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.starts[1], 6144u + 4096u);
    EXPECT_EQ(m.out.bytes.size(), 6144u + 2 * 4096u);
    const std::size_t end_chunk = 6144 + 2048;
    EXPECT_EQ(Bytes(m.out.bytes.begin() + end_chunk, m.out.bytes.begin() + end_chunk + 4),
              Bytes({'J', 'O', 'V', 'E'}));
    EXPECT_EQ(Be32(m.out.bytes, end_chunk + 4), 2032u + 8) << "fill 2032";
    JOVQLE_Destroy(m.ctx);
}

// Containers made once by this multiplexer and checked by hand against the format's byte
// layout (golden/README.md says what was checked): the multiplexer must write them again byte
// for byte from the same VOQ streams, so that a change of layout cannot pass as a round trip
// through our own reader.
TEST_F(MuxTest, WritesTheReviewedFilesByteForByte) {
    struct Row {
        const char* name;
        std::vector<TrackSpec> tracks;
        std::vector<std::uint32_t> phrases;
    };
    const Row rows[] = {
        {"two-tracks", {{2, 8000}, {1, 8000}}, {500, 100}},
        {"stray-looped", {{1, 22050}}, {3000}},
    };
    const std::string golden = SONDREL_SOURCE_DIR "/jov/tests/golden/";
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << "cannot read " << path;
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ErrorLog errors;
        Mux m(r.tracks);
        std::vector<QlPipe*> pipes;
        for (auto& in : m.inputs)
            pipes.push_back(in->pipe());
        m.ctx = CreateContext(r.tracks, r.phrases, pipes, m.out.pipe());
        ASSERT_NE(m.ctx, nullptr);
        for (std::size_t p = 0; p < r.phrases.size(); ++p)
            for (std::size_t t = 0; t < r.tracks.size(); ++t) {
                const std::string input =
                    golden + r.name + "-p" + std::to_string(p) + "-t" + std::to_string(t) + ".voq";
                const Bytes stream = read(input);
                ASSERT_FALSE(stream.empty()) << input;
                m.inputs[t]->AddSource(stream);
            }
        JOVQLE_Start(m.ctx);
        ASSERT_GT(m.Run(), 0) << "the engine did not finish";
        const Bytes want = read(golden + r.name + ".jov");
        ASSERT_EQ(m.out.bytes.size(), want.size());
        const auto differ = std::mismatch(want.begin(), want.end(), m.out.bytes.begin());
        EXPECT_TRUE(differ.first == want.end())
            << "first difference at byte " << (differ.first - want.begin());
        JOVQLE_Destroy(m.ctx);
    }
}

// Random layouts: track counts, channel counts, rates, phrase lengths (0 included),
// stray bytes in front of headers, ring sizes that wrap at every place and feeds of any
// size. Every stream must come back as it was fed.
TEST_F(MuxTest, RandomRoundTrips) {
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    const std::uint32_t rates[] = {8000, 11025, 22050, 32000, 44100, 48000};
    for (int run = 0; run < 24; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ErrorLog errors;
        std::vector<TrackSpec> tracks(1 + rng() % 5);
        const std::uint32_t rate = rates[rng() % 6];
        for (TrackSpec& t : tracks)
            t = {static_cast<std::uint8_t>(1 + rng() % 2), rate};
        std::vector<std::uint32_t> phrases(1 + rng() % 4);
        for (std::uint32_t& n : phrases)
            n = rng() % 8 == 0 ? 0 : static_cast<std::uint32_t>(rng() % 20000);
        const auto ring = static_cast<std::int32_t>(8192 + rng() % 20000);
        const auto mirror = static_cast<std::int32_t>(64 + rng() % 4096);
        const std::size_t feed = 1 + rng() % 5000;
        std::vector<std::size_t> stray(phrases.size() * tracks.size());
        for (std::size_t& n : stray)
            n = rng() % 3 == 0 ? rng() % 3000 : 0;
        Mux m(tracks, ring, mirror, static_cast<std::int32_t>(0x10000 + rng() % 0x10000));
        m.Build(tracks, phrases, [&](std::size_t p, std::size_t t) {
            StreamSpec spec{tracks[t].channels, rate, phrases[p]};
            spec.stray_before = stray[p * tracks.size() + t];
            return spec;
        });
        ASSERT_GT(m.Run(feed), 0) << "the engine did not finish";
        const Split s = SplitFile(m.out.bytes);
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(s.streams, m.streams);
        EXPECT_EQ(errors.CountPrefix("E03042419"), 0u);
        EXPECT_EQ(errors.CountPrefix("E0304241"), errors.CountPrefix("E03042419")) << "no footer message";
        EXPECT_EQ(errors.Count("QLRBF Error") + errors.Count("QLUNI Error"), 0u) << "no pipe was misused";
        JOVQLE_Destroy(m.ctx);
    }
}

} // namespace
} // namespace jovtest
