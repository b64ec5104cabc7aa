// The audio file object: opens a RIFF WAVE or AIFF file, walks and checks its chunks, and delivers its
// sample frames as 16-bit values for the encoder (channels 0 and 1 only; more are skipped).
//
// Use:
//   audio_input::OpenError error;
//   auto file = audio_input::AudioFile::Open(path, &error);
//   if (!file) { /* error.code, error.message ("<path>: <what happened>") */ }
//   file->SampleRate(), file->Channels(), file->BitsPerSample(), file->TotalFrames(), file->Kind()
//   file->ReadFrames(interleaved, n)          // n frames, OutputChannels() values each
//   file->ReadFramesSplit(left, right, n)     // n values per channel buffer (mono: both get it)
//   file->SeekFrame(k)                        // next read starts at frame k
// Frames at or beyond TotalFrames() read as 0: a caller may ask for more than the file holds.
// TotalFrames() counts the frames the file really holds: a header that states more (a file cut
// off, an AIFF COMM count beyond its SSND data) keeps its count in StatedFrames().
// One object is used by one thread at a time; different objects may be used on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_input/file_stream.h"

namespace audio_input {

enum class FileKind { kWave = 1, kAiff = 2 };

enum class OpenErrorCode {
    kNone,
    kCannotOpen,    // no such file, no permission, not a regular file
    kReadFailed,    // the file could not be read
    kTooShort,      // 12 bytes or fewer
    kNotAudio,      // neither RIFF WAVE nor AIFF
    kBadChunk,      // a chunk too small, running past the end, or out of order
    kBadFormat,     // inconsistent or out-of-range format values
    kBadRate,       // a sample rate outside what any recording has
    kUnknownFormat, // a WAVE file whose samples are not integer PCM (float, A-law, compressed, ...)
};
// The encode engine reports kUnknownFormat as "Unknown audio format." (0x105) and every other code
// as "Can not open file." (0xF0000005).

struct OpenError {
    OpenErrorCode code = OpenErrorCode::kNone;
    std::string message; // "<path>: <what happened>"
};

// Markers and loops that the chunk walk records on the way. Phrase planning does not use them (it
// scans for markers itself); they are here for callers that want to show or check them.
struct CuePoint {
    uint32_t id = 0;
    uint32_t position = 0; // sample frame
};
struct SampleLoop {
    uint32_t id = 0;
    uint32_t start = 0; // sample frame
    uint32_t end = 0;   // sample frame, inclusive
    uint32_t type = 0;  // 0 forward, 1 alternating, 2 backward
};
struct AiffMarker {
    uint16_t id = 0;
    uint32_t position = 0; // sample frame
};
struct AiffLoop {
    int16_t play_mode = 0; // 0: off
    uint16_t begin_marker = 0;
    uint16_t end_marker = 0;
};
struct FileMarkers {
    std::vector<CuePoint> cue_points;     // WAVE cue chunk, at most 256
    uint32_t sample_loop_count = 0;       // WAVE smpl chunk's own loop count
    std::vector<SampleLoop> sample_loops; // at most 256, read only when the smpl chunk's sizes agree
    std::vector<AiffMarker> aiff_markers; // AIFF MARK chunk, at most 256
    uint16_t aiff_marker_count = 0;       // the MARK chunk's own count
    AiffLoop sustain_loop, release_loop;  // AIFF INST chunk
};

// What the chunk walk finds in a file, for callers that show it or plan from it without reading its
// samples. It also describes files that AudioFile::Open refuses for their content (samples that are
// not integer PCM, format values out of range or at odds), and `problem` says why Open would.
struct FileHeader {
    FileKind kind = FileKind::kWave;
    int format_tag = 0;      // WAVE format tag; 0 for AIFF
    int sub_format = 0;      // an extensible WAVE's sub-format tag (0 when unknown), else the format tag
    int64_t sample_rate = 0; // Hz, as stated (out of range in a file that `problem` names)
    int channels = 0;
    int bits = 0;              // bits per sample
    int block_align = 0;       // bytes per sample frame
    int64_t byte_rate = 0;     // as the fmt chunk states it (AIFF: block align x sample rate)
    int64_t data_bytes = 0;    // sample bytes the header states
    int64_t stated_frames = 0; // sample frames the header states
    int64_t total_frames = 0;  // sample frames the file really holds (at most the stated ones)
    bool size_wrapped = false; // a WAVE over 4 GiB read to its end (AudioFile::SizeWrapped)
    std::string compression;   // AIFF-C: the sample type COMM names ("NONE", "sowt", "fl32", ...); else empty
    FileMarkers markers;
    std::string problem; // why Open would refuse the file (without its path); empty when it reads
};

class AudioFile {
  public:
    // Walks the file's chunks only (a small read, no sample read): the header, or null for a file
    // that is no RIFF WAVE or AIFF at all, cannot be read or whose chunks are damaged (`error`).
    [[nodiscard]] static std::optional<FileHeader> ReadHeader(const std::string& path,
                                                              OpenError* error = nullptr);

