// A looped stream played out into a plain file: the intro, the loop body as many times as
// asked for in all, then either a fade-out over further passes of the body or, without a
// fade, the samples after the loop end (what a player gives when it leaves the loop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace voq2wav {

struct LoopPlan {
    std::uint64_t total = 0; // sample frames of the stream
    std::uint64_t start = 0; // first frame of the loop body
    std::uint64_t end = 0;   // first frame after it; start < end <= total
    std::uint32_t passes = 1;
    std::uint64_t fade_frames = 0; // 0: no fade, the tail follows the last pass

    // Frames of the rendered file.
    [[nodiscard]] std::uint64_t Frames() const {
        return start + std::uint64_t{passes} * (end - start) + (fade_frames > 0 ? fade_frames : total - end);
    }
};

// Frames of a fade of `seconds` at `sample_rate`, to the nearest frame.
[[nodiscard]] std::uint64_t FadeFrames(double seconds, std::uint32_t sample_rate);

// Hands the rendering of `pcm` (`plan.total` frames of `channels` interleaved samples) to
// `write` in pieces of whole frames; stops at the first false it returns. The fade's gain
// falls in a straight line from 1 to exactly 0 at its last frame, so the file ends in silence.
[[nodiscard]] bool RenderLoops(std::span<const std::int16_t> pcm, unsigned channels, const LoopPlan& plan,
                               const std::function<bool(std::span<const std::int16_t>)>& write);

} // namespace voq2wav
