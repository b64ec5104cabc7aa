// Threads with the runtime's view of them: a priority level from -15 (idle) to 15
// (time-critical) that is recorded and applied as a nice value as far as the system allows, and a "still
// active" state that reads true from the start until the thread's body has returned.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace sondrel::os {

// Priority levels the runtime asks for; Thread maps them onto nice values (idle 19,
// normal 0, time-critical -20).
inline constexpr int kPriorityIdle = -15;
inline constexpr int kPriorityLowest = -2;
inline constexpr int kPriorityBelowNormal = -1;
inline constexpr int kPriorityNormal = 0;
inline constexpr int kPriorityAboveNormal = 1;
inline constexpr int kPriorityHighest = 2;
inline constexpr int kPriorityTimeCritical = 15;

class Thread {
  public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread(); // joins a thread that was started and not joined yet

    // Starts the thread; false when the system could not create it (or it runs already).
    [[nodiscard]] bool start(std::function<void()> body);
    // True from start() until the body has returned.
    [[nodiscard]] bool still_active() const { return active_.load(std::memory_order_acquire); }
    [[nodiscard]] bool joinable() const { return thread_.joinable(); }
    void join();

    // Best effort: raising a priority needs privileges here. The level is recorded in
    // any case and priority() gives it back; the system's nice value follows when allowed.
    void set_priority(int level);
    [[nodiscard]] int priority() const { return priority_.load(std::memory_order_acquire); }

  private:
    void apply_priority() const;

    std::thread thread_;
    std::atomic<bool> active_{false};
    std::atomic<int> priority_{kPriorityNormal};
    std::atomic<int> tid_{0}; // system thread id once the thread runs
};

// Sleeps the calling thread.
void sleep_ms(int milliseconds);

} // namespace sondrel::os
