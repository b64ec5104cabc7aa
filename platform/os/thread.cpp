#include "platform/os/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace sondrel::os {

namespace {

// Runtime priority level to a nice value: normal is 0, each step above or below moves
// by 5, the two extremes take the ends of the range.
int nice_for(int level) {
    if (level >= kPriorityTimeCritical) return -20;
    if (level <= kPriorityIdle) return 19;
    return std::clamp(-5 * level, -20, 19);
}

} // namespace

Thread::~Thread() {
    join();
}

bool Thread::start(std::function<void()> body) {
    if (thread_.joinable()) return false;
    tid_.store(0, std::memory_order_release); // a finished run's id may belong to another thread by now
    active_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            tid_.store(static_cast<int>(::syscall(SYS_gettid)), std::memory_order_release);
            if (priority() != kPriorityNormal) apply_priority();
            body();
            active_.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        active_.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void Thread::join() {
    if (thread_.joinable()) thread_.join();
}

void Thread::set_priority(int level) {
    priority_.store(level, std::memory_order_release);
    apply_priority();
}

void Thread::apply_priority() const {
    const int tid = tid_.load(std::memory_order_acquire);
    if (tid == 0 || !still_active()) return; // applied when the thread starts
    // Refused without privileges for raised levels; the recorded level stays what was asked.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for(priority()));
}

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(milliseconds, 0)));
}

} // namespace sondrel::os
