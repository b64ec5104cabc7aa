#include "voq/cutoff_choice.h"

#include "voq/voq_coefficients.h"
#include "voq/voq_format.h"

#include <algorithm>
#include <limits>

namespace voq {

void PredictionStatistics::Add(std::size_t channel, const std::int16_t* samples, std::size_t count) {
    if (count == 0) return;
    if (!started_[channel]) {
        // Before its first sample a stream's history is that sample, as the encoder starts it.
        tail_[channel][0] = tail_[channel][1] = samples[0];
        started_[channel] = true;
    }
    std::int32_t h1 = tail_[channel][0], h2 = tail_[channel][1];
    std::int64_t r0 = 0, r1 = 0, r2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t x = samples[i];
        r0 += std::int64_t{x} * x;
        r1 += std::int64_t{x} * h1;
        r2 += std::int64_t{x} * h2;
        h2 = h1;
        h1 = x;
    }
    r0_ += r0;
    r1_ += r1;
    r2_ += r2;
    tail_[channel][0] = h1;
    tail_[channel][1] = h2;
}

double PredictionStatistics::ResidualEnergy(std::int32_t c1, std::int32_t c2) const {
    // e = x - a1 x[n-1] - a2 x[n-2]: E = R0 (1 + a1^2 + a2^2) - 2 a1 R1 + 2 a1 a2 R1 - 2 a2 R2.
    const double a1 = c1 / 4096.0, a2 = c2 / 4096.0;
    const auto r0 = static_cast<double>(r0_), r1 = static_cast<double>(r1_), r2 = static_cast<double>(r2_);
    return r0 * (1 + a1 * a1 + a2 * a2) - 2 * a1 * r1 + 2 * a1 * a2 * r1 - 2 * a2 * r2;
}

std::uint16_t ChooseCutoff(const PredictionStatistics& statistics, std::uint32_t sample_rate) {
    const std::uint32_t highest =
        std::min<std::uint32_t>(sample_rate / 2, std::numeric_limits<std::uint16_t>::max());
    if (sample_rate == 0) return kDefaultCutoff;
    const auto energy = [&](std::uint32_t f) {
        const Coefficients k = ComputeCoefficients(f, sample_rate);
        return statistics.ResidualEnergy(k.c1, k.c2);
    };
    // The residual is a smooth function of c, and c falls steadily with f: a coarse scan
    // over the range, then every cutoff between the best one's neighbours.
    constexpr std::uint32_t kSteps = 64;
    std::uint32_t best = kDefaultCutoff;
    double best_energy = energy(kDefaultCutoff);
    const double standard_energy = best_energy;
    std::uint32_t coarse = 0;
    double coarse_energy = std::numeric_limits<double>::infinity();
    for (std::uint32_t j = 0; j <= kSteps; ++j) {
        const std::uint32_t f = static_cast<std::uint32_t>(std::uint64_t{highest} * j / kSteps);
        const double e = energy(f);
        if (e < coarse_energy) {
            coarse_energy = e;
            coarse = f;
        }
    }
    const std::uint32_t step = highest / kSteps + 1;
    const std::uint32_t from = coarse > step ? coarse - step : 0;
    const std::uint32_t to = std::min(highest, coarse + step);
    // Neighbouring cutoffs often share their coefficients; a stride keeps this short.
    const std::uint32_t stride = std::max<std::uint32_t>(1, (to - from) / 256);
    for (std::uint32_t f = from; f <= to; f += stride) {
        const double e = energy(f);
        if (e < best_energy) {
            best_energy = e;
            best = f;
        }
    }
    return best_energy < standard_energy ? static_cast<std::uint16_t>(best) : kDefaultCutoff;
}

} // namespace voq
