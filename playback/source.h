// What the player plays: a file of any kind the suite reads, decoded into 16-bit frames at its
// own rate, as tracks x phrases of streams. A WAVE, AIFF, MP3 or VOQ file is one track of one
// phrase (with its loop, when it has one); a JOV container is every track of every phrase.
// One table of openers, one per kind; the kind is decided once, from the file's name
// (KindOfPath, which the converter's probe uses too), and readers open files through
// OpenSource().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace playback {

struct Stream {
    unsigned channels = 0;
    std::uint64_t frames = 0;
    std::vector<std::int16_t> pcm; // frames x channels, interleaved
};

struct Loop {
    std::uint64_t start = 0; // first frame of the loop body
    std::uint64_t end = 0;   // first frame after it
};

struct Source {
    std::string path;
    std::string kind; // "wav", "aiff", "mp3", "voq" or "jov"
    std::uint32_t sample_rate = 0;
    std::vector<unsigned> track_channels; // 1 or 2 per track
    struct Phrase {
        std::uint64_t frames = 0;   // the longest of its streams; shorter ones end in silence
        std::vector<Stream> tracks; // one per track
    };
    std::vector<Phrase> phrases;
    std::optional<Loop> loop; // a lone stream's loop (VOQ loop block, WAVE smpl, AIFF sustain loop)

    [[nodiscard]] bool Container() const { return kind == "jov"; }
    [[nodiscard]] unsigned Tracks() const { return static_cast<unsigned>(track_channels.size()); }
};

struct OpenOptions {
    std::string key; // of a scrambled VOQ stream or JOV container; empty: none
};

struct SourceKind {
    std::string_view kind;
    // Decodes the file into `source`; false with `error` ("<path>: <what happened>").
    bool (*open)(const std::string& path, const OpenOptions& options, Source& source, std::string& error);
};

// Every kind the player reads.
[[nodiscard]] std::span<const SourceKind> SourceKinds();

// The kind a file's extension names (.wav, .aif/.aiff, .mp3, .voq, .jov/.bin), or "".
[[nodiscard]] std::string KindOfPath(std::string_view path);

// Opens `path` as `kind` (from KindOfPath); false with `error` for a kind it has no opener for.
[[nodiscard]] bool OpenSource(const std::string& path, std::string_view kind, const OpenOptions& options,
                              Source& source, std::string& error);

} // namespace playback
