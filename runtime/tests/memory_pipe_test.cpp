/*
 * Tests a read-only pipe laid over a fixed 40-byte block. The fixture creates the pipe and
 * installs a misuse handler; each test then takes, peeks, returns or appends chunks and checks the
 * read offset and the bytes left. The data lane holds what is still unread, while the free lane
 * has no room. Misuse goes to the handler's log while one is set and is posted as an error text
 * otherwise, so the tests check both channels.
 */
#include "runtime/stream_pipe.h"

#include "error_capture.h"
#include "pipe_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The first test compares the id by address, so the pipe must hand back this very pointer and not
// a copy.
const QlInterfaceId kBlockIid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

class MemoryPipe : public testing::Test {
  protected:
    void SetUp() override {
        QLMEM_Init();
        for (std::size_t i = 0; i < sizeof block; ++i)
            block[i] = static_cast<std::uint8_t>(i);
        pipe = QLMEM_Create(block, sizeof block, &kBlockIid);
        ASSERT_NE(pipe, nullptr);
        QL_SetErrorHandler(pipe, MisuseLog::record, &misuse);
    }
    void TearDown() override { QLMEM_Finish(); }
    // Turns a chunk into its position in the block; meaningful only for chunks that point into it.
    std::int32_t offset(const QlChunk& c) const { return static_cast<std::int32_t>(c.ptr - block); }

    ErrorCapture errors;
    MisuseLog misuse;
    std::uint8_t block[40];
    QlPipe* pipe = nullptr;
};

TEST_F(MemoryPipe, TheBlockIsReadFrontToBack) {
    EXPECT_EQ(QL_GetInterfaceId(pipe), &kBlockIid);
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_DATA), 40);
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_FREE), 0);
    QlChunk c = QL_TakeChunk(pipe, QL_LANE_DATA, 30);
    EXPECT_EQ(offset(c), 0);
    EXPECT_EQ(c.len, 30);
    // Asking for more than is left gives a short chunk: 40 - 30 leaves 10.
    c = QL_TakeChunk(pipe, QL_LANE_DATA, 30);
    EXPECT_EQ(offset(c), 30);
    EXPECT_EQ(c.len, 10);
    EXPECT_EQ(QL_TakeChunk(pipe, QL_LANE_DATA, 30).len, 0);
    EXPECT_TRUE(QL_IsEmpty(QL_TakeChunk(pipe, QL_LANE_FREE, 30))) << "no room, and no error";
    QL_AppendChunk(pipe, QL_LANE_FREE, c); // consumers give chunks back: accepted, ignored
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_DATA), 0);
    QL_Reset(pipe);
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_DATA), 40);
    EXPECT_EQ(offset(QL_TakeChunk(pipe, QL_LANE_DATA, 1)), 0);
    EXPECT_EQ(misuse.take(), 0u);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(MemoryPipe, PeekOnEachLane) {
    (void)QL_TakeChunk(pipe, QL_LANE_DATA, 30); // 10 left
    struct Case {
        const char* name;
        std::int32_t lane, wanted, available;
        bool result;
        std::size_t misuse;
    };
    // Wanting 0 bytes succeeds on each lane tried, even on lane 2, which still logs a misuse.
    const Case cases[] = {
        {"data, fewer than left", QL_LANE_DATA, 4, 4, true, 0},
        {"data, all that is left", QL_LANE_DATA, 10, 10, true, 0},
        {"data, more than left", QL_LANE_DATA, 11, 10, false, 0},
        {"free, something", QL_LANE_FREE, 1, 0, false, 0},
        {"free, nothing", QL_LANE_FREE, 0, 0, true, 0},
        {"lane 2", 2, 1, 0, false, 1},
        {"lane 2, nothing", 2, 0, 0, true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Starts at -1 so that a peek which leaves the count unwritten fails even where 0 is
        // expected.
        std::int32_t available = -1;
        EXPECT_EQ(QL_PeekChunk(pipe, k.lane, k.wanted, &available), k.result);
        EXPECT_EQ(available, k.available);
        EXPECT_EQ(misuse.take(), k.misuse);
    }
}

// Giving back the part just read moves the read offset back; a part that was not the
// last one read is reported, and the offset stays where the length put it.
TEST_F(MemoryPipe, ReturnMovesTheReadOffsetBack) {
    struct Case {
        const char* name;
        std::int32_t skip, len; // within the 20 bytes taken from offset 10
        std::int32_t lane;
        std::int32_t offset_after, left_after;
        std::size_t misuse;
    };
    // Each case starts at read offset 30 (10 skipped, 20 taken), and a return to the data lane
    // subtracts the chunk's length: 30 - 5 = 25, leaving 15. Returning 35 stops at 0 rather than
    // going negative. Returns to other lanes leave the offset at 30.
    const Case cases[] = {
        {"the tail just read", 15, 5, QL_LANE_DATA, 25, 15, 0},
        {"the whole chunk", 0, 20, QL_LANE_DATA, 10, 30, 0},
        {"not the last part", 0, 5, QL_LANE_DATA, 25, 15, 1},
        {"more than was read", 0, 35, QL_LANE_DATA, 0, 40, 1},
        {"to the free lane", 15, 5, QL_LANE_FREE, 30, 10, 1},
        {"to lane 3", 15, 5, 3, 30, 10, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QL_Reset(pipe);
        (void)QL_TakeChunk(pipe, QL_LANE_DATA, 10);
        const QlChunk taken = QL_TakeChunk(pipe, QL_LANE_DATA, 20);
        QlChunk back{taken.ptr + k.skip, k.len};
        QL_ReturnChunk(pipe, k.lane, back);
        EXPECT_EQ(misuse.take(), k.misuse);
        EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_DATA), k.left_after);
        // A take of 0 bytes shows the read offset without moving it.
        EXPECT_EQ(offset(QL_TakeChunk(pipe, QL_LANE_DATA, 0)), k.offset_after);
    }
}

