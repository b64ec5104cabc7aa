#include "voq/voq_encoder_block.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VOQ_TRIAL_OCTET 1
#endif

namespace voq {

namespace {

[[nodiscard]] inline std::int32_t Clamp16(std::int32_t v) {
    return std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX);
}

// The open-loop pass: the largest absolute residual when each sample is predicted from
// the two source samples before it, each product shifted on its own.
[[nodiscard]] inline std::int32_t LargestResidual(Coefficients k, History history, const std::int16_t* s) {
#if defined(__SSE2__)
    // Eight samples at a time: 32-bit products from 16-bit halves, the residuals clamped
    // by a saturating pack, and their extremes (|-32768| does not fit 16 bits). The samples
    // one and two before each come from the eight before them in the register (the history
    // before the first eight), not through memory.
    const __m128i c1 = _mm_set1_epi16(k.c1);
    const __m128i c2 = _mm_set1_epi16(k.c2);
    __m128i high = _mm_setzero_si128();
    __m128i low = _mm_setzero_si128();
    __m128i before = _mm_setr_epi16(0, 0, 0, 0, 0, 0, history.h2, history.h1);
    for (std::size_t i = 0; i < kSamplesPerBlock; i += 8) {
        const __m128i sample = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i h1 = _mm_or_si128(_mm_slli_si128(sample, 2), _mm_srli_si128(before, 14));
        const __m128i h2 = _mm_or_si128(_mm_slli_si128(sample, 4), _mm_srli_si128(before, 12));
        before = sample;
        const __m128i lo1 = _mm_mullo_epi16(h1, c1), hi1 = _mm_mulhi_epi16(h1, c1);
        const __m128i lo2 = _mm_mullo_epi16(h2, c2), hi2 = _mm_mulhi_epi16(h2, c2);
        const __m128i p_first = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo2, hi2), 12),
                                              _mm_srai_epi32(_mm_unpacklo_epi16(lo1, hi1), 12));
        const __m128i p_second = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(lo2, hi2), 12),
                                               _mm_srai_epi32(_mm_unpackhi_epi16(lo1, hi1), 12));
        const __m128i s_first = _mm_srai_epi32(_mm_unpacklo_epi16(sample, sample), 16);
        const __m128i s_second = _mm_srai_epi32(_mm_unpackhi_epi16(sample, sample), 16);
        const __m128i r = _mm_packs_epi32(_mm_sub_epi32(s_first, p_first), _mm_sub_epi32(s_second, p_second));
        high = _mm_max_epi16(high, r);
        low = _mm_min_epi16(low, r);
    }
    high = _mm_max_epi16(high, _mm_srli_si128(high, 8));
    low = _mm_min_epi16(low, _mm_srli_si128(low, 8));
    high = _mm_max_epi16(high, _mm_srli_si128(high, 4));
    low = _mm_min_epi16(low, _mm_srli_si128(low, 4));
    high = _mm_max_epi16(high, _mm_srli_si128(high, 2));
    low = _mm_min_epi16(low, _mm_srli_si128(low, 2));
    return std::max<std::int32_t>(
        static_cast<std::int16_t>(_mm_extract_epi16(high, 0)),
        -static_cast<std::int32_t>(static_cast<std::int16_t>(_mm_extract_epi16(low, 0))));
#else
    // x[0..1] is the history, x[2..33] the block, so every prediction reads the array.
    std::int16_t x[kSamplesPerBlock + 2];
    x[0] = history.h2;
    x[1] = history.h1;
    std::copy(s, s + kSamplesPerBlock, x + 2);
    std::int32_t m = 0;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int32_t p = ((k.c2 * x[i]) >> 12) + ((k.c1 * x[i + 1]) >> 12);
        const std::int32_t r = Clamp16(x[i + 2] - p);
        m = std::max(m, r < 0 ? -r : r);
    }
    return m;
#endif
}

[[nodiscard]] inline std::int32_t ScaleOf(std::int32_t m) {
    const std::int32_t q = (m - 1) / 7 + 1; // truncating: 1 for m = 0
    return std::clamp<std::int32_t>(q, 1, kMaxScale);
}

// 4096 * 7 fits 16 bits: the clamp of the step scale * code to 16 bits never bites.
static_assert(kMaxScale * 7 <= INT16_MAX);

