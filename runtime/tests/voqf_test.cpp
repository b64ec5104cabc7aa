// The upper half of the file access stack: the VOQ file reader and its sector
// stream, reading real files into ring pipes while a consumer drains them.
#include "runtime/voqf.h"

#include "runtime/stream_pipe.h"

#include "file_test_support.h"

#include <algorithm>

namespace {

using VoqFileReader = FileStackTest;

std::string Host(const std::string& path) {
    return "HOSTFS:" + path;
}

// A ring pipe over its own buffer; the buffer is filled with 0xEE so that bytes never
// written by a read show.
class Ring {
  public:
    // The buffer is longer than the ring by the mirror size, because the pipe is given that many
    // bytes beyond the ring itself.
    Ring(std::int32_t size, std::int32_t mirror) : buffer_(static_cast<std::size_t>(size + mirror), 0xEE) {
        pipe_ = QLRBF_Create(buffer_.data(), size, mirror);
        EXPECT_NE(pipe_, nullptr);
    }
    // Runs before buffer_ is released, so the pipe never outlives the memory it works on.
    ~Ring() { QL_Destroy(pipe_); }
    // A copy would destroy the same pipe a second time, and its pipe would still point into the
    // first ring's buffer.
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    [[nodiscard]] QlPipe* pipe() const { return pipe_; }

    // Moves everything in the data lane to `out` and gives the room back.
    void drain(std::vector<std::uint8_t>& out) {
        for (;;) {
            // The limit is the largest int32, so size never holds a chunk back. The data may come
            // in several pieces, hence the loop until an empty chunk.
            QlChunk c = QL_TakeChunk(pipe_, QL_LANE_DATA, 0x7FFFFFFF);
            if (QL_IsEmpty(c)) return;
            out.insert(out.end(), c.ptr, c.ptr + c.len);
            // The bytes must be copied before this step: once the chunk is in the free lane, the
            // reader may write over it.
            QL_AppendChunk(pipe_, QL_LANE_FREE, c);
        }
    }

  private:
    std::vector<std::uint8_t> buffer_;
    QlPipe* pipe_ = nullptr;
};

// Polls until the read is no longer running, draining as a consumer would.
std::int32_t PollAndDrain(VoqFs* f, Ring& ring, std::vector<std::uint8_t>& out) {
    std::int32_t st = VOQF_STAT_READING;
    // The bound turns a read that never ends into a returned VOQF_STAT_READING, which fails the
    // caller's check instead of hanging the test.
    for (long i = 0; i < 50000000 && st == VOQF_STAT_READING; ++i) {
        // The status is read before draining, so bytes that came in by the time it turned final
        // are still collected in the same round.
        st = voqf_GetStat(f);
        ring.drain(out);
    }
    ring.drain(out);
    return st;
}

// What a reader delivers for a file of this size: the pattern, zero-filled to a whole number of
// 2048-byte sectors. 5000 bytes become 3 sectors, 6144 bytes with 1144 zeros; 0 bytes stay empty.
std::vector<std::uint8_t> Padded(std::size_t bytes) {
    auto v = Pattern(bytes);
    v.resize((bytes + 2047) / 2048 * 2048, 0);
    return v;
}

TEST_F(VoqFileReader, ReadsWholeFiles) {
    struct Row {
        const char* what;
        std::size_t bytes;
        std::int32_t ring;
        std::int32_t mirror;
    };
    // The small ring of 11240 bytes is not a whole number of sectors, so sector boundaries shift
    // with every lap. Its file of 1048579 bytes makes 513 sectors, the last holding 3 bytes of
    // data.
    const Row rows[] = {
        {"empty file", 0, 0x80000, 0x10000},
        {"5000 bytes: three sectors, the last padded", 5000, 0x80000, 0x10000},
        {"exactly one sector", 2048, 0x80000, 0x10000},
        {"many requests through a small ring that wraps", (1 << 20) + 3, 5 * 2048 + 1000, 4096},
        {"the tools' ring", (3 << 20) + 77, 0x80000, 0x10000},
        {"512-sector requests through a large ring", 5 << 20, 0x200000, 0x10000},
    };
    for (const Row& r : rows) {
        const std::string name = dir.file("f.voq");
        WriteFile(name, Pattern(r.bytes));
        VoqFs* f = voqf_Open(Host(name).c_str(), nullptr);
        ASSERT_NE(f, nullptr) << r.what;
        const std::int32_t sectors = static_cast<std::int32_t>((r.bytes + 2047) / 2048);
        EXPECT_EQ(voqf_GetFsizeSct(f), sectors) << r.what;
        Ring ring(r.ring, r.mirror);
        // The result is the number of sectors the request covers, not the number already
        // delivered; the data arrives during the polling below.
        const std::int32_t n = voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe());
        EXPECT_EQ(n, sectors) << r.what;
        if (sectors == 0) {
            EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_COMPLETE) << r.what << ": at once";
        }
        std::vector<std::uint8_t> data;
        EXPECT_EQ(PollAndDrain(f, ring, data), VOQF_STAT_COMPLETE) << r.what;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of vector
        // contents; the size is printed instead.
        EXPECT_TRUE(data == Padded(r.bytes)) << r.what << ": " << data.size() << " bytes arrived";
        // The read position is now at the end of the file, so a further request covers 0 sectors
        // and leaves the status at complete.
        EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe()), 0) << r.what << ": nothing left";
        EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_COMPLETE);
        voqf_Close(f);
        EXPECT_TRUE(errors.take().empty()) << r.what;
    }
}

