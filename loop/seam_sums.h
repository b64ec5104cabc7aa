// The sums behind a seam figure, shared by the direct measurement and the searches that
// keep them as running sums, so that both give one figure for one loop.
#pragma once

#include "loop/loop_seam.h"

#include <cstdint>

namespace sondrel::loop {

struct SeamSums {
    double power_sum = 0; // of the splice's samples squared
    std::int64_t power_n = 0;
    double before_sum = 0; // (x[end+k] - x[start+k])^2, k in [-W, 0)
    std::int64_t before_n = 0;
    double after_sum = 0; // the same for k in [0, W)
    std::int64_t after_n = 0;
    bool line_comparison = false; // the two frames by the seam against straight lines: always judged
};

[[nodiscard]] SeamSums DirectSeamSums(const Frames& frames, LoopPoints loop);
// Whether either half holds enough frames to be judged; FigureFromSums needs one.
[[nodiscard]] bool AnyHalfJudged(const SeamSums& sums);
[[nodiscard]] double FigureFromSums(const SeamSums& sums);

} // namespace sondrel::loop
