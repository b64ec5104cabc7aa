// MPEG audio frame headers and the Xing/Info, LAME and VBRI headers that encoders put
// into the first frame. Used to recognise an MPEG audio stream before it goes to the
// decoder, and by the MP3 reader for the stream's properties. All fields big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sondrel::audio::mpeg {

inline constexpr std::uint32_t kSyncMask = 0xFFE00000u; // 11 set bits start every frame header
inline constexpr std::size_t kHeaderBytes = 4;          // frame header
inline constexpr std::size_t kCrcBytes = 2;             // CRC after the header when protected

// ID3v2 tag in front of the stream: "ID3", version (2), flags (1), syncsafe size (4).
inline constexpr std::size_t kId3v2HeaderBytes = 10;
inline constexpr std::size_t kId3v2FooterBytes = 10; // present when flag bit 4 is set
inline constexpr std::uint8_t kId3v2FooterFlag = 0x10;
// ID3v1 tag at the end of the file: "TAG" and 125 bytes.
inline constexpr std::size_t kId3v1Bytes = 128;

// Xing/Info header: tag (4), flags (4), then the fields the flags announce.
inline constexpr std::uint32_t kXingFrames = 0x1;  // 4-byte frame count
inline constexpr std::uint32_t kXingBytes = 0x2;   // 4-byte stream byte count
inline constexpr std::uint32_t kXingToc = 0x4;     // 100-byte seek table
inline constexpr std::uint32_t kXingQuality = 0x8; // 4-byte quality indicator
inline constexpr std::size_t kXingTocBytes = 100;
// LAME extension after the Xing fields: encoder delay and padding, 12 bits each, at this offset.
inline constexpr std::size_t kLameDelayOffset = 21;
inline constexpr std::size_t kLameTagBytes = 36;
// VBRI header at a fixed place: 32 bytes after the frame header; tag (4), version (2), delay (2),
// quality (2), bytes (4), frames (4).
inline constexpr std::size_t kVbriOffset = kHeaderBytes + 32;
inline constexpr std::size_t kVbriBytes = 18;

enum class Version { kMpeg1, kMpeg2, kMpeg25 };

// Channel modes as the header codes them.
inline constexpr int kModeStereo = 0;
inline constexpr int kModeJointStereo = 1;
inline constexpr int kModeDualChannel = 2;
inline constexpr int kModeMono = 3;

struct FrameHeader {
    Version version = Version::kMpeg1;
    int layer = 3;       // 1, 2 or 3
    bool crc = false;    // a 16-bit CRC follows the header
    int bit_rate = 0;    // bits per second
    int sample_rate = 0; // Hz
    bool padding = false;
    int channel_mode = kModeStereo;
    bool copyright = false;
    int frame_bytes = 0; // whole frame, header included
    int samples_per_frame = 0;
    int channels() const { return channel_mode == kModeMono ? 1 : 2; }
    // Bytes of side information after the header (and CRC) in a layer III frame.
    int side_info_bytes() const;
};

// Decodes a frame header; nullopt for anything that is no valid header (free-format
// frames included: they state no size).
[[nodiscard]] std::optional<FrameHeader> ParseHeader(std::uint32_t word);

// Two headers belong to one stream when version, layer and sample rate agree.
[[nodiscard]] bool SameStream(const FrameHeader& a, const FrameHeader& b);

// The size of an ID3v2 tag at the start of data (0 when there is none).
[[nodiscard]] std::size_t Id3v2Size(const std::uint8_t* data, std::size_t size);

// What the first frame's Xing/Info or VBRI header says.
struct InfoHeader {
    enum class Kind { kNone, kXing, kInfo, kVbri } kind = Kind::kNone;
    std::optional<std::uint32_t> frames; // audio frames, the header frame not counted
    std::optional<std::uint32_t> bytes;  // stream bytes, the header frame counted
    int encoder_delay = 0;               // samples to drop at the start (LAME)
    int encoder_padding = 0;             // samples to drop at the end (LAME)
};

// Looks for a Xing/Info or VBRI header inside the frame that starts at frame.
[[nodiscard]] InfoHeader ParseInfoHeader(const FrameHeader& header, const std::uint8_t* frame,
                                         std::size_t size);

} // namespace sondrel::audio::mpeg

namespace sondrel::audio {
class FileWindow;
}

namespace sondrel::audio::mpeg {

// How far past the ID3v2 tags the first frame may start, and how many consecutive
// frames of one stream confirm it: junk before the stream is tolerated, a file that
// merely contains a sync pattern is not taken for MPEG audio.
inline constexpr std::size_t kSearchBytes = 64 * 1024;
inline constexpr int kConfirmFrames = 3;
inline constexpr std::size_t kMaxFrameBytes = 2881; // layer II/III at 384 kbit/s, 8 kHz, padded

struct StreamStart {
    std::uint64_t offset = 0; // of the first frame in the window
    FrameHeader header;
};

// Finds the first frame of an MPEG audio stream in file; nullopt when there is none.
[[nodiscard]] std::optional<StreamStart> FindStream(const FileWindow& file);

// True when an MPEG audio frame header follows the ID3v2 tags (if any) at the start of
// the file: it is meant to be MPEG audio even where FindStream finds no whole stream in it.
[[nodiscard]] bool StartsLikeStream(const FileWindow& file);

} // namespace sondrel::audio::mpeg
