// VOQ streams for tests and benchmarks, written with the format's own writers: stray bytes if
// asked, the header, frames of one block per channel, and the end block (up to the next sector
// when the header has a loop block). The random form fills each block with random code bytes
// and a random scale word within its mask, so no block reads as a control code.
#pragma once

#include "voq/voq_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace voq_test {

// Fills one block (kBlockSize bytes, zero on entry) of `channel` in `frame`.
using BlockWriter = std::function<void(std::uint64_t frame, unsigned channel, std::uint8_t* block)>;

struct StreamLayout {
    std::int64_t frames = -1;     // frames written; -1: as many as the header's total needs
    std::size_t stray_before = 0; // zero bytes in front of the header
    std::vector<std::uint8_t> header =
        {}; // the header's bytes, when not those the writer makes of the fields
};

[[nodiscard]] std::vector<std::uint8_t> WriteStream(const voq::HeaderFields& h, const BlockWriter& block,
                                                    const StreamLayout& layout = {});

// Blocks from `rng`: 16 code bytes, then the scale word, one draw each.
[[nodiscard]] std::vector<std::uint8_t> RandomStream(const voq::HeaderFields& h, std::mt19937& rng,
                                                     const StreamLayout& layout = {});
// A version-4 stream without a loop of `samples` per channel, its blocks drawn from `seed`.
[[nodiscard]] std::vector<std::uint8_t> RandomStream(std::uint8_t channels, std::uint32_t sample_rate,
                                                     std::uint32_t samples, std::uint32_t seed);

// Writes the bytes to `path`; false when they could not all be written.
[[nodiscard]] bool WriteStreamFile(const std::string& path, const std::vector<std::uint8_t>& stream);

} // namespace voq_test