// One closed-loop step: the code of `sample` predicted from the reconstruction history
// (h1, h2), which moves on to the decoded sample. This chain bounds the encoder's speed.
[[nodiscard]] inline std::int32_t QuantiseStep(Coefficients k, std::int32_t sample,
                                               const BlockQuantiser& quantiser, std::int32_t& h1,
                                               std::int32_t& h2) {
    const std::int32_t a1 = k.c1 * h1;
    const std::int32_t a2 = k.c2 * h2;
    // h2's terms are known a step early; only h1's lie on the chain. The residual is not
    // clamped: the quantiser gives every residual beyond 16 bits the code of the limit.
    const std::int32_t r = (sample - (a2 >> 12)) - (a1 >> 12);
    const std::int32_t code = quantiser.Code(r);
    const std::int32_t out = Clamp16(((a1 + a2) >> 12) + quantiser.scale() * code);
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

// The code magnitude reaches j (1..7) where v >= T = 4681 j - 2340, that is (T > 0) where
// the double x = |r| * F >= T; 16-bit clamps of r and v never meet these T. x grows with
// |r|, so the threshold is the smallest integer a with fl(a * F) >= T. As F is within a
// few units in the last place of 32767 / M, and a * 32767 / M is a fraction with the
// denominator 32767 (never within 1e-5 of an integer unless it is one), that a is
// c = ceil(T * M / 32767) or, when c * F rounds below T, c + 1; for M from 1 to 32768 no
// product c * F rounds below T (the tests try every M), and for M = 0 (F = 32767) the
// threshold is 1. Every residual of 32767 or more reaches all seven (the largest
// threshold is at most 30429), as the clamped computation does.
BlockQuantiser::BlockQuantiser(std::int32_t largest_residual) : scale_(ScaleOf(largest_residual)) {
    for (std::int32_t j = 1; j <= 7; ++j) {
        const std::int32_t t = kQuantStep * j - kQuantRounding;
        threshold_[j - 1] = std::max((t * largest_residual + kNormalisedPeak - 1) / kNormalisedPeak, 1);
    }
}

std::int32_t EncodeBlock(Coefficients k, History& history, const std::int16_t* samples, std::uint8_t* codes,
                         std::int16_t* reconstruction) {
    const BlockQuantiser quantiser(LargestResidual(k, history, samples));
    std::int32_t h1 = history.h1;
    std::int32_t h2 = history.h2;
    std::int32_t code[kSamplesPerBlock];
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        code[i] = QuantiseStep(k, samples[i], quantiser, h1, h2);
        if (reconstruction != nullptr) reconstruction[i] = static_cast<std::int16_t>(h1);
    }
    history.h1 = static_cast<std::int16_t>(h1);
    history.h2 = static_cast<std::int16_t>(h2);
    PackCodes(code, codes);
    return quantiser.scale();
}

#if defined(__SSE2__)
// One step of QuantiseStep in every 32-bit lane, whose history is the 16-bit pair (h1, h2):
// c1 and c2 hold (c1, 0) and (0, c2) pairs, scale (scale, 0), at_least and at_most the lanes'
// thresholds on both sides (r >= t where r > t - 1, r <= -t where 1 - t > r), so that no
// magnitude and sign are needed. Gives the decoded sample before its 16-bit clamp, and `code`.
[[gnu::always_inline]] inline __m128i ClosedLoopStep(__m128i h, __m128i s, __m128i c1, __m128i c2,
                                                     const __m128i* at_least, const __m128i* at_most,
                                                     __m128i scale, __m128i& code) {
    const __m128i a1 = _mm_madd_epi16(h, c1);
    const __m128i a2 = _mm_madd_epi16(h, c2);
    const __m128i r = _mm_sub_epi32(_mm_sub_epi32(s, _mm_srai_epi32(a2, 12)), _mm_srai_epi32(a1, 12));
    __m128i step[7];
    for (int j = 0; j < 7; ++j) {
        step[j] = _mm_sub_epi32(_mm_cmpgt_epi32(at_most[j], r), _mm_cmpgt_epi32(r, at_least[j]));
    }
    code = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(step[0], step[1]), _mm_add_epi32(step[2], step[3])),
                         _mm_add_epi32(_mm_add_epi32(step[4], step[5]), step[6]));
    return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(a1, a2), 12), _mm_madd_epi16(code, scale));
}
#endif

