#include "voq/voq_coefficients.h"

#include <cmath>

namespace voq {

Coefficients ComputeCoefficients(std::uint32_t cutoff_hz, std::int64_t sample_rate_hz) {
    if (sample_rate_hz <= 0) return {};
    // Extended precision, with 2*pi as the single-precision constant the format was
    // defined with: other values move the truncated results.
    constexpr float kTwoPiSingle = 6.2831855f;
    const long double s = std::sqrt(2.0L);
    const long double x =
        std::cos(static_cast<long double>(cutoff_hz) * static_cast<long double>(kTwoPiSingle) /
                 static_cast<long double>(sample_rate_hz));
    const long double a = s - x;
    const long double b = s - 1.0L;
    const long double c = (a - std::sqrt((a - b) * (a + b))) / b; // within (0, 1]
    return {static_cast<std::int16_t>(static_cast<std::int32_t>(c * 8192.0L)),
            static_cast<std::int16_t>(static_cast<std::int32_t>(c * c * -4096.0L))};
}

} // namespace voq
