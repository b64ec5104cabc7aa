// How the engine's track encoders choose what they write: the standard blocks or the
// high-quality search, and the cutoff of each stream (the header field the decoder's
// predictor derives from). The defaults write exactly what the engine always wrote.
#pragma once

#include "voq/voq_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sondrel::os {
class TaskPool;
}

namespace engine {

class EncodeInfo;

enum class CutoffChoice {
    kDefault, // 500 Hz in every header
    kFixed,   // EncodeQuality::cutoff in every header
    kAuto,    // per stream, the cutoff that suits that phrase of that track
};

struct EncodeQuality {
    bool high = false;
    CutoffChoice cutoff_choice = CutoffChoice::kDefault;
    std::uint16_t cutoff = voq::kDefaultCutoff; // for kFixed
    bool wide = false;                          // with high: the search looks wider (the tools' -best)
    // Each stream's coding energies are summed for its signal-to-noise figure
    // (EncodeEngine::GetStreamEnergy); the file is the same either way.
    bool measure = false;
};

// The cutoff of every stream of track `path` under kAuto: one pass over the file, phrase
// by phrase as the plan cuts it (the reader's channels as the track encodes them), each
// phrase's trials side by side on `pool` when there is one. Empty, or what went wrong,
// naming the file.
[[nodiscard]] std::string ChooseStreamCutoffs(const std::string& path, const EncodeInfo& plan,
                                              std::vector<std::uint16_t>& cutoffs,
                                              sondrel::os::TaskPool* pool = nullptr);

} // namespace engine