void EncodeBlockPair(Coefficients k, History& history0, History& history1, const std::int16_t* samples0,
                     const std::int16_t* samples1, std::uint8_t* codes0, std::uint8_t* codes1,
                     std::int32_t& scale0, std::int32_t& scale1, std::int16_t* reconstruction0,
                     std::int16_t* reconstruction1) {
#if defined(__SSE2__)
    const BlockQuantiser quantiser0(LargestResidual(k, history0, samples0));
    const BlockQuantiser quantiser1(LargestResidual(k, history1, samples1));
    scale0 = quantiser0.scale();
    scale1 = quantiser1.scale();
    std::int32_t code0[kSamplesPerBlock];
    std::int32_t code1[kSamplesPerBlock];
    // The two closed loops run side by side in the two lanes of one register; every
    // operation matches a step of QuantiseStep:
    //   history: 16-bit pairs (h1, h2) per lane, so one multiply-add gives a product;
    //   code: the thresholds compared with r on both sides (no magnitude and sign);
    //   the 16-bit clamp of the output: a saturating pack.
    const __m128i c1 = _mm_setr_epi16(k.c1, 0, k.c1, 0, 0, 0, 0, 0);
    const __m128i c2 = _mm_setr_epi16(0, k.c2, 0, k.c2, 0, 0, 0, 0);
    const __m128i scale = _mm_setr_epi16(static_cast<std::int16_t>(scale0), 0,
                                         static_cast<std::int16_t>(scale1), 0, 0, 0, 0, 0);
    __m128i at_least[7]; // -1 in a lane where r >= threshold: r > threshold - 1
    __m128i at_most[7];  // -1 in a lane where r <= -threshold: -threshold + 1 > r
    for (int j = 1; j <= 7; ++j) {
        at_least[j - 1] = _mm_setr_epi32(quantiser0.threshold(j) - 1, quantiser1.threshold(j) - 1, 0, 0);
        at_most[j - 1] = _mm_setr_epi32(1 - quantiser0.threshold(j), 1 - quantiser1.threshold(j), 0, 0);
    }
    __m128i h = _mm_setr_epi16(history0.h1, history0.h2, history1.h1, history1.h2, 0, 0, 0, 0);
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const __m128i s = _mm_unpacklo_epi32(_mm_cvtsi32_si128(samples0[i]), _mm_cvtsi32_si128(samples1[i]));
        __m128i code;
        const __m128i out = ClosedLoopStep(h, s, c1, c2, at_least, at_most, scale, code);
        // New pairs (out, previous h1): the saturated outputs beside the old h1 words.
        const __m128i previous = _mm_shufflelo_epi16(h, _MM_SHUFFLE(3, 3, 2, 0));
        h = _mm_unpacklo_epi16(_mm_packs_epi32(out, out), previous);
        if (reconstruction0 != nullptr) {
            reconstruction0[i] = static_cast<std::int16_t>(_mm_extract_epi16(h, 0));
            reconstruction1[i] = static_cast<std::int16_t>(_mm_extract_epi16(h, 2));
        }
        code0[i] = _mm_cvtsi128_si32(code);
        code1[i] = _mm_cvtsi128_si32(_mm_shuffle_epi32(code, _MM_SHUFFLE(3, 2, 1, 1)));
    }
    history0 = {static_cast<std::int16_t>(_mm_extract_epi16(h, 0)),
                static_cast<std::int16_t>(_mm_extract_epi16(h, 1))};
    history1 = {static_cast<std::int16_t>(_mm_extract_epi16(h, 2)),
                static_cast<std::int16_t>(_mm_extract_epi16(h, 3))};
    PackCodes(code0, codes0);
    PackCodes(code1, codes1);
#else
    scale0 = EncodeBlock(k, history0, samples0, codes0, reconstruction0);
    scale1 = EncodeBlock(k, history1, samples1, codes1, reconstruction1);
#endif
}

// What the trial kernels load into their registers, lane by lane: the thresholds on both sides
// of each code magnitude, the scale as the 16-bit pair (scale, 0) (scale < 2^15) and the
// history as the pair (h1, h2); and what they give back.
template <int kLanes> struct TrialLanes {
    TrialLanes(Coefficients k, const History* history, const std::int16_t* const* samples) {
        for (int l = 0; l < kLanes; ++l) {
            largest[l] = LargestResidual(k, history[l], samples[l]);
            scale[l] = ScaleOf(largest[l]);
            h[l] = static_cast<std::int32_t>((static_cast<std::uint32_t>(history[l].h2) << 16) |
                                             static_cast<std::uint16_t>(history[l].h1));
        }
    }
    // at_least and at_most, lane by lane from BlockQuantiser.
    void FillThresholds() {
        for (int l = 0; l < kLanes; ++l) {
            const BlockQuantiser q(largest[l]);
            for (int j = 1; j <= 7; ++j) {
                at_least[j - 1][l] = q.threshold(j) - 1;
                at_most[j - 1][l] = 1 - q.threshold(j);
            }
        }
    }
    // The histories from h, and the squared errors from sums (lanes 0, 2, ... in sums[0], the
    // odd ones in sums[1]) added to squared_error.
    void Finish(History* history, const std::int64_t (*sums)[std::size_t{kLanes / 2}],
                std::int64_t* squared_error) const {
        for (int l = 0; l < kLanes; ++l) {
            squared_error[l] += sums[l % 2][l / 2];
            const auto pair = static_cast<std::uint32_t>(h[l]);
            history[l] = {static_cast<std::int16_t>(pair & 0xFFFF), static_cast<std::int16_t>(pair >> 16)};
        }
    }

    std::int32_t at_least[7][std::size_t{kLanes}]; // -1 in a lane where r >= threshold: r > threshold - 1
    std::int32_t at_most[7][std::size_t{kLanes}];  // -1 in a lane where r <= -threshold: -threshold + 1 > r
    alignas(32) std::int32_t largest[std::size_t{kLanes}]; // the open-loop pass's largest residual
    std::int32_t scale[std::size_t{kLanes}];
    std::int32_t h[std::size_t{kLanes}];
};

