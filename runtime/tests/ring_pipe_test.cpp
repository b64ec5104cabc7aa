#include "runtime/stream_pipe.h"

#include "error_capture.h"
#include "pipe_test_support.h"
#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

class RingPipe : public testing::Test {
  protected:
    void SetUp() override { QLRBF_Init(); }
    void TearDown() override { QLRBF_Finish(); }

    // A pipe over `memory` (size + mirror bytes) that reports misuse to `misuse`.
    QlPipe* make(std::int32_t size, std::int32_t mirror) {
        memory.assign(static_cast<std::size_t>(size + mirror), 0);
        QlPipe* p = QLRBF_Create(memory.data(), size, mirror);
        EXPECT_NE(p, nullptr);
        if (p != nullptr) QL_SetErrorHandler(p, MisuseLog::record, &misuse);
        return p;
    }
    std::int32_t offset(const QlChunk& c) const { return static_cast<std::int32_t>(c.ptr - memory.data()); }
    // Takes up to n bytes of room, fills them with `first`, first + 1, ... and appends them as data.
    QlChunk produce(QlPipe* p, std::int32_t n, std::uint8_t first) {
        QlChunk c = QL_TakeChunk(p, QL_LANE_FREE, n);
        for (std::int32_t i = 0; i < c.len; ++i)
            c.ptr[i] = static_cast<std::uint8_t>(first + i);
        QlChunk appended = c;
        QL_AppendChunk(p, QL_LANE_DATA, appended);
        return c;
    }

    ErrorCapture errors;
    MisuseLog misuse;
    std::vector<std::uint8_t> memory;
};

TEST_F(RingPipe, FreshPipeOffersItsWholeBufferAtTheStart) {
    QlPipe* p = make(64, 8);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 64);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_DATA), 0);
    EXPECT_TRUE(QL_SameInterfaceId(QL_GetInterfaceId(p), &QLRBF_IID));
    const QlChunk c = QL_TakeChunk(p, QL_LANE_FREE, 65);
    EXPECT_EQ(c.ptr, memory.data());
    EXPECT_EQ(c.len, 64);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 0);
    QL_Destroy(p);
    EXPECT_TRUE(errors.take().empty());
    EXPECT_EQ(misuse.take(), 0u);
}

// Size 16, mirror 4: a chunk taken at offset 12 runs 4 bytes into the mirror zone;
// appending it copies those bytes to the buffer head, so both views read the same.
TEST_F(RingPipe, ChunkRunsIntoTheMirrorZoneAndTheHeadGetsItsBytes) {
    QlPipe* p = make(16, 4);
    QlChunk c = produce(p, 12, 0);
    ASSERT_EQ(c.len, 12);
    c = QL_TakeChunk(p, QL_LANE_DATA, 12);
    ASSERT_EQ(c.len, 12);
    QL_AppendChunk(p, QL_LANE_FREE, c);

    c = produce(p, 10, 100);
    EXPECT_EQ(offset(c), 12);
    EXPECT_EQ(c.len, 8) << "16 + 4 - 12";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(memory[static_cast<std::size_t>(i)], 104 + i) << "head byte " << i;
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_DATA), 8);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 8);

    // The free lane is now at offset 4 (12 + 8 wrapped): the head bytes were used.
    QlChunk room = QL_TakeChunk(p, QL_LANE_FREE, 100);
    EXPECT_EQ(offset(room), 4);
    EXPECT_EQ(room.len, 8);
    QL_ReturnChunk(p, QL_LANE_FREE, room);

    QlChunk data = QL_TakeChunk(p, QL_LANE_DATA, 100);
    EXPECT_EQ(offset(data), 12);
    ASSERT_EQ(data.len, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(data.ptr[i], 100 + i);
    EXPECT_EQ(misuse.take(), 0u);
}

