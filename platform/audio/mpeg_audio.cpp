/*
 * Recognises MPEG audio from its bytes, with ParseHeader as the base that turns one 32-bit word
 * into a FrameHeader or rejects it. FindStream skips leading ID3v2 tags, loads one block and tries
 * its offsets in order until a header parses and Confirmed can step on from it by frame_bytes.
 * StartsLikeStream makes the same skip but asks for a single valid header. ParseInfoHeader works
 * apart from the file: its caller passes the first frame's bytes with the header parsed from them.
 * No state is kept between calls.
 */
#include "platform/audio/mpeg_audio.h"

#include "platform/format/byte_order.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sondrel::audio::mpeg {
namespace {

// Bit rates in kbit/s by index 1..14 (0 is free format, 15 is invalid).
constexpr std::array<std::array<int, 15>, 5> kBitRates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2/2.5 layer II, III
}};
// Indexed by the header's two frequency bits; ParseHeader rejects the value 3 before the lookup.
// MPEG-2 uses half of these rates and MPEG-2.5 a quarter.
constexpr std::array<int, 3> kMpeg1Rates = {44100, 48000, 32000};

} // namespace

int FrameHeader::side_info_bytes() const {
    if (version == Version::kMpeg1) return channel_mode == kModeMono ? 17 : 32;
    return channel_mode == kModeMono ? 9 : 17;
}

std::optional<FrameHeader> ParseHeader(std::uint32_t word) {
    if ((word & kSyncMask) != kSyncMask) return std::nullopt;
    const unsigned version_bits = (word >> 19) & 3;
    const unsigned layer_bits = (word >> 17) & 3;
    const unsigned rate_index = (word >> 12) & 15;
    const unsigned freq_index = (word >> 10) & 3;
    const unsigned emphasis = word & 3;
    // Besides refusing reserved values, this keeps the lookups below in range: rate index 15 and
    // frequency index 3 lie past the ends of their tables, and layer bits 0 would give layer 4.
    if (version_bits == 1 || layer_bits == 0 || rate_index == 0 || rate_index == 15 || freq_index == 3 ||
        emphasis == 2)
        return std::nullopt;

    FrameHeader h;
    h.version = version_bits == 3 ? Version::kMpeg1 : version_bits == 2 ? Version::kMpeg2 : Version::kMpeg25;
    // The layer bits count downwards: 3 is layer I, 2 is layer II and 1 is layer III.
    h.layer = 4 - static_cast<int>(layer_bits);
    // The bit is inverted: 0 means that a CRC is present.
    h.crc = ((word >> 16) & 1) == 0;
    const bool mpeg1 = h.version == Version::kMpeg1;
    const auto table = static_cast<std::size_t>(mpeg1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4));
    h.bit_rate = kBitRates[table][rate_index] * 1000;
    const int divisor = h.version == Version::kMpeg1 ? 1 : h.version == Version::kMpeg2 ? 2 : 4;
    h.sample_rate = kMpeg1Rates[freq_index] / divisor;
    h.padding = ((word >> 9) & 1) != 0;
    h.channel_mode = static_cast<int>((word >> 6) & 3);
    h.copyright = ((word >> 3) & 1) != 0;
    if (h.layer == 1) {
        h.samples_per_frame = 384;
        h.frame_bytes = (12 * h.bit_rate / h.sample_rate + (h.padding ? 1 : 0)) * 4;
    } else {
        h.samples_per_frame = (h.layer == 3 && !mpeg1) ? 576 : 1152;
        // Layer III at 128 kbit/s and 44100 Hz in MPEG-1: 144 * 128000 / 44100 rounds down to 417
        // bytes, or 418 padded.
        h.frame_bytes = h.samples_per_frame / 8 * h.bit_rate / h.sample_rate + (h.padding ? 1 : 0);
    }
    return h;
}

