/*
 * Collects samples while a stream passes by, then searches for the cutoff that suits them best.
 * The constructor fixes the spacing of the kept pieces, Add copies those pieces into kept_ channel
 * by channel, and Choose, meant to be called once the samples are in, has TrialError encode them
 * again at a row of coarse candidates and then at a few around the winner.
 */
#include "voq/cutoff_choice.h"

#include "voq/voq_coefficients.h"
#include "voq/voq_encoder_block.h"
#include "voq/voq_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voq {

namespace {

inline constexpr int kCoarseCutoffs = 12;    // from kLowestCutoff to half the rate, evenly in octaves
inline constexpr int kFineCutoffs = 4;       // between the best coarse one's neighbours
inline constexpr double kLowestCutoff = 100; // Hz

// The squared error of the kept pieces at cutoff `hz`, each piece encoded as a stream of its own.
std::int64_t TrialError(const std::vector<std::int16_t>* kept, std::uint32_t hz, std::uint32_t sample_rate) {
    const Coefficients k = ComputeCoefficients(hz, sample_rate);
    std::int64_t error = 0;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::vector<std::int16_t>& s = kept[ch];
        for (std::size_t piece = 0; piece < s.size(); piece += CutoffSearch::kPieceSamples) {
            // The piece's first sample stands in for both samples before it. Kept pieces lie back
            // to back and only the stream's last one can be short, so steps of kPieceSamples land
            // on their starts.
            History h{s[piece], s[piece]};
            const std::size_t end = std::min(s.size(), piece + CutoffSearch::kPieceSamples);
            for (std::size_t at = piece; at + kSamplesPerBlock <= end; at += kSamplesPerBlock) {
                std::uint8_t codes[kBlockCodeBytes];
                std::int16_t out[kSamplesPerBlock];
                EncodeBlock(k, h, s.data() + at, codes, out);
                for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
                    const std::int64_t e = s[at + i] - out[i];
                    error += e * e;
                }
            }
        }
    }
    return error;
}

} // namespace

// The stride is at least 1, so Add can take a remainder by it. For 40,000,000 samples, 39062 whole
// pieces, the clamp gives 16 and the cap on pieces 39; the larger one holds.
CutoffSearch::CutoffSearch(std::uint64_t samples)
    : stride_(std::max(std::clamp<std::uint64_t>(samples / kPieceSamples / kMinPieces, 1, kMaxStride),
                       (samples / kPieceSamples + kMaxPieces - 1) / kMaxPieces)) {
    for (auto& k : kept_)
        k.reserve(static_cast<std::size_t>(samples / stride_ + kPieceSamples));
}

void CutoffSearch::Add(std::size_t channel, const std::int16_t* samples, std::size_t count) {
    std::uint64_t& seen = seen_[channel];
    while (count > 0) {
        const std::uint64_t piece = seen / kPieceSamples;
        const auto left =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, kPieceSamples - seen % kPieceSamples));
        if (piece % stride_ == 0) kept_[channel].insert(kept_[channel].end(), samples, samples + left);
        samples += left;
        count -= left;
        seen += left;
    }
}

std::uint16_t CutoffSearch::Choose(std::uint32_t sample_rate) const {
    const std::uint32_t highest =
        std::min<std::uint32_t>(sample_rate / 2, std::numeric_limits<std::uint16_t>::max());
    if (sample_rate == 0 || highest <= kLowestCutoff) return kDefaultCutoff;
    std::uint32_t best = kDefaultCutoff;
    // The default sets the mark, and a tie keeps the earlier candidate. With nothing kept each
    // error is 0, so the default stays.
    std::int64_t best_error = TrialError(kept_, kDefaultCutoff, sample_rate);
    const auto consider = [&](std::uint32_t hz) {
        const std::int64_t e = TrialError(kept_, hz, sample_rate);
        if (e < best_error) {
            best_error = e;
            best = hz;
        }
    };
    const double octaves = std::log2(highest / kLowestCutoff);
    const auto coarse = [&](double j) {
        // At 44100 Hz the top is 22050, and each step multiplies by about 1.63: 100, 163 and so on
        // up to 22050.
        return static_cast<std::uint32_t>(
            std::lround(kLowestCutoff * std::exp2(octaves * j / (kCoarseCutoffs - 1))));
    };
    int best_step = -1;
    for (int j = 0; j < kCoarseCutoffs; ++j) {
        const std::uint32_t before = best;
        consider(coarse(j));
        if (best != before) best_step = j;
    }
    if (best_step >= 0) {
        for (int j = 1; j <= kFineCutoffs; ++j) {
            // The offsets are -1/3, -2/3, 1/3 and 2/3 of a coarse step. Around step 0 they reach
            // below kLowestCutoff; beyond the last step the minimum holds them at half the rate.
            const double offset = (j <= kFineCutoffs / 2 ? -1.0 : 1.0) * (j % 2 == 1 ? 1.0 / 3 : 2.0 / 3);
            consider(std::min(highest, coarse(best_step + offset)));
        }
    }
    return static_cast<std::uint16_t>(best);
}

} // namespace voq
