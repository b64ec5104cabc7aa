// The phrase plan of the three modes, its console reports, and the check that every
// track's streams fit in the interleave units of track 0.
#include "tools/wav2jov/phrase_plan.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace wav2jov {
namespace {

using tool_test::Printed;

using Samples = std::vector<std::uint32_t>;

// Runs the three planning functions on made-up rates, lengths and markers and compares phrase
// lengths, status and console text with fixed expectations. PlanSeconds and PlanMarkers print
// while they plan, so they are called inside Printed, which returns the text while status and plan
// come back through captured references. Markers builds the ordered table that PlanMarkers reads,
// in place of a scanned file. The last test hands a finished plan to FirstTrackNotCarried together
// with lists of track formats.
TEST(PhrasePlanTest, Seconds) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint32_t total;
        std::int32_t seconds;
        PlanStatus status;
        Samples samples;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"ThreeSecondsAndARest", 44100, 441000, 3, PlanStatus::kOk, {132300, 132300, 132300, 44100}, 4},
        {"FiveSecondsNoRest", 44100, 441000, 5, PlanStatus::kOk, {220500, 220500}, 2},
        {"LongerThanTheFile", 44100, 441000, 11, PlanStatus::kOk, {441000}, 1},
        {"ExactlyTheFile", 44100, 441000, 10, PlanStatus::kOk, {441000}, 1},
        // 44100 x 100000 does not fit in 32 bits; it once wrapped to a small length.
        {"ProductBeyond32Bits", 44100, 441000, 100000, PlanStatus::kOk, {441000}, 1},
        {"LargestValue", 48000, 4000000, INT32_MAX, PlanStatus::kOk, {4000000}, 1},
        {"Exactly360", 100, 36000, 1, PlanStatus::kOk, Samples(360, 100), 360},
        {"361IsTooMany", 100, 36001, 1, PlanStatus::kTooManyPhrases, {}, 361},
        {"FarTooMany", 1000, 4000000000u, 1, PlanStatus::kTooManyPhrases, {}, 4000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhrasePlan plan;
        PlanStatus status = PlanStatus::kOk;
        const std::string report =
            Printed([&](std::FILE* out) { status = PlanSeconds(c.rate, c.total, c.seconds, out, &plan); });
        // The line is expected in refused cases too, and with the seconds as given: 100000 is
        // printed although the single phrase is only as long as the file.
        EXPECT_EQ(report, "> Separating by phrase automatically for every " + std::to_string(c.seconds) +
                              " second.\n");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(plan.samples, c.samples);
        // The count is exact even when the plan is refused and samples stays empty: 36001 samples
        // in steps of 100 make 360 full phrases and a rest of 1, so 361.
        EXPECT_EQ(plan.count, c.count);
        EXPECT_EQ(plan.sample_rate, c.rate);
    }
}

TEST(PhrasePlanTest, WholeFile) {
    PhrasePlan plan;
    // Takes no output stream and gives no status: there is one phrase of the full length and
    // nothing to report.
    PlanWholeFile(22050, 12345, &plan);
    EXPECT_EQ(plan.samples, Samples{12345});
    EXPECT_EQ(plan.sample_rate, 22050u);
}

MarkerTable Markers(const std::vector<std::pair<std::uint32_t, const char*>>& cues) {
    MarkerTable table;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        // Filling starts at entry 1, because entry 0 belongs to the loop.
        table.entries[i + 1].start = cues[i].first;
        std::snprintf(table.entries[i + 1].name, kMarkerNameSize, "%s", cues[i].second);
    }
    table.markers = static_cast<std::uint32_t>(cues.size());
    // Ordering comes last, when the entries and the count are in place. Callers may pass cues in
    // any order: {100000, 50000} is reported as 50000, then 100000.
    table.Order();
    return table;
}

