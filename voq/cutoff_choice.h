// Choosing a stream's cutoff: the header field from which the decoder derives its fixed
// predictor, which whitens the signal by (1 - c z^-1)^2, c falling from 1 at 0 Hz towards
// 0.09 at half the rate. No shortcut through the signal's spectrum predicts the result
// well: a strong predictor on bright material drives the residual beyond what the largest
// scale can code. So candidate cutoffs are tried in closed loop with the standard encoder,
// on pieces of the stream spread over its length, and the one with the least squared
// error is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace voq {

class CutoffSearch {
  public:
    // For a stream of `samples` per channel. A long stream keeps one piece in kMaxStride,
    // and no more than kMaxPieces (so memory and time stay bounded); a shorter one more, so
    // that at least kMinPieces spread over it (all of a short one).
    explicit CutoffSearch(std::uint64_t samples);

    // The next `count` samples of channel `channel` (0 or 1), in stream order.
    void Add(std::size_t channel, const std::int16_t* samples, std::size_t count);

    // Runs work(argument, i) for every i in [0, n), side by side where the owner can, and
    // returns when all have returned. The search itself starts no thread.
    using Runner = void (*)(void* context, int n, void (*work)(void* argument, int i), void* argument);

    // The cutoff (0 Hz up to half of `sample_rate`) whose stream decodes with the least
    // squared error over the pieces; kDefaultCutoff unless another does better. With a
    // runner the trials, and parts of each, run side by side; the choice is the same.
    [[nodiscard]] std::uint16_t Choose(std::uint32_t sample_rate, Runner runner = nullptr,
                                       void* context = nullptr) const;

    static constexpr std::size_t kPieceSamples = 1024; // 32 blocks, started like a stream
    static constexpr std::uint64_t kMaxStride = 16;
    static constexpr std::uint64_t kMinPieces = 128;
    static constexpr std::uint64_t kMaxPieces = 1024;
    // Each trial is cut into this many parts of its pieces when a runner takes them.
    static constexpr int kTrialParts = 4;

    // The memory the kept pieces take.
    [[nodiscard]] std::size_t KeptBytes() const {
        return (kept_[0].capacity() + kept_[1].capacity()) * sizeof(std::int16_t);
    }

  private:
    std::uint64_t stride_;
    std::uint64_t seen_[2] = {};        // samples of each channel so far
    std::vector<std::int16_t> kept_[2]; // the kept pieces of each channel, one after another
};

} // namespace voq
