// The AIFF sample rate: an 80-bit extended float turned into whole Hz.
#include "audio_input/aiff_format.h"

#include <cmath>
#include <limits>

namespace audio_input::aiff {

int32_t ExtendedToSampleRate(const uint8_t bytes[kExtendedSize]) {
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
    const uint32_t high =
        uint32_t{bytes[2]} << 24 | uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 8 | bytes[5];
    const uint32_t low =
        uint32_t{bytes[6]} << 24 | uint32_t{bytes[7]} << 16 | uint32_t{bytes[8]} << 8 | bytes[9];
    const double mantissa =
        std::ldexp(static_cast<double>(high), -31) + std::ldexp(static_cast<double>(low), -63);
    double value = std::ldexp(mantissa, exponent - 16383);
    if (negative) value = -value;
    // Converting a double outside the int32 range is undefined: clamp first.
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    if (std::isnan(value)) return 0;
    if (value >= kMax) return std::numeric_limits<int32_t>::max();
    if (value <= kMin) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value); // truncates toward zero
}

} // namespace audio_input::aiff
