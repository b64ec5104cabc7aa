// The search behind EncodeBlockSearched, in three steps per block:
//   1. the standard encoding, which the result never falls behind;
//   2. a scan of many scales with a greedy closed loop (nearest code at each sample),
//      four candidates per vector register, first on a coarse grid around the standard
//      scale, then finely around the best of it;
//   3. a beam search of the codes at the best scales of the scan.
// Only exact squared errors, computed as the decoder computes, decide between results;
// the scan's own figures (in single precision) only rank the scales.
#include "voq/voq_encoder_hq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace voq {

namespace {

inline constexpr std::int32_t kCodeMin = -8;
inline constexpr std::int32_t kCodeMax = 7;

// How widely a block is searched. The coarse grid: the standard scale times
// 2^((j - kCoarseBelow) / kCoarseStepsPerOctave), from about a quarter of it to about one
// and a half times it (larger scales clip the block's peak; smaller ones clip most of its
// samples); then kBeamScales of the best scales get a beam search.
struct HighSearch {
    static constexpr int kCoarseCandidates = 32;
    static constexpr int kCoarseBelow = 23;
    static constexpr int kCoarseStepsPerOctave = 12;
    static constexpr int kBeamScales = 2;
};
// Twice as fine a grid and twice the beams: about 0.15 dB more for about 1.6 times the time.
struct WideSearch {
    static constexpr int kCoarseCandidates = 64;
    static constexpr int kCoarseBelow = 46;
    static constexpr int kCoarseStepsPerOctave = 24;
    static constexpr int kBeamScales = 4;
};
inline constexpr int kFineCandidates = 8; // between the best coarse scale's two neighbours
inline constexpr int kBeamWidth = 4;      // survivors kept per sample
inline constexpr int kScanLanes = 4;      // scales per vector register
inline constexpr int kScanGroup = 8;      // scales of one block side by side (two registers, or one wide one)
static_assert(HighSearch::kCoarseCandidates % 8 == 0 && WideSearch::kCoarseCandidates % 8 == 0 &&
              kFineCandidates == 8); // whole groups of kScanGroup

[[nodiscard]] inline std::int32_t Clamp16(std::int32_t v) {
    return std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX);
}

// The decoder's prediction: both products summed, then one shift.
[[nodiscard]] inline std::int32_t Predict(Coefficients k, std::int32_t h1, std::int32_t h2) {
    return (k.c1 * h1 + k.c2 * h2) >> 12;
}

// Two 16-bit words in one 32-bit lane, `low` first: a history (h1, h2) or the coefficients
// (c1, c2), so that one multiply-add of the two gives c1 * h1 + c2 * h2.
[[nodiscard]] inline std::int32_t HistoryPair(std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(high) << 16) |
                                     (static_cast<std::uint32_t>(low) & 0xFFFFu));
}

// Rounds to the nearest integer, ties to even, as the vector path's conversion does.
[[nodiscard]] inline std::int32_t RoundToInt(float x) {
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    return static_cast<std::int32_t>(std::lrint(x));
#endif
}

#if !defined(__SSE2__)
// The nearest code to residual * inverse, in single precision as the vector path computes
// it; both give the same codes.
[[nodiscard]] inline std::int32_t NearestCode(std::int32_t residual, float inverse) {
    return std::clamp(RoundToInt(static_cast<float>(residual) * inverse), kCodeMin, kCodeMax);
}
#endif

struct Choice {
    std::int32_t scale = 1;
    std::int64_t error = std::numeric_limits<std::int64_t>::max();
    std::int8_t code[kSamplesPerBlock] = {};
    std::int16_t out[kSamplesPerBlock] = {}; // what the decoder makes of it
};

[[nodiscard]] std::int64_t SquaredError(const std::int16_t* s, const std::int16_t* out) {
    std::int64_t error = 0;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int64_t e = s[i] - out[i];
        error += e * e;
    }
    return error;
}

// Decodes `code` at `scale` from `history`: the exact squared error, and the samples
// and the final history when asked for.
std::int64_t Replay(Coefficients k, History& history, const std::int16_t* s, std::int32_t scale,
                    const std::int8_t* code, std::int16_t* out = nullptr) {
    std::int32_t h1 = history.h1, h2 = history.h2;
    std::int64_t error = 0;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int32_t o = Clamp16(Predict(k, h1, h2) + scale * code[i]);
        const std::int64_t e = s[i] - o;
        error += e * e;
        h2 = h1;
        h1 = o;
        if (out != nullptr) out[i] = static_cast<std::int16_t>(o);
    }
    history = {static_cast<std::int16_t>(h1), static_cast<std::int16_t>(h2)};
    return error;
}

