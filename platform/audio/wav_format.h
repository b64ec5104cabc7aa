// The canonical 44-byte WAVE header the layer's WAV writer puts in front of the
// samples: "RIFF", size, "WAVE", a 16-byte "fmt " chunk, then "data" and its size.
// All numbers little-endian, written byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The header of a file with data_bytes of samples in format f, and `trailing_bytes` of whole
// chunks after the data chunk (and its pad byte).
[[nodiscard]] inline std::array<std::uint8_t, kHeaderBytes> MakeHeader(const Format& f, std::uint32_t data_bytes,
                                                                       std::uint32_t trailing_bytes = 0) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    const std::uint16_t block_align = static_cast<std::uint16_t>(f.channels * (f.bits_per_sample / 8));
    const std::uint32_t pad = data_bytes & 1u; // chunks are padded to an even size
    auto put_id = [&h](std::size_t at, const char(&id)[5]) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<std::uint8_t>(id[i]);
    };
    put_id(0, "RIFF");
    PutLe32(&h[kRiffSizeOffset], kRiffSizeEmpty + data_bytes + pad + trailing_bytes);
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

// The sampler chunk with one forward loop, written after the data chunk of a looped file.
// Offsets in the chunk's body; every field is a little-endian u32.
inline constexpr std::size_t kSmplSamplePeriodOffset = 8; // nanoseconds per sample frame
inline constexpr std::size_t kSmplUnityNoteOffset = 12;   // MIDI note played at the recorded pitch
inline constexpr std::size_t kSmplLoopCountOffset = 28;
inline constexpr std::size_t kSmplLoopsOffset = 36;    // first loop, after the sampler-data size at 32
inline constexpr std::size_t kSmplLoopTypeOffset = 4;  // in a loop: 0 forward (after its id at 0)
inline constexpr std::size_t kSmplLoopStartOffset = 8; // first sample frame of the loop
inline constexpr std::size_t kSmplLoopEndOffset = 12;  // last sample frame played, inclusive
inline constexpr std::size_t kSmplLoopBytes = 24;      // then fraction and play count (0: endless)
inline constexpr std::uint32_t kSmplUnityNote = 60;
inline constexpr std::uint32_t kSmplLoopForward = 0;
inline constexpr std::size_t kSmplOneLoopBodyBytes = kSmplLoopsOffset + kSmplLoopBytes;
inline constexpr std::size_t kSmplOneLoopChunkBytes = 8 + kSmplOneLoopBodyBytes;

// A whole "smpl" chunk for frames `start` to `last` (inclusive) looped forward at `sample_rate`.
[[nodiscard]] inline std::array<std::uint8_t, kSmplOneLoopChunkBytes> MakeSmplChunk(std::uint32_t sample_rate,
                                                                                    std::uint32_t start,
                                                                                    std::uint32_t last) {
    std::array<std::uint8_t, kSmplOneLoopChunkBytes> c{};
    const char id[] = "smpl";
    for (int i = 0; i < 4; ++i)
        c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id[i]);
    PutLe32(&c[4], kSmplOneLoopBodyBytes);
    std::uint8_t* body = &c[8];
    const std::uint64_t period = sample_rate == 0 ? 0 : (1'000'000'000ull + sample_rate / 2) / sample_rate;
    PutLe32(body + kSmplSamplePeriodOffset, static_cast<std::uint32_t>(period));
    PutLe32(body + kSmplUnityNoteOffset, kSmplUnityNote);
    PutLe32(body + kSmplLoopCountOffset, 1);
    std::uint8_t* loop = body + kSmplLoopsOffset;
    PutLe32(loop + kSmplLoopTypeOffset, kSmplLoopForward);
    PutLe32(loop + kSmplLoopStartOffset, start);
    PutLe32(loop + kSmplLoopEndOffset, last);
    return c;
}

// ---- Markers after the samples: a "cue " chunk and a "LIST" chunk of form "adtl" --------------
// holding one "labl" name per point. Readers that walk the chunks find them after "data".

inline constexpr std::size_t kChunkHeadBytes = 8;       // four-character id, u32 payload size
inline constexpr std::size_t kCueCountBytes = 4;        // u32 number of points
inline constexpr std::size_t kCuePointBytes = 24;       // one point, the fields below
inline constexpr std::size_t kCuePointOffId = 0;        // u32 identifier, matched by its label
inline constexpr std::size_t kCuePointOffPosition = 4;  // u32 sample frame in play order
inline constexpr std::size_t kCuePointOffChunk = 8;     // "data": the chunk the point lies in
inline constexpr std::size_t kCuePointOffChunkStart = 12; // u32 0: no wave list
inline constexpr std::size_t kCuePointOffBlockStart = 16; // u32 0: uncompressed data
inline constexpr std::size_t kCuePointOffSample = 20;   // u32 sample frame within "data"
inline constexpr std::size_t kListTypeBytes = 4;        // "adtl" after the LIST size
inline constexpr std::size_t kLablIdBytes = 4;          // u32 identifier, then the zero-ended text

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
    const auto put_id = [&out](std::size_t at, const char(&id)[5]) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id[i]);
    };
    const std::size_t cue_payload = kCueCountBytes + kCuePointBytes * points.size();
    out.resize(kChunkHeadBytes + cue_payload);
    put_id(0, "cue ");
    PutLe32(&out[4], static_cast<std::uint32_t>(cue_payload));
    PutLe32(&out[kChunkHeadBytes], static_cast<std::uint32_t>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t at = kChunkHeadBytes + kCueCountBytes + kCuePointBytes * i;
        PutLe32(&out[at + kCuePointOffId], points[i].id);
        PutLe32(&out[at + kCuePointOffPosition], points[i].position);
        put_id(at + kCuePointOffChunk, "data");
        PutLe32(&out[at + kCuePointOffChunkStart], 0);
        PutLe32(&out[at + kCuePointOffBlockStart], 0);
        PutLe32(&out[at + kCuePointOffSample], points[i].position);
    }

    const std::size_t list_at = out.size();
    out.resize(list_at + kChunkHeadBytes + kListTypeBytes);
    put_id(list_at, "LIST");
    put_id(list_at + kChunkHeadBytes, "adtl");
    for (const CuePoint& point : points) {
        const std::size_t labl_payload = kLablIdBytes + point.label.size() + 1;
        const std::size_t at = out.size();
        out.resize(at + kChunkHeadBytes + labl_payload + (labl_payload & 1u), 0);
        put_id(at, "labl");
        PutLe32(&out[at + 4], static_cast<std::uint32_t>(labl_payload));
        PutLe32(&out[at + kChunkHeadBytes], point.id);
        for (std::size_t c = 0; c < point.label.size(); ++c)
            out[at + kChunkHeadBytes + kLablIdBytes + c] = static_cast<std::uint8_t>(point.label[c]);
    }
    PutLe32(&out[list_at + 4], static_cast<std::uint32_t>(out.size() - list_at - kChunkHeadBytes));
    return out;
}

} // namespace sondrel::audio::wav
