#include "platform/audio/mp3_reader.h"

namespace sondrel::audio {
Mp3Info ReadMp3Info(const std::string&) { return {}; }
}  // namespace sondrel::audio
