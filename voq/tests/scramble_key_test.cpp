// The scramble key derivation: fixed keys against their start values and sequences
// (part of the stored format, so they must never change), and, for random keys, that
// every key gives a non-zero 15-bit start (so a scrambled stream is always flagged and a
// scale word never looks like a control code) and a sequence that runs through all
// 32768 values.
#include "tests/support/test_seed.h"
#include "voq/scramble_key.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>

namespace voq {
namespace {

std::size_t Period(const ScrambleValues& v) {
    ScrambleSequence seq(v);
    const std::uint16_t first = seq.Next();
    std::size_t n = 1;
    while (seq.value() != first && n <= 0x10000) {
        (void)seq.Next();
        ++n;
    }
    return n;
}

TEST(ScrambleKey, DerivedValues) {
    struct Row {
        const char* key;
        std::uint16_t start, multiplier, increment;
    };
    const Row rows[] = {
        {"abc", 28978, 61205, 58075},
        {"secret", 10267, 37097, 20369},
        {"The quick brown fox", 6379, 21237, 29711},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 7662, 30561, 51541}, // bytes above 127
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const ScrambleValues v = DeriveScrambleValues(r.key);
        EXPECT_EQ(std::tie(v.start, v.multiplier, v.increment), std::tie(r.start, r.multiplier, r.increment));
        EXPECT_EQ(Period(v), 32768u);
    }
    EXPECT_TRUE(DeriveScrambleValues("").IsZero()) << "no key, no scrambling";
}

TEST(ScrambleKey, EveryKeyStartsNonZeroWithin15Bits) {
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    std::uniform_int_distribution<int> length(kKeyMinLength, kKeyMaxLength);
    std::uniform_int_distribution<int> byte(1, 255);
    std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> seen;
    for (int i = 0; i < 20000; ++i) {
        std::string key(static_cast<std::size_t>(i < 10000 ? 3 : length(rng)), ' ');
        for (char& c : key)
            c = static_cast<char>(byte(rng));
        const ScrambleValues v = DeriveScrambleValues(key);
        ASSERT_NE(v.start, 0) << key;
        ASSERT_EQ(v.start & 0x8000, 0) << key;
        ASSERT_EQ(v.multiplier % 4, 1) << key;
        ASSERT_EQ(v.increment % 2, 1) << key;
        seen.emplace(v.start, v.multiplier, v.increment);
    }
    // Distinct keys should almost never share all three values.
    EXPECT_GT(seen.size(), 19900u);
}

} // namespace
} // namespace voq
