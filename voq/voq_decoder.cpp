#include "voq/voq_decoder.h"

#include <algorithm>

namespace voq {

namespace {

[[nodiscard]] std::int16_t Clamp16(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

// A 4-bit two's complement code.
[[nodiscard]] std::int32_t SignExtend4(unsigned nibble) {
    return static_cast<std::int32_t>(nibble & 0x7) - static_cast<std::int32_t>(nibble & 0x8);
}

} // namespace

void DecodeBlockCodes(const std::uint8_t* codes, std::int32_t scale, Coefficients k, History& history,
                      std::int16_t out[kSamplesPerBlock]) {
    std::int32_t h1 = history.h1;
    std::int32_t h2 = history.h2;
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
        const unsigned byte = codes[i / 2];
        const std::int32_t code = SignExtend4(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
        // The sum is shifted once; the encoder's reconstruction does the same.
        const std::int32_t prediction = (k.c1 * h1 + k.c2 * h2) >> 12;
        const std::int16_t sample = Clamp16(prediction + code * scale);
        out[i] = sample;
        h2 = h1;
        h1 = sample;
    }
    history.h1 = static_cast<std::int16_t>(h1);
    history.h2 = static_cast<std::int16_t>(h2);
}

StreamDecoder::StreamDecoder(const ScrambleValues& scramble) : scramble_values_(scramble) {}

DecodeStatus StreamDecoder::StartStream(std::span<const std::uint8_t> in, std::size_t& consumed) {
    switch (ParseHeader(in, header_)) {
    case HeaderStatus::kNeedMore:
        needed_ = in.size() < kBasicFieldsSize ? kBasicFieldsSize
                                               : std::size_t{ReadBe16(in.data() + kOffSignatureOffset)} + kSignatureOffsetToData;
        return DecodeStatus::kNeedInput;
    case HeaderStatus::kNotVoq: return DecodeStatus::kNotVoq;
    case HeaderStatus::kUnsupported: return DecodeStatus::kUnsupported;
    case HeaderStatus::kOk: break;
    }
    const HeaderFields& h = header_.fields;
    scrambled_ = (h.flags & kFlagScrambled) != 0;
    if (scrambled_ && scramble_values_.IsZero()) return DecodeStatus::kKeyRequired;
    scramble_ = ScrambleSequence(scramble_values_);
    coefficients_ = ComputeCoefficients(h.cutoff, h.sample_rate);
    for (std::size_t ch = 0; ch < 2; ++ch) history_[ch] = {h.history[ch][0], h.history[ch][1]};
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
        const std::size_t n_out = samples_in_ >= total ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kSamplesPerBlock, total - samples_in_));
        if ((out.size() - out_used) / channels < n_out) {
            r.status = DecodeStatus::kOutputFull;
            return r;
        }
        std::int16_t pcm[kSamplesPerBlock];
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const std::uint8_t* block = p + ch * kBlockSize;
            std::uint16_t word = ReadBe16(block + kBlockOffScaleWord);
            if (scrambled_) word ^= scramble_.Next();
            DecodeBlockCodes(block + kBlockOffCodes, ScaleFromWord(word), coefficients_, history_[ch], pcm);
            for (std::size_t i = 0; i < n_out; ++i) out[out_used + i * channels + ch] = pcm[i];
        }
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