#if !defined(__SSE2__)
// The greedy closed loop at one scale: the nearest code at each sample.
void GreedyCodes(Coefficients k, History history, const std::int16_t* s, std::int32_t scale,
                 std::int8_t* code) {
    const float inverse = 1.0f / static_cast<float>(scale);
    std::int32_t h1 = history.h1, h2 = history.h2;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int32_t p = Predict(k, h1, h2);
        const std::int32_t c = NearestCode(s[i] - p, inverse);
        code[i] = static_cast<std::int8_t>(c);
        h2 = h1;
        h1 = Clamp16(p + scale * c);
    }
}
#endif

// Squared errors (single precision) of the greedy closed loop at kVectors * kScanLanes
// scales; each group of kScanGroup scales has its own block (history[g], s[g]). Every
// register advances by one sample before any goes on to the next, so the loops'
// latencies overlap instead of adding up.
template <int kVectors>
void ScanScales(Coefficients k, const History* history, const std::int16_t* const* s,
                const std::int32_t* scales, float* error) {
#if defined(__SSE2__)
    static_assert(kVectors % 2 == 0);
    // Per lane one scale; the history as a pair of 16-bit words (h1 low, h2 high) so that one
    // multiply-add gives c1 * h1 + c2 * h2 exactly. Registers go in twos, so that each
    // saturating pack serves two.
    const __m128i coefficients = _mm_set1_epi32(HistoryPair(k.c1, k.c2));
    const __m128i code_min = _mm_set1_epi16(kCodeMin);
    const __m128i code_max = _mm_set1_epi16(kCodeMax);
    const __m128i low_word = _mm_set1_epi32(0xFFFF);
    __m128i scale[std::size_t{kVectors}], h[std::size_t{kVectors}];
    __m128 inverse[std::size_t{kVectors}], sum[std::size_t{kVectors}];
    for (int v = 0; v < kVectors; ++v) {
        scale[v] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(scales + v * kScanLanes)); // (scale, 0) pairs
        inverse[v] = _mm_div_ps(_mm_set1_ps(1.0f), _mm_cvtepi32_ps(scale[v]));
        const History& start = history[v * kScanLanes / kScanGroup];
        h[v] = _mm_set1_epi32(HistoryPair(start.h1, start.h2));
        sum[v] = _mm_setzero_ps();
    }
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        for (int v = 0; v < kVectors; v += 2) {
            const __m128i sample = _mm_set1_epi32(s[v * kScanLanes / kScanGroup][i]);
            __m128i p[2], c32[2], o[2];
            for (int u = 0; u < 2; ++u) {
                p[u] = _mm_srai_epi32(_mm_madd_epi16(h[v + u], coefficients), 12);
                const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sample, p[u])), inverse[v + u]);
                c32[u] = _mm_cvtps_epi32(x);
            }
            const __m128i c16 =
                _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(c32[0], c32[1]), code_min), code_max);
            c32[0] = _mm_srai_epi32(_mm_unpacklo_epi16(c16, c16), 16);
            c32[1] = _mm_srai_epi32(_mm_unpackhi_epi16(c16, c16), 16);
            for (int u = 0; u < 2; ++u)
                o[u] = _mm_add_epi32(p[u], _mm_madd_epi16(c32[u], scale[v + u]));
            const __m128i o16 = _mm_packs_epi32(o[0], o[1]); // the decoder's clamp
            o[0] = _mm_srai_epi32(_mm_unpacklo_epi16(o16, o16), 16);
            o[1] = _mm_srai_epi32(_mm_unpackhi_epi16(o16, o16), 16);
            for (int u = 0; u < 2; ++u) {
                h[v + u] = _mm_or_si128(_mm_slli_epi32(h[v + u], 16), _mm_and_si128(o[u], low_word));
                const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(sample, o[u]));
                sum[v + u] = _mm_add_ps(sum[v + u], _mm_mul_ps(e, e));
            }
        }
    }
    for (int v = 0; v < kVectors; ++v)
        _mm_storeu_ps(error + v * kScanLanes, sum[v]);
