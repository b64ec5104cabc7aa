/*
 * Decodes single elements of a VOQ header, and the end block length, straight from raw bytes. Each
 * reader works alone and keeps no state: it checks the byte count, then the control code, then
 * whether the header's own signature offset leaves room for the element, and only then reads it.
 * The loop and information readers share CheckOptional, which also picks the layout by version.
 * Results are stored only on success, so a failed call leaves the caller's output as it was.
 */
#include "voq/voq_header.h"

#include "voq/voq_format.h"

#include <algorithm>

using voq::ReadBe16;
using voq::ReadBe32;

namespace {

// Reads two bytes without a bounds check, so callers must test the count first.
[[nodiscard]] bool HasStartMarker(const std::uint8_t* p) {
    return p[0] == (voq::kHeaderCtrlCode >> 8) && p[1] == (voq::kHeaderCtrlCode & 0xFF);
}

[[nodiscard]] std::uint16_t SignatureOffset(const std::uint8_t* p) {
    return ReadBe16(p + voq::kOffSignatureOffset);
}

// Base of the loop block for the header's version, after the common checks of the
// loop and information readers; -1 or -2 when they fail.
struct OptionalBase {
    int result = 0;
    std::size_t base = 0;
};

// Byte 19 must be present before the version at byte 18 is read. Exactly version 4 selects base 32
// and the first pair of limits; any other version takes base 20 and the second pair. For a loop
// block in version 4 that means at least 60 bytes given and a signature offset of at least 56.
OptionalBase CheckOptional(const std::uint8_t* p, std::size_t count, std::size_t v4_min_bytes,
                           std::uint16_t v4_min_sig, std::size_t v3_min_bytes, std::uint16_t v3_min_sig) {
    if (count <= voq::kOffFlags) return {-1};
    if (!HasStartMarker(p)) return {-2};
    const std::uint16_t sig = SignatureOffset(p);
    if (sig <= 15) return {-1};
    if (p[voq::kOffVersion] == voq::kVersion4) {
        if (count < v4_min_bytes || sig < v4_min_sig) return {-1};
        return {0, voq::kV4LoopBase};
    }
    if (count < v3_min_bytes || sig < v3_min_sig) return {-1};
    return {0, voq::kV3LoopBase};
}

} // namespace

int VOQ_DecodeHeaderInfo(const std::uint8_t* buffer, std::size_t count, VoqHeaderInfo* out) {
    if (count < voq::kBasicFieldsSize) return -1;
    if (!HasStartMarker(buffer)) return -2;
    VoqHeaderInfo h;
    // Widened to 32 bits before the addition, so an offset of 0xFFFF gives 65539 instead of
    // wrapping.
    h.data_offset = std::uint32_t{SignatureOffset(buffer)} + voq::kSignatureOffsetToData;
    h.encoding_type = buffer[voq::kOffEncodingType];
    h.block_size = buffer[voq::kOffBlockSize];
    h.bits_per_sample = buffer[voq::kOffBitsPerSample];
    h.channels = buffer[voq::kOffChannels];
    h.sample_rate = ReadBe32(buffer + voq::kOffSampleRate);
    h.total_samples = ReadBe32(buffer + voq::kOffTotalSamples);
    // For the usual 18-byte block with 4 bits per sample this is (144 - 16) / 4 = 32.
    h.samples_per_block = voq::SamplesPerBlock(h.block_size, h.bits_per_sample);
    *out = h;
    return 0;
}

int VOQ_GetCutoff(const std::uint8_t* buffer, std::size_t count, std::uint16_t* cutoff) {
    if (count <= voq::kOffCutoff + 1) return -1;
    if (!HasStartMarker(buffer)) return -2;
    // An offset of 14 puts the data area at 18, right behind the two cutoff bytes; with a smaller
    // one they would overlap it.
    if (SignatureOffset(buffer) <= 13) return -1;
    *cutoff = ReadBe16(buffer + voq::kOffCutoff);
    return 0;
}

int VOQ_GetVersion(const std::uint8_t* buffer, std::size_t count, std::uint8_t* version,
                   std::uint8_t* flags) {
    if (count < voq::kOffFlags + 1) return -1;
    if (!HasStartMarker(buffer)) return -2;
    if (SignatureOffset(buffer) < 16) return -1;
    *version = buffer[voq::kOffVersion];
    *flags = buffer[voq::kOffFlags];
    return 0;
}

