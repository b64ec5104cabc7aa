// One block of the VOQ encoder: 32 samples of one channel become a scale and 32
// four-bit codes. The scale comes from an open-loop pass over the source; the codes
// from a closed loop that predicts from the decoder's own output, so a decoder that
// starts from the same history reproduces the reconstruction exactly.
#pragma once

#include "voq/voq_coefficients.h"
#include "voq/voq_decoder.h"
#include "voq/voq_format.h"
#include "voq/voq_scramble.h"

#include <cstdint>

namespace voq {

inline constexpr std::int32_t kQuantStep = 4681;   // residual units per code step, after normalising to 32767
inline constexpr std::int32_t kQuantRounding = 2340; // added away from zero before the division
inline constexpr std::int32_t kNormalisedPeak = 32767; // the largest residual of a block is scaled to this

// Encodes `samples` (32) from `history`, which then holds the reconstruction's last two
// samples. Writes the 16 packed code bytes (earlier sample in the high nibble) and, when
// `reconstruction` is not null, the 32 decoded samples. Returns the scale, 1..4096.
std::int32_t EncodeBlock(Coefficients k, History& history, const std::int16_t* samples, std::uint8_t* codes,
                         std::int16_t* reconstruction = nullptr);

// Two independent blocks at once (the channels of a stereo frame): the same results as
// two EncodeBlock calls, with the two closed loops interleaved.
void EncodeBlockPair(Coefficients k, History& history0, History& history1, const std::int16_t* samples0,
                     const std::int16_t* samples1, std::uint8_t* codes0, std::uint8_t* codes1, std::int32_t& scale0,
                     std::int32_t& scale1);

// The scale word a block is stored with; advances `scramble` by one block either way.
// A block whose codes are all zero is stored with 0, unscrambled.
[[nodiscard]] std::uint16_t StoredScaleWord(std::int32_t scale, const std::uint8_t* codes, ScrambleSequence& scramble);

} // namespace voq
