/*
 * Exercises the event as a manual-reset signal shared between threads. Setting it is a lasting
 * state that lets present and future waiters through until a reset, while a pulse releases only
 * threads already waiting and leaves the event clear. The threaded tests join their waiters before
 * checking results.
 */
#include "platform/os/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using sondrel::os::Event;

TEST(Event, SetStaysSignalledUntilReset) {
    Event e;
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait_for(10ms));
    e.set();
    EXPECT_TRUE(e.wait_for(0ms));
    EXPECT_TRUE(e.wait_for(0ms)) << "a manual-reset event stays set for every waiter";
    e.reset();
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait_for(10ms));
    EXPECT_TRUE(Event(/*initially_set=*/true).is_set());
}

TEST(Event, SetWakesEveryWaiter) {
    Event e;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            e.wait();
            ++woken;
        });
    // Some threads may not have reached wait() yet; because the event stays set, they pass too and
    // the joins below cannot hang.
    e.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(Event, PulseWakesWaitersAndLeavesEventClear) {
    Event e;
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        e.wait();
        woken = true;
    });
    // A pulse that comes before the waiter waits is lost, so pulse until it woke.
    while (!woken) {
        e.pulse();
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_FALSE(e.is_set());
}

TEST(Event, PulseWithoutWaiterIsLost) {
    Event e;
    e.set();
    // Nobody waits here, so the pulse's only visible effect is to undo the set() before it.
    e.pulse();
    EXPECT_FALSE(e.is_set()) << "a pulse leaves the event non-signalled";
    EXPECT_FALSE(e.wait_for(10ms));
}
