// The marker scan on files built in memory: what it finds in well-formed files, and
// that damaged counts, sizes and identifiers never take it outside the file or the table.
#include "tests/support/test_seed.h"
#include "tools/wav2jov/marker_scan.h"
#include "tools/wav2jov/sample/riff_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace wav2jov {
namespace {

using fixture::Bytes;
using fixture::Order;

// Builds WAVE and AIFF files as byte vectors, scans them and compares the boundaries found with
// the expected ones. Scan carries the flow: it wraps the bytes in a MemoryScanSource, lets
// ScanMarkers fill a new MarkerTable and copies the table's boundaries into a plain list. The
// small builders supply chunks that the fixture writer does not give directly, such as longer
// format chunks. Fixed cases pin down names, order and limits, a seeded random loop damages whole
// files, and the last test goes through ScanMarkerFile with a path that does not exist.
struct Boundary {
    std::uint32_t start;
    std::string name;
};

// Copies each start and name out of the table, because the table is freed on return. The
// boundaries keep the table's order, which the tests compare position by position.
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

Bytes Samples(std::size_t n) {
    return fixture::WaveData(std::vector<std::int16_t>(n, 7));
}

// A format chunk of an extensible or float WAVE file: 40 or 18 bytes.
Bytes LongFmt(std::size_t size) {
    Bytes body = fixture::WaveFmt(2, 44100);
    // Drops the identifier and size field, 4 bytes each, so that MakeChunk can write a new header
    // with the new length.
    body.erase(body.begin(), body.begin() + 8);
    // The added bytes are zero and the format fields in front stay those of WaveFmt, so the chunk
    // differs from a plain one only in its length.
    body.resize(size, 0);
    return fixture::MakeChunk("fmt ", body, Order::kLittle);
}

Bytes Fact() {
    return fixture::MakeChunk("fact", {1, 0, 0, 0}, Order::kLittle);
}

// The first point lies behind the second, so a scan that kept file order instead of position order
// would fail the rows that use them.
std::vector<fixture::CuePoint> TwoCues() {
    return {{1, 100000, "A"}, {2, 50000, "B"}};
}

struct ScanCase {
    const char* name;
    Bytes file;
    std::vector<Boundary> expected;
};

TEST(MarkerScanTest, FindsBoundaries) {
    const auto cue = fixture::CueChunk(TwoCues());
    const auto labels = fixture::LabelList(TwoCues());
    const auto fmt = fixture::WaveFmt(1, 44100);
    Bytes huge_count = fixture::CueChunk({{1, 10, ""}, {2, 20, ""}});
    // The count follows the 8 bytes of chunk header, low byte first: 0x00 and 0x14 give 0x1400.
    // The chunk's own size field stays true, and the scan has to go by it.
    huge_count[8] = 0x00;
    huge_count[9] = 0x14; // count 5120 in a chunk that holds two points
    std::vector<fixture::CuePoint> cut_names = {{1, 10, std::string(80, 'x')}};

    // Some expectations are easy to misread. In the row with identifier 4000 the point is dropped
    // but still counted, so a nameless boundary at 0 appears beside the one at 10. For the size
    // 0xFFFFFFF8, adding the 8 header bytes in 32 bits gives 0, and such a step would stay on the
    // same chunk for ever. In the AIFF row with three markers the loop starts at 100, although the
    // third marker lies lower, at 50.
    const ScanCase cases[] = {
        {"CuePointsInPositionOrder", fixture::RiffFile({fmt, Samples(10), cue, labels}),
         {{50000, "B"}, {100000, "A"}}},
        {"SamplerLoopComesFirstAsLoop",
         fixture::RiffFile({fmt, Samples(10), fixture::SmplChunk({{0, 88200, 440999}})}), {{88200, "Loop"}}},
        {"LoopTakesPartInTheOrder",
         fixture::RiffFile({fmt, cue, labels, fixture::SmplChunk({{0, 70000, 80000}})}),
         {{50000, "B"}, {70000, "Loop"}, {100000, "A"}}},
        {"TextNamesAndSpansAMarker",
         fixture::RiffFile({fmt, fixture::CueChunk({{1, 300, "x"}}), fixture::LtxtChunk(1, 200, "Verse")}),
         {{300, "Verse"}}},
        {"UnknownChunkEndsTheScan",
         fixture::RiffFile({fmt, fixture::MakeChunk("junk", {1, 2, 3, 4}, Order::kLittle), cue}), {}},
        // Float and extensible WAVE files carry a longer format chunk and a fact chunk.
        {"ExtensibleFormatAndFact", fixture::RiffFile({LongFmt(40), Fact(), Samples(10), cue}),
         {{50000, ""}, {100000, ""}}},
        {"FloatFormatOf18Bytes", fixture::RiffFile({LongFmt(18), Fact(), Samples(10), cue, labels}),
         {{50000, "B"}, {100000, "A"}}},
        {"OddChunkIsSteppedWithItsPadByte",
         fixture::RiffFile({fmt, fixture::MakeChunk("PAD ", {1, 2, 3}, Order::kLittle), cue, labels}),
         {{50000, "B"}, {100000, "A"}}},
        {"CountBoundedByTheChunk", fixture::RiffFile({fmt, huge_count}), {{10, ""}, {20, ""}}},
        {"IdentifiersBeyondTheTableIgnored",
         fixture::RiffFile({fmt, fixture::CueChunk({{1, 10, ""}, {4000, 20, ""}})}), {{0, ""}, {10, ""}}},
        {"LongLabelCutTo63", fixture::RiffFile({fmt, fixture::CueChunk(cut_names), fixture::LabelList(cut_names)}),
         {{10, std::string(63, 'x')}}},
        {"SizeNearTwoTo32DoesNotWrap",
         fixture::RiffFile({fmt, fixture::MakeChunkWithSize("PAD ", 0xFFFFFFF8u, {}, Order::kLittle), cue}), {}},
        {"ChunkPastTheFileEndsTheScan", [] {
             Bytes f = fixture::RiffFile({fixture::WaveFmt(1, 8000), fixture::CueChunk(TwoCues())});
             // The cue chunk is last, so its stated size now reaches past the end. None of its
             // points is expected, not even the first, which is still whole.
             f.resize(f.size() - 10);
             return f;
         }(), {}},
        {"ChunkPastItsListEndsTheScan", [&] {
             // Works on a copy, since other rows use the same labels.
             Bytes list = labels;
             // Byte 4 is the low byte of the list's size. Of the 14 bytes, 4 are the list type and
             // 8 the first label's header, which leaves 2 for its contents. The cue points stay,
             // without names.
             list[4] = 14; // the list ends inside its first label
             return fixture::RiffFile({fmt, cue, list});
         }(), {{50000, ""}, {100000, ""}}},
        {"AiffMarkersBecomeTheLoop",
         fixture::AiffFile({fixture::AiffComm(1, 1000, 44100),
                            fixture::MarkChunk({{1, 300, "end"}, {2, 100, "begin"}, {3, 50, "other"}}),
                            fixture::AiffSsnd(std::vector<std::int16_t>(1000))}),
         {{100, "Loop"}}},
        {"AiffSustainLoopOffMovesTheLoopTo0",
         fixture::AiffFile({fixture::AiffComm(1, 1000, 44100), fixture::MarkChunk({{1, 300, "a"}, {2, 100, "b"}}),
                            fixture::InstChunk(0)}),
         {{0, "Loop"}}},
        {"AiffSingleMarkerIsNoLoop",
         fixture::AiffFile({fixture::AiffComm(1, 1000, 44100), fixture::MarkChunk({{1, 300, "a"}})}), {}},
        {"AiffCommentIsSteppedOver",
         fixture::AiffFile({fixture::MakeChunk("COMT", {0, 0}, Order::kBig), fixture::AiffComm(1, 10, 8000),
                            fixture::MarkChunk({{1, 7, "a"}, {2, 3, "b"}})}),
         {{3, "Loop"}}},
        {"NotAnAudioFile", Bytes{'\x01', 'a', 'b', 'c', 0, 0, 0, 0, 0, 0}, {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Boundary> got = Scan(c.file);
        EXPECT_EQ(got.size(), c.expected.size());
        // The mismatch is already recorded above; indexing both lists would run past the shorter
        // one, so the loop goes on to the next case.
        if (got.size() != c.expected.size()) continue;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, c.expected[i].start) << "boundary " << i;
            EXPECT_EQ(got[i].name, c.expected[i].name) << "boundary " << i;
        }
    }
}

TEST(MarkerScanTest, BoundaryCountClampedToTheTable) {
    std::vector<fixture::CuePoint> many;
    // Positions fall as identifiers rise. After ordering, identifier 1023 comes first at 3977 and
    // identifier 1 last at 4999; had 1024 been kept, the front would be 3976.
    for (std::uint32_t id = 1; id <= 1024; ++id)
        many.push_back({id, 5000 - id, ""});
    const std::vector<Boundary> got =
        Scan(fixture::RiffFile({fixture::WaveFmt(1, 44100), fixture::CueChunk(many)}));
    ASSERT_EQ(got.size(), kMarkerTableSize - 1); // entry 0 belongs to the loop; id 1024 lies outside
    EXPECT_EQ(got.front().start, 5000u - 1023u);
    EXPECT_EQ(got.back().start, 5000u - 1u);
}

// Damaged copies of a file with every marker kind: the scan must stay inside the bytes
// (the sanitizer build checks that) and within the table.
TEST(MarkerScanTest, SurvivesDamagedFiles) {
    const std::vector<fixture::CuePoint> cues = {{1, 100, "one"}, {2, 50, "two"}, {3, 70, "three"}};
    const Bytes wave = fixture::RiffFile({LongFmt(18), Fact(), Samples(33), fixture::CueChunk(cues),
                                          fixture::LabelList(cues), fixture::LtxtChunk(2, 9, "text"),
                                          fixture::SmplChunk({{0, 10, 20}, {7, 30, 40}})});
    const Bytes aiff =
        fixture::AiffFile({fixture::AiffComm(2, 4, 8000), fixture::MarkChunk({{1, 9, "a"}, {2, 4, "bc"}}),
                           fixture::InstChunk(0), fixture::AiffSsnd(std::vector<std::int16_t>(8))});
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    for (int round = 0; round < 4000; ++round) {
        // A fresh copy each round, so damage does not add up: odd rounds take the WAVE file, even
        // rounds the AIFF file.
        Bytes file = round % 2 ? wave : aiff;
        // One to four bytes are overwritten. About a third of them become 0xFF, which turns counts
        // and sizes into very large numbers more often than random bytes would.
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
            file[rng() % file.size()] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
        }
        // Cuts about every fourth file, possibly to 0 bytes. This has to follow the overwriting,
        // where rng() % file.size() needs a file that is not empty.
        if (rng() % 4 == 0) file.resize(rng() % file.size());
        const std::vector<Boundary> got = Scan(file);
        // A full table is still allowed, hence the + 1. The seed and round in the message are what
        // is needed to repeat a failure.
        ASSERT_LT(got.size(), kMarkerTableSize + 1) << "seed " << seed.value() << " round " << round;
        for (const Boundary& b : got)
            ASSERT_LT(b.name.size(), kMarkerNameSize);
    }
}

TEST(MarkerScanTest, MissingFileFindsNothing) {
    auto table = std::make_unique<MarkerTable>();
    // A count left over from earlier use: the 0 expected below shows that the table is cleared
    // even when the file cannot be opened.
    table->markers = 3;
    ScanMarkerFile("/nonexistent/file.wav", *table);
    EXPECT_EQ(table->BoundaryCount(), 0u);
}

} // namespace
} // namespace wav2jov
