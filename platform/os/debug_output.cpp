#include "platform/os/debug_output.h"

#include "platform/os/fd_io.h"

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
    // Nowhere to write: the channel drops the text.
    (void)WriteAll(STDERR_FILENO, text.data(), text.size());
}

} // namespace sondrel::os
