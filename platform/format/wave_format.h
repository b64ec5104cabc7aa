// Byte layout of RIFF WAVE files: chunk sizes and fields little-endian, offsets counted from the
// start of a chunk's body (8 bytes after its tag); then the canonical 44-byte header that our WAV
// writers put in front of the samples and that the converter reads at fixed places.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/format/byte_order.h"
#include "platform/format/chunk_tag.h"
#include "platform/format/chunk_walk.h"

namespace sondrel::wave {

using riff::ChunkTag;
using riff::MakeTag;

inline constexpr ChunkTag kRiffTag = MakeTag("RIFF");  // container chunk
inline constexpr ChunkTag kRf64Tag = MakeTag("RF64");  // the container of a WAVE with 64-bit sizes (ds64)
inline constexpr ChunkTag kWaveForm = MakeTag("WAVE"); // form type, the container's first 4 body bytes
inline constexpr uint32_t kRiffMinSize = 12;           // smallest container size accepted

inline constexpr ChunkTag kFmtTag = MakeTag("fmt ");
inline constexpr uint32_t kFmtMinSize = 16;
inline constexpr uint32_t kFmtFormatTag = 0;      // u16: sample coding
inline constexpr uint32_t kFmtChannels = 2;       // u16
inline constexpr uint32_t kFmtSampleRate = 4;     // u32, Hz
inline constexpr uint32_t kFmtByteRate = 8;       // u32, bytes per second
inline constexpr uint32_t kFmtBlockAlign = 12;    // u16, bytes per sample frame
inline constexpr uint32_t kFmtBitsPerSample = 14; // u16
inline constexpr uint32_t kFmtSubFormat = 24;     // 16-byte GUID of the extensible form
inline constexpr uint32_t kFmtExtensibleMinSize = 40;
static_assert(kFmtBitsPerSample + 2 == kFmtMinSize);
static_assert(kFmtSubFormat + 16 == kFmtExtensibleMinSize);

inline constexpr uint16_t kFormatPcm = 0x0001;        // integer PCM
inline constexpr uint16_t kFormatFloat = 0x0003;      // IEEE float
inline constexpr uint16_t kFormatExtensible = 0xFFFE; // real coding named by the sub-format GUID
// Sub-format GUID of integer PCM in the extensible form, in file byte order.
inline constexpr std::array<uint8_t, 16> kPcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline constexpr ChunkTag kDataTag = MakeTag("data"); // sample frames, nothing else

inline constexpr ChunkTag kCueTag = MakeTag("cue ");
inline constexpr uint32_t kCueMinSize = 4;
inline constexpr uint32_t kCueCount = 0;      // u32: number of cue points
inline constexpr uint32_t kCuePoints = 4;     // first cue point
inline constexpr uint32_t kCuePointSize = 24; // id u32, position u32, then 16 bytes we do not use
inline constexpr uint32_t kCuePointId = 0;
inline constexpr uint32_t kCuePointPosition = 4;    // u32 sample frame in play order
inline constexpr uint32_t kCuePointChunk = 8;       // tag of the chunk the point lies in: "data"
inline constexpr uint32_t kCuePointChunkStart = 12; // u32 0: no wave list
inline constexpr uint32_t kCuePointBlockStart = 16; // u32 0: uncompressed data
inline constexpr uint32_t kCuePointSample = 20;     // u32 sample frame within "data"
static_assert(kCuePointSample + 4 == kCuePointSize);
inline constexpr uint32_t kMaxCuePoints = 256;

inline constexpr ChunkTag kSmplTag = MakeTag("smpl");
inline constexpr uint32_t kSmplMinSize = 36;
inline constexpr uint32_t kSmplLoopCount = 28;   // u32
inline constexpr uint32_t kSmplSamplerData = 32; // u32: bytes of vendor data after the loops
inline constexpr uint32_t kSmplLoops = 36;       // first loop
inline constexpr uint32_t kSmplLoopSize = 24;    // id, type, start, end, fraction, play count (u32 each)
inline constexpr uint32_t kSmplSamplePeriod = 8; // u32: nanoseconds per sample frame
inline constexpr uint32_t kSmplUnityNote = 12;   // u32: MIDI note played at the recorded pitch
inline constexpr uint32_t kSmplLoopId = 0;
inline constexpr uint32_t kSmplLoopType = 4; // u32: 0 forward, 1 alternating, 2 backward
inline constexpr uint32_t kSmplLoopForward = 0;
inline constexpr uint32_t kSmplLoopStart = 8;
inline constexpr uint32_t kSmplLoopEnd = 12; // u32: the last sample frame played, inclusive
// Then the fraction and the play count (0: endless).
inline constexpr uint32_t kMaxSampleLoops = 256;

inline constexpr ChunkTag kListTag = MakeTag("LIST"); // container of labels and texts
inline constexpr uint32_t kLablCueId = 0;             // u32 cue identifier, then the zero-terminated text
inline constexpr uint32_t kLablText = 4;
inline constexpr uint32_t kLtxtCueId = 0;  // u32 cue identifier
inline constexpr uint32_t kLtxtLength = 4; // u32 samples the text covers
inline constexpr uint32_t kLtxtText = 20;  // text after purpose, country, language, dialect, code page

// Chunks that are only checked for their minimum size and skipped.
inline constexpr ChunkTag kPadTag = MakeTag("PAD ");
inline constexpr ChunkTag kAdtlTag = MakeTag("adtl");
inline constexpr ChunkTag kFactTag = MakeTag("fact");
inline constexpr ChunkTag kPlstTag = MakeTag("plst");
inline constexpr ChunkTag kTlstTag = MakeTag("tlst");
inline constexpr ChunkTag kLablTag = MakeTag("labl");
inline constexpr ChunkTag kNoteTag = MakeTag("note");
inline constexpr ChunkTag kInstTag = MakeTag("inst");
inline constexpr ChunkTag kLtxtTag = MakeTag("ltxt");
inline constexpr ChunkTag kFileTag = MakeTag("file");
inline constexpr uint32_t kShortChunkMinSize = 4; // fact, plst, tlst, labl, note
inline constexpr uint32_t kInstMinSize = 7;
inline constexpr uint32_t kLtxtMinSize = 20;
static_assert(kLtxtText == kLtxtMinSize);
inline constexpr uint32_t kFileMinSize = 8;

// ---- The canonical header: "RIFF", size, "WAVE", a 16-byte "fmt " chunk, then "data" and its size

inline constexpr std::size_t kHeaderBytes = 44;
inline constexpr std::size_t kRiffIdOffset = 0;                   // "RIFF"
inline constexpr std::size_t kRiffSizeOffset = 4;                 // u32: file size - 8
inline constexpr std::size_t kWaveIdOffset = 8;                   // "WAVE"
inline constexpr std::size_t kFmtIdOffset = riff::kContainerStep; // "fmt ", the first chunk
inline constexpr std::size_t kFmtSizeOffset = kFmtIdOffset + 4;   // u32: 16
inline constexpr std::size_t kFmtBodyOffset = kFmtIdOffset + riff::kChunkHeaderSize;
inline constexpr std::size_t kFormatTagOffset = kFmtBodyOffset + kFmtFormatTag;   // u16: PCM or IEEE float
inline constexpr std::size_t kChannelsOffset = kFmtBodyOffset + kFmtChannels;     // u16
inline constexpr std::size_t kRateOffset = kFmtBodyOffset + kFmtSampleRate;       // u32: frames per second
inline constexpr std::size_t kByteRateOffset = kFmtBodyOffset + kFmtByteRate;     // u32: bytes per second
inline constexpr std::size_t kBlockAlignOffset = kFmtBodyOffset + kFmtBlockAlign; // u16: bytes per frame
inline constexpr std::size_t kBitsOffset = kFmtBodyOffset + kFmtBitsPerSample;    // u16: bits per sample
inline constexpr std::size_t kDataIdOffset = kFmtBodyOffset + kFmtMinSize;        // "data"
inline constexpr std::size_t kDataSizeOffset = kDataIdOffset + 4; // u32: sample bytes, pad byte not counted
static_assert(kFormatTagOffset == 20 && kRateOffset == 24 && kBitsOffset == 34 && kDataIdOffset == 36);
static_assert(kDataSizeOffset + 4 == kHeaderBytes);

inline constexpr std::uint32_t kFmtChunkBytes = kFmtMinSize;
// RIFF size for an empty data chunk: "WAVE" + fmt chunk (8 + 16) + data chunk header (8).
inline constexpr std::uint32_t kRiffSizeEmpty =
    4 + riff::kChunkHeaderSize + kFmtChunkBytes + riff::kChunkHeaderSize;
static_assert(kRiffSizeEmpty + 8 == kHeaderBytes);
// The largest data chunk whose RIFF size (with a pad byte) still fits into 32 bits.
inline constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - kRiffSizeEmpty - 1;

struct Format {
    std::uint16_t format_tag = kFormatPcm;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
};

// The header of a file with data_bytes of samples in format f, and `trailing_bytes` of whole
// chunks after the data chunk (and its pad byte).
[[nodiscard]] inline std::array<std::uint8_t, kHeaderBytes>
MakeHeader(const Format& f, std::uint32_t data_bytes, std::uint32_t trailing_bytes = 0) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    const std::uint16_t block_align = static_cast<std::uint16_t>(f.channels * (f.bits_per_sample / 8));
    const std::uint32_t pad = data_bytes & 1u; // chunks are padded to an even size
    auto put_tag = [&h](std::size_t at, const ChunkTag& tag) {
        for (std::size_t i = 0; i < tag.size(); ++i)
            h[at + i] = static_cast<std::uint8_t>(tag[i]);
    };
    put_tag(kRiffIdOffset, kRiffTag);
    bytes::WriteLe32(&h[kRiffSizeOffset], kRiffSizeEmpty + data_bytes + pad + trailing_bytes);
    put_tag(kWaveIdOffset, kWaveForm);
    put_tag(kFmtIdOffset, kFmtTag);
    bytes::WriteLe32(&h[kFmtSizeOffset], kFmtChunkBytes);
    bytes::WriteLe16(&h[kFormatTagOffset], f.format_tag);
    bytes::WriteLe16(&h[kChannelsOffset], f.channels);
    bytes::WriteLe32(&h[kRateOffset], f.sample_rate);
    bytes::WriteLe32(&h[kByteRateOffset], f.sample_rate * block_align);
    bytes::WriteLe16(&h[kBlockAlignOffset], block_align);
    bytes::WriteLe16(&h[kBitsOffset], f.bits_per_sample);
    put_tag(kDataIdOffset, kDataTag);
    bytes::WriteLe32(&h[kDataSizeOffset], data_bytes);
    return h;
}

