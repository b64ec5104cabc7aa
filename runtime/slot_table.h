// The runtime's fixed tables: every kind of handle lives in an array of slots that never grows,
// and a slot is free while its `in_use` is false. These are the table operations they share;
// the table's lock, how a taken slot is set up and the text of a full table stay with its owner.
#pragma once

#include <cstddef>
#include <cstdint>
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

} // namespace ql
