/*
 * Runs VerifyAndRepairJov on small JOV files built in memory and checks its printed marks, its
 * result and the bytes it leaves on disk. MakeJov lays phrases out at one set of places while its
 * table claims another, and reports the real offsets. Each case then goes through the fixture:
 * write() puts the bytes at `path`, verify() runs the check on that file, read_back() fetches what
 * is there afterwards. One test expects only the phrase table to be rewritten, the other expects a
 * refusal with the file untouched. Every case overwrites the same file, so write() has to come
 * before verify().
 */
#include "tools/voq2jov/verify.h"

#include "temp_dir.h"

#include "jov/jov_format.h"
#include "voq/voq_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace voq2jov {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kSector = 2048;

// The cases fill this by position, so the order of the members matters. Both lists have one entry
// per phrase. The file header takes up sectors 0 to 2, so phrase 0 lies at sector 3: sizes {3, 2,
// 4} put the phrases at sectors 3, 6 and 8, and a table of {3, 6, 8} is correct.
struct Layout {
    std::vector<int> real_sectors;  // the size of each phrase as written
    std::vector<int> table_sectors; // where the table says each phrase starts (sector index)
    int tracks = 2;
    bool decoys = false; // packets that do not start a phrase, at sector starts inside phrase 0
};

// A JOV file whose phrases start where `real_sectors` puts them and whose table says
// `table_sectors`. Every phrase begins with the stream-header packets of all tracks;
// the rest is filler. The last phrase ends 100 bytes short of a whole sector.
Bytes MakeJov(const Layout& layout, std::vector<std::int64_t>* real_offsets) {
    JovHeaderInfo info;
    JOV_SetDefaultHeaderInfo(&info);
    info.track_count = static_cast<std::int8_t>(layout.tracks);
    for (int t = 0; t < layout.tracks; ++t) {
        info.tracks[t].channels = 1;
        info.tracks[t].sample_rate = 32000;
    }
    const int n = static_cast<int>(layout.real_sectors.size());
    info.phrase_count = n;
    for (int i = 0; i < n; ++i) {
        info.phrases[i].samples = 18112 + static_cast<std::uint32_t>(i);
        info.phrases[i].sample_rate = 32000;
        info.phrases[i].offset = static_cast<std::uint32_t>(layout.table_sectors[i] * kSector);
        info.phrases[i].size = 0x12345678; // recomputed by the repair
    }
    Bytes file(JOV_FILE_HEADER_SIZE);
    JOV_WriteFileHeader(info, file.data());
    real_offsets->clear();
    // Each phrase is appended at the current end of the file, so its offset is the header plus the
    // sizes before it, whatever the table says. The filler is written first and the packet heads
    // over it.
    for (int i = 0; i < n; ++i) {
        const std::size_t at = file.size();
        real_offsets->push_back(static_cast<std::int64_t>(at));
        file.resize(at + static_cast<std::size_t>(layout.real_sectors[i] * kSector), 0x5A);
        std::size_t p = at;
        for (int t = 0; t < layout.tracks; ++t, p += JOV_PACKET_HEAD_SIZE + 40) {
            JOV_WritePacketHead(file.data() + p, 40, static_cast<std::uint8_t>(t),
                                static_cast<std::uint8_t>(layout.tracks), JOV_PACKET_STREAM_HEADER);
        }
        // With sizes {4, 2} the decoys lie at sectors 4 and 5 and phrase 1 at sector 7. The table
        // says 4, so the search meets both decoys first and has to step over them.
        if (layout.decoys && i == 0) {
            // A data packet of track 0 and a stream header of track 1, each at a sector start.
            JOV_WritePacketHead(file.data() + at + kSector, 40, 0, static_cast<std::uint8_t>(layout.tracks), 7);
            JOV_WritePacketHead(file.data() + at + 2 * kSector, 40, 1, static_cast<std::uint8_t>(layout.tracks),
                                JOV_PACKET_STREAM_HEADER);
        }
    }
    // Makes the last phrase end inside a sector, so its repaired size has to be rounded up instead
    // of taken from the file length.
    file.resize(file.size() - 100);
    return file;
}

