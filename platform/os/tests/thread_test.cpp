/*
 * Checks the thread wrapper's life cycle and its recorded priority. Events hold the body at a
 * known point, so the state can be examined while the thread is certainly still running.
 */
#include "platform/os/event.h"
#include "platform/os/thread.h"

#include <gtest/gtest.h>

#include <atomic>

using sondrel::os::Event;
using sondrel::os::Thread;

TEST(Thread, StillActiveUntilBodyReturns) {
    Event release;
    Event running;
    Thread t;
    EXPECT_FALSE(t.still_active());
    ASSERT_TRUE(t.start([&] {
        running.set();
        release.wait();
    }));
    running.wait();
    EXPECT_TRUE(t.still_active());
    EXPECT_FALSE(t.start([] {})) << "a running thread cannot be started again";
    // Must come before join(), which would otherwise wait forever for a body blocked on this
    // event.
    release.set();
    t.join();
    EXPECT_FALSE(t.still_active());
    EXPECT_FALSE(t.joinable());

    std::atomic<int> runs{0};
    // start() refuses while the old thread is joinable, so the join above is what makes this
    // second run possible.
    ASSERT_TRUE(t.start([&] { ++runs; })) << "a joined thread object can start anew";
    t.join();
    EXPECT_EQ(runs.load(), 1);
}

// Priority is best effort: what was asked is recorded, before and during the run.
TEST(Thread, PriorityIsRecorded) {
    Thread t;
    EXPECT_EQ(t.priority(), sondrel::os::kPriorityNormal);
    t.set_priority(sondrel::os::kPriorityBelowNormal);
    Event release;
    ASSERT_TRUE(t.start([&] { release.wait(); }));
    EXPECT_EQ(t.priority(), sondrel::os::kPriorityBelowNormal);
    t.set_priority(sondrel::os::kPriorityAboveNormal);
    EXPECT_EQ(t.priority(), sondrel::os::kPriorityAboveNormal);
    release.set();
    t.join();
}
