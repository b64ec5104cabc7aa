/*
 * Keeps a level, set_, and a pulse count, both guarded by mutex_; set and pulse notify after
 * unlocking, and waiters recheck both values on each wake.
 */
#include "platform/os/event.h"

namespace sondrel::os {

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

void Event::pulse() {
    {
        std::lock_guard lock(mutex_);
        set_ = false;
        ++pulses_;
    }
    cv_.notify_all();
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

void Event::wait() {
    std::unique_lock lock(mutex_);
    // Pulses before this point don't count; a later one still releases the waiter after a reset.
    const std::uint64_t seen = pulses_;
    cv_.wait(lock, [&] { return set_ || pulses_ != seen; });
}

bool Event::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t seen = pulses_;
    return cv_.wait_for(lock, timeout, [&] { return set_ || pulses_ != seen; });
}

} // namespace sondrel::os
