// Byte layout of a VOQ stream: a big-endian header that ends with the signature
// "(c)NUV", 18-byte blocks of 32 four-bit codes per channel interleaved by frame, and
// an end block. This is the one definition that writers and readers share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/format/byte_order.h"

namespace voq {

// ---- Byte order: every multi-byte value of a stream is big-endian ------------------

using sondrel::bytes::ReadBe16;
using sondrel::bytes::ReadBe32;
using sondrel::bytes::WriteBe16;
using sondrel::bytes::WriteBe32;

// ---- Control codes ------------------------------------------------------------------

inline constexpr std::uint16_t kHeaderCtrlCode = 0x8000; // first word of every header
inline constexpr std::uint16_t kEndCtrlCode = 0x8001;    // first word of the end block
inline constexpr std::uint16_t kCtrlCodeBit = 0x8000;    // set in a control code, clear in every scale word

// ---- Header: fixed fields -------------------------------------------------------------

inline constexpr std::size_t kOffStartMarker = 0;     // u16 kHeaderCtrlCode
inline constexpr std::size_t kOffSignatureOffset = 2; // u16: the data area begins at this value + 4
inline constexpr std::size_t kOffEncodingType = 4;    // u8
inline constexpr std::size_t kOffBlockSize = 5;       // u8 bytes per block
inline constexpr std::size_t kOffBitsPerSample = 6;   // u8
inline constexpr std::size_t kOffChannels = 7;        // u8, 1 or 2
inline constexpr std::size_t kOffSampleRate = 8;      // u32 Hz
inline constexpr std::size_t kOffTotalSamples = 12;   // u32 samples per channel
inline constexpr std::size_t kOffCutoff = 16;         // u16 high-pass cutoff in Hz
inline constexpr std::size_t kOffVersion = 18;        // u8
inline constexpr std::size_t kOffFlags = 19;          // u8, kFlagScrambled
inline constexpr std::size_t kOffReserved = 20;       // u32 zero in version 4
inline constexpr std::size_t kOffHistory = 24;  // 4 x s16: ch0 previous, ch0 before, ch1 previous, ch1 before
inline constexpr std::size_t kHistoryWords = 4; // always two channels, whatever the channel count

inline constexpr std::size_t kBasicFieldsSize = 16;      // enough for everything up to the total samples
inline constexpr std::size_t kFixedPartSize = 32;        // fixed fields without a loop block
inline constexpr std::size_t kFixedPartWithLoop = 56;    // fixed fields and the version-4 loop block
inline constexpr std::size_t kDataStartAlign = 4;        // the data area starts on a multiple of 4
inline constexpr std::size_t kSignatureOffsetToData = 4; // data start = signature offset + 4
inline constexpr std::size_t kSignatureBeforeOffset =
    2; // the signature starts 2 bytes before the signature offset

inline constexpr std::size_t kSignatureSize = 6;
inline constexpr std::array<std::uint8_t, kSignatureSize> kSignature = {'(', 'c', ')', 'N', 'U', 'V'};

inline constexpr std::size_t kEncoderHeaderSize = 40; // version 4 without a loop block
inline constexpr std::uint16_t kEncoderSignatureOffset = 36;
inline constexpr std::size_t kLoopedHeaderSize = 64; // version 4 with a loop block
static_assert(kEncoderHeaderSize == kSignatureOffsetToData + kEncoderSignatureOffset);
static_assert(kEncoderHeaderSize ==
              (kFixedPartSize + kSignatureSize + kDataStartAlign - 1) / kDataStartAlign * kDataStartAlign);
static_assert(kLoopedHeaderSize == (kFixedPartWithLoop + kSignatureSize + kDataStartAlign - 1) /
                                       kDataStartAlign * kDataStartAlign);

inline constexpr std::uint8_t kEncodingTypeAdpcm = 3;
inline constexpr std::uint8_t kFirstForeignEncodingType = 5; // 5 and above name other codecs
inline constexpr std::uint8_t kBlockSize = 18;
inline constexpr std::uint8_t kBitsPerSample = 4;
inline constexpr std::uint8_t kVersion3 = 3;
inline constexpr std::uint8_t kVersion4 = 4;         // first version with an initial history
inline constexpr std::uint8_t kFlagScrambled = 0x08; // block scale words are XORed with the scramble sequence
inline constexpr std::uint16_t kDefaultCutoff = 500;

// ---- Optional elements as readers know them ---------------------------------------------
// The loop block has the same shape in both versions; only its base differs.

inline constexpr std::size_t kV4LoopBase = 32;
inline constexpr std::size_t kV3LoopBase = 20;
inline constexpr std::size_t kLoopOffLeadingPad = 0;  // u16 silent samples before the first source sample
inline constexpr std::size_t kLoopOffCount = 2;       // u16, readers accept exactly 1
inline constexpr std::size_t kLoopOffIndex = 4;       // u16, 0 for the first loop
inline constexpr std::size_t kLoopOffType = 6;        // u16, writers write 1
inline constexpr std::size_t kLoopOffStartSample = 8; // u32
inline constexpr std::size_t kLoopOffStartByte = 12;  // u32 byte offset in the stream
inline constexpr std::size_t kLoopOffEndSample = 16;  // u32
inline constexpr std::size_t kLoopOffEndByte = 20;    // u32
inline constexpr std::size_t kLoopBlockSize = 24;
static_assert(kV4LoopBase + kLoopBlockSize == kFixedPartWithLoop);
inline constexpr std::uint16_t kLoopTypeWritten = 1;
inline constexpr std::uint16_t kLoopCountAccepted = 1;
inline constexpr std::uint16_t kV4LoopMinSignatureOffset = 56;
inline constexpr std::size_t kV4LoopMinBytes = 60;
inline constexpr std::uint16_t kV3LoopMinSignatureOffset = 44;
inline constexpr std::size_t kV3LoopMinBytes = 48;

// Information block: at base + 4 without loops, base + 24 with them.
inline constexpr std::size_t kInfoOffsetNoLoop = 4;
inline constexpr std::size_t kInfoOffsetWithLoop = 24;
inline constexpr std::size_t kInfoOffTag = 0;        // "AINF"
inline constexpr std::size_t kInfoOffLength = 4;     // u32 length of the rest: 24
inline constexpr std::size_t kInfoOffIdentifier = 8; // 16 raw bytes
inline constexpr std::size_t kInfoIdentifierSize = 16;
inline constexpr std::size_t kInfoOffVolume = 24; // u16 default output volume
inline constexpr std::size_t kInfoOffZero = 26;   // u16 zero
inline constexpr std::size_t kInfoOffPan0 = 28;   // s16, kInfoPanNotSet
inline constexpr std::size_t kInfoOffPan1 = 30;   // s16
inline constexpr std::size_t kInfoBlockSize = 32;
inline constexpr std::array<std::uint8_t, 4> kInfoTag = {'A', 'I', 'N', 'F'};
inline constexpr std::int16_t kInfoPanNotSet = -128;
inline constexpr std::uint16_t kV4InfoMinSignatureOffset = 68;
inline constexpr std::size_t kV4InfoMinBytes = 72;
inline constexpr std::uint16_t kV3InfoMinSignatureOffset = 56;
inline constexpr std::size_t kV3InfoMinBytes = 60;

// ---- Data area and blocks -------------------------------------------------------------------

inline constexpr std::size_t kSamplesPerBlock = 32;
inline constexpr std::size_t kBlockOffScaleWord = 0; // u16 scale - 1, possibly scrambled
inline constexpr std::size_t kBlockOffCodes = 2;     // 16 bytes, earlier sample in the high nibble
inline constexpr std::size_t kBlockCodeBytes = 16;
inline constexpr std::uint16_t kScaleWordMask = 0x1FFF; // bits of the scale word that carry the scale
inline constexpr std::int32_t kMaxScale = 4096;
static_assert(kBlockOffCodes + kBlockCodeBytes == kBlockSize);
static_assert(kBlockCodeBytes * 2 == kSamplesPerBlock);

// ---- End block --------------------------------------------------------------------------------

inline constexpr std::size_t kEndOffCode = 0;   // u16 kEndCtrlCode
inline constexpr std::size_t kEndOffLength = 2; // u16 total length - 4
inline constexpr std::size_t kEndBlockHeadSize = 4;
inline constexpr std::size_t kEndBlockSize = kBlockSize; // without a loop block
inline constexpr std::size_t kLoopedStreamAlign = 2048;  // a looped stream ends on this multiple
// The longest end block: a looped stream's that pads all but one byte of an alignment.
inline constexpr std::size_t kLongestEndBlock = kEndBlockSize + kLoopedStreamAlign - 1;

// ---- Derived sizes ------------------------------------------------------------------------------

// Frames of a stream: a started frame counts whole.
[[nodiscard]] constexpr std::uint64_t FrameCount(std::uint64_t total_samples) {
    return (total_samples + kSamplesPerBlock - 1) / kSamplesPerBlock;
}
[[nodiscard]] constexpr std::uint64_t DataAreaBytes(std::uint64_t total_samples, unsigned channels) {
    return FrameCount(total_samples) * kBlockSize * channels;
}
// Samples per block as readers compute it; 0 without a division when bits is 0.
[[nodiscard]] constexpr std::uint32_t SamplesPerBlock(std::uint8_t block_size, std::uint8_t bits_per_sample) {
    return bits_per_sample == 0 ? 0 : (block_size * 8u - 16u) / bits_per_sample;
}
// Length of the end block that follows `bytes_before` bytes of header and data.
[[nodiscard]] std::size_t EndBlockLength(std::uint64_t bytes_before, bool looped);
// Byte offset, in a looped stream, of the frame in which playback reaches sample `position`.
[[nodiscard]] constexpr std::uint32_t LoopByteOffset(std::uint64_t position, unsigned channels) {
    return static_cast<std::uint32_t>(kLoopedHeaderSize +
                                      position / kSamplesPerBlock * kBlockSize * channels);
}

// ---- Header fields, for writing and decoding ------------------------------------------------------

struct LoopEntry {
    std::uint32_t start_sample = 0;
    std::uint32_t start_byte = 0;
    std::uint32_t end_sample = 0;
    std::uint32_t end_byte = 0;
};

struct HeaderFields {
    std::uint8_t encoding_type = kEncodingTypeAdpcm;
    std::uint8_t block_size = kBlockSize;
    std::uint8_t bits_per_sample = kBitsPerSample;
    std::uint8_t channels = 2;
    std::uint32_t sample_rate = 44100;
    std::uint32_t total_samples = 0;
    std::uint16_t cutoff = kDefaultCutoff;
    std::uint8_t version = kVersion4;
    std::uint8_t flags = 0;
    // [channel][0] previous sample, [channel][1] the one before; channel 1 is 0 for mono.
    std::int16_t history[2][2] = {};
    // A version-4 loop block with one loop entry (index 0, type 1).
    bool has_loop = false;
    std::uint16_t leading_pad = 0;
    LoopEntry loop;
};

// Bytes the header takes: 40, or 64 with a loop block.
[[nodiscard]] std::size_t HeaderSize(const HeaderFields& h);
// Writes the header in the version-4 layout; returns its size, or 0 when `out` is too small.
[[nodiscard]] std::size_t WriteHeader(const HeaderFields& h, std::span<std::uint8_t> out);
// Writes one block: the stored scale word and the 16 code bytes.
void WriteBlock(std::uint8_t* out, std::uint16_t stored_scale_word, const std::uint8_t* codes);
// Writes an end block of `length` bytes (at least 4): control code, length - 4, zeros.
void WriteEndBlock(std::uint8_t* out, std::size_t length);

enum class HeaderStatus {
    kOk,          // fields decoded
    kNeedMore,    // the header is longer than the bytes given
    kNotVoq,      // no start marker
    kUnsupported, // a VOQ header that this decoder cannot decode (other codec, block layout, channels)
};

struct ParsedHeader {
    HeaderFields fields;
    std::size_t header_size = 0; // where the data area begins
};

// Why ParseHeader refused a header as kUnsupported, from its 16 basic bytes: another codec, a
// channel count other than 1 or 2, or another block layout, in words for a message.
[[nodiscard]] std::string UnsupportedReason(const std::uint8_t* basic_fields);

// Decodes a whole header for decoding its stream: the fixed fields, and the initial
// history from version 4 on (0 before). Loop and information blocks are skipped.
[[nodiscard]] HeaderStatus ParseHeader(std::span<const std::uint8_t> in, ParsedHeader& out);

} // namespace voq
