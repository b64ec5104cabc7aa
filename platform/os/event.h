// Manual-reset event: stays signalled from set() until reset(). pulse() wakes the
// threads that wait at that moment and leaves the event non-signalled, so a pulse
// that finds nobody waiting is lost (callers that rely on pulses keep polling).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sondrel::os {

class Event {
  public:
    explicit Event(bool initially_set = false) : set_(initially_set) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    void pulse();
    [[nodiscard]] bool is_set() const;

    // Returns once the event is set or pulsed.
    void wait();
    // True when the event was set or pulsed within the timeout, false when the time ran out.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds timeout);

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
    std::uint64_t pulses_ = 0; // a waiter leaves when this moves past the value it saw
};

} // namespace sondrel::os
