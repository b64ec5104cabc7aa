// The seam figure on constructed loops, and what fitting, crossfading and finding do to them.
#include "loop/loop_fit.h"
#include "loop/loop_seam.h"

#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using sondrel::loop::CrossfadeLoop;
using sondrel::loop::FindLoop;
using sondrel::loop::FitLoop;
using sondrel::loop::FitMode;
using sondrel::loop::Frames;
using sondrel::loop::LoopPoints;
using sondrel::loop::SeamFigureDb;

constexpr int kRate = 48000;

// A chord of three partials on every channel (the second channel a little quieter); with a
// period that is no whole number of frames unless `whole_period` is asked.
std::vector<std::int16_t> Tone(std::int64_t frames, int channels, double hz) {
    std::vector<std::int16_t> out;
    for (std::int64_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kRate;
        double v = 0.5 * std::sin(2 * std::numbers::pi * hz * t) +
                   0.25 * std::sin(2 * std::numbers::pi * 2 * hz * t) +
                   0.125 * std::sin(2 * std::numbers::pi * 3 * hz * t + 0.3);
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::int16_t>(std::lround(v * (20000 - 4000 * c))));
    }
    return out;
}

std::vector<std::int16_t> Noise(std::int64_t frames, int channels, std::mt19937& random) {
    std::uniform_int_distribution<int> sample(-12000, 12000);
    std::vector<std::int16_t> out;
    for (std::int64_t i = 0; i < frames * channels; ++i)
        out.push_back(static_cast<std::int16_t>(sample(random)));
    return out;
}

void Append(std::vector<std::int16_t>& to, const std::vector<std::int16_t>& what) {
    to.insert(to.end(), what.begin(), what.end());
}

TEST(SeamFigure, WholePeriodsJoinAndHalfAPeriodJumps) {
    // 480 Hz at 48000 Hz: a period of exactly 100 frames.
    for (int channels : {1, 2}) {
        auto samples = Tone(kRate * 2, channels, 480);
        Frames f{samples, channels, kRate};
        struct Row {
            const char* name;
            LoopPoints loop;
            bool high;
        };
        const Row rows[] = {
            {"whole periods inside", {1000, 1000 + 100 * 500}, true},
            {"whole periods from frame 0", {0, 100 * 700}, true},
            {"whole periods to the last frame", {kRate * 2 - 100 * 600, kRate * 2}, true},
            {"the whole file, whole periods", {0, kRate * 2}, true},
            {"half a period off", {1000, 1000 + 100 * 500 + 50}, false},
            {"half a period off, from frame 0", {0, 100 * 700 + 50}, false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            double db = SeamFigureDb(f, row.loop);
            if (row.high) {
                // The whole file is judged against a straight line through the seam: less exact.
                EXPECT_GE(db, row.loop.start == 0 && row.loop.end == kRate * 2 ? 30.0 : 60.0);
            } else {
                EXPECT_LT(db, 10.0);
            }
        }
    }
}

// The log's figure has a point whatever the user's number format.
TEST(SeamFigure, TextHasAPointInEveryLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        EXPECT_EQ(sondrel::loop::SeamFigureText(39.54), "39.5 dB") << locale;
        EXPECT_EQ(sondrel::loop::SeamFigureText(-6.0), "-6.0 dB") << locale;
        EXPECT_EQ(sondrel::loop::SeamFigureText(120), "120.0 dB") << locale;
    }
    std::setlocale(LC_ALL, before.c_str());
}

