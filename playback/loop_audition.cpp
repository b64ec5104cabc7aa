/*
 * Builds a copy of a lone stream whose loop has been found, fitted or crossfaded, with its samples
 * in memory. ShapeLoopForAudition reads the stream into one buffer, settles the loop points,
 * blends the seam around them, and then moves the buffer into a MemoryData that becomes the copy's
 * data. Readers opened from that data share the buffer, while each keeps its own position.
 * SeamLeadFrame stands apart: it needs only loop points and phrase lengths to work out where a
 * play should start.
 */
#include "playback/loop_audition.h"

#include "loop/loop_seam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace playback {

namespace {

namespace loop = sondrel::loop;

// Frames in memory, read like a file.
class MemoryData final : public SourceData, public std::enable_shared_from_this<MemoryData> {
  public:
    MemoryData(std::vector<std::int16_t> pcm, unsigned channels)
        : pcm_(std::move(pcm)), channels_(channels) {}
    [[nodiscard]] std::unique_ptr<SourceReader> Open(std::string& error) const override;

    // Interleaved, so frame f begins at index f * channels_.
    std::vector<std::int16_t> pcm_;
    unsigned channels_;
};

// Keeps at_ at or below the number of frames held: Seek clamps to it and Read adds only what it
// copied. The subtraction in Read relies on this, as it is unsigned and would wrap.
class MemoryReader final : public SourceReader {
  public:
    explicit MemoryReader(std::shared_ptr<const MemoryData> data) : data_(std::move(data)) {}
    // The phrase number is ignored because the data is a single stream. A frame past the end is no
    // error; the reads that follow give silence.
    bool Seek(unsigned, std::uint64_t frame) override {
        at_ = std::min<std::uint64_t>(frame, data_->pcm_.size() / data_->channels_);
        return true;
    }
    bool Read(std::size_t frames, std::span<std::int16_t* const> out) override {
        const unsigned c = data_->channels_;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames, data_->pcm_.size() / c - at_));
        std::copy_n(data_->pcm_.data() + at_ * c, n * c, out[0]);
        // The rest of the request is zeroed, so the caller gets as many frames as it asked for:
        // with 100 left and 256 asked for, 100 are copied and 156 are silent.
        std::fill(out[0] + n * c, out[0] + frames * c, std::int16_t{0});
        at_ += n;
        return true;
    }

  private:
    // Shared ownership keeps the samples alive while a reader is open, even if the Source they
    // came from is gone.
    std::shared_ptr<const MemoryData> data_;
    std::uint64_t at_ = 0;
};

std::unique_ptr<SourceReader> MemoryData::Open(std::string&) const {
    // shared_from_this needs an object that a shared_ptr already owns, so a MemoryData has to be
    // made with make_shared, as ShapeLoopForAudition does.
    return std::make_unique<MemoryReader>(shared_from_this());
}

std::string Fixed(double v, int decimals) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the string is built from the start and end pointers.
    return {text, r.ptr};
}

// "2.000 s to 6.803 s (frames 88200 to 300000)"
std::string Span(loop::LoopPoints p, int rate) {
    return Fixed(static_cast<double>(p.start) / rate, 3) + " s to " +
           Fixed(static_cast<double>(p.end) / rate, 3) + " s (frames " + std::to_string(p.start) + " to " +
           std::to_string(p.end) + ")";
}

constexpr std::uint64_t kSeamLeadSeconds = 2;

// Rounds to the nearest frame: 10 ms at 44100 Hz are 441 frames.
std::int64_t Frames(double ms, int rate) {
    return std::llround(ms * rate / 1000);
}

} // namespace

