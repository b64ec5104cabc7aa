/*
 * Makes a chunk tag printable, writing bytes outside printable ASCII as hex escapes.
 */
#include "platform/format/chunk_tag.h"

#include <cstdio>

namespace sondrel::riff {

std::string TagText(const ChunkTag& tag) {
    std::string text;
    for (const char c : tag) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, keeping escapes unambiguous.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            // Backslash, x, two digits and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

} // namespace sondrel::riff
