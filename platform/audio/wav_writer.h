// The WAV writer the layer attaches to a channel: takes the channel's float frames,
// converts them to the file's sample format and writes them behind a canonical
// 44-byte header whose size fields are set when the writer is closed.
#pragma once

#include "platform/audio/sample_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sondrel::audio {

class WavWriter {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter(); // closes the file as Close does

    // Creates (or truncates) the file at path (UTF-8); 0 or the errno of the failure.
    [[nodiscard]] int Create(const std::string& path, int sample_rate, int channels, SampleFormat format);
    // Appends frames of interleaved float samples; false when the file cannot be
    // written or would grow past what a WAVE header can state (nothing more is written then).
    [[nodiscard]] bool Write(const float* frames, std::size_t frame_count);
    // Writes what is buffered, sets the size fields and closes; false on a write failure.
    bool Close();

    bool failed() const { return failed_; }
    // The system's error number behind the failure (EFBIG past what a header can state), or 0.
    int error_number() const { return error_number_; }
    std::uint64_t data_bytes() const { return data_bytes_; }

  private:
    bool Flush();

    int fd_ = -1;
    int channels_ = 0;
    int sample_rate_ = 0;
    SampleFormat format_ = SampleFormat::kS16;
    std::uint64_t data_bytes_ = 0;
    std::vector<std::uint8_t> buffer_; // converted samples not yet written
    std::size_t buffered_ = 0;
    bool failed_ = false;
    int error_number_ = 0;
};

} // namespace sondrel::audio
