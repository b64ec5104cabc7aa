// Loop fitting, crossfading and finding. The searches keep the seam figure's sums as running
// sums over one loop length at a time (the difference of the frames one length apart), so a
// whole range of start points costs about as much as one pass over it.
#include "loop/loop_fit.h"

#include "loop/seam_sums.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace sondrel::loop {
namespace {

double Sample(const Frames& f, std::int64_t frame, int channel) {
    return f.samples[static_cast<std::size_t>(frame * f.channels + channel)];
}

std::size_t Index(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Seam figures of every start point of one loop length over a range of starts.
class LengthScanner {
  public:
    explicit LengthScanner(const Frames& f) : f_(f), w_(SeamWindowFrames(f.rate)) {
        energy_.assign(Index(f.count() + 1), 0.0);
        for (std::int64_t i = 0; i < f.count(); ++i) {
            double e = 0;
            for (int c = 0; c < f.channels; ++c)
                e += Sample(f, i, c) * Sample(f, i, c);
            energy_[Index(i + 1)] = energy_[Index(i)] + e;
        }
    }

    // visit(start, figure, judged) for every start in [lo, hi] of loops `length` long, judged
    // false where neither half holds enough frames (the figure then compares two frames
    // only). The loop must lie inside the frames and be at least a window long.
    template <typename Visit> void Scan(std::int64_t length, std::int64_t lo, std::int64_t hi, Visit visit) {
        const std::int64_t n = f_.count();
        const std::int64_t a = std::max<std::int64_t>(0, lo - w_);
        const std::int64_t b = std::min(hi + w_, n - length);
        diff_.assign(Index(std::max<std::int64_t>(b - a, 0) + 1), 0.0);
        for (std::int64_t i = a; i < b; ++i) {
            double d = 0;
            for (int c = 0; c < f_.channels; ++c) {
                double x = Sample(f_, i + length, c) - Sample(f_, i, c);
                d += x * x;
            }
            diff_[Index(i - a + 1)] = diff_[Index(i - a)] + d;
        }
        const auto channels = static_cast<std::int64_t>(f_.channels);
        for (std::int64_t s = lo; s <= hi; ++s) {
            const std::int64_t e = s + length;
            SeamSums sums;
            sums.power_sum =
                energy_[Index(e)] - energy_[Index(e - w_)] + energy_[Index(s + w_)] - energy_[Index(s)];
            sums.power_n = 2 * w_ * channels;
            const std::int64_t before_from = std::max<std::int64_t>(0, s - w_);
            sums.before_sum = diff_[Index(s - a)] - diff_[Index(before_from - a)];
            sums.before_n = (s - before_from) * channels;
            const std::int64_t after_to = std::min(s + w_, n - length);
            if (after_to > s) {
                sums.after_sum = diff_[Index(after_to - a)] - diff_[Index(s - a)];
                sums.after_n = (after_to - s) * channels;
            }
            // Too little on either side: the direct figure's own rule.
            bool judged = AnyHalfJudged(sums);
            visit(s, judged ? FigureFromSums(sums) : SeamFigureDb(f_, {s, e}), judged);
        }
    }

  private:
    const Frames& f_;
    const std::int64_t w_;
    std::vector<double> energy_; // prefix sums of each frame's energy
    std::vector<double> diff_;   // prefix sums of the difference energy at the scanned length
};

struct Best {
    LoopPoints loop;
    double db = -1e300;
    std::int64_t movement = 0;
};

// Higher figure first; of equal ones the smaller movement, then the earlier start.
void Offer(Best& best, LoopPoints candidate, double db, LoopPoints from) {
    std::int64_t movement = std::llabs(candidate.start - from.start) + std::llabs(candidate.end - from.end);
    if (db > best.db ||
        (db == best.db &&
         (movement < best.movement || (movement == best.movement && candidate.start < best.loop.start)))) {
        best = {candidate, db, movement};
    }
}

FitResult BestMatch(const Frames& f, LoopPoints loop, std::int64_t range) {
    const std::int64_t n = f.count();
    const std::int64_t shortest = ShortestLoopFrames(f.rate);
    const std::int64_t length0 = loop.end - loop.start;
    LengthScanner scanner(f);
    Best best;
    for (std::int64_t length = std::max(length0 - 2 * range, shortest);
         length <= std::min(length0 + 2 * range, n); ++length) {
        std::int64_t lo = std::max({loop.start - range, loop.end - range - length, std::int64_t{0}});
        std::int64_t hi = std::min({loop.start + range, loop.end + range - length, n - length});
        if (lo > hi) continue;
        scanner.Scan(length, lo, hi, [&](std::int64_t s, double db, bool) {
            Offer(best, {s, s + length}, db, loop);
        });
    }
    FitResult result;
    result.before_db = SeamFigureDb(f, loop);
    result.loop = best.loop;
    result.after_db = SeamFigureDb(f, best.loop);
    if (best.loop == loop || result.after_db < result.before_db) {
        result.loop = loop;
        result.after_db = result.before_db;
        result.kept_because = "already the best match";
    } else {
        result.moved = true;
    }
    return result;
}

enum class Direction { kUp, kDown };

// The crossing between frame i-1 and i, on every channel, or on their sum when `mixed`.
bool CrossesAt(const Frames& f, std::int64_t i, Direction d, bool mixed) {
    auto crosses = [d](double before, double at) {
        return d == Direction::kUp ? before < 0 && at >= 0 : before >= 0 && at < 0;
    };
    if (mixed) {
        double before = 0, at = 0;
        for (int c = 0; c < f.channels; ++c) {
            before += Sample(f, i - 1, c);
            at += Sample(f, i, c);
        }
        return crosses(before, at);
    }
    for (int c = 0; c < f.channels; ++c) {
        if (!crosses(Sample(f, i - 1, c), Sample(f, i, c))) return false;
    }
    return true;
}

// The crossings within `range` of `point`, nearest first, at most `most`.
std::vector<std::int64_t> Crossings(const Frames& f, std::int64_t point, std::int64_t range, Direction d,
                                    bool mixed, std::size_t most) {
    std::vector<std::int64_t> found;
    for (std::int64_t off = 0; off <= range && found.size() < most; ++off) {
        for (std::int64_t i : {point - off, point + off}) {
            if (i >= 1 && i < f.count() && CrossesAt(f, i, d, mixed) &&
                std::find(found.begin(), found.end(), i) == found.end()) {
                found.push_back(i);
            }
        }
    }
    return found;
}

FitResult ZeroCrossing(const Frames& f, LoopPoints loop, std::int64_t range) {
    FitResult result;
    result.loop = loop;
    result.before_db = result.after_db = SeamFigureDb(f, loop);
    const std::int64_t shortest = ShortestLoopFrames(f.rate);
    constexpr std::size_t kNearest = 8;
    bool any = false;
    Best best;
    best.movement = INT64_MAX;
    // Every channel crossing together first; the channels' sum where they never do.
    for (bool mixed : {false, true}) {
        for (Direction d : {Direction::kUp, Direction::kDown}) {
            auto starts = Crossings(f, loop.start, range, d, mixed, kNearest);
            auto ends = Crossings(f, loop.end, range, d, mixed, kNearest);
            for (std::int64_t s : starts) {
                for (std::int64_t e : ends) {
                    if (e - s < shortest) continue;
                    any = true;
                    double db = SeamFigureDb(f, {s, e});
                    std::int64_t movement = std::llabs(s - loop.start) + std::llabs(e - loop.end);
                    // The nearest pair that joins no worse.
                    if (db >= result.before_db && movement < best.movement) best = {{s, e}, db, movement};
                }
            }
        }
        if (any) break;
    }
    if (!any) {
        result.kept_because = "no zero crossing within the range";
    } else if (best.movement == INT64_MAX) {
        result.kept_because = "the zero crossings join worse";
    } else if (best.loop == loop) {
        result.kept_because = "already on zero crossings";
    } else {
        result.loop = best.loop;
        result.after_db = best.db;
        result.moved = true;
    }
    return result;
}

// In-place radix-2 FFT; `inverse` without the 1/n scaling.
void Fft(std::vector<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
        std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Loop lengths worth scanning in [from, to): the strongest peaks of the normalised
// autocorrelation of the channels' sum, at a rate cut so that the transform stays small.
std::vector<std::int64_t> CandidateLengths(const Frames& f, std::int64_t from, std::int64_t to,
                                           std::int64_t min_frames, std::int64_t& step) {
    constexpr std::int64_t kMostPoints = std::int64_t{1} << 19;
    constexpr std::size_t kPeaks = 8;
    const std::int64_t len = to - from;
    step = std::max<std::int64_t>(1, (len + kMostPoints - 1) / kMostPoints);
    const std::int64_t points = len / step;
    std::vector<double> mix(Index(points), 0.0);
    for (std::int64_t i = 0; i < points * step; ++i) {
        for (int c = 0; c < f.channels; ++c)
            mix[Index(i / step)] += Sample(f, from + i, c);
    }
    std::size_t size = 1;
    while (size < Index(2 * points))
        size <<= 1;
    std::vector<std::complex<double>> spectrum(size);
    for (std::int64_t i = 0; i < points; ++i)
        spectrum[Index(i)] = mix[Index(i)];
    Fft(spectrum, false);
    for (auto& v : spectrum)
        v = std::norm(v);
    Fft(spectrum, true);
    std::vector<double> prefix(Index(points + 1), 0.0);
    for (std::int64_t i = 0; i < points; ++i)
        prefix[Index(i + 1)] = prefix[Index(i)] + mix[Index(i)] * mix[Index(i)];
    auto normalised = [&](std::int64_t lag) {
        double head = prefix[Index(points - lag)], tail = prefix[Index(points)] - prefix[Index(lag)];
        double r = spectrum[Index(lag)].real() / static_cast<double>(size);
        return head > 0 && tail > 0 ? r / std::sqrt(head * tail) : 0.0;
    };
    std::vector<std::pair<double, std::int64_t>> peaks;
    const std::int64_t first = std::max<std::int64_t>(1, min_frames / step);
    for (std::int64_t lag = first; lag < points; ++lag) {
        double r = normalised(lag);
        bool left = lag == first || r >= normalised(lag - 1);
        bool right = lag + 1 == points || r >= normalised(lag + 1);
        if (left && right) peaks.emplace_back(r, lag);
    }
    std::sort(peaks.begin(), peaks.end(), [](auto& x, auto& y) { return x.first > y.first; });
    std::vector<std::int64_t> lengths;
    for (std::size_t i = 0; i < std::min(kPeaks, peaks.size()); ++i)
        lengths.push_back(peaks[i].second * step);
    return lengths;
}

} // namespace

FitResult FitLoop(const Frames& frames, LoopPoints loop, FitMode mode, std::int64_t range_frames) {
    if (!LoopFits(frames, loop)) {
        FitResult kept;
        kept.loop = loop;
        kept.kept_because = "the loop does not fit the frames";
        return kept;
    }
    range_frames = std::max<std::int64_t>(range_frames, 0);
    return mode == FitMode::kZeroCrossing ? ZeroCrossing(frames, loop, range_frames)
                                          : BestMatch(frames, loop, range_frames);
}

CrossfadeResult CrossfadeLoop(std::span<std::int16_t> samples, int channels, int rate, LoopPoints loop,
                              std::int64_t fade_frames) {
    CrossfadeResult result;
    Frames view{samples, channels, rate};
    if (!LoopFits(view, loop)) return result;
    result.before_db = SeamFigureDb(view, loop);
    const std::int64_t fade = std::min({fade_frames, loop.start, loop.end - loop.start});
    for (std::int64_t k = 0; k < fade; ++k) {
        // The last frame of the body becomes the frame before the start.
        double angle = std::numbers::pi / 2 * static_cast<double>(k + 1) / static_cast<double>(fade);
        double keep = std::cos(angle), take = std::sin(angle);
        for (int c = 0; c < channels; ++c) {
            auto& out = samples[Index((loop.end - fade + k) * channels + c)];
            double mixed = keep * out + take * samples[Index((loop.start - fade + k) * channels + c)];
            out = static_cast<std::int16_t>(std::clamp(std::lround(mixed), -32768L, 32767L));
        }
    }
    result.fade_frames = std::max<std::int64_t>(fade, 0);
    result.after_db = SeamFigureDb(view, loop);
    return result;
}

std::optional<FitResult> FindLoop(const Frames& frames, std::int64_t from, std::int64_t to,
                                  std::int64_t min_frames) {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, frames.count());
    min_frames = std::max(min_frames, ShortestLoopFrames(frames.rate));
    if (frames.channels <= 0 || to - from < min_frames) return std::nullopt;
    std::int64_t step = 1;
    std::vector<std::int64_t> lengths = CandidateLengths(frames, from, to, min_frames, step);
    if (lengths.empty()) lengths.push_back(to - from); // nothing repeats: the whole region
    LengthScanner scanner(frames);
    Best best;
    std::vector<bool> scanned(static_cast<std::size_t>(to - from + 1), false);
    for (std::int64_t centre : lengths) {
        for (std::int64_t length = centre - step - 1; length <= centre + step + 1; ++length) {
            if (length < min_frames || length > to - from || scanned[Index(length)]) continue;
            scanned[Index(length)] = true;
            scanner.Scan(length, from, to - length, [&](std::int64_t s, double db, bool judged) {
                // Two frames by chance in line are no loop found; of equal figures the
                // earliest (movement counts from the region's start).
                if (judged) Offer(best, {s, s + length}, db, {from, s + length});
            });
        }
    }
    if (best.loop.end == 0) return std::nullopt; // no candidate with frames on either side
    FitResult result;
    result.loop = best.loop;
    result.before_db = result.after_db = SeamFigureDb(frames, best.loop);
    result.moved = true;
    return result;
}

} // namespace sondrel::loop
