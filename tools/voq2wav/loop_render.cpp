/*
 * Plays a loop out into a stream of samples: everything up to the loop's end, the further passes,
 * and then either the rest of the recording or a fade over the continuing loop. RenderLoops hands
 * all of it to `write` in order and stops with false as soon as `write` returns false. FadeFrames
 * turns a fade's length in seconds into the frame count such a plan holds.
 */
#include "tools/voq2wav/loop_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace voq2wav {

std::uint64_t FadeFrames(double seconds, std::uint32_t sample_rate) {
    return static_cast<std::uint64_t>(std::llround(seconds * sample_rate));
}

bool RenderLoops(std::span<const std::int16_t> pcm, unsigned channels, const LoopPlan& plan,
                 const std::function<bool(std::span<const std::int16_t>)>& write) {
    const auto frames = [&](std::uint64_t from, std::uint64_t to) {
        return pcm.subspan(static_cast<std::size_t>(from * channels),
                           static_cast<std::size_t>((to - from) * channels));
    };
    if (!write(frames(0, plan.end))) return false; // the intro and the first pass
    for (std::uint32_t pass = 1; pass < plan.passes; ++pass) {
        if (!write(frames(plan.start, plan.end))) return false;
    }
    // Without a fade the frames after the loop follow, possibly none. With one they are never
    // used.
    if (plan.fade_frames == 0) return write(frames(plan.end, plan.total));

    constexpr std::size_t kPieceFrames = 4096;
    std::vector<std::int16_t> piece(kPieceFrames * channels);
    const std::uint64_t body = plan.end - plan.start;
    const std::uint64_t last = plan.fade_frames - 1; // the frame whose gain is 0
    std::uint64_t done = 0;
    while (done < plan.fade_frames) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceFrames, plan.fade_frames - done));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t k = done + i;
            // The fade goes round the loop again from its start: with start 10 and a body of 3
            // frames it reads 10, 11, 12, 10, 11. The body must not be empty, as it is the
            // divisor.
            const std::uint64_t source = plan.start + k % body;
            // gain (last - k) / last, in integers: exact at both ends.
            const std::int64_t num = static_cast<std::int64_t>(last - k);
            // For 5 fade frames a sample of 1000 becomes 1000, 750, 500, 250, 0. A fade of one
            // frame has last = 0; the divisor is then 1 and the frame is silent.
            const std::int64_t den = static_cast<std::int64_t>(std::max<std::uint64_t>(last, 1));
            for (unsigned ch = 0; ch < channels; ++ch) {
                const std::int64_t x = pcm[static_cast<std::size_t>(source * channels + ch)];
                piece[i * channels + ch] = static_cast<std::int16_t>(x * num / den);
            }
        }
        if (!write(std::span<const std::int16_t>(piece.data(), n * channels))) return false;
        done += n;
    }
    return true;
}

} // namespace voq2wav
