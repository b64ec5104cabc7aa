// One loop over the (tag, size) chunks of a RIFF WAVE or AIFF file, shared by the audio file parser
// and the marker scan. Offsets are 64-bit, so no chunk size can wrap the position back into the
// file, and no chunk is handed out that runs past the end the caller set.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio_input/chunk_tag.h"
#include "audio_input/file_stream.h"

namespace audio_input {

enum class ByteOrder { kLittle = 1, kBig = 2 }; // RIFF is little-endian, AIFF big-endian

inline constexpr uint32_t kChunkHeaderSize = 8; // four tag bytes, 32-bit size
inline constexpr uint32_t kContainerStep = 12;  // header and form type: where a container's body starts

struct Chunk {
    ChunkTag tag{};
    int64_t offset = 0; // file offset of the tag
    uint32_t size = 0;  // body bytes, without the header and the pad byte of an odd size

    [[nodiscard]] int64_t Body() const { return offset + kChunkHeaderSize; }
    [[nodiscard]] int64_t End() const { return Body() + size; }       // first byte after the body
    [[nodiscard]] int64_t Next() const { return End() + (size & 1); } // skips the pad byte
};

// What a visitor wants after seeing a chunk.
enum class ChunkStep {
    kNext,  // go on after the chunk and its pad byte
    kEnter, // go on inside a container chunk, after its form or list type
    kStop,  // end the walk: the visitor has what it needs
    kFail,  // end the walk: the visitor rejected the chunk
};

enum class WalkEnd {
    kEnd,       // fewer than 8 bytes of the file remain before the end
    kStopped,   // the visitor said kStop
    kFailed,    // the visitor said kFail
    kPastEnd,   // a chunk runs past the end; `last` tells which
    kReadError, // the stream could not be read (its Error() says why)
};

[[nodiscard]] inline uint32_t LoadU32(const uint8_t* p, ByteOrder order) {
    return order == ByteOrder::kLittle
               ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24
               : uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}
[[nodiscard]] inline uint16_t LoadU16(const uint8_t* p, ByteOrder order) {
    return static_cast<uint16_t>(order == ByteOrder::kLittle ? p[0] | p[1] << 8 : p[1] | p[0] << 8);
}

// Walks the chunks from `start` up to `end` (the container's own idea of the file size, which may
// be smaller or larger than the file). A chunk header must lie inside both `end` and the bytes the
// file really has: beyond the file the stream reads zeros, which are no chunks. `visit` is called
// as ChunkStep(const Chunk&) for every chunk that ends within `end`; the chunk the walk ended on is
// stored in `last` when given.
template <class Visit>
[[nodiscard]] WalkEnd WalkChunks(FileStream& stream, ByteOrder order, int64_t start, int64_t end,
                                 Visit&& visit, Chunk* last = nullptr) {
    const int64_t limit = end < stream.Size() ? end : stream.Size();
    int64_t position = start;
    while (position >= 0 && position <= limit - int64_t{kChunkHeaderSize}) {
        uint8_t header[kChunkHeaderSize];
        if (!ReadAt(stream, position, header, sizeof header)) return WalkEnd::kReadError;
        Chunk chunk;
        std::memcpy(chunk.tag.data(), header, 4);
        chunk.offset = position;
        chunk.size = LoadU32(header + 4, order);
        if (last) *last = chunk;
        if (chunk.End() > end) return WalkEnd::kPastEnd;
        switch (visit(static_cast<const Chunk&>(chunk))) {
        case ChunkStep::kNext:
            position = chunk.Next();
            break;
        case ChunkStep::kEnter:
            position += kContainerStep;
            break;
        case ChunkStep::kStop:
            return WalkEnd::kStopped;
        case ChunkStep::kFail:
            return WalkEnd::kFailed;
        }
    }
    return WalkEnd::kEnd;
}

} // namespace audio_input
