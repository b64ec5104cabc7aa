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

} // namespace
} // namespace jovtest
