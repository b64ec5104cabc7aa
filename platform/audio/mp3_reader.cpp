#include "platform/audio/mp3_reader.h"

#include "platform/audio/decoder.h"
#include "platform/audio/file_window.h"
#include "platform/audio/mpeg_audio.h"
#include "platform/format/byte_order.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace sondrel::audio {
namespace {

// Reads frame headers at increasing offsets through one buffer.
class HeaderCursor {
  public:
    explicit HeaderCursor(const FileWindow& file) : file_(file), buf_(64 * 1024) {}
    // The 32-bit word at pos, or nullopt past the end.
    std::optional<std::uint32_t> At(std::uint64_t pos) {
        // A word that straddles the end of the buffered bytes also forces a refill, which starts
        // at pos itself. With base_ = 0 and have_ = 65536, pos 65534 reloads from 65534. A read
        // error (-1) and fewer than 4 remaining bytes both give nullopt.
        if (pos < base_ || pos + 4 > base_ + have_) {
            const std::int64_t n = file_.ReadAt(pos, buf_.data(), buf_.size());
            if (n < 4) return std::nullopt;
            base_ = pos;
            have_ = static_cast<std::size_t>(n);
        }
        const std::uint8_t* p = buf_.data() + (pos - base_);
        return bytes::ReadBe32(p);
    }

  private:
    // Held by reference, so the window must outlive the cursor.
    const FileWindow& file_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t base_ = 0;
    std::size_t have_ = 0;
};

struct Walk {
    std::int64_t frames = 0;
    std::uint64_t bytes = 0;
    bool varying_bit_rate = false;
    bool cut = false; // a frame of the stream runs past the end
};

// Follows the frames of the stream from its first one until the stream ends.
Walk WalkFrames(const FileWindow& file, const mpeg::StreamStart& start, std::uint64_t end) {
    Walk w;
    HeaderCursor cursor(file);
    std::uint64_t pos = start.offset;
    while (pos + mpeg::kHeaderBytes <= end) {
        const auto word = cursor.At(pos);
        if (!word) break;
        const auto h = mpeg::ParseHeader(*word);
        if (!h || !mpeg::SameStream(*h, start.header)) break;
        if (pos + static_cast<std::uint64_t>(h->frame_bytes) > end) {
            w.cut = true;
            break;
        }
        if (h->bit_rate != start.header.bit_rate) w.varying_bit_rate = true;
        ++w.frames;
        w.bytes += static_cast<std::uint64_t>(h->frame_bytes);
        pos += static_cast<std::uint64_t>(h->frame_bytes);
    }
    return w;
}

} // namespace

Mp3Info ReadMp3Info(const std::string& path) {
    FileWindow file;
    if (file.Open(path, /*offset=*/0, /*length=*/0) != 0) return {};
    const auto start = mpeg::FindStream(file);
    if (!start || start->header.layer != 3) return {};
    // Valid means the decoder takes it, too.
    if (!OpenMpegDecoder(path, /*scan_length=*/false).decoder) return {};

    auto end = static_cast<std::uint64_t>(file.size());
    if (end >= start->offset + mpeg::kId3v1Bytes) {
        char tag[3];
        if (file.ReadAt(end - mpeg::kId3v1Bytes, tag, sizeof tag) == 3 && std::memcmp(tag, "TAG", 3) == 0)
            end -= mpeg::kId3v1Bytes;
    }

    const mpeg::FrameHeader& h = start->header;
    std::vector<std::uint8_t> first(static_cast<std::size_t>(h.frame_bytes));
    const std::int64_t got = file.ReadAt(start->offset, first.data(), first.size());
    const mpeg::InfoHeader tag =
        mpeg::ParseInfoHeader(h, first.data(), got > 0 ? static_cast<std::size_t>(got) : 0);

    Mp3Info info;
    info.valid = true;
    info.channels = h.channels();
    info.bits_per_sample = 16;
    info.sample_rate = h.sample_rate;
    info.copyright = h.copyright;

    std::int64_t frames = 0;        // audio frames
    std::uint64_t stream_bytes = 0; // their bytes
    if (tag.kind != mpeg::InfoHeader::Kind::kNone && tag.frames) {
        frames = *tag.frames;
        stream_bytes = tag.bytes ? *tag.bytes : end - start->offset;
        info.vbr = tag.kind != mpeg::InfoHeader::Kind::kInfo;
        // Fewer bytes than the header counts: walked to tell a cut inside a frame from a count
        // that also took in a tag in front of the stream.
        info.cut = tag.bytes && start->offset + *tag.bytes > end && WalkFrames(file, *start, end).cut;
    } else {
        const Walk w = WalkFrames(file, *start, end);
        frames = w.frames;
        stream_bytes = w.bytes;
        info.vbr = w.varying_bit_rate;
        info.cut = w.cut;
    }

    const std::int64_t coded_samples = frames * h.samples_per_frame;
    const std::int64_t samples =
        std::max<std::int64_t>(0, coded_samples - tag.encoder_delay - tag.encoder_padding);
    info.total_time = samples / h.sample_rate;
    if (info.vbr && coded_samples > 0) {
        const double seconds = static_cast<double>(coded_samples) / h.sample_rate;
        info.bit_rate = std::llround(static_cast<double>(stream_bytes) * 8.0 / seconds);
    } else {
        info.bit_rate = h.bit_rate;
    }
    return info;
}

} // namespace sondrel::audio
