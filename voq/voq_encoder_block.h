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

inline constexpr std::int32_t kQuantStep = 4681; // residual units per code step, after normalising to 32767
inline constexpr std::int32_t kQuantRounding = 2340;   // added away from zero before the division
inline constexpr std::int32_t kNormalisedPeak = 32767; // the largest residual of a block is scaled to this

// The quantiser of one block, from the largest open-loop residual M (0..32768): the
// scale, and the code of a closed-loop residual r, which is
//   v = trunc(clamp16(r) * F) clamped to 16 bits, with F = 32767 / M in double precision
//       (32767 for M = 0);
//   code = (v + 2340) / 4681 for v >= 0, (v - 2340) / 4681 for v < 0, truncating.
// Code() gives the same result without the floating-point round trip, which is the
// slowest part of the encoder: the code is odd-symmetric in r and its magnitude grows
// by one at each of seven thresholds, found once per block (see the constructor). The
// magnitude never exceeds 7, so the format's clamp of codes to -8..7 never bites.
class BlockQuantiser {
  public:
    explicit BlockQuantiser(std::int32_t largest_residual);

    [[nodiscard]] std::int32_t scale() const { return scale_; }
    // The smallest |r| whose code has the magnitude j (1..7).
    [[nodiscard]] std::int32_t threshold(int j) const { return threshold_[j - 1]; }

    [[nodiscard]] std::int32_t Code(std::int32_t residual) const {
        const std::int32_t sign = residual >> 31; // 0 or -1
        const std::int32_t magnitude = (residual ^ sign) - sign;
        // Seven independent comparisons (-1 where the magnitude reaches a threshold),
        // summed as a tree: short on the encoder's dependency chain.
        const std::int32_t* t = threshold_;
        const std::int32_t reached = (((t[0] - 1 - magnitude) >> 31) + ((t[1] - 1 - magnitude) >> 31)) +
                                     (((t[2] - 1 - magnitude) >> 31) + ((t[3] - 1 - magnitude) >> 31)) +
                                     ((((t[4] - 1 - magnitude) >> 31) + ((t[5] - 1 - magnitude) >> 31)) +
                                      ((t[6] - 1 - magnitude) >> 31));
        const std::int32_t steps = -reached;
        return (steps ^ sign) - sign;
    }

  private:
    std::int32_t scale_;
    std::int32_t threshold_[7]; // the smallest |r| with a code magnitude of 1, 2, ... 7 (ascending)
};

// Encodes `samples` (32) from `history`, which then holds the reconstruction's last two
// samples. Writes the 16 packed code bytes (earlier sample in the high nibble) and, when
// `reconstruction` is not null, the 32 decoded samples. Returns the scale, 1..4096.
std::int32_t EncodeBlock(Coefficients k, History& history, const std::int16_t* samples, std::uint8_t* codes,
                         std::int16_t* reconstruction = nullptr);

// Two independent blocks at once (the channels of a stereo frame): the same results as
// two EncodeBlock calls, with the two closed loops interleaved; with reconstruction0 (then
// reconstruction1 too) the 32 decoded samples of each.
void EncodeBlockPair(Coefficients k, History& history0, History& history1, const std::int16_t* samples0,
                     const std::int16_t* samples1, std::uint8_t* codes0, std::uint8_t* codes1,
                     std::int32_t& scale0, std::int32_t& scale1, std::int16_t* reconstruction0 = nullptr,
                     std::int16_t* reconstruction1 = nullptr);

// Four independent blocks at once, for trial encodings: the squared errors (added to
// squared_error[0..3]) and the histories after them that four EncodeBlock calls give, the four
// closed loops side by side in one register; their codes are not kept.
void TrialBlocksQuad(Coefficients k, History* history, const std::int16_t* const* samples,
                     std::int64_t* squared_error);

// The same for sixteen blocks in two of the wider registers, where the processor has them (only
// then may TrialBlocksOctetPair be called).
[[nodiscard]] bool HasTrialOctet();
void TrialBlocksOctetPair(Coefficients k, History* history, const std::int16_t* const* samples,
                          std::int64_t* squared_error);

// The scale word a block is stored with; advances `scramble` by one block either way.
// A block whose codes are all zero is stored with 0, unscrambled.
[[nodiscard]] std::uint16_t StoredScaleWord(std::int32_t scale, const std::uint8_t* codes,
                                            ScrambleSequence& scramble);

} // namespace voq
