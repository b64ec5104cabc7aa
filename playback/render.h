// What the player would play, written into a 16-bit PCM WAVE file with the canonical 44-byte
// header: the oracle of the player's tests, and the game's mix on its own.
#pragma once

#include "playback/player.h"

#include <string>

namespace playback {

// Renders the whole play from the player's position (or the frame a Seek() asked for) on into
// `path`, which appears only when the file is whole. False with `error` ("<path>: ...") when the
// play never ends or the file cannot be written, or the source's own error when it cannot be
// read.
[[nodiscard]] bool RenderToWave(Player& player, const std::string& path, std::string& error);

} // namespace playback
