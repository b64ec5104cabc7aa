// The one reader of VOQ stream header fields from a byte buffer: the basic fields every
// stream has, and readers for the optional elements (loop block, information block,
// initial history) under the presence rules of the stream format. The multiplexer and
// the tools call it directly; voq::ParseHeader decodes a whole header through it.
// Results: 0 decoded or found; -1 too few bytes or the element is absent; -2 not a VOQ
// header (no start marker) or the element is invalid. Nothing here reads a file.
#pragma once

#include <cstddef>
#include <cstdint>

struct VoqHeaderInfo {
    std::uint32_t data_offset = 0; // the signature offset + 4: where the data area begins
    std::uint8_t encoding_type = 0;
    std::uint8_t block_size = 0; // bytes
    std::uint8_t bits_per_sample = 0;
    std::uint8_t channels = 0;
    std::uint32_t sample_rate = 0;       // Hz
    std::uint32_t total_samples = 0;     // per channel
    std::uint32_t samples_per_block = 0; // 0 when bits per sample is 0
};

// At least 16 bytes and the start marker 0x80 0x00; nothing else is checked.
[[nodiscard]] int VOQ_DecodeHeaderInfo(const std::uint8_t* buffer, std::size_t count, VoqHeaderInfo* out);

// High-pass cutoff in Hz (offset 16).
[[nodiscard]] int VOQ_GetCutoff(const std::uint8_t* buffer, std::size_t count, std::uint16_t* cutoff);

// Version byte and flags byte.
[[nodiscard]] int VOQ_GetVersion(const std::uint8_t* buffer, std::size_t count, std::uint8_t* version,
                                 std::uint8_t* flags);

// The four initial-history words: channel 0 previous and before, channel 1 previous and
// before. Versions below 4 have none: four zero words and result 0.
[[nodiscard]] int VOQ_GetHistory(const std::uint8_t* buffer, std::size_t count, std::int16_t history[4]);

struct VoqLoopInfo {
    std::uint16_t leading_pad = 0; // silent samples before the first source sample
    std::uint16_t loop_count = 0;  // always 1 when found
    std::uint16_t loop_index = 0;
    std::uint16_t loop_type = 0;
    std::uint32_t start_sample = 0;
    std::uint32_t start_byte = 0;
    std::uint32_t end_sample = 0;
    std::uint32_t end_byte = 0;
};
[[nodiscard]] int VOQ_GetLoopInfo(const std::uint8_t* buffer, std::size_t count, VoqLoopInfo* out);

struct VoqAinfInfo {
    std::uint32_t length = 0; // of the rest of the block: 24
    std::uint8_t identifier[16] = {};
    std::uint16_t volume = 0;
    std::int16_t pan[2] = {}; // -128: not set
};
[[nodiscard]] int VOQ_GetAinfInfo(const std::uint8_t* buffer, std::size_t count, VoqAinfInfo* out);

// Length of an end block (control code 0x80 0x01): the value at offset 2, plus 4.
[[nodiscard]] int VOQ_GetFooterLength(const std::uint8_t* buffer, std::size_t count, std::uint32_t* length);
