/*
 * Writes seeded byte patterns to temporary files, reads them back through a FileStream and
 * compares the result with the bytes held in memory. The tests share one rule: a read past the end
 * succeeds, gives zeros and still moves the position by the full size, so read loops stop on
 * Tell() and Size() and then trim the tail. Sizes are built around the block size so that reads
 * cross block edges. Other tests cover windows, seeks, refused opens, a file cut during reading,
 * and streams on several threads.
 */
#include "audio_input/file_stream.h"
#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "test_files.h"

namespace audio_input {
namespace {

using testing::TempDir;

constexpr size_t kBlock = FileStream::kBlockSize;

// The standard fixes the output of mt19937 for a given seed, so a failing comparison can be
// repeated with the same bytes. The cast keeps the low 8 bits of each number.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Expected bytes at [offset, offset + size): the file's, then zeros.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& file, int64_t offset, size_t size) {
    // Starting from zeros means the loop copies just what the file holds. With a 1000-byte file,
    // offset 998 and size 4 give two file bytes, then two zeros. The offset must not be negative:
    // it would pass the check below and index far outside the file.
    std::vector<uint8_t> out(size, 0);
    for (size_t i = 0; i < size; ++i) {
        const int64_t at = offset + static_cast<int64_t>(i);
        if (at < static_cast<int64_t>(file.size())) out[i] = file[static_cast<size_t>(at)];
    }
    return out;
}

// Writes `content` as f.bin in `dir` and opens a stream on it.
std::unique_ptr<FileStream> StreamOver(const TempDir& dir, const std::vector<uint8_t>& content) {
    // The name is fixed, so two calls with the same `dir` would share one file. Callers check the
    // result for null before using the stream.
    testing::WriteFile(dir.File("f.bin"), content);
    return FileStream::Open(dir.File("f.bin"));
}

TEST(FileStream, RandomAndSequentialReadsMatchTheFileAndReadZerosPastItsEnd) {
    TempDir dir;
    const auto content = Pattern(6 * kBlock + 12345, /*seed=*/7);
    auto stream = StreamOver(dir, content);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Size(), static_cast<int64_t>(content.size()));

    const sondrel_test::Seed seed;
    std::mt19937 random(seed.value());
    // Both ends are inclusive, so a jump may land exactly on the end of the file or up to 3000
    // bytes beyond it.
    std::uniform_int_distribution<int64_t> offsets(0, static_cast<int64_t>(content.size()) + 3000);
    // Size 0 is allowed and must succeed without moving the position. Sizes above kBlock need at
    // least two blocks.
    std::uniform_int_distribution<size_t> sizes(0, kBlock + 5000);
    // Reads 0, 4, 8 and so on jump; the three after each go on from Tell(), which makes 50 jumps
    // and 150 sequential reads.
    for (int i = 0; i < 200; ++i) {
        // Jumps, and runs of reads that go on where the last one ended (what the loaders read ahead for).
        const int64_t offset = i % 4 == 0 ? offsets(random) : stream->Tell();
        const size_t size = sizes(random);
        // The 0xAA filling exposes a read that leaves the part past the end untouched; a buffer of
        // zeros would hide that.
        std::vector<uint8_t> got(size, 0xAA);
        ASSERT_TRUE(ReadAt(*stream, offset, got.data(), size)) << stream->Error();
        ASSERT_EQ(got, Expected(content, offset, size)) << "offset " << offset << " size " << size;
        ASSERT_EQ(stream->Tell(), offset + static_cast<int64_t>(size));
    }
}

TEST(FileStream, SequentialReadDeliversEveryByte) {
    TempDir dir;
    const auto content = Pattern(5 * kBlock + 3, /*seed=*/11);
    auto stream = StreamOver(dir, content);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> got;
    // The 7 extra bytes keep the reads from lining up with block edges.
    std::vector<uint8_t> piece(65536 + 7);
    while (stream->Tell() < stream->Size()) {
        ASSERT_TRUE(stream->Read(piece.data(), piece.size()));
        got.insert(got.end(), piece.begin(), piece.end());
    }
    // The last read usually runs past the end and appends zeros, which are cut off before
    // comparing.
    got.resize(content.size());
    EXPECT_EQ(got, content);
}

