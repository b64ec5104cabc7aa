/*
 * Runs the critical section entries and checks their return values, the exact texts they report,
 * and the bytes around the caller's work area. Where an ErrorCapture is declared first, take()
 * empties it, so a comparison covers just the texts since the previous take(). Sections draw on a
 * fixed pool, so a test destroys what it created before it ends. The module lock test at the end
 * shows the same section texts coming through a reference-counted lock that is used without a
 * reference.
 */
#include "runtime/critical_section.h"
#include "runtime/module_lock.h"
#include "tests/support/thread_state.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(CriticalSection, CreateChecksItsWorkArea) {
    ErrorCapture errors;
    unsigned char area[64];
    EXPECT_EQ(NUVCRS_Create(nullptr, 28), nullptr);
    EXPECT_EQ(NUVCRS_Create(area, 27), nullptr);
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Create : Illegal parameter is passed.",
                                    "NUVCRS_Create : Work area size is too short."}));
}

// A 28-byte area at every misalignment: the section works and nothing is written
// outside the area.
TEST(CriticalSection, LivesInsideAnyAlignedTwentyEightBytes) {
    ErrorCapture errors;
    for (int offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        // Room for 4 guard bytes, up to 3 bytes of offset, the 28-byte area and at least 5 guard
        // bytes behind it. With offset 3 the area is bytes 7 to 34, which leaves 35 to 39 as
        // guard.
        unsigned char memory[40];
        std::memset(memory, 0xA5, sizeof memory);
        unsigned char* area = memory + 4 + offset;
        NuvCrs* cs = NUVCRS_Create(area, 28);
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cs) % 4, 0u);
        EXPECT_EQ(NUVCRS_Enter(cs), 0);
        EXPECT_EQ(NUVCRS_Leave(cs), 0);
        EXPECT_EQ(NUVCRS_Destroy(cs), 0);
        for (int i = 0; i < 4 + offset; ++i)
            EXPECT_EQ(memory[i], 0xA5) << "before the area at " << i;
        for (int i = 4 + offset + 28; i < 40; ++i)
            EXPECT_EQ(memory[i], 0xA5) << "after the area at " << i;
    }
    EXPECT_TRUE(errors.take().empty());
}

TEST(CriticalSection, MisuseIsReported) {
    ErrorCapture errors;
    unsigned char area[28];
    EXPECT_EQ(NUVCRS_Enter(nullptr), -1);
    EXPECT_EQ(NUVCRS_Leave(nullptr), -1);
    // Destroying null is reported as a text but still returns 0, unlike Enter and Leave, which
    // return -1.
    EXPECT_EQ(NUVCRS_Destroy(nullptr), 0);
    NuvCrs* cs = NUVCRS_Create(area, sizeof area);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(NUVCRS_Leave(cs), -1) << "not held by this thread";
    EXPECT_EQ(NUVCRS_Destroy(cs), 0);
    // The area is still alive on the stack, so the pointer may be passed again after the destroy;
    // the entries detect the state themselves.
    EXPECT_EQ(NUVCRS_Enter(cs), -1) << "destroyed";
    EXPECT_EQ(NUVCRS_Destroy(cs), 0);
    EXPECT_EQ(
        errors.take(),
        (Texts{"NUVCRS_Enter : NULL pointer is passed.", "NUVCRS_Leave : NULL pointer is passed.",
               "NUVCRS_Destroy : NULL pointer is passed.", "NUVCRS_Leave : LeaveCriticalSection failed.",
               "NUVCRS_Enter : EnterCriticalSection failed.",
               "NUVCRS_Destroy : DeleteCriticalSection failed."}));
}

// Re-entrant for the holder; another thread gets in only after the last leave.
TEST(CriticalSection, ReentrantAndExclusive) {
    unsigned char area[28];
    NuvCrs* cs = NUVCRS_Create(area, sizeof area);
    ASSERT_NE(cs, nullptr);
    ASSERT_EQ(NUVCRS_Enter(cs), 0);
    ASSERT_EQ(NUVCRS_Enter(cs), 0);
    std::atomic<bool> other_in{false};
    // Stays 0 until the thread has stored its id, so the predicate below does not ask about a
    // thread it cannot name yet.
    std::atomic<pid_t> other_id{0};
    std::thread other([&] {
        other_id = sondrel_test::ThreadId();
        NUVCRS_Enter(cs);
        other_in = true;
        NUVCRS_Leave(cs);
    });
    // Until the other thread either got in or waits in the kernel: whatever the machine's speed.
    const auto waits = [&] { return other_in || (other_id != 0 && sondrel_test::Blocked(other_id)); };
    ASSERT_TRUE(sondrel_test::WaitUntil(waits)) << "the other thread neither gets in nor waits";
    EXPECT_FALSE(other_in);
    NUVCRS_Leave(cs);
    ASSERT_TRUE(sondrel_test::WaitUntil(waits));
    EXPECT_FALSE(other_in) << "one level is still held";
    NUVCRS_Leave(cs);
    other.join();
    EXPECT_TRUE(other_in);
    NUVCRS_Destroy(cs);
}

// The pool is fixed: when it is used up, creation fails like the system call would.
TEST(CriticalSection, PoolExhaustionFailsCreation) {
    ErrorCapture errors;
    // One area more than the pool can serve, so the loop must meet a failing creation whatever
    // else holds a section. The check on the count is an upper bound for the same reason.
    std::vector<std::array<unsigned char, 28>> areas(NUVCRS_POOL_SIZE + 1);
    std::vector<NuvCrs*> made;
    for (auto& a : areas) {
        NuvCrs* cs = NUVCRS_Create(a.data(), 28);
        if (cs == nullptr) break;
        made.push_back(cs);
    }
    EXPECT_LE(made.size(), static_cast<std::size_t>(NUVCRS_POOL_SIZE));
    EXPECT_EQ(errors.take(), Texts{"NUVCRS_Create : InitializeCriticalSection failed."});
    for (NuvCrs* cs : made)
        NUVCRS_Destroy(cs);
    unsigned char area[28];
    NuvCrs* again = NUVCRS_Create(area, sizeof area);
    EXPECT_NE(again, nullptr) << "destroyed sections go back to the pool";
    NUVCRS_Destroy(again);
}

TEST(ModuleLock, ExistsBetweenFirstStartAndLastStop) {
    ErrorCapture errors;
    // The first code goes with Lock, the second with Unlock; each follows the text of the section
    // entry that failed.
    NuvModuleLock lock{"E2006022401", "E2006022402"};
    lock.Lock();
    lock.Unlock();
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Enter : NULL pointer is passed.", BeforeInit("E2006022401"),
                                    "NUVCRS_Leave : NULL pointer is passed.", BeforeInit("E2006022402")}));
    ASSERT_TRUE(lock.AddRef());
    ASSERT_TRUE(lock.AddRef());
    // Two references were taken, so this leaves one and the lock must go on working; the next
    // Release ends it.
    lock.Release();
    EXPECT_TRUE(lock.Exists()) << "one reference is left";
    lock.Lock();
    lock.Unlock();
    EXPECT_TRUE(errors.take().empty());
    lock.Release();
    EXPECT_FALSE(lock.Exists());
    lock.Release(); // without a reference: nothing
    EXPECT_TRUE(errors.take().empty());

    NuvModuleLock silent{nullptr, nullptr}; // a lock without messages of its own
    silent.Lock();
    EXPECT_EQ(errors.take(), Texts{"NUVCRS_Enter : NULL pointer is passed."});
}

} // namespace
