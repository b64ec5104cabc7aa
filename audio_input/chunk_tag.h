// Four-character chunk tags as the RIFF WAVE and AIFF layouts store them: four bytes in file order,
// the same in either byte order, compared case-sensitively.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace audio_input {

using ChunkTag = std::array<char, 4>;

// MakeTag("fmt ") — the literal must have exactly four characters.
consteval ChunkTag MakeTag(const char (&text)[5]) {
    return {text[0], text[1], text[2], text[3]};
}

// The tag for messages: printable characters as they are, anything else as \xNN.
std::string TagText(const ChunkTag& tag);

} // namespace audio_input
