// The seam figure: see loop_seam.h for its definition.
#include "loop/loop_seam.h"

#include "loop/seam_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sondrel::loop {

int SeamWindowFrames(int rate) {
    return std::max(16, static_cast<int>(std::lround(rate * 0.0025)));
}

std::int64_t ShortestLoopFrames(int rate) {
    // Never shorter than the window either, so that both halves of the seam lie in the body.
    return std::max<std::int64_t>(std::llround(rate * kShortestLoopSeconds), SeamWindowFrames(rate));
}

bool LoopFits(const Frames& frames, LoopPoints loop) {
    return frames.channels > 0 && loop.start >= 0 && loop.end <= frames.count() &&
           loop.end - loop.start >= ShortestLoopFrames(frames.rate);
}

namespace {
bool Judged(std::int64_t compared, const SeamSums& sums) {
    // Fewer than half a window of frames is too few to tell a seam by.
    return compared > 0 && (sums.line_comparison || 4 * compared >= sums.power_n);
}
} // namespace

bool AnyHalfJudged(const SeamSums& sums) {
    return Judged(sums.before_n, sums) || Judged(sums.after_n, sums);
}

double FigureFromSums(const SeamSums& sums) {
    double power = sums.power_n > 0 ? sums.power_sum / static_cast<double>(sums.power_n) : 0.0;
    double difference = -1;
    if (Judged(sums.before_n, sums)) difference = sums.before_sum / static_cast<double>(sums.before_n);
    if (Judged(sums.after_n, sums)) {
        double after = sums.after_sum / static_cast<double>(sums.after_n);
        difference = difference < 0 ? after : std::min(difference, after);
    }
    if (difference <= 0) return kSeamCeilingDb; // an exact repetition (or silence looped into silence)
    if (power <= 0) return kSeamFloorDb;
    return std::clamp(10.0 * std::log10(power / difference), kSeamFloorDb, kSeamCeilingDb);
}

namespace {

double Sample(const Frames& f, std::int64_t frame, int channel) {
    return f.samples[static_cast<std::size_t>(frame * f.channels + channel)];
}

// Each side of the seam against the straight line through the two frames next to it, for
// a loop that has no frames before its start and none after its end.
void AddLineComparison(const Frames& f, LoopPoints loop, SeamSums& sums) {
    if (loop.end - loop.start < 2) return;
    for (int c = 0; c < f.channels; ++c) {
        double ahead = 2 * Sample(f, loop.end - 1, c) - Sample(f, loop.end - 2, c);
        double behind = 2 * Sample(f, loop.start, c) - Sample(f, loop.start + 1, c);
        double d0 = Sample(f, loop.start, c) - ahead;
        double d1 = Sample(f, loop.end - 1, c) - behind;
        sums.before_sum += d0 * d0 + d1 * d1;
        sums.before_n += 2;
    }
}

} // namespace

SeamSums DirectSeamSums(const Frames& f, LoopPoints loop) {
    SeamSums sums;
    const std::int64_t w = SeamWindowFrames(f.rate);
    const std::int64_t n = f.count();
    for (std::int64_t k = -w; k < w; ++k) {
        std::int64_t at_start = loop.start + k;
        std::int64_t at_end = loop.end + k;
        // What plays: the body's last frames, then its first.
        std::int64_t played = k < 0 ? at_end : at_start;
        bool plays = k < 0 ? at_end >= loop.start : at_start < loop.end;
        bool compared = k < 0 ? at_start >= 0 : at_end < n;
        for (int c = 0; c < f.channels; ++c) {
            if (plays) {
                double y = Sample(f, played, c);
                sums.power_sum += y * y;
                ++sums.power_n;
            }
            if (plays && compared) {
                double d = Sample(f, at_end, c) - Sample(f, at_start, c);
                (k < 0 ? sums.before_sum : sums.after_sum) += d * d;
                ++(k < 0 ? sums.before_n : sums.after_n);
            }
        }
    }
    return sums;
}

double SeamFigureDb(const Frames& frames, LoopPoints loop) {
    if (frames.channels <= 0 || loop.start < 0 || loop.end > frames.count() || loop.end <= loop.start) {
        return kSeamFloorDb;
    }
    SeamSums sums = DirectSeamSums(frames, loop);
    if (!AnyHalfJudged(sums)) {
        sums.before_sum = sums.after_sum = 0;
        sums.before_n = sums.after_n = 0;
        sums.line_comparison = true;
        AddLineComparison(frames, loop, sums);
    }
    return FigureFromSums(sums);
}

std::string SeamFigureText(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", db);
    return text;
}

} // namespace sondrel::loop
