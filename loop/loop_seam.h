// How well a loop joins, and the tools that make it join better: fitting its points, an
// equal-power crossfade into the seam, and finding a loop in a region. Everything works on
// interleaved 16-bit frames in memory, so the converter, the player and the library measure
// the same frames the same way (for a VOQ stream: its decoded frames, what a game plays).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sondrel::loop {

// Interleaved 16-bit frames, channel 0 first.
struct Frames {
    std::span<const std::int16_t> samples;
    int channels = 1;
    int rate = 44100;

    [[nodiscard]] std::int64_t count() const {
        return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
    }
};

// A loop plays frames [start, end) again and again.
struct LoopPoints {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const LoopPoints&, const LoopPoints&) = default;
};

// The seam figure in dB, higher is better. W frames on each side of the seam (2.5 ms, at
// least 16) are compared:
//   the splice, what plays across the seam: y[k] = x[end + k] for k in [-W, 0), then
//   y[k] = x[start + k] for k in [0, W);
//   the material's own continuation on either side of it: before the seam, the frames
//   before start (x[start + k], k < 0), which lead into the loop start naturally; after the
//   seam, the frames from end (x[end + k], k >= 0), where the material goes on.
// A seam sounds seamless when the splice follows either continuation, so each half is
// judged alone: D_before = mean (x[end+k] - x[start+k])^2 over k in [-W, 0), D_after the
// same over k in [0, W), each over every channel and only over frames the source holds; a
// half that holds fewer than W/2 frames is not judged (a loop from frame 0 has no "before",
// one to the last frame no "after"). The figure is
//   10 log10(P / min(D_before, D_after)),  P = mean y[k]^2 over the whole splice,
// clamped to [kSeamFloorDb, kSeamCeilingDb] (an exact repetition gives the ceiling). A loop
// with neither half (over the whole source, or nearly) is judged another way: each side of the seam is
// compared with the straight line through the two frames next to it (x[start] against 2 x[end-1] - x[end-2]
// and x[end-1] against 2 x[start] - x[start+1]).
inline constexpr double kSeamCeilingDb = 120.0;
inline constexpr double kSeamFloorDb = -60.0;
[[nodiscard]] int SeamWindowFrames(int rate);
[[nodiscard]] double SeamFigureDb(const Frames& frames, LoopPoints loop);

// The same figure without the whole source in memory: the frames near the seam taken as they
// pass (a stream decoded piece by piece), then measured.
struct SeamWindows {
    SeamWindows(int channels, int rate, std::int64_t count, LoopPoints loop);
    // Frames [first, first + frames.size() / channels) of the source, interleaved.
    void Take(std::int64_t first, std::span<const std::int16_t> frames);
    [[nodiscard]] double FigureDb() const;

    int channels;
    int rate;
    std::int64_t count; // frames of the whole source
    LoopPoints loop;

  private:
    std::int64_t start_from = 0, end_from = 0; // the first frames of the two windows
    std::vector<std::int16_t> around_start, around_end;
};

// The figure as the log shows it: one decimal ("23.4 dB").
[[nodiscard]] std::string SeamFigureText(double db);

// Loop points that the frames can hold: 0 <= start < end <= count, end - start at least
// the shortest loop. Fitting never makes a loop shorter than that.
inline constexpr double kShortestLoopSeconds = 0.010;
[[nodiscard]] std::int64_t ShortestLoopFrames(int rate);
[[nodiscard]] bool LoopFits(const Frames& frames, LoopPoints loop);

} // namespace sondrel::loop
