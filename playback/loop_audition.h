// A lone stream's loop heard as a loop fit and a seam crossfade would write it, before anything
// is converted: the loop module moves the points and blends the seam the way the converter asks
// it to (converter/LoopShaping.cpp), on the stream's frames. Like the converter, it needs the
// whole stream in memory; the shaped source plays from there. And where to start a play that is
// to reach the seam at once.
#pragma once

#include "playback/source.h"

#include "loop/loop_fit.h"

#include <optional>
#include <string>
#include <vector>

namespace playback {

// How far a fit may move each point, and the longest crossfade: sondrel-cli's limits.
inline constexpr double kMostLoopFitRangeMs = 1000;
inline constexpr double kMostLoopCrossfadeMs = 10000;

struct LoopShape {
    // The loop of at least 1 s with the best seam inside [find_from, find_to) seconds (find_to
    // below 0: to the end) instead of the stream's own, before the fit and the crossfade.
    bool find = false;
    double find_from = 0, find_to = -1;
    std::optional<sondrel::loop::FitMode> fit; // nothing: the points stay
    double fit_range_ms = sondrel::loop::kDefaultFitRangeMs;
    double crossfade_ms = 0; // 0: no crossfade
    [[nodiscard]] bool Any() const { return find || fit.has_value() || crossfade_ms > 0; }
};

// `source` (a lone stream with a loop, or any with `find`) with its loop shaped into `shaped`,
// and what was done in `lines` ("loop fitted to zero crossings: start 1000 -> 1012, ..."). False
// with `error` for a container, a stream without a loop, no loop found, or one that cannot be read.
[[nodiscard]] bool ShapeLoopForAudition(const Source& source, const LoopShape& shape, Source& shaped,
                                        std::vector<std::string>& lines, std::string& error);

// Where a play that is to reach a loop's seam at once starts: 2 s before the loop end, at the
// loop start when the loop is shorter; for a container played from `first_phrase` on, the first
// looped phrase's from there. Nothing when there is no loop.
[[nodiscard]] std::optional<std::uint64_t> SeamLeadFrame(const Source& source, unsigned first_phrase = 0);

} // namespace playback