// Measured on the frames near the seam as they pass, piece by piece, the figure is the one of
// the whole source, wherever the loop lies.
TEST(SeamFigure, FromWindowsAsFromTheWholeSource) {
    sondrel_test::Seed seed;
    std::mt19937 random(seed.value());
    for (int channels : {1, 2}) {
        auto samples = Tone(kRate, channels, 441.3);
        auto noise = Noise(kRate / 4, channels, random);
        samples.insert(samples.begin() + kRate / 2 * channels, noise.begin(), noise.end());
        Frames f{samples, channels, kRate};
        const std::int64_t n = f.count();
        for (LoopPoints loop : {LoopPoints{1000, 30000}, LoopPoints{0, 20000}, LoopPoints{5000, n},
                                LoopPoints{0, n}, LoopPoints{50, n - 30}}) {
            sondrel::loop::SeamWindows windows(channels, kRate, n, loop);
            std::uniform_int_distribution<std::int64_t> piece(1, 5000);
            for (std::int64_t at = 0; at < n;) {
                const std::int64_t size = std::min(piece(random), n - at);
                windows.Take(at, std::span<const std::int16_t>(samples).subspan(
                                     static_cast<std::size_t>(at * channels),
                                     static_cast<std::size_t>(size * channels)));
                at += size;
            }
            EXPECT_DOUBLE_EQ(windows.FigureDb(), SeamFigureDb(f, loop)) << loop.start << " " << loop.end;
        }
    }
}

TEST(LoopFit, BestMatchMovesBackToTheMatchAndNeverJoinsWorse) {
    sondrel_test::Seed seed;
    std::mt19937 random(seed.value());
    // A chord whose period is no whole number of frames (441.3 Hz): the match is a whole number
    // of periods within a frame, found by the search rather than by construction.
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::int64_t n = kRate * 3;
        auto samples = Tone(n, channels, 441.3);
        Frames f{samples, channels, kRate};
        const double period = kRate / 441.3;
        const std::int64_t start = 20000;
        const auto match = static_cast<std::int64_t>(std::lround(start + 200 * period));
        const std::int64_t off = kRate * 3 / 1000; // 3 ms
        LoopPoints placed{start, match + off};
        const std::int64_t range = kRate * 20 / 1000;
        auto fit = FitLoop(f, placed, FitMode::kBestMatch, range);
        EXPECT_TRUE(fit.moved);
        EXPECT_LE(std::llabs(fit.loop.start - placed.start), range);
        EXPECT_LE(std::llabs(fit.loop.end - placed.end), range);
        // A whole number of periods long, within a frame.
        double periods = static_cast<double>(fit.loop.end - fit.loop.start) / period;
        EXPECT_LE(std::abs(periods - std::round(periods)) * period, 1.0) << periods;
        EXPECT_GE(fit.after_db, fit.before_db + 20);
        EXPECT_DOUBLE_EQ(fit.after_db, SeamFigureDb(f, fit.loop));

        // A repeated stretch of noise has one match only: the loop goes back to it.
        auto intro = Noise(kRate / 2, channels, random);
        auto repeated = Noise(kRate, channels, random);
        std::vector<std::int16_t> twice = intro;
        Append(twice, repeated);
        Append(twice, repeated);
        Append(twice, Noise(kRate / 2, channels, random));
        Frames tf{twice, channels, kRate};
        auto back = FitLoop(tf, {kRate / 2, kRate / 2 + kRate + off}, FitMode::kBestMatch, range);
        EXPECT_EQ(back.loop, (LoopPoints{kRate / 2, kRate / 2 + kRate}));
        EXPECT_GE(back.after_db, 60);

        // Noise has no better seam near by to speak of: whatever it does, it never joins worse.
        auto noise = Noise(kRate, channels, random);
        Frames nf{noise, channels, kRate};
        for (FitMode mode : {FitMode::kBestMatch, FitMode::kZeroCrossing}) {
            auto kept = FitLoop(nf, {4000, 30000}, mode, range);
            EXPECT_GE(kept.after_db, kept.before_db);
            EXPECT_DOUBLE_EQ(kept.after_db, SeamFigureDb(nf, kept.loop));
        }
    }
}

