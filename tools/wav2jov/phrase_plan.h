// The phrase plan of the encoder tool: every N seconds, at the markers of the first
// input file, or one phrase for the whole file. All tracks share it, and every phrase
// takes the first file's sample rate. The reports go to the console as they are made.
#pragma once

#include "tools/wav2jov/marker_scan.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace wav2jov {

inline constexpr std::uint64_t kMaxPhrases = 360; // entries of the container header's phrase table

struct PhrasePlan {
    std::uint32_t sample_rate = 0;      // Hz, of every phrase
    std::vector<std::uint32_t> samples; // samples per channel of each phrase, in order
    std::uint64_t count = 0;            // phrases the mode asked for; more than kMaxPhrases are not listed
};

enum class PlanStatus {
    kOk,
    kTooManyPhrases, // count exceeds kMaxPhrases
};

// Every mode takes `total` of at least 1: an input without samples is refused before.

// Phrases of rate × seconds samples and a shorter last one; `seconds` above 0. A length
// of the whole file or more gives one phrase.
[[nodiscard]] PlanStatus PlanSeconds(std::uint32_t sample_rate, std::uint32_t total, std::int32_t seconds,
                                     std::FILE* out, PhrasePlan* plan);

// One phrase of `total` samples, without a report.
void PlanWholeFile(std::uint32_t sample_rate, std::uint32_t total, PhrasePlan* plan);

// Phrases cut at the boundaries of `markers` (scanned from `path`, which the report
// names). A boundary that would leave an empty phrase before it (at 0, or where the
// one before lies) or that lies at or after the end is skipped, and the report says so.
[[nodiscard]] PlanStatus PlanMarkers(std::uint32_t sample_rate, std::uint32_t total, const std::string& path,
                                     const MarkerTable& markers, std::FILE* out, PhrasePlan* plan);

// A track's loop given in samples of the whole track, placed on the phrase whose span holds
// its start: from there on the samples count in the phrase. A loop that runs past the end of
// that phrase is cut off at it (a stream's loop lies in its stream), and `cut_from` keeps the
// end it was given.
struct PlacedLoop {
    int phrase = 0;
    std::uint32_t start = 0, end = 0; // in the phrase
    std::uint64_t phrase_start = 0;   // the phrase's first sample in the track
    std::optional<std::uint64_t> cut_from;
};
// Nothing for a loop whose start lies at or past the plan's end (or that is empty).
[[nodiscard]] std::optional<PlacedLoop> PlaceLoop(const PhrasePlan& plan, std::uint64_t start,
                                                  std::uint64_t end);

struct TrackFormat {
    std::uint8_t channels = 0;     // 1 or 2
    std::uint32_t sample_rate = 0; // Hz
};

// The first track (from 0) whose stream of some phrase would need more interleave units
// than track 0's stream of that phrase gives, or -1 when all fit. Every track's stream
// of a phrase has the phrase's sample count at the track's own rate, so a track slower
// than track 0 (or a rate too low for any unit) cannot be carried and would stall the run.
[[nodiscard]] int FirstTrackNotCarried(const std::vector<TrackFormat>& tracks, const PhrasePlan& plan);

} // namespace wav2jov