// Data written at the buffer head is copied into the mirror zone, so a later chunk
// that starts near the end and runs past it reads the new bytes.
TEST_F(RingPipe, HeadWritesReachTheMirrorZone) {
    QlPipe* p = make(16, 4);
    QlChunk c = produce(p, 14, 0);
    c = QL_TakeChunk(p, QL_LANE_DATA, 14);
    QL_AppendChunk(p, QL_LANE_FREE, c);
    // Free lane at 14: two bytes to the end, then the head.
    c = produce(p, 2, 50);
    EXPECT_EQ(offset(c), 14);
    EXPECT_EQ(c.len, 2) << "asked for 2";
    c = produce(p, 3, 60);
    EXPECT_EQ(offset(c), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(memory[16 + static_cast<std::size_t>(i)], 60 + i) << "mirror byte " << i;
    const QlChunk data = QL_TakeChunk(p, QL_LANE_DATA, 5);
    EXPECT_EQ(offset(data), 14);
    ASSERT_EQ(data.len, 5);
    const std::uint8_t expected[] = {50, 51, 60, 61, 62};
    EXPECT_EQ(std::memcmp(data.ptr, expected, 5), 0);
}

TEST_F(RingPipe, TakeWithMaximumZeroChangesNothing) {
    QlPipe* p = make(32, 4);
    (void)produce(p, 5, 0);
    for (const std::int32_t lane : {QL_LANE_FREE, QL_LANE_DATA}) {
        SCOPED_TRACE(lane);
        const std::int32_t before = QL_LaneBytes(p, lane);
        const QlChunk c = QL_TakeChunk(p, lane, 0);
        EXPECT_EQ(c.len, 0);
        EXPECT_EQ(offset(c), lane == QL_LANE_FREE ? 5 : 0) << "the lane position";
        EXPECT_EQ(QL_LaneBytes(p, lane), before);
    }
    const QlChunk empty = QL_TakeChunk(QLRBF_Create(memory.data(), 32, 4), QL_LANE_DATA, 8);
    EXPECT_EQ(empty.len, 0) << "an empty lane";
    EXPECT_EQ(empty.ptr, memory.data()) << "at the lane position";
}

TEST_F(RingPipe, PeekSaysWhetherTheWantedBytesCanBeTaken) {
    QlPipe* p = make(16, 4);
    (void)produce(p, 14, 0);
    QlChunk c = QL_TakeChunk(p, QL_LANE_DATA, 14);
    QL_AppendChunk(p, QL_LANE_FREE, c);
    (void)produce(p, 6, 0); // data: 6 bytes at offset 14, free: 10 bytes at offset 4
    struct Case {
        const char* name;
        std::int32_t lane, wanted, available;
        bool result;
    };
    const Case cases[] = {
        {"data, fewer than queued", QL_LANE_DATA, 4, 4, true},
        {"data, all that is queued", QL_LANE_DATA, 6, 6, true},
        {"data, more than queued", QL_LANE_DATA, 7, 6, false},
        {"free, within the buffer", QL_LANE_FREE, 10, 10, true},
        {"free, more than is free", QL_LANE_FREE, 11, 10, false},
        {"nothing wanted", QL_LANE_DATA, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::int32_t available = -1;
        EXPECT_EQ(QL_PeekChunk(p, k.lane, k.wanted, &available), k.result);
        EXPECT_EQ(available, k.available);
    }
    EXPECT_EQ(misuse.take(), 0u);
}

// A chunk may only come back while it is the lane's last taken part.
TEST_F(RingPipe, ReturnOfAnythingButTheLastTakenPartIsMisuse) {
    struct Case {
        const char* name;
        std::int32_t skip, len; // the returned part: bytes after the start of the taken chunk, length
        bool accepted;
    };
    const Case cases[] = {
        {"whole chunk", 0, 10, true},        {"its tail", 6, 4, true},
        {"its head", 0, 4, false},           {"its middle", 3, 4, false},
        {"longer than taken", 0, 12, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QlPipe* p = make(32, 4);
        const QlChunk taken = QL_TakeChunk(p, QL_LANE_FREE, 10);
        ASSERT_EQ(taken.len, 10);
        QlChunk back{taken.ptr + k.skip, k.len};
        QL_ReturnChunk(p, QL_LANE_FREE, back);
        EXPECT_EQ(misuse.take(), k.accepted ? 0u : 1u);
        EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), k.accepted ? 22 + k.len : 22);
        EXPECT_EQ(offset(QL_TakeChunk(p, QL_LANE_FREE, 0)), k.accepted ? 10 - k.len : 10);
        QL_Destroy(p);
    }
}

// A part taken across the buffer end returns to the position before the wrap.
TEST_F(RingPipe, ReturnAcrossTheWrap) {
    QlPipe* p = make(16, 8);
    QlChunk c = produce(p, 12, 0);
    c = QL_TakeChunk(p, QL_LANE_DATA, 12);
    QL_AppendChunk(p, QL_LANE_FREE, c);
    QlChunk room = QL_TakeChunk(p, QL_LANE_FREE, 8); // offsets 12..19: the position wraps to 4
    ASSERT_EQ(room.len, 8);
    QL_ReturnChunk(p, QL_LANE_FREE, room);
    EXPECT_EQ(misuse.take(), 0u);
    EXPECT_EQ(offset(QL_TakeChunk(p, QL_LANE_FREE, 0)), 12);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 16);
}

