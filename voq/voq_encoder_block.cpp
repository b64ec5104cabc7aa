#include "voq/voq_encoder_block.h"

#include <algorithm>

namespace voq {

namespace {

[[nodiscard]] inline std::int32_t Clamp16(std::int32_t v) { return std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX); }

// The open-loop pass: the largest absolute residual when each sample is predicted from
// the two source samples before it, each product shifted on its own.
[[nodiscard]] inline std::int32_t LargestResidual(Coefficients k, History history, const std::int16_t* s) {
    // x[0..1] is the history, x[2..33] the block, so every prediction reads the array.
    std::int32_t x[kSamplesPerBlock + 2];
    x[0] = history.h2;
    x[1] = history.h1;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) x[i + 2] = s[i];
    std::int32_t m = 0;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int32_t p = ((k.c2 * x[i]) >> 12) + ((k.c1 * x[i + 1]) >> 12);
        const std::int32_t r = Clamp16(x[i + 2] - p);
        m = std::max(m, r < 0 ? -r : r);
    }
    return m;
}

[[nodiscard]] inline std::int32_t ScaleOf(std::int32_t m) {
    const std::int32_t q = (m - 1) / 7 + 1; // truncating: 1 for m = 0
    return std::clamp<std::int32_t>(q, 1, kMaxScale);
}

[[nodiscard]] inline double FactorOf(std::int32_t m) {
    return m == 0 ? double{kNormalisedPeak} : double{kNormalisedPeak} / m;
}

// The bounds of the normalised residual v = trunc(clamp16(r) * F), clamped to 16 bits,
// taken on the unclamped product: rounding is monotonic, so clamping r * F between
// the rounded products of the 16-bit limits gives the same double as clamping r first.
struct NormalisedRange {
    double low;
    double high;
};

[[nodiscard]] inline NormalisedRange RangeOf(double factor) {
    return {std::max(double{INT16_MIN} * factor, double{INT16_MIN}), std::min(double{INT16_MAX} * factor, double{INT16_MAX})};
}

// Codes round half away from zero: (v + 2340) / 4681 for v >= 0 and (v - 2340) / 4681 for
// v < 0, both truncating. For integers the second equals the floor of (v + 2340) / 4681,
// as does the first, so one floor division serves both signs: shifted by 8 steps to stay
// positive, it is an unsigned division by a constant.
inline constexpr std::int32_t kCodeOffset = 8;
static_assert(INT16_MIN + kQuantRounding + kCodeOffset * kQuantStep > 0);
// |v| <= 32768 gives a code within -7..7, and 4096 * 7 fits 16 bits: the clamps of the
// code to -8..7 and of the step to 16 bits can never bite, so they are not done.
static_assert((32768 + kQuantRounding) / kQuantStep <= 7);
static_assert(kMaxScale * 7 <= INT16_MAX);

// One closed-loop step: the code of `sample` predicted from the reconstruction history
// (h1, h2), which moves on to the decoded sample. This chain of operations bounds the
// encoder's speed, so it carries no branch and no clamp that can be folded away.
[[nodiscard]] inline std::int32_t QuantiseStep(Coefficients k, std::int32_t sample, std::int32_t scale, double factor,
                                               NormalisedRange range, std::int32_t& h1, std::int32_t& h2) {
    const std::int32_t a1 = k.c1 * h1;
    const std::int32_t a2 = k.c2 * h2;
    // h2's terms are known a step early; only h1's lie on the chain.
    const std::int32_t r = (sample - (a2 >> 12)) - (a1 >> 12);
    const double x = std::min(std::max(r * factor, range.low), range.high);
    const auto v = static_cast<std::int32_t>(x);
    const auto steps = static_cast<std::int32_t>(static_cast<std::uint32_t>(v + kQuantRounding + kCodeOffset * kQuantStep) / kQuantStep);
    const std::int32_t code = steps - kCodeOffset;
    const std::int32_t out = Clamp16(((a1 + a2) >> 12) - kCodeOffset * scale + scale * steps);
    h2 = h1;
    h1 = out;
    return code;
}

inline void PackCodes(const std::int32_t* codes, std::uint8_t* out) {
    for (std::size_t j = 0; j < kBlockCodeBytes; ++j) {
        out[j] = static_cast<std::uint8_t>(((codes[2 * j] & 0x0F) << 4) | (codes[2 * j + 1] & 0x0F));
    }
}

} // namespace

std::int32_t EncodeBlock(Coefficients k, History& history, const std::int16_t* samples, std::uint8_t* codes,
                         std::int16_t* reconstruction) {
    const std::int32_t m = LargestResidual(k, history, samples);
    const std::int32_t scale = ScaleOf(m);
    const double factor = FactorOf(m);
    const NormalisedRange range = RangeOf(factor);
    std::int32_t h1 = history.h1;
    std::int32_t h2 = history.h2;
    std::int32_t code[kSamplesPerBlock];
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        code[i] = QuantiseStep(k, samples[i], scale, factor, range, h1, h2);
        if (reconstruction != nullptr) reconstruction[i] = static_cast<std::int16_t>(h1);
    }
    history.h1 = static_cast<std::int16_t>(h1);
    history.h2 = static_cast<std::int16_t>(h2);
    PackCodes(code, codes);
    return scale;
}

void EncodeBlockPair(Coefficients k, History& history0, History& history1, const std::int16_t* samples0,
                     const std::int16_t* samples1, std::uint8_t* codes0, std::uint8_t* codes1, std::int32_t& scale0,
                     std::int32_t& scale1) {
    const std::int32_t m0 = LargestResidual(k, history0, samples0);
    const std::int32_t m1 = LargestResidual(k, history1, samples1);
    scale0 = ScaleOf(m0);
    scale1 = ScaleOf(m1);
    const double factor0 = FactorOf(m0);
    const double factor1 = FactorOf(m1);
    const NormalisedRange range0 = RangeOf(factor0);
    const NormalisedRange range1 = RangeOf(factor1);
    std::int32_t h01 = history0.h1, h02 = history0.h2;
    std::int32_t h11 = history1.h1, h12 = history1.h2;
    std::int32_t code0[kSamplesPerBlock];
    std::int32_t code1[kSamplesPerBlock];
    // The two loops depend on nothing of each other: side by side, one fills the
    // other's latency.
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        code0[i] = QuantiseStep(k, samples0[i], scale0, factor0, range0, h01, h02);
        code1[i] = QuantiseStep(k, samples1[i], scale1, factor1, range1, h11, h12);
    }
    history0 = {static_cast<std::int16_t>(h01), static_cast<std::int16_t>(h02)};
    history1 = {static_cast<std::int16_t>(h11), static_cast<std::int16_t>(h12)};
    PackCodes(code0, codes0);
    PackCodes(code1, codes1);
}

std::uint16_t StoredScaleWord(std::int32_t scale, const std::uint8_t* codes, ScrambleSequence& scramble) {
    const std::uint16_t v = scramble.Next();
    if (std::all_of(codes, codes + kBlockCodeBytes, [](std::uint8_t b) { return b == 0; })) return 0;
    return static_cast<std::uint16_t>((scale - 1) ^ v);
}

} // namespace voq
