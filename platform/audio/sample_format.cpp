#include "platform/audio/sample_format.h"

#include "platform/format/byte_order.h"

#include <cstring>

namespace sondrel::audio {
namespace {

// Adding and taking away 1.5 * 2^52 leaves a double rounded to a whole number in the
// current rounding mode (nearest, ties to even), for any magnitude below 2^51 (strict
// IEEE arithmetic: never build this with -ffast-math). This keeps the loops free of
// library calls, so the compiler can vectorise them.
constexpr double kRoundMagic = 6755399441055744.0;

// x clipped to [-1, 1] and scaled to full scale, rounded to nearest (ties to even):
// -1.0 gives the most negative value, +1.0 the most positive one.
template <int Bits> inline std::int32_t ToInt(float x) {
    constexpr double kScale = double(std::int64_t{1} << (Bits - 1));
    constexpr double kMax = kScale - 1.0;
    double v = x;
    if (!(v == v)) v = 0.0; // NaN
    v *= kScale;
    v = v > kMax ? kMax : (v < -kScale ? -kScale : v);
    return static_cast<std::int32_t>((v + kRoundMagic) - kRoundMagic);
}

} // namespace

void ConvertSamples(const float* in, std::size_t count, SampleFormat f, std::uint8_t* out) {
    switch (f) {
    case SampleFormat::kU8:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(ToInt<8>(in[i]) + 128);
        return;
    case SampleFormat::kS16:
        for (std::size_t i = 0; i < count; ++i) {
            bytes::WriteLe16(out + 2 * i, static_cast<std::uint16_t>(ToInt<16>(in[i])));
        }
        return;
    case SampleFormat::kS24:
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint32_t>(ToInt<24>(in[i]));
            out[3 * i] = static_cast<std::uint8_t>(v);
            out[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            out[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        }
        return;
    case SampleFormat::kS32:
        for (std::size_t i = 0; i < count; ++i) {
            bytes::WriteLe32(out + 4 * i, static_cast<std::uint32_t>(ToInt<32>(in[i])));
        }
        return;
    case SampleFormat::kF32:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, &in[i], sizeof v);
            bytes::WriteLe32(out + 4 * i, v);
        }
        return;
    }
}

} // namespace sondrel::audio
