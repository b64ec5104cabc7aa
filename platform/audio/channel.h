// The layer's channels: a decoding stream over a Decoder, and a decoding mixer that
// resamples (libsoxr) and remixes its one source. Both hand out float frames through
// Pull, which also feeds the channel's WAV writer; GetData serves callers in whole
// frames of the channel's own sample format. A stream decodes a few blocks ahead on a
// thread of its own (DecodeAhead), so decoding overlaps with resampling and writing.
#pragma once

#include "platform/audio/decode_ahead.h"
#include "platform/audio/decoder.h"
#include "platform/audio/sample_format.h"
#include "platform/audio/wav_writer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct soxr;

namespace sondrel::audio {

// Frames a channel produces per step; its buffers are sized for this once.
inline constexpr std::int64_t kBlockFrames = 4096;

class Channel {
  public:
    Channel(int sample_rate, int channels, SampleFormat format);
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Serialises every call on this channel. A mixer holds its own lock while it pulls
    // from its source, so locks are taken mixer first, then source.
    std::mutex mutex;

    // The rest is used with mutex held.
    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    SampleFormat format() const { return format_; }
    std::size_t frame_bytes() const { return static_cast<std::size_t>(channels_ * BytesPerSample(format_)); }
    bool active() const { return !ended_ && failure_ == 0; }
    int failure() const { return failure_; }
    // The system's error number behind the last failure of the channel's file, or 0.
    int file_error() const { return file_error_; }
    std::uint64_t frames_out() const { return frames_out_; }
    bool has_writer() const { return writer_ != nullptr; }
    virtual bool is_mixer() const { return false; }
    // Frames of the whole channel; -1 when unknown.
    virtual std::int64_t length_frames() const { return -1; }

    // Up to max_frames (at most kBlockFrames) float frames into out: the count, 0 once
    // the channel has ended, -1 after a failure (failure() tells which).
    [[nodiscard]] std::int64_t PullLocked(float* out, std::int64_t max_frames);
    // Fills buffer with whole frames in the channel's format: bytes written, or -1 with *error set.
    [[nodiscard]] std::int64_t GetDataLocked(void* buffer, std::size_t length, int* error);
    // Attaches a WAV writer; 0 or the layer's error code.
    [[nodiscard]] int StartWriterLocked(const std::string& path, SampleFormat format);
    // Completes the writer (size fields final) and lets go of sources and decoders; the
    // channel then behaves as ended. False when the writer could not complete its file.
    bool ReleaseLocked();

  protected:
    // Produces up to max_frames float frames: count, 0 at the end, -1 on failure with *error set.
    virtual std::int64_t Produce(float* out, std::int64_t max_frames, int* error) = 0;
    virtual void Release() {}

  private:
    int sample_rate_;
    int channels_;
    SampleFormat format_;
    bool ended_ = false;
    int failure_ = 0;
    int file_error_ = 0;
    std::uint64_t frames_out_ = 0;
    std::unique_ptr<WavWriter> writer_;
    std::vector<float> scratch_; // GetDataLocked's float frames before conversion
};

class StreamChannel final : public Channel {
  public:
    // mono: hand out the mean of the decoder's channels.
    StreamChannel(std::unique_ptr<Decoder> decoder, bool mono, SampleFormat format);
    ~StreamChannel() override;
    std::int64_t length_frames() const override { return frames_; }
    // The mixer this stream is plugged into (0 when none).
    std::uint32_t mixer = 0;

  private:
    std::int64_t Produce(float* out, std::int64_t max_frames, int* error) override;
    void Release() override;
    // Decodes (and mixes to mono) on the decoding thread.
    std::int64_t Decode(float* out, std::int64_t max_frames, int* error);

    std::unique_ptr<Decoder> decoder_;
    std::int64_t frames_;    // the decoder's length, copied so the decoding thread has the decoder to itself
    std::vector<float> mix_; // decoder frames before the mono mix
    std::unique_ptr<DecodeAhead> ahead_; // goes before decoder_, which it uses
};

class MixerChannel final : public Channel {
  public:
    MixerChannel(int sample_rate, int channels, SampleFormat format, bool end_with_source);
    ~MixerChannel() override;
    bool is_mixer() const override { return true; }
    bool has_source() const { return source_ != nullptr; }
    // Plugs the source in (once); 0 or the layer's error code.
    [[nodiscard]] int SetSourceLocked(std::shared_ptr<StreamChannel> source);

  private:
    std::int64_t Produce(float* out, std::int64_t max_frames, int* error) override;
    void Release() override;
    // Decodes and resamples the next piece into pending_; false with *error on failure.
    bool Refill(int* error);

    bool end_with_source_;
    std::shared_ptr<StreamChannel> source_;
    int mid_channels_ = 0;            // channels while resampling: min(source, target), 1 for mono
    soxr* resampler_ = nullptr;       // null when the rates are equal
    std::vector<float> in_;           // source frames
    std::vector<float> mid_;          // source frames remixed to mid_channels_
    std::vector<float> out_;          // resampled frames
    const float* mid_data_ = nullptr; // in_ or mid_
    std::int64_t mid_count_ = 0, mid_pos_ = 0;
    const float* pending_ = nullptr; // frames ready for the target remix
    std::int64_t pending_count_ = 0, pending_pos_ = 0;
    bool source_done_ = false; // the source has ended
    bool drained_ = false;     // ... and the resampler has given its tail
};

} // namespace sondrel::audio
