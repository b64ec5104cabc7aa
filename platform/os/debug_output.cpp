#include "platform/os/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sondrel::os {

bool debug_output_enabled() {
    const char* value = std::getenv(kDebugOutputVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void debug_output(std::string_view text) {
    if (!debug_output_enabled()) return;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // nowhere to write: the channel drops the text
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace sondrel::os
