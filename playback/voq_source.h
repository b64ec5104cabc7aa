// The openers of VOQ streams and JOV containers for the table of sources (playback/source.h).
// Opening decodes the file once, a piece at a time, with voq2wav's checks (a wrong key, a cut or
// damaged stream refused), and keeps no frames: a lone stream keeps the decoder's state every
// kVoqPointFrames frames, from which a reader decodes forward to any frame; a container keeps
// where each phrase starts, from which a reader demultiplexes every track in step.
#pragma once

#include "playback/source.h"

#include <cstdint>
#include <string>

namespace playback {

// Frames between two seek points of a VOQ stream: a seek decodes fewer than these.
inline constexpr std::uint64_t kVoqPointFrames = 16384;

bool OpenVoq(const std::string& path, const OpenOptions& options, Source& source, std::string& error);
bool OpenJov(const std::string& path, const OpenOptions& options, Source& source, std::string& error);

} // namespace playback