TEST_F(VoqFileReader, MissingFileGivesNullAndBothTexts) {
    const std::string name = dir.file("missing.voq");
    EXPECT_EQ(voqf_Open(Host(name).c_str(), nullptr), nullptr);
    // Two layers report the failure in this order: the first text carries the bare host path, the
    // second the name as passed in, with its device prefix.
    EXPECT_EQ(errors.take(), (Texts{"E2005060810 : Can not open file (" + name + ").",
                                    "E05072801 voqstmf_stat_exec: can't open " + Host(name)}));
    EXPECT_EQ(voqf_Open("NODEV", nullptr), nullptr) << "a missing name on the default device";
    // take() also empties the list, so this counts the texts of the second open alone.
    EXPECT_EQ(errors.take().size(), 2u);
}

// A container has up to 32 tracks and the multiplexer opens one reader per track.
TEST_F(VoqFileReader, ThirtyTwoReadersAtOnce) {
    const std::string name = dir.file("t.voq");
    WriteFile(name, Pattern(3000));
    std::vector<VoqFs*> readers;
    for (int i = 0; i < VOQF_HANDLES; ++i)
        readers.push_back(voqf_Open(Host(name).c_str(), nullptr));
    EXPECT_EQ(std::count(readers.begin(), readers.end(), nullptr), 0);
    // The file exists and has just been opened many times, so a null here can only come from the
    // handle limit.
    EXPECT_EQ(voqf_Open(Host(name).c_str(), nullptr), nullptr);
    EXPECT_EQ(errors.take(), Texts{"E04041201:not enough VOQF handle (voqf_CreateVoqFs)"});
    // All 32 read at the same time, each into its own pipe.
    std::vector<std::unique_ptr<Ring>> rings;
    for (VoqFs* f : readers) {
        // Ring can be neither copied nor moved, so the vector holds pointers to rings.
        rings.push_back(std::make_unique<Ring>(0x4000, 0x1000));
        // 3000 bytes make 2 sectors, 4096 bytes, which fit the ring of 16384 bytes. Each read can
        // therefore finish before its pipe is drained.
        EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, rings.back()->pipe()), 2);
    }
    for (std::size_t i = 0; i < readers.size(); ++i) {
        std::vector<std::uint8_t> data;
        EXPECT_EQ(PollAndDrain(readers[i], *rings[i], data), VOQF_STAT_COMPLETE) << i;
        EXPECT_TRUE(data == Padded(3000)) << i;
    }
    voqf_Close(readers[5]);
    VoqFs* again = voqf_Open(Host(name).c_str(), nullptr);
    EXPECT_NE(again, nullptr) << "a closed handle is free again";
    // The new reader takes the closed one's place, so the loop below closes each open reader
    // exactly once.
    readers[5] = again;
    for (VoqFs* f : readers)
        voqf_Close(f);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(VoqFileReader, ArgumentErrors) {
    const std::string name = dir.file("a.voq");
    WriteFile(name, Pattern(100));
    VoqFs* f = voqf_Open(Host(name).c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    Ring ring(0x1000, 0);
    struct Row {
        const char* text;
        std::int32_t result;
        std::int32_t got;
    };
    // The calls run while the table is being built, and a braced list is evaluated from left to
    // right, so the texts are posted in row order and can be compared by index.
    const Row rows[] = {
        {"E9040811:'voqf' is NULL.(voqf_ReadQl32)", -3, voqf_ReadQl32(nullptr, 1, ring.pipe())},
        {"E9040812:'nsct'is negative.(voqf_ReadQl32)", -3, voqf_ReadQl32(f, -1, ring.pipe())},
        {"E9040813:'ql'is NULL.(voqf_ReadQl32)", -3, voqf_ReadQl32(f, 1, nullptr)},
        {"E9040832:'voqf' is NULL.(voqf_GetStat)", -3, voqf_GetStat(nullptr)},
        {"E9040822:'voqf' is NULL.(voqf_Stop)", -3, voqf_Stop(nullptr)},
        {"E9040828:'voqf' is NULL.(voqf_GetFsizeSct)", -3, voqf_GetFsizeSct(nullptr)},
    };
    const Texts texts = errors.take();
    // Must stop the test on a mismatch, because the loop below indexes texts by row number.
    ASSERT_EQ(texts.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(texts[i], rows[i].text);
        EXPECT_EQ(rows[i].got, rows[i].result) << rows[i].text;
    }
    EXPECT_EQ(voqf_Open(nullptr, nullptr), nullptr);
    EXPECT_EQ(errors.take(), Texts{"E2005121502 : NULL pointer is passed."});
    // The refused requests must leave the valid reader in the state it had after opening.
    EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_STOPPED) << "nothing was started";
    voqf_Close(f);
}

