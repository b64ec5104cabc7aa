// The two prediction coefficients of a VOQ stream. Encoder and decoders derive the
// same pair from the header's high-pass cutoff and sample rate.
#pragma once

#include <cstdint>

namespace voq {

struct Coefficients {
    std::int16_t c1 = 0; // weight of the previous sample, scaled by 4096
    std::int16_t c2 = 0; // weight of the sample before it
};

// 500 Hz at 44100 Hz gives 7334 and -3283. A rate of 0 or below has no prediction
// (0 and 0) rather than the undefined result of a division by zero.
[[nodiscard]] Coefficients ComputeCoefficients(std::uint32_t cutoff_hz, std::int64_t sample_rate_hz);

} // namespace voq