void TrialBlocksQuad(Coefficients k, History* history, const std::int16_t* const* samples,
                     std::int64_t* squared_error) {
    constexpr int kLanes = 4;
#if defined(__SSE2__)
    // As EncodeBlockPair, in all four lanes: per lane the history (h1, h2) as a 16-bit pair,
    // the code from comparisons with the thresholds on both sides, the clamp a saturating pack.
    TrialLanes<kLanes> lanes(k, history, samples);
    lanes.FillThresholds();
    const auto load = [](const std::int32_t* v) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    };
    __m128i at_least[7], at_most[7];
    for (int j = 0; j < 7; ++j) {
        at_least[j] = load(lanes.at_least[j]);
        at_most[j] = load(lanes.at_most[j]);
    }
    const __m128i scale = load(lanes.scale);
    const __m128i c1 = _mm_set1_epi32(static_cast<std::uint16_t>(k.c1));
    const __m128i c2 = _mm_set1_epi32(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(k.c2)) << 16));
    const __m128i low_word = _mm_set1_epi32(0xFFFF);
    __m128i h = load(lanes.h);
    // The squared errors in 64 bits: lanes 0 and 2 in `even`, 1 and 3 in `odd` (|e| < 2^16, so
    // e * e fits an unsigned product of the 32-bit magnitudes).
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const __m128i s = _mm_setr_epi32(samples[0][i], samples[1][i], samples[2][i], samples[3][i]);
        __m128i code;
        const __m128i o = ClosedLoopStep(h, s, c1, c2, at_least, at_most, scale, code);
        const __m128i o16 = _mm_packs_epi32(o, o);
        const __m128i pair = _mm_unpacklo_epi16(o16, o16); // (o, o) in every lane, clamped
        h = _mm_or_si128(_mm_slli_epi32(h, 16), _mm_and_si128(pair, low_word));
        const __m128i e = _mm_sub_epi32(s, _mm_srai_epi32(pair, 16));
        const __m128i sign = _mm_srai_epi32(e, 31);
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(e, sign), sign);
        even = _mm_add_epi64(even, _mm_mul_epu32(magnitude, magnitude));
        const __m128i high = _mm_srli_epi64(magnitude, 32);
        odd = _mm_add_epi64(odd, _mm_mul_epu32(high, high));
    }
    alignas(16) std::int64_t sums[2][2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums[0]), even);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums[1]), odd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.h), h);
    lanes.Finish(history, sums, squared_error);
#else
    for (int l = 0; l < kLanes; ++l) {
        std::uint8_t codes[kBlockCodeBytes];
        std::int16_t out[kSamplesPerBlock];
        EncodeBlock(k, history[l], samples[l], codes, out);
        for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
            const std::int64_t e = samples[l][i] - out[i];
            squared_error[l] += e * e;
        }
    }
#endif
}

bool HasTrialOctet() {
#if defined(VOQ_TRIAL_OCTET)
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    return wide;
#else
    return false;
#endif
}

