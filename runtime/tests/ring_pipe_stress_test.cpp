// A producer thread and a consumer thread move a stream through one ring pipe in
// chunks of random sizes, each sometimes giving part of a chunk back. The consumer
// compares every byte with the stream position it should come from, and both sides
// keep a checksum: a byte lost, doubled or reordered shows as a mismatch.
#include "runtime/stream_pipe.h"

#include "error_capture.h"
#include "tests/support/test_seed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

namespace {

// The stream repeats with a prime period longer than any buffer below, so a byte
// that turns up at another position never matches by chance of the period.
constexpr std::int64_t kPeriod = 1000003;

std::vector<std::uint8_t> make_pattern() {
    constexpr auto period = static_cast<std::size_t>(kPeriod);
    std::vector<std::uint8_t> p(2 * period); // twice, so a chunk at any phase is one memcpy
    std::uint32_t state = 0x12345678;
    for (std::size_t i = 0; i < period; ++i) {
        state = state * 1664525u + 1013904223u;
        p[i] = p[i + period] = static_cast<std::uint8_t>(state >> 24);
    }
    return p;
}

std::uint64_t byte_sum(const std::uint8_t* p, std::int32_t n) {
    return std::accumulate(p, p + n, std::uint64_t{0});
}

struct Shape {
    const char* name;
    std::int32_t size, mirror;
    std::int64_t volume;
    std::int32_t max_chunk;
};

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.name;
}

class RingPipeStress : public testing::TestWithParam<Shape> {};

TEST_P(RingPipeStress, EveryByteArrivesOnceAndInOrder) {
    const Shape shape = GetParam();
    ErrorCapture errors;
    QLRBF_Init();
    const std::vector<std::uint8_t> pattern = make_pattern();
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(shape.size + shape.mirror));
    QlPipe* pipe = QLRBF_Create(memory.data(), shape.size, shape.mirror);
    ASSERT_NE(pipe, nullptr);

    const sondrel_test::Seed seed;

    // Neither side may wait longer than this for the other: a lost byte must not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> stop{false};
    auto stalled = [&] {
        if (std::chrono::steady_clock::now() > deadline) stop = true;
        std::this_thread::yield();
        return stop.load();
    };

    std::uint64_t produced_sum = 0;
    std::thread producer([&] {
        std::mt19937 rng(seed.value());
        std::int64_t written = 0;
        while (written < shape.volume) {
            const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(
                1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(shape.max_chunk)),
                shape.volume - written));
            QlChunk c = QL_TakeChunk(pipe, QL_LANE_FREE, want);
            if (QL_IsEmpty(c)) {
                if (stalled()) return;
                continue;
            }
            if (rng() % 4 == 0) { // keep only a part and give the rest back
                QlChunk rest{c.ptr + c.len / 2, c.len - c.len / 2};
                QL_ReturnChunk(pipe, QL_LANE_FREE, rest);
                c.len /= 2;
                if (c.len == 0) continue;
            }
            std::memcpy(c.ptr, pattern.data() + written % kPeriod, static_cast<std::size_t>(c.len));
            produced_sum += byte_sum(c.ptr, c.len);
            written += c.len;
            QL_AppendChunk(pipe, QL_LANE_DATA, c);
        }
    });

    std::mt19937 rng(seed.value() ^ 0x9E3779B9u);
    std::int64_t read = 0;
    std::int64_t first_bad = -1;
    std::uint64_t consumed_sum = 0;
    while (read < shape.volume && first_bad < 0) {
        QlChunk c =
            QL_TakeChunk(pipe, QL_LANE_DATA,
                         static_cast<std::int32_t>(1 + rng() % static_cast<std::uint32_t>(shape.max_chunk)));
        if (QL_IsEmpty(c)) {
            if (stalled()) break;
            continue;
        }
        if (rng() % 4 == 0) {
            QlChunk rest{c.ptr + c.len / 2, c.len - c.len / 2};
            QL_ReturnChunk(pipe, QL_LANE_DATA, rest);
            c.len /= 2;
            if (c.len == 0) continue;
        }
        const std::uint8_t* expected = pattern.data() + read % kPeriod;
        if (std::memcmp(c.ptr, expected, static_cast<std::size_t>(c.len)) != 0) {
            first_bad = read + (std::mismatch(c.ptr, c.ptr + c.len, expected).first - c.ptr);
        }
        consumed_sum += byte_sum(c.ptr, c.len);
        read += c.len;
        QL_AppendChunk(pipe, QL_LANE_FREE, c);
    }
    stop = true;
    producer.join();

    EXPECT_EQ(first_bad, -1) << "first wrong byte at stream position " << first_bad;
    EXPECT_EQ(read, shape.volume);
    EXPECT_EQ(consumed_sum, produced_sum);
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_DATA), 0) << "nothing left over";
    EXPECT_EQ(QL_LaneBytes(pipe, QL_LANE_FREE), shape.size);
    EXPECT_TRUE(errors.take().empty());
    QL_Destroy(pipe);
    QLRBF_Finish();
}

INSTANTIATE_TEST_SUITE_P(Shapes, RingPipeStress,
                         testing::Values(
                             // The tools' pipe: 512 KiB with a 64 KiB mirror zone, 1 GiB through it.
                             Shape{"ToolPipe1GiB", 0x80000, 0x10000, std::int64_t{1} << 30, 40000},
                             // A small odd-sized ring wraps on almost every chunk.
                             Shape{"SmallOddRing", 4093, 1021, std::int64_t{64} << 20, 1500}),
                         [](const testing::TestParamInfo<Shape>& test) {
                             return std::string(test.param.name);
                         });

} // namespace
