// The multiplexing run of the tool: every track's VOQ files are read, phrase after
// phrase, into the track's ring pipe by the VOQ file reader; the multiplexer engine
// turns the pipes into JOV bytes in the output pipe, which the loop writes to the
// output file; then the file's phrase table is verified and repaired.
#pragma once

#include "tools/voq2jov/list_file.h"
#include "tools/voq2jov/measure.h"

#include <cstdio>
#include <string>

namespace voq2jov {

// Ring pipes of the run: 512 KiB of ring and a 64 KiB mirror zone per track and for the output.
inline constexpr std::int32_t kPipeRing = 0x80000;
inline constexpr std::int32_t kPipeMirror = 0x10000;
inline constexpr std::size_t kPipeBuffer = 0x90000;
static_assert(kPipeBuffer == kPipeRing + kPipeMirror);
// File-service runs per pass of the loop.
inline constexpr int kServiceRunsPerPass = 16;

// Needs the player library and the engine started. Prints the run's texts to `out`;
// false after printing why (the caller then prints "Multiplex Error\n"). A run whose
// input cannot complete a phrase ends with a message naming the file instead of
// waiting for bytes that never come. The output appears under its name only when it is
// whole and verified; one that is the list file or a listed input is refused. A failed run
// keeps what it wrote as "<output name>.partial".
[[nodiscard]] bool Multiplex(const std::string& list_path, const VoqList& list, const RunTables& tables,
                             const std::string& output_name, std::FILE* out);

} // namespace voq2jov