#else
    for (int j = 0; j < kVectors * kScanLanes; ++j) {
        std::int8_t code[kSamplesPerBlock];
        const int g = j / kScanGroup;
        GreedyCodes(k, history[g], s[g], scales[j], code);
        History h = history[g];
        error[j] = static_cast<float>(Replay(k, h, s[g], scales[j], code));
    }
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same scan with eight scales per register, for processors that have the wider
// registers: lane for lane the same operations, so the same figures.
template <int kVectors>
__attribute__((target("avx2"))) void ScanScalesWide(Coefficients k, const History* history,
                                                    const std::int16_t* const* s, const std::int32_t* scales,
                                                    float* error) {
    constexpr int kLanes = kScanGroup;
    const __m256i coefficients = _mm256_set1_epi32(HistoryPair(k.c1, k.c2));
    const __m256i code_min = _mm256_set1_epi16(kCodeMin);
    const __m256i code_max = _mm256_set1_epi16(kCodeMax);
    const __m256i low_word = _mm256_set1_epi32(0xFFFF);
    __m256i scale[std::size_t{kVectors}], h[std::size_t{kVectors}];
    __m256 inverse[std::size_t{kVectors}], sum[std::size_t{kVectors}];
    for (int v = 0; v < kVectors; ++v) {
        scale[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scales + v * kLanes));
        inverse[v] = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(scale[v]));
        h[v] = _mm256_set1_epi32(HistoryPair(history[v].h1, history[v].h2));
        sum[v] = _mm256_setzero_ps();
    }
    // Registers in twos share the packs (which work within each half, keeping lanes in place).
    constexpr int kStep = kVectors >= 2 ? 2 : 1;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        for (int v = 0; v < kVectors; v += kStep) {
            const __m256i sample[2] = {_mm256_set1_epi32(s[v][i]), _mm256_set1_epi32(s[v + kStep - 1][i])};
            __m256i p[2], c32[2], o[2];
            for (int u = 0; u < kStep; ++u) {
                p[u] = _mm256_srai_epi32(_mm256_madd_epi16(h[v + u], coefficients), 12);
                const __m256 x =
                    _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sample[u], p[u])), inverse[v + u]);
                c32[u] = _mm256_cvtps_epi32(x);
            }
            if (kStep == 1) c32[1] = c32[0];
            const __m256i c16 =
                _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(c32[0], c32[1]), code_min), code_max);
            c32[0] = _mm256_srai_epi32(_mm256_unpacklo_epi16(c16, c16), 16);
            c32[1] = _mm256_srai_epi32(_mm256_unpackhi_epi16(c16, c16), 16);
            for (int u = 0; u < kStep; ++u)
                o[u] = _mm256_add_epi32(p[u], _mm256_madd_epi16(c32[u], scale[v + u]));
            if (kStep == 1) o[1] = o[0];
            const __m256i o16 = _mm256_packs_epi32(o[0], o[1]);
            o[0] = _mm256_srai_epi32(_mm256_unpacklo_epi16(o16, o16), 16);
            o[1] = _mm256_srai_epi32(_mm256_unpackhi_epi16(o16, o16), 16);
            for (int u = 0; u < kStep; ++u) {
                h[v + u] = _mm256_or_si256(_mm256_slli_epi32(h[v + u], 16), _mm256_and_si256(o[u], low_word));
                const __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(sample[u], o[u]));
                sum[v + u] = _mm256_add_ps(sum[v + u], _mm256_mul_ps(e, e));
            }
        }
    }
    for (int v = 0; v < kVectors; ++v)
        _mm256_storeu_ps(error + v * kLanes, sum[v]);
}

[[nodiscard]] bool HasWideRegisters() {
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    return wide;
}
#define VOQ_HQ_WIDE_SCAN 1
#endif

// The scan of `kCount` scales, on the widest registers there are; group g (kScanGroup
// scales) belongs to the block s[g] from history[g].
template <int kCount>
void Scan(Coefficients k, const History* history, const std::int16_t* const* s, const std::int32_t* scales,
          float* error) {
    static_assert(kCount % kScanGroup == 0);
#if defined(VOQ_HQ_WIDE_SCAN)
    if (HasWideRegisters()) {
        ScanScalesWide<kCount / kScanGroup>(k, history, s, scales, error);
        return;
    }
#endif
    ScanScales<kCount / kScanLanes>(k, history, s, scales, error);
}

// ---- Beam search ------------------------------------------------------------------------
// After each sample the four cheapest paths survive, one per vector lane. Each survivor
// is extended by the two codes around its residual (the decoder's clamps applied), and
// the four cheapest of the eight children go on. A child is ranked by a key: its cost in
// single precision with its slot (0..3 the nearest codes, 4..7 the others, by parent) in
// the three lowest bits. Costs are never negative, so keys order as costs do and never
// tie; the four least of the eight come from sorting each half, one of them backwards,
// and taking the lesser of each pair (a bitonic merge's first step).

inline constexpr float kNeverCost = 1e30f;    // a lane without a path, or a child that repeats its sibling
inline constexpr std::uint32_t kSlotBits = 7; // the slot's bits in a key
static_assert(kBeamWidth == kScanLanes);

[[nodiscard]] inline std::uint32_t KeyBits(float key) {
    std::uint32_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return bits;
}