TEST(FileStream, WindowReachesTheEndOfItsBlockOnly) {
    TempDir dir;
    const auto content = Pattern(kBlock + 100, /*seed=*/3);
    auto stream = StreamOver(dir, content);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Seek(kBlock - 10, FileStream::Origin::kStart));
    auto window = stream->Window();
    ASSERT_EQ(window.size(), 10u);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), content.begin() + kBlock - 10));
    EXPECT_EQ(stream->Tell(), static_cast<int64_t>(kBlock - 10)); // a window does not advance
    // This lands on kBlock exactly, the first byte of the second block, provided that taking the
    // window left the position alone.
    ASSERT_TRUE(stream->Seek(10, FileStream::Origin::kCurrent));
    window = stream->Window();
    // The file has 100 bytes in this block, but the window may be longer, so the size is a lower
    // bound and just those 100 bytes are compared.
    ASSERT_GE(window.size(), 100u);
    EXPECT_TRUE(std::equal(window.begin(), window.begin() + 100, content.begin() + kBlock));
    // Seeking past the end is allowed, and the window there shows zeros rather than being empty.
    ASSERT_TRUE(stream->Seek(1000, FileStream::Origin::kEnd));
    window = stream->Window();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(window[0], 0);
}

// A stream opened with smaller blocks (as many side by side are) reads the same bytes, and its window
// ends at its own block's end.
TEST(FileStream, SmallerBlocksReadTheSameBytes) {
    TempDir dir;
    const auto content = Pattern(3 * kBlock + 777, /*seed=*/5);
    testing::WriteFile(dir.File("f.bin"), content);
    struct Case {
        const char* name;
        size_t asked;
        size_t block; // what the stream uses
    };
    // The asked size is rounded down to whole pages and kept between kMinBlockSize and kBlock. For
    // 100000 bytes and 4096-byte pages that is 24 pages, or 98304.
    const Case cases[] = {
        {"smallest", FileStream::kMinBlockSize, FileStream::kMinBlockSize},
        {"not a multiple of a page", 100000, 98304},
        {"below the smallest", 1, FileStream::kMinBlockSize},
        {"above the largest", 4 * kBlock, kBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = FileStream::Open(dir.File("f.bin"), nullptr, c.asked);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(stream->BlockSize(), c.block);
        std::vector<uint8_t> got;
        // Three pieces are slightly longer than a block, so the third read crosses a block edge.
        // For a block of 98304 a piece is 32773 bytes, and three make 98319.
        std::vector<uint8_t> piece(c.block / 3 + 5);
        while (stream->Tell() < stream->Size()) {
            ASSERT_TRUE(stream->Read(piece.data(), piece.size())) << stream->Error();
            got.insert(got.end(), piece.begin(), piece.end());
        }
        got.resize(content.size());
        EXPECT_TRUE(got == content);
        // The position is at or past the end by now, so this is also a seek backwards. The file is
        // over three of the largest blocks long, so the target lies inside it in all cases.
        ASSERT_TRUE(stream->Seek(static_cast<int64_t>(2 * c.block - 10), FileStream::Origin::kStart));
        const auto window = stream->Window();
        ASSERT_EQ(window.size(), 10u);
        EXPECT_TRUE(std::equal(window.begin(), window.end(),
                               content.begin() + static_cast<std::ptrdiff_t>(2 * c.block - 10)));
    }
}

TEST(FileStream, BlockSizeWithinABudget) {
    struct Case {
        const char* name;
        size_t budget;
        size_t block;
    };
    // The budget covers all slots of a stream together. One byte short of the largest size drops
    // to half of it, not to the next lower page, and a budget too small for the smallest block
    // still gets that block.
    const size_t slots = FileStream::kSlots;
    const Case cases[] = {
        {"room for the largest", slots * kBlock, kBlock},
        {"far more", size_t{1} << 32, kBlock},
        {"a byte short of the largest", slots * kBlock - 1, kBlock / 2},
        {"a quarter", slots * kBlock / 4, kBlock / 4},
        {"less than the smallest", slots * FileStream::kMinBlockSize - 1, FileStream::kMinBlockSize},
        {"none", 0, FileStream::kMinBlockSize},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileStream::BlockSizeWithin(c.budget), c.block) << c.name;
}

TEST(FileStream, SeekFromEachOrigin) {
    TempDir dir;
    auto stream = StreamOver(dir, Pattern(1000, /*seed=*/1));
    ASSERT_NE(stream, nullptr);
    struct Case {
        const char* name;
        int64_t offset;
        FileStream::Origin origin;
        bool ok;
        int64_t position; // after the seek
    };
    // The cases share one stream and depend on their order, since kCurrent starts from where the
    // previous case ended: 100 + 50 is 150, and 150 - 150 is 0. A refused seek leaves the position
    // as it was. The overflow case fails because 1000 + INT64_MAX does not fit in an int64_t.
    const Case cases[] = {
        {"start", 100, FileStream::Origin::kStart, true, 100},
        {"current forward", 50, FileStream::Origin::kCurrent, true, 150},
        {"current back", -150, FileStream::Origin::kCurrent, true, 0},
        {"before the start", -1, FileStream::Origin::kCurrent, false, 0},
        {"end", -10, FileStream::Origin::kEnd, true, 990},
        {"past the end", 10, FileStream::Origin::kEnd, true, 1010},
        {"negative from start", -5, FileStream::Origin::kStart, false, 1010},
        {"overflow", INT64_MAX, FileStream::Origin::kEnd, false, 1010},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream->Seek(c.offset, c.origin), c.ok) << c.name;
        EXPECT_EQ(stream->Tell(), c.position) << c.name;
    }
}

