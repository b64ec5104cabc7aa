/*
 * Runs the delegate, which hands one function call at a time to a worker thread. A request returns
 * a positive id or -1 when refused, and the caller polls with that id until the call has run, or
 * runs it to its end with finish now. The fixture starts the module before a test and stops it
 * afterwards, while the helper functions record which thread ran them or hold the worker at a
 * known point.
 */
#include "runtime/delegate.h"

#include "error_capture.h"

#include "platform/os/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class Delegate : public testing::Test {
  protected:
    void SetUp() override { NUVDLG_Init(); }
    void TearDown() override { NUVDLG_Finish(); }

    // Polls like the file driver does until the request has run.
    static void wait_done(NuvDelegate* d, std::int32_t id) {
        while (NUVDLG_Poll(d, id) == 0)
            std::this_thread::yield();
    }

    ErrorCapture errors;
    // The three spare bytes let a test shift the start by one and still pass the full work size.
    alignas(8) unsigned char area[NUVDLG_WORK_SIZE + 3] = {};
};

struct Count {
    std::atomic<int> runs{0};
    std::atomic<std::thread::id> thread{};
};

void count_run(void* data) {
    auto* c = static_cast<Count*>(data);
    // Stored before the count goes up, so a reader that sees the new count also sees the thread
    // that made it.
    c->thread = std::this_thread::get_id();
    ++c->runs;
}

TEST_F(Delegate, CreateChecksItsWorkArea) {
    EXPECT_EQ(NUVDLG_Create(nullptr, NUVDLG_WORK_SIZE), nullptr);
    EXPECT_EQ(NUVDLG_Create(area, NUVDLG_WORK_SIZE - 1), nullptr);
    EXPECT_EQ(errors.take(), (Texts{"NULL pointer is passed.", "Work area size is too short."}));
}

TEST_F(Delegate, RequestRunsOnTheWorker) {
    NuvDelegate* d = NUVDLG_Create(area + 1, NUVDLG_WORK_SIZE); // any alignment of the area
    ASSERT_NE(d, nullptr);
    Count count;
    const std::int32_t id = NUVDLG_Request(d, count_run, &count);
    // Ids start at 1 for a new delegate and go up by one with each accepted request.
    EXPECT_EQ(id, 1);
    wait_done(d, id);
    EXPECT_EQ(count.runs.load(), 1);
    EXPECT_NE(count.thread.load(), std::this_thread::get_id());
    EXPECT_EQ(NUVDLG_IsBusy(d), 0);
    const std::int32_t next = NUVDLG_Request(d, count_run, &count);
    EXPECT_EQ(next, 2);
    wait_done(d, next);
    EXPECT_EQ(count.runs.load(), 2);
    NUVDLG_Destroy(d);
    EXPECT_TRUE(errors.take().empty());
}

struct Blocker {
    sondrel::os::Event entered;
    sondrel::os::Event release;
};

// Signals that the worker is inside the request, then keeps it there until the test sets the
// release event.
void block(void* data) {
    auto* b = static_cast<Blocker*>(data);
    b->entered.set();
    b->release.wait();
}

TEST_F(Delegate, SecondRequestWhileOneIsSetIsRefused) {
    NuvDelegate* d = NUVDLG_Create(area, sizeof area);
    ASSERT_NE(d, nullptr);
    Blocker b;
    const std::int32_t id = NUVDLG_Request(d, block, &b);
    ASSERT_GT(id, 0);
    // Waits until the worker is certainly running the first request, so the refusal below does not
    // depend on timing.
    b.entered.wait();
    Count count;
    EXPECT_EQ(NUVDLG_Request(d, count_run, &count), -1);
    EXPECT_EQ(NUVDLG_IsBusy(d), 1);
    EXPECT_EQ(NUVDLG_Poll(d, id), 0);
    b.release.set();
    wait_done(d, id);
    // The refused request was dropped, not queued: it does not run even after the first one ends.
    EXPECT_EQ(count.runs.load(), 0);
    NUVDLG_Destroy(d);
}