int VOQ_GetHistory(const std::uint8_t* buffer, std::size_t count, std::int16_t history[4]) {
    if (count <= voq::kOffFlags || !HasStartMarker(buffer) || SignatureOffset(buffer) <= 15) return -1;
    // Comes before the length checks below, so an older header succeeds with as few as 20 bytes.
    if (buffer[voq::kOffVersion] < voq::kVersion4) {
        std::fill(history, history + voq::kHistoryWords, std::int16_t{0});
        return 0;
    }
    // The four words fill bytes 24 to 31, so 32 bytes are needed, and the smallest accepted
    // offset, 28, starts the data area at 32.
    if (count <= 31 || SignatureOffset(buffer) <= 27) return -1;
    for (std::size_t i = 0; i < voq::kHistoryWords; ++i) {
        history[i] = static_cast<std::int16_t>(ReadBe16(buffer + voq::kOffHistory + 2 * i));
    }
    return 0;
}

int VOQ_GetLoopInfo(const std::uint8_t* buffer, std::size_t count, VoqLoopInfo* out) {
    const OptionalBase at = CheckOptional(buffer, count, voq::kV4LoopMinBytes, voq::kV4LoopMinSignatureOffset,
                                          voq::kV3LoopMinBytes, voq::kV3LoopMinSignatureOffset);
    if (at.result != 0) return at.result;
    const std::uint8_t* b = buffer + at.base;
    VoqLoopInfo h;
    h.leading_pad = ReadBe16(b + voq::kLoopOffLeadingPad);
    h.loop_count = ReadBe16(b + voq::kLoopOffCount);
    // A header without a loop, where this word is 0, ends here with -2 if it is long enough to
    // pass the checks above.
    if (h.loop_count != voq::kLoopCountAccepted) return -2;
    h.loop_index = ReadBe16(b + voq::kLoopOffIndex);
    h.loop_type = ReadBe16(b + voq::kLoopOffType);
    h.start_sample = ReadBe32(b + voq::kLoopOffStartSample);
    h.start_byte = ReadBe32(b + voq::kLoopOffStartByte);
    h.end_sample = ReadBe32(b + voq::kLoopOffEndSample);
    h.end_byte = ReadBe32(b + voq::kLoopOffEndByte);
    *out = h;
    return 0;
}

int VOQ_GetAinfInfo(const std::uint8_t* buffer, std::size_t count, VoqAinfInfo* out) {
    const OptionalBase at = CheckOptional(buffer, count, voq::kV4InfoMinBytes, voq::kV4InfoMinSignatureOffset,
                                          voq::kV3InfoMinBytes, voq::kV3InfoMinSignatureOffset);
    if (at.result != 0) return at.result;
    // Any nonzero count moves the information block behind the loop block, even one that
    // VOQ_GetLoopInfo rejects. In version 4 the block starts at 32 + 4 = 36 without a loop and at
    // 32 + 24 = 56 with one, where it needs 88 bytes, more than the minimum of 72.
    const bool looped = ReadBe16(buffer + at.base + voq::kLoopOffCount) != 0;
    const std::size_t block = at.base + (looped ? voq::kInfoOffsetWithLoop : voq::kInfoOffsetNoLoop);
    // Behind a loop block the information block ends past the minimum byte count:
    // it must lie within the bytes given.
    if (block + voq::kInfoBlockSize > count) return -1;
    const std::uint8_t* b = buffer + block;
    // The tag is what tells an information block from other bytes in this place, so a mismatch
    // gives -2 before any field is read.
    if (!std::equal(voq::kInfoTag.begin(), voq::kInfoTag.end(), b + voq::kInfoOffTag)) return -2;
    VoqAinfInfo h;
    h.length = ReadBe32(b + voq::kInfoOffLength);
    std::copy(b + voq::kInfoOffIdentifier, b + voq::kInfoOffIdentifier + voq::kInfoIdentifierSize,
              h.identifier);
    h.volume = ReadBe16(b + voq::kInfoOffVolume);
    h.pan[0] = static_cast<std::int16_t>(ReadBe16(b + voq::kInfoOffPan0));
    h.pan[1] = static_cast<std::int16_t>(ReadBe16(b + voq::kInfoOffPan1));
    *out = h;
    return 0;
}

// The stored value leaves out the first four bytes: an 18-byte end block holds 14, and 14 + 4
// gives 18 again.
int VOQ_GetFooterLength(const std::uint8_t* buffer, std::size_t count, std::uint32_t* length) {
    if (count < voq::kBasicFieldsSize) return -1;
    if (buffer[0] != (voq::kEndCtrlCode >> 8) || buffer[1] != (voq::kEndCtrlCode & 0xFF)) return -2;
    *length = std::uint32_t{ReadBe16(buffer + voq::kEndOffLength)} + voq::kEndBlockHeadSize;
    return 0;
}
