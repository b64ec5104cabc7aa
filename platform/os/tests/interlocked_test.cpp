/*
 * Pins down what each atomic operation returns and that none loses an update under contention.
 */
#include "platform/os/interlocked.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace sondrel::os;

TEST(Interlocked, ResultsOfEachOperation) {
    std::int32_t v = 5;
    EXPECT_EQ(interlocked_increment(&v), 6);
    EXPECT_EQ(interlocked_decrement(&v), 5);
    // Increment and decrement return the new value, but exchange-add returns the old one: 5 comes
    // back while v becomes 15.
    EXPECT_EQ(interlocked_exchange_add(&v, 10), 5);
    EXPECT_EQ(v, 15);
    EXPECT_EQ(interlocked_exchange(&v, 1), 15);
    EXPECT_EQ(interlocked_compare_exchange(&v, /*exchange=*/7, /*comparand=*/2), 1) << "no match: unchanged";
    EXPECT_EQ(v, 1);
    EXPECT_EQ(interlocked_compare_exchange(&v, /*exchange=*/7, /*comparand=*/1), 1);
    EXPECT_EQ(interlocked_read(&v), 7);
}

TEST(Interlocked, CountersHoldUnderThreads) {
    std::int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                interlocked_increment(&counter);
                interlocked_exchange_add(&counter, 2);
                interlocked_decrement(&counter);
            }
        });
    for (auto& t : threads)
        t.join();
    // Each round adds 1 + 2 - 1 = 2, so four threads of 100000 rounds give 800000; a lost update
    // would change the sum.
    EXPECT_EQ(counter, 4 * 100000 * 2);
}
