// Measuring the listed VOQ files before anything is written: every file's header is
// read, checked against what the multiplexer engine can carry, and its channel count,
// sample count and rate are kept for the run.
#pragma once

#include "tools/voq2jov/list_file.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace voq2jov {

struct VoqMeasure {
    std::uint8_t channels = 0;
    std::uint32_t samples = 0; // per channel
    std::uint32_t rate = 0;    // Hz
};

// [phrase][track], as the list gives the files.
struct RunTables {
    std::vector<std::vector<VoqMeasure>> files;
    [[nodiscard]] const VoqMeasure& At(int phrase, int track) const {
        return files[static_cast<std::size_t>(phrase)][static_cast<std::size_t>(track)];
    }
};

// Bytes of a file's start that are decoded as its header.
inline constexpr std::size_t kMeasureBytes = 32768;

// Measures file (p, t) for p = 0..N-1, t = 0..T-1 and prints the sample-rate warnings.
// False after printing why: a file that cannot be opened, a header the engine cannot
// carry (also a channel count other than that of the track's first file), or a
// phrase in which a track's stream needs more frames than track 0's units carry.
[[nodiscard]] bool MeasureVoqFiles(const VoqList& list, std::FILE* out, RunTables* tables);

} // namespace voq2jov