#if defined(VOQ_TRIAL_OCTET)
// Lane for lane what TrialBlocksQuad gives, in two registers of eight lanes whose closed loops
// interleave (each alone waits on its own chain). The code of each lane is counted on the
// magnitude of r, its sign then given by r (where r is 0, so is the count); the packs work
// within each half of a register, which keeps every lane in its place.
__attribute__((target("avx2"))) void TrialBlocksOctetPair(Coefficients k, History* history,
                                                          const std::int16_t* const* samples,
                                                          std::int64_t* squared_error) {
    constexpr int kSets = 2;
    constexpr int kLanes = 8 * kSets;
    TrialLanes<kLanes> lanes(k, history, samples);
    // BlockQuantiser's thresholds in eight lanes at once: ceil(T * M / 32767), at least 1,
    // where x / 32767 is (x + (x >> 15) + 1) >> 15 for every x below 2^30 - 1 (and T * M stays
    // below 30430 * 32768). below[j]: threshold - 1, so that |r| reaches it where |r| > below.
    const __m256i one = _mm256_set1_epi32(1);
    __m256i below[kSets][7], scale[kSets], h[kSets], even[kSets], odd[kSets];
    for (int set = 0; set < kSets; ++set) {
        const __m256i largest = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.largest + 8 * set));
        for (int j = 0; j < 7; ++j) {
            const __m256i x = _mm256_add_epi32(
                _mm256_mullo_epi32(largest, _mm256_set1_epi32(kQuantStep * (j + 1) - kQuantRounding)),
                _mm256_set1_epi32(kNormalisedPeak - 1));
            const __m256i threshold = _mm256_max_epi32(
                _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(x, _mm256_srli_epi32(x, 15)), one), 15),
                one);
            below[set][j] = _mm256_sub_epi32(threshold, one);
        }
        scale[set] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.scale + 8 * set));
        h[set] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.h + 8 * set));
        even[set] = _mm256_setzero_si256();
        odd[set] = _mm256_setzero_si256();
    }
    const __m256i c1 = _mm256_set1_epi32(static_cast<std::uint16_t>(k.c1));
    const __m256i c2 = _mm256_set1_epi32(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(k.c2)) << 16));
    const __m256i low_word = _mm256_set1_epi32(0xFFFF);
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        for (int set = 0; set < kSets; ++set) {
            const std::int16_t* const* in = samples + 8 * set;
            const __m256i s = _mm256_setr_epi32(in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i],
                                                in[6][i], in[7][i]);
            const __m256i a1 = _mm256_madd_epi16(h[set], c1);
            const __m256i a2 = _mm256_madd_epi16(h[set], c2);
            const __m256i r =
                _mm256_sub_epi32(_mm256_sub_epi32(s, _mm256_srai_epi32(a2, 12)), _mm256_srai_epi32(a1, 12));
            const __m256i magnitude = _mm256_abs_epi32(r);
            __m256i step[7];
            for (int j = 0; j < 7; ++j)
                step[j] = _mm256_cmpgt_epi32(magnitude, below[set][j]);
            // -count, with the sign of r: the code negated.
            const __m256i negated = _mm256_sign_epi32(
                _mm256_add_epi32(
                    _mm256_add_epi32(_mm256_add_epi32(step[0], step[1]), _mm256_add_epi32(step[2], step[3])),
                    _mm256_add_epi32(_mm256_add_epi32(step[4], step[5]), step[6])),
                r);
            const __m256i o = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(a1, a2), 12),
                                               _mm256_madd_epi16(negated, scale[set]));
            const __m256i o16 = _mm256_packs_epi32(o, o);
            const __m256i pair = _mm256_unpacklo_epi16(o16, o16); // (o, o) in every lane, clamped
            h[set] = _mm256_or_si256(_mm256_slli_epi32(h[set], 16), _mm256_and_si256(pair, low_word));
            const __m256i e = _mm256_abs_epi32(_mm256_sub_epi32(s, _mm256_srai_epi32(pair, 16)));
            even[set] = _mm256_add_epi64(even[set], _mm256_mul_epu32(e, e));
            const __m256i high = _mm256_srli_epi64(e, 32);
            odd[set] = _mm256_add_epi64(odd[set], _mm256_mul_epu32(high, high));
        }
    }
    alignas(32) std::int64_t sums[2][kLanes / 2];
    for (int set = 0; set < kSets; ++set) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0] + 4 * set), even[set]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1] + 4 * set), odd[set]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.h + 8 * set), h[set]);
    }
    lanes.Finish(history, sums, squared_error);
}
#else
void TrialBlocksOctetPair(Coefficients k, History* history, const std::int16_t* const* samples,
                          std::int64_t* squared_error) {
    for (int quad = 0; quad < 4; ++quad)
        TrialBlocksQuad(k, history + 4 * quad, samples + 4 * quad, squared_error + 4 * quad);
}
#endif

std::uint16_t StoredScaleWord(std::int32_t scale, const std::uint8_t* codes, ScrambleSequence& scramble) {
    const std::uint16_t v = scramble.Next();
    if (std::all_of(codes, codes + kBlockCodeBytes, [](std::uint8_t b) { return b == 0; })) return 0;
    return static_cast<std::uint16_t>((scale - 1) ^ v);
}

} // namespace voq
