/*
 * Turns interleaved float frames into a WAVE file on disk through one fixed-size buffer. Create
 * writes a 44-byte placeholder header, which leaves the file position where the samples begin.
 * Write converts frames into the buffer, and Flush appends it to the file when it fills. Close
 * flushes the rest, pads, then rewrites the header at offset 0 from the byte count that Flush
 * kept.
 */
#include "platform/audio/wav_writer.h"

#include "platform/audio/file_window.h"
#include "platform/format/wave_format.h"
#include "platform/os/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sondrel::audio {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

// 0, or the errno of the failed write.
int WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    return os::WriteAll(fd, p, n);
}

wave::Format FileFormat(int sample_rate, int channels, SampleFormat f) {
    wave::Format w;
    w.format_tag = f == SampleFormat::kF32 ? wave::kFormatFloat : wave::kFormatPcm;
    w.channels = static_cast<std::uint16_t>(channels);
    w.sample_rate = static_cast<std::uint32_t>(sample_rate);
    w.bits_per_sample = static_cast<std::uint16_t>(8 * BytesPerSample(f));
    return w;
}

} // namespace

// The result is lost here, so a caller that needs to know of a late write error calls Close itself
// first.
WavWriter::~WavWriter() {
    Close();
}

// A failure is reported only by the return value; failed() and error_number() don't record it.
int WavWriter::Create(const std::string& path, int sample_rate, int channels, SampleFormat format) {
    // Only a regular file can take the header that is written last.
    const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, /*size=*/nullptr);
    if (fd < 0) return -fd;
    fd_ = fd;
    sample_rate_ = sample_rate;
    channels_ = channels;
    format_ = format;
    buffer_.resize(kBufferBytes);
    // The header goes first with empty sizes; Close sets them.
    const auto header = wave::MakeHeader(FileFormat(sample_rate, channels, format), /*data_bytes=*/0);
    if (const int error = WriteAll(fd_, header.data(), header.size()); error != 0) {
        ::close(fd_);
        fd_ = -1;
        return error;
    }
    return 0;
}

bool WavWriter::Write(const float* frames, std::size_t frame_count) {
    if (failed_ || fd_ < 0) return false;
    const std::size_t frame_bytes = static_cast<std::size_t>(channels_ * BytesPerSample(format_));
    // Counts flushed and buffered bytes together and refuses the whole call before converting
    // anything, so no part of an oversized block is kept.
    if (data_bytes_ + buffered_ + frame_count * frame_bytes > wave::kMaxDataBytes) {
        failed_ = true;
        error_number_ = EFBIG;
        return false;
    }
    const std::size_t frames_per_buffer = buffer_.size() / frame_bytes;
    while (frame_count > 0) {
        // Frames are never split across flushes: with 6-byte frames the buffer takes 43690 frames
        // (262140 bytes) and the last 4 bytes stay unused.
        if (buffered_ + frame_bytes > buffer_.size() && !Flush()) return false;
        const std::size_t room = (buffer_.size() - buffered_) / frame_bytes;
        const std::size_t n = std::min({frame_count, room, frames_per_buffer});
        ConvertSamples(frames, n * static_cast<std::size_t>(channels_), format_, buffer_.data() + buffered_);
        buffered_ += n * frame_bytes;
        frames += n * static_cast<std::size_t>(channels_);
        frame_count -= n;
    }
    return true;
}

bool WavWriter::Flush() {
    if (buffered_ == 0) return true;
    if (const int error = WriteAll(fd_, buffer_.data(), buffered_); error != 0) {
        failed_ = true;
        error_number_ = error;
        return false;
    }
    // Counted only once the whole buffer is written, since Close takes the header's sizes from
    // this total.
    data_bytes_ += buffered_;
    buffered_ = 0;
    return true;
}

bool WavWriter::Close() {
    if (fd_ < 0) return !failed_;
    bool ok = Flush();
    // A data chunk of odd size is followed by a pad byte, as RIFF wants.
    const std::uint8_t pad = 0;
    // The pad byte stays out of data_bytes_: 3 sample bytes give a data size of 3 but a RIFF size
    // of 36 + 3 + 1 = 40.
    if (ok && (data_bytes_ & 1u) != 0) {
        error_number_ = WriteAll(fd_, &pad, 1);
        ok = error_number_ == 0;
    }
    const auto header = wave::MakeHeader(FileFormat(sample_rate_, channels_, format_),
                                         static_cast<std::uint32_t>(data_bytes_));
    // The size fields hold what reached the file, even after a failed write.
    if (const int error = os::PwriteAll(fd_, 0, header.data(), header.size()); error != 0) {
        // The earliest error in this call is kept; later ones don't replace it.
        if (ok) error_number_ = error;
        ok = false;
    }
    if (::close(fd_) != 0) {
        if (ok) error_number_ = errno;
        ok = false;
    }
    // Makes a second Close, such as the destructor's, a no-op that answers from failed_.
    fd_ = -1;
    if (!ok) failed_ = true;
    return ok;
}

} // namespace sondrel::audio
