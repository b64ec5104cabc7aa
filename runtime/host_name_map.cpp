/*
 * Builds a path in the caller's buffer from a name and a root. The mapping only chooses which two
 * pieces to use; the join does every length check and write, so its false result passes straight
 * through.
 */
#include "runtime/host_name_map.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

bool hostfs_Join(char* out, std::size_t size, const char* a, const char* b, std::size_t a_len) {
    const std::size_t la = std::min(std::strlen(a), a_len);
    const std::size_t lb = std::strlen(b);
    // The extra byte is the terminator: five characters need a size of six.
    if (la + lb + 1 > size) {
        if (size > 0) out[0] = '\0';
        return false;
    }
    std::memmove(out, a, la);
    std::memmove(out + la, b, lb);
    out[la + lb] = '\0';
    return true;
}

bool hostfs_MapName(const char* name, const char* root, HostfsPathRules rules, char* out,
                    std::size_t out_size) {
    if (root == nullptr) root = "";
    if (name == nullptr || name[0] == '\0') return hostfs_Join(out, out_size, root);
    if (rules == HostfsPathRules::Posix) {
        if (name[0] == '/') return hostfs_Join(out, out_size, name);
        // No separator is inserted, so the root must already end with one.
        return hostfs_Join(out, out_size, root, name);
    }
    if (name[0] == '\\' && name[1] == '\\') return hostfs_Join(out, out_size, name);
    if (std::strchr(name + 1, ':') == nullptr) {
        if (name[0] == '\\') {
            const char* colon = std::strchr(root, ':');
            // Root "C:\data\" with name "\x" gives drive 2, hence "C:\x"; without a colon the name
            // stands alone.
            const std::size_t drive = colon != nullptr ? static_cast<std::size_t>(colon - root) + 1 : 0;
            return hostfs_Join(out, out_size, root, name, drive);
        }
        return hostfs_Join(out, out_size, root, name);
    }
    // Skipping four characters keeps the colon: "GAME:\a" becomes "D:\a".
    if (::strncasecmp(name, "game:", 5) == 0) return hostfs_Join(out, out_size, "D", name + 4);
    return hostfs_Join(out, out_size, name);
}