// Whether the worker or the caller gets there first, each request runs exactly once.
TEST_F(Delegate, FinishNowRunsEachRequestExactlyOnce) {
    NuvDelegate* d = NUVDLG_Create(area, sizeof area);
    ASSERT_NE(d, nullptr);
    Count count;
    int on_caller = 0;
    constexpr int kRequests = 2000;
    for (int i = 0; i < kRequests; ++i) {
        const std::int32_t id = NUVDLG_Request(d, count_run, &count);
        ASSERT_GT(id, 0);
        NUVDLG_FinishNow(d, id);
        EXPECT_EQ(NUVDLG_Poll(d, id), 1) << "finish now leaves nothing set";
        // Which thread wins varies from run to run, so the number is recorded as a property and
        // not compared.
        if (count.thread.load() == std::this_thread::get_id()) ++on_caller;
    }
    EXPECT_EQ(count.runs.load(), kRequests);
    RecordProperty("run_on_caller", on_caller);
    NUVDLG_Destroy(d);
}

TEST_F(Delegate, DestroyRunsASetRequestAndEndsTheThread) {
    NuvDelegate* d = NUVDLG_Create(area, sizeof area);
    ASSERT_NE(d, nullptr);
    Count count;
    (void)NUVDLG_Request(d, count_run, &count);
    // No poll comes first, so Destroy itself has to see that the request is run before it returns.
    NUVDLG_Destroy(d);
    EXPECT_EQ(count.runs.load(), 1);
    // The area outlives the delegate, so the stale pointer can still be recognised as an invalid
    // handle.
    EXPECT_EQ(NUVDLG_Request(d, count_run, &count), -1);
    EXPECT_EQ(NUVDLG_IsBusy(nullptr), 0);
    EXPECT_EQ(errors.take(), (Texts{"Invalid handle is passed.", "NULL pointer is passed."}));
}

TEST_F(Delegate, PriorityIsRecorded) {
    NuvDelegate* d = NUVDLG_Create(area, sizeof area);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(NUVDLG_GetPriority(d), 0);
    NUVDLG_SetPriority(d, /*priority=*/1);
    EXPECT_EQ(NUVDLG_GetPriority(d), 1);
    NUVDLG_Destroy(d);
}

TEST_F(Delegate, PoolExhaustionFailsCreation) {
    // One area more than the pool has entries, so the last creation fails although its memory is
    // large enough.
    static unsigned char areas[NUVDLG_POOL_SIZE + 1][NUVDLG_WORK_SIZE];
    std::vector<NuvDelegate*> made;
    for (auto& a : areas) {
        NuvDelegate* d = NUVDLG_Create(a, sizeof a);
        if (d == nullptr) break;
        made.push_back(d);
    }
    EXPECT_EQ(made.size(), static_cast<std::size_t>(NUVDLG_POOL_SIZE));
    EXPECT_EQ(errors.take(), Texts{"E2004112601 : Can not create wait event."});
    for (NuvDelegate* d : made)
        NUVDLG_Destroy(d);
}

// Uses no fixture, so the module is not started: the lock calls post their texts around the
// function's own, and the function still returns.
TEST(DelegateModule, CallsBeforeStartRunUnlocked) {
    ErrorCapture errors;
    EXPECT_EQ(NUVDLG_IsBusy(nullptr), 0);
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Enter : NULL pointer is passed.", "NULL pointer is passed.",
                                    "NUVCRS_Leave : NULL pointer is passed."}));
}

TEST(DelegateRequestId, WrapsAfterTheLargestIdToOne) {
    struct Case {
        std::int32_t id, next;
    };
    // After 0x7FFFFFFE comes 1, so ids stay positive and cannot be mistaken for the -1 of a
    // refusal. A negative id also leads back to 1.
    for (const Case c :
         {Case{0, 1}, Case{1, 2}, Case{0x7FFFFFFD, 0x7FFFFFFE}, Case{0x7FFFFFFE, 1}, Case{-5, 1}}) {
        EXPECT_EQ(nuvdlg_NextRequestId(c.id), c.next) << c.id;
    }
}

} // namespace
