// The scramble key: a key string turns into the three values of the scramble sequence
// (voq/voq_scramble.h). Encoders and decoders must derive the same values, so this
// derivation is fixed for good: changing it makes every scrambled stream unreadable.
#pragma once

#include "voq/voq_scramble.h"

#include <cstddef>
#include <string_view>

namespace voq {

// Lengths a key string may have; the owner of the key checks them and reports.
inline constexpr std::size_t kKeyMinLength = 3;
inline constexpr std::size_t kKeyMaxLength = 254;

// The three scramble values of a key string, from its bytes. An empty key gives all
// zeros (no scrambling); any other key gives a start value of 1..0x7FFF (15 bits and
// never 0, so the stream's scramble flag, set for a non-zero start, marks every
// scrambled stream), an odd increment and a multiplier of the form 4k + 1, so the
// sequence runs through all 32768 values before it repeats.
[[nodiscard]] ScrambleValues DeriveScrambleValues(std::string_view key);

} // namespace voq
