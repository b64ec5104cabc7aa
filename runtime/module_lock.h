// Module locks: one critical section per module in a static 28-byte work area, made
// by the module's first start and destroyed by its last stop (reference counted).
// Locking while the lock does not exist posts the module's before-initialization
// message, for example "E2006022401 : The function has been executed before
// initialization (or after finalization).", and the caller's operation goes on.
#pragma once

#include "runtime/critical_section.h"

#include <atomic>
#include <cstdint>

class NuvModuleLock {
  public:
    // Codes of the before-initialization messages; null for a lock without messages
    // of its own (the critical-section wrapper still reports the null section).
    constexpr NuvModuleLock(const char* enter_code, const char* leave_code)
        : enter_code_(enter_code), leave_code_(leave_code) {}
    NuvModuleLock(const NuvModuleLock&) = delete;
    NuvModuleLock& operator=(const NuvModuleLock&) = delete;

    // Takes a reference; the first creates the lock. False when it could not be
    // created (the wrapper has posted why); the reference is then not taken.
    [[nodiscard]] bool AddRef();
    // Drops a reference; the last destroys the lock. Without a reference it does nothing.
    void Release();
    [[nodiscard]] bool Exists() const { return cs_.load(std::memory_order_acquire) != nullptr; }

    void Lock();
    void Unlock();

  private:
    const char* enter_code_;
    const char* leave_code_;
    std::atomic<NuvCrs*> cs_{nullptr};
    std::int32_t refs_ = 0; // guarded by a lock of the implementation
    alignas(8) unsigned char work_[NUVCRS_WORK_SIZE] = {};
};

// Holds a module lock for a scope.
class NuvModuleLockGuard {
  public:
    explicit NuvModuleLockGuard(NuvModuleLock& lock) : lock_(lock) { lock_.Lock(); }
    ~NuvModuleLockGuard() { lock_.Unlock(); }
    NuvModuleLockGuard(const NuvModuleLockGuard&) = delete;
    NuvModuleLockGuard& operator=(const NuvModuleLockGuard&) = delete;

  private:
    NuvModuleLock& lock_;
};
