// What the VOQ writer and the JOV writer of libsondrel share: the lock under which a writer
// takes and gives back the runtime's slots (encoders, multiplexer contexts, pipe kinds), a
// file that appears under its name only when it is whole, and a finished stream handed from a
// VOQ writer to its container.
#pragma once

#include <sondrel/sondrel.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sondrel_lib {

// Held while the runtime's fixed tables change: their owners take no lock of their own.
std::mutex& SlotLock();

// Writes `bytes` into a new file beside `path` and renames it to `path`; empty, or what failed.
// `finish`, when given, completes the written file in place (it gets the temporary path) before
// it takes the name, and gives empty or what failed.
[[nodiscard]] std::string WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                         const std::function<std::string(const std::string&)>& finish = {});

// Takes the stream of (track, phrase) of `j`; a status, with `error` set on failure.
int TakeStream(sondrel_jov_writer* j, int track, int phrase, std::vector<std::uint8_t>&& stream,
               std::string& error);

} // namespace sondrel_lib
