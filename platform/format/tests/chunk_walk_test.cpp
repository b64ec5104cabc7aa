// The chunk walk over hand-made bytes in memory: offsets and sizes as the walk reports them, the
// end of a walk, and the bounds that containers set for their chunks.
#include "platform/format/chunk_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace sondrel::riff {
namespace {

struct MemorySource {
    std::vector<std::uint8_t> bytes;
    [[nodiscard]] std::int64_t Size() const { return static_cast<std::int64_t>(bytes.size()); }
    [[nodiscard]] bool ReadAt(std::int64_t offset, void* out, std::size_t size) const {
        // The sign is tested first, because a negative offset cast to std::size_t would turn into
        // a huge number. A range that ends exactly at the last byte is accepted.
        if (offset < 0 || static_cast<std::size_t>(offset) + size > bytes.size()) return false;
        std::memcpy(out, bytes.data() + offset, size);
        return true;
    }
};

// A little-endian chunk: tag, size (the body's own unless given), body, pad byte of an odd body.
std::vector<std::uint8_t> Chunk(std::string_view tag, const std::vector<std::uint8_t>& body,
                                std::int64_t size = -1) {
    std::vector<std::uint8_t> out(tag.begin(), tag.end());
    // Grows the four tag bytes to a full header, which gives the size field its room at bytes 4 to
    // 7.
    out.resize(kChunkHeaderSize);
    // Any negative size stands for the body's own. A given size changes only this field, not the
    // body or pad that follow, so a row can let a header claim more than is there.
    bytes::WriteLe32(out.data() + 4,
                     static_cast<std::uint32_t>(size < 0 ? static_cast<std::int64_t>(body.size()) : size));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1) out.push_back(0);
    return out;
}
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A literal's terminator is not part of the view, so "WAVE" yields exactly the four bytes of a
// form type.
std::vector<std::uint8_t> Text(std::string_view text) {
    return {text.begin(), text.end()};
}

using Seen = std::vector<std::tuple<std::string, std::int64_t, std::uint32_t>>;

// Records every chunk; `enter_first` enters the first one, `containers` names the container tags,
// `stop_at` a tag that ends the walk.
struct Recorder {
    Seen seen;
    bool enter_first = false;
    std::string containers;
    std::string stop_at;

    ChunkRole Role(const ChunkTag& tag) {
        const std::string text(tag.begin(), tag.end());
        // Left empty, stop_at equals no four-character tag and the walk runs on.
        if (text == stop_at) return ChunkRole::kEnd;
        if (!containers.empty() && containers.find(text) != std::string::npos) {
            // Containers never reach Visit, so they are recorded here. Role is given the tag
            // alone, hence -1 and 0 in place of offset and size; the plus tells these entries from
            // visited chunks.
            seen.emplace_back(text + "+", -1, 0);
            return ChunkRole::kContainer;
        }
        return ChunkRole::kChunk;
    }
    [[nodiscard]] bytes::ByteOrder Order() const { return bytes::ByteOrder::kLittle; }
    // The qualifier is needed because the helper function Chunk above hides the struct's name in
    // this namespace.
    ChunkStep Visit(const riff::Chunk& c) {
        seen.emplace_back(TagText(c.tag), c.offset, c.size);
        // The entry was appended just before, so a count of 1 means this chunk is the first one
        // recorded.
        return enter_first && seen.size() == 1 ? ChunkStep::kEnter : ChunkStep::kNext;
    }
};

TEST(ChunkWalk, VisitsEachChunkWithItsOffsetAndStopsAtTheEnd) {
    const auto fmt = std::vector<std::uint8_t>(16, 0);
    const auto chunks = Chunk("fmt ", fmt) + Chunk("odd!", {1}) + Chunk("data", {1, 0, 2, 0});
    MemorySource file{Chunk("RIFF", Text("WAVE") + chunks)};
    Recorder all;
    all.enter_first = true;
    EXPECT_EQ(WalkChunks(file, all, /*start=*/0, file.Size()), WalkEnd::kEnd);
    // Entering RIFF moves to 12, past header and form type. "fmt " takes 8 + 16 bytes and leads to
    // 36; "odd!" takes 8 + 1 and a pad byte, so "data" starts at 46, not 45.
    const Seen expected = {{"RIFF", 0, 4 + 24 + 10 + 12}, {"fmt ", 12, 16}, {"odd!", 36, 1}, {"data", 46, 4}};
    EXPECT_EQ(all.seen, expected);

    Recorder leaves;
    riff::Chunk last;
    // With the end at 44, the header of "odd!" at 36 just fits, but its one body byte ends at 45,
    // past the bound.
    EXPECT_EQ(WalkChunks(file, leaves, /*start=*/12, /*end=*/44, &last), WalkEnd::kPastEnd);
    EXPECT_EQ(TagText(last.tag), "odd!");
}

TEST(ChunkWalk, ContainersBoundTheirChunks) {
    const auto list = Chunk("LIST", Text("adtl") + Chunk("labl", {1, 2}) + Chunk("note", {3, 4}));
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string stop_at;
        WalkEnd want;
        Seen seen;
    };
    // In the cut row RIFF claims 1000 bytes but the file's 22 bound it, and "data" ends exactly
    // there. In the next row LIST ends at 34, while "labl" at 24 claims 20 bytes and would end at
    // 52, so it is never visited.
    const std::vector<Row> rows = {
        {"nested lists end where they say",
         Chunk("RIFF", Text("WAVE") + list + Chunk("data", {0, 0})),
         "",
         WalkEnd::kEnd,
         {{"RIFF+", -1, 0}, {"LIST+", -1, 0}, {"labl", 24, 2}, {"note", 34, 2}, {"data", 44, 2}}},
        {"a cut container is bounded by the file",
         Chunk("RIFF", Text("WAVE") + Chunk("data", {0, 0}), /*size=*/1000),
         "",
         WalkEnd::kEnd,
         {{"RIFF+", -1, 0}, {"data", 12, 2}}},
        {"a chunk past its list ends the walk",
         Chunk("RIFF", Text("WAVE") + Chunk("LIST", Text("adtl") + Chunk("labl", {1, 2}, /*size=*/20)) +
                           Chunk("data", {0, 0})),
         "",
         WalkEnd::kPastEnd,
         {{"RIFF+", -1, 0}, {"LIST+", -1, 0}}},
        {"a role ends the walk before the chunk",
         Chunk("RIFF", Text("WAVE") + list + Chunk("data", {0, 0})),
         "note",
         WalkEnd::kEnd,
         {{"RIFF+", -1, 0}, {"LIST+", -1, 0}, {"labl", 24, 2}}},
    };
    for (const Row& row : rows) {
        MemorySource file{row.bytes};
        Recorder r;
        r.containers = "RIFF LIST";
        r.stop_at = row.stop_at;
        EXPECT_EQ(WalkChunks(file, r, /*start=*/0, file.Size()), row.want) << row.name;
        EXPECT_EQ(r.seen, row.seen) << row.name;
    }

    std::vector<std::uint8_t> deep = Chunk("data", {});
    // Wraps from the inside out and runs nine times, one more than kMaxContainerDepth: eight lists
    // are entered and the ninth is refused.
    for (int i = 0; i <= kMaxContainerDepth; ++i)
        deep = Chunk("LIST", Text("adtl") + deep);
    MemorySource file{deep};
    Recorder r;
    r.containers = "LIST";
    EXPECT_EQ(WalkChunks(file, r, /*start=*/0, file.Size()), WalkEnd::kTooDeep);
}

} // namespace
} // namespace sondrel::riff
