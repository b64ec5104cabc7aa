// Console output of the multiplexer tool. The converter reads it through a pipe and
// shows it live, so every text is flushed as soon as it is written.
#pragma once

#include <cstdio>

namespace voq2jov {

void ConsolePrint(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace voq2jov
