// The one loop over the (tag, size) chunks of a RIFF WAVE or AIFF file, shared by the audio file
// parser, the marker scan and the converter's header code. Offsets are 64-bit, so no chunk size
// can wrap the position back into the file; a chunk header must lie inside both its container and
// the bytes the source really has, and no chunk is handed out that runs past its container.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/format/byte_order.h"
#include "platform/format/chunk_tag.h"

namespace sondrel::riff {

inline constexpr std::uint32_t kChunkHeaderSize = 8; // four tag bytes, 32-bit size
inline constexpr std::uint32_t kContainerStep = 12;  // header and form type: where a container's body starts
inline constexpr int kMaxContainerDepth = 8;         // RIFF, LIST and FORM nest a level or two in real files

struct Chunk {
    ChunkTag tag{};
    std::int64_t offset = 0; // source offset of the tag
    std::uint32_t size = 0;  // body bytes, without the header and the pad byte of an odd size

    [[nodiscard]] std::int64_t Body() const { return offset + kChunkHeaderSize; }
    [[nodiscard]] std::int64_t End() const { return Body() + size; }       // first byte after the body
    [[nodiscard]] std::int64_t Next() const { return End() + (size & 1); } // skips the pad byte
};

// How the walk treats a chunk, chosen from its tag alone, before its size is read.
enum class ChunkRole {
    kChunk,     // must end inside its container; handed to Visit
    kContainer, // a list or form: entered after its form type, not handed to Visit. It may claim more
                // than its container holds (a cut recording); its chunks are bounded by both
    kEnd,       // ends the walk before the chunk (a tag the caller cannot go past)
};

// What a visitor wants after seeing a chunk.
enum class ChunkStep {
    kNext,  // go on after the chunk and its pad byte
    kEnter, // go on inside the chunk, after its form type, within the same bounds
    kStop,  // end the walk: the visitor has what it needs
    kFail,  // end the walk: the visitor rejected the chunk
};

enum class WalkEnd {
    kEnd,       // fewer than 8 bytes remain before the end, or a role said kEnd
    kStopped,   // the visitor said kStop
    kFailed,    // the visitor said kFail
    kPastEnd,   // a chunk runs past its container; `last` tells which
    kTooDeep,   // a container lies deeper than kMaxContainerDepth
    kReadError, // the source could not be read (its own error says why)
};

// Walks the chunks from `start` up to `end` (the container's own idea of the file size, which may
// be smaller or larger than the source). `source` gives `int64_t Size()` and
// `bool ReadAt(int64_t offset, void* out, std::size_t size)` (all bytes or false). `handlers` gives
// `ChunkRole Role(const ChunkTag&)`, `bytes::ByteOrder Order()` (asked after Role, for the size
// field, so that a role may switch the order) and `ChunkStep Visit(const Chunk&)`. The chunk the
// walk ended on is stored in `last` when given.
template <class Source, class Handlers>
[[nodiscard]] WalkEnd WalkChunks(Source& source, Handlers& handlers, std::int64_t start, std::int64_t end,
                                 Chunk* last = nullptr) {
    const std::int64_t size = source.Size();
    std::int64_t bounds[kMaxContainerDepth + 1] = {end}; // where the chunks of each open container must end
    int depth = 0;
    const auto header_limit = [&] { return std::min(bounds[depth], size) - std::int64_t{kChunkHeaderSize}; };
    std::int64_t position = start;
    for (;;) {
        while (depth > 0 && position > header_limit()) {
            position = std::max(position, bounds[depth]);
            --depth;
        }
        if (position < 0 || position > header_limit()) return WalkEnd::kEnd;
        std::uint8_t header[kChunkHeaderSize];
        if (!source.ReadAt(position, header, sizeof header)) return WalkEnd::kReadError;
        Chunk chunk;
        chunk.tag = TagAt(header);
        const ChunkRole role = handlers.Role(chunk.tag);
        if (role == ChunkRole::kEnd) return WalkEnd::kEnd;
        chunk.offset = position;
        chunk.size = bytes::Read32(header + 4, handlers.Order());
        if (last) *last = chunk;
        if (role == ChunkRole::kContainer) {
            if (depth == kMaxContainerDepth) return WalkEnd::kTooDeep;
            bounds[depth + 1] = std::min(chunk.Next(), bounds[depth]);
            ++depth;
            position += kContainerStep;
            continue;
        }
        if (chunk.End() > bounds[depth]) return WalkEnd::kPastEnd;
        switch (handlers.Visit(chunk)) {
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
}

} // namespace sondrel::riff
