#include "runtime/file_stack.h"
#include "runtime/player.h"
#include "runtime/server_manager.h"
#include "runtime/stream_pipe.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string slot_name(std::int32_t type, std::int32_t id) {
    KorServerSlot slot;
    if (!KOR_GetCbSvr(type, id, &slot) || slot.func == nullptr) return "(free)";
    return slot.name;
}

TEST(Player, StartRegistersTheServersAndStopRemovesThem) {
    ErrorCapture errors;
    voqt_SetSoundObject(nullptr);
    voqt_Init();
    EXPECT_EQ(slot_name(2, 1), "voqt_exec_tsvr");
    EXPECT_EQ(slot_name(4, 0), "voqt_exec_fssvr");
    EXPECT_EQ(slot_name(5, 0), "voqt_exec_main_thrd");
    voqt_Init(); // counted: nothing more happens
    EXPECT_EQ(slot_name(4, 1), "(free)");
    voqt_Finish();
    EXPECT_EQ(slot_name(2, 1), "voqt_exec_tsvr") << "only the last stop acts";
    voqt_Finish();
    voqt_Finish(); // one stop too many does nothing
    EXPECT_TRUE(errors.take().empty());
    EXPECT_EQ(slot_name(2, 1), "(free)");
    EXPECT_EQ(slot_name(4, 0), "(free)");
    EXPECT_EQ(slot_name(5, 0), "(free)");
}

// The pipe kinds run between the player library's start and stop; afterwards a
// pipe operation reports the missing pipe lock and still runs.
TEST(Player, PipesWorkBetweenStartAndStop) {
    ErrorCapture errors;
    voqt_Init();
    unsigned char buffer[32 + 8];
    QlPipe* pipe = QLRBF_Create(buffer, 32, 8);
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_FREE), 32);
    QL_Destroy(pipe);
    EXPECT_TRUE(errors.take().empty());
    voqt_Finish();
    pipe = QLRBF_Create(buffer, 32, 8);
    EXPECT_NE(pipe, nullptr);
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Enter : NULL pointer is passed.", BeforeInit("E2006022403"),
                                    "NUVCRS_Leave : NULL pointer is passed.", BeforeInit("E2006022404")}));
    QLRBF_Init(); // clears the table again
    QLRBF_Finish();
}

struct TickLog {
    int before = 0;
    int after = 0;
};

void before_tick(void* o) {
    ++static_cast<TickLog*>(o)->before;
    voqt_exec_tsvr(nullptr); // a tick that finds one running returns at once
}
void after_tick(void* o) {
    ++static_cast<TickLog*>(o)->after;
}

TEST(Player, ServerTickRunsItsCallbacksOnce) {
    ErrorCapture errors;
    voqt_Init();
    TickLog log;
    voqt_SetServerCallbacks(before_tick, after_tick, &log);
    voqt_exec_tsvr(nullptr);
    voqt_exec_fssvr(nullptr);
    voqt_exec_main_thrd(nullptr);
    voqt_SetServerCallbacks(nullptr, nullptr, nullptr);
    voqt_exec_tsvr(nullptr);
    EXPECT_EQ(log.before, 1);
    EXPECT_EQ(log.after, 1);
    voqt_Finish();
    voqt_exec_tsvr(nullptr);
    EXPECT_EQ(errors.take(), (Texts{"NUVCRS_Enter : NULL pointer is passed.", BeforeInit("E2006022401"),
                                    "NUVCRS_Leave : NULL pointer is passed.", BeforeInit("E2006022402")}));
}

// The last stop removes the server manager's error handler, and the start resets the
// player error handler, as the order says.
TEST(Player, StopAndStartClearTheErrorHandlers) {
    ErrorCapture errors;
    int kor_calls = 0;
    voqt_Init();
    KOR_SetErrorHandler([](void* o, const char*) { ++*static_cast<int*>(o); }, &kor_calls);
    voqt_Finish();
    KOR_Error("after stop");
    EXPECT_EQ(kor_calls, 0);
    EXPECT_EQ(errors.take(), Texts{"after stop"});
}

} // namespace
