// Byte layout of a JOV container and the layout arithmetic that writer and reader share.
// A file is a 6144-byte header chunk ("JOVF") followed by phrases; each phrase holds,
// for every track, one VOQ stream spread over packets ("JOVP": stream headers, one data
// packet per track and interleave unit, stream footers) and ends with an end chunk
// ("JOVE") that pads it to the alignment. Every value is big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "voq/voq_format.h"

// ---- Limits of the in-memory description --------------------------------------------

inline constexpr int JOV_MAX_TRACKS = 32;
inline constexpr int JOV_MAX_PHRASES = 360;
inline constexpr int JOV_MAX_AUX = 4;

// ---- Tags -------------------------------------------------------------------------------

inline constexpr std::size_t JOV_TAG_SIZE = 4;
inline constexpr std::array<std::uint8_t, JOV_TAG_SIZE> JOV_TAG_FILE = {'J', 'O', 'V', 'F'};
inline constexpr std::array<std::uint8_t, JOV_TAG_SIZE> JOV_TAG_PACKET = {'J', 'O', 'V', 'P'};
inline constexpr std::array<std::uint8_t, JOV_TAG_SIZE> JOV_TAG_END = {'J', 'O', 'V', 'E'};
inline constexpr std::size_t JOV_SIGNATURE_SIZE = 6;
inline constexpr std::array<std::uint8_t, JOV_SIGNATURE_SIZE> JOV_SIGNATURE = {'(', 'c', ')', 'N', 'U', 'V'};

// ---- File header chunk --------------------------------------------------------------------

inline constexpr std::size_t JOV_FILE_HEADER_SIZE = 6144;        // three sectors
inline constexpr std::uint32_t JOV_FILE_HEADER_LENGTH = 6136;    // the length field: bytes after it
inline constexpr std::size_t JOV_HDR_OFF_TAG = 0;                // "JOVF"
inline constexpr std::size_t JOV_HDR_OFF_LENGTH = 4;             // u32 JOV_FILE_HEADER_LENGTH
inline constexpr std::size_t JOV_HDR_OFF_FORMAT_A = 8;           // u8, 1
inline constexpr std::size_t JOV_HDR_OFF_FORMAT_B = 9;           // u8, 0
inline constexpr std::size_t JOV_HDR_OFF_RATE = 10;              // u16 interleave units per second
inline constexpr std::size_t JOV_HDR_OFF_ALIGNMENT = 12;         // u32 bytes, 2048
inline constexpr std::size_t JOV_HDR_OFF_PHRASE_COUNT = 24;      // u16
inline constexpr std::size_t JOV_HDR_OFF_PHRASES = 32;           // phrase table, 16 bytes an entry
inline constexpr std::size_t JOV_HDR_SIGNATURE_AFTER_LENGTH = 2; // the signature sits at length + 2
inline constexpr std::size_t JOV_HDR_OFF_SIGNATURE = 6138;
static_assert(JOV_HDR_OFF_SIGNATURE == JOV_FILE_HEADER_LENGTH + JOV_HDR_SIGNATURE_AFTER_LENGTH);
static_assert(JOV_HDR_OFF_SIGNATURE + JOV_SIGNATURE_SIZE == JOV_FILE_HEADER_SIZE);
static_assert(JOV_FILE_HEADER_SIZE == JOV_FILE_HEADER_LENGTH + 8);

// Phrase-table entry.
inline constexpr std::size_t JOV_PHRASE_ENTRY_SIZE = 16;
inline constexpr std::size_t JOV_PHRASE_OFF_OFFSET = 0;  // u32 file offset of the phrase's first packet
inline constexpr std::size_t JOV_PHRASE_OFF_SIZE = 4;    // u32 bytes, a multiple of the alignment
inline constexpr std::size_t JOV_PHRASE_OFF_SAMPLES = 8; // u32 samples per channel
inline constexpr std::size_t JOV_PHRASE_OFF_RATE = 12;   // u32 Hz

// The aux and track tables follow the phrase table, each behind an 8-byte count block
// (count byte, then 7 reserved bytes).
inline constexpr std::size_t JOV_COUNT_BLOCK_SIZE = 8;
inline constexpr std::size_t JOV_AUX_ENTRY_SIZE = 8; // four u16 values
inline constexpr std::size_t JOV_AUX_VALUES = 4;
inline constexpr std::size_t JOV_TRACK_ENTRY_SIZE = 8;
inline constexpr std::size_t JOV_TRACK_OFF_RATE = 0;     // u32 Hz
inline constexpr std::size_t JOV_TRACK_OFF_CHANNELS = 4; // u8, 1 or 2

