// Choosing a stream's cutoff: the header field from which the decoder derives its fixed
// predictor. The predictor of cutoff f whitens the signal by (1 - c z^-1)^2, c falling
// from 1 at 0 Hz towards 0.09 at half the rate. The residual energy of any such predictor
// follows from three sums over the stream (its energy and its correlation at lags 1 and 2),
// so one pass over the samples finds the cutoff whose predictor leaves the least residual:
// the closed loop's quantisation noise grows with that residual.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voq {

class PredictionStatistics {
  public:
    // Adds the next `count` samples of channel `channel` (0 or 1); each channel continues
    // where its last call stopped.
    void Add(std::size_t channel, const std::int16_t* samples, std::size_t count);

    // The residual energy, summed over the stream, of the prediction
    // (c1 * h1 + c2 * h2) / 4096.
    [[nodiscard]] double ResidualEnergy(std::int32_t c1, std::int32_t c2) const;

  private:
    std::int64_t r0_ = 0;          // sum of x[n]^2
    std::int64_t r1_ = 0;          // sum of x[n] * x[n - 1]
    std::int64_t r2_ = 0;          // sum of x[n] * x[n - 2]
    std::int32_t tail_[2][2] = {}; // per channel: the last sample and the one before
    bool started_[2] = {};
};

// The cutoff (Hz, 0 up to half of `sample_rate`) whose coefficients at `sample_rate`
// leave the least residual energy, or kDefaultCutoff when no other leaves less.
[[nodiscard]] std::uint16_t ChooseCutoff(const PredictionStatistics& statistics, std::uint32_t sample_rate);

} // namespace voq
