// The chain objects of the encode engine. Every node owns n ring pipes over buffers of
// its working size plus a 4096-byte mirror zone, and n source and n sink slots; Open,
// Close, Pump and Drain of the base forward to every source, then every sink.
//   AudioFileReader: one pipe per channel, filled with 16-bit samples from the file.
//   TrackEncoder:    one pipe, the VOQ streams of its track, one per phrase.
//   JovOutputFile:   one pipe whose data is written to the output file: 256 KiB, or more
//                    when one multiplexer step of the run's tracks needs more.
// Buffers are made by Init and the file by Open; nothing allocates while pumping.
#pragma once

#include "audio_input/file_stream.h"
#include "engine/encode_engine.h"
#include "runtime/stream_pipe.h"
#include "voq/voq_encoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audio_input {
class AudioFile;
}

namespace engine {

inline constexpr std::int32_t kPipeMirror = 4096;        // bytes after every pipe buffer
inline constexpr std::int32_t kReaderPipeSize = 0x10000; // per channel
inline constexpr std::int32_t kTrackPipeSize = 0x10000;
inline constexpr std::int32_t kOutputPipeSize = 0x40000; // at least; see JovOutputFile::FitTracks
inline constexpr std::size_t kPipeAlignment = 4096;      // pipe buffers start on a page
inline constexpr int kReaderFrames = 16384;              // frames read per pump at most
inline constexpr std::int32_t kLargestWrite = 0x7FFFFFFF;
// Read-ahead memory of all inputs of a run together: each input's file stream gets the
// largest blocks that fit its share, so a run of many tracks stays as flat as one of a few.
inline constexpr std::size_t kReadAheadBudget = std::size_t{24} << 20;

class StreamNode {
  public:
    StreamNode() = default;
    virtual ~StreamNode(); // Release
    StreamNode(const StreamNode&) = delete;
    StreamNode& operator=(const StreamNode&) = delete;

    // Makes the buffers, pipes and slot tables. kEncodeAlreadyInitialized the second time,
    // kEncodeNoMemory when memory or pipe records run out.
    [[nodiscard]] virtual std::int32_t Init(std::int32_t working_size, int pipe_count);
    // Closes when opened, destroys the pipes and frees everything.
    virtual void Release();
    [[nodiscard]] virtual std::int32_t Open();
    virtual std::int32_t Close();
    [[nodiscard]] virtual std::int32_t Pump(int step);
    [[nodiscard]] virtual std::int32_t Drain(int step);

    // Null when out of range.
    [[nodiscard]] QlPipe* GetPipe(int index) const;
    // kNodeNoSuchIndex when out of range.
    [[nodiscard]] std::int32_t SetSource(int index, StreamNode* source);
    void ClearSource(int index);
    // Bytes in the data lane of pipe `index` (0 when out of range).
    [[nodiscard]] std::int32_t DataBytes(int index) const;
    [[nodiscard]] int PipeCount() const { return pipe_count_; }
    [[nodiscard]] bool initialised() const { return initialised_; }
    [[nodiscard]] bool opened() const { return opened_; }
    // What the last failure was, naming the file, or empty.
    [[nodiscard]] const std::string& detail() const { return detail_; }

  protected:
    // Gives pipe `index` a buffer of at least `working_size` bytes (it must be empty);
    // kEncodeNoMemory, with the old pipe kept, when memory or a pipe record runs out.
    [[nodiscard]] std::int32_t GrowPipe(int index, std::int32_t working_size);

    std::string detail_;
    bool opened_ = false;

  private:
    // Runs `op` on every source, then every sink; stops at the first failure.
    [[nodiscard]] std::int32_t Forward(std::int32_t (StreamNode::*op)(int), int step);
    [[nodiscard]] std::int32_t OpenStep(int);

    // Kernel copies into buffers off a cache-line boundary are several times slower.
    struct PageFree {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPipeAlignment}); }
    };
    using PageBuffer = std::unique_ptr<std::uint8_t[], PageFree>;
    [[nodiscard]] static PageBuffer NewPageBuffer(std::size_t bytes);
    struct PipeBuffer {
        PageBuffer memory;
        QlPipe* pipe = nullptr;
        std::int32_t working_size = 0;
    };
    std::vector<PipeBuffer> pipes_;
    std::vector<StreamNode*> sources_;
    std::vector<StreamNode*> sinks_;
    int source_count_ = 0;
    int sink_count_ = 0;
    int pipe_count_ = 0;
    bool initialised_ = false;
};

class AudioFileReader final : public StreamNode {
  public:
    AudioFileReader();
    ~AudioFileReader() override;