TEST(LoopFit, ZeroCrossingLandsOnACrossingOfEveryChannel) {
    const int channels = 2;
    auto samples = Tone(kRate * 2, channels, 441.3);
    Frames f{samples, channels, kRate};
    const std::int64_t range = kRate * 20 / 1000;
    LoopPoints placed{10037, 60111};
    auto fit = FitLoop(f, placed, FitMode::kZeroCrossing, range);
    ASSERT_TRUE(fit.moved) << fit.kept_because;
    EXPECT_LE(std::llabs(fit.loop.start - placed.start), range);
    EXPECT_LE(std::llabs(fit.loop.end - placed.end), range);
    EXPECT_GE(fit.after_db, fit.before_db);
    auto at = [&](std::int64_t frame, int c) {
        return samples[static_cast<std::size_t>(frame * channels + c)];
    };
    for (std::int64_t point : {fit.loop.start, fit.loop.end}) {
        for (int c = 0; c < channels; ++c) {
            bool up = at(point - 1, c) < 0 && at(point, c) >= 0;
            bool up_at_start = at(fit.loop.start - 1, 0) < 0;
            EXPECT_TRUE(up_at_start ? up : at(point - 1, c) >= 0 && at(point, c) < 0)
                << point << " channel " << c;
        }
    }
}

TEST(LoopCrossfade, RaisesAJumpAndTouchesNothingElse) {
    sondrel_test::Seed seed;
    std::mt19937 random(seed.value());
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto samples = Noise(kRate, channels, random);
        const auto original = samples;
        LoopPoints loop{12000, 40000};
        // 40 ms: on every seed tried (4000) the seam rose by 25 dB at least.
        const std::int64_t fade = kRate * 40 / 1000;
        auto result = CrossfadeLoop(samples, channels, kRate, loop, fade);
        EXPECT_EQ(result.fade_frames, fade);
        EXPECT_GE(result.after_db, result.before_db + 20);
        for (std::int64_t i = 0; i < kRate; ++i) {
            if (i >= loop.end - fade && i < loop.end) continue;
            for (int c = 0; c < channels; ++c) {
                auto k = static_cast<std::size_t>(i * channels + c);
                ASSERT_EQ(samples[k], original[k]) << "frame " << i;
            }
        }
        // The body's last frame is the frame before the start.
        for (int c = 0; c < channels; ++c) {
            EXPECT_EQ(samples[static_cast<std::size_t>((loop.end - 1) * channels + c)],
                      original[static_cast<std::size_t>((loop.start - 1) * channels + c)]);
        }
    }
    // A loop from frame 0 has no intro to blend with: nothing changes.
    std::vector<std::int16_t> tone = Tone(kRate, 1, 300);
    const auto before = tone;
    EXPECT_EQ(CrossfadeLoop(tone, 1, kRate, {0, 30000}, 960).fade_frames, 0);
    EXPECT_EQ(tone, before);
}

TEST(LoopFind, FindsTheRepeatedSegmentInNoise) {
    sondrel_test::Seed seed;
    std::mt19937 random(seed.value());
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<std::int16_t> samples = Noise(kRate, channels, random);
        const std::int64_t segment_start = kRate;
        const std::int64_t segment = kRate * 3 / 2 + 123;
        auto repeated = Noise(segment, channels, random);
        Append(samples, repeated);
        Append(samples, repeated);
        Append(samples, Noise(kRate, channels, random));
        Frames f{samples, channels, kRate};
        auto found = FindLoop(f, 0, f.count(), kRate);
        ASSERT_TRUE(found.has_value());
        const std::int64_t ms = kRate / 1000;
        EXPECT_LE(std::llabs(found->loop.start - segment_start), ms) << found->loop.start;
        EXPECT_LE(std::llabs(found->loop.end - (segment_start + segment)), ms) << found->loop.end;
        EXPECT_GE(found->after_db, 60);
    }
    // A region shorter than the least length holds no loop.
    std::vector<std::int16_t> short_one = Tone(kRate / 2, 1, 300);
    EXPECT_FALSE(FindLoop(Frames{short_one, 1, kRate}, 0, kRate / 2, kRate).has_value());
}

} // namespace
