// The debug output channel: stands in for the operating system's debugger output.
// Texts go to standard error only while the environment variable JOV_DEBUG_OUTPUT
// is "1"; otherwise they are dropped, so console output stays as the tools define it.
#pragma once

#include <string_view>

namespace sondrel::os {

inline constexpr const char* kDebugOutputVariable = "JOV_DEBUG_OUTPUT";

// True while JOV_DEBUG_OUTPUT is "1" (read at every call).
[[nodiscard]] bool debug_output_enabled();

// Writes the text as it stands (no newline added) in one piece, so that lines of
// different threads do not interleave.
void debug_output(std::string_view text);

} // namespace sondrel::os
