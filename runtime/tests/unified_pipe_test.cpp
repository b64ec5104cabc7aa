/*
 * Exercises the unified pipe through the common pipe calls, checking the addresses, lengths and
 * node counts of the chunks it hands out rather than any bytes. A fixture starts the pipe module
 * before each test, finishes it afterwards and owns both the data that chunks point into and the
 * work area that holds the nodes. Chunks go in by append or return and come out by take, while
 * lane bytes, peek and the chunk count show the state between those steps. Wrong use is counted by
 * a recorder installed as the pipe's error handler, and posted texts are collected separately, so
 * a test can tell the two kinds of report apart.
 */
#include "runtime/stream_pipe.h"

#include "error_capture.h"
#include "pipe_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

class UnifiedPipe : public testing::Test {
  protected:
    void SetUp() override { QLUNI_Init(); }
    void TearDown() override { QLUNI_Finish(); }

    // A pipe over a work area of `area_size` bytes (64: 4 nodes, as the multiplexer uses).
    QlPipe* make(std::uint8_t mode, std::int32_t area_size = 64) {
        // Pipes made here share one node area, so two of them must not hold chunks at the same
        // time: each would overwrite the other's lists.
        QlPipe* p = QLUNI_Create(mode, nodes, area_size);
        EXPECT_NE(p, nullptr);
        // Without this the default handler would post "QLUNI Error" as a text, and misuse would
        // stay at 0.
        if (p != nullptr) QL_SetErrorHandler(p, MisuseLog::record, &misuse);
        return p;
    }
    QlChunk at(std::int32_t offset, std::int32_t len) { return {data + offset, len}; }
    void append(QlPipe* p, std::int32_t lane, std::int32_t offset, std::int32_t len) {
        QlChunk c = at(offset, len);
        QL_AppendChunk(p, lane, c);
    }

    ErrorCapture errors;
    MisuseLog misuse;
    std::uint8_t data[256] = {};
    alignas(16) std::uint8_t nodes[16 * 8] = {};
};

TEST_F(UnifiedPipe, MergingModeJoinsAdjacentChunksAndSplitsTakes) {
    QlPipe* p = make(QLUNI_MODE_MERGE);
    EXPECT_TRUE(QL_SameInterfaceId(QL_GetInterfaceId(p), &QLUNI_IID));
    append(p, 1, 0, 10);
    append(p, 1, 10, 5);
    // The first chunk ends at offset 0 + 10, where the second begins, so the append lengthens the
    // existing node instead of taking another.
    EXPECT_EQ(LaneChunkCount(p, 1), 1);
    EXPECT_EQ(QL_LaneBytes(p, 1), 15);
    QlChunk c = QL_TakeChunk(p, 1, 4);
    EXPECT_EQ(c.ptr, data);
    EXPECT_EQ(c.len, 4);
    std::int32_t available = 0;
    EXPECT_TRUE(QL_PeekChunk(p, 1, 11, &available));
    EXPECT_EQ(available, 11);
    // Peek asks whether the front chunk can supply the wanted bytes in merging mode: 11 >= 11
    // holds, 11 >= 12 does not.
    EXPECT_FALSE(QL_PeekChunk(p, 1, 12, &available));

    QL_ReturnChunk(p, 1, c); // ends where the front starts: merged back
    EXPECT_EQ(LaneChunkCount(p, 1), 1);
    EXPECT_EQ(QL_LaneBytes(p, 1), 15);
    c = QL_TakeChunk(p, 1, 100);
    EXPECT_EQ(c.ptr, data);
    EXPECT_EQ(c.len, 15) << "the whole chunk when it fits";
    EXPECT_EQ(LaneChunkCount(p, 1), 0);
    EXPECT_EQ(misuse.take(), 0u);
}

TEST_F(UnifiedPipe, ExactModeHandsOutChunksAsTheyCame) {
    QlPipe* p = make(QLUNI_MODE_EXACT);
    append(p, 2, 0, 10);
    append(p, 2, 10, 5);
    EXPECT_EQ(LaneChunkCount(p, 2), 2) << "adjacent, but not merged";
    // The front chunk has 10 bytes and exact mode never splits, so a limit of 4 yields an empty
    // chunk and leaves the lane as it was.
    EXPECT_TRUE(QL_IsEmpty(QL_TakeChunk(p, 2, 4)));
    std::int32_t available = 0;
    // Exact mode wants equality, 4 against 10, but the front length is reported even when the
    // answer is false.
    EXPECT_FALSE(QL_PeekChunk(p, 2, 4, &available));
    EXPECT_EQ(available, 10);
    EXPECT_TRUE(QL_PeekChunk(p, 2, 10, &available));
    QlChunk c = QL_TakeChunk(p, 2, 10);
    EXPECT_EQ(c.ptr, data);
    EXPECT_EQ(c.len, 10);
    // This chunk ends at offset 10, where the new front starts. Merging mode would join them into
    // one node of 15 bytes; exact mode must not.
    QL_ReturnChunk(p, 2, c);
    EXPECT_EQ(LaneChunkCount(p, 2), 2) << "returned into a node of its own";
    EXPECT_EQ(QL_TakeChunk(p, 2, 10).ptr, data) << "at the front";
    EXPECT_EQ(misuse.take(), 0u);
}

