#include "voq/voq_decoder.h"

#include <algorithm>

namespace voq {

namespace {

// Codes of a block as code * scale * 4096, the form a decoding step adds them in:
// (x >> 12) + d equals (x + d * 4096) >> 12 for an arithmetic shift, so the shift of the
// prediction carries the step too.
void LiftedSteps(const std::uint8_t* codes, std::int32_t scale, std::int32_t out[kSamplesPerBlock]) {
    const std::int32_t lifted = scale * 4096; // scale <= 0x2000: |code * lifted| <= 2^28
    for (std::size_t j = 0; j < kBlockCodeBytes; ++j) {
        // Each nibble sign-extended as a 4-bit two's complement code, the high one first.
        const auto byte = static_cast<std::int8_t>(codes[j]);
        out[2 * j] = (byte >> 4) * lifted;
        out[2 * j + 1] = (static_cast<std::int8_t>(static_cast<std::uint8_t>(codes[j] << 4)) >> 4) * lifted;
    }
}

// One decoded sample: clamp16(((c1 * h1 + c2 * h2) >> 12) + code * scale), then the
// history moves on. In 64 bits, so that no coefficient and history can overflow the sum.
// c2 * h2 and the lifted step are known a sample early, so only c1 * h1, the add and the
// shift lie on the chain from one sample to the next; the clamp, which genuine audio
// seldom needs, is a branch and so stays off that chain.
[[nodiscard]] inline std::int64_t Step(std::int64_t c1, std::int64_t c2, std::int32_t lifted_step,
                                       std::int64_t& h1, std::int64_t& h2) {
    std::int64_t v = (c1 * h1 + (c2 * h2 + lifted_step)) >> 12;
    if (v < INT16_MIN || v > INT16_MAX) [[unlikely]] {
        v = v < 0 ? INT16_MIN : INT16_MAX;
    }
    h2 = h1;
    h1 = v;
    return v;
}

} // namespace

void DecodeBlockCodes(const std::uint8_t* codes, std::int32_t scale, Coefficients k, History& history,
                      std::int16_t out[kSamplesPerBlock]) {
    std::int32_t steps[kSamplesPerBlock];
    LiftedSteps(codes, scale, steps);
    std::int64_t h1 = history.h1;
    std::int64_t h2 = history.h2;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i)
        out[i] = static_cast<std::int16_t>(Step(k.c1, k.c2, steps[i], h1, h2));
    history.h1 = static_cast<std::int16_t>(h1);
    history.h2 = static_cast<std::int16_t>(h2);
}

void DecodeFramePair(const std::uint8_t* codes0, std::int32_t scale0, const std::uint8_t* codes1,
                     std::int32_t scale1, Coefficients k, History& history0, History& history1,
                     std::int16_t out[2 * kSamplesPerBlock]) {
    std::int32_t steps0[kSamplesPerBlock];
    std::int32_t steps1[kSamplesPerBlock];
    LiftedSteps(codes0, scale0, steps0);
    LiftedSteps(codes1, scale1, steps1);
    std::int64_t a1 = history0.h1, a2 = history0.h2;
    std::int64_t b1 = history1.h1, b2 = history1.h2;
    // The two channels' chains are independent: interleaved, each runs while the other waits.
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        out[2 * i] = static_cast<std::int16_t>(Step(k.c1, k.c2, steps0[i], a1, a2));
        out[2 * i + 1] = static_cast<std::int16_t>(Step(k.c1, k.c2, steps1[i], b1, b2));
    }
    history0 = {static_cast<std::int16_t>(a1), static_cast<std::int16_t>(a2)};
    history1 = {static_cast<std::int16_t>(b1), static_cast<std::int16_t>(b2)};
}

StreamDecoder::StreamDecoder(const ScrambleValues& scramble) : scramble_values_(scramble) {}