#if defined(__SSE2__)
[[nodiscard]] inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Sorts four keys, ascending or descending, by a network of three compare stages.
template <bool kAscending> [[nodiscard]] inline __m128 Sort4(__m128 v) {
    const __m128 first_two = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
    const __m128 even = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0));
    const auto stage = [](__m128 x, __m128 t, __m128 low_lanes) {
        const __m128 lo = _mm_min_ps(x, t), hi = _mm_max_ps(x, t);
        return kAscending ? Select(low_lanes, lo, hi) : Select(low_lanes, hi, lo);
    };
    v = stage(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)), even);         // (0 1) (2 3)
    v = stage(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)), first_two);    // (0 2) (1 3)
    return stage(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 2, 0)), first_two); // (1 2)
}
#else
template <bool kAscending> void Sort4(float* v) {
    const auto order = [](float& a, float& b) {
        const float lo = std::min(a, b), hi = std::max(a, b);
        a = kAscending ? lo : hi;
        b = kAscending ? hi : lo;
    };
    order(v[0], v[1]);
    order(v[2], v[3]);
    order(v[0], v[2]);
    order(v[1], v[3]);
    order(v[1], v[2]);
}
#endif

#if defined(__SSE2__)
// The constants of a beam step, made once per search.
struct BeamConstants {
    __m128i coefficients;
    __m128i code_min = _mm_set1_epi16(kCodeMin), code_max = _mm_set1_epi16(kCodeMax);
    __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
    __m128i cost_bits = _mm_set1_epi32(static_cast<std::int32_t>(~kSlotBits));
    __m128i slots_near = _mm_setr_epi32(0, 1, 2, 3), slots_other = _mm_setr_epi32(4, 5, 6, 7);
    __m128 never = _mm_set1_ps(kNeverCost);
};

// The eight children of one sample: the decoded samples and codes of the nearest (a) and the
// other (b) code of every survivor, and the keys of the four cheapest children in order.
struct BeamChildren {
    __m128i oa, ob, qa, qb;
    __m128 best;
};

[[gnu::always_inline]] inline BeamChildren ExtendBeam(const BeamConstants& u, __m128i h, __m128 c,
                                                      __m128i sample, __m128 inverse, __m128i scale_pair) {
    BeamChildren r;
    const __m128i p = _mm_srai_epi32(_mm_madd_epi16(h, u.coefficients), 12);
    const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sample, p)), inverse);
    const __m128i nearest = _mm_cvtps_epi32(x);
    const __m128i up = _mm_castps_si128(_mm_cmpgt_ps(x, _mm_cvtepi32_ps(nearest)));
    const __m128i other = _mm_add_epi32(_mm_sub_epi32(nearest, u.one), _mm_and_si128(up, u.two));
    const __m128i c16 = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(nearest, other), u.code_min), u.code_max);
    r.qa = _mm_srai_epi32(_mm_unpacklo_epi16(c16, c16), 16);
    r.qb = _mm_srai_epi32(_mm_unpackhi_epi16(c16, c16), 16);
    const __m128i o16 = _mm_packs_epi32(_mm_add_epi32(p, _mm_madd_epi16(r.qa, scale_pair)),
                                        _mm_add_epi32(p, _mm_madd_epi16(r.qb, scale_pair)));
    r.oa = _mm_srai_epi32(_mm_unpacklo_epi16(o16, o16), 16);
    r.ob = _mm_srai_epi32(_mm_unpackhi_epi16(o16, o16), 16);
    const __m128 ea = _mm_cvtepi32_ps(_mm_sub_epi32(sample, r.oa));
    const __m128 eb = _mm_cvtepi32_ps(_mm_sub_epi32(sample, r.ob));
    const __m128 ca = _mm_add_ps(c, _mm_mul_ps(ea, ea));
    const __m128 cb =
        Select(_mm_castsi128_ps(_mm_cmpeq_epi32(r.qa, r.qb)), u.never, _mm_add_ps(c, _mm_mul_ps(eb, eb)));
    const __m128 ka =
        _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_castps_si128(ca), u.cost_bits), u.slots_near));
    const __m128 kb =
        _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_castps_si128(cb), u.cost_bits), u.slots_other));
    r.best = _mm_min_ps(Sort4<true>(ka), Sort4<false>(kb));
    return r;
}
#endif

#if defined(__SSE2__)
// Each search's registers at its start: one path (in lane 0) from its history, at its scale.
template <int kBeams>
void StartBeams(const History* history, const std::int32_t* scales, __m128i* scale_pair, __m128* inverse,
                __m128i* h, __m128* c) {
    for (int b = 0; b < kBeams; ++b) {
        scale_pair[b] = _mm_set1_epi32(scales[b]); // (scale, 0): scale < 2^15
        inverse[b] = _mm_set1_ps(1.0f / static_cast<float>(scales[b]));
        h[b] = _mm_set1_epi32(HistoryPair(history[b].h1, history[b].h2));
        c[b] = _mm_setr_ps(0, kNeverCost, kNeverCost, kNeverCost);
    }
}
#endif

