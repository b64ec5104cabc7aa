// Writes small WAVE and AIFF files with the marker chunks that common audio tools
// cannot write (cue points, labels, texts, sampler loops, AIFF markers and instrument
// loops): for the encoder tool's tests and for the bundled sample. Chunks are built
// as byte strings and put together explicitly, so a test can also make damaged files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace riff_fixture {

using Bytes = std::vector<std::uint8_t>;

enum class Order { kLittle, kBig }; // RIFF is little-endian, AIFF big-endian

void Put16(Bytes& out, std::uint32_t v, Order order);
void Put32(Bytes& out, std::uint32_t v, Order order);

// One chunk: tag, size (the body's length unless `size` overrides it), body, and a pad
// byte after an odd body.
[[nodiscard]] Bytes MakeChunk(const char (&tag)[5], const Bytes& body, Order order);
[[nodiscard]] Bytes MakeChunkWithSize(const char (&tag)[5], std::uint32_t size, const Bytes& body,
                                      Order order);

// A container: "RIFF"/"WAVE" or "FORM"/"AIFF" around the chunks, its size from their length.
[[nodiscard]] Bytes RiffFile(const std::vector<Bytes>& chunks);
[[nodiscard]] Bytes AiffFile(const std::vector<Bytes>& chunks);

struct CuePoint {
    std::uint32_t id = 0;
    std::uint32_t position = 0; // samples; written to both position fields
    std::string label;          // empty: no label
};

struct SampleLoop {
    std::uint32_t id = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0; // last sample of the loop
};

struct AiffMarker {
    std::uint16_t id = 0;
    std::uint32_t position = 0;
    std::string name;
};

// Chunk bodies and whole chunks of the marker kinds.
[[nodiscard]] Bytes CueChunk(const std::vector<CuePoint>& points);
[[nodiscard]] Bytes LabelList(const std::vector<CuePoint>& points); // LIST "adtl" with one labl per label
[[nodiscard]] Bytes LtxtChunk(std::uint32_t id, std::uint32_t length, const std::string& text);
[[nodiscard]] Bytes SmplChunk(const std::vector<SampleLoop>& loops);
[[nodiscard]] Bytes MarkChunk(const std::vector<AiffMarker>& markers);
[[nodiscard]] Bytes InstChunk(std::int16_t sustain_mode);

// 16-bit PCM chunks of interleaved samples.
[[nodiscard]] Bytes WaveFmt(std::uint16_t channels, std::uint32_t sample_rate);
[[nodiscard]] Bytes WaveData(const std::vector<std::int16_t>& interleaved);
[[nodiscard]] Bytes AiffComm(std::uint16_t channels, std::uint32_t frames, std::uint32_t sample_rate);
[[nodiscard]] Bytes AiffSsnd(const std::vector<std::int16_t>& interleaved);

// Puts `chunks` at the end of a WAVE or AIFF file's container and corrects its size.
// False when `file` does not begin with a RIFF or FORM container.
[[nodiscard]] bool AppendChunks(Bytes& file, const std::vector<Bytes>& chunks);

// The material of the loop tools' tests: mono noise (-9000..9000), `intro` samples of it, then a
// stretch of `stretch` samples played twice, then `intro` more; the stretch is drawn first, so a
// seed gives the same samples as before this helper held it.
[[nodiscard]] std::vector<std::int16_t> NoiseAroundARepeat(std::uint32_t seed, std::uint32_t intro,
                                                           std::uint32_t stretch);

[[nodiscard]] bool ReadFile(const std::string& path, Bytes* out);
[[nodiscard]] bool WriteFile(const std::string& path, const Bytes& bytes);

} // namespace riff_fixture