// The four lanes are independent lists sharing one node pool.
TEST_F(UnifiedPipe, LanesAreSeparateQueues) {
    QlPipe* p = make(QLUNI_MODE_MERGE);
    append(p, 0, 0, 1);
    append(p, 3, 100, 2);
    append(p, 0, 50, 3);
    // Lane 0 was appended to in between, yet 100 + 2 = 102 still matches, because each lane keeps
    // its own tail.
    append(p, 3, 102, 4); // merges with the lane's last chunk
    EXPECT_EQ(LaneChunkCount(p, 0), 2);
    EXPECT_EQ(LaneChunkCount(p, 3), 1);
    EXPECT_EQ(QL_LaneBytes(p, 0), 4);
    EXPECT_EQ(QL_LaneBytes(p, 3), 6);
    EXPECT_EQ(QL_LaneBytes(p, 1), 0);
    const std::int32_t order[][2] = {{0, 1}, {50, 3}};
    for (const auto& o : order) {
        const QlChunk c = QL_TakeChunk(p, 0, 100);
        EXPECT_EQ(c.ptr, data + o[0]);
        EXPECT_EQ(c.len, o[1]);
    }
    // The 7 shows that peek overwrites the value for an empty lane. A wanted size of 0 must be
    // refused there too, although 0 >= 0 would hold.
    std::int32_t available = 7;
    EXPECT_FALSE(QL_PeekChunk(p, 0, 0, &available)) << "an empty lane";
    EXPECT_EQ(available, 0);
}

