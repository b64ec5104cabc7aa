// The encode plan: the inputs' channel counts and rates, the phrase list that every
// track shares, and the aux entries for the JOV header. Capacities are fixed when the
// plan is initialised (32 inputs, 360 phrases, 4 aux entries) and never exceeded.
#pragma once

#include "engine/encode_engine.h"

#include <cstdint>
#include <vector>

namespace engine {

using PlanInput = jov::MuxTrack;
using jov::MuxPlan;

class EncodeInfo {
  public:
    // kEncodeNoMemory when the tables cannot be made.
    [[nodiscard]] std::int32_t Initialize(int max_inputs, int max_phrases, int max_aux);
    void Release();

    // kInfoCannotAddMore when the list is at its capacity.
    [[nodiscard]] std::int32_t AddInput(const PlanInput& input);
    [[nodiscard]] std::int32_t AddPhrase(const PhraseEntry& phrase);
    [[nodiscard]] std::int32_t AddAux(const AuxEntry& entry);
    // Later entries move down; kInfoNoSuchIndex when out of range.
    [[nodiscard]] std::int32_t RemoveInput(int index);
    [[nodiscard]] std::int32_t RemovePhrase(int index);
    [[nodiscard]] std::int32_t RemoveAux(int index);
    // Null when out of range.
    [[nodiscard]] const PlanInput* GetInput(int index) const;
    [[nodiscard]] const PhraseEntry* GetPhrase(int index) const;
    [[nodiscard]] const AuxEntry* GetAux(int index) const;
    [[nodiscard]] int InputCount() const { return static_cast<int>(inputs_.size()); }
    [[nodiscard]] int PhraseCount() const { return static_cast<int>(phrases_.size()); }
    [[nodiscard]] int AuxCount() const { return static_cast<int>(aux_.size()); }
    // Empties all three lists.
    void Clear();
    // The multiplexer's description of a run of this plan.
    [[nodiscard]] MuxPlan ToMuxPlan() const;

  private:
    std::vector<PlanInput> inputs_;
    std::vector<PhraseEntry> phrases_;
    std::vector<AuxEntry> aux_;
    std::size_t max_inputs_ = 0, max_phrases_ = 0, max_aux_ = 0;
};

} // namespace engine
