/*
 * Checks that debug text reaches standard error only when the controlling environment variable is
 * exactly "1".
 */
#include "platform/os/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(DebugOutput, WrittenToStandardErrorOnlyWhenEnabled) {
    struct Case {
        const char* name;
        const char* value; // null: variable unset
        bool shown;
    };
    const Case cases[] = {
        {"unset", nullptr, false},    {"one", "1", true},   {"zero", "0", false},
        {"other text", "yes", false}, {"empty", "", false},
    };
    // The rows share one process, so debug_output has to notice each change of the variable: a
    // setting cached in the unset row would fail the "1" row after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value != nullptr) {
            setenv(sondrel::os::kDebugOutputVariable, c.value, 1);
        } else {
            unsetenv(sondrel::os::kDebugOutputVariable);
        }
        testing::internal::CaptureStderr();
        sondrel::os::debug_output("Library Error: obj=0x00000000 msg=x\n");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.shown ? "Library Error: obj=0x00000000 msg=x\n" : "");
        EXPECT_EQ(sondrel::os::debug_output_enabled(), c.shown);
    }
    // Keeps the last row's empty value from leaking into later tests.
    unsetenv(sondrel::os::kDebugOutputVariable);
}
