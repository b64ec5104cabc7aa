// The high-quality block encoder: the same 18-byte blocks as EncodeBlock, read by the
// unchanged decoder, with a better choice of what they hold. The scale is searched in
// closed loop (each candidate quantised against the reconstruction the decoder will
// see), and the codes of the best candidates come from a beam search over the
// reconstructed history instead of rounding one sample at a time.
#pragma once

#include "voq/voq_encoder_block.h"

#include <cstdint>

namespace voq {

// How widely the search looks: kHigh is the high-quality mode's; kWide tries twice as many
// scales and beam-searches twice as many of them (slower, a little less noise).
enum class SearchWidth { kHigh, kWide };

// Encodes `samples` (32) from `history` like EncodeBlock, with the scale (1..4096) and
// codes (-8..7) that the search finds to give the least squared error of the
// reconstruction over the block: never more than EncodeBlock's own choice, and
// EncodeBlock's choice itself where the search finds nothing better (a silent block
// keeps its all-zero codes). Writes the 16 packed code bytes and, when `reconstruction`
// is not null, the 32 decoded samples; `history` moves on to the reconstruction.
// Returns the scale.
std::int32_t EncodeBlockSearched(Coefficients k, History& history, const std::int16_t* samples,
                                 std::uint8_t* codes, std::int16_t* reconstruction = nullptr,
                                 SearchWidth width = SearchWidth::kHigh);

// Two independent blocks at once (the channels of a stereo frame): the same results as two
// EncodeBlockSearched calls, with the two searches side by side (and the reconstructions
// where they are asked for).
void EncodeBlockPairSearched(Coefficients k, History& history0, History& history1,
                             const std::int16_t* samples0, const std::int16_t* samples1, std::uint8_t* codes0,
                             std::uint8_t* codes1, std::int32_t& scale0, std::int32_t& scale1,
                             std::int16_t* reconstruction0 = nullptr, std::int16_t* reconstruction1 = nullptr,
                             SearchWidth width = SearchWidth::kHigh);

// The squared error of the block that `codes` (16 packed bytes) and `scale` decode to from
// `history`, against `samples` (32), computed as the decoder computes the samples.
[[nodiscard]] std::int64_t BlockSquaredError(Coefficients k, History history, const std::int16_t* samples,
                                             const std::uint8_t* codes, std::int32_t scale);

} // namespace voq