    // More than two channels: kReaderTooManyChannels.
    [[nodiscard]] std::int32_t Init(std::int32_t working_size, int channels) override;
    void SetPath(std::string path) { path_ = std::move(path); }
    [[nodiscard]] const std::string& path() const { return path_; }
    // An open descriptor to write into instead of creating the file at the path (which then
    // only names it); the node owns it from here on.
    void SetDescriptor(int fd);
    // The frames the file held when it was probed: Open refuses a file that holds fewer since.
    void SetExpectedFrames(std::int64_t frames) { expected_frames_ = frames; }
    // The block size the file is read in from the next Open on.
    void SetReadBlockSize(std::size_t bytes) { read_block_size_ = bytes; }
    // Opens the file at frame 0 (kReaderCannotOpen).
    [[nodiscard]] std::int32_t Open() override;
    std::int32_t Close() override;
    // Reads as many frames as every channel pipe can take in one piece (at most 16384),
    // straight into the pipes. kEncodeUnexpected when the file cannot be read.
    [[nodiscard]] std::int32_t Pump(int step) override;
    // Frames delivered since Open.
    [[nodiscard]] std::int64_t frames_read() const { return frames_read_; }
    // Drops what the pipes hold and goes on reading at `frame` (kEncodeUnexpected when
    // the file is not open or cannot seek).
    [[nodiscard]] std::int32_t SeekFrame(std::int64_t frame);

  private:
    std::string path_;
    std::unique_ptr<audio_input::AudioFile> file_;
    std::size_t read_block_size_ = audio_input::FileStream::kBlockSize;
    int channels_ = 0;
    std::int64_t frames_read_ = 0;
    std::int64_t expected_frames_ = 0;
};

class TrackEncoder final : public StreamNode {
  public:
    ~TrackEncoder() override;

    [[nodiscard]] std::int32_t Init(std::int32_t working_size, int channels) override;
    // The reader's channel pipes, read by the VOQ encoder handle.
    void SetInput(int channel, QlPipe* pipe);
    void SetKeyString(const std::string* key) { key_ = key; }
    // The high-quality search for every stream, `wide` its wider form; set before Open.
    void SetHighQuality(bool high, bool wide = false) {
        high_quality_ = high;
        wide_search_ = wide;
    }
    // The handle sums each stream's coding energies (VOQQLE_SetMeasure); set before Open.
    void SetMeasure(bool measure) { measure_ = measure; }
    // The runner that encodes a high-quality stereo stream's second channel beside the first
    // (voq/voq_encoder.h); none by default. Set before Open.
    void SetChannelRunner(VoqqleChannelRunner runner, void* context) {
        runner_ = runner;
        runner_context_ = context;
    }
    // Opens the source, then creates the handle (kTrackHandleFailed when none is free).
    [[nodiscard]] std::int32_t Open() override;
    std::int32_t Close() override;
    // Sets the stream values and re-arms the handle; kEncodeUnexpected when a value is refused.
    // Without a `cutoff` the header's stays as it was (500 unless set before); without a
    // `loop` the stream has none.
    [[nodiscard]] std::int32_t Arm(std::uint32_t samples, std::uint32_t sample_rate, int channels,
                                   std::optional<std::uint16_t> cutoff = std::nullopt,
                                   const PhraseLoop* loop = nullptr);
    // One turn of the handle: what it took and gave.
    VoqqleStep Execute();
    // 0 before Open, else the handle's state (1 header pending, 2 encoding, 3 finished).
    [[nodiscard]] int State() const;
    [[nodiscard]] std::uint32_t armed_samples() const { return armed_samples_; }
    [[nodiscard]] VoqqleHandle* handle() const { return handle_; }

  private:
    int channels_ = 0;
    QlPipe* inputs_[2] = {};
    VoqqleHandle* handle_ = nullptr;
    const std::string* key_ = nullptr; // the core's key; empty: no scrambling
    bool high_quality_ = false;
    bool measure_ = false;
    bool wide_search_ = false;
    VoqqleChannelRunner runner_ = nullptr;
    void* runner_context_ = nullptr;
    std::uint32_t armed_samples_ = 0;
};

class JovOutputFile final : public StreamNode {
  public:
    ~JovOutputFile() override;

    void SetPath(std::string path) { path_ = std::move(path); }
    [[nodiscard]] const std::string& path() const { return path_; }
    // An open descriptor to write into instead of creating the file at the path (which then
    // only names it); the node owns it from here on.
    void SetDescriptor(int fd);
    // Grows the pipe, before the run, to the largest step the multiplexer can write for
    // the plan's inputs as tracks: the multiplexer writes a step only once all of it fits.
    [[nodiscard]] std::int32_t FitTracks(const EncodeInfo& info);
    // Opens the sources, then takes the given descriptor or creates (truncates) the file
    // (kOutputCannotOpen).
    [[nodiscard]] std::int32_t Open() override;
    // Closes the file; kEncodeUnexpected when the system reports that it could not.
    std::int32_t Close() override;
    // Writes one chunk of the pipe's data lane; kEncodeUnexpected on a short write.
    [[nodiscard]] std::int32_t Drain(int step) override;
    [[nodiscard]] std::int64_t bytes_written() const { return bytes_written_; }

  private:
    std::string path_;
    int fd_ = -1;
    int given_fd_ = -1; // SetDescriptor's, until Open takes it
    std::int64_t bytes_written_ = 0;
};

} // namespace engine
