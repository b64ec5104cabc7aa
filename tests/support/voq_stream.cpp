/*
 * Builds VOQ streams in memory: stray bytes if asked for, a header, blocks and an end block.
 * WriteStream lays them out and asks a callback for each block's content; the RandomStream
 * overloads supply one that fills blocks from a generator. WriteStreamFile puts a finished stream
 * on disk.
 */
#include "tests/support/voq_stream.h"

#include <fstream>
#include <stdexcept>

namespace voq_test {

std::vector<std::uint8_t> WriteStream(const voq::HeaderFields& h, const BlockWriter& block,
                                      const StreamLayout& layout) {
    std::vector<std::uint8_t> s(layout.stray_before, 0);
    const std::size_t header_at = s.size();
    // A ready-made header replaces only the header bytes; `h` still decides the channels, the end
    // block and, unless the layout gives one, the frame count.
    if (!layout.header.empty()) {
        s.insert(s.end(), layout.header.begin(), layout.header.end());
    } else {
        s.resize(header_at + voq::HeaderSize(h));
        if (voq::WriteHeader(h, std::span<std::uint8_t>(s.data() + header_at, s.size() - header_at)) !=
            voq::HeaderSize(h))
            throw std::logic_error("the VOQ header of a test stream could not be written");
    }
    // 0 is a real count and gives a stream without blocks; only a negative one falls back to the
    // header's total.
    const std::uint64_t frames =
        layout.frames >= 0 ? static_cast<std::uint64_t>(layout.frames) : voq::FrameCount(h.total_samples);
    s.reserve(s.size() + frames * h.channels * voq::kBlockSize + voq::kLoopedStreamAlign);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (unsigned ch = 0; ch < h.channels; ++ch) {
            // Zeroed each time, so bytes the callback leaves alone are 0.
            std::uint8_t b[voq::kBlockSize] = {};
            block(f, ch, b);
            s.insert(s.end(), b, b + voq::kBlockSize);
        }
    }
    // Measured from the header, so stray bytes before it do not change the length.
    const std::size_t end = voq::EndBlockLength(s.size() - header_at, h.has_loop);
    s.resize(s.size() + end);
    // The pointer is taken after the resize, which may move the buffer.
    voq::WriteEndBlock(s.data() + s.size() - end, end);
    return s;
}

std::vector<std::uint8_t> RandomStream(const voq::HeaderFields& h, std::mt19937& rng,
                                       const StreamLayout& layout) {
    return WriteStream(
        h,
        [&rng](std::uint64_t, unsigned, std::uint8_t* block) {
            // The codes are drawn before the scale word; swapping the two would change the stream
            // that a seed gives.
            std::uint8_t codes[voq::kBlockCodeBytes];
            for (std::uint8_t& c : codes)
                c = static_cast<std::uint8_t>(rng());
            voq::WriteBlock(block, static_cast<std::uint16_t>(rng() & voq::kScaleWordMask), codes);
        },
        layout);
}

std::vector<std::uint8_t> RandomStream(std::uint8_t channels, std::uint32_t sample_rate,
                                       std::uint32_t samples, std::uint32_t seed) {
    voq::HeaderFields h;
    h.channels = channels;
    h.sample_rate = sample_rate;
    h.total_samples = samples;
    std::mt19937 rng(seed);
    return RandomStream(h, rng);
}

bool WriteStreamFile(const std::string& path, const std::vector<std::uint8_t>& stream) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return static_cast<bool>(out);
}

} // namespace voq_test