    // Opens and parses the file; on success the read position is frame 0. On failure gives null and,
    // when `error` is given, what went wrong. The file is read in blocks of `read_block_size` bytes
    // (see FileStream::Open): a caller that reads many files at once asks for less.
    [[nodiscard]] static std::unique_ptr<AudioFile> Open(const std::string& path, OpenError* error = nullptr,
                                                         size_t read_block_size = FileStream::kBlockSize);

    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    [[nodiscard]] FileKind Kind() const { return kind_; }
    [[nodiscard]] int SampleRate() const { return sample_rate_; }           // Hz, 10 to 384000
    [[nodiscard]] int Channels() const { return channels_; }                // at least 1
    [[nodiscard]] int BitsPerSample() const { return bits_; }               // 1 to 32
    [[nodiscard]] int64_t TotalFrames() const { return total_frames_; }     // sample frames per channel
    [[nodiscard]] int64_t StatedFrames() const { return stated_frames_; }   // as the header says, >= total
    [[nodiscard]] bool HasSampleChunk() const { return has_sample_chunk_; } // a data (or SSND) chunk
    // True when the 32-bit sizes of a WAVE over 4 GiB had wrapped: its last chunk, data, was read
    // to the end of the file instead (WrappedSizeNotice says so).
    [[nodiscard]] bool SizeWrapped() const { return size_wrapped_; }
    [[nodiscard]] int BlockAlign() const { return block_align_; }              // bytes per sample frame
    [[nodiscard]] int FormatTag() const { return format_tag_; }                // WAVE format tag; 0 for AIFF
    [[nodiscard]] int64_t DataStart() const { return data_start_; }            // file offset of frame 0
    [[nodiscard]] int OutputChannels() const { return channels_ < 2 ? 1 : 2; } // values per frame delivered
    [[nodiscard]] const FileMarkers& Markers() const { return markers_; }
    [[nodiscard]] const std::string& Path() const { return stream_->Path(); }

    // Reads the next frame: channel 0 into `out0`, channel 1 into `out1`; a mono file gives its one
    // sample to both (they may be the same place). False when the file could not be read (Error()).
    [[nodiscard]] bool ReadFrame(int16_t* out0, int16_t* out1);
    // Reads the next `frames` frames interleaved, OutputChannels() values each.
    [[nodiscard]] bool ReadFrames(int16_t* interleaved, size_t frames);
    // Reads the next `frames` frames into one buffer per channel. For a mono file `ch1` may be null,
    // or a second buffer that receives the same samples.
    [[nodiscard]] bool ReadFramesSplit(int16_t* ch0, int16_t* ch1, size_t frames);

    // Sets the frame the next read starts at; any frame from 0 on (beyond the total, reads give 0).
    [[nodiscard]] bool SeekFrame(int64_t frame);
    [[nodiscard]] int64_t FramePosition() const { return frame_position_; }

    // Why the last read failed ("<path>: ..."), or empty.
    [[nodiscard]] const std::string& Error() const { return error_; }

    // Where delivered values go: frame i's channel 0 at out0[i * step], channel 1 at out1[i * step];
    // out1 null: channel 0 only. Public for the frame converters of the implementation.
    struct Outputs {
        int16_t* out0;
        int16_t* out1;
        size_t step;
        [[nodiscard]] Outputs From(size_t frame) const {
            return {out0 + frame * step, out1 ? out1 + frame * step : nullptr, step};
        }
    };
    // Converts `frames` whole frames that lie `block_align` bytes apart.
    using FrameReader = void (*)(const uint8_t* src, size_t frames, size_t block_align, const Outputs& out);

  private:
    friend class AudioFileParser;
    explicit AudioFile(std::unique_ptr<FileStream> stream);
    [[nodiscard]] bool ReadInto(const Outputs& out, size_t frames);

    std::unique_ptr<FileStream> stream_;
    FileKind kind_ = FileKind::kWave;
    int format_tag_ = 0;
    int sample_rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    int block_align_ = 0;
    int64_t total_frames_ = 0;  // frames that lie inside the sample data chunk and the file
    int64_t stated_frames_ = 0; // frames the header states
    bool has_sample_chunk_ = false;
    bool size_wrapped_ = false;
    int64_t data_start_ = 0;
    int64_t frame_position_ = 0;
    FrameReader fast_reader_ = nullptr;    // 8- and 16-bit files of one or two channels only
    FrameReader general_reader_ = nullptr; // every file
    std::vector<uint8_t> straddle_;        // one frame that crosses a stream block boundary
    FileMarkers markers_;
    std::string error_;
};

// The loop a stream can keep of the file's own: the first forward loop of a WAVE sampler chunk,
// or the AIFF sustain loop when it plays forward between two markers the file has. Others (played
// backward or back and forth) have no stream form.
struct ForwardLoop {
    uint64_t start = 0; // first sample frame of the loop
    uint64_t end = 0;   // first sample frame after it (the sampler chunk's inclusive end + 1)
    std::string what;   // which of the file's loops it is: "the source's sampler loop 1 of 2 (smpl)"
};
[[nodiscard]] std::optional<ForwardLoop> FindForwardLoop(const FileMarkers& markers);

// What a tool says when the file holds fewer frames than its header states:
// "\"<path>\": header says <stated> samples, the file holds <held>; encoding those".
[[nodiscard]] std::string FewerFramesNotice(const std::string& path, int64_t stated, int64_t held);
// The line of a file whose data chunk ran past its 32-bit size (SizeWrapped).
[[nodiscard]] std::string WrappedSizeNotice(const std::string& path, int64_t held);

} // namespace audio_input