// A read error puts the reader into status 4, never 3; only the sectors read before
// it are data.
TEST_F(VoqFileReader, ReadErrorsEndInStatusFour) {
    struct Row {
        const char* what;
        bool shrink;
        std::int64_t fail_at;
    };
    // The first row fails by byte offset, 4 * 2048 = 8192. The second passes -1 and relies on the
    // truncation instead.
    const Row rows[] = {
        {"injected I/O error at sector 4", false, 4 * 2048},
        {"file shrank to 4 sectors after the open", true, -1},
    };
    for (const Row& r : rows) {
        const std::string name = dir.file(r.shrink ? "s.voq" : "e.voq");
        WriteFile(name, Pattern(10 * 2048));
        ReadHook hook;
        hook.fail_from(r.fail_at);
        // The reader is opened while the file still has 10 sectors. That count is kept, so the
        // request below returns 10 even for the shortened file.
        VoqFs* f = voqf_Open(Host(name).c_str(), nullptr);
        ASSERT_NE(f, nullptr) << r.what;
        if (r.shrink) {
            // Leaves 8202 bytes: four whole sectors and 10 bytes of the fifth. Those 10 bytes must
            // not arrive as data.
            ASSERT_EQ(::truncate(name.c_str(), 4 * 2048 + 10), 0);
        }
        Ring ring(4 * 2048, 2048); // four sectors per request
        EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe()), 10);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(PollAndDrain(f, ring, data), VOQF_STAT_ERROR) << r.what;
        // Polling again must not turn the error into another status.
        EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_ERROR) << r.what << ": stays";
        EXPECT_TRUE(data == Pattern(4 * 2048)) << r.what << ": " << data.size() << " bytes arrived";
        voqf_Close(f);
        EXPECT_EQ(errors.take(), Texts{"E2005072810 : Reading error occurred (" + name + ")."}) << r.what;
    }
}

TEST_F(VoqFileReader, ReadRequestsReturnAtOnce) {
    const std::string name = dir.file("a.voq");
    WriteFile(name, Pattern(8192));
    VoqFs* f = voqf_Open(Host(name).c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    ReadHook hook;
    // Holds the file read back until release(), so a call that waited for the data would be stuck
    // here.
    hook.hold();
    Ring ring(0x10000, 0);
    EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe()), 4);
    // Waits until the read has really reached the hook; otherwise the polls below could pass
    // before any file access began.
    ASSERT_TRUE(TickUntil([&] { return hook.waiting(); }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_READING);
    // The refused request must not disturb the running one: the final comparison expects the 8192
    // bytes exactly once.
    EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe()), 0) << "a read is running";
    EXPECT_EQ(QL_LaneBytes(ring.pipe(), QL_LANE_DATA), 0);
    hook.release();
    std::vector<std::uint8_t> data;
    EXPECT_EQ(PollAndDrain(f, ring, data), VOQF_STAT_COMPLETE);
    EXPECT_TRUE(data == Pattern(8192));
    voqf_Close(f);
}