class VerifyJov : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = dir + "/out.jov";
    }
    void write(const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    Bytes read_back() {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // What the check prints, and its result.
    std::string verify(VerifyResult* result) {
        return Printed([&](std::FILE* out) { *result = VerifyAndRepairJov(path, out); });
    }

    std::string path;
};

// Lateness adds up. With the table at {3, 5, 7} and the phrases at 3, 6 and 8, phrase 1 is one
// sector late and phrase 2 is then expected at 7 + 1 = 8, where it is, so one mark line is printed
// and not two.
TEST_F(VerifyJov, FindsLatePhrasesAndRewritesTheTable) {
    struct Case {
        const char* name;
        Layout layout;
        std::string marks;
    };
    const Case cases[] = {
        {"every phrase where the table says", {{3, 2, 4}, {3, 6, 8}}, ""},
        {"phrase 1 one sector late", {{3, 2, 4}, {3, 5, 7}}, ".plus\r\n"},
        {"two phrases one sector late each", {{2, 2, 2}, {3, 4, 5}}, ".plus\r\n.plus\r\n"},
        // Stray bytes in front of several tracks' stream headers make a phrase start
        // more than one sector late: each sector stepped over is a mark.
        {"phrase 1 three sectors late", {{5, 2}, {3, 5}}, "...plus\r\n"},
        {"packets inside a phrase are not its start", {{4, 2}, {3, 4}, 2, /*decoys=*/true}, "...plus\r\n"},
        {"one track", {{2, 3, 1}, {3, 4, 7}, 1}, ".plus\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> real;
        const Bytes before = MakeJov(c.layout, &real);
        write(before);
        // Has no value until verify() fills it, so the call must stay ahead of the comparison
        // below.
        VerifyResult result;
        EXPECT_EQ(verify(&result), c.marks);
        ASSERT_EQ(result, VerifyResult::kOk);

        // Nothing but the offsets and sizes of the phrase table changed.
        Bytes expected = before;
        for (std::size_t i = 0; i < real.size(); ++i) {
            const std::int64_t end = i + 1 < real.size() ? real[i + 1] : static_cast<std::int64_t>(before.size());
            // Rounds up to whole sectors. A last phrase of 4 sectors less 100 bytes is 8092 bytes,
            // and (8092 + 2047) / 2048 * 2048 gives 8192. The other phrases are whole sectors
            // already and keep their length.
            const std::int64_t size = (end - real[i] + kSector - 1) / kSector * kSector;
            std::uint8_t* entry = expected.data() + JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE * i;
            voq::WriteBe32(entry + JOV_PHRASE_OFF_OFFSET, static_cast<std::uint32_t>(real[i]));
            voq::WriteBe32(entry + JOV_PHRASE_OFF_SIZE, static_cast<std::uint32_t>(size));
        }
        EXPECT_TRUE(read_back() == expected);
        JovHeaderInfo info;
        // Parses the expected bytes, which were just compared with the file, to show that the
        // rewritten table still reads as a header.
        ASSERT_GT(JOV_ReadFileHeader(expected.data(), expected.size(), &info), 0);
        EXPECT_EQ(info.phrases[real.size() - 1].size % kSector, 0u) << "the last size is whole sectors";
    }
}

TEST_F(VerifyJov, RefusesAndLeavesTheFileAsItWas) {
    std::vector<std::int64_t> real;
    // Patches a single byte of an otherwise good file. The count fields are big-endian, so the
    // phrase count of 2 becomes 0 through its second byte; 361 does not fit in one byte and is
    // written with WriteBe16 below.
    auto with_count = [&](std::size_t at, std::uint8_t value) {
        Bytes b = MakeJov({{2, 2}, {3, 5}}, &real);
        b[at] = value;
        return b;
    };
    const std::size_t track_count_at = JOV_HeaderTablesEnd(2, 1, 0) - JOV_COUNT_BLOCK_SIZE;
    Bytes no_tag = MakeJov({{2, 2}, {3, 5}}, &real);
    no_tag[0] = 'X';
    Bytes no_start = MakeJov({{2, 2}, {3, 5}}, &real);
    // Uses `real` straight after the MakeJov call that filled it, since each later call replaces
    // its contents. Here phrase 1 starts at sector 5, exactly where the table says, but its first
    // byte no longer matches.
    no_start[static_cast<std::size_t>(real[1])] = 'X';
    Bytes many_phrases = MakeJov({{2, 2}, {3, 5}}, &real);
    voq::WriteBe16(many_phrases.data() + JOV_HDR_OFF_PHRASE_COUNT, 361);
    struct Case {
        const char* name;
        Bytes file;
        VerifyResult result;
        std::string marks;
    };
    // A file refused for its header prints nothing, while one refused for a phrase has printed a
    // single dot. In the early cases the table points past the real start, such as sector 6 for a
    // phrase at 5, or to a place that cannot follow phrase 0.
    const Case cases[] = {
        {"empty file", {}, VerifyResult::kCannotOpen, ""},
        {"shorter than a header", Bytes(6000, 0), VerifyResult::kNoHeader, ""},
        {"no JOVF tag", no_tag, VerifyResult::kNoHeader, ""},
        {"more than 360 phrases", many_phrases, VerifyResult::kNoHeader, ""},
        {"no phrase", with_count(JOV_HDR_OFF_PHRASE_COUNT + 1, 0), VerifyResult::kNoHeader, ""},
        {"more than 32 tracks", with_count(track_count_at, 33), VerifyResult::kNoHeader, ""},
        {"phrase starts earlier than the table says", MakeJov({{2, 3}, {3, 6}}, &real), VerifyResult::kPhraseEarly,
         "."},
        {"table goes backwards", MakeJov({{2, 3}, {3, 3}}, &real), VerifyResult::kPhraseEarly, "."},
        {"offset beyond the end of the file", MakeJov({{2, 2}, {3, 40}}, &real), VerifyResult::kPhraseEarly, "."},
        {"no phrase start after the offset", no_start, VerifyResult::kPhraseNotFound, "."},
        {"phrase 0 not at its offset", MakeJov({{2, 2}, {4, 5}}, &real), VerifyResult::kPhraseEarly, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        VerifyResult result;
        EXPECT_EQ(verify(&result), c.marks);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(read_back() == c.file);
    }
    // The last case needs no file at all, so it stands outside the loop, which always writes one.
    std::filesystem::remove(path);
    VerifyResult result;
    EXPECT_EQ(verify(&result), "");
    EXPECT_EQ(result, VerifyResult::kCannotOpen);
}

} // namespace
} // namespace voq2jov
