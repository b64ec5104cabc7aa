/*
 * Matches a lone argument exactly, case included; PrintedVersion acts on kVersion alone and leaves
 * kHelp to the caller.
 */
#include "tools/common/standard_options.h"

#include "sondrel/version.h"

#include <cstdio>

namespace tools_common {

StandardOption StandardOptionOf(int argc, const char* const* argv) {
    // argc includes the program name, so 2 means one argument; "--version x" gives kNone.
    if (argc != 2) return StandardOption::kNone;
    const std::string_view arg = argv[1];
    if (arg == "--version") return StandardOption::kVersion;
    if (arg == "--help" || arg == "-h") return StandardOption::kHelp;
    return StandardOption::kNone;
}

bool PrintedVersion(std::string_view tool, int argc, const char* const* argv) {
    if (StandardOptionOf(argc, argv) != StandardOption::kVersion) return false;
    std::printf("%.*s %s\n", static_cast<int>(tool.size()), tool.data(), sondrel::kVersion);
    return true;
}

} // namespace tools_common
