// The library's loop calls, through the C API as a caller links them: the seam of constructed
// loops, a fit that goes back to the match, a crossfade that smooths a jump, a loop found in
// noise, and arguments that are refused.
#include "sondrel/sondrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 8000;

std::vector<int16_t> Tone(int64_t frames) { // 400 Hz: a period of 20 frames
    std::vector<int16_t> out;
    for (int64_t i = 0; i < frames; ++i)
        out.push_back(static_cast<int16_t>(
            std::lround(12000 * std::sin(2 * std::numbers::pi * 400 * static_cast<double>(i) / kRate))));
    return out;
}

std::vector<int16_t> Noise(int64_t frames, std::mt19937& random) {
    std::uniform_int_distribution<int> sample(-9000, 9000);
    std::vector<int16_t> out;
    for (int64_t i = 0; i < frames; ++i)
        out.push_back(static_cast<int16_t>(sample(random)));
    return out;
}

TEST(LibraryLoops, SeamFitCrossfadeAndFind) {
    const std::vector<int16_t> tone = Tone(kRate);
    EXPECT_GE(sondrel_loop_seam_db(tone.data(), kRate, 1, kRate, 1000, 7000), 60);
    EXPECT_LT(sondrel_loop_seam_db(tone.data(), kRate, 1, kRate, 1000, 7010), 10);

    // Noise, then a stretch of it twice: the loop placed 3 ms long goes back to the stretch.
    std::mt19937 random(11);
    std::vector<int16_t> twice = Noise(2000, random);
    const std::vector<int16_t> stretch = Noise(kRate + 77, random);
    twice.insert(twice.end(), stretch.begin(), stretch.end());
    twice.insert(twice.end(), stretch.begin(), stretch.end());
    const std::vector<int16_t> tail = Noise(2000, random);
    twice.insert(twice.end(), tail.begin(), tail.end());
    const auto count = static_cast<int64_t>(twice.size());
    const int64_t start = 2000, end = 2000 + kRate + 77;
    sondrel_loop_result fit{};
    ASSERT_EQ(
        sondrel_loop_fit(twice.data(), count, 1, kRate, start, end + 24, SONDREL_LOOP_FIT_MATCH, 20, &fit),
        SONDREL_OK);
    EXPECT_EQ(fit.moved, 1);
    EXPECT_EQ(fit.start, start);
    EXPECT_EQ(fit.end, end);
    EXPECT_GE(fit.seam_after_db, 60);

    sondrel_loop_result found{};
    ASSERT_EQ(sondrel_loop_find(twice.data(), count, 1, kRate, 0, count, 1.0, &found), SONDREL_OK);
    EXPECT_LE(std::llabs(found.start - start), kRate / 1000);
    EXPECT_LE(std::llabs(found.end - end), kRate / 1000);

    std::vector<int16_t> jump = Noise(kRate, random);
    const std::vector<int16_t> before = jump;
    sondrel_loop_result fade{};
    ASSERT_EQ(sondrel_loop_crossfade(jump.data(), kRate, 1, kRate, 2000, 6000, 40, &fade), SONDREL_OK);
    EXPECT_GE(fade.seam_after_db, fade.seam_before_db + 20);
    EXPECT_TRUE(std::equal(jump.begin(), jump.begin() + 6000 - 320, before.begin()));
    EXPECT_TRUE(std::equal(jump.begin() + 6000, jump.end(), before.begin() + 6000));

    // Refused, never crashed on.
    EXPECT_EQ(sondrel_loop_seam_db(nullptr, 10, 1, kRate, 0, 5), -60);
    EXPECT_EQ(sondrel_loop_fit(tone.data(), kRate, 1, kRate, 100, 120, SONDREL_LOOP_FIT_ZERO, 20, &fit),
              SONDREL_ERR_ARGUMENT); // shorter than 10 ms
    EXPECT_EQ(sondrel_loop_fit(tone.data(), kRate, 1, kRate, 1000, 7000, 7, 20, &fit), SONDREL_ERR_ARGUMENT);
    EXPECT_EQ(sondrel_loop_crossfade(jump.data(), kRate, 3, kRate, 2000, 6000, 40, &fade),
              SONDREL_ERR_ARGUMENT);
    EXPECT_EQ(sondrel_loop_find(tone.data(), kRate, 1, kRate, 0, kRate / 2, 1.0, &found),
              SONDREL_ERR_ARGUMENT);
}

} // namespace
