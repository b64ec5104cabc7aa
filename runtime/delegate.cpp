// Worker delegates. The caller's work area holds a tag, the pool index and the
// slot's generation; the thread, its wake signal and the record lock live in the
// pool. The worker sleeps on a condition with a predicate (request set, or quit)
// instead of lossy pulses, and destroy joins the thread instead of polling its exit
// code: a request still runs exactly once, and destroy still waits for the thread.
#include "runtime/delegate.h"

#include "platform/os/event.h"
#include "platform/os/thread.h"
#include "runtime/critical_section.h"
#include "runtime/error_chain.h"
#include "runtime/module_lock.h"
#include "runtime/slot_table.h"
#include "runtime/start_count.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Layout of the record at the aligned address of the work area.
inline constexpr std::uint32_t kTag = 0x4E444C47; // "NDLG": a live delegate
static_assert(ql::kHandleRecordSize + 3 <= NUVDLG_WORK_SIZE, "the record must fit after aligning up to 4");

struct Slot {
    bool in_use = false;          // module lock
    std::uint32_t generation = 0; // module lock
    sondrel::os::Thread thread;
    sondrel::os::Event started;
    std::mutex wake_mutex;        // pairs with `wake`
    std::condition_variable wake; // predicate: request_set or quit
    alignas(8) unsigned char record_lock_work[NUVCRS_WORK_SIZE] = {};
    NuvCrs* record_lock = nullptr;
    NuvDelegateFunc func = nullptr; // record lock
    void* data = nullptr;           // record lock
    std::atomic<bool> request_set{false};
    std::atomic<std::int32_t> request_id{0};
    std::atomic<bool> quit{false};
    std::int32_t priority = sondrel::os::kPriorityNormal; // module lock
};

Slot g_slots[NUVDLG_POOL_SIZE];

NuvModuleLock g_module_lock{nullptr, nullptr}; // no messages of its own
ql::StartCount g_starts; // the first start takes the module lock's reference, the last stop drops it

// The live slot behind a handle, or null after posting why.
Slot* slot_of(NuvDelegate* dlg) {
    if (dlg == nullptr) {
        NUVERR_Post("NULL pointer is passed.");
        return nullptr;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(dlg);
    const std::optional<ql::HandleRecord> record = ql::ReadHandleRecord(p, kTag);
    if (record && record->index < static_cast<std::uint32_t>(NUVDLG_POOL_SIZE)) {
        Slot& s = g_slots[record->index];
        if (s.in_use && s.generation == record->generation) return &s;
    }
    NUVERR_Post("Invalid handle is passed.");
    return nullptr;
}

void wake_worker(Slot& s) {
    // Taking the mutex orders the flag change before the worker's predicate check.
    { std::lock_guard lock(s.wake_mutex); }
    s.wake.notify_one();
}

void worker_body(Slot& s) {
    s.started.set();
    for (;;) {
        {
            std::unique_lock lock(s.wake_mutex);
            s.wake.wait(lock, [&] { return s.request_set.load() || s.quit.load(); });
        }
        if (s.quit.load()) return;
        NUVCRS_Enter(s.record_lock);
        if (s.request_set.load()) {
            s.func(s.data);
            s.request_set.store(false);
        }
        NUVCRS_Leave(s.record_lock);
    }
}

// Runs the request with this id on the calling thread if it is still set.
void finish_now(Slot& s, std::int32_t request_id) {
    if (!s.request_set.load() || s.request_id.load() != request_id) return;
    NUVCRS_Enter(s.record_lock);
    if (s.request_set.load() && s.request_id.load() == request_id) {
        s.func(s.data);
        s.request_set.store(false);
    }
    NUVCRS_Leave(s.record_lock);
}

} // namespace

void NUVDLG_Init() {
    (void)g_starts.TryStart([] { return g_module_lock.AddRef(); });
}

void NUVDLG_Finish() {
    g_starts.Stop([] { g_module_lock.Release(); });
}

