// Decoding of VOQ streams back to 16-bit PCM: one block at a time, or a whole stream
// through an incremental decoder that takes bytes as they come (from a file or a
// pipe) and restores scrambled scale words when it is given the three scramble values.
#pragma once

#include "voq/voq_coefficients.h"
#include "voq/voq_format.h"
#include "voq/voq_scramble.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace voq {

// Prediction history of one channel: the previous output sample and the one before.
struct History {
    std::int16_t h1 = 0;
    std::int16_t h2 = 0;
};

// The scale of a block from its scale word, after any scramble value was XORed out.
[[nodiscard]] constexpr std::int32_t ScaleFromWord(std::uint16_t word) {
    return static_cast<std::int32_t>(word & kScaleWordMask) + 1;
}

// Decodes the 32 codes of one block (16 bytes) into `out`, carrying `history` on.
// `scale` is one that ScaleFromWord gives (1..0x2000).
void DecodeBlockCodes(const std::uint8_t* codes, std::int32_t scale, Coefficients k, History& history,
                      std::int16_t out[kSamplesPerBlock]);

// The two blocks of a stereo frame at once, written interleaved (channel 0 first): the
// same samples and histories as DecodeBlockCodes for each channel.
void DecodeFramePair(const std::uint8_t* codes0, std::int32_t scale0, const std::uint8_t* codes1,
                     std::int32_t scale1, Coefficients k, History& history0, History& history1,
                     std::int16_t out[2 * kSamplesPerBlock]);

enum class DecodeStatus {
    kNeedInput,   // give the bytes that were not consumed again, followed by more
    kOutputFull,  // give more room for samples
    kFinished,    // the end block was consumed; bytes after it belong to whatever follows
    kNotVoq,      // the bytes do not begin with a VOQ header
    kUnsupported, // a VOQ header of another codec or block layout, or a channel count other than 1 or 2
    kKeyRequired, // the scale words are scrambled and no scramble values were given
};

struct DecodeResult {
    std::size_t consumed = 0; // bytes of the input used
    std::size_t frames = 0;   // sample frames written (one sample per channel each)
    DecodeStatus status = DecodeStatus::kNeedInput;
};

class StreamDecoder {
  public:
    explicit StreamDecoder(const ScrambleValues& scramble = {});

    // Decodes the whole elements at the front of `in` (the header, frames, the end
    // block) and writes interleaved samples to `out`, channel 0 first. Never more than
    // the header's total sample count per channel comes out; the zero samples that
    // fill the last frame are dropped. Errors are sticky.
    [[nodiscard]] DecodeResult Decode(std::span<const std::uint8_t> in, std::span<std::int16_t> out);

    [[nodiscard]] bool header_done() const { return state_ != State::kHeader; }
    // Valid once header_done().
    [[nodiscard]] const ParsedHeader& header() const { return header_; }
    // Bytes the next element needs at least; feeding fewer gives kNeedInput.
    [[nodiscard]] std::size_t bytes_needed() const { return needed_; }
    // Samples per channel written so far.
    [[nodiscard]] std::uint64_t samples_out() const { return samples_out_; }

  private:
    enum class State { kHeader, kData, kEnd, kFinished, kFailed };

    [[nodiscard]] DecodeStatus StartStream(std::span<const std::uint8_t> in, std::size_t& consumed);

    ScrambleValues scramble_values_;
    ScrambleSequence scramble_;
    bool scrambled_ = false;
    State state_ = State::kHeader;
    DecodeStatus failure_ = DecodeStatus::kNeedInput;
    ParsedHeader header_;
    Coefficients coefficients_;
    History history_[2];
    std::uint64_t samples_in_ = 0;  // sample periods decoded, 32 per frame
    std::uint64_t samples_out_ = 0; // of them, the ones within the total
    std::size_t needed_ = kBasicFieldsSize;
};

} // namespace voq
