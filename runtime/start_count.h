// How a module whose Init and Finish calls nest counts its starts: the first start starts it,
// the stop that balances the first start stops it, and a stop without a start does nothing.
// StartCount holds its own mutex while the module starts or stops, so two threads can neither
// start a module twice nor use one that is half stopped. StartCounter is the bare count, for the
// pipe kinds, which count under the pipe lock that guards their tables.
#pragma once

#include <cstdint>
#include <mutex>

namespace ql {

class StartCounter {
  public:
    // Counts a start; true for the first one.
    [[nodiscard]] bool Start() { return count_++ == 0; }
    // Counts a stop; false when there was no start to balance. `last` tells whether it was the last.
    [[nodiscard]] bool Stop(bool& last) {
        last = false;
        if (count_ == 0) return false;
        last = --count_ == 0;
        return true;
    }
    [[nodiscard]] bool Started() const { return count_ > 0; }

  private:
    std::int32_t count_ = 0;
};

class StartCount {
  public:
    // Runs `start` for the first start.
    template <class F> void Start(F&& start) {
        std::lock_guard lock(mutex_);
        if (counter_.Start()) start();
    }
    // The same for a start that can fail: the first start counts only when `start` returns true.
    template <class F> [[nodiscard]] bool TryStart(F&& start) {
        std::lock_guard lock(mutex_);
        if (!counter_.Started() && !start()) return false;
        (void)counter_.Start();
        return true;
    }
    // Runs `stop` for the stop that balances the first start.
    template <class F> void Stop(F&& stop) {
        std::lock_guard lock(mutex_);
        bool last = false;
        if (counter_.Stop(last) && last) stop();
    }
    // Runs `f` under the count's mutex (module state that is set between starts).
    template <class F> void WithLock(F&& f) {
        std::lock_guard lock(mutex_);
        f();
    }
    [[nodiscard]] bool Started() {
        std::lock_guard lock(mutex_);
        return counter_.Started();
    }

  private:
    std::mutex mutex_;
    StartCounter counter_;
};

} // namespace ql
