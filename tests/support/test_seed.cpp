/*
 * Draws the seed of a random test, from the environment or at random, and reports it in two ways.
 * The constructor draws once, then builds both the trace and the printed line from that value, so
 * they name the same seed.
 */
#include "tests/support/test_seed.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace sondrel_test {

namespace {

std::string Replay(std::uint32_t seed) {
    return "seed " + std::to_string(seed) + " (replay with " + kSeedVariable + "=" + std::to_string(seed) +
           ")";
}

// The seed a SONDREL_TEST_SEED text names; nothing for a text that is not a 32-bit number.
std::optional<std::uint32_t> ParseSeed(const char* text) {
    // strtoull itself would skip blanks and accept a minus sign, wrapping the value.
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt; // no sign, no blank
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // 4294967295 passes and 4294967296 does not; "12x" stops at the x.
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t Draw() {
    const char* text = std::getenv(kSeedVariable);
    if (text == nullptr || *text == '\0') return std::random_device{}();
    if (const std::optional<std::uint32_t> seed = ParseSeed(text)) return *seed;
    // The test fails but still runs, with a random seed.
    ADD_FAILURE() << kSeedVariable << "=\"" << text << "\" is not a seed (a number below 2^32)";
    return std::random_device{}();
}

} // namespace

Seed::Seed(std::source_location where)
    : value_(Draw()), trace_(where.file_name(), static_cast<int>(where.line()), Replay(value_)) {
    std::printf("%s\n", Replay(value_).c_str());
    std::fflush(stdout);
}

} // namespace sondrel_test
