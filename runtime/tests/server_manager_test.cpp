/*
 * Checks the registry of server callbacks, which is addressed by type and slot id, together with
 * the per-type locks, the replaceable lock hooks and the test-and-set function. Most tests run on
 * a fixture that starts the manager before each test and stops it afterwards. Because the
 * registry, the hooks and the error sink are shared by the whole process, each test has to leave
 * them as it found them. A reported error is read back with errors.take(), which also empties the
 * capture, so each check sees only what came since the previous one.
 */
#include "runtime/critical_section.h"
#include "runtime/server_manager.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The two functions do nothing because the tests only compare their addresses to see which one a
// slot holds.
void server_a(void*) {}
void server_b(void*) {}

class ServerManager : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KOR_Init()); }
    // Stopping does not empty the registry, so every slot is freed by hand; otherwise a later test
    // would find its first slot already taken.
    void TearDown() override {
        for (std::int32_t t = 0; t < KOR_SERVER_TYPES; ++t)
            for (std::int32_t i = 0; i < KOR_SERVER_SLOTS; ++i)
                (void)KOR_DelCbSvr(t, i);
        KOR_Finish();
    }
    ErrorCapture errors;
};

TEST_F(ServerManager, IllegalTypesAndIdsAreReported) {
    struct Case {
        const char* name;
        std::int32_t (*call)();
        const char* text;
    };
    // The texts are compared whole, since several rows share the words "illegal svtype" and differ
    // only in their number.
    const Case cases[] = {
        {"SetCbSvr type 8", [] { return KOR_SetCbSvr(8, server_a, nullptr, "x"); },
         "1071205:KOR_SetCbSvrId:illegal svtype"},
        {"SetCbSvr type -1", [] { return KOR_SetCbSvr(-1, server_a, nullptr, "x"); },
         "1071205:KOR_SetCbSvrId:illegal svtype"},
        {"SetCbSvrId id 6", [] { return KOR_SetCbSvrId(0, 6, server_a, nullptr, "x"); },
         "1071201:KOR_SetCbSvrId:illegal id"},
        {"SetCbSvrId type 8", [] { return KOR_SetCbSvrId(8, 0, server_a, nullptr, "x"); },
         "1071202:KOR_SetCbSvrId:illegal svtype"},
        {"DelCbSvr id 6", [] { return KOR_DelCbSvr(0, 6); }, "1051002:KOR_DelCbSvr:illegal id"},
        {"DelCbSvr type 8", [] { return KOR_DelCbSvr(8, 0); }, "1071206:KOR_SetCbSvrId:illegal svtype"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errors.take(), Texts{c.text});
    }
}

TEST_F(ServerManager, SlotsFillInOrderUntilTheTypeIsFull) {
    for (std::int32_t i = 0; i < KOR_SERVER_SLOTS; ++i)
        EXPECT_EQ(KOR_SetCbSvr(3, server_a, nullptr, "s"), i);
    EXPECT_EQ(KOR_SetCbSvr(3, server_a, nullptr, "s"), -1);
    EXPECT_EQ(errors.take(), Texts{"1051001:KOR_SetCbSvr:too many server function"});
    // With every other slot taken, slot 2 is the only gap, so the next registration must return 2.
    EXPECT_EQ(KOR_DelCbSvr(3, 2), 0);
    EXPECT_EQ(KOR_SetCbSvr(3, server_b, nullptr, "again"), 2) << "the first free slot";
    EXPECT_EQ(KOR_SetCbSvr(4, server_b, nullptr, "other type"), 0);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(ServerManager, RegistrationsAreListedWithTheirNames) {
    int object = 0;
    ASSERT_EQ(KOR_SetCbSvr(1, server_a, &object, nullptr), 0);
    ASSERT_EQ(KOR_SetCbSvrId(1, 4, server_b, nullptr, "named"), 0);
    KorServerSlot slot;
    ASSERT_TRUE(KOR_GetCbSvr(1, 0, &slot));
    EXPECT_EQ(slot.func, &server_a);
    EXPECT_EQ(slot.object, &object);
    EXPECT_STREQ(slot.name, "Unknown");
    ASSERT_TRUE(KOR_GetCbSvr(1, 4, &slot));
    EXPECT_STREQ(slot.name, "named");
    // A free slot within the range still gives true, with a null func; false is kept for an id out
    // of range, such as 6 below.
    ASSERT_TRUE(KOR_GetCbSvr(1, 1, &slot));
    EXPECT_EQ(slot.func, nullptr) << "free";
    EXPECT_FALSE(KOR_GetCbSvr(1, 6, &slot));

    // Registering over a used slot succeeds with 0 and does replace the entry, yet it also posts a
    // message.
    EXPECT_EQ(KOR_SetCbSvrId(1, 4, server_a, nullptr, "replaced"), 0);
    EXPECT_EQ(errors.take(), Texts{"2100801:KOR_SetCbSvrId:over write callback function."});
    ASSERT_TRUE(KOR_GetCbSvr(1, 4, &slot));
    EXPECT_EQ(slot.func, &server_a);
    EXPECT_STREQ(slot.name, "replaced");
}

// The registry lives with the process: a stop and a new start keep what is registered.
TEST_F(ServerManager, RegistryOutlivesStops) {
    ASSERT_EQ(KOR_SetCbSvr(6, server_a, nullptr, "kept"), 0);
    // The fixture made the only start, so this is the last stop; the start that follows gives
    // TearDown its matching one.
    KOR_Finish();
    ASSERT_TRUE(KOR_Init());
    KorServerSlot slot;
    ASSERT_TRUE(KOR_GetCbSvr(6, 0, &slot));
    EXPECT_STREQ(slot.name, "kept");
}

TEST_F(ServerManager, TypeLocks) {
    kor_enterCriticalSection(8);
    kor_leaveCriticalSection(-1);
    EXPECT_EQ(errors.take(),
              (Texts{"E2005102101 : kor_enterCriticalSection : Invalid parameter. :Sint32 svtype",
                     "E2005102102 : kor_enterCriticalSection : Invalid parameter. :Sint32 svtype"}));
    kor_enterCriticalSection(7);
    kor_leaveCriticalSection(7);
    EXPECT_TRUE(errors.take().empty());
    // After the last stop a valid type passes the range check but has no lock behind it, so each
    // call posts two texts.
    KOR_Finish();
    kor_enterCriticalSection(0);
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Enter : NULL pointer is passed.", BeforeInit("E2006022405")}));
    kor_leaveCriticalSection(0);
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Leave : NULL pointer is passed.", BeforeInit("E2006022406")}));
    ASSERT_TRUE(KOR_Init());
}

struct HookLog {
    std::vector<std::string> calls;
};
void hook_lock(void* o) {
    static_cast<HookLog*>(o)->calls.push_back("lock");
}
void hook_unlock(void* o) {
    static_cast<HookLog*>(o)->calls.push_back("unlock");
}

TEST_F(ServerManager, LockHooksWrapRegistryChanges) {
    HookLog log;
    KOR_SetLockFunc(hook_lock, hook_unlock, &log);
    ASSERT_EQ(KOR_SetCbSvr(2, server_a, nullptr, "x"), 0);
    ASSERT_EQ(KOR_DelCbSvr(2, 0), 0);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"lock", "unlock", "lock", "unlock"}));
    kor_lock();
    kor_lock();
    kor_unlock();
    kor_unlock();
    EXPECT_TRUE(errors.take().empty()) << "balanced nesting records the same type";
    kor_unlock(); // an unlock without its lock finds no recorded type
    EXPECT_EQ(errors.take(), Texts{"2103102:KOR:kor_unlock:lock type miss match.(type org=0, type now=1)"});
    KOR_Finish(); // the last stop clears the hooks
    ASSERT_TRUE(KOR_Init());
    log.calls.clear();
    kor_lock();
    kor_unlock();
    EXPECT_TRUE(log.calls.empty());
}

