/*
 * Runs JOV_VerifyAndRepair on small generated files in a temporary directory and compares its
 * printed marks, its result and every byte of the file afterwards. One test takes layouts whose
 * phrases start at or after the place the table gives and expects a corrected table. The other
 * takes damaged headers and impossible offsets and expects a refusal with the file unchanged. Both
 * follow the same path: build the bytes, write them, run the check, read the file back.
 */
#include "jov/jov_verify.h"

#include "jov/jov_format.h"
#include "jov/tests/jov_test_support.h"
#include "tests/support/temp_dir.h"
#include "voq/voq_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using jovtest::MakeLaidOutJov;
using jovtest::PhraseLayout;
using tool_test::Printed;
using tool_test::TempDirTest;

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kSector = 2048;

class VerifyJov : public TempDirTest {
  protected:
    // The base fixture is set up first because path is built from its dir.
    void SetUp() override {
        TempDirTest::SetUp();
        path = dir + "/out.jov";
    }
    void write(const Bytes& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the check opens the same path. Opening also truncates what the previous case left
        // there.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes read_back() {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // What the check prints, and its result.
    std::string verify(JovVerifyResult* result) {
        // The result leaves through the pointer while the printed text is the return value, so
        // callers must read the result only after this call.
        return Printed([&](std::FILE* out) { *result = JOV_VerifyAndRepair(path, out); });
    }

    std::string path;
};

TEST_F(VerifyJov, FindsLatePhrasesAndRewritesTheTable) {
    struct Case {
        const char* name;
        PhraseLayout layout;
        std::string marks;
    };
    // The first list holds the real sizes in sectors, laid out from sector 3, and the second the
    // sectors the table claims. In the second case sizes 3, 2, 4 put the phrases at 3, 6, 8 while
    // the table says 3, 5, 7. Only one mark is expected although phrase 2 is late too, because the
    // shift found for phrase 1 carries over to it.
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
        const Bytes before = MakeLaidOutJov(c.layout, &real);
        write(before);
        JovVerifyResult result;
        EXPECT_EQ(verify(&result), c.marks);
        // Stops here on failure, as the table comparison below means nothing without a completed
        // repair.
        ASSERT_EQ(result, JovVerifyResult::kOk);

        // Nothing but the offsets and sizes of the phrase table changed.
        Bytes expected = before;
        for (std::size_t i = 0; i < real.size(); ++i) {
            const std::int64_t end =
                i + 1 < real.size() ? real[i + 1] : static_cast<std::int64_t>(before.size());
            // A phrase runs to the next real start, the last one to the end of the file, rounded
            // up to whole sectors: 4097 bytes become 6144.
            const std::int64_t size = (end - real[i] + kSector - 1) / kSector * kSector;
            std::uint8_t* entry = expected.data() + JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE * i;
            voq::WriteBe32(entry + JOV_PHRASE_OFF_OFFSET, static_cast<std::uint32_t>(real[i]));
            voq::WriteBe32(entry + JOV_PHRASE_OFF_SIZE, static_cast<std::uint32_t>(size));
        }
        EXPECT_TRUE(read_back() == expected);
        JovHeaderInfo info;
        ASSERT_GT(JOV_ReadFileHeader(expected.data(), expected.size(), &info), 0);
        EXPECT_EQ(info.phrases[real.size() - 1].size % kSector, 0u) << "the last size is whole sectors";
    }
}

TEST_F(VerifyJov, RefusesAndLeavesTheFileAsItWas) {
    std::vector<std::int64_t> real;
    // Overwrites a single byte, which is enough for the big-endian phrase count: with two phrases
    // its high byte is already 0, so clearing the low byte at +1 gives a count of 0.
    auto with_count = [&](std::size_t at, std::uint8_t value) {
        Bytes b = MakeLaidOutJov({{2, 2}, {3, 5}}, &real);
        b[at] = value;
        return b;
    };
    const std::size_t track_count_at = JOV_HeaderTablesEnd(2, 1, 0) - JOV_COUNT_BLOCK_SIZE;
    Bytes no_tag = MakeLaidOutJov({{2, 2}, {3, 5}}, &real);
    no_tag[0] = 'X';
    Bytes no_start = MakeLaidOutJov({{2, 2}, {3, 5}}, &real);
    // Uses the start just stored in real by the call above; later calls overwrite it. Breaking the
    // first byte of phrase 1 leaves no start to find from its offset onwards.
    no_start[static_cast<std::size_t>(real[1])] = 'X';
    Bytes many_phrases = MakeLaidOutJov({{2, 2}, {3, 5}}, &real);
    voq::WriteBe16(many_phrases.data() + JOV_HDR_OFF_PHRASE_COUNT, 361);
    struct Case {
        const char* name;
        Bytes file;
        JovVerifyResult result;
        std::string marks;
    };
    // Header errors are expected to print nothing, while errors in the phrase search leave one
    // dot. For the first early case, sizes 2, 3 put phrase 1 at sector 5, but the table says 6.
    const Case cases[] = {
        {"empty file", {}, JovVerifyResult::kCannotOpen, ""},
        {"shorter than a header", Bytes(6000, 0), JovVerifyResult::kNoHeader, ""},
        {"no JOVF tag", no_tag, JovVerifyResult::kNoHeader, ""},
        {"more than 360 phrases", many_phrases, JovVerifyResult::kNoHeader, ""},
        {"no phrase", with_count(JOV_HDR_OFF_PHRASE_COUNT + 1, 0), JovVerifyResult::kNoHeader, ""},
        {"more than 32 tracks", with_count(track_count_at, 33), JovVerifyResult::kNoHeader, ""},
        {"phrase starts earlier than the table says", MakeLaidOutJov({{2, 3}, {3, 6}}, &real),
         JovVerifyResult::kPhraseEarly, "."},
        {"table goes backwards", MakeLaidOutJov({{2, 3}, {3, 3}}, &real), JovVerifyResult::kPhraseEarly, "."},
        {"offset beyond the end of the file", MakeLaidOutJov({{2, 2}, {3, 40}}, &real),
         JovVerifyResult::kPhraseEarly, "."},
        {"no phrase start after the offset", no_start, JovVerifyResult::kPhraseNotFound, "."},
        {"phrase 0 not at its offset", MakeLaidOutJov({{2, 2}, {4, 5}}, &real), JovVerifyResult::kPhraseEarly,
         "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file);
        JovVerifyResult result;
        EXPECT_EQ(verify(&result), c.marks);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(read_back() == c.file);
    }
    // The loop leaves its last file behind, so it is removed to test a path that does not exist;
    // the result is the same as for an empty file.
    std::filesystem::remove(path);
    JovVerifyResult result;
    EXPECT_EQ(verify(&result), "");
    EXPECT_EQ(result, JovVerifyResult::kCannotOpen);
}

} // namespace