// `shaped` is assigned only after the last check, so a false return leaves it as it was. `lines`
// may already have the found loop by then.
bool ShapeLoopForAudition(const Source& source, const LoopShape& shape, Source& shaped,
                          std::vector<std::string>& lines, std::string& error) {
    if (source.Container()) {
        error = source.path + ": a container's loops are its phrases: there is no loop to fit";
        return false;
    }
    if (!source.loop && !shape.find) {
        error = source.path + ": the stream has no loop to fit or crossfade";
        return false;
    }
    std::vector<std::int16_t> pcm;
    if (!ReadWholeStream(source, pcm, error)) return false;
    const unsigned channels = source.track_channels[0];
    const int rate = static_cast<int>(source.sample_rate);
    const loop::Frames frames{pcm, static_cast<int>(channels), rate};
    loop::LoopPoints points;
    if (shape.find) {
        const std::int64_t from = static_cast<std::int64_t>(std::llround(shape.find_from * rate));
        const std::int64_t to =
            shape.find_to < 0 ? frames.count()
                              : std::min<std::int64_t>(frames.count(), std::llround(shape.find_to * rate));
        const std::optional<loop::FitResult> found = loop::FindLoop(frames, from, to, rate); // at least 1 s
        if (!found) {
            // `to` is held to the stream's length but `from` is not, so the larger of the two is
            // printed to keep the range from running backwards.
            error = source.path + ": no loop of at least 1 s lies in " +
                    Fixed(static_cast<double>(from) / rate, 3) + " s to " +
                    Fixed(static_cast<double>(std::max(from, to)) / rate, 3) + " s";
            return false;
        }
        points = found->loop;
        lines.push_back("loop found from " + Span(points, rate) + ", seam " +
                        loop::SeamFigureText(found->after_db));
    } else {
        points = {static_cast<std::int64_t>(source.loop->start), static_cast<std::int64_t>(source.loop->end)};
    }
    // Found points go through this check as well as the stream's own, before the fit or the
    // crossfade works on them.
    if (!loop::LoopFits(frames, points)) {
        error = source.path + ": the loop " + Span(points, rate) + " is too short to fit or crossfade";
        return false;
    }
    if (shape.fit) {
        const bool zero = *shape.fit == loop::FitMode::kZeroCrossing;
        const loop::FitResult fit =
            loop::FitLoop(frames, points, *shape.fit, Frames(shape.fit_range_ms, rate));
        if (fit.moved) {
            lines.push_back(std::string("loop fitted to ") + (zero ? "zero crossings" : "the best match") +
                            ": start " + std::to_string(points.start) + " -> " +
                            std::to_string(fit.loop.start) + ", end " + std::to_string(points.end) + " -> " +
                            std::to_string(fit.loop.end) + ", seam " + loop::SeamFigureText(fit.before_db) +
                            " -> " + loop::SeamFigureText(fit.after_db));
        } else {
            lines.push_back("loop kept at " + Span(points, rate) + " (" + fit.kept_because + "), seam " +
                            loop::SeamFigureText(fit.before_db));
        }
        // Replaced only now because the lines above still print the old points, and before the
        // crossfade because that has to blend around the new ones.
        points = fit.loop;
    }
    if (shape.crossfade_ms > 0) {
        const loop::CrossfadeResult fade = loop::CrossfadeLoop(pcm, static_cast<int>(channels), rate, points,
                                                               Frames(shape.crossfade_ms, rate));
        if (fade.fade_frames == 0)
            lines.emplace_back("seam not crossfaded: the loop starts at the first frame");
        else
            lines.push_back("seam crossfaded over " +
                            Fixed(static_cast<double>(fade.fade_frames) * 1000 / rate, 1) + " ms, seam " +
                            loop::SeamFigureText(fade.before_db) + " -> " +
                            loop::SeamFigureText(fade.after_db));
    }
    shaped = source;
    // The loop is held for the source and again for its single track, so both are set to the same
    // points.
    shaped.loop = Loop{static_cast<std::uint64_t>(points.start), static_cast<std::uint64_t>(points.end)};
    shaped.phrases[0].tracks[0].loop = shaped.loop;
    shaped.data = std::make_shared<MemoryData>(std::move(pcm), channels);
    return true;
}

// With 44100 Hz and a loop from 88200 to 300000 the lead is 88200 frames and the result 211800. A
// loop from 1000 to 45100 is shorter than the lead, so the result is its start, 1000.
std::optional<std::uint64_t> SeamLeadFrame(const Source& source, unsigned first_phrase) {
    const std::uint64_t lead = kSeamLeadSeconds * source.sample_rate;
    if (!source.Container()) {
        if (!source.loop) return std::nullopt;
        return source.loop->end - std::min(lead, source.loop->end - source.loop->start);
    }
    // A container reaches the first looped phrase's seam after the phrases before it, each played
    // once.
    std::uint64_t before = 0;
    for (std::size_t p = first_phrase; p < source.phrases.size(); ++p) {
        const Source::Phrase& phrase = source.phrases[p];
        if (phrase.loop)
            return before + phrase.loop->end - std::min(lead, phrase.loop->end - phrase.loop->start);
        before += phrase.frames;
    }
    return std::nullopt;
}

} // namespace playback
