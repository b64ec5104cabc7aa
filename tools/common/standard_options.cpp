/*
 * Recognises the options that stand alone and reorders a command line that holds "--", so that
 * paths come before options.
 */
#include "tools/common/standard_options.h"

#include "sondrel/version.h"

#include <cstdio>

namespace tools_common {

StandardOption StandardOptionOf(int argc, const char* const* argv) {
    // The program's name and one argument make 2; with anything beside it, --version is left to
    // the tool.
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

Arguments EndOfOptions(int argc, char** argv) {
    Arguments out;
    int dashes = -1;
    // The search stops at the first "--"; a later one is kept as a path.
    for (int i = 1; i < argc && dashes < 0; ++i)
        if (std::string_view(argv[i]) == "--") dashes = i;
    out.argv.push_back(argv[0]);
    if (dashes < 0) {
        out.argv.insert(out.argv.end(), argv + 1, argv + argc);
    } else {
        out.ended = true;
        out.paths = argc - dashes - 1;
        // "tool -noloop -- -in.wav -b.voq" has `dashes` at 2 and two paths, and becomes "tool
        // -in.wav -b.voq -noloop".
        out.argv.insert(out.argv.end(), argv + dashes + 1, argv + argc);
        out.argv.insert(out.argv.end(), argv + 1, argv + dashes);
    }
    // Taken before the null pointer is added, which must not count as an argument.
    out.argc = static_cast<int>(out.argv.size());
    out.argv.push_back(nullptr);
    return out;
}

} // namespace tools_common
