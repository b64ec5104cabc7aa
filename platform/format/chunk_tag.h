// Four-character chunk tags as RIFF WAVE and AIFF files store them: four bytes in file order,
// the same in either byte order, compared case-sensitively.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace sondrel::riff {

using ChunkTag = std::array<char, 4>;

// MakeTag("fmt ") — the literal must have exactly four characters.
consteval ChunkTag MakeTag(const char (&text)[5]) {
    return {text[0], text[1], text[2], text[3]};
}

// The tag stored at `p`.
[[nodiscard]] inline ChunkTag TagAt(const std::uint8_t* p) {
    ChunkTag tag;
    std::memcpy(tag.data(), p, tag.size());
    return tag;
}

// The tag for messages: printable characters as they are, anything else as \xNN.
std::string TagText(const ChunkTag& tag);

} // namespace sondrel::riff
