/*
 * Formats printf-style text onto the given stream and flushes that stream before returning.
 */
#include "tools/voq2jov/console.h"

#include <cstdarg>

namespace voq2jov {

void ConsolePrint(std::FILE* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}

} // namespace voq2jov
