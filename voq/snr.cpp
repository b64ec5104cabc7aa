/*
 * Reduces energy sums to a capped decibel figure and merges figures pairwise, skipping empty ones.
 */
#include "voq/snr.h"

#include <algorithm>
#include <cmath>

namespace voq {

std::optional<double> SnrDb(const CodingEnergy& energy) {
    // The negated test also catches NaN.
    if (!(energy.signal > 0)) return std::nullopt;
    if (!(energy.error > 0)) return kSnrCeilingDb;
    return std::min(kSnrCeilingDb, 10 * std::log10(energy.signal / energy.error));
}

std::optional<double> LowerSnrDb(std::optional<double> a, std::optional<double> b) {
    // When both are empty, this returns empty.
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

} // namespace voq
