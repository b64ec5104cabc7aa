// Byte layout of RIFF WAVE files as the reader takes them: chunk sizes and fields little-endian,
// offsets counted from the start of a chunk's body (8 bytes after its tag).
#pragma once

#include <array>
#include <cstdint>

#include "audio_input/chunk_tag.h"

namespace audio_input::wave {

inline constexpr ChunkTag kRiffTag = MakeTag("RIFF");  // container chunk
inline constexpr ChunkTag kWaveForm = MakeTag("WAVE"); // form type, the container's first 4 body bytes
inline constexpr uint32_t kRiffMinSize = 12;           // smallest container size accepted

inline constexpr ChunkTag kFmtTag = MakeTag("fmt ");
inline constexpr uint32_t kFmtMinSize = 16;
inline constexpr uint32_t kFmtFormatTag = 0;      // u16: sample coding
inline constexpr uint32_t kFmtChannels = 2;       // u16
inline constexpr uint32_t kFmtSampleRate = 4;     // u32, Hz
inline constexpr uint32_t kFmtByteRate = 8;       // u32, bytes per second
inline constexpr uint32_t kFmtBlockAlign = 12;    // u16, bytes per sample frame
inline constexpr uint32_t kFmtBitsPerSample = 14; // u16
inline constexpr uint32_t kFmtSubFormat = 24;     // 16-byte GUID of the extensible form
inline constexpr uint32_t kFmtExtensibleMinSize = 40;
static_assert(kFmtBitsPerSample + 2 == kFmtMinSize);
static_assert(kFmtSubFormat + 16 == kFmtExtensibleMinSize);

inline constexpr uint16_t kFormatPcm = 0x0001;        // integer PCM
inline constexpr uint16_t kFormatExtensible = 0xFFFE; // real coding named by the sub-format GUID
// Sub-format GUID of integer PCM in the extensible form, in file byte order.
inline constexpr std::array<uint8_t, 16> kPcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline constexpr ChunkTag kDataTag = MakeTag("data"); // sample frames, nothing else

inline constexpr ChunkTag kCueTag = MakeTag("cue ");
inline constexpr uint32_t kCueMinSize = 4;
inline constexpr uint32_t kCueCount = 0;      // u32: number of cue points
inline constexpr uint32_t kCuePoints = 4;     // first cue point
inline constexpr uint32_t kCuePointSize = 24; // id u32, position u32, then 16 bytes we do not use
inline constexpr uint32_t kCuePointId = 0;
inline constexpr uint32_t kCuePointPosition = 4;
inline constexpr uint32_t kMaxCuePoints = 256;

inline constexpr ChunkTag kSmplTag = MakeTag("smpl");
inline constexpr uint32_t kSmplMinSize = 36;
inline constexpr uint32_t kSmplLoopCount = 28;   // u32
inline constexpr uint32_t kSmplSamplerData = 32; // u32: bytes of vendor data after the loops
inline constexpr uint32_t kSmplLoops = 36;       // first loop
inline constexpr uint32_t kSmplLoopSize = 24;    // id, type, start, end, fraction, play count (u32 each)
inline constexpr uint32_t kSmplLoopId = 0;
inline constexpr uint32_t kSmplLoopType = 4; // 0 forward, 1 alternating, 2 backward
inline constexpr uint32_t kSmplLoopForward = 0;
inline constexpr uint32_t kSmplLoopStart = 8;
inline constexpr uint32_t kSmplLoopEnd = 12;
inline constexpr uint32_t kMaxSampleLoops = 256;

// Chunks that are only checked for their minimum size and skipped.
inline constexpr ChunkTag kPadTag = MakeTag("PAD ");
inline constexpr ChunkTag kAdtlTag = MakeTag("adtl");
inline constexpr ChunkTag kFactTag = MakeTag("fact");
inline constexpr ChunkTag kPlstTag = MakeTag("plst");
inline constexpr ChunkTag kTlstTag = MakeTag("tlst");
inline constexpr ChunkTag kLablTag = MakeTag("labl");
inline constexpr ChunkTag kNoteTag = MakeTag("note");
inline constexpr ChunkTag kInstTag = MakeTag("inst");
inline constexpr ChunkTag kLtxtTag = MakeTag("ltxt");
inline constexpr ChunkTag kFileTag = MakeTag("file");
inline constexpr uint32_t kShortChunkMinSize = 4; // fact, plst, tlst, labl, note
inline constexpr uint32_t kInstMinSize = 7;
inline constexpr uint32_t kLtxtMinSize = 20;
inline constexpr uint32_t kFileMinSize = 8;

} // namespace audio_input::wave