// Lanes other than 0 and 1 call the pipe's handler with -3 and empty the chunk; with
// the module's own handler the text "QLRBF Error" reaches the error sink.
TEST_F(RingPipe, BadLanesAndForeignDataAreMisuse) {
    QlPipe* pipe = make(16, 4);
    std::uint8_t outside[4] = {};
    struct Case {
        const char* name;
        void (*call)(QlPipe* pipe, std::uint8_t* inside, std::uint8_t* outside);
    };
    const Case cases[] = {
        {"take lane 2",
         [](QlPipe* p, std::uint8_t*, std::uint8_t*) { EXPECT_TRUE(QL_IsEmpty(QL_TakeChunk(p, 2, 4))); }},
        {"append lane -1",
         [](QlPipe* p, std::uint8_t* in, std::uint8_t*) {
             QlChunk c{in, 4};
             QL_AppendChunk(p, -1, c);
             EXPECT_EQ(c.ptr, nullptr);
         }},
        {"return lane 2",
         [](QlPipe* p, std::uint8_t* in, std::uint8_t*) {
             QlChunk c{in, 4};
             QL_ReturnChunk(p, 2, c);
             EXPECT_EQ(c.len, 0);
         }},
        {"lane bytes lane 3",
         [](QlPipe* p, std::uint8_t*, std::uint8_t*) { EXPECT_EQ(QL_LaneBytes(p, 3), 0); }},
        {"peek lane 2",
         [](QlPipe* p, std::uint8_t*, std::uint8_t*) {
             std::int32_t available = -1;
             EXPECT_FALSE(QL_PeekChunk(p, 2, 4, &available));
             EXPECT_EQ(available, 0);
             EXPECT_TRUE(QL_PeekChunk(p, 2, 0, &available)) << "nothing wanted";
         }},
        // The mirror copies write the buffer: data must lie where this pipe's chunks lie.
        {"append foreign data",
         [](QlPipe* p, std::uint8_t*, std::uint8_t* out) {
             QlChunk c{out, 4};
             QL_AppendChunk(p, QL_LANE_DATA, c);
             EXPECT_EQ(c.ptr, nullptr);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.call(pipe, memory.data(), outside);
        EXPECT_GE(misuse.take(), 1u);
        EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_DATA), 0);
        EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_FREE), 16);
    }

    QL_SetErrorHandler(pipe, nullptr, nullptr); // back to the module's own handler
    (void)QL_TakeChunk(pipe, 2, 4);
    EXPECT_EQ(errors.take(), Texts{"QLRBF Error"});
}

TEST_F(RingPipe, EmptyChunksAreIgnored) {
    QlPipe* p = make(16, 4);
    QlChunk zero{memory.data(), 0};
    QlChunk negative{memory.data(), -4};
    QlChunk null{nullptr, 4};
    for (QlChunk* c : {&zero, &negative, &null}) {
        QL_AppendChunk(p, QL_LANE_DATA, *c);
        QL_ReturnChunk(p, QL_LANE_FREE, *c);
        QL_AppendChunk(p, 3, *c); // nothing to report either
    }
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_DATA), 0);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 16);
    EXPECT_EQ(misuse.take(), 0u);
}

TEST_F(RingPipe, ZeroSizeIsReportedByTakeAndReturn) {
    QlPipe* p = QLRBF_Create(nullptr, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(QL_IsEmpty(QL_TakeChunk(p, QL_LANE_FREE, 4)));
    std::uint8_t byte = 0;
    QlChunk c{&byte, 1};
    QL_ReturnChunk(p, QL_LANE_FREE, c);
    EXPECT_EQ(errors.take(),
              (Texts{"E2004090219 : Illegal buffer size.", "E2004090220 : Illegal buffer size."}));
    EXPECT_EQ(QLRBF_Create(nullptr, 16, 4), nullptr) << "no memory for a size";
    EXPECT_EQ(QLRBF_Create(memory.data(), -1, 0), nullptr);
}

TEST_F(RingPipe, ResetDropsQueuedAndTakenBytes) {
    QlPipe* p = make(32, 4);
    (void)produce(p, 20, 0);
    (void)QL_TakeChunk(p, QL_LANE_DATA, 5);
    (void)QL_TakeChunk(p, QL_LANE_FREE, 3);
    QL_Reset(p);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 32);
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_DATA), 0);
    EXPECT_EQ(offset(QL_TakeChunk(p, QL_LANE_FREE, 0)), 0);
    EXPECT_EQ(offset(QL_TakeChunk(p, QL_LANE_DATA, 0)), 0);
}

