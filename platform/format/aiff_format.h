// Byte layout of AIFF files as the reader and the marker scan take them: chunk sizes and fields
// big-endian, offsets counted from the start of a chunk's body (8 bytes after its tag).
#pragma once

#include <cstdint>

#include "platform/format/chunk_tag.h"

namespace sondrel::aiff {

using riff::ChunkTag;
using riff::MakeTag;

inline constexpr ChunkTag kFormTag = MakeTag("FORM");  // container chunk
inline constexpr ChunkTag kAiffForm = MakeTag("AIFF"); // form type, the container's first 4 body bytes
inline constexpr ChunkTag kAifcForm = MakeTag("AIFC"); // form type of AIFF-C: COMM names the sample type
inline constexpr uint32_t kFormMinSize = 4;

inline constexpr ChunkTag kCommTag = MakeTag("COMM");
inline constexpr uint32_t kCommMinSize = 18;
inline constexpr uint32_t kCommChannels = 0;   // i16
inline constexpr uint32_t kCommFrames = 2;     // i32: sample frames
inline constexpr uint32_t kCommBits = 6;       // i16: bits per sample
inline constexpr uint32_t kCommSampleRate = 8; // 80-bit extended float, Hz
inline constexpr uint32_t kExtendedSize = 10;
static_assert(kCommSampleRate + kExtendedSize == kCommMinSize);
inline constexpr uint32_t kCommCompression = 18; // AIFF-C: four characters, then a counted name
inline constexpr uint32_t kAifcCommMinSize = kCommCompression + 4;
inline constexpr ChunkTag kCompressionNone = MakeTag("NONE"); // big-endian integer PCM, as in AIFF
inline constexpr ChunkTag kCompressionSowt = MakeTag("sowt"); // little-endian integer PCM
inline constexpr ChunkTag kCompressionFl32 = MakeTag("fl32"); // 32-bit IEEE float
inline constexpr ChunkTag kCompressionFL32 = MakeTag("FL32"); // the same, older spelling

inline constexpr ChunkTag kSsndTag = MakeTag("SSND");
inline constexpr uint32_t kSsndMinSize = 8;
inline constexpr uint32_t kSsndOffset = 0;    // u32: bytes to skip before the first frame
inline constexpr uint32_t kSsndBlockSize = 4; // u32: ignored
inline constexpr uint32_t kSsndData = 8;      // where the offset counts from
static_assert(kSsndBlockSize + 4 == kSsndData);

inline constexpr ChunkTag kMarkTag = MakeTag("MARK");
inline constexpr uint32_t kMarkMinSize = 2;
inline constexpr uint32_t kMarkCount = 0; // u16
inline constexpr uint32_t kMarkers = 2;   // first marker: id u16, position u32, name as a padded counted text
inline constexpr uint32_t kMarkerPosition = 2; // u32 after the u16 marker id
inline constexpr uint32_t kMarkerFixedSize =
    6; // where the counted name starts: length byte, text, pad to even
inline constexpr uint32_t kMaxMarkers = 256;

inline constexpr ChunkTag kInstTag = MakeTag("INST");
inline constexpr uint32_t kInstMinSize = 8;
inline constexpr uint32_t kInstSustainLoop = 8;  // play mode i16 (0 = off), begin marker u16, end marker u16
inline constexpr uint32_t kInstReleaseLoop = 14; // the same
inline constexpr uint32_t kInstLoopSize = 6;
inline constexpr int16_t kPlayForward =
    1; // play mode of a loop played forward only (0 off, 2 back and forth)

// Chunks skipped by their size.
inline constexpr ChunkTag kFverTag = MakeTag("FVER");
inline constexpr ChunkTag kMidiTag = MakeTag("MIDI");
inline constexpr ChunkTag kAesdTag = MakeTag("AESD");
inline constexpr ChunkTag kApplTag = MakeTag("APPL");
inline constexpr ChunkTag kComtTag = MakeTag("COMT");
inline constexpr ChunkTag kNameTag = MakeTag("NAME");
inline constexpr ChunkTag kAuthTag = MakeTag("AUTH");
inline constexpr ChunkTag kCopyrightTag = MakeTag("(c) ");
inline constexpr ChunkTag kAnnoTag = MakeTag("ANNO");

// 80-bit extended float (sign and 15-bit exponent, 64-bit mantissa with explicit leading bit) as a
// whole number of Hz, truncated toward zero; values outside the 32-bit range (or not finite) are
// clamped to its ends, so the caller's range check rejects them.
[[nodiscard]] int32_t ExtendedToSampleRate(const uint8_t extended[kExtendedSize]);

} // namespace sondrel::aiff
