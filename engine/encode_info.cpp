/*
 * Holds the plan of one encode run as three bounded lists and hands them over together as a
 * MuxPlan. Initialize must come first, because the limits start at zero and every add is refused
 * until it raises them. The public methods pass their own list and limit to shared templates,
 * which check the range and report a full list or a bad index.
 */
#include "engine/encode_info.h"

#include "jov/mux_plan.h"

#include <new>

namespace engine {

namespace {

template <typename T> std::int32_t Add(std::vector<T>& list, std::size_t capacity, const T& value) {
    if (list.size() >= capacity) return kInfoCannotAddMore;
    list.push_back(value); // within the capacity reserved at Initialize: no allocation
    return kEncodeOk;
}

// Removing index 1 of three entries moves the old index 2 to 1, so a caller that removes several
// should go from the highest index down.
template <typename T> std::int32_t Remove(std::vector<T>& list, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return kInfoNoSuchIndex;
    list.erase(list.begin() + index);
    return kEncodeOk;
}

// The pointer aims into the list itself: adding keeps it valid, but removing, clearing or
// releasing may not.
template <typename T> const T* Get(const std::vector<T>& list, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
    return &list[static_cast<std::size_t>(index)];
}

} // namespace

std::int32_t EncodeInfo::Initialize(int max_inputs, int max_phrases, int max_aux) {
    if (max_inputs < 0 || max_phrases < 0 || max_aux < 0) return kEncodeUnexpected;
    try {
        inputs_.reserve(static_cast<std::size_t>(max_inputs));
        phrases_.reserve(static_cast<std::size_t>(max_phrases));
        aux_.reserve(static_cast<std::size_t>(max_aux));
    } catch (const std::bad_alloc&) {
        Release();
        return kEncodeNoMemory;
    }
    // Set only after all three reserves have worked, so no limit exceeds the room behind it.
    max_inputs_ = static_cast<std::size_t>(max_inputs);
    max_phrases_ = static_cast<std::size_t>(max_phrases);
    max_aux_ = static_cast<std::size_t>(max_aux);
    Clear();
    return kEncodeOk;
}

void EncodeInfo::Release() {
    inputs_ = {};
    phrases_ = {};
    aux_ = {};
    max_inputs_ = max_phrases_ = max_aux_ = 0;
}

std::int32_t EncodeInfo::AddInput(const PlanInput& input) {
    return Add(inputs_, max_inputs_, input);
}
std::int32_t EncodeInfo::AddPhrase(const PhraseEntry& phrase) {
    return Add(phrases_, max_phrases_, phrase);
}
std::int32_t EncodeInfo::AddAux(const AuxEntry& entry) {
    return Add(aux_, max_aux_, entry);
}
std::int32_t EncodeInfo::RemoveInput(int index) {
    return Remove(inputs_, index);
}
std::int32_t EncodeInfo::RemovePhrase(int index) {
    return Remove(phrases_, index);
}
std::int32_t EncodeInfo::RemoveAux(int index) {
    return Remove(aux_, index);
}
const PlanInput* EncodeInfo::GetInput(int index) const {
    return Get(inputs_, index);
}
const PhraseEntry* EncodeInfo::GetPhrase(int index) const {
    return Get(phrases_, index);
}
const AuxEntry* EncodeInfo::GetAux(int index) const {
    return Get(aux_, index);
}

// The limits stay, so the plan can be refilled without another Initialize.
void EncodeInfo::Clear() {
    inputs_.clear();
    phrases_.clear();
    aux_.clear();
}

MuxPlan EncodeInfo::ToMuxPlan() const {
    return MuxPlan{inputs_, phrases_, aux_};
}

} // namespace engine
