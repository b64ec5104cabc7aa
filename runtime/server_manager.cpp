// Server registry, server type locks, lock hooks and test-and-set. The registry
// starts empty with the process and is never cleared by a start or a stop: owners
// remove their registrations themselves.
#include "runtime/server_manager.h"

#include "platform/os/interlocked.h"
#include "runtime/error_chain.h"
#include "runtime/module_lock.h"

#include <atomic>
#include <mutex>

namespace {

// A slot's index is the id its owner holds, so entries are never moved to close a gap.
struct Slot {
    KorServerFunc func = nullptr; // null: free
    void* object = nullptr;
    const char* name = nullptr;
};

Slot g_registry[KOR_SERVER_TYPES][KOR_SERVER_SLOTS];

// One lock for each server type, so holding one type does not block another. KOR_Init takes a
// reference on each and KOR_Finish releases it.
NuvModuleLock g_type_locks[KOR_SERVER_TYPES] = {
    {"E2006022405", "E2006022406"}, {"E2006022405", "E2006022406"}, {"E2006022405", "E2006022406"},
    {"E2006022405", "E2006022406"}, {"E2006022405", "E2006022406"}, {"E2006022405", "E2006022406"},
    {"E2006022405", "E2006022406"}, {"E2006022405", "E2006022406"}};

// Held for the whole of a start or stop, so a second caller cannot return while the locks are half
// made.
std::mutex g_count_mutex;
std::int32_t g_start_count = 0;

// Lock hooks. The nesting count and lock type are touched only between the lock
// callback and the unlock callback, that is under the lock the hooks provide.
std::atomic<KorLockFunc> g_lock_func{nullptr};
std::atomic<KorLockFunc> g_unlock_func{nullptr};
std::atomic<void*> g_hook_object{nullptr};
std::int32_t g_lock_nesting = 0;
std::int32_t g_lock_type = 0; // type recorded by the outermost lock
constexpr std::int32_t kLockTypeRegistry = 1;

std::atomic<KorTestAndSetFunc> g_test_and_set{nullptr};

bool valid_type(std::int32_t svtype) {
    return svtype >= 0 && svtype < KOR_SERVER_TYPES;
}
bool valid_id(std::int32_t id) {
    return id >= 0 && id < KOR_SERVER_SLOTS;
}

void clear_lock_hooks() {
    g_lock_func.store(nullptr);
    g_unlock_func.store(nullptr);
    g_hook_object.store(nullptr);
    g_lock_nesting = 0;
    g_lock_type = 0;
}

// Registry changes run under the lock hooks and the type's lock.
class RegistryGuard {
  public:
    explicit RegistryGuard(std::int32_t svtype) : svtype_(svtype) {
        kor_lock();
        kor_enterCriticalSection(svtype_);
    }
    ~RegistryGuard() {
        kor_leaveCriticalSection(svtype_);
        kor_unlock();
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

  private:
    std::int32_t svtype_;
};

} // namespace

// Only the first start does any work; later ones just add to the count. Since that start clears
// the hooks, KOR_SetLockFunc has an effect only when called after it.
bool KOR_Init() {
    std::lock_guard count(g_count_mutex);
    if (g_start_count > 0) {
        ++g_start_count;
        return true;
    }
    clear_lock_hooks();
    for (std::int32_t t = 0; t < KOR_SERVER_TYPES; ++t) {
        if (!g_type_locks[t].AddRef()) {
            // If lock 3 fails, this releases 2, 1 and 0. The loop leaves t at -1, which is
            // harmless because the function returns.
            while (t-- > 0)
                g_type_locks[t].Release(); // leave no half-made start behind
            KOR_Error("E2005102100 : Failed to create critical section.");
            return false;
        }
    }
    g_start_count = 1;
    return true;
}

void KOR_Finish() {
    std::lock_guard count(g_count_mutex);
    // The zero test comes first, so a stop without a start cannot make the count negative. After
    // two starts, the first stop goes from 2 to 1 and returns; the second reaches 0 and releases
    // the locks.
    if (g_start_count == 0 || --g_start_count > 0) return;
    for (auto& lock : g_type_locks)
        lock.Release();
    clear_lock_hooks();
    KOR_SetErrorHandler(nullptr, nullptr);
}

std::int32_t KOR_SetCbSvr(std::int32_t svtype, KorServerFunc func, void* object, const char* name) {
    if (!valid_type(svtype)) {
        KOR_Error("1071205:KOR_SetCbSvrId:illegal svtype");
        return -1;
    }
    // Stays -1 when the scan finds no free slot, and so serves as both the full-table mark and the
    // return value.
    std::int32_t id = -1;
    {
        RegistryGuard guard(svtype);
        for (std::int32_t i = 0; i < KOR_SERVER_SLOTS; ++i) {
            if (g_registry[svtype][i].func == nullptr) {
                g_registry[svtype][i] = {func, object, name != nullptr ? name : KOR_UNKNOWN_SERVER_NAME};
                id = i;
                break;
            }
        }
    }
    if (id < 0) KOR_Error("1051001:KOR_SetCbSvr:too many server function");
    return id;
}

// Unlike KOR_SetCbSvr, the caller picks the slot, and a taken one is replaced without telling its
// former owner. The call still returns 0 then; only the posted text shows it.
std::int32_t KOR_SetCbSvrId(std::int32_t svtype, std::int32_t id, KorServerFunc func, void* object,
                            const char* name) {
    if (!valid_id(id)) {
        KOR_Error("1071201:KOR_SetCbSvrId:illegal id");
        return -1;
    }
    if (!valid_type(svtype)) {
        KOR_Error("1071202:KOR_SetCbSvrId:illegal svtype");
        return -1;
    }
    bool overwritten;
    {
        RegistryGuard guard(svtype);
        // Read under the guard, before the write, so it describes exactly the entry being
        // replaced.
        overwritten = g_registry[svtype][id].func != nullptr;
        g_registry[svtype][id] = {func, object, name != nullptr ? name : KOR_UNKNOWN_SERVER_NAME};
    }
    if (overwritten) KOR_Error("2100801:KOR_SetCbSvrId:over write callback function.");
    return 0;
}

std::int32_t KOR_DelCbSvr(std::int32_t svtype, std::int32_t id) {
    if (!valid_id(id)) {
        KOR_Error("1051002:KOR_DelCbSvr:illegal id");
        return -1;
    }
    if (!valid_type(svtype)) {
        KOR_Error("1071206:KOR_SetCbSvrId:illegal svtype");
        return -1;
    }
    RegistryGuard guard(svtype);
    // Resetting func to null frees the slot. Deleting a free slot also gives 0, and a later
    // KOR_SetCbSvr may hand out the same id again.
    g_registry[svtype][id] = {};
    return 0;
}

bool KOR_GetCbSvr(std::int32_t svtype, std::int32_t id, KorServerSlot* out) {
    if (!valid_type(svtype) || !valid_id(id) || out == nullptr) return false;
    // The type's lock alone keeps the three fields consistent, since every registry change holds
    // it too; the lock hooks are not called for a read.
    kor_enterCriticalSection(svtype);
    const Slot& s = g_registry[svtype][id];
    *out = {s.func, s.object, s.name};
    kor_leaveCriticalSection(svtype);
    return true;
}

void kor_enterCriticalSection(std::int32_t svtype) {
    if (!valid_type(svtype)) {
        KOR_Error("E2005102101 : kor_enterCriticalSection : Invalid parameter. :Sint32 svtype");
        return;
    }
    g_type_locks[svtype].Lock();
}

void kor_leaveCriticalSection(std::int32_t svtype) {
    if (!valid_type(svtype)) {
        KOR_Error("E2005102102 : kor_enterCriticalSection : Invalid parameter. :Sint32 svtype");
        return;
    }
    g_type_locks[svtype].Unlock();
}

// The object is stored first, so a thread that sees the new lock function also reads the new
// object. Change the hooks only while no thread is between kor_lock and kor_unlock, as each of
// them loads its own callback.
void KOR_SetLockFunc(KorLockFunc lock, KorLockFunc unlock, void* object) {
    g_hook_object.store(object);
    g_lock_func.store(lock);
    g_unlock_func.store(unlock);
}

void kor_lock() {
    const KorLockFunc lock = g_lock_func.load();
    if (lock == nullptr) return;
    lock(g_hook_object.load());
    // Counted after the callback, once the lock is held. Two nested calls take the count from 0 to
    // 2, and only the first records the type.
    if (g_lock_nesting++ == 0) g_lock_type = kLockTypeRegistry;
}

void kor_unlock() {
    const KorLockFunc unlock = g_unlock_func.load();
    if (unlock == nullptr) return;
    // The count and type are settled before the unlock callback, because after it another thread
    // may change them. An inner unlock, 2 to 1, leaves the type in place.
    if (g_lock_nesting > 0) --g_lock_nesting;
    if (g_lock_nesting == 0) {
        if (g_lock_type != kLockTypeRegistry) {
            KOR_ErrorF("2103102:KOR:kor_unlock:lock type miss match.(type org=%d, type now=%d)", g_lock_type,
                       kLockTypeRegistry);
        }
        g_lock_type = 0;
    }
    unlock(g_hook_object.load());
}

bool KOR_TestAndSet(std::int32_t* flag) {
    // The replacement comes before the null check, so it receives a null flag as it is and runs
    // outside the lock hooks.
    if (const KorTestAndSetFunc replacement = g_test_and_set.load()) return replacement(flag);
    if (flag == nullptr) return false;
    kor_lock();
    // The exchange returns the old value: 0 gives true, 1 gives false. The winner owns the flag
    // until it stores 0 again, as voqstm_ExecAll does at its end.
    const bool was_clear = sondrel::os::interlocked_exchange(flag, 1) != 1;
    kor_unlock();
    return was_clear;
}

void KOR_SetTestAndSetFunc(KorTestAndSetFunc func) {
    g_test_and_set.store(func);
}