TEST_F(RingPipe, BadHandlesPostTheirTexts) {
    QlPipe* p = make(16, 4);
    QL_Destroy(p);
    EXPECT_EQ(p->ops, nullptr) << "destroy clears the record, the table reference too";
    ExpectHandleChecks(QLRBF_Ops, p, 201, errors);
}

// Creation takes the first free record; the 769th pipe is refused without a message.
TEST_F(RingPipe, TableOf768RecordsSearchedFromTheFirst) {
    std::uint8_t buffer[8];
    std::vector<QlPipe*> pipes;
    for (int i = 0; i < QLRBF_RECORDS; ++i)
        pipes.push_back(QLRBF_Create(buffer, 8, 0));
    EXPECT_EQ(std::count(pipes.begin(), pipes.end(), nullptr), 0);
    EXPECT_EQ(QLRBF_Create(buffer, 8, 0), nullptr);
    QL_Destroy(pipes[300]);
    QL_Destroy(pipes[5]);
    EXPECT_EQ(QLRBF_Create(buffer, 8, 0), pipes[5]);
    EXPECT_EQ(QLRBF_Create(buffer, 8, 0), pipes[300]);
    EXPECT_TRUE(errors.take().empty());
}

// Starts are counted; the last stop clears the table, so its pipes are gone.
TEST_F(RingPipe, LastStopClearsTheTable) {
    QlPipe* p = make(16, 4);
    QLRBF_Init();
    QLRBF_Finish();
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 16) << "one start is still counted";
    QLRBF_Finish();
    QLRBF_Init(); // the fixture's stop needs a start; the table stays clear
    EXPECT_EQ(QL_LaneBytes(p, QL_LANE_FREE), 0);
    EXPECT_EQ(errors.take(), Texts{"E2004090210 : Specified handle is invalid."});
}

// Random producer and consumer steps on one thread against a model of the byte
// stream: every byte read is the one written at that stream position, the counts
// and positions keep the invariant, and no chunk reaches past the mirror zone.
TEST_F(RingPipe, RandomStepsKeepTheInvariantAndTheStream) {
    struct Shape {
        std::int32_t size, mirror;
    };
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    for (const Shape shape : {Shape{16, 4}, Shape{64, 64}, Shape{100, 7}, Shape{37, 0}, Shape{8, 20}}) {
        SCOPED_TRACE(testing::Message() << "size " << shape.size << " mirror " << shape.mirror);
        QlPipe* p = make(shape.size, shape.mirror);
        const std::uint8_t* const end = memory.data() + shape.size + shape.mirror;
        std::int64_t written = 0;
        std::int64_t read = 0;
        auto at = [](std::int64_t position) {
            return static_cast<std::uint8_t>(position * 7 + (position >> 8));
        };
        for (int step = 0; step < 4000 && !HasFailure(); ++step) {
            const std::int32_t want =
                static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(shape.size + shape.mirror + 2));
            const std::int32_t keep_back = static_cast<std::int32_t>(rng() % 3); // bytes given back
            if (rng() % 2 == 0) {
                QlChunk c = QL_TakeChunk(p, QL_LANE_FREE, want);
                ASSERT_LE(c.ptr + c.len, end);
                const std::int32_t use = std::max(0, c.len - keep_back);
                QlChunk rest{c.ptr + use, c.len - use};
                QL_ReturnChunk(p, QL_LANE_FREE, rest);
                for (std::int32_t i = 0; i < use; ++i)
                    c.ptr[i] = at(written + i);
                written += use;
                QlChunk used{c.ptr, use};
                QL_AppendChunk(p, QL_LANE_DATA, used);
            } else {
                QlChunk c = QL_TakeChunk(p, QL_LANE_DATA, want);
                ASSERT_LE(c.ptr + c.len, end);
                const std::int32_t use = std::max(0, c.len - keep_back);
                QlChunk rest{c.ptr + use, c.len - use};
                QL_ReturnChunk(p, QL_LANE_DATA, rest);
                for (std::int32_t i = 0; i < use; ++i)
                    ASSERT_EQ(c.ptr[i], at(read + i)) << "stream position " << read + i;
                read += use;
                QlChunk used{c.ptr, use};
                QL_AppendChunk(p, QL_LANE_FREE, used);
            }
            ASSERT_EQ(QL_LaneBytes(p, QL_LANE_DATA), written - read);
            ASSERT_EQ(QL_LaneBytes(p, QL_LANE_FREE) + QL_LaneBytes(p, QL_LANE_DATA), shape.size);
        }
        EXPECT_GT(read, 4 * shape.size) << "the stream went round the buffer";
        EXPECT_EQ(misuse.take(), 0u);
        QL_Destroy(p);
    }
}

} // namespace
