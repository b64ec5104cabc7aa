// The WAVE header as the converter reads it: the first 44 bytes in one block, with the values
// at the canonical header's fixed places, or the real "fmt " and "data" chunks wherever they lie.
#pragma once

#include "platform/format/byte_order.h"
#include "platform/format/wave_format.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace sondrel {

inline constexpr std::size_t kHeaderBlockSize = wave::kHeaderBytes; // bytes read in one block

using HeaderBlock = std::array<std::uint8_t, kHeaderBlockSize>;

// The first 44 bytes of a file, read in one block (WAV and VOQ headers alike).
// Throws FileError when the file cannot be read or is shorter than 44 bytes.
[[nodiscard]] HeaderBlock ReadHeaderBlock(const QString& path);

struct WavHeaderFields {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t dataSize = 0;
};

// The fields at the canonical places of a header block.
[[nodiscard]] inline WavHeaderFields ParseWavHeader(const HeaderBlock& b) {
    return {bytes::ReadLe16(&b[wave::kFormatTagOffset]), bytes::ReadLe16(&b[wave::kChannelsOffset]),
            bytes::ReadLe32(&b[wave::kRateOffset]),      bytes::ReadLe32(&b[wave::kByteRateOffset]),
            bytes::ReadLe16(&b[wave::kBitsOffset]),      bytes::ReadLe32(&b[wave::kDataSizeOffset])};
}

// The fields of a WAVE file taken from its real "fmt " and "data" chunks, wherever they
// lie; a file without them (not RIFF/WAVE, or a chunk missing) reads at the canonical
// places of its first 44 bytes, as a canonical file always does.
struct WavFormat {
    WavHeaderFields fields;
    std::uint16_t subformatTag =
        0;                   // of an extensible format (its GUID's first two bytes), else the format tag
    bool fromChunks = false; // false: the fixed places of the first 44 bytes
    bool aiff = false;       // an AIFF file, its COMM and SSND chunks stated as a WAVE would
    QString foreignKind;     // "an RF64 file ...", "an AIFF-C file": a kind the encoders do not read
    // Integer PCM, the only WAVE content the encoders read.
    [[nodiscard]] bool IntegerPcm() const { return subformatTag == wave::kFormatPcm; }
};

// An AIFF file reads from its COMM chunk, with the data size bounded by what its SSND chunk
// really holds. Throws FileError when the file cannot be read, or holds neither chunks nor 44 bytes.
[[nodiscard]] WavFormat ReadWavFormat(const QString& path);

// Sample frames as data size / byte rate * sample rate, or -1 for a byte rate of 0.
[[nodiscard]] inline double SampleFrames(const WavHeaderFields& h) {
    return h.byteRate == 0 ? -1.0 : static_cast<double>(h.dataSize) / h.byteRate * h.sampleRate;
}

} // namespace sondrel
