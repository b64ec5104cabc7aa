// The sample rates the suite takes from any source (WAVE, AIFF, MP3, a VOQ or JOV header): a
// rate outside them is a damaged or hostile header, and converting at it would turn a small file
// into an enormous one (a second of audio at 1 Hz resampled to 32000 Hz is 32000 times longer).
#pragma once

#include <cstdint>
#include <string>

namespace sondrel::rates {

inline constexpr std::int64_t kLowest = 1000;    // Hz
inline constexpr std::int64_t kHighest = 768000; // Hz

[[nodiscard]] constexpr bool InRange(std::int64_t rate) {
    return rate >= kLowest && rate <= kHighest;
}

// "sample rate R Hz is out of range (1000 to 768000 Hz)", for messages that name the file first.
[[nodiscard]] inline std::string OutOfRangeText(std::int64_t rate) {
    return "sample rate " + std::to_string(rate) + " Hz is out of range (" + std::to_string(kLowest) +
           " to " + std::to_string(kHighest) + " Hz)";
}

} // namespace sondrel::rates
