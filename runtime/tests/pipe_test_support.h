// Test helpers shared by the pipe tests: a pipe error handler that records what it is
// called with, and the handle checks that every pipe kind makes with its own codes.
#pragma once

#include "runtime/stream_pipe.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

struct MisuseLog {
    struct Call {
        void* object;
        std::int32_t code;
    };
    std::vector<Call> calls;

    static void record(void* object, std::int32_t code) {
        static_cast<MisuseLog*>(object)->calls.push_back({object, code});
    }
    // How many calls came, all with -3 and this log as object; then forget them.
    std::size_t take() {
        for (const Call& c : calls) {
            EXPECT_EQ(c.code, QL_ERROR_MISUSE);
            EXPECT_EQ(c.object, this);
        }
        const std::size_t n = calls.size();
        calls.clear();
        return n;
    }
};

// "E20040902NN" for a kind whose codes start at `base` (ring 201, memory 231, unified 261).
inline std::string PipeCode(int base, int offset) {
    char code[16];
    std::snprintf(code, sizeof code, "E2004090%03d", base + offset);
    return code;
}

// Every operation of the kind's table, called with a null pipe and with a pipe that is
// no longer created, posts its own text and gives the neutral result.
inline void ExpectHandleChecks(const QlPipeOps& ops, QlPipe* gone, int base, ErrorCapture& errors) {
    struct Row {
        const char* name;
        int offset; // of the null code; the invalid code follows it
        void (*call)(const QlPipeOps& ops, QlPipe* pipe);
    };
    static const Row rows[] = {
        {"Destroy", 0, [](const QlPipeOps& o, QlPipe* p) { o.Destroy(p); }},
        {"GetInterfaceId", 2, [](const QlPipeOps& o, QlPipe* p) { EXPECT_EQ(o.GetInterfaceId(p), nullptr); }},
        {"SetErrorHandler", 4, [](const QlPipeOps& o, QlPipe* p) { o.SetErrorHandler(p, nullptr, nullptr); }},
        {"Reset", 6, [](const QlPipeOps& o, QlPipe* p) { o.Reset(p); }},
        {"LaneBytes", 8, [](const QlPipeOps& o, QlPipe* p) { EXPECT_EQ(o.LaneBytes(p, QL_LANE_FREE), 0); }},
        {"TakeChunk", 10,
         [](const QlPipeOps& o, QlPipe* p) {
             std::uint8_t byte = 0;
             QlChunk c{&byte, 1};
             o.TakeChunk(p, QL_LANE_FREE, 8, &c);
             EXPECT_EQ(c.ptr, nullptr);
             EXPECT_EQ(c.len, 0);
         }},
        {"AppendChunk", 12,
         [](const QlPipeOps& o, QlPipe* p) {
             std::uint8_t byte = 0;
             QlChunk c{&byte, 1};
             o.AppendChunk(p, QL_LANE_DATA, &c);
         }},
        {"ReturnChunk", 14,
         [](const QlPipeOps& o, QlPipe* p) {
             std::uint8_t byte = 0;
             QlChunk c{&byte, 1};
             o.ReturnChunk(p, QL_LANE_DATA, &c);
         }},
        {"PeekChunk", 16,
         [](const QlPipeOps& o, QlPipe* p) {
             std::int32_t available = 1234;
             EXPECT_FALSE(o.PeekChunk(p, QL_LANE_DATA, 0, &available));
             EXPECT_EQ(available, 1234) << "left unchanged on a bad handle";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.call(ops, nullptr);
        EXPECT_EQ(errors.take(), Texts{PipeCode(base, row.offset) + " : NULL pointer is passed."});
        row.call(ops, gone);
        EXPECT_EQ(errors.take(), Texts{PipeCode(base, row.offset + 1) + " : Specified handle is invalid."});
    }
}