// Where the tables end for the given counts.
[[nodiscard]] constexpr std::size_t JOV_HeaderTablesEnd(std::size_t phrases, std::size_t aux,
                                                        std::size_t tracks) {
    return JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE * phrases + JOV_COUNT_BLOCK_SIZE +
           JOV_AUX_ENTRY_SIZE * aux + JOV_COUNT_BLOCK_SIZE + JOV_TRACK_ENTRY_SIZE * tracks;
}
static_assert(JOV_HeaderTablesEnd(JOV_MAX_PHRASES, JOV_MAX_AUX, JOV_MAX_TRACKS) == 6096);
static_assert(JOV_HeaderTablesEnd(JOV_MAX_PHRASES, JOV_MAX_AUX, JOV_MAX_TRACKS) <= JOV_HDR_OFF_SIGNATURE);

// ---- Packets ("JOVP": stream headers, data, stream footers) -----------------------------------

inline constexpr std::size_t JOV_PACKET_HEAD_SIZE = 16;
inline constexpr std::size_t JOV_PKT_OFF_TAG = 0;              // "JOVP"
inline constexpr std::size_t JOV_PKT_OFF_LENGTH = 4;           // u32 payload length + 8
inline constexpr std::size_t JOV_PKT_OFF_TRACK = 8;            // u8 track index
inline constexpr std::size_t JOV_PKT_OFF_TRACK_COUNT = 9;      // u8 track count of the file
inline constexpr std::size_t JOV_PKT_OFF_PAYLOAD_LENGTH = 10;  // u16 low 16 bits of the payload length
inline constexpr std::size_t JOV_PKT_OFF_NUMBER = 12;          // u32 unit number, or one of the two below
inline constexpr std::uint32_t JOV_PKT_LENGTH_AFTER_FIELD = 8; // track, count, payload length and number
inline constexpr std::uint32_t JOV_PACKET_STREAM_HEADER = 0xFFFFFFFF;
inline constexpr std::uint32_t JOV_PACKET_STREAM_FOOTER = 0xFFFFFFFE;

// ---- End chunk ("JOVE") -----------------------------------------------------------------------

inline constexpr std::size_t JOV_END_HEAD_SIZE = 16; // tag, fill + 8, 8 zero bytes
inline constexpr std::size_t JOV_END_OFF_LENGTH = 4; // u32 fill + 8

// ---- Defaults and layout constants ------------------------------------------------------------

inline constexpr std::int32_t JOV_DEFAULT_ALIGNMENT = 2048;
inline constexpr float JOV_DEFAULT_INTERLEAVE_RATE = 20.0f;
inline constexpr std::uint32_t JOV_DEFAULT_SAMPLE_RATE = 48000;
inline constexpr std::uint8_t JOV_DEFAULT_CHANNELS = 2;
// samples per channel of one VOQ frame
inline constexpr auto JOV_FRAME_SAMPLES = static_cast<std::uint32_t>(voq::kSamplesPerBlock);
// bytes of one VOQ block (one channel of a frame)
inline constexpr std::uint32_t JOV_BLOCK_BYTES = voq::kBlockSize;
inline constexpr std::uint32_t JOV_ESTIMATE_HEADER_PACKET = 56; // packet head and a 40-byte stream header
inline constexpr std::uint32_t JOV_ESTIMATE_FOOTER_PACKET = 34; // packet head and an 18-byte end block
static_assert(JOV_ESTIMATE_HEADER_PACKET == JOV_PACKET_HEAD_SIZE + voq::kEncoderHeaderSize);
static_assert(JOV_ESTIMATE_FOOTER_PACKET == JOV_PACKET_HEAD_SIZE + voq::kEndBlockSize);

// ---- In-memory header description -------------------------------------------------------------

struct JovTrackInfo {
    std::uint8_t channels = 0;      // 1 or 2
    std::uint32_t sample_rate = 0;  // Hz
    std::uint32_t unit_bytes = 0;   // derived: bytes of one interleave unit of this track
    std::uint32_t unit_samples = 0; // derived: samples per channel of one unit, a multiple of 32
};

struct JovPhraseInfo {
    std::uint32_t offset = 0;      // derived: file offset of the phrase
    std::uint32_t size = 0;        // derived: estimated size, a multiple of the alignment
    std::uint32_t samples = 0;     // samples per channel
    std::uint32_t sample_rate = 0; // Hz
};

struct JovAuxEntry {
    std::uint16_t values[JOV_AUX_VALUES] = {};
};

