// The scramble sequence of VOQ block scale words. A key string yields three values
// (start, multiplier, increment); the sequence gives one 15-bit value per block, in
// the order the blocks are stored. XORing a scale word with it both scrambles and
// restores, so writers and readers share this one definition.
#pragma once

#include <cstdint>

namespace voq {

struct ScrambleValues {
    std::uint16_t start = 0;
    std::uint16_t multiplier = 0;
    std::uint16_t increment = 0;

    [[nodiscard]] constexpr bool IsZero() const { return start == 0 && multiplier == 0 && increment == 0; }
};

class ScrambleSequence {
  public:
    static constexpr std::uint16_t kValueMask = 0x7FFF; // 15 bits: a control code bit is never touched

    constexpr ScrambleSequence() = default;
    constexpr explicit ScrambleSequence(const ScrambleValues& v)
        : value_(static_cast<std::uint16_t>(v.start & kValueMask)), multiplier_(v.multiplier),
          increment_(v.increment) {}

    // The value for the current block; the sequence then moves on to the next block.
    constexpr std::uint16_t Next() {
        const std::uint16_t v = value_;
        const auto product = static_cast<std::uint16_t>(std::uint32_t{v} * multiplier_);
        value_ = static_cast<std::uint16_t>((std::uint32_t{product} + increment_) & kValueMask);
        return v;
    }
    [[nodiscard]] constexpr std::uint16_t value() const { return value_; }

  private:
    std::uint16_t value_ = 0;
    std::uint16_t multiplier_ = 0;
    std::uint16_t increment_ = 0;
};

} // namespace voq
