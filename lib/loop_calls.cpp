// The loop calls of the C API over the loop module: the same figure, fitting, crossfade and
// search as sondrel-cli's --loop-fit, --loop-crossfade and --loop-find.
#include "sondrel/sondrel.h"

#include "loop/loop_fit.h"
#include "loop/loop_seam.h"

#include <cmath>
#include <span>

namespace {

using sondrel::loop::Frames;
using sondrel::loop::LoopPoints;

// An empty buffer passes, as long as its pointer is not null. Only mono and stereo are accepted.
bool Valid(const int16_t* frames, int64_t count, int channels, int rate) {
    return frames != nullptr && count >= 0 && channels >= 1 && channels <= 2 && rate > 0;
}

// A view, not a copy: the caller's buffer must stay alive while it is used. Counts are in frames
// and the span in samples, so 1000 stereo frames give 2000.
Frames View(const int16_t* frames, int64_t count, int channels, int rate) {
    return {std::span<const std::int16_t>(frames, static_cast<std::size_t>(count * channels)), channels,
            rate};
}

// `result` is optional; the call succeeds without it.
int Give(const sondrel::loop::FitResult& fit, bool moved, sondrel_loop_result* result) {
    if (result != nullptr)
        *result = {fit.loop.start, fit.loop.end, fit.before_db, fit.after_db, moved ? 1 : 0};
    return SONDREL_OK;
}

// Rounded to the nearest frame: 2.5 ms at 44100 Hz is 110.25, so 110 frames.
std::int64_t FramesOf(double ms, int rate) {
    return std::llround(ms * rate / 1000);
}

} // namespace

extern "C" {

// There is no status to return here, so unusable arguments get the floor value of the figure.
SONDREL_API double sondrel_loop_seam_db(const int16_t* frames, int64_t count, int channels, int rate,
                                        int64_t start, int64_t end) {
    if (!Valid(frames, count, channels, rate)) return sondrel::loop::kSeamFloorDb;
    return sondrel::loop::SeamFigureDb(View(frames, count, channels, rate), LoopPoints{start, end});
}

SONDREL_API int sondrel_loop_fit(const int16_t* frames, int64_t count, int channels, int rate, int64_t start,
                                 int64_t end, int mode, double range_ms, sondrel_loop_result* result) {
    const Frames view = View(frames, count, channels, rate);
    // `!(range_ms >= 0)` also refuses NaN, which `range_ms < 0` would let through.
    if (!Valid(frames, count, channels, rate) || !sondrel::loop::LoopFits(view, {start, end}) ||
        (mode != SONDREL_LOOP_FIT_ZERO && mode != SONDREL_LOOP_FIT_MATCH) || !(range_ms >= 0) ||
        range_ms > 1000)
        return SONDREL_ERR_ARGUMENT;
    const sondrel::loop::FitResult fit =
        sondrel::loop::FitLoop(view, {start, end},
                               mode == SONDREL_LOOP_FIT_ZERO ? sondrel::loop::FitMode::kZeroCrossing
                                                             : sondrel::loop::FitMode::kBestMatch,
                               FramesOf(range_ms, rate));
    return Give(fit, fit.moved, result);
}

SONDREL_API int sondrel_loop_crossfade(int16_t* frames, int64_t count, int channels, int rate, int64_t start,
                                       int64_t end, double ms, sondrel_loop_result* result) {
    // Valid stands first so that the view is built only from a checked pointer and count.
    if (!Valid(frames, count, channels, rate) ||
        !sondrel::loop::LoopFits(View(frames, count, channels, rate), {start, end}) || !(ms >= 0) ||
        ms > 10000)
        return SONDREL_ERR_ARGUMENT;
    // Changes the caller's samples in place, which is why this call alone takes a buffer that is
    // not const.
    const sondrel::loop::CrossfadeResult fade = sondrel::loop::CrossfadeLoop(
        std::span<std::int16_t>(frames, static_cast<std::size_t>(count * channels)), channels, rate,
        {start, end}, FramesOf(ms, rate));
    // The loop points come back as given; the last field tells whether any frames were faded.
    if (result != nullptr)
        *result = {start, end, fade.before_db, fade.after_db, fade.fade_frames > 0 ? 1 : 0};
    return SONDREL_OK;
}

SONDREL_API int sondrel_loop_find(const int16_t* frames, int64_t count, int channels, int rate, int64_t from,
                                  int64_t to, double min_seconds, sondrel_loop_result* result) {
    // The search range runs from `from` up to but not including `to`, and must hold at least one
    // frame.
    if (!Valid(frames, count, channels, rate) || from < 0 || to > count || from >= to || !(min_seconds > 0))
        return SONDREL_ERR_ARGUMENT;
    // The shortest loop is passed in frames: 1.5 seconds at 48000 Hz is 72000.
    const auto found = sondrel::loop::FindLoop(View(frames, count, channels, rate), from, to,
                                               std::llround(min_seconds * rate));
    // Finding no loop gives the same status as a bad argument, and `result` is left untouched.
    if (!found) return SONDREL_ERR_ARGUMENT;
    return Give(*found, true, result);
}

} // extern "C"