// A stopped read goes on from where it stopped; a partial count stops there.
TEST_F(VoqFileReader, StopAndPartialReadsContinueWhereTheyEnded) {
    const std::string name = dir.file("a.voq");
    WriteFile(name, Pattern(20 * 2048));
    VoqFs* f = voqf_Open(Host(name).c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> data;
    {
        Ring ring(0x10000, 0);
        EXPECT_EQ(voqf_ReadQl32(f, 3, ring.pipe()), 3);
        EXPECT_EQ(PollAndDrain(f, ring, data), VOQF_STAT_COMPLETE);
        // Stop returns the read position in sectors, counted from the start of the file, and not
        // the sectors of the last request alone.
        EXPECT_EQ(voqf_Stop(f), 3);
        EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_STOPPED);
    }
    {
        Ring ring(4 * 2048, 0); // fills with four sectors and is not drained
        // 20 sectors less the 3 already read leaves 17.
        EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe()), 17);
        // Checks both lanes, because an empty free lane alone could also mean that the room has
        // been taken but not yet filled.
        ASSERT_TRUE(TickUntil([&] {
            return QL_LaneBytes(ring.pipe(), QL_LANE_FREE) == 0 &&
                   QL_LaneBytes(ring.pipe(), QL_LANE_DATA) == 4 * 2048;
        }));
        EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_READING) << "waits for room";
        // 3 sectors from the first read and the 4 that fitted the ring. Stopping here also ends
        // the use of this pipe before the ring goes out of scope.
        EXPECT_EQ(voqf_Stop(f), 7);
        EXPECT_EQ(voqf_GetStat(f), VOQF_STAT_STOPPED);
        // Sectors delivered before the stop count as read and will not be sent again, so they must
        // be collected before the ring is destroyed.
        ring.drain(data);
    }
    Ring ring(0x10000, 0);
    // Goes on at sector 7, so 20 - 7 = 13 remain.
    EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe()), 13);
    EXPECT_EQ(PollAndDrain(f, ring, data), VOQF_STAT_COMPLETE);
    EXPECT_TRUE(data == Pattern(20 * 2048)) << data.size();
    voqf_Close(f);
    EXPECT_TRUE(errors.take().empty());
}

// Through "HOSTFS:" the rest of the name reaches the host driver intact, colons and
// all, and a relative name is found under the root path.
TEST_F(VoqFileReader, HostPrefixPassesTheWholeName) {
    // The file system is started again with the test directory as its root, so that the bare name
    // below can be resolved against it.
    ShutdownFileSystem();
    SetupFileSystem(dir.path().c_str());
    // The name has a colon and a device-like prefix of its own. If more than the leading "HOSTFS:"
    // were interpreted, a different source would be opened.
    const std::string looks_like_memory = "MFS:1234.10";
    WriteFile(dir.file(looks_like_memory), Pattern(300));
    VoqFs* f = voqf_Open(Host(looks_like_memory).c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    Ring ring(0x1000, 0);
    EXPECT_EQ(voqf_ReadQl32(f, VOQF_READ_ALL, ring.pipe()), 1);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(PollAndDrain(f, ring, data), VOQF_STAT_COMPLETE);
    EXPECT_TRUE(data == Padded(300)) << "the host file, not process memory";
    voqf_Close(f);
    EXPECT_TRUE(errors.take().empty());
}

// The player library's last stop closes readers that are still open.
TEST_F(VoqFileReader, PlayerStopClosesOpenReaders) {
    const std::string name = dir.file("a.voq");
    WriteFile(name, Pattern(100));
    // The handles are dropped on purpose, which leaves every slot in use when the library is
    // stopped.
    for (int i = 0; i < VOQF_HANDLES; ++i)
        ASSERT_NE(voqf_Open(Host(name).c_str(), nullptr), nullptr);
    voqt_Finish();
    voqt_Init();
    // With all handles taken before, this open can succeed only if the stop released them.
    VoqFs* f = voqf_Open(Host(name).c_str(), nullptr);
    EXPECT_NE(f, nullptr);
    voqf_Close(f);
    EXPECT_TRUE(errors.take().empty());
}

} // namespace
