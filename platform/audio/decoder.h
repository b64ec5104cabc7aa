// Decoders behind the layer's file streams: MP3 through libmpg123 (gapless) and the
// PCM files libsndfile reads (WAVE, AIFF, ...), both as interleaved 32-bit float.
// The library error codes are turned into the layer's codes here, at the one place
// that calls the libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sondrel::audio {

class Decoder {
  public:
    virtual ~Decoder() = default;
    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    // Sample frames in the whole stream; -1 when unknown.
    std::int64_t frames() const { return frames_; }
    // Decodes up to max_frames frames into out; the count, 0 at the end of the stream,
    // -1 when the source cannot be read or decoded (error() then holds the layer's code).
    [[nodiscard]] virtual std::int64_t Read(float* out, std::int64_t max_frames) = 0;
    // The next Read() starts at frame `frame` (at most frames()), exactly: the frames are those
    // a read from the start gives there. False when the stream cannot be moved (error() says why).
    [[nodiscard]] virtual bool Seek(std::int64_t frame) = 0;
    int error() const { return error_; }
    // The decoding library's own description of the last failure, for the log.
    const std::string& error_text() const { return error_text_; }

  protected:
    int sample_rate_ = 0;
    int channels_ = 0;
    std::int64_t frames_ = -1;
    int error_ = 0;
    std::string error_text_;
};

struct OpenResult {
    std::unique_ptr<Decoder> decoder; // null on failure
    int error = 0;                    // the layer's error code on failure
    std::string error_text;
};

// Opens the part of the file at path (UTF-8) that starts at offset and runs for length
// bytes (0: to the end) and picks the decoder by the content, never by the name.
[[nodiscard]] OpenResult OpenDecoder(const std::string& path, std::uint64_t offset, std::uint64_t length);

// Opens an MPEG audio file only (no other kind), as the MP3 reader checks validity.
[[nodiscard]] OpenResult OpenMpegDecoder(const std::string& path, bool scan_length);

} // namespace sondrel::audio
