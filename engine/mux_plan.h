// The one description of a multiplexer run from a plan: the tracks' channel counts and
// rates, the phrases every track shares, and the header's aux table, handed to a new
// multiplexer context in the order the context needs (each list before its count).
// wav2jov's engine, voq2jov and the tests describe their runs through it, so that a
// field added to the plan reaches every run.
#pragma once

#include "engine/encode_engine.h"
#include "engine/encode_info.h"
#include "jov/jov_mux.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

struct MuxPlan {
    std::vector<PlanInput> tracks;
    std::vector<PhraseEntry> phrases;
    // The header's aux table; without one the container's default entry stays.
    std::optional<std::vector<AuxEntry>> aux;
};

// A context over one input pipe per track of the plan and the output pipe, described by
// the plan and not yet started; null when every context is taken.
[[nodiscard]] JovMuxContext* CreateMux(const MuxPlan& plan, QlPipe* const* inputs, QlPipe* output);

} // namespace engine