// The cheapest path of each search, traced back from its last survivors.
template <int kBeams>
void TraceBack(const std::uint8_t (*parent)[kSamplesPerBlock][kBeamWidth],
               const std::int8_t (*chosen)[kSamplesPerBlock][kBeamWidth], const float (*cost)[kBeamWidth],
               std::int8_t (*code)[kSamplesPerBlock]) {
    for (int b = 0; b < kBeams; ++b) {
        int j = static_cast<int>(std::min_element(cost[b], cost[b] + kBeamWidth) - cost[b]);
        for (std::size_t i = kSamplesPerBlock; i-- > 0;) {
            code[b][i] = chosen[b][i][j];
            j = parent[b][i][j];
        }
    }
}

#if defined(VOQ_HQ_WIDE_SCAN)
// The same searches on processors with the wider registers' permutes: the survivors are
// gathered in registers, so that nothing on the chain from one sample to the next passes
// through memory. The same keys choose the same survivors, so the same codes come out.
template <int kBeams>
__attribute__((target("avx2"))) void
BeamCodesPermuted(Coefficients k, const History* history, const std::int16_t* const* s,
                  const std::int32_t* scales, std::int8_t (*code)[kSamplesPerBlock]) {
    std::uint8_t parent[std::size_t{kBeams}][kSamplesPerBlock][kBeamWidth];
    std::int8_t chosen[std::size_t{kBeams}][kSamplesPerBlock][kBeamWidth];
    float cost[std::size_t{kBeams}][kBeamWidth];
    BeamConstants u;
    u.coefficients = _mm_set1_epi32(HistoryPair(k.c1, k.c2));
    const __m128i slot_bits = _mm_set1_epi32(static_cast<std::int32_t>(kSlotBits));
    const __m128i low_word = _mm_set1_epi32(0xFFFF);
    const __m128i low_bytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    __m128i scale_pair[std::size_t{kBeams}], h[std::size_t{kBeams}];
    __m128 inverse[std::size_t{kBeams}], c[std::size_t{kBeams}];
    StartBeams<kBeams>(history, scales, scale_pair, inverse, h, c);
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        for (int b = 0; b < kBeams; ++b) {
            const BeamChildren r =
                ExtendBeam(u, h[b], c[b], _mm_set1_epi32(s[b][i]), inverse[b], scale_pair[b]);
            // Slot 0..3: the nearest code's child of survivor slot, 4..7: the other code's of
            // survivor slot - 4; the parent's h1 comes from the survivor slot & 3.
            const __m256i slot = _mm256_castsi128_si256(_mm_and_si128(_mm_castps_si128(r.best), slot_bits));
            const __m128i out =
                _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_set_m128i(r.ob, r.oa), slot));
            const __m128i chosen_code =
                _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_set_m128i(r.qb, r.qa), slot));
            const __m128i parent_h1 = _mm_srai_epi32(_mm_slli_epi32(h[b], 16), 16);
            const __m128i from_h1 = _mm_castps_si128(
                _mm_permutevar_ps(_mm_castsi128_ps(parent_h1), _mm256_castsi256_si128(slot)));
            h[b] = _mm_or_si128(_mm_slli_epi32(from_h1, 16), _mm_and_si128(out, low_word));
            c[b] = _mm_castsi128_ps(_mm_and_si128(_mm_castps_si128(r.best), u.cost_bits));
            // The path's record, off the chain: the survivors' slots (their parents are slot & 3)
            // and codes, a byte each.
            const int slots = _mm_cvtsi128_si32(_mm_shuffle_epi8(_mm256_castsi256_si128(slot), low_bytes));
            const int codes = _mm_cvtsi128_si32(_mm_shuffle_epi8(chosen_code, low_bytes));
            std::memcpy(parent[b][i], &slots, kBeamWidth);
            std::memcpy(chosen[b][i], &codes, kBeamWidth);
            for (std::uint8_t& from : parent[b][i])
                from = static_cast<std::uint8_t>(from % kBeamWidth);
        }
    }
    for (int b = 0; b < kBeams; ++b)
        _mm_storeu_ps(cost[b], c[b]);
    TraceBack<kBeams>(parent, chosen, cost, code);
}
#endif

