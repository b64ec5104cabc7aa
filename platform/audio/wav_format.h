// The canonical 44-byte WAVE header the layer's WAV writer puts in front of the
// samples: "RIFF", size, "WAVE", a 16-byte "fmt " chunk, then "data" and its size.
// All numbers little-endian, written byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sondrel::audio::wav {

inline constexpr std::size_t kHeaderBytes = 44;
inline constexpr std::size_t kRiffSizeOffset = 4;    // u32: file size - 8
inline constexpr std::size_t kWaveIdOffset = 8;      // "WAVE"
inline constexpr std::size_t kFmtIdOffset = 12;      // "fmt "
inline constexpr std::size_t kFmtSizeOffset = 16;    // u32: 16
inline constexpr std::size_t kFormatTagOffset = 20;  // u16: 1 PCM, 3 IEEE float
inline constexpr std::size_t kChannelsOffset = 22;   // u16
inline constexpr std::size_t kRateOffset = 24;       // u32: frames per second
inline constexpr std::size_t kByteRateOffset = 28;   // u32: bytes per second
inline constexpr std::size_t kBlockAlignOffset = 32; // u16: bytes per frame
inline constexpr std::size_t kBitsOffset = 34;       // u16: bits per sample
inline constexpr std::size_t kDataIdOffset = 36;     // "data"
inline constexpr std::size_t kDataSizeOffset = 40;   // u32: sample bytes, pad byte not counted
static_assert(kDataSizeOffset + 4 == kHeaderBytes);

inline constexpr std::uint32_t kFmtChunkBytes = 16;
inline constexpr std::uint16_t kFormatPcm = 0x0001;
inline constexpr std::uint16_t kFormatFloat = 0x0003;
// RIFF size for an empty data chunk: "WAVE" + fmt chunk (8 + 16) + data chunk header (8).
inline constexpr std::uint32_t kRiffSizeEmpty = 4 + 8 + kFmtChunkBytes + 8;
static_assert(kRiffSizeEmpty + 8 == kHeaderBytes);
// The largest data chunk whose RIFF size (with a pad byte) still fits into 32 bits.
inline constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - kRiffSizeEmpty - 1;

struct Format {
    std::uint16_t format_tag = kFormatPcm;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
};

inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header of a file with data_bytes of samples in format f.
[[nodiscard]] inline std::array<std::uint8_t, kHeaderBytes> MakeHeader(const Format& f,
                                                                       std::uint32_t data_bytes) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    const std::uint16_t block_align = static_cast<std::uint16_t>(f.channels * (f.bits_per_sample / 8));
    const std::uint32_t pad = data_bytes & 1u; // chunks are padded to an even size
    auto put_id = [&h](std::size_t at, const char(&id)[5]) {
        for (std::size_t i = 0; i < 4; ++i)
            h[at + i] = static_cast<std::uint8_t>(id[i]);
    };
    put_id(0, "RIFF");
    PutLe32(&h[kRiffSizeOffset], kRiffSizeEmpty + data_bytes + pad);
    put_id(kWaveIdOffset, "WAVE");
    put_id(kFmtIdOffset, "fmt ");
    PutLe32(&h[kFmtSizeOffset], kFmtChunkBytes);
    PutLe16(&h[kFormatTagOffset], f.format_tag);
    PutLe16(&h[kChannelsOffset], f.channels);
    PutLe32(&h[kRateOffset], f.sample_rate);
    PutLe32(&h[kByteRateOffset], f.sample_rate * block_align);
    PutLe16(&h[kBlockAlignOffset], block_align);
    PutLe16(&h[kBitsOffset], f.bits_per_sample);
    put_id(kDataIdOffset, "data");
    PutLe32(&h[kDataSizeOffset], data_bytes);
    return h;
}

} // namespace sondrel::audio::wav
