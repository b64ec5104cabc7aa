/*
 * Cuts a track of `total` samples into phrases, then uses the cuts to tell whether the tracks can
 * be carried and on which phrase a loop falls. PlanSeconds and PlanMarkers reset the plan before
 * they fill it; past the phrase limit both leave the sample list empty but keep the count. In a
 * plan that succeeds the listed lengths add up to `total`. FirstTrackNotCarried and PlaceLoop read
 * nothing of the plan but these lengths, so they need a finished one.
 */
#include "tools/wav2jov/phrase_plan.h"

#include "jov/jov_fit.h"
#include "jov/jov_format.h"

#include <algorithm>

namespace wav2jov {

PlanStatus PlanSeconds(std::uint32_t sample_rate, std::uint32_t total, std::int32_t seconds, std::FILE* out,
                       PhrasePlan* plan) {
    std::fprintf(out, "> Separating by phrase automatically for every %d second.\n", seconds);
    *plan = PhrasePlan{sample_rate, {}, 0};
    // 64 bits: a rate times a large number of seconds does not fit in 32.
    const std::uint64_t length = std::uint64_t{sample_rate} * static_cast<std::uint64_t>(seconds);
    // A length of 0 must not reach the division below. Past this test the length is under `total`,
    // so it fits the 32-bit list entries.
    if (length == 0 || length >= total) {
        PlanWholeFile(sample_rate, total, plan);
        return PlanStatus::kOk;
    }
    const std::uint64_t whole = total / length;
    const std::uint64_t rest = total % length;
    // A length of 30 in a total of 100 gives three phrases of 30 and one of 10, so a count of 4.
    // The limit is checked before the list is built, so a huge count allocates nothing.
    plan->count = whole + (rest != 0 ? 1 : 0);
    if (plan->count > kMaxPhrases) return PlanStatus::kTooManyPhrases;
    plan->samples.assign(static_cast<std::size_t>(whole), static_cast<std::uint32_t>(length));
    if (rest != 0) plan->samples.push_back(static_cast<std::uint32_t>(rest));
    return PlanStatus::kOk;
}

void PlanWholeFile(std::uint32_t sample_rate, std::uint32_t total, PhrasePlan* plan) {
    *plan = PhrasePlan{sample_rate, {total}, 1};
}

PlanStatus PlanMarkers(std::uint32_t sample_rate, std::uint32_t total, const std::string& path,
                       const MarkerTable& markers, std::FILE* out, PhrasePlan* plan) {
    *plan = PhrasePlan{sample_rate, {}, 0};
    const std::size_t n = markers.BoundaryCount();
    std::fprintf(out, "> Detecting marker places : %s\n", path.c_str());
    for (std::size_t i = 0; i < n; ++i) {
        const MarkerEntry& b = markers.Boundary(i);
        std::fprintf(out, "    Detected marker %2zu : %8u  \"%s\"\n", i + 1, b.start, b.name);
    }
    std::fprintf(out, "> Phrase information\n");
    // First sample of the phrase still open. Markers at 0, 100, 100 and 400 in 300 samples cut
    // once, at the first 100, and leave phrases of 100 and 200 samples.
    std::uint32_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = markers.Boundary(i).start;
        // A phrase without samples could never be completed by the encoder.
        if (p >= total) {
            std::fprintf(out,
                         "    Marker %2zu at %8u is skipped: it lies at or after the end (%u samples).\n",
                         i + 1, p, total);
            continue;
        }
        if (p <= prev) {
            std::fprintf(out, "    Marker %2zu at %8u is skipped: it would leave an empty phrase.\n", i + 1,
                         p);
            continue;
        }
        plan->samples.push_back(p - prev);
        std::fprintf(out, "    Phrase No.%3zu : %8u - %8u\n", plan->samples.size(), prev, p - 1);
        prev = p;
    }
    // The last phrase has no marker at its end. It holds at least one sample, because `prev` is
    // either 0 or a marker below `total`.
    plan->samples.push_back(total - prev);
    std::fprintf(out, "    Phrase No.%3zu : %8u - %8u\n", plan->samples.size(), prev, total - 1);
    plan->count = plan->samples.size();
    if (plan->count > kMaxPhrases) {
        plan->samples.clear();
        return PlanStatus::kTooManyPhrases;
    }
    return PlanStatus::kOk;
}

int FirstTrackNotCarried(const std::vector<TrackFormat>& tracks, const PhrasePlan& plan) {
    if (tracks.empty() || tracks.size() > JOV_MAX_TRACKS) return -1;
    JovHeaderInfo layout;
    JOV_SetDefaultHeaderInfo(&layout);
    layout.track_count = static_cast<std::int8_t>(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        layout.tracks[t].channels = tracks[t].channels;
        layout.tracks[t].sample_rate = tracks[t].sample_rate;
    }
    // The layout depends on the track formats alone, so it is computed once, after all tracks are
    // filled in, and serves for all phrases.
    JOV_ComputeLayout(&layout);
    std::vector<std::uint32_t> samples(tracks.size());
    for (const std::uint32_t n : plan.samples) {
        samples.assign(tracks.size(), n);
        if (const int t = JOV_FirstTrackNotCarried(layout, samples); t >= 0) return t;
    }
    return -1;
}

// `end` is exclusive. With phrases of 100 and 200 samples, a loop from 150 to 350 falls on phrase
// 1, which spans 100 to 300: it starts at 50, ends at 200 and keeps 350 in `cut_from`. A loop
// ending exactly at 300 is not cut.
std::optional<PlacedLoop> PlaceLoop(const PhrasePlan& plan, std::uint64_t start, std::uint64_t end) {
    if (start >= end) return std::nullopt;
    std::uint64_t first = 0;
    for (std::size_t p = 0; p < plan.samples.size(); ++p) {
        const std::uint64_t after = first + plan.samples[p];
        if (start < after) {
            PlacedLoop placed;
            placed.phrase = static_cast<int>(p);
            placed.phrase_start = first;
            placed.start = static_cast<std::uint32_t>(start - first);
            placed.end = static_cast<std::uint32_t>(std::min(end, after) - first);
            if (end > after) placed.cut_from = end;
            return placed;
        }
        first = after;
    }
    return std::nullopt;
}

} // namespace wav2jov
