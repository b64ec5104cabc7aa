/*
 * Turns a place in the played-out stream into a place in the stored one. Segment does the
 * arithmetic, and both renderers walk through its runs until it gives one of no frames, which
 * marks the end. Nothing is kept between calls, so a play can begin at any frame.
 */
#include "playback/loop_plan.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace playback {

std::uint64_t LoopPlan::PassAt(std::uint64_t at) const {
    if (at < end) return 1;
    // The first pass ends at `end`, so counting starts from there: with a body from 100 to 300,
    // frame 300 gives pass 2 and frame 500 gives pass 3, unless `passes` caps it.
    const std::uint64_t pass = 1 + (at - end) / Body() + 1;
    return passes == 0 ? pass : std::min<std::uint64_t>(pass, passes);
}

LoopSegment Segment(const LoopPlan& plan, std::uint64_t at) {
    const std::uint64_t body = plan.Body();
    if (at < plan.end) return {at, plan.end - at, false, 0}; // the intro and the first pass
    const std::uint64_t after_first = at - plan.end;
    const std::uint64_t looped = plan.passes == 0 ? kEndless : std::uint64_t{plan.passes - 1} * body;
    if (after_first < looped) {
        const std::uint64_t in_body = after_first % body;
        return {plan.start + in_body, body - in_body, false, 0};
    }
    // With a body from 100 to 300, a total of 350 and 2 passes, frame 500 gives k = 0: the tail
    // from stream frame 300, or with a fade the body again from 100.
    const std::uint64_t k = after_first - looped; // frames after the last pass
    if (plan.fade_frames == 0) {
        const std::uint64_t tail = plan.total - plan.end;
        return k < tail ? LoopSegment{plan.end + k, tail - k, false, 0} : LoopSegment{};
    }
    if (k >= plan.fade_frames) return {};
    const std::uint64_t in_body = k % body;
    return {plan.start + in_body, std::min(body - in_body, plan.fade_frames - k), true, k};
}

std::uint64_t FadeFrames(double seconds, std::uint32_t sample_rate) {
    return static_cast<std::uint64_t>(std::llround(seconds * sample_rate));
}

std::size_t RenderLoopFrames(std::span<const std::int16_t> pcm, unsigned channels, const LoopPlan& plan,
                             std::uint64_t at, std::span<std::int16_t> out) {
    const std::size_t room = out.size() / channels;
    std::size_t done = 0;
    while (done < room) {
        const LoopSegment s = Segment(plan, at + done);
        if (s.frames == 0) break;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(s.frames, room - done));
        const std::int16_t* from = pcm.data() + s.source * channels;
        std::int16_t* to = out.data() + done * channels;
        if (!s.fading) {
            std::copy_n(from, n * channels, to);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                // The gain depends on the frame alone, so all channels of a frame fade alike.
                for (unsigned ch = 0; ch < channels; ++ch)
                    to[i * channels + ch] = Faded(from[i * channels + ch], s.fade_at + i, plan.fade_frames);
            }
        }
        done += n;
    }
    return done;
}

bool RenderLoops(std::span<const std::int16_t> pcm, unsigned channels, const LoopPlan& plan,
                 const std::function<bool(std::span<const std::int16_t>)>& write) {
    constexpr std::size_t kPieceFrames = 4096;
    std::vector<std::int16_t> piece;
    std::uint64_t at = 0;
    for (;;) {
        const LoopSegment s = Segment(plan, at);
        if (s.frames == 0) return true;
        if (!s.fading) {
            // One call may get a very long piece, such as the intro with the whole first pass.
            if (!write(pcm.subspan(static_cast<std::size_t>(s.source * channels),
                                   static_cast<std::size_t>(s.frames * channels))))
                return false;
            at += s.frames;
            continue;
        }
        piece.resize(kPieceFrames * channels);
        // Nothing unfaded follows once the fade has begun, so the pieces can run across seams
        // until the fade ends.
        const std::size_t n = RenderLoopFrames(pcm, channels, plan, at, piece);
        if (!write(std::span<const std::int16_t>(piece.data(), n * channels))) return false;
        at += n;
    }
}

} // namespace playback
