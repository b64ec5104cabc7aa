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

// The squared error of pieces [first, last) of the kept ones at cutoff `hz`, each piece
// encoded as a stream of its own. The pieces go four or sixteen at a time through a kernel of as
// many lanes (which gives what EncodeBlock gives), so their closed loops overlap; the sum is the
// same. The channels' pieces take turns, so that a part of the sum speaks for all of it: once it
// exceeds `bound`, that part is returned.
std::int64_t TrialError(const std::vector<std::int16_t>* kept, std::uint32_t hz, std::uint32_t sample_rate,
                        std::size_t first, std::size_t last,
                        std::int64_t bound = std::numeric_limits<std::int64_t>::max()) {
    const Coefficients k = ComputeCoefficients(hz, sample_rate);
    constexpr int kMostLanes = 16;
    const bool octet = HasTrialOctet();
    const int lanes = octet ? 16 : 4;
    struct Piece {
        const std::int16_t* s = nullptr;
        std::size_t blocks = 0;
        History h;
    };
    std::int64_t error = 0;
    // Blocks [from, end) of a piece on one lane.
    const auto rest = [&](Piece& p, std::size_t from) {
        for (std::size_t b = from; b < p.blocks; ++b) {
            std::uint8_t codes[kBlockCodeBytes];
            std::int16_t out[kSamplesPerBlock];
            const std::int16_t* s = p.s + b * kSamplesPerBlock;
            EncodeBlock(k, p.h, s, codes, out);
            for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
                const std::int64_t e = s[i] - out[i];
                error += e * e;
            }
        }
    };
    Piece group[kMostLanes];
    int held = 0;
    const auto run_group = [&] {
        std::size_t both = group[0].blocks;
        for (int l = 1; l < lanes; ++l)
            both = std::min(both, group[l].blocks);
        History h[kMostLanes];
        std::int64_t errors[kMostLanes] = {};
        for (int l = 0; l < lanes; ++l)
            h[l] = group[l].h;
        for (std::size_t b = 0; b < both; ++b) {
            const std::int16_t* s[kMostLanes];
            for (int l = 0; l < lanes; ++l)
                s[l] = group[l].s + b * kSamplesPerBlock;
            if (octet) {
                TrialBlocksOctetPair(k, h, s, errors);
            } else {
                TrialBlocksQuad(k, h, s, errors);
            }
        }
        for (int l = 0; l < lanes; ++l) {
            error += errors[l];
            group[l].h = h[l];
            rest(group[l], both);
        }
        held = 0;
    };
    for (std::size_t piece = first * CutoffSearch::kPieceSamples; piece < last * CutoffSearch::kPieceSamples;
         piece += CutoffSearch::kPieceSamples) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const std::vector<std::int16_t>& s = kept[ch];
            if (piece >= s.size()) continue;
            const std::size_t end = std::min(s.size(), piece + CutoffSearch::kPieceSamples);
            group[held++] = {s.data() + piece, (end - piece) / kSamplesPerBlock, {s[piece], s[piece]}};
            if (held == lanes) {
                run_group();
                if (error > bound) return error;
            }
        }
    }
    for (int l = 0; l < held; ++l)
        rest(group[l], 0);
    return error;
}

// The errors of several trials: each trial's pieces in parts, the parts side by side on the
// runner; a trial's error is the sum of its parts' (the same whatever the order).
struct Trials {
    const std::vector<std::int16_t>* kept;
    std::uint32_t sample_rate;
    const std::uint32_t* hz;
    std::int64_t (*part_errors)[CutoffSearch::kTrialParts];
    std::size_t pieces;
};

void RunTrialPart(void* argument, int i) {
    const Trials& t = *static_cast<const Trials*>(argument);
    const auto trial = static_cast<std::size_t>(i / CutoffSearch::kTrialParts);
    const int part = i % CutoffSearch::kTrialParts;
    const std::size_t per = (t.pieces + CutoffSearch::kTrialParts - 1) / CutoffSearch::kTrialParts;
    const std::size_t first = per * static_cast<std::size_t>(part);
    t.part_errors[trial][part] = first < t.pieces ? TrialError(t.kept, t.hz[trial], t.sample_rate, first,
                                                               std::min(t.pieces, first + per))
                                                  : 0;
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

std::uint16_t CutoffSearch::Choose(std::uint32_t sample_rate, Runner runner, void* context) const {
    const std::uint32_t highest =
        std::min<std::uint32_t>(sample_rate / 2, std::numeric_limits<std::uint16_t>::max());
    if (sample_rate == 0 || highest <= kLowestCutoff) return kDefaultCutoff;
    const std::size_t pieces =
        (std::max(kept_[0].size(), kept_[1].size()) + kPieceSamples - 1) / kPieceSamples;
    // The errors of `count` cutoffs, in their order.
    constexpr int kMostTrials = 1 + kCoarseCutoffs;
    std::int64_t errors[kMostTrials];
    // Without a runner the trials go one after another, and each stops once its error exceeds the
    // least whole one before it (`bound` at first): it cannot win, as a cutoff wins only with a
    // smaller error than every one before it. What wins is the same.
    const auto trial_errors = [&](const std::uint32_t* hz, int count, std::int64_t bound) {
        if (runner == nullptr) {
            for (int t = 0; t < count; ++t) {
                errors[t] = TrialError(kept_, hz[t], sample_rate, 0, pieces, bound);
                bound = std::min(bound, errors[t]);
            }
            return;
        }
        std::int64_t parts[kMostTrials][kTrialParts] = {};
        Trials trials{kept_, sample_rate, hz, parts, pieces};
        runner(context, count * kTrialParts, RunTrialPart, &trials);
        for (int t = 0; t < count; ++t) {
            errors[t] = 0;
            for (const std::int64_t e : parts[t])
                errors[t] += e;
        }
    };
    const double octaves = std::log2(highest / kLowestCutoff);
    const auto coarse = [&](double j) {
        return static_cast<std::uint32_t>(
            std::lround(kLowestCutoff * std::exp2(octaves * j / (kCoarseCutoffs - 1))));
    };
    // The default first, then the coarse steps; a later cutoff wins only with a smaller error.
    std::uint32_t hz[kMostTrials] = {kDefaultCutoff};
    for (int j = 0; j < kCoarseCutoffs; ++j)
        hz[1 + j] = coarse(j);
    trial_errors(hz, kMostTrials, std::numeric_limits<std::int64_t>::max());
    std::uint32_t best = kDefaultCutoff;
    std::int64_t best_error = errors[0];
    int best_step = -1;
    for (int j = 0; j < kCoarseCutoffs; ++j) {
        if (errors[1 + j] < best_error) {
            best_error = errors[1 + j];
            best = hz[1 + j];
            best_step = j;
        }
    }
    if (best_step >= 0) {
        // Between the best coarse step's neighbours, in the same order of precedence.
        std::uint32_t fine[kFineCutoffs];
        for (int j = 1; j <= kFineCutoffs; ++j) {
            const double offset = (j <= kFineCutoffs / 2 ? -1.0 : 1.0) * (j % 2 == 1 ? 1.0 / 3 : 2.0 / 3);
            fine[j - 1] = std::min(highest, coarse(best_step + offset));
        }
        trial_errors(fine, kFineCutoffs, best_error);
        for (int j = 0; j < kFineCutoffs; ++j) {
            if (errors[j] < best_error) {
                best_error = errors[j];
                best = fine[j];
            }
        }
    }
    return static_cast<std::uint16_t>(best);
}

} // namespace voq