// Leaves the flag alone, so a flag still at 0 shows that the built-in version, which would set it
// to 1, did not run.
bool always_false(std::int32_t*) {
    return false;
}

TEST_F(ServerManager, TestAndSet) {
    std::int32_t flag = 0;
    EXPECT_TRUE(KOR_TestAndSet(&flag));
    EXPECT_EQ(flag, 1);
    EXPECT_FALSE(KOR_TestAndSet(&flag));
    flag = 5;
    EXPECT_TRUE(KOR_TestAndSet(&flag)) << "anything but 1 counts as clear";
    flag = 0;
    KOR_SetTestAndSetFunc(always_false);
    EXPECT_FALSE(KOR_TestAndSet(&flag));
    EXPECT_EQ(flag, 0) << "the replacement takes over completely";
    // Null brings the built-in version back, which also keeps the replacement from reaching later
    // tests.
    KOR_SetTestAndSetFunc(nullptr);
    EXPECT_TRUE(KOR_TestAndSet(&flag));
}

// When a type lock cannot be made, the start reports it and does not count.
TEST(ServerManagerStart, FailsWhenNoLockCanBeCreated) {
    // The fixture cannot be used here: its SetUp requires a successful start, while this test
    // needs one that fails.
    ErrorCapture errors;
    // One 28-byte area for each lock the pool can hold; the areas must outlive the locks made in
    // them.
    std::vector<std::array<unsigned char, 28>> areas(NUVCRS_POOL_SIZE);
    std::vector<NuvCrs*> held;
    for (auto& a : areas) {
        if (NuvCrs* cs = NUVCRS_Create(a.data(), 28)) held.push_back(cs);
    }
    (void)errors.take();
    // Free a few so that some, but not all, of the 8 type locks can be made.
    for (int i = 0; i < 3; ++i) {
        // With three places free, at most three type locks succeed and a later one fails. The
        // single creation error expected below means the start gives up at the first failure.
        NUVCRS_Destroy(held.back());
        held.pop_back();
    }
    EXPECT_FALSE(KOR_Init());
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Create : InitializeCriticalSection failed.",
                                    "E2005102100 : Failed to create critical section."}));
    // The pool has to be freed before the final KOR_Init, which would otherwise fail as well.
    for (NuvCrs* cs : held)
        NUVCRS_Destroy(cs);
    // Two texts are what a missing lock gives, as in TypeLocks; a lock kept from the partial start
    // would give none.
    kor_enterCriticalSection(0);
    EXPECT_EQ(errors.take().size(), 2u) << "no type lock was left behind";
    ASSERT_TRUE(KOR_Init());
    KOR_Finish();
}

} // namespace