DecodeStatus StreamDecoder::StartStream(std::span<const std::uint8_t> in, std::size_t& consumed) {
    switch (ParseHeader(in, header_)) {
    case HeaderStatus::kNeedMore:
        needed_ = in.size() < kBasicFieldsSize
                      ? kBasicFieldsSize
                      : std::size_t{ReadBe16(in.data() + kOffSignatureOffset)} + kSignatureOffsetToData;
        return DecodeStatus::kNeedInput;
    case HeaderStatus::kNotVoq:
        return DecodeStatus::kNotVoq;
    case HeaderStatus::kUnsupported:
        return DecodeStatus::kUnsupported;
    case HeaderStatus::kOk:
        break;
    }
    const HeaderFields& h = header_.fields;
    scrambled_ = (h.flags & kFlagScrambled) != 0;
    if (scrambled_ && scramble_values_.IsZero()) return DecodeStatus::kKeyRequired;
    scramble_ = ScrambleSequence(scramble_values_);
    coefficients_ = ComputeCoefficients(h.cutoff, h.sample_rate);
    for (std::size_t ch = 0; ch < 2; ++ch)
        history_[ch] = {h.history[ch][0], h.history[ch][1]};
    consumed += header_.header_size;
    state_ = State::kData;
    return DecodeStatus::kNeedInput;
}

DecodeResult StreamDecoder::Decode(std::span<const std::uint8_t> in, std::span<std::int16_t> out) {
    DecodeResult r;
    if (state_ == State::kFailed) {
        r.status = failure_;
        return r;
    }
    if (state_ == State::kHeader) {
        r.status = StartStream(in, r.consumed);
        if (state_ == State::kHeader) {
            if (r.status != DecodeStatus::kNeedInput) {
                failure_ = r.status;
                state_ = State::kFailed;
            }
            return r;
        }
    }
    const std::size_t channels = header_.fields.channels;
    const std::size_t frame_bytes = kBlockSize * channels;
    const std::uint64_t total = header_.fields.total_samples;
    std::size_t out_used = 0;
    while (state_ == State::kData) {
        const std::uint8_t* p = in.data() + r.consumed;
        const std::size_t left = in.size() - r.consumed;
        needed_ = 2;
        if (left < 2) return r;
        std::size_t ctrl_block = channels;
        for (std::size_t ch = 0; ch < channels && ch * kBlockSize + 2 <= left; ++ch) {
            if (ReadBe16(p + ch * kBlockSize) & kCtrlCodeBit) {
                ctrl_block = ch;
                break;
            }
        }
        if (ctrl_block < channels) {
            // The end block begins here; a frame cut short by it is not output.
            r.consumed += ctrl_block * kBlockSize;
            state_ = State::kEnd;
            break;
        }
        needed_ = frame_bytes;
        if (left < frame_bytes) return r;
        const std::size_t n_out =
            samples_in_ >= total
                ? 0
                : static_cast<std::size_t>(std::min<std::uint64_t>(kSamplesPerBlock, total - samples_in_));
        if ((out.size() - out_used) / channels < n_out) {
            r.status = DecodeStatus::kOutputFull;
            return r;
        }
        std::uint16_t words[2];
        for (std::size_t ch = 0; ch < channels; ++ch) {
            words[ch] = ReadBe16(p + ch * kBlockSize + kBlockOffScaleWord);
            if (scrambled_) words[ch] ^= scramble_.Next();
        }
        // Full frames go straight to their interleaved places; the last, cut by the total,
        // through a frame of its own.
        std::int16_t last[2 * kSamplesPerBlock];
        std::int16_t* dest = n_out == kSamplesPerBlock ? out.data() + out_used : last;
        if (channels == 2) {
            DecodeFramePair(p + kBlockOffCodes, ScaleFromWord(words[0]), p + kBlockSize + kBlockOffCodes,
                            ScaleFromWord(words[1]), coefficients_, history_[0], history_[1], dest);
        } else {
            DecodeBlockCodes(p + kBlockOffCodes, ScaleFromWord(words[0]), coefficients_, history_[0], dest);
        }
        if (dest == last) std::copy_n(last, n_out * channels, out.data() + out_used);
        out_used += n_out * channels;
        r.frames += n_out;
        samples_out_ += n_out;
        samples_in_ += kSamplesPerBlock;
        r.consumed += frame_bytes;
    }
    if (state_ == State::kEnd) {
        const std::uint8_t* p = in.data() + r.consumed;
        const std::size_t left = in.size() - r.consumed;
        needed_ = kEndBlockHeadSize;
        if (left < kEndBlockHeadSize) return r;
        needed_ = std::size_t{ReadBe16(p + kEndOffLength)} + kEndBlockHeadSize;
        if (left < needed_) return r;
        r.consumed += needed_;
        needed_ = 0;
        state_ = State::kFinished;
    }
    r.status = DecodeStatus::kFinished;
    return r;
}

} // namespace voq
