// A looped stream played out: the intro, the loop body as many times as asked for in all (or
// for ever), then either a fade-out over further passes of the body or, without a fade, the
// frames after the loop end (what a player gives when it leaves the loop). voq2wav writes it
// into a file, the player reads it piece by piece from any frame: both go through Segment(),
// so what is heard and what is written are the same frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>

namespace playback {

// The most passes a loop is played out for, and the longest fade-out: far beyond any use (the
// size limit of a file written is checked anyway). The tools, the window and sondrel-cli take
// these.
inline constexpr std::uint32_t kMostLoopPasses = 100000;
inline constexpr double kLongestFadeSeconds = 3600;

inline constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

struct LoopPlan {
    std::uint64_t total = 0;       // sample frames of the stream
    std::uint64_t start = 0;       // first frame of the loop body
    std::uint64_t end = 0;         // first frame after it; start < end <= total
    std::uint32_t passes = 1;      // 0: for ever
    std::uint64_t fade_frames = 0; // 0: no fade, the tail follows the last pass

    [[nodiscard]] std::uint64_t Body() const { return end - start; }
    // Frames of the played-out stream; kEndless for ever.
    [[nodiscard]] std::uint64_t Frames() const {
        if (passes == 0) return kEndless;
        return start + std::uint64_t{passes} * Body() + (fade_frames > 0 ? fade_frames : total - end);
    }
    // The pass (1 on) that played-out frame `at` belongs to: the intro counts as pass 1, and so
    // do the tail and the fade's frames the passes after the last.
    [[nodiscard]] std::uint64_t PassAt(std::uint64_t at) const;
};

// A run of played-out frames that come from consecutive frames of the stream.
struct LoopSegment {
    std::uint64_t source = 0; // stream frame of the first
    std::uint64_t frames = 0; // 0: the played-out stream has ended
    bool fading = false;
    std::uint64_t fade_at = 0; // with fading: the first frame's place in the fade
};

// The segment that played-out frame `at` begins, up to the next seam.
[[nodiscard]] LoopSegment Segment(const LoopPlan& plan, std::uint64_t at);

// A sample at place `k` of a fade of `fade_frames` frames: its gain falls in a straight line
// from 1 to exactly 0 at the last frame, in integers so that both ends are exact.
[[nodiscard]] inline std::int16_t Faded(std::int16_t x, std::uint64_t k, std::uint64_t fade_frames) {
    const std::uint64_t last = fade_frames - 1; // the frame whose gain is 0
    const auto num = static_cast<std::int64_t>(last - k);
    const auto den = static_cast<std::int64_t>(last > 0 ? last : 1);
    return static_cast<std::int16_t>(std::int64_t{x} * num / den);
}

// Frames of a fade of `seconds` at `sample_rate`, to the nearest frame.
[[nodiscard]] std::uint64_t FadeFrames(double seconds, std::uint32_t sample_rate);

// Played-out frames [at, at + out frames) of `pcm` (`plan.total` frames of `channels`
// interleaved samples) into `out`; the frames written, fewer than room at the end.
[[nodiscard]] std::size_t RenderLoopFrames(std::span<const std::int16_t> pcm, unsigned channels,
                                           const LoopPlan& plan, std::uint64_t at,
                                           std::span<std::int16_t> out);

// Hands the whole played-out stream to `write` in pieces of whole frames (the unfaded ones
// straight out of `pcm`); stops at the first false it returns. The plan must end.
[[nodiscard]] bool RenderLoops(std::span<const std::int16_t> pcm, unsigned channels, const LoopPlan& plan,
                               const std::function<bool(std::span<const std::int16_t>)>& write);

} // namespace playback
