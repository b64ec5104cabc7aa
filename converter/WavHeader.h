// The WAVE header as the converter reads it: the first 44 bytes in one block, with the values
// at the canonical header's fixed places, or a WAVE or AIFF file's format as the audio reader finds it.
#pragma once

#include "platform/format/byte_order.h"
#include "platform/format/wave_format.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// The sub-format of an AIFF-C file of integer samples ("NONE", "sowt"): no WAVE tag names it, and
// the encoders, which read AIFF, do not read it as it lies.
inline constexpr std::uint16_t kFormatAifc = 0xFFFF;

// The fields of a WAVE or AIFF file as the audio reader's chunk walk finds them.
struct WavFormat {
    WavHeaderFields fields; // dataSize: the sample bytes the file really holds
    std::uint16_t subformatTag =
        0;                   // of an extensible format (its GUID's first two bytes), else the format tag
    bool fromChunks = false; // false: no WAVE or AIFF header was found (`problem` says why)
    bool aiff = false;       // an AIFF file, its COMM and SSND chunks stated as a WAVE would
    std::int64_t frames = 0; // sample frames the file holds
    std::int64_t statedFrames = 0;        // sample frames its header states (more in a file cut off)
    std::vector<std::uint32_t> cuePoints; // WAVE cue points or AIFF markers, sample frames in ascending order
    bool loop = false;                    // the forward loop a stream can keep of the file's own
    std::uint64_t loopStart = 0;          // first frame of that loop
    std::uint64_t loopEnd = 0;            // first frame after it
    QString problem;          // why the file is no WAVE or AIFF the converter can read; empty when it is
    QString foreignKind;      // "an RF64 file ...": a kind the encoders do not read, named
    bool sizeWrapped = false; // a WAVE over 4 GiB whose 32-bit sizes wrapped (the encoders read it whole)
    // Integer PCM, the only WAVE content the encoders read.
    [[nodiscard]] bool IntegerPcm() const { return subformatTag == wave::kFormatPcm; }
};

// Throws FileError when the file cannot be opened or read; a file that is none of the two, or whose
// chunks are damaged, gives a format whose `problem` says so.
[[nodiscard]] WavFormat ReadWavFormat(const QString& path);

// Sample frames as data size / byte rate * sample rate, or -1 for a byte rate of 0.
[[nodiscard]] inline double SampleFrames(const WavHeaderFields& h) {
    return h.byteRate == 0 ? -1.0 : static_cast<double>(h.dataSize) / h.byteRate * h.sampleRate;
}

} // namespace sondrel
