// The AIFF sample rate: an 80-bit extended float turned into whole Hz.
#include "platform/format/aiff_format.h"

#include "platform/format/byte_order.h"

#include <cmath>
#include <limits>

namespace sondrel::aiff {

int32_t ExtendedToSampleRate(const uint8_t extended[kExtendedSize]) {
    const bool negative = (extended[0] & 0x80) != 0;
    const int exponent = bytes::ReadBe16(extended) & 0x7FFF;
    const uint32_t high = bytes::ReadBe32(extended + 2);
    const uint32_t low = bytes::ReadBe32(extended + 6);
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

} // namespace sondrel::aiff
