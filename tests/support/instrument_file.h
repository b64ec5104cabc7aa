// Files with loops written and read by libsndfile's instrument calls: the side of the loop
// tests that no code of ours wrote. Loop ends are libsndfile's: the first frame after the
// loop (it converts the sampler chunk's inclusive end on the way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool_test {

enum class LoopMode { kForward, kBackward, kAlternating };

struct InstrumentLoop {
    LoopMode mode = LoopMode::kForward;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// Writes 16-bit `samples` (interleaved) as a WAVE (smpl chunk) or AIFF (INST and MARK chunks)
// file with `loops`; fails the test when libsndfile cannot.
void WriteLoopedFile(const std::string& path, bool aiff, unsigned channels, std::uint32_t sample_rate,
                     const std::vector<std::int16_t>& samples, const std::vector<InstrumentLoop>& loops);

// The loops libsndfile finds in the file (none when it has no instrument data).
std::vector<InstrumentLoop> ReadLoops(const std::string& path);

} // namespace tool_test