// kBeams beam searches side by side (their loops' latencies overlap), search b over the
// block s[b] from history[b] at scales[b]: the codes of each one's cheapest path.
template <int kBeams>
void BeamCodes(Coefficients k, const History* history, const std::int16_t* const* s,
               const std::int32_t* scales, std::int8_t (*code)[kSamplesPerBlock]) {
#if defined(VOQ_HQ_WIDE_SCAN)
    if (HasWideRegisters()) {
        BeamCodesPermuted<kBeams>(k, history, s, scales, code);
        return;
    }
#endif
    std::uint8_t parent[std::size_t{kBeams}][kSamplesPerBlock][kBeamWidth];
    std::int8_t chosen[std::size_t{kBeams}][kSamplesPerBlock][kBeamWidth];
    float cost[std::size_t{kBeams}][kBeamWidth];
#if defined(__SSE2__)
    BeamConstants u;
    u.coefficients = _mm_set1_epi32(HistoryPair(k.c1, k.c2));
    __m128i scale_pair[std::size_t{kBeams}], h[std::size_t{kBeams}];
    __m128 inverse[std::size_t{kBeams}], c[std::size_t{kBeams}];
    StartBeams<kBeams>(history, scales, scale_pair, inverse, h, c);
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        for (int b = 0; b < kBeams; ++b) {
            alignas(16) std::int32_t child_out[2 * kBeamWidth];
            alignas(16) std::int32_t child_code[2 * kBeamWidth];
            alignas(16) std::int32_t parent_h1[kBeamWidth];
            alignas(16) float keys[kBeamWidth];
            const BeamChildren r =
                ExtendBeam(u, h[b], c[b], _mm_set1_epi32(s[b][i]), inverse[b], scale_pair[b]);
            _mm_store_si128(reinterpret_cast<__m128i*>(child_out), r.oa);
            _mm_store_si128(reinterpret_cast<__m128i*>(child_out + kBeamWidth), r.ob);
            _mm_store_si128(reinterpret_cast<__m128i*>(child_code), r.qa);
            _mm_store_si128(reinterpret_cast<__m128i*>(child_code + kBeamWidth), r.qb);
            _mm_store_si128(reinterpret_cast<__m128i*>(parent_h1),
                            _mm_srai_epi32(_mm_slli_epi32(h[b], 16), 16));
            _mm_store_ps(keys, r.best);
            std::int32_t next[kBeamWidth];
            for (int j = 0; j < kBeamWidth; ++j) {
                const std::uint32_t slot = KeyBits(keys[j]) & kSlotBits;
                const std::uint32_t from = slot % kBeamWidth;
                parent[b][i][j] = static_cast<std::uint8_t>(from);
                chosen[b][i][j] = static_cast<std::int8_t>(child_code[slot]);
                next[j] = HistoryPair(child_out[slot], parent_h1[from]);
            }
            h[b] = _mm_setr_epi32(next[0], next[1], next[2], next[3]);
            c[b] = _mm_castsi128_ps(_mm_and_si128(_mm_castps_si128(r.best), u.cost_bits));
        }
    }
    for (int b = 0; b < kBeams; ++b)
        _mm_storeu_ps(cost[b], c[b]);
#else
    for (int b = 0; b < kBeams; ++b) {
        const std::int32_t scale = scales[b];
        const float inverse = 1.0f / static_cast<float>(scale);
        std::int32_t h1[kBeamWidth], h2[kBeamWidth];
        std::fill(h1, h1 + kBeamWidth, history[b].h1);
        std::fill(h2, h2 + kBeamWidth, history[b].h2);
        std::fill(cost[b], cost[b] + kBeamWidth, kNeverCost);
        cost[b][0] = 0;
        for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
            std::int32_t child_out[2 * kBeamWidth], child_code[2 * kBeamWidth], parent_h1[kBeamWidth];
            float ka[kBeamWidth], kb[kBeamWidth];
            const auto key = [](float cost_value, std::uint32_t slot) {
                const std::uint32_t bits = (KeyBits(cost_value) & ~kSlotBits) | slot;
                float out;
                std::memcpy(&out, &bits, sizeof out);
                return out;
            };
            for (int j = 0; j < kBeamWidth; ++j) {
                const std::int32_t p = Predict(k, h1[j], h2[j]);
                const float x = static_cast<float>(s[b][i] - p) * inverse;
                const std::int32_t nearest = RoundToInt(x);
                const std::int32_t other = nearest + (x > static_cast<float>(nearest) ? 1 : -1);
                const std::int32_t qa = std::clamp(nearest, kCodeMin, kCodeMax);
                const std::int32_t qb = std::clamp(other, kCodeMin, kCodeMax);
                const std::int32_t oa = Clamp16(p + scale * qa), ob = Clamp16(p + scale * qb);
                const auto ea = static_cast<float>(s[b][i] - oa), eb = static_cast<float>(s[b][i] - ob);
                ka[j] = key(cost[b][j] + ea * ea, static_cast<std::uint32_t>(j));
                kb[j] = key(qa == qb ? kNeverCost : cost[b][j] + eb * eb,
                            static_cast<std::uint32_t>(j + kBeamWidth));
                child_out[j] = oa;
                child_out[j + kBeamWidth] = ob;
                child_code[j] = qa;
                child_code[j + kBeamWidth] = qb;
                parent_h1[j] = h1[j];
            }
            Sort4<true>(ka);
            Sort4<false>(kb);
            for (int j = 0; j < kBeamWidth; ++j) {
                const float best = std::min(ka[j], kb[j]);
                const std::uint32_t slot = KeyBits(best) & kSlotBits;
                const std::uint32_t from = slot % kBeamWidth;
                parent[b][i][j] = static_cast<std::uint8_t>(from);
                chosen[b][i][j] = static_cast<std::int8_t>(child_code[slot]);
                h1[j] = child_out[slot];
                h2[j] = parent_h1[from];
                const std::uint32_t bits = KeyBits(best) & ~kSlotBits;
                std::memcpy(&cost[b][j], &bits, sizeof bits);
            }
        }
    }
