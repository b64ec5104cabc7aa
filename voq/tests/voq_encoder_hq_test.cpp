// The high-quality block search checks itself against the decoder and the standard
// encoder: every block it writes decodes to exactly its own reconstruction, and none
// decodes with more squared error than the standard encoder's block for the same input.
#include "tests/support/test_seed.h"
#include "voq/cutoff_choice.h"
#include "voq/voq_decoder.h"
#include "voq/voq_encoder_block.h"
#include "voq/voq_encoder_hq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using voq::Coefficients;
using voq::History;

// Blocks of several kinds and amplitudes from a seeded generator: independent noise,
// smooth tones, steps and full-scale extremes, each from a random history.
struct BlockMaker {
    explicit BlockMaker(std::uint32_t seed) : rng(seed) {}

    // Fills 32 samples and the two history values from one random stream. The number of draws
    // depends on the kind picked, so a change to one case shifts every block that follows it.
    void Next(std::int16_t* s, History& h) {
        std::uniform_int_distribution<int> full(-32768, 32767), shift(0, 15), kind(0, 4);
        const int sh = shift(rng);
        // The attenuation for the offset is half the one for the noise: at sh = 15 the base is
        // shifted by 7 and lies within -256 to 255, while noise shifted by 15 is only 0 or -1.
        // Quiet detail on a larger offset therefore occurs too.
        const int base = full(rng) >> (sh / 2);
        // The angular step stays just below pi, so a tone stays below half the sample rate.
        const double w = std::uniform_real_distribution<double>(0.001, 3.1)(rng);
        const double phase = std::uniform_real_distribution<double>(0, 6.3)(rng);
        const int k = kind(rng);
        for (int i = 0; i < 32; ++i) {
            int v = 0;
            switch (k) {
            case 0:
                // Offset and noise can add up to 65534 at sh = 0, which is why v is an int and is
                // clamped only when stored.
                v = base + (full(rng) >> sh);
                break;
            case 1:
                // At sh = 15 the amplitude 32767 >> 15 is 0, so this case also yields blocks of
                // pure zeros.
                v = static_cast<int>(std::lround((32767 >> sh) * std::sin(w * i + phase)));
                break;
            case 2:
                // A base of -32768 negates to 32768, one beyond the 16-bit range; the clamp below
                // brings it back to 32767.
                v = i < 16 ? base : -base;
                break;
            case 3:
                v = (full(rng) & 1) != 0 ? 32767 : -32768;
                break;
            default:
                // The amplitude lies beyond full scale on purpose, so the clamp flattens the peaks
                // into a clipped tone.
                v = static_cast<int>(std::lround(60000 * std::sin(w * i + phase)));
                break;
            }
            s[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
        }
        // One time in five the history equals the first sample, the way a stream starts. This must
        // follow the loop, since it reads s[0].
        h.h1 = static_cast<std::int16_t>(kind(rng) == 0 ? s[0] : full(rng));
        h.h2 = static_cast<std::int16_t>(kind(rng) == 0 ? h.h1 : full(rng));
    }

    std::mt19937 rng;
};

TEST(VoqEncoderHq, BlocksDecodeToTheirReconstructionAndNeverLoseToStandard) {
    const sondrel_test::Seed seed;
    struct Row {
        const char* name;
        std::uint32_t cutoff, rate;
    };
    const Row rows[] = {
        {"default_44100", 500, 44100}, {"default_8000", 500, 8000},     {"cutoff_0_full_weight", 0, 44100},
        {"cutoff_5000", 5000, 48000},  {"half_the_rate", 11025, 22050}, {"no_prediction", 500, 0},
    };
    for (const Row& r : rows) {
        // The best mode's wider search keeps every rule of the high-quality one, and finds less
        // noise over the blocks.
        std::int64_t total_error[2] = {};
        for (const voq::SearchWidth width : {voq::SearchWidth::kHigh, voq::SearchWidth::kWide}) {
            SCOPED_TRACE(std::string(r.name) + (width == voq::SearchWidth::kWide ? ", wide" : ""));
            const Coefficients k = voq::ComputeCoefficients(r.cutoff, r.rate);
            BlockMaker make(seed.value());
            int lossy = 0, improved = 0;
            for (int n = 0; n < 3000; ++n) {
                std::int16_t s[32];
                History start;
                make.Next(s, start);

                History standard_history = start;
                std::uint8_t standard_codes[16];
                const std::int32_t standard_scale = voq::EncodeBlock(k, standard_history, s, standard_codes);
                const std::int64_t standard_error =
                    voq::BlockSquaredError(k, start, s, standard_codes, standard_scale);

                History searched_history = start;
                std::uint8_t codes[16];
                std::int16_t reconstruction[32];
                const std::int32_t scale =
                    voq::EncodeBlockSearched(k, searched_history, s, codes, reconstruction, width);
                ASSERT_GE(scale, 1) << "block " << n;
                ASSERT_LE(scale, voq::kMaxScale) << "block " << n;

                History decoded_history = start;
                std::int16_t decoded[32];
                voq::DecodeBlockCodes(codes, scale, k, decoded_history, decoded);
                ASSERT_TRUE(std::equal(decoded, decoded + 32, reconstruction)) << "block " << n;
                ASSERT_EQ(searched_history.h1, decoded_history.h1) << "block " << n;
                ASSERT_EQ(searched_history.h2, decoded_history.h2) << "block " << n;

                // Side by side with another block, the same choice.
                std::int16_t other[32];
                History other_start;
                make.Next(other, other_start);
                History pair_history[2] = {start, other_start};
                std::uint8_t pair_codes[2][16];
                std::int32_t pair_scale[2];
                voq::EncodeBlockPairSearched(k, pair_history[0], pair_history[1], s, other, pair_codes[0],
                                             pair_codes[1], pair_scale[0], pair_scale[1], nullptr, nullptr,
                                             width);
                History other_history = other_start;
                std::uint8_t other_codes[16];
                const std::int32_t other_scale =
                    voq::EncodeBlockSearched(k, other_history, other, other_codes, nullptr, width);
                ASSERT_EQ(pair_scale[0], scale) << "block " << n;
                ASSERT_TRUE(std::equal(codes, codes + 16, pair_codes[0])) << "block " << n;
                ASSERT_EQ(pair_scale[1], other_scale) << "block " << n;
                ASSERT_TRUE(std::equal(other_codes, other_codes + 16, pair_codes[1])) << "block " << n;
                ASSERT_EQ(pair_history[1].h1, other_history.h1) << "block " << n;

                const std::int64_t error = voq::BlockSquaredError(k, start, s, codes, scale);
                ASSERT_LE(error, standard_error) << "block " << n;
                lossy += standard_error > 0 ? 1 : 0;
                improved += error < standard_error ? 1 : 0;
                total_error[width == voq::SearchWidth::kWide ? 1 : 0] += error;
            }
            // The search must find something: a better block for most of those it can improve.
            EXPECT_GT(improved, lossy * 3 / 4) << improved << " of " << lossy;
        }
        if (total_error[0] > 0) {
            EXPECT_LT(total_error[1], total_error[0]) << r.name;
        }
    }
}

TEST(VoqEncoderHq, BlocksThatThePredictionMeetsKeepAllZeroCodes) {
    // Stored with scale word 0 like the standard encoder's: nothing to search for.
    struct Row {
        const char* name;
        std::uint32_t cutoff;
        History history;
        std::int16_t first, step;
    };
    // The ramp goes on from its history: 100 and 200 come before 300, and the next prediction is 2
    // * 300 - 200 = 400. No residual is left in the whole block.
    const Row rows[] = {
        {"silence", 500, {0, 0}, 0, 0},
        // At 0 Hz the prediction continues a straight line exactly: 2 * 200 - 100.
        {"ramp_at_cutoff_0", 0, {200, 100}, 300, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Coefficients k = voq::ComputeCoefficients(r.cutoff, 44100);
        std::int16_t s[32];
        for (int i = 0; i < 32; ++i)
            s[i] = static_cast<std::int16_t>(r.first + r.step * i);
        // The search advances the history, and the row is const, so it gets a copy.
        History h = r.history;
        std::uint8_t codes[16];
        std::int16_t reconstruction[32];
        EXPECT_EQ(voq::EncodeBlockSearched(k, h, s, codes, reconstruction), 1);
        EXPECT_TRUE(std::all_of(codes, codes + 16, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(s, s + 32, reconstruction));
    }
}

TEST(CutoffSearch, ChoosesThePredictorThatSuitsTheMaterial) {
    // White noise wants the weakest predictor (the highest cutoffs); a low tone a strong one;
    // silence and a tone the default serves best keep 500 Hz, the header of the standard mode.
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss(0, 6000);
    struct Row {
        const char* name;
        std::uint32_t rate, samples;
        double (*wave)(std::mt19937&, std::normal_distribution<double>&, std::uint32_t i, std::uint32_t rate);
        std::uint32_t low, high; // the range the choice must fall in
    };
    const Row rows[] = {
        {"white_noise_long", 44100, 600000,
         [](std::mt19937& r, std::normal_distribution<double>& g, std::uint32_t, std::uint32_t) {
             return g(r);
         },
         11025, 22050},
        {"white_noise_short", 22050, 3000,
         [](std::mt19937& r, std::normal_distribution<double>& g, std::uint32_t, std::uint32_t) {
             return g(r);
         },
         5512, 11025},
        {"low_tone", 48000, 96000,
         [](std::mt19937&, std::normal_distribution<double>&, std::uint32_t i, std::uint32_t rate) {
             return 20000 * std::sin(2 * M_PI * 60.0 * i / rate);
         },
         0, 499},
        {"silence", 44100, 50000,
         [](std::mt19937&, std::normal_distribution<double>&, std::uint32_t, std::uint32_t) { return 0.0; },
         500, 500},
        // Its first pieces favour other cutoffs than the whole does: a trial cut short on a part
        // of its error must not change the choice.
        {"low_tone_then_noise", 44100, 400000,
         [](std::mt19937& r, std::normal_distribution<double>& g, std::uint32_t i, std::uint32_t rate) {
             return i < 100000 ? 20000 * std::sin(2 * M_PI * 60.0 * i / rate) : 1.5 * g(r);
         },
         0, 22050},
    };
    // Every trial whole, one part after another.
    const voq::CutoffSearch::Runner whole = [](void*, int n, void (*work)(void*, int), void* argument) {
        for (int i = 0; i < n; ++i)
            work(argument, i);
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        voq::CutoffSearch search(r.samples);
        std::vector<std::int16_t> s(r.samples);
        for (std::uint32_t i = 0; i < r.samples; ++i)
            s[i] = static_cast<std::int16_t>(
                std::clamp(std::lround(r.wave(rng, gauss, i, r.rate)), -32768L, 32767L));
        // In uneven pieces, as readers deliver them; both channels the same.
        for (std::size_t at = 0; at < s.size();) {
            const std::size_t n = std::min<std::size_t>(s.size() - at, 1000 + at % 777);
            search.Add(0, s.data() + at, n);
            search.Add(1, s.data() + at, n);
            at += n;
        }
        const std::uint16_t cutoff = search.Choose(r.rate);
        EXPECT_GE(cutoff, r.low);
        EXPECT_LE(cutoff, r.high);
        EXPECT_EQ(search.Choose(r.rate, whole), cutoff);
    }
    EXPECT_EQ(voq::CutoffSearch(0).Choose(44100), voq::kDefaultCutoff);
}

} // namespace
