// The bodies of the chunks that carry markers and loops (WAVE "cue " and "smpl", AIFF MARK and
// INST), read one way for every reader of them: the audio reader records them, the encoder
// tool's marker scan applies its own rules to what they hold. Each reads only the records that
// lie wholly inside the chunk, and gives false when the source could not be read. `Source` gives
// `bool ReadAt(int64_t offset, void* out, size_t size)` (all bytes or false), as the chunk walk's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "audio_input/audio_file.h"
#include "platform/format/aiff_format.h"
#include "platform/format/chunk_walk.h"
#include "platform/format/wave_format.h"

namespace audio_input::marker_chunks {

// "cue ": the points that lie in the chunk, at most `limit`, in the chunk's order; `count` gets
// the number of points the chunk holds (its count field, bounded by its size).
template <class Source, class Fn>
[[nodiscard]] bool ReadCuePoints(Source& source, const sondrel::riff::Chunk& chunk,
                                 sondrel::bytes::ByteOrder order, uint32_t limit, uint32_t* count,
                                 Fn&& on_point) {
    namespace wave = sondrel::wave;
    *count = 0;
    if (chunk.size < wave::kCueMinSize) return true;
    uint8_t field[4];
    if (!source.ReadAt(chunk.Body() + wave::kCueCount, field, sizeof field)) return false;
    const uint32_t fits = (chunk.size - wave::kCuePoints) / wave::kCuePointSize;
    *count = std::min(sondrel::bytes::Read32(field, order), fits);
    for (uint32_t i = 0; i < std::min(*count, limit); ++i) {
        uint8_t point[wave::kCuePointSize];
        if (!source.ReadAt(chunk.Body() + wave::kCuePoints + int64_t{i} * wave::kCuePointSize, point,
                           sizeof point))
            return false;
        on_point(CuePoint{sondrel::bytes::Read32(point + wave::kCuePointId, order),
                          sondrel::bytes::Read32(point + wave::kCuePointPosition, order)});
    }
    return true;
}

// "smpl" (at least kSmplMinSize bytes): its loop count, its sampler data length, and whether the
// two and the loops fill the chunk exactly.
struct SamplerHead {
    uint32_t loop_count = 0;
    uint32_t sampler_data = 0;
    bool sizes_agree = false;
};
template <class Source>
[[nodiscard]] bool ReadSamplerHead(Source& source, const sondrel::riff::Chunk& chunk,
                                   sondrel::bytes::ByteOrder order, SamplerHead* head) {
    namespace wave = sondrel::wave;
    uint8_t bytes[wave::kSmplMinSize];
    if (!source.ReadAt(chunk.Body(), bytes, sizeof bytes)) return false;
    head->loop_count = sondrel::bytes::Read32(bytes + wave::kSmplLoopCount, order);
    head->sampler_data = sondrel::bytes::Read32(bytes + wave::kSmplSamplerData, order);
    head->sizes_agree = uint64_t{wave::kSmplMinSize} + uint64_t{wave::kSmplLoopSize} * head->loop_count +
                            head->sampler_data ==
                        chunk.size;
    return true;
}

// The first `count` loops of a "smpl" chunk, as far as they lie in it.
template <class Source, class Fn>
[[nodiscard]] bool ReadSampleLoops(Source& source, const sondrel::riff::Chunk& chunk,
                                   sondrel::bytes::ByteOrder order, uint32_t count, Fn&& on_loop) {
    namespace wave = sondrel::wave;
    if (chunk.size < wave::kSmplLoops) return true;
    const uint32_t fits = (chunk.size - wave::kSmplLoops) / wave::kSmplLoopSize;
    for (uint32_t i = 0; i < std::min(count, fits); ++i) {
        uint8_t loop[wave::kSmplLoopSize];
        if (!source.ReadAt(chunk.Body() + wave::kSmplLoops + int64_t{i} * wave::kSmplLoopSize, loop,
                           sizeof loop))
            return false;
        const auto u32 = [&](uint32_t at) { return sondrel::bytes::Read32(loop + at, order); };
        on_loop(SampleLoop{u32(wave::kSmplLoopId), u32(wave::kSmplLoopStart), u32(wave::kSmplLoopEnd),
                           u32(wave::kSmplLoopType)});
    }
    return true;
}

// MARK: `count` gets its count field; the first markers (at most `limit`) that lie in the chunk,
// each an id, a position and a counted name padded to an even length.
template <class Source, class Fn>
[[nodiscard]] bool ReadAiffMarkers(Source& source, const sondrel::riff::Chunk& chunk,
                                   sondrel::bytes::ByteOrder order, uint32_t limit, uint16_t* count,
                                   Fn&& on_marker) {
    namespace aiff = sondrel::aiff;
    *count = 0;
    if (chunk.size < aiff::kMarkers) return true;
    uint8_t field[2];
    if (!source.ReadAt(chunk.Body() + aiff::kMarkCount, field, sizeof field)) return false;
    *count = sondrel::bytes::Read16(field, order);
    uint64_t offset = aiff::kMarkers;
    for (uint32_t i = 0;
         i < std::min<uint32_t>(*count, limit) && offset + aiff::kMarkerFixedSize + 1 <= chunk.size; ++i) {
        uint8_t marker[aiff::kMarkerFixedSize + 1];
        if (!source.ReadAt(chunk.Body() + static_cast<int64_t>(offset), marker, sizeof marker)) return false;
        on_marker(
            AiffMarker{sondrel::bytes::Read16(marker, order), sondrel::bytes::Read32(marker + 2, order)});
        const uint32_t name_bytes = 1u + marker[aiff::kMarkerFixedSize];
        offset += aiff::kMarkerFixedSize + name_bytes + (name_bytes & 1);
    }
    return true;
}

// INST: the sustain and release loops, each when the chunk holds it.
template <class Source>
[[nodiscard]] bool ReadInstrumentLoops(Source& source, const sondrel::riff::Chunk& chunk,
                                       sondrel::bytes::ByteOrder order, std::optional<AiffLoop>* sustain,
                                       std::optional<AiffLoop>* release) {
    namespace aiff = sondrel::aiff;
    const auto read = [&](uint32_t at, std::optional<AiffLoop>* loop) {
        loop->reset();
        if (uint64_t{at} + aiff::kInstLoopSize > chunk.size) return true; // the chunk stops before it
        uint8_t bytes[aiff::kInstLoopSize];
        if (!source.ReadAt(chunk.Body() + at, bytes, sizeof bytes)) return false;
        *loop = AiffLoop{static_cast<int16_t>(sondrel::bytes::Read16(bytes, order)),
                         sondrel::bytes::Read16(bytes + 2, order), sondrel::bytes::Read16(bytes + 4, order)};
        return true;
    };
    return read(aiff::kInstSustainLoop, sustain) && read(aiff::kInstReleaseLoop, release);
}

} // namespace audio_input::marker_chunks