#endif
    TraceBack<kBeams>(parent, chosen, cost, code);
}

void UnpackCodes(const std::uint8_t* packed, std::int8_t* code) {
    for (std::size_t j = 0; j < kBlockCodeBytes; ++j) {
        code[2 * j] = static_cast<std::int8_t>(static_cast<std::int8_t>(packed[j]) >> 4);
        code[2 * j + 1] = static_cast<std::int8_t>(static_cast<std::int8_t>(packed[j] << 4) >> 4);
    }
}

void PackCodes(const std::int8_t* code, std::uint8_t* packed) {
    for (std::size_t j = 0; j < kBlockCodeBytes; ++j)
        packed[j] = static_cast<std::uint8_t>(((code[2 * j] & 0x0F) << 4) | (code[2 * j + 1] & 0x0F));
}

// Keeps `codes` at `scale` in `best` when they decode with less error.
void Consider(Coefficients k, const History& history, const std::int16_t* s, std::int32_t scale,
              const std::int8_t* code, Choice& best) {
    History h = history;
    std::int16_t out[kSamplesPerBlock];
    const std::int64_t error = Replay(k, h, s, scale, code, out);
    if (error >= best.error) return;
    best.error = error;
    best.scale = scale;
    std::copy(code, code + kSamplesPerBlock, best.code);
    std::copy(out, out + kSamplesPerBlock, best.out);
}

template <typename Plan> const std::array<float, Plan::kCoarseCandidates>& CoarseFactors() {
    static const std::array<float, Plan::kCoarseCandidates> factors = [] {
        std::array<float, Plan::kCoarseCandidates> f{};
        for (int j = 0; j < Plan::kCoarseCandidates; ++j)
            f[static_cast<std::size_t>(j)] = static_cast<float>(
                std::exp2((j - Plan::kCoarseBelow) / static_cast<double>(Plan::kCoarseStepsPerOctave)));
        return f;
    }();
    return factors;
}

} // namespace

std::int64_t BlockSquaredError(Coefficients k, History history, const std::int16_t* samples,
                               const std::uint8_t* codes, std::int32_t scale) {
    std::int8_t code[kSamplesPerBlock];
    UnpackCodes(codes, code);
    return Replay(k, history, samples, scale, code);
}