NuvDelegate* NUVDLG_Create(void* work, std::int32_t size) {
    NuvModuleLockGuard module(g_module_lock);
    if (work == nullptr) {
        NUVERR_Post("NULL pointer is passed.");
        return nullptr;
    }
    if (size < NUVDLG_WORK_SIZE) {
        NUVERR_Post("Work area size is too short.");
        return nullptr;
    }
    Slot* free_slot = ql::FirstFreeSlot(g_slots);
    if (free_slot == nullptr) {
        NUVERR_Post("E2004112601 : Can not create wait event."); // no wake signal left in the pool
        return nullptr;
    }
    Slot& s = *free_slot;
    const auto index = static_cast<std::uint32_t>(free_slot - g_slots);
    s.started.reset();
    s.request_set.store(false);
    s.request_id.store(0);
    s.quit.store(false);
    s.func = nullptr;
    s.data = nullptr;
    s.record_lock = NUVCRS_Create(s.record_lock_work, sizeof s.record_lock_work);
    if (s.record_lock == nullptr) {
        NUVERR_Post("E2004112602 : Can not create critical section.");
        return nullptr;
    }
    if (!s.thread.start([&s] { worker_body(s); })) {
        NUVERR_Post("E2004112603 : Can not create thread.");
        NUVCRS_Destroy(s.record_lock);
        s.record_lock = nullptr;
        return nullptr;
    }
    s.started.wait();
    s.priority = s.thread.priority();
    s.in_use = true;
    ++s.generation;

    auto* aligned =
        reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(work) + 3) & ~std::uintptr_t{3});
    ql::WriteHandleRecord(aligned, kTag, {index, s.generation});
    return reinterpret_cast<NuvDelegate*>(aligned);
}

std::int32_t NUVDLG_Request(NuvDelegate* dlg, NuvDelegateFunc func, void* data) {
    NuvModuleLockGuard module(g_module_lock);
    Slot* s = slot_of(dlg);
    if (s == nullptr || s->request_set.load()) return -1;
    NUVCRS_Enter(s->record_lock);
    s->func = func;
    s->data = data;
    const std::int32_t id = nuvdlg_NextRequestId(s->request_id.load());
    s->request_id.store(id);
    s->request_set.store(func != nullptr); // nothing to run is done at once
    NUVCRS_Leave(s->record_lock);
    wake_worker(*s);
    return id;
}

std::int32_t NUVDLG_Poll(NuvDelegate* dlg, std::int32_t request_id) {
    NuvModuleLockGuard module(g_module_lock);
    Slot* s = slot_of(dlg);
    if (s == nullptr) return 1;
    if (s->request_set.load() && s->request_id.load() == request_id) {
        wake_worker(*s);
        return 0;
    }
    return 1;
}

std::int32_t NUVDLG_IsBusy(NuvDelegate* dlg) {
    NuvModuleLockGuard module(g_module_lock);
    Slot* s = slot_of(dlg);
    if (s == nullptr || !s->request_set.load()) return 0;
    wake_worker(*s);
    return 1;
}

void NUVDLG_FinishNow(NuvDelegate* dlg, std::int32_t request_id) {
    NuvModuleLockGuard module(g_module_lock);
    if (Slot* s = slot_of(dlg)) finish_now(*s, request_id);
}

void NUVDLG_SetPriority(NuvDelegate* dlg, std::int32_t priority) {
    NuvModuleLockGuard module(g_module_lock);
    Slot* s = slot_of(dlg);
    if (s == nullptr || s->priority == priority) return;
    s->thread.set_priority(priority);
    s->priority = s->thread.priority();
}

std::int32_t NUVDLG_GetPriority(NuvDelegate* dlg) {
    NuvModuleLockGuard module(g_module_lock);
    Slot* s = slot_of(dlg);
    return s != nullptr ? s->priority : sondrel::os::kPriorityNormal;
}

void NUVDLG_Destroy(NuvDelegate* dlg) {
    NuvModuleLockGuard module(g_module_lock);
    Slot* s = slot_of(dlg);
    if (s == nullptr) return;
    finish_now(*s, s->request_id.load());
    s->quit.store(true);
    wake_worker(*s);
    s->thread.join();
    NUVCRS_Destroy(s->record_lock);
    s->record_lock = nullptr;
    s->in_use = false;
    ++s->generation;
    std::memset(dlg, 0, ql::kHandleRecordSize);
}