// ---- Markers after the samples: a "cue " chunk and a "LIST" chunk of form "adtl" holding one
// "labl" name per point. Readers that walk the chunks find them after "data".

struct CuePoint {
    std::uint32_t id = 0;       // 1 and up: a reader may keep identifier 0 for a loop
    std::uint32_t position = 0; // sample frame
    std::string label;
};

// Bytes of the "cue " chunk and the "LIST"/"adtl" chunk for the points (nothing when there
// are none); every chunk has an even size, so the bytes can follow a padded "data" chunk.
[[nodiscard]] inline std::vector<std::uint8_t> MakeCueChunks(const std::vector<CuePoint>& points) {
    std::vector<std::uint8_t> out;
    if (points.empty()) return out;
    const auto put_tag = [&out](std::size_t at, const ChunkTag& tag) {
        for (std::size_t i = 0; i < tag.size(); ++i)
            out[at + i] = static_cast<std::uint8_t>(tag[i]);
    };
    constexpr std::size_t kHead = riff::kChunkHeaderSize;
    const std::size_t cue_payload = kCuePoints + kCuePointSize * points.size();
    out.resize(kHead + cue_payload);
    put_tag(0, kCueTag);
    bytes::WriteLe32(&out[4], static_cast<std::uint32_t>(cue_payload));
    bytes::WriteLe32(&out[kHead + kCueCount], static_cast<std::uint32_t>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t at = kHead + kCuePoints + kCuePointSize * i;
        bytes::WriteLe32(&out[at + kCuePointId], points[i].id);
        bytes::WriteLe32(&out[at + kCuePointPosition], points[i].position);
        put_tag(at + kCuePointChunk, kDataTag);
        bytes::WriteLe32(&out[at + kCuePointChunkStart], 0);
        bytes::WriteLe32(&out[at + kCuePointBlockStart], 0);
        bytes::WriteLe32(&out[at + kCuePointSample], points[i].position);
    }

    const std::size_t list_at = out.size();
    out.resize(list_at + kHead + kAdtlTag.size());
    put_tag(list_at, kListTag);
    put_tag(list_at + kHead, kAdtlTag);
    for (const CuePoint& point : points) {
        const std::size_t labl_payload = kLablText + point.label.size() + 1;
        const std::size_t at = out.size();
        out.resize(at + kHead + labl_payload + (labl_payload & 1u), 0);
        put_tag(at, kLablTag);
        bytes::WriteLe32(&out[at + 4], static_cast<std::uint32_t>(labl_payload));
        bytes::WriteLe32(&out[at + kHead + kLablCueId], point.id);
        for (std::size_t c = 0; c < point.label.size(); ++c)
            out[at + kHead + kLablText + c] = static_cast<std::uint8_t>(point.label[c]);
    }
    bytes::WriteLe32(&out[list_at + 4], static_cast<std::uint32_t>(out.size() - list_at - kHead));
    return out;
}