namespace {

// The search for kBlocks independent blocks at once (the channels of a frame), their
// stages side by side.
template <typename Plan, int kBlocks>
void SearchBlocks(Coefficients k, History* history, const std::int16_t* const* samples,
                  std::uint8_t* const* codes, std::int32_t* scale, std::int16_t* const* reconstruction) {
    constexpr int kCoarseCandidates = Plan::kCoarseCandidates;
    constexpr int kBeamScales = Plan::kBeamScales;
    Choice best[std::size_t{kBlocks}];
    bool search = false;
    for (int b = 0; b < kBlocks; ++b) {
        History h = history[b];
        std::uint8_t packed[kBlockCodeBytes];
        best[b].scale = EncodeBlock(k, h, samples[b], packed, best[b].out);
        UnpackCodes(packed, best[b].code);
        best[b].error = SquaredError(samples[b], best[b].out);
        search = search || best[b].error > 0;
    }
    if (search) {
        // Per block: the coarse grid around the standard scale, then the scales between the
        // best one's neighbours; the fine scans of all blocks run side by side.
        constexpr int kCandidates = kCoarseCandidates + kFineCandidates;
        std::int32_t scales[std::size_t{kBlocks}][std::size_t{kCandidates}];
        float error[std::size_t{kBlocks}][std::size_t{kCandidates}];
        std::int32_t fine[std::size_t{kBlocks * kFineCandidates}];
        float fine_error[std::size_t{kBlocks * kFineCandidates}];
        History fine_history[std::size_t{kBlocks}];
        const std::int16_t* fine_samples[std::size_t{kBlocks}];
        const auto& factors = CoarseFactors<Plan>();
        for (int b = 0; b < kBlocks; ++b) {
            const std::int32_t standard = best[b].scale;
            for (int j = 0; j < kCoarseCandidates; ++j) {
                scales[b][j] = std::clamp<std::int32_t>(
                    RoundToInt(static_cast<float>(standard) * factors[static_cast<std::size_t>(j)]), 1,
                    kMaxScale);
            }
            History groups_history[std::size_t{kCoarseCandidates / kScanGroup}];
            const std::int16_t* groups_samples[std::size_t{kCoarseCandidates / kScanGroup}];
            std::fill(groups_history, groups_history + kCoarseCandidates / kScanGroup, history[b]);
            std::fill(groups_samples, groups_samples + kCoarseCandidates / kScanGroup, samples[b]);
            Scan<kCoarseCandidates>(k, groups_history, groups_samples, scales[b], error[b]);
            const int at =
                static_cast<int>(std::min_element(error[b], error[b] + kCoarseCandidates) - error[b]);
            const std::int32_t low = scales[b][std::max(at - 1, 0)];
            const std::int32_t high = scales[b][std::min(at + 1, kCoarseCandidates - 1)];
            // Where the neighbours leave no room, the fine scales repeat them (and lose no time).
            for (int j = 0; j < kFineCandidates; ++j) {
                fine[b * kFineCandidates + j] =
                    low + static_cast<std::int32_t>((std::int64_t{high - low} * (2 * j + 1)) /
                                                    (2 * kFineCandidates));
            }
            fine_history[b] = history[b];
            fine_samples[b] = samples[b];
        }
        static_assert(kFineCandidates == kScanGroup);
        Scan<kBlocks * kFineCandidates>(k, fine_history, fine_samples, fine, fine_error);
        // The best scales of each block's scan, each scale once while there are enough.
        std::int32_t picked[std::size_t{kBlocks * kBeamScales}];
        History beam_history[std::size_t{kBlocks * kBeamScales}];
        const std::int16_t* beam_samples[std::size_t{kBlocks * kBeamScales}];
        for (int b = 0; b < kBlocks; ++b) {
            std::copy(fine + b * kFineCandidates, fine + (b + 1) * kFineCandidates,
                      scales[b] + kCoarseCandidates);
            std::copy(fine_error + b * kFineCandidates, fine_error + (b + 1) * kFineCandidates,
                      error[b] + kCoarseCandidates);
            std::int32_t* mine = picked + b * kBeamScales;
            for (int round = 0; round < kBeamScales; ++round) {
                int at = -1;
                for (int j = 0; j < kCandidates; ++j) {
                    if (std::find(mine, mine + round, scales[b][j]) != mine + round) continue;
                    if (at < 0 || error[b][j] < error[b][at]) at = j;
                }
                mine[round] = at < 0 ? mine[0] : scales[b][at];
                beam_history[b * kBeamScales + round] = history[b];
                beam_samples[b * kBeamScales + round] = samples[b];
            }
        }
        std::int8_t code[std::size_t{kBlocks * kBeamScales}][kSamplesPerBlock];
        BeamCodes<kBlocks * kBeamScales>(k, beam_history, beam_samples, picked, code);
        for (int j = 0; j < kBlocks * kBeamScales; ++j) {
            const int b = j / kBeamScales;
            if (best[b].error > 0) Consider(k, history[b], samples[b], picked[j], code[j], best[b]);
        }
    }
    for (int b = 0; b < kBlocks; ++b) {
        PackCodes(best[b].code, codes[b]);
        if (reconstruction[b] != nullptr)
            std::copy(best[b].out, best[b].out + kSamplesPerBlock, reconstruction[b]);
        history[b] = {best[b].out[kSamplesPerBlock - 1], best[b].out[kSamplesPerBlock - 2]};
        scale[b] = best[b].scale;
    }
}

} // namespace

std::int32_t EncodeBlockSearched(Coefficients k, History& history, const std::int16_t* samples,
                                 std::uint8_t* codes, std::int16_t* reconstruction, SearchWidth width) {
    std::int32_t scale = 1;
    if (width == SearchWidth::kWide) {
        SearchBlocks<WideSearch, 1>(k, &history, &samples, &codes, &scale, &reconstruction);
    } else {
        SearchBlocks<HighSearch, 1>(k, &history, &samples, &codes, &scale, &reconstruction);
    }
    return scale;
}

void EncodeBlockPairSearched(Coefficients k, History& history0, History& history1,
                             const std::int16_t* samples0, const std::int16_t* samples1, std::uint8_t* codes0,
                             std::uint8_t* codes1, std::int32_t& scale0, std::int32_t& scale1,
                             std::int16_t* reconstruction0, std::int16_t* reconstruction1,
                             SearchWidth width) {
    History history[2] = {history0, history1};
    const std::int16_t* samples[2] = {samples0, samples1};
    std::uint8_t* codes[2] = {codes0, codes1};
    std::int16_t* reconstruction[2] = {reconstruction0, reconstruction1};
    std::int32_t scale[2];
    if (width == SearchWidth::kWide) {
        SearchBlocks<WideSearch, 2>(k, history, samples, codes, scale, reconstruction);
    } else {
        SearchBlocks<HighSearch, 2>(k, history, samples, codes, scale, reconstruction);
    }
    history0 = history[0];
    history1 = history[1];
    scale0 = scale[0];
    scale1 = scale[1];
}

} // namespace voq
