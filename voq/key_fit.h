// Whether a key fits a scrambled stream. Restored with the right key, a block's scale word is
// the scale less one, at most 4095 (the encoder's largest scale is 4096); restored with another
// key it is a random 15-bit word, above 4095 for seven blocks in eight. Blocks whose codes are
// all zero carry no scale and are not counted.
#pragma once

#include "voq/voq_format.h"
#include "voq/voq_scramble.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace voq {

inline constexpr std::uint16_t kLargestFittingWord = 4095;
// What a decoder says of a scrambled stream it was given no key for.
inline constexpr char kKeyNeededText[] = "the stream is scrambled: a key is needed to decode it";
// How a decoder's warning starts when a stream is too short for Checked().
inline constexpr char kKeyNotCheckedText[] = "the key could not be checked";
// A key is refused when more than this share (1 in kOverShareDivisor) of the counted blocks
// restore above kLargestFittingWord: the right key gives none, wrong keys give about 7 in 8.
inline constexpr std::uint64_t kOverShareDivisor = 4;
// Blocks after which a misfit is certain enough to stop early.
inline constexpr std::uint64_t kEarlyDecisionBlocks = 1024;
// Counted blocks below which a fit says little: a wrong key passes 4 blocks (110 samples) about
// once in 140 tries, 16 or more at most once in 60 million.
inline constexpr std::uint64_t kLeastCheckedBlocks = 16;

class KeyFit {
  public:
    explicit KeyFit(const ScrambleValues& values) : sequence_(values) {}

    // The stream's bytes after its header, in order and in pieces of any length: its blocks,
    // then the end block, where counting stops.
    void Feed(std::span<const std::uint8_t> bytes);

    // False when a clear share of the counted blocks restore above kLargestFittingWord.
    [[nodiscard]] bool Fits() const { return over_ * kOverShareDivisor <= counted_; }
    // True once enough blocks were counted for Fits() to be final.
    [[nodiscard]] bool Decided() const { return ended_ || counted_ >= kEarlyDecisionBlocks; }
    // True when enough blocks were counted for a fit to prove the key (see kLeastCheckedBlocks).
    [[nodiscard]] bool Checked() const { return counted_ >= kLeastCheckedBlocks; }

    [[nodiscard]] std::uint64_t counted() const { return counted_; }
    [[nodiscard]] std::uint64_t over() const { return over_; }

  private:
    void Block(const std::uint8_t* block);

    ScrambleSequence sequence_;
    std::uint8_t carry_[kBlockSize] = {}; // a block cut between two pieces
    std::size_t carried_ = 0;
    bool ended_ = false;
    std::uint64_t counted_ = 0;
    std::uint64_t over_ = 0;
};

} // namespace voq
