// The marker scan on files built in memory: what it finds in well-formed files, and
// that damaged counts, sizes and identifiers never take it outside the file or the table.
#include "tests/support/riff_fixture.h"
#include "tests/support/test_seed.h"
#include "tools/wav2jov/marker_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace wav2jov {
namespace {

using riff_fixture::Bytes;
using riff_fixture::Order;

// A copy of one boundary taken out of the table, so that results can be compared after the table
// is gone.
struct Boundary {
    std::uint32_t start;
    std::string name;
};

// Runs one scan over the bytes with a table of its own, so nothing carries over between calls. The
// boundaries are copied in the table's order, which the tests compare index by index. The source
// is given a pointer and a length, so file must outlive the scan.
std::vector<Boundary> Scan(const Bytes& file) {
    MemoryScanSource source(file.data(), file.size());
    auto table = std::make_unique<MarkerTable>();
    ScanMarkers(source, *table);
    std::vector<Boundary> out;
    for (std::size_t i = 0; i < table->BoundaryCount(); ++i) {
        out.push_back({table->Boundary(i).start, table->Boundary(i).name});
    }
    return out;
}

// The value 7 is arbitrary: the expected results depend on marker chunks, not on the sound.
Bytes Samples(std::size_t n) {
    return riff_fixture::WaveData(std::vector<std::int16_t>(n, 7));
}

// A format chunk of an extensible or float WAVE file: 40 or 18 bytes.
Bytes LongFmt(std::size_t size) {
    Bytes body = riff_fixture::WaveFmt(2, 44100);
    // WaveFmt gives a whole chunk, so its 8-byte header (identifier and size) is taken off first.
    // The body is then padded with zeros to the wanted size, and MakeChunk writes a header that
    // states the new size.
    body.erase(body.begin(), body.begin() + 8);
    body.resize(size, 0);
    return riff_fixture::MakeChunk("fmt ", body, Order::kLittle);
}

// The stated sample count of 1 does not match the 10 samples these files carry, so a case that
// passes shows that the scan does not rely on it.
Bytes Fact() {
    return riff_fixture::MakeChunk("fact", {1, 0, 0, 0}, Order::kLittle);
}

// The positions run against the identifiers: point 1 lies at 100000 and point 2 at 50000. A scan
// that kept file or identifier order would give A before B and fail.
std::vector<riff_fixture::CuePoint> TwoCues() {
    return {{1, 100000, "A"}, {2, 50000, "B"}};
}

// An empty expected list means that the scan must find no boundary at all.
struct ScanCase {
    const char* name;
    Bytes file;
    std::vector<Boundary> expected;
};

TEST(MarkerScanTest, FindsBoundaries) {
    const auto cue = riff_fixture::CueChunk(TwoCues());
    const auto labels = riff_fixture::LabelList(TwoCues());
    const auto fmt = riff_fixture::WaveFmt(1, 44100);
    Bytes huge_count = riff_fixture::CueChunk({{1, 10, ""}, {2, 20, ""}});
    // The count follows the 8-byte chunk header, low byte first, so bytes 8 and 9 give 0x1400 =
    // 5120. The chunk's own size stays as it was and still bounds the points that can be read.
    huge_count[8] = 0x00;
    huge_count[9] = 0x14; // count 5120 in a chunk that holds two points
    // 80 characters exceed the 63 that the long label case expects to be kept.
    std::vector<riff_fixture::CuePoint> cut_names = {{1, 10, std::string(80, 'x')}};

    // Several files place cues at 50000 and 100000 over just 10 samples, or over no data chunk:
    // the scan reports positions as stored and does not hold them against the length of the sound.
    const ScanCase cases[] = {
        {"CuePointsInPositionOrder", riff_fixture::RiffFile({fmt, Samples(10), cue, labels}),
         {{50000, "B"}, {100000, "A"}}},
        {"SamplerLoopComesFirstAsLoop",
         riff_fixture::RiffFile({fmt, Samples(10), riff_fixture::SmplChunk({{0, 88200, 440999}})}), {{88200, "Loop"}}},
        {"LoopTakesPartInTheOrder",
         riff_fixture::RiffFile({fmt, cue, labels, riff_fixture::SmplChunk({{0, 70000, 80000}})}),
         {{50000, "B"}, {70000, "Loop"}, {100000, "A"}}},
        {"TextNamesAndSpansAMarker",
         riff_fixture::RiffFile({fmt, riff_fixture::CueChunk({{1, 300, "x"}}), riff_fixture::LtxtChunk(1, 200, "Verse")}),
         {{300, "Verse"}}},
        {"UnknownChunkEndsTheScan",
         riff_fixture::RiffFile({fmt, riff_fixture::MakeChunk("junk", {1, 2, 3, 4}, Order::kLittle), cue}), {}},
        // Float and extensible WAVE files carry a longer format chunk and a fact chunk.
        {"ExtensibleFormatAndFact", riff_fixture::RiffFile({LongFmt(40), Fact(), Samples(10), cue}),
         {{50000, ""}, {100000, ""}}},
        {"FloatFormatOf18Bytes", riff_fixture::RiffFile({LongFmt(18), Fact(), Samples(10), cue, labels}),
         {{50000, "B"}, {100000, "A"}}},
        {"OddChunkIsSteppedWithItsPadByte",
         riff_fixture::RiffFile({fmt, riff_fixture::MakeChunk("PAD ", {1, 2, 3}, Order::kLittle), cue, labels}),
         {{50000, "B"}, {100000, "A"}}},
        {"CountBoundedByTheChunk", riff_fixture::RiffFile({fmt, huge_count}), {{10, ""}, {20, ""}}},
        {"IdentifiersBeyondTheTableIgnored",
         riff_fixture::RiffFile({fmt, riff_fixture::CueChunk({{1, 10, ""}, {4000, 20, ""}})}), {{0, ""}, {10, ""}}},
        {"LongLabelCutTo63", riff_fixture::RiffFile({fmt, riff_fixture::CueChunk(cut_names), riff_fixture::LabelList(cut_names)}),
         {{10, std::string(63, 'x')}}},
        {"SizeNearTwoTo32DoesNotWrap",
         riff_fixture::RiffFile({fmt, riff_fixture::MakeChunkWithSize("PAD ", 0xFFFFFFF8u, {}, Order::kLittle), cue}), {}},
        {"ChunkPastTheFileEndsTheScan", [] {
             Bytes f = riff_fixture::RiffFile({riff_fixture::WaveFmt(1, 8000), riff_fixture::CueChunk(TwoCues())});
             // The cut takes the end of the second cue point while the chunk's size still states
             // both. The first point is whole, yet no boundary is expected: a chunk that runs past
             // the file is dropped entirely.
             f.resize(f.size() - 10);
             return f;
         }(), {}},
        {"ChunkPastItsListEndsTheScan", [&] {
             Bytes list = labels;
             // Byte 4 is the low byte of the list's size. 14 bytes cover the 4-byte list type, the
             // label's 8-byte header and 2 bytes of its body, too few for the label. The cue
             // points were read before the list, so they stay, without names.
             list[4] = 14; // the list ends inside its first label
             return riff_fixture::RiffFile({fmt, cue, list});
         }(), {{50000, ""}, {100000, ""}}},
        {"AiffMarkersBecomeTheLoop",
         riff_fixture::AiffFile({riff_fixture::AiffComm(1, 1000, 44100),
                            riff_fixture::MarkChunk({{1, 300, "end"}, {2, 100, "begin"}, {3, 50, "other"}}),
                            riff_fixture::AiffSsnd(std::vector<std::int16_t>(1000))}),
         {{100, "Loop"}}},
        {"AiffSustainLoopOffMovesTheLoopTo0",
         riff_fixture::AiffFile({riff_fixture::AiffComm(1, 1000, 44100), riff_fixture::MarkChunk({{1, 300, "a"}, {2, 100, "b"}}),
                            riff_fixture::InstChunk(0)}),
         {{0, "Loop"}}},
        {"AiffSingleMarkerIsNoLoop",
         riff_fixture::AiffFile({riff_fixture::AiffComm(1, 1000, 44100), riff_fixture::MarkChunk({{1, 300, "a"}})}), {}},
        {"AiffCommentIsSteppedOver",
         riff_fixture::AiffFile({riff_fixture::MakeChunk("COMT", {0, 0}, Order::kBig), riff_fixture::AiffComm(1, 10, 8000),
                            riff_fixture::MarkChunk({{1, 7, "a"}, {2, 3, "b"}})}),
         {{3, "Loop"}}},
        {"NotAnAudioFile", Bytes{'\x01', 'a', 'b', 'c', 0, 0, 0, 0, 0, 0}, {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Boundary> got = Scan(c.file);
        EXPECT_EQ(got.size(), c.expected.size());
        // A wrong count ends this case but not the others, which an ASSERT would skip; it also
        // keeps the loop below from indexing past the shorter list.
        if (got.size() != c.expected.size()) continue;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.expected[i].start) << "boundary " << i;
            EXPECT_EQ(got[i].name, c.expected[i].name) << "boundary " << i;
        }
    }
}

TEST(MarkerScanTest, BoundaryCountClampedToTheTable) {
    // Positions fall as identifiers rise: id 1 lies at 4999 and id 1023 at 3977. Sorting therefore
    // puts the highest accepted identifier first. Had id 1024 been taken in, the front would be
    // 3976.
    std::vector<riff_fixture::CuePoint> many;
    for (std::uint32_t id = 1; id <= 1024; ++id)
        many.push_back({id, 5000 - id, ""});
    const std::vector<Boundary> got =
        Scan(riff_fixture::RiffFile({riff_fixture::WaveFmt(1, 44100), riff_fixture::CueChunk(many)}));
    // This has to be an ASSERT, since front() and back() on an empty vector are undefined.
    ASSERT_EQ(got.size(), kMarkerTableSize - 1); // entry 0 belongs to the loop; id 1024 lies outside
    EXPECT_EQ(got.front().start, 5000u - 1023u);
    EXPECT_EQ(got.back().start, 5000u - 1u);
}

// Damaged copies of a file with every marker kind: the scan must stay inside the bytes
// (the sanitizer build checks that) and within the table.
TEST(MarkerScanTest, SurvivesDamagedFiles) {
    const std::vector<riff_fixture::CuePoint> cues = {{1, 100, "one"}, {2, 50, "two"}, {3, 70, "three"}};
    const Bytes wave = riff_fixture::RiffFile(
        {LongFmt(18), Fact(), Samples(33), riff_fixture::CueChunk(cues), riff_fixture::LabelList(cues),
         riff_fixture::LtxtChunk(2, 9, "text"), riff_fixture::SmplChunk({{0, 10, 20}, {7, 30, 40}})});
    const Bytes aiff = riff_fixture::AiffFile(
        {riff_fixture::AiffComm(2, 4, 8000), riff_fixture::MarkChunk({{1, 9, "a"}, {2, 4, "bc"}}),
         riff_fixture::InstChunk(0), riff_fixture::AiffSsnd(std::vector<std::int16_t>(8))});
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    // All rounds draw from one generator, so repeating a failed round takes the same seed and the
    // rounds before it. Odd rounds damage the WAVE file and even ones the AIFF file, 2000 of each.
    for (int round = 0; round < 4000; ++round) {
        Bytes file = round % 2 ? wave : aiff;
        // One to four bytes are overwritten, possibly the same one twice. About a third of the
        // writes put in 0xFF, which makes sizes and counts very large; the others take the low
        // byte of a random number.
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
            file[rng() % file.size()] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
        }
        // About one file in four is also cut, to any length from 0 to one byte less than the
        // whole, so chunks may state more than is left.
        if (rng() % 4 == 0) file.resize(rng() % file.size());
        const std::vector<Boundary> got = Scan(file);
        ASSERT_LT(got.size(), kMarkerTableSize + 1) << "seed " << seed.value() << " round " << round;
        for (const Boundary& b : got)
            ASSERT_LT(b.name.size(), kMarkerNameSize);
    }
}

TEST(MarkerScanTest, MissingFileFindsNothing) {
    auto table = std::make_unique<MarkerTable>();
    // The count is set beforehand so that the 0 below proves that a failed open clears the table;
    // a fresh table could pass without that.
    table->markers = 3;
    ScanMarkerFile("/nonexistent/file.wav", *table);
    EXPECT_EQ(table->BoundaryCount(), 0u);
}

} // namespace
} // namespace wav2jov
