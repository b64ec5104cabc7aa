// Turning the layer's 32-bit float samples into the sample formats a channel hands
// out or a WAV file holds: clipped to the full scale first, then rounded to nearest.
// Integer samples are written little-endian, byte by byte, as WAVE stores them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sondrel::audio {

enum class SampleFormat : std::uint8_t {
    kU8,  // 8-bit unsigned, 128 is silence
    kS16, // 16-bit signed
    kS24, // 24-bit signed
    kS32, // 32-bit signed integer
    kF32, // 32-bit IEEE float, not clipped
};

[[nodiscard]] constexpr int BytesPerSample(SampleFormat f) {
    switch (f) {
    case SampleFormat::kU8:
        return 1;
    case SampleFormat::kS16:
        return 2;
    case SampleFormat::kS24:
        return 3;
    case SampleFormat::kS32:
    case SampleFormat::kF32:
        return 4;
    }
    return 0;
}

// Converts count samples from in to out (BytesPerSample(f) * count bytes). A NaN
// sample becomes silence.
void ConvertSamples(const float* in, std::size_t count, SampleFormat f, std::uint8_t* out);

} // namespace sondrel::audio