TEST(PhrasePlanTest, MarkersReport) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, const char*>> cues;
        std::uint32_t total;
        Samples samples;
        std::string report;
    };
    // A phrase ends where the next usable marker starts, and the last one runs to the total:
    // markers at 50000 and 100000 in 441000 samples give 50000, 50000 and 341000. In the last row
    // 0 would leave nothing before it, the second 400 nothing after the first, and 1000 and 5000
    // lie outside the 1000 samples, so 400 and 600 remain. Skipped markers keep their numbers in
    // the report, while phrases are numbered without gaps.
    const Case cases[] = {
        {"TwoCuesInOrder",
         {{100000, "A"}, {50000, "B"}},
         441000,
         {50000, 50000, 341000},
         "> Detecting marker places : in.wav\n"
         "    Detected marker  1 :    50000  \"B\"\n"
         "    Detected marker  2 :   100000  \"A\"\n"
         "> Phrase information\n"
         "    Phrase No.  1 :        0 -    49999\n"
         "    Phrase No.  2 :    50000 -    99999\n"
         "    Phrase No.  3 :   100000 -   440999\n"},
        {"NoMarkers",
         {},
         1000,
         {1000},
         "> Detecting marker places : in.wav\n"
         "> Phrase information\n"
         "    Phrase No.  1 :        0 -      999\n"},
        // Boundaries that would leave a phrase without samples are skipped.
        {"EmptyPhrasesSkipped",
         {{0, "zero"}, {400, "a"}, {400, "same"}, {1000, "end"}, {5000, "past"}},
         1000,
         {400, 600},
         "> Detecting marker places : in.wav\n"
         "    Detected marker  1 :        0  \"zero\"\n"
         "    Detected marker  2 :      400  \"a\"\n"
         "    Detected marker  3 :      400  \"same\"\n"
         "    Detected marker  4 :     1000  \"end\"\n"
         "    Detected marker  5 :     5000  \"past\"\n"
         "> Phrase information\n"
         "    Marker  1 at        0 is skipped: it would leave an empty phrase.\n"
         "    Phrase No.  1 :        0 -      399\n"
         "    Marker  3 at      400 is skipped: it would leave an empty phrase.\n"
         "    Marker  4 at     1000 is skipped: it lies at or after the end (1000 samples).\n"
         "    Marker  5 at     5000 is skipped: it lies at or after the end (1000 samples).\n"
         "    Phrase No.  2 :      400 -      999\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MarkerTable table = Markers(c.cues);
        PhrasePlan plan;
        // Starts at a value the check below rejects, so the test passes only if the lambda really
        // ran and set it.
        PlanStatus status = PlanStatus::kTooManyPhrases;
        const std::string report = Printed(
            [&](std::FILE* out) { status = PlanMarkers(44100, c.total, "in.wav", table, out, &plan); });
        EXPECT_EQ(status, PlanStatus::kOk);
        EXPECT_EQ(report, c.report);
        EXPECT_EQ(plan.samples, c.samples);
        std::uint64_t sum = 0;
        for (const std::uint32_t n : plan.samples)
            sum += n;
        // Whatever was skipped, the phrases together must cover each sample of the file once.
        EXPECT_EQ(sum, c.total);
    }
}

// All 400 markers, from 10 to 4000, lie inside the 100000 samples and differ, so none is skipped:
// 400 cuts make 401 phrases, and the count reports them although the limit is 360.
TEST(PhrasePlanTest, MarkersBeyond360PhrasesAreRefused) {
    auto table = std::make_unique<MarkerTable>();
    for (std::uint32_t i = 1; i <= 400; ++i)
        table->entries[i].start = i * 10;
    table->markers = 400;
    table->Order();
    PhrasePlan plan;
    PlanStatus status = PlanStatus::kOk;
    (void)Printed([&](std::FILE* out) { status = PlanMarkers(44100, 100000, "in.wav", *table, out, &plan); });
    EXPECT_EQ(status, PlanStatus::kTooManyPhrases);
    EXPECT_EQ(plan.count, 401u);
}

TEST(PhrasePlanTest, TracksCarried) {
    struct Case {
        const char* name;
        std::vector<TrackFormat> tracks;
        // Index into tracks, or -1 when all of them fit. Track 0 can be the one refused, as the 10
        // Hz row shows.
        int first_not_carried;
    };
    const Case cases[] = {
        {"SameRate", {{2, 44100}, {1, 44100}}, -1},
        {"FasterSecondTrack", {{2, 22050}, {2, 48000}}, -1},
        {"SlowerSecondTrack", {{2, 44100}, {1, 44100}, {2, 22050}}, 2},
        {"RateTooLowForAnyUnit", {{1, 10}}, 0},
    };
    // One plan serves all the rows; only the track formats change.
    PhrasePlan plan;
    PlanWholeFile(44100, 441000, &plan);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstTrackNotCarried(c.tracks, plan), c.first_not_carried);
    }
}

} // namespace
} // namespace wav2jov
