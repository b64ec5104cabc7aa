// The locks behind NUVCRS handles live in a fixed pool: a recursive mutex does not
// fit the 24 bytes the callers' work areas were sized for. The area keeps a tag, the
// pool index and the slot's generation, so a stale or foreign area is refused.
#include "runtime/critical_section.h"

#include "runtime/error_chain.h"
#include "runtime/slot_table.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Layout of the record at the aligned address of the work area.
inline constexpr std::uint32_t kTag = 0x4E435253; // "NCRS": a live section
static_assert(ql::kHandleRecordSize <= NUVCRS_RECORD_SIZE);
static_assert(NUVCRS_RECORD_SIZE + 3 <= NUVCRS_WORK_SIZE, "the record must fit after aligning up to 4");

struct Slot {
    std::recursive_mutex mutex;
    std::atomic<std::uint32_t> generation{0}; // odd while in use
    std::atomic<std::thread::id> owner{};
    std::int32_t depth = 0; // touched by the owner only
};

Slot g_slots[NUVCRS_POOL_SIZE];
std::mutex g_pool_mutex; // guards taking and freeing slots

struct Live {
    Slot* slot = nullptr;
    std::uint32_t generation = 0;
};

// The slot an area names, when the area holds a record at all.
Live decode(NuvCrs* cs) {
    const auto* p = reinterpret_cast<const unsigned char*>(cs);
    const std::optional<ql::HandleRecord> record = ql::ReadHandleRecord(p, kTag);
    if (!record || record->index >= static_cast<std::uint32_t>(NUVCRS_POOL_SIZE)) return {};
    return {&g_slots[record->index], record->generation};
}

bool is_current(const Live& live) {
    return live.slot != nullptr && live.slot->generation.load(std::memory_order_acquire) == live.generation;
}

} // namespace

NuvCrs* NUVCRS_Create(void* work, std::int32_t size) {
    if (work == nullptr) {
        NUVERR_Post("NUVCRS_Create : Illegal parameter is passed.");
        return nullptr;
    }
    if (size < NUVCRS_WORK_SIZE) {
        NUVERR_Post("NUVCRS_Create : Work area size is too short.");
        return nullptr;
    }
    auto* aligned =
        reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(work) + 3) & ~std::uintptr_t{3});
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    {
        std::lock_guard lock(g_pool_mutex);
        while (index < static_cast<std::uint32_t>(NUVCRS_POOL_SIZE) &&
               (g_slots[index].generation.load(std::memory_order_relaxed) & 1u) != 0) {
            ++index;
        }
        if (index == static_cast<std::uint32_t>(NUVCRS_POOL_SIZE)) {
            index = UINT32_MAX;
        } else {
            generation = g_slots[index].generation.load(std::memory_order_relaxed) + 1;
            g_slots[index].generation.store(generation, std::memory_order_release);
        }
    }
    if (index == UINT32_MAX) {
        NUVERR_Post("NUVCRS_Create : InitializeCriticalSection failed.");
        return nullptr;
    }
    std::memset(aligned, 0, NUVCRS_RECORD_SIZE);
    ql::WriteHandleRecord(aligned, kTag, {index, generation});
    return reinterpret_cast<NuvCrs*>(aligned);
}

std::int32_t NUVCRS_Destroy(NuvCrs* cs) {
    if (cs == nullptr) {
        NUVERR_Post("NUVCRS_Destroy : NULL pointer is passed.");
        return 0;
    }
    const Live live = decode(cs);
    bool deleted = false;
    if (is_current(live)) {
        Slot& s = *live.slot;
        // Wait for a holder on another thread to leave; threads that wait to enter
        // find the generation moved on and are refused.
        std::unique_lock pool(g_pool_mutex, std::defer_lock);
        s.mutex.lock();
        pool.lock();
        if (s.generation.load(std::memory_order_relaxed) == live.generation) {
            s.generation.store(live.generation + 1, std::memory_order_release);
            deleted = true;
        }
        pool.unlock();
        // Leave every level this thread held, including the one just taken.
        const std::int32_t levels = deleted ? s.depth + 1 : 1;
        if (deleted) {
            s.depth = 0;
            s.owner.store(std::thread::id{}, std::memory_order_release);
        }
        for (std::int32_t i = 0; i < levels; ++i)
            s.mutex.unlock();
    }
    std::memset(cs, 0, NUVCRS_RECORD_SIZE);
    if (!deleted) NUVERR_Post("NUVCRS_Destroy : DeleteCriticalSection failed.");
    return 0;
}

std::int32_t NUVCRS_Enter(NuvCrs* cs) {
    if (cs == nullptr) {
        NUVERR_Post("NUVCRS_Enter : NULL pointer is passed.");
        return -1;
    }
    const Live live = decode(cs);
    if (is_current(live)) {
        Slot& s = *live.slot;
        s.mutex.lock();
        if (is_current(live)) {
            s.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
            ++s.depth;
            return 0;
        }
        s.mutex.unlock(); // destroyed while this thread waited
    }
    NUVERR_Post("NUVCRS_Enter : EnterCriticalSection failed.");
    return -1;
}

std::int32_t NUVCRS_Leave(NuvCrs* cs) {
    if (cs == nullptr) {
        NUVERR_Post("NUVCRS_Leave : NULL pointer is passed.");
        return -1;
    }
    const Live live = decode(cs);
    if (is_current(live) && live.slot->owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        Slot& s = *live.slot;
        if (--s.depth == 0) s.owner.store(std::thread::id{}, std::memory_order_relaxed);
        s.mutex.unlock();
        return 0;
    }
    NUVERR_Post("NUVCRS_Leave : LeaveCriticalSection failed.");
    return -1;
}