// Four nodes: a fifth chunk that cannot merge is reported and lost; taking frees nodes.
TEST_F(UnifiedPipe, NodePoolOfTheWorkArea) {
    struct Case {
        const char* name;
        std::uint8_t mode;
        bool return_instead; // the fifth chunk comes back with ReturnChunk
    };
    const Case cases[] = {
        {"append, merging", QLUNI_MODE_MERGE, false},
        {"append, exact", QLUNI_MODE_EXACT, false},
        {"return, merging", QLUNI_MODE_MERGE, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QlPipe* p = make(k.mode);
        // The chunks start at 0, 20, 40 and 60 with gaps of 10 bytes, so none can merge in either
        // mode. Lanes 0 and 1 get two each, which uses up all four nodes.
        for (int i = 0; i < 4; ++i)
            append(p, i % 2, i * 20, 10);
        // Lane 1 holds offsets 20 and 60. A chunk at 200 touches neither its front nor its tail,
        // so append and return both need a fifth node.
        QlChunk fifth = at(200, 10);
        if (k.return_instead) {
            QL_ReturnChunk(p, 1, fifth);
        } else {
            QL_AppendChunk(p, 1, fifth);
        }
        EXPECT_EQ(misuse.take(), 1u);
        EXPECT_EQ(LaneChunkCount(p, 1), 2);
        EXPECT_EQ(QL_LaneBytes(p, 1), 20) << "the fifth chunk is lost";
        (void)QL_TakeChunk(p, 0, 10);
        append(p, 1, 200, 10);
        EXPECT_EQ(misuse.take(), 0u) << "a node came free";
        EXPECT_EQ(LaneChunkCount(p, 1), 3);
        // All four nodes are in lanes at this point, one in lane 0 and three in lane 1, so the
        // appends that follow work only if reset rebuilds the whole free list.
        QL_Reset(p);
        for (int lane = 0; lane < QLUNI_LANES; ++lane)
            EXPECT_EQ(LaneChunkCount(p, lane), 0);
        for (int i = 0; i < 4; ++i)
            append(p, 2, i * 20, 10);
        EXPECT_EQ(misuse.take(), 0u) << "reset frees every node";
        QL_Destroy(p);
    }
}

// Nodes are written into the caller's area only, at any alignment; the tail that
// does not make a whole node is never touched.
TEST_F(UnifiedPipe, NodesStayInsideTheWorkArea) {
    std::uint8_t memory[100];
    std::memset(memory, 0xA5, sizeof memory);
    // The area starts at an odd offset. 70 / 16 gives 4 nodes, which fill memory[3] to memory[66].
    QlPipe* p = QLUNI_Create(QLUNI_MODE_EXACT, memory + 3, 70); // 4 nodes, 6 bytes spare
    ASSERT_NE(p, nullptr);
    QL_SetErrorHandler(p, MisuseLog::record, &misuse);
    for (int i = 0; i < 5; ++i)
        append(p, 1, i * 8, 8);
    EXPECT_EQ(misuse.take(), 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(QL_TakeChunk(p, 1, 8).ptr, data + i * 8);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(memory[i], 0xA5) << i;
    // Indexes 67 to 72 are the spare bytes of the area, and 73 to 99 lie behind it.
    for (int i = 3 + 64; i < 100; ++i)
        EXPECT_EQ(memory[i], 0xA5) << i;

    // 15 / 16 is 0 nodes: the pipe is still created, but its first append already finds the free
    // list empty.
    QlPipe* tiny = QLUNI_Create(QLUNI_MODE_MERGE, memory, 15); // no whole node
    ASSERT_NE(tiny, nullptr);
    QL_SetErrorHandler(tiny, MisuseLog::record, &misuse);
    append(tiny, 0, 0, 4);
    EXPECT_EQ(misuse.take(), 1u);
    EXPECT_EQ(QL_LaneBytes(tiny, 0), 0);
}

TEST_F(UnifiedPipe, BadLanesAreMisuse) {
    QlPipe* pipe = make(QLUNI_MODE_MERGE);
    append(pipe, 1, 0, 8);
    struct Case {
        const char* name;
        // A lambda without captures converts to this pointer type, so the pipe and the data have
        // to come in as arguments.
        void (*call)(QlPipe* pipe, std::uint8_t* data);
    };
    const Case cases[] = {
        {"take lane 4", [](QlPipe* p, std::uint8_t*) { EXPECT_TRUE(QL_IsEmpty(QL_TakeChunk(p, 4, 8))); }},
        {"append lane -1",
         [](QlPipe* p, std::uint8_t* d) {
             QlChunk c{d + 8, 8};
             QL_AppendChunk(p, -1, c);
         }},
        {"return lane 4",
         [](QlPipe* p, std::uint8_t* d) {
             QlChunk c{d + 8, 8};
             QL_ReturnChunk(p, 4, c);
         }},
        {"lane bytes lane 4", [](QlPipe* p, std::uint8_t*) { EXPECT_EQ(QL_LaneBytes(p, 4), 0); }},
        {"peek lane 4",
         [](QlPipe* p, std::uint8_t*) {
             std::int32_t available = 9;
             // The 9 shows that peek clears the value before it rejects the lane.
             EXPECT_FALSE(QL_PeekChunk(p, 4, 0, &available));
             EXPECT_EQ(available, 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.call(pipe, data);
        EXPECT_EQ(misuse.take(), 1u);
        // A chunk that slipped into lane 1 would show here: the append would merge to 16 bytes,
        // and the return would add a second node.
        EXPECT_EQ(QL_LaneBytes(pipe, 1), 8);
        EXPECT_EQ(LaneChunkCount(pipe, 1), 1);
    }
    EXPECT_EQ(LaneChunkCount(pipe, 4), 0) << "counted without a report";
    EXPECT_EQ(misuse.take(), 0u);

    // A null handler brings back the default one, so the next misuse arrives as a posted text and
    // not in the recorder.
    QL_SetErrorHandler(pipe, nullptr, nullptr);
    (void)QL_TakeChunk(pipe, 7, 4);
    EXPECT_EQ(errors.take(), Texts{"QLUNI Error"});
}

TEST_F(UnifiedPipe, BadHandlesPostTheirTexts) {
    QlPipe* p = make(QLUNI_MODE_MERGE);
    QL_Destroy(p);
    ExpectHandleChecks(QLUNI_Ops, p, 261, errors);
    // LaneChunkCount is not in the operation table, so its own pair of codes, 279 for null and 280
    // for an invalid handle, is checked by hand.
    EXPECT_EQ(LaneChunkCount(nullptr, 0), 0);
    EXPECT_EQ(LaneChunkCount(p, 0), 0);
    EXPECT_EQ(errors.take(),
              (Texts{"E2004090279 : NULL pointer is passed.", "E2004090280 : Specified handle is invalid."}));
}

TEST_F(UnifiedPipe, TableOf192Records) {
    // All these pipes may share one area because no chunk is ever appended to them.
    std::vector<QlPipe*> pipes;
    for (int i = 0; i < QLUNI_RECORDS; ++i)
        pipes.push_back(QLUNI_Create(QLUNI_MODE_MERGE, nodes, 64));
    EXPECT_EQ(std::count(pipes.begin(), pipes.end(), nullptr), 0);
    EXPECT_EQ(QLUNI_Create(QLUNI_MODE_MERGE, nodes, 64), nullptr);
    QL_Destroy(pipes[0]);
    // Create hands out the first free slot, so the handle just destroyed comes back at the same
    // address.
    EXPECT_EQ(QLUNI_Create(QLUNI_MODE_MERGE, nodes, 64), pipes[0]);
    EXPECT_TRUE(errors.take().empty());
}

} // namespace
