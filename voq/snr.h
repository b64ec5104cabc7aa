// How close a VOQ stream comes to what it was made of: the energies its encoder sums while it
// encodes, and the signal-to-noise ratio they give.
#pragma once

#include <optional>

namespace voq {

// Summed over every channel and every sample of a stream (not the zero samples that fill its
// last frame): the squares of the encoder's input, and the squares of the input less its
// reconstruction, which is what every decoder plays.
struct CodingEnergy {
    double signal = 0;
    double error = 0;
};

// The figure of a stream reconstructed exactly, and the most any stream gets.
inline constexpr double kSnrCeilingDb = 120;

// 10 log10(signal / error) in dB, at most kSnrCeilingDb; none for a silent stream (no signal
// energy), which has no ratio.
[[nodiscard]] std::optional<double> SnrDb(const CodingEnergy& energy);

// The lower of two figures, where a silent stream's (none) counts for nothing: a container's
// figure is the lowest of its streams'.
[[nodiscard]] std::optional<double> LowerSnrDb(std::optional<double> a, std::optional<double> b);

} // namespace voq
