// The task pool runs every part of a job exactly once, on several threads, job after job.
#include "platform/os/task_pool.h"
#include "tests/support/thread_limit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using sondrel::os::TaskPool;

TEST(TaskPoolTest, EveryPartOnceForManyJobsAndSizes) {
    struct Row {
        const char* name;
        int threads;
    };
    for (const Row row : {Row{"caller only", 1}, Row{"two", 2}, Row{"more threads than parts", 9}}) {
        TaskPool pool(row.threads);
        EXPECT_EQ(pool.Threads(), row.threads) << row.name;
        for (int job = 0; job < 2000; ++job) {
            const int n = job % 13;
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
            auto part = [&](int i) { runs[static_cast<std::size_t>(i)].fetch_add(1); };
            pool.ForEach(n, part);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1)
                    << row.name << " job " << job << " part " << i;
        }
    }
}

TEST(TaskPoolTest, PartsRunSideBySide) {
    TaskPool pool(4);
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::atomic<int> waiting{0};
    // Each part waits until all four have begun: only four threads at once can finish.
    auto part = [&](int) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        }
        waiting.fetch_add(1);
        while (waiting.load() < 4)
            std::this_thread::yield();
    };
    pool.ForEach(4, part);
    EXPECT_EQ(ids.size(), 4u);
}

TEST(TaskPoolTest, BesideRunsOnTheCallerWhileTheWorkersTakeEveryPart) {
    for (const int threads : {1, 2, 5}) {
        TaskPool pool(threads);
        for (int job = 0; job < 200; ++job) {
            const int n = job % 7;
            std::atomic<int> done{0};
            std::atomic<bool> on_caller{false};
            const std::thread::id caller = std::this_thread::get_id();
            auto part = [&](int) {
                if (std::this_thread::get_id() == caller && threads > 1) on_caller.store(true);
                done.fetch_add(1);
            };
            // Waits for every part: it can only return when the parts run beside it (or,
            // with no worker, before it).
            int seen = -1;
            auto beside = [&] {
                while (done.load() < n)
                    std::this_thread::yield();
                seen = done.load();
            };
            pool.ForEachBeside(n, part, beside);
            ASSERT_EQ(seen, n) << threads << " threads, job " << job;
            ASSERT_FALSE(on_caller.load()) << threads << " threads, job " << job;
        }
    }
}

TEST(TaskPoolTest, BesideThenHelpRunsBesideOnceAndTheCallerTakesWhatIsLeft) {
    for (const int threads : {1, 2, 5}) {
        TaskPool pool(threads);
        for (int job = 0; job < 200; ++job) {
            const int n = job % 7;
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(n));
            auto part = [&](int i) { runs[static_cast<std::size_t>(i)].fetch_add(1); };
            int besides = 0;
            auto beside = [&] { ++besides; };
            pool.ForEachBesideThenHelp(n, part, beside);
            ASSERT_EQ(besides, 1) << threads << " threads, job " << job;
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << threads << " threads, job " << job;
        }
    }
    // One worker and two parts, the first of which waits for the second to begin: only a
    // caller that takes a part once beside() has returned lets both finish.
    TaskPool pool(2);
    std::atomic<bool> second_began{false};
    std::atomic<bool> gave_up{false};
    auto part = [&](int i) {
        if (i == 1) {
            second_began.store(true);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!second_began.load() && !gave_up.load()) {
            if (std::chrono::steady_clock::now() > deadline) gave_up.store(true);
            std::this_thread::yield();
        }
    };
    auto beside = [] {};
    pool.ForEachBesideThenHelp(2, part, beside);
    EXPECT_FALSE(gave_up.load());
}

// A process limit that refuses new threads leaves a smaller pool that still runs every part,
// instead of ending the process. Runs in a child that may start no thread at all.
TEST(TaskPoolTest, RefusedThreadsLeaveASmallerPoolThatRunsEveryPart) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a thread of its own in every process, the forked child too, and a
    // process with threads gets no user namespace of its own (the other builds run this test).
    GTEST_SKIP() << "needs a child without threads";
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!sondrel_test::LimitThreads(1)) _exit(3); // it said why on standard error
        TaskPool pool(8);
        std::atomic<int> runs{0};
        auto part = [&](int) { runs.fetch_add(1); };
        auto beside = [] {};
        pool.ForEach(50, part);
        pool.ForEachBeside(50, part, beside);
        _exit(pool.Threads() == 1 && runs.load() == 100 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