TEST_F(MemoryPipe, AppendToOtherLanesIsMisuse) {
    QlChunk c{block, 4};
    QL_AppendChunk(pipe, QL_LANE_DATA, c);
    EXPECT_EQ(c.len, 4) << "accepted and ignored";
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_DATA), 40);
    QlChunk empty{block, 0};
    QL_AppendChunk(pipe, 2, empty);
    EXPECT_EQ(misuse.take(), 0u) << "an empty chunk is not reported";
    // The same non-empty chunk that the data lane left untouched is emptied here, and logged once.
    QL_AppendChunk(pipe, 2, c);
    EXPECT_TRUE(QL_IsEmpty(c));
    EXPECT_EQ(misuse.take(), 1u);
    EXPECT_TRUE(QL_IsEmpty(QL_TakeChunk(pipe, 5, 4)));
    EXPECT_EQ(QL_LaneBytes(pipe, -1), 0);
    // One misuse from the take on lane 5 and one from the size query on lane -1.
    EXPECT_EQ(misuse.take(), 2u);

    // Without a handler, the next misuse has to appear as a posted text.
    QL_SetErrorHandler(pipe, nullptr, nullptr);
    (void)QL_TakeChunk(pipe, 2, 4);
    EXPECT_EQ(errors.take(), Texts{"QLMEM Error"});
}

TEST_F(MemoryPipe, BadHandlesPostTheirTexts) {
    // From here on the pointer serves only as a stale handle for the checks.
    QL_Destroy(pipe);
    ExpectHandleChecks(QLMEM_Ops, pipe, 231, errors);
}

TEST_F(MemoryPipe, TableOf96Records) {
    // The fixture's pipe already occupies one record, so the loop starts at 1 to fill the table
    // exactly.
    std::vector<QlPipe*> pipes{pipe};
    for (int i = 1; i < QLMEM_RECORDS; ++i)
        pipes.push_back(QLMEM_Create(block, 4, nullptr));
    EXPECT_EQ(std::count(pipes.begin(), pipes.end(), nullptr), 0);
    EXPECT_EQ(QLMEM_Create(block, 4, nullptr), nullptr);
    QL_Destroy(pipes[7]);
    // The freed record is the only one available, so the new pipe gets the same address.
    EXPECT_EQ(QLMEM_Create(block, 4, nullptr), pipes[7]);
    EXPECT_EQ(QLMEM_Create(nullptr, 4, nullptr), nullptr) << "no block for a size";
    EXPECT_TRUE(errors.take().empty());
}

} // namespace