TEST(FileStream, OpenRefusesWhatIsNotAReadableRegularFile) {
    TempDir dir;
    // Mode 0600 lets the owner read the fifo, so permissions are not the reason for the refusal.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"missing", dir.File("missing.wav"), "No such file"},
        {"folder", dir.Path(), "not a regular file"},
        {"fifo", dir.File("fifo"), "not a regular file"}, // must not block waiting for a writer
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(FileStream::Open(c.path, &error), nullptr) << c.name;
        // Searching backwards from index 0 can match at the very start alone, so this checks that
        // the message begins with the path.
        EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

// A file cut while it is read: what lay past the new end is gone, and must not read as silence.
TEST(FileStream, FileCutWhileReadingFailsTheRead) {
    TempDir dir;
    const auto content = Pattern(6 * kBlock, /*seed=*/3);
    auto stream = StreamOver(dir, content);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> got(kBlock);
    ASSERT_TRUE(stream->Read(got.data(), got.size())); // the loaders are now ahead of the position
    ASSERT_EQ(::truncate(dir.File("f.bin").c_str(), 1000000), 0);
    bool failed = false;
    // Blocks loaded before the cut may still be delivered, so the failure may come at any of the
    // five remaining blocks.
    for (int i = 1; i < 6 && !failed; ++i)
        failed = !stream->Read(got.data(), got.size());
    ASSERT_TRUE(failed) << "the rest of the cut file read as zeros";
    EXPECT_EQ(stream->Error(), dir.File("f.bin") + ": the file was cut while it was read (" +
                                   std::to_string(content.size()) + " bytes when opened, 1000000 bytes now)");
}

TEST(FileStream, ReadAfterCloseFails) {
    TempDir dir;
    auto stream = StreamOver(dir, Pattern(100, /*seed=*/2));
    ASSERT_NE(stream, nullptr);
    stream->Close();
    uint8_t byte = 0;
    EXPECT_FALSE(stream->Read(&byte, 1));
    // The path must outlive Close(), because the error still names the file.
    EXPECT_NE(stream->Error().find("f.bin"), std::string::npos);
}

// Streams on several threads at once: each must see its own file, and none may stall the others.
TEST(FileStream, StreamsOnSeveralThreadsReadTheirOwnFiles) {
    TempDir dir;
    constexpr uint32_t kThreads = 4;
    std::vector<std::vector<uint8_t>> contents;
    for (uint32_t i = 0; i < kThreads; ++i) {
        // Different seeds and lengths make a mix-up between streams visible. File 0 ends exactly
        // on a block edge, the others 1000 to 3000 bytes after one.
        contents.push_back(Pattern(2 * kBlock + 1000 * i, /*seed=*/100 + i));
        testing::WriteFile(dir.File(std::to_string(i) + ".bin"), contents.back());
    }
    // Ints rather than vector<bool>, whose packed bits would make writes from different threads a
    // data race.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < kThreads; ++i) {
        // `i` is captured by value because the loop changes it; the rest is captured by reference
        // and has to live until the joins. An early return leaves good[i] at 0, which counts as a
        // failure.
        threads.emplace_back([&, i] {
            auto stream = FileStream::Open(dir.File(std::to_string(i) + ".bin"));
            if (!stream) return;
            std::vector<uint8_t> got(contents[i].size());
            for (size_t at = 0; at < got.size(); at += 65536) {
                if (!stream->Read(got.data() + at, std::min<size_t>(65536, got.size() - at))) return;
            }
            good[i] = got == contents[i];
        });
    }
    // The joins must come before `good` is read, so that the threads' writes are finished and
    // visible.
    for (auto& t : threads)
        t.join();
    for (uint32_t i = 0; i < kThreads; ++i)
        EXPECT_TRUE(good[i]) << "thread " << i;
}

} // namespace
} // namespace audio_input
