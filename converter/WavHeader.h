// The canonical 44-byte WAVE header as the converter reads it: "RIFF", size, "WAVE",
// a 16-byte "fmt " chunk, then "data". Values sit at fixed places, little-endian.
#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace sondrel {

inline constexpr std::size_t kWavHeaderSize = 44;       // bytes read in one block
inline constexpr std::size_t kRiffIdOffset = 0;         // "RIFF"
inline constexpr std::size_t kRiffFormOffset = 8;       // "WAVE"
inline constexpr std::size_t kFirstChunkOffset = 12;    // first chunk after "RIFF", size, "WAVE"
inline constexpr std::size_t kChunkHeaderSize = 8;      // four-character id, 32-bit size
inline constexpr std::size_t kFormatTagOffset = 20;     // 16 bits
inline constexpr std::size_t kChannelsOffset = 22;      // 16 bits
inline constexpr std::size_t kSampleRateOffset = 24;    // 32 bits
inline constexpr std::size_t kByteRateOffset = 28;      // 32 bits, average bytes per second
inline constexpr std::size_t kBitsPerSampleOffset = 34; // 16 bits
inline constexpr std::size_t kDataSizeOffset = 40;      // 32 bits, size of the sample data
static_assert(kDataSizeOffset + 4 == kWavHeaderSize);

using HeaderBlock = std::array<std::uint8_t, kWavHeaderSize>;

// The first 44 bytes of a file, read in one block (WAV and VOQ headers alike).
// Throws FileError when the file cannot be read or is shorter than 44 bytes.
[[nodiscard]] HeaderBlock ReadHeaderBlock(const QString& path);

inline std::uint16_t ReadLe16(const HeaderBlock& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t ReadLe32(const HeaderBlock& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct WavHeaderFields {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t dataSize = 0;
};

[[nodiscard]] inline WavHeaderFields ParseWavHeader(const HeaderBlock& b) {
    return {ReadLe16(b, kFormatTagOffset), ReadLe16(b, kChannelsOffset),      ReadLe32(b, kSampleRateOffset),
            ReadLe32(b, kByteRateOffset),  ReadLe16(b, kBitsPerSampleOffset), ReadLe32(b, kDataSizeOffset)};
}

// Format tags the routes tell apart.
inline constexpr std::uint16_t kWaveFormatPcm = 0x0001; // integer PCM
inline constexpr std::uint16_t kWaveFormatExtensible =
    0xFFFE; // the real tag is the subformat's first two bytes
// Offsets inside the "fmt " payload.
inline constexpr std::size_t kFmtBasicSize = 16;       // tag, channels, rate, byte rate, block align, bits
inline constexpr std::size_t kFmtSubformatOffset = 24; // 16-byte GUID of an extensible format
inline constexpr std::size_t kFmtExtensibleSize = 40;  // payload of an extensible format

// The fields of a WAVE file taken from its real "fmt " and "data" chunks, wherever they
// lie; a file without them (not RIFF/WAVE, or a chunk missing) reads at the canonical
// places of its first 44 bytes, as a canonical file always does.
struct WavFormat {
    WavHeaderFields fields;
    std::uint16_t subformatTag = 0; // of an extensible format, else the format tag
    bool fromChunks = false;        // false: the fixed places of the first 44 bytes
    // Integer PCM, the only WAVE content the encoders read.
    [[nodiscard]] bool IntegerPcm() const { return subformatTag == kWaveFormatPcm; }
};

// Throws FileError when the file cannot be read, or holds neither chunks nor 44 bytes.
[[nodiscard]] WavFormat ReadWavFormat(const QString& path);

} // namespace sondrel
