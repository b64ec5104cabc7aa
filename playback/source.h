// What the player plays: a file of any kind the suite reads, as tracks x phrases of streams of
// 16-bit frames at its own rate. A WAVE, AIFF, MP3 or VOQ file is one track of one phrase (with
// its loop, when it has one); a JOV container is every track of every phrase. Opening checks
// the file and notes what its readers need (a VOQ stream's seek points, a container's phrase
// offsets); the frames are decoded by a reader as they are read, a piece at a time, so memory
// does not grow with the file. One table of openers, one per kind; the kind is decided once,
// from the file's name (KindOfPath, which the converter's probe uses too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace playback {

struct Loop {
    std::uint64_t start = 0; // first frame of the loop body
    std::uint64_t end = 0;   // first frame after it
};

struct Stream {
    unsigned channels = 0;
    std::uint64_t frames = 0;
    std::optional<Loop> loop; // a VOQ stream's loop block, in its own frames
};

// Every track of a source's phrase read in step, forward in pieces, and moved to any frame
// exactly: the frames are the ones a read from the start gives there.
class SourceReader {
  public:
    // The most frames one Read() gives.
    static constexpr std::size_t kMostFrames = 4096;

    virtual ~SourceReader() = default;
    // The next Read() starts at frame `frame` of `phrase` (both within the source).
    [[nodiscard]] virtual bool Seek(unsigned phrase, std::uint64_t frame) = 0;
    // The next `frames` frames (at most kMostFrames) of every track: track t's into out[t]
    // (frames x its channels, interleaved), silence past the end of its stream. False when the
    // file cannot be read or decoded (Error() says so, naming the file).
    [[nodiscard]] virtual bool Read(std::size_t frames, std::span<std::int16_t* const> out) = 0;
    [[nodiscard]] const std::string& Error() const { return error_; }

  protected:
    bool Fail(std::string what) {
        error_ = std::move(what);
        return false;
    }
    std::string error_;
};

// What a kind's readers need, noted when the file was opened.
class SourceData {
  public:
    virtual ~SourceData() = default;
    [[nodiscard]] virtual std::unique_ptr<SourceReader> Open(std::string& error) const = 0;
};

struct Source {
    std::string path;
    std::string kind; // "wav", "aiff", "mp3", "voq" or "jov"
    std::uint32_t sample_rate = 0;
    std::vector<unsigned> track_channels; // 1 or 2 per track
    struct Phrase {
        std::uint64_t frames = 0;   // the longest of its streams; shorter ones end in silence
        std::vector<Stream> tracks; // one per track
        // The loop every track of a container's phrase plays by, in step: that of the first
        // track whose stream carries one (a game loops the phrase, not a track).
        std::optional<Loop> loop;
    };
    std::vector<Phrase> phrases;
    std::optional<Loop> loop; // a lone stream's loop (VOQ loop block, WAVE smpl, AIFF sustain loop)
    bool key_needed = false;  // the opening failed because the file is scrambled and no key was given
    std::shared_ptr<const SourceData> data;

    [[nodiscard]] bool Container() const { return kind == "jov"; }
    [[nodiscard]] unsigned Tracks() const { return static_cast<unsigned>(track_channels.size()); }
    // A reader of the source at the first frame of its first phrase; null with `error`. Each
    // reader has a position of its own: a player and a picture may read the same source.
    [[nodiscard]] std::unique_ptr<SourceReader> OpenReader(std::string& error) const;
};

// Room for one Read() of every track of a source: track t's samples in `tracks[t]`, and the
// pointers Read() takes.
struct ReadRoom {
    explicit ReadRoom(const Source& source);
    std::vector<std::vector<std::int16_t>> tracks;
    std::vector<std::int16_t*> to;
};

struct OpenOptions {
    std::string key; // of a scrambled VOQ stream or JOV container; empty: none
};

struct SourceKind {
    std::string_view kind;
    // Opens and checks the file as `source`; false with `error` ("<path>: <what happened>").
    bool (*open)(const std::string& path, const OpenOptions& options, Source& source, std::string& error);
};

// Every kind the player reads.
[[nodiscard]] std::span<const SourceKind> SourceKinds();

// The kind a file's extension names (.wav, .aif/.aiff, .mp3, .voq, .jov/.bin), or "".
[[nodiscard]] std::string KindOfPath(std::string_view path);

// Opens `path` as `kind` (from KindOfPath); false with `error` for a kind it has no opener for.
[[nodiscard]] bool OpenSource(const std::string& path, std::string_view kind, const OpenOptions& options,
                              Source& source, std::string& error);

// Every frame of a lone stream (phrase 1, track 1), for work that needs them all at once.
[[nodiscard]] bool ReadWholeStream(const Source& source, std::vector<std::int16_t>& pcm, std::string& error);

} // namespace playback
