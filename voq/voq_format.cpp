/*
 * Converts between HeaderFields and the big-endian bytes that frame a stream: the header, the
 * coded blocks and the closing end block. The writers fill buffers that the caller owns, and no
 * state is kept between calls, so the caller must place the pieces in stream order. Whether the
 * stream loops decides both the header size and the padding of the end block. Reading goes the
 * other way through ParseHeader, which leans on the VOQ_ functions for decoding and then decides
 * whether the stream is one this code supports.
 */
#include "voq/voq_format.h"

#include "voq/voq_header.h"

#include <algorithm>
#include <cstring>

namespace voq {

// Tests run in order and the first match wins, so a foreign encoding type is reported even if the
// channel count is wrong too. The final message is returned without testing its two values, so
// call this only for a header already rejected.
std::string UnsupportedReason(const std::uint8_t* p) {
    const unsigned type = p[kOffEncodingType];
    if (type >= kFirstForeignEncodingType) {
        return "encoding type " + std::to_string(type) +
               " is another codec; only VOQ ADPCM streams (encoding types below 5) can be decoded";
    }
    const unsigned channels = p[kOffChannels];
    if (channels < 1 || channels > 2) {
        return "a stream of " + std::to_string(channels) +
               " channels cannot be decoded (only mono or stereo)";
    }
    return "blocks of " + std::to_string(p[kOffBlockSize]) + " bytes with " +
           std::to_string(p[kOffBitsPerSample]) + " bits per sample cannot be decoded (only 18 and 4)";
}

std::size_t EndBlockLength(std::uint64_t bytes_before, bool looped) {
    if (!looped) return kEndBlockSize;
    // The smallest multiple of the alignment that still leaves room for a whole block.
    const std::uint64_t end =
        (bytes_before + kEndBlockSize + kLoopedStreamAlign - 1) / kLoopedStreamAlign * kLoopedStreamAlign;
    // Lies between kEndBlockSize and kEndBlockSize + kLoopedStreamAlign - 1. With an illustrative
    // alignment of 100 and end block of 18, 190 bytes before give 307 / 100 * 100 = 300, hence a
    // length of 110: stopping at 200 would leave only 10.
    return static_cast<std::size_t>(end - bytes_before);
}

std::size_t HeaderSize(const HeaderFields& h) {
    return h.has_loop ? kLoopedHeaderSize : kEncoderHeaderSize;
}

// Returns the bytes written, or 0 with `out` untouched when it is too small.
std::size_t WriteHeader(const HeaderFields& h, std::span<std::uint8_t> out) {
    const std::size_t size = HeaderSize(h);
    if (out.size() < size) return 0;
    std::uint8_t* p = out.data();
    // Clears the bytes that no field below covers, so the output never carries over old buffer
    // contents.
    std::memset(p, 0, size);
    WriteBe16(p + kOffStartMarker, kHeaderCtrlCode);
    WriteBe16(p + kOffSignatureOffset, static_cast<std::uint16_t>(size - kSignatureOffsetToData));
    p[kOffEncodingType] = h.encoding_type;
    p[kOffBlockSize] = h.block_size;
    p[kOffBitsPerSample] = h.bits_per_sample;
    p[kOffChannels] = h.channels;
    WriteBe32(p + kOffSampleRate, h.sample_rate);
    WriteBe32(p + kOffTotalSamples, h.total_samples);
    WriteBe16(p + kOffCutoff, h.cutoff);
    p[kOffVersion] = h.version;
    p[kOffFlags] = h.flags;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t k = 0; k < 2; ++k) {
            // Channel by channel, two bytes a word: ch 1, k 0 lands at offset 4. The cast keeps
            // the two's complement bits, so -2 is stored as 0xFFFE.
            WriteBe16(p + kOffHistory + (ch * 2 + k) * 2, static_cast<std::uint16_t>(h.history[ch][k]));
        }
    }
    if (h.has_loop) {
        std::uint8_t* b = p + kV4LoopBase;
        WriteBe16(b + kLoopOffLeadingPad, h.leading_pad);
        WriteBe16(b + kLoopOffCount, kLoopCountAccepted);
        WriteBe16(b + kLoopOffIndex, 0);
        WriteBe16(b + kLoopOffType, kLoopTypeWritten);
        WriteBe32(b + kLoopOffStartSample, h.loop.start_sample);
        WriteBe32(b + kLoopOffStartByte, h.loop.start_byte);
        WriteBe32(b + kLoopOffEndSample, h.loop.end_sample);
        WriteBe32(b + kLoopOffEndByte, h.loop.end_byte);
    }
    // The signature ends exactly where the data area begins.
    std::copy(kSignature.begin(), kSignature.end(), p + size - kSignatureSize);
    return size;
}

void WriteBlock(std::uint8_t* out, std::uint16_t stored_scale_word, const std::uint8_t* codes) {
    WriteBe16(out + kBlockOffScaleWord, stored_scale_word);
    std::memcpy(out + kBlockOffCodes, codes, kBlockCodeBytes);
}

// `length` must be at least kEndBlockHeadSize, or the subtraction below wraps; the stored value
// counts only the bytes after the head and must fit 16 bits.
void WriteEndBlock(std::uint8_t* out, std::size_t length) {
    std::memset(out, 0, length);
    WriteBe16(out + kEndOffCode, kEndCtrlCode);
    WriteBe16(out + kEndOffLength, static_cast<std::uint16_t>(length - kEndBlockHeadSize));
}

HeaderStatus ParseHeader(std::span<const std::uint8_t> in, ParsedHeader& out) {
    const std::uint8_t* p = in.data();
    // With fewer than two bytes the marker cannot be judged yet, so the decision falls to the
    // decode call below.
    if (in.size() >= 2 && ReadBe16(p) != kHeaderCtrlCode) return HeaderStatus::kNotVoq;
    VoqHeaderInfo basic;
    if (VOQ_DecodeHeaderInfo(p, in.size(), &basic) != 0) return HeaderStatus::kNeedMore;
    const std::size_t size = basic.data_offset;
    // Cutoff, version and flags must be part of the header to decode its stream.
    if (size < kOffFlags + 1) return HeaderStatus::kUnsupported;
    if (in.size() < size) return HeaderStatus::kNeedMore;

    HeaderFields& h = out.fields;
    // From here on `out` is modified; earlier returns leave it as it was. The reset also gives
    // defaults to fields not parsed here, such as the loop points.
    h = HeaderFields{};
    h.encoding_type = basic.encoding_type;
    h.block_size = basic.block_size;
    h.bits_per_sample = basic.bits_per_sample;
    h.channels = basic.channels;
    h.sample_rate = basic.sample_rate;
    h.total_samples = basic.total_samples;
    if (VOQ_GetCutoff(p, size, &h.cutoff) != 0 || VOQ_GetVersion(p, size, &h.version, &h.flags) != 0)
        return HeaderStatus::kUnsupported;
    // Before version 4, and in a header too short for it, there is no initial history (0).
    std::int16_t history[kHistoryWords];
    if (VOQ_GetHistory(p, size, history) == 0) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t k = 0; k < 2; ++k)
                h.history[ch][k] = history[ch * 2 + k];
        }
    }
    // Set before the final check, so a kUnsupported from there still leaves the fields and size
    // filled in for the caller.
    out.header_size = size;
    if (h.encoding_type >= kFirstForeignEncodingType || h.block_size != kBlockSize ||
        h.bits_per_sample != kBitsPerSample || h.channels < 1 || h.channels > 2) {
        return HeaderStatus::kUnsupported;
    }
    return HeaderStatus::kOk;
}

} // namespace voq
