// Moving loop points to where the waveforms meet, crossfading a seam that cannot be moved,
// and finding the best loop of a region: each reports the seam figure before and after, so
// that the caller can say what it did.
#pragma once

#include "loop/loop_seam.h"

#include <cstdint>
#include <optional>
#include <span>

namespace sondrel::loop {

enum class FitMode {
    kZeroCrossing, // start and end to the nearest frames where every channel crosses zero, both the same way
    kBestMatch,    // start and end to where the waveforms around them agree best
};

inline constexpr double kDefaultFitRangeMs = 20.0;

struct FitResult {
    LoopPoints loop; // the points to use (the old ones when nothing better was found)
    double before_db = 0;
    double after_db = 0;
    bool moved = false;
    // Why the points stayed: "no zero crossing within the range", "the zero crossings join
    // worse", "already the best match"; empty when they moved.
    const char* kept_because = "";
};

// Each point moves by at most range_frames and stays inside the frames; the loop keeps at
// least ShortestLoopFrames. The figure after is never lower than before: a move that would
// join worse is not made. The loop must fit (LoopFits).
[[nodiscard]] FitResult FitLoop(const Frames& frames, LoopPoints loop, FitMode mode,
                                std::int64_t range_frames);

struct CrossfadeResult {
    std::int64_t fade_frames =
        0; // what was blended: shorter than asked when the loop or the intro is shorter
    double before_db = 0;
    double after_db = 0;
};

// Blends the last fade_frames of the loop body with the frames just before the loop start,
// with equal power (cos/sin), so that the last frame of the body is the frame before the
// start and the seam continues as the material does there. Frames outside [end - fade, end)
// are untouched; the loop points stay. `samples` holds the interleaved frames of `frames`
// (the same layout) and is written; a loop from frame 0 has nothing to blend with.
CrossfadeResult CrossfadeLoop(std::span<std::int16_t> samples, int channels, int rate, LoopPoints loop,
                              std::int64_t fade_frames);

// The loop of at least min_frames inside [from, to) with the best seam figure, the earliest
// of equal ones; nothing when the region is shorter than min_frames. Candidate lengths come
// from the region's autocorrelation (through an FFT), each refined frame by frame.
[[nodiscard]] std::optional<FitResult> FindLoop(const Frames& frames, std::int64_t from, std::int64_t to,
                                                std::int64_t min_frames);

} // namespace sondrel::loop