struct JovHeaderInfo {
    std::uint8_t format_a = 1;
    std::uint8_t format_b = 0;
    std::int32_t alignment = JOV_DEFAULT_ALIGNMENT;
    float interleave_rate = JOV_DEFAULT_INTERLEAVE_RATE;
    std::int8_t track_count = 1;
    JovTrackInfo tracks[JOV_MAX_TRACKS];
    std::int32_t phrase_count = 1;
    JovPhraseInfo phrases[JOV_MAX_PHRASES];
    std::int32_t aux_count = 1;
    JovAuxEntry aux[JOV_MAX_AUX];
};

// Puts every field to its default (track 0 stereo at 48000 Hz, one phrase at 48000 Hz,
// one aux entry 0, 1, 0, 1) and computes the layout.
void JOV_SetDefaultHeaderInfo(JovHeaderInfo* info);

// Unit layout of every track, then the phrase sizes and offsets. A track without a
// rate (or one so low that its unit has no sample) gets an empty unit and adds
// nothing to the estimates but its header and footer packets.
void JOV_ComputeLayout(JovHeaderInfo* info);

// Unit samples of a track at `sample_rate`: the integer part of rate / interleave
// rate, rounded up to a multiple of 32. 0 when the rate gives no sample.
[[nodiscard]] std::uint32_t JOV_UnitSamples(std::uint32_t sample_rate, float interleave_rate);

// Estimated size of a phrase of `samples` samples per channel, from the unit layout.
[[nodiscard]] std::uint32_t JOV_EstimatePhraseSize(const JovHeaderInfo& info, std::uint32_t samples);

// The most bytes one multiplexer step can write for the unit layout of `info`: the file
// header, one interleave unit of every track, or the header or footer packets of every
// track (each with up to one alignment of stray bytes in front and an element whose
// 16-bit length field bounds it) with the phrase's end chunk. An output pipe of this
// size lets every step complete, whatever the rates and channels of the tracks.
[[nodiscard]] std::int64_t JOV_LargestStepBytes(const JovHeaderInfo& info);

// Where a phrase whose contents end at `position` ends: the next multiple of the
// alignment that leaves room for an end chunk.
[[nodiscard]] std::uint64_t JOV_PhraseEnd(std::uint64_t position, std::int32_t alignment);

// ---- Writing ----------------------------------------------------------------------------------

// Writes the 6144-byte file header of `info` into `out`.
void JOV_WriteFileHeader(const JovHeaderInfo& info, std::uint8_t out[JOV_FILE_HEADER_SIZE]);

// Writes a 16-byte packet head.
void JOV_WritePacketHead(std::uint8_t out[JOV_PACKET_HEAD_SIZE], std::uint32_t payload_length,
                         std::uint8_t track, std::uint8_t track_count, std::uint32_t number);

// Writes the 16-byte head of an end chunk with `fill` zero bytes after it (the fill
// itself is the caller's).
void JOV_WriteEndHead(std::uint8_t out[JOV_END_HEAD_SIZE], std::uint32_t fill);

// ---- Reading ----------------------------------------------------------------------------------

// Reads a file header from `len` bytes. Result: -1 invalid (fewer than 6144 bytes, no
// signature where the length field puts it, or tables that run into the signature),
// 0 not a JOV file (no "JOVF" tag), else the header length (6144 for this system's
// files). The counts are stored as read, so that callers can check them against the
// limits; the tables are filled only up to the limits of the description. The
// derived unit fields are not computed.
[[nodiscard]] int JOV_ReadFileHeader(const std::uint8_t* buffer, std::size_t len, JovHeaderInfo* info);

enum class JovElementKind : std::uint8_t {
    kStreamHeader, // packet number JOV_PACKET_STREAM_HEADER
    kData,         // packet number = interleave unit
    kStreamFooter, // packet number JOV_PACKET_STREAM_FOOTER
    kEnd,          // end chunk
};

struct JovElementHead {
    JovElementKind kind = JovElementKind::kEnd;
    std::uint8_t track = 0;       // packets only
    std::uint8_t track_count = 0; // packets only
    std::uint32_t number = 0;     // packets only
    std::uint32_t payload = 0;    // payload bytes of a packet, fill bytes of an end chunk
    std::uint64_t size = 0;       // the whole element: head and payload or fill
};

// Parses the 16-byte head of a packet or an end chunk. Result: 0 parsed, -1 fewer than
// 16 bytes, -2 neither tag, or a packet whose 16-bit payload length disagrees with its
// length field, or a length field below 8.
[[nodiscard]] int JOV_ParseElementHead(const std::uint8_t* p, std::size_t len, JovElementHead* out);
