// The one description of a multiplexer run from a plan: the tracks' channel counts and
// rates, the phrases every track shares, and the header's aux table, handed to a new
// multiplexer context in the order the context needs (each list before its count).
// wav2jov's engine, voq2jov and the tests describe their runs through it, so that a
// field added to the plan reaches every run.
#pragma once

#include "jov/jov_mux.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace jov {

// One track: its channel count (1 or 2) and sample rate (Hz).
struct MuxTrack {
    std::int32_t channels = 0;
    std::int32_t sample_rate = 0;
};

// One phrase: samples per channel and the sample rate (Hz). All tracks share it.
struct MuxPhrase {
    std::uint32_t samples = 0;
    std::uint32_t sample_rate = 0;
};

// The four 32-bit values of one aux entry (the JOV header keeps 16 bits of each).
using MuxAux = std::array<std::uint32_t, 4>;

struct MuxPlan {
    std::vector<MuxTrack> tracks;
    std::vector<MuxPhrase> phrases;
    // The header's aux table; without one the container's default entry stays.
    std::optional<std::vector<MuxAux>> aux;
};

// A context over one input pipe per track of the plan and the output pipe, described by
// the plan and not yet started; null when every context is taken.
[[nodiscard]] JovMuxContext* CreateMux(const MuxPlan& plan, QlPipe* const* inputs, QlPipe* output);

} // namespace jov
