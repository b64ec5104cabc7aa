// The seam figure: see loop_seam.h for its definition.
#include "loop/loop_seam.h"

#include "loop/seam_sums.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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

// The figure's sums over any way of reaching the frames: `at(frame, channel)` gives a sample of
// frames [0, count) near the seam.
template <typename At>
SeamSums SumsAround(At at, std::int64_t count, int channels, int rate, LoopPoints loop) {
    SeamSums sums;
    const std::int64_t w = SeamWindowFrames(rate);
    for (std::int64_t k = -w; k < w; ++k) {
        std::int64_t at_start = loop.start + k;
        std::int64_t at_end = loop.end + k;
        // What plays: the body's last frames, then its first.
        std::int64_t played = k < 0 ? at_end : at_start;
        bool plays = k < 0 ? at_end >= loop.start : at_start < loop.end;
        bool compared = k < 0 ? at_start >= 0 : at_end < count;
        for (int c = 0; c < channels; ++c) {
            if (plays) {
                double y = at(played, c);
                sums.power_sum += y * y;
                ++sums.power_n;
            }
            if (plays && compared) {
                double d = at(at_end, c) - at(at_start, c);
                (k < 0 ? sums.before_sum : sums.after_sum) += d * d;
                ++(k < 0 ? sums.before_n : sums.after_n);
            }
        }
    }
    if (!AnyHalfJudged(sums) && loop.end - loop.start >= 2) {
        // Each side of the seam against the straight line through the two frames next to it,
        // for a loop that has (nearly) no frames before its start and none after its end.
        sums.before_sum = sums.after_sum = 0;
        sums.before_n = sums.after_n = 0;
        sums.line_comparison = true;
        for (int c = 0; c < channels; ++c) {
            double ahead = 2 * at(loop.end - 1, c) - at(loop.end - 2, c);
            double behind = 2 * at(loop.start, c) - at(loop.start + 1, c);
            double d0 = at(loop.start, c) - ahead;
            double d1 = at(loop.end - 1, c) - behind;
            sums.before_sum += d0 * d0 + d1 * d1;
            sums.before_n += 2;
        }
    }
    return sums;
}

} // namespace

SeamSums DirectSeamSums(const Frames& f, LoopPoints loop) {
    auto at = [&f](std::int64_t frame, int channel) -> double {
        return f.samples[static_cast<std::size_t>(frame * f.channels + channel)];
    };
    return SumsAround(at, f.count(), f.channels, f.rate, loop);
}

double SeamFigureDb(const Frames& frames, LoopPoints loop) {
    if (frames.channels <= 0 || loop.start < 0 || loop.end > frames.count() || loop.end <= loop.start) {
        return kSeamFloorDb;
    }
    return FigureFromSums(DirectSeamSums(frames, loop));
}

SeamWindows::SeamWindows(int channels_, int rate_, std::int64_t count_, LoopPoints loop_)
    : channels(channels_), rate(rate_), count(count_), loop(loop_) {
    const std::int64_t w = SeamWindowFrames(rate);
    start_from = std::max<std::int64_t>(0, loop.start - w);
    end_from = std::max<std::int64_t>(0, loop.end - w);
    around_start.assign(static_cast<std::size_t>((std::min(count, loop.start + w) - start_from) * channels),
                        0);
    around_end.assign(static_cast<std::size_t>((std::min(count, loop.end + w) - end_from) * channels), 0);
}

void SeamWindows::Take(std::int64_t first, std::span<const std::int16_t> frames) {
    const auto n = static_cast<std::int64_t>(frames.size()) / channels;
    for (auto [from, window] : {std::pair{start_from, &around_start}, std::pair{end_from, &around_end}}) {
        const std::int64_t size = static_cast<std::int64_t>(window->size()) / channels;
        const std::int64_t lo = std::max(first, from), hi = std::min(first + n, from + size);
        for (std::int64_t i = lo; i < hi; ++i)
            for (int c = 0; c < channels; ++c)
                (*window)[static_cast<std::size_t>((i - from) * channels + c)] =
                    frames[static_cast<std::size_t>((i - first) * channels + c)];
    }
}

double SeamWindows::FigureDb() const {
    if (channels <= 0 || loop.start < 0 || loop.end > count ||
        loop.end - loop.start < ShortestLoopFrames(rate))
        return kSeamFloorDb;
    auto at = [this](std::int64_t frame, int channel) -> double {
        const std::int64_t start_size = static_cast<std::int64_t>(around_start.size()) / channels;
        if (frame >= start_from && frame < start_from + start_size)
            return around_start[static_cast<std::size_t>((frame - start_from) * channels + channel)];
        return around_end[static_cast<std::size_t>((frame - end_from) * channels + channel)];
    };
    return FigureFromSums(SumsAround(at, count, channels, rate, loop));
}

std::string SeamFigureText(double db) {
    // A point in every locale: the figure is the log's, not the user's number format.
    char text[32];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text - 4, db, std::chars_format::fixed, 1);
    std::memcpy(r.ptr, " dB", 4);
    return text;
}

} // namespace sondrel::loop
