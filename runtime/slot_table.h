// The runtime's fixed tables: every kind of handle lives in an array of slots that never grows,
// and a slot is free while its `in_use` is false. These are the table operations they share;
// the table's lock, how a taken slot is set up and the text of a full table stay with its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace ql {

// The first free slot, or null when every slot is taken.
template <class Slot> [[nodiscard]] Slot* FirstFreeSlot(std::span<Slot> slots) {
    for (Slot& slot : slots) {
        if (!slot.in_use) return &slot;
    }
    return nullptr;
}
template <class Slot, std::size_t N> [[nodiscard]] Slot* FirstFreeSlot(Slot (&slots)[N]) {
    return FirstFreeSlot(std::span<Slot>(slots));
}

// Calls `f` with every slot in use, in table order.
template <class Slot, std::size_t N, class F> void ForEachUsedSlot(Slot (&slots)[N], F&& f) {
    for (Slot& slot : slots) {
        if (slot.in_use) f(slot);
    }
}

// The slot of the table at `p`, used or not, or null for a pointer that is no slot of it (outside
// the table or inside a slot): a handle from a caller is looked up with this before it is used.
template <class Slot, std::size_t N> [[nodiscard]] Slot* SlotAt(Slot (&slots)[N], const void* p) {
    const auto base = reinterpret_cast<std::uintptr_t>(&slots[0]);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at < base || at >= base + sizeof slots || (at - base) % sizeof(Slot) != 0) return nullptr;
    return &slots[(at - base) / sizeof(Slot)];
}

// A handle that lives in the caller's work area: a record that finds its slot again. Three
// native-order 32-bit values: a tag that says which kind of handle is live there, the slot's
// index and the slot's generation when it was taken (so that a handle of a slot freed and taken
// again is told apart). The area need not be aligned for them.
struct HandleRecord {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
};
inline constexpr std::size_t kHandleRecordTag = 0;
inline constexpr std::size_t kHandleRecordIndex = 4;
inline constexpr std::size_t kHandleRecordGeneration = 8;
inline constexpr std::size_t kHandleRecordSize = 12;

inline void WriteHandleRecord(unsigned char* area, std::uint32_t tag, const HandleRecord& record) {
    std::memset(area, 0, kHandleRecordSize);
    std::memcpy(area + kHandleRecordTag, &tag, sizeof tag);
    std::memcpy(area + kHandleRecordIndex, &record.index, sizeof record.index);
    std::memcpy(area + kHandleRecordGeneration, &record.generation, sizeof record.generation);
}

// The record in `area` when it carries `tag`; nothing otherwise.
[[nodiscard]] inline std::optional<HandleRecord> ReadHandleRecord(const unsigned char* area,
                                                                  std::uint32_t tag) {
    std::uint32_t found = 0;
    std::memcpy(&found, area + kHandleRecordTag, sizeof found);
    if (found != tag) return std::nullopt;
    HandleRecord record;
    std::memcpy(&record.index, area + kHandleRecordIndex, sizeof record.index);
    std::memcpy(&record.generation, area + kHandleRecordGeneration, sizeof record.generation);
    return record;
}

} // namespace ql