bool SameStream(const FrameHeader& a, const FrameHeader& b) {
    // Bit rate, padding and channel mode are left out, so frames that differ in these still count
    // as one stream.
    return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

std::size_t Id3v2Size(const std::uint8_t* data, std::size_t size) {
    if (size < kId3v2HeaderBytes || std::memcmp(data, "ID3", 3) != 0) return 0;
    // The size is syncsafe: four 7-bit groups.
    for (int i = 6; i < 10; ++i)
        if (data[i] & 0x80) return 0;
    // Bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, and the result is 267 with the tag header. A tag
    // that is found thus returns at least 10, which lets SkipId3v2Tags advance on each turn.
    const std::size_t body =
        std::size_t{data[6]} << 21 | std::size_t{data[7]} << 14 | std::size_t{data[8]} << 7 | data[9];
    const bool footer = (data[5] & kId3v2FooterFlag) != 0;
    return kId3v2HeaderBytes + body + (footer ? kId3v2FooterBytes : 0);
}

InfoHeader ParseInfoHeader(const FrameHeader& header, const std::uint8_t* frame, std::size_t size) {
    InfoHeader info;
    if (header.layer != 3) return info;
    // Bounds the reads below by both the bytes supplied and the frame's own length.
    const std::size_t limit = std::min(size, static_cast<std::size_t>(header.frame_bytes));

    // The tag follows the side information, so its place varies: 4 + 32 = 36 for MPEG-1 stereo
    // without CRC, 4 + 17 = 21 for mono.
    const std::size_t xing =
        kHeaderBytes + (header.crc ? kCrcBytes : 0) + static_cast<std::size_t>(header.side_info_bytes());
    if (xing + 8 <= limit &&
        (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        info.kind = frame[xing] == 'X' ? InfoHeader::Kind::kXing : InfoHeader::Kind::kInfo;
        const std::uint32_t flags = bytes::ReadBe32(frame + xing + 4);
        std::size_t at = xing + 8;
        // The fields are packed with no gaps for absent ones, so they must be taken in this order.
        // A field cut off by limit ends the parse with kind set and that field empty.
        if (flags & kXingFrames) {
            if (at + 4 > limit) return info;
            info.frames = bytes::ReadBe32(frame + at);
            at += 4;
        }
        if (flags & kXingBytes) {
            if (at + 4 > limit) return info;
            info.bytes = bytes::ReadBe32(frame + at);
            at += 4;
        }
        if (flags & kXingToc) at += kXingTocBytes;
        if (flags & kXingQuality) at += 4;
        if (at + kLameTagBytes <= limit && std::memcmp(frame + at, "LAME", 4) == 0) {
            const std::uint8_t* d = frame + at + kLameDelayOffset;
            // Two 12-bit values share three bytes: 0x24 0x03 0xE8 gives a delay of 0x240 = 576 and
            // a padding of 0x3E8 = 1000.
            info.encoder_delay = d[0] << 4 | d[1] >> 4;
            info.encoder_padding = (d[1] & 0x0F) << 8 | d[2];
        }
        return info;
    }

    if (kVbriOffset + kVbriBytes <= limit && std::memcmp(frame + kVbriOffset, "VBRI", 4) == 0) {
        info.kind = InfoHeader::Kind::kVbri;
        // v points just past the tag; version, delay and quality take 6 bytes, so the byte count
        // is at 6 and the frame count at 10.
        const std::uint8_t* v = frame + kVbriOffset + 4;
        info.bytes = bytes::ReadBe32(v + 6);
        info.frames = bytes::ReadBe32(v + 10);
    }
    return info;
}

} // namespace sondrel::audio::mpeg

#include "platform/audio/file_window.h"

#include <vector>

namespace sondrel::audio::mpeg {
namespace {

// True when the frame at pos in buf is followed by frames of the same stream, or
// ends the stream cleanly where that cannot be junk (right at the stream's start).
bool Confirmed(const std::vector<std::uint8_t>& buf, std::size_t pos, const FrameHeader& first,
               bool at_start) {
    FrameHeader h = first;
    // The candidate itself counts as the first frame, so two matching followers are needed.
    for (int confirmed = 1; confirmed < kConfirmFrames; ++confirmed) {
        const std::size_t next = pos + static_cast<std::size_t>(h.frame_bytes);
        // The data ends before another header fits. Two frames already matched are enough; a lone
        // candidate passes only at the very start and only if its whole frame is in the buffer.
        if (next + kHeaderBytes > buf.size())
            return next <= buf.size() ? (at_start || confirmed >= 2) : confirmed >= 2;
        const auto following = ParseHeader(bytes::ReadBe32(buf.data() + next));
        if (!following || !SameStream(first, *following)) return false;
        h = *following;
        pos = next;
    }
    return true;
}

// Where the data after the ID3v2 tags in front of the stream begins.
std::uint64_t SkipId3v2Tags(const FileWindow& file) {
    std::uint64_t start = 0;
    // Several tags may stand one after another. A stated size that runs past the end makes the
    // next read come up short, which ends the loop with start beyond the file; FindStream checks
    // for that.
    for (;;) {
        std::uint8_t tag[kId3v2HeaderBytes];
        if (file.ReadAt(start, tag, sizeof tag) != static_cast<std::int64_t>(sizeof tag)) break;
        const std::size_t size = Id3v2Size(tag, sizeof tag);
        if (size == 0) break;
        start += size;
    }
    return start;
}

} // namespace

bool StartsLikeStream(const FileWindow& file) {
    std::uint8_t word[kHeaderBytes];
    return file.ReadAt(SkipId3v2Tags(file), word, sizeof word) == static_cast<std::int64_t>(sizeof word) &&
           ParseHeader(bytes::ReadBe32(word)).has_value();
}

std::optional<StreamStart> FindStream(const FileWindow& file) {
    const std::uint64_t start = SkipId3v2Tags(file);
    if (start >= static_cast<std::uint64_t>(file.size())) return std::nullopt;

    // Enough for the search range and the frames that confirm a candidate at its end.
    const std::size_t want = kSearchBytes + kConfirmFrames * kMaxFrameBytes + kHeaderBytes;
    std::vector<std::uint8_t> buf(want);
    const std::int64_t got = file.ReadAt(start, buf.data(), buf.size());
    if (got <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(got));
    // An ID3v1 tag at the end of the file is no part of the stream.
    if (start + buf.size() == static_cast<std::uint64_t>(file.size()) && buf.size() >= kId3v1Bytes &&
        std::memcmp(buf.data() + buf.size() - kId3v1Bytes, "TAG", 3) == 0)
        buf.resize(buf.size() - kId3v1Bytes);

    // Leaves 4 readable bytes at each tried offset: 100 bytes give last = 97, and offset 96 reads
    // bytes 96 to 99. The test for short buffers prevents an unsigned wrap.
    const std::size_t last =
        std::min(kSearchBytes, buf.size() < kHeaderBytes ? 0 : buf.size() - kHeaderBytes + 1);
    for (std::size_t pos = 0; pos < last; ++pos) {
        // The sync pattern's first 8 bits are all set, so no other byte can begin a header.
        if (buf[pos] != 0xFF) continue;
        const auto header = ParseHeader(bytes::ReadBe32(buf.data() + pos));
        if (header && Confirmed(buf, pos, *header, /*at_start=*/pos == 0))
            return StreamStart{start + pos, *header};
    }
    return std::nullopt;
}

} // namespace sondrel::audio::mpeg
