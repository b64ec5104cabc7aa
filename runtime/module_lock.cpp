/*
 * Creates, enters and destroys the critical section behind a module lock. AddRef builds it when
 * the count leaves 0 and publishes it through an atomic pointer; Release takes the pointer back at
 * the last reference. Lock and Unlock read that pointer without g_refs_mutex, and a negative
 * result from the section makes them post the lock's own code.
 */
#include "runtime/module_lock.h"

#include "runtime/error_chain.h"

#include <cstdio>
#include <mutex>

namespace {

// Guards the reference counts of all module locks: creation and destruction of a
// lock cannot be guarded by the lock itself.
std::mutex g_refs_mutex;

void post_before_init(const char* code) {
    if (code == nullptr) return;
    char text[128];
    std::snprintf(text, sizeof text,
                  "%s : The function has been executed before initialization (or after finalization).", code);
    NUVERR_Post(text);
}

} // namespace

bool NuvModuleLock::AddRef() {
    std::lock_guard lock(g_refs_mutex);
    if (refs_ == 0) {
        NuvCrs* cs = NUVCRS_Create(work_, sizeof work_);
        if (cs == nullptr) return false;
        cs_.store(cs, std::memory_order_release);
    }
    ++refs_;
    return true;
}

void NuvModuleLock::Release() {
    std::lock_guard lock(g_refs_mutex);
    if (refs_ == 0) return;
    // The pointer becomes null before the section is destroyed, so later loads no longer find it.
    if (--refs_ == 0) NUVCRS_Destroy(cs_.exchange(nullptr, std::memory_order_acq_rel));
}

void NuvModuleLock::Lock() {
    if (NUVCRS_Enter(cs_.load(std::memory_order_acquire)) < 0) post_before_init(enter_code_);
}

void NuvModuleLock::Unlock() {
    if (NUVCRS_Leave(cs_.load(std::memory_order_acquire)) < 0) post_before_init(leave_code_);
}