// ---- A loop after the samples: a "smpl" chunk with one forward loop, as a sampler plays it.

inline constexpr uint32_t kSmplUnityNoteValue = 60;
inline constexpr std::size_t kSmplOneLoopChunkBytes = riff::kChunkHeaderSize + kSmplLoops + kSmplLoopSize;

// A whole "smpl" chunk for frames `start` to `last` (inclusive) looped forward at `sample_rate`.
[[nodiscard]] inline std::array<std::uint8_t, kSmplOneLoopChunkBytes>
MakeSmplChunk(std::uint32_t sample_rate, std::uint32_t start, std::uint32_t last) {
    std::array<std::uint8_t, kSmplOneLoopChunkBytes> c{};
    for (std::size_t i = 0; i < kSmplTag.size(); ++i)
        c[i] = static_cast<std::uint8_t>(kSmplTag[i]);
    bytes::WriteLe32(&c[4], kSmplLoops + kSmplLoopSize);
    std::uint8_t* body = &c[riff::kChunkHeaderSize];
    const std::uint64_t period = sample_rate == 0 ? 0 : (1'000'000'000ull + sample_rate / 2) / sample_rate;
    bytes::WriteLe32(body + kSmplSamplePeriod, static_cast<std::uint32_t>(period));
    bytes::WriteLe32(body + kSmplUnityNote, kSmplUnityNoteValue);
    bytes::WriteLe32(body + kSmplLoopCount, 1);
    std::uint8_t* loop = body + kSmplLoops;
    bytes::WriteLe32(loop + kSmplLoopType, kSmplLoopForward);
    bytes::WriteLe32(loop + kSmplLoopStart, start);
    bytes::WriteLe32(loop + kSmplLoopEnd, last);
    return c;
}

} // namespace sondrel::wave
