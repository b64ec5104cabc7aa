// The options every console tool of the suite knows when they stand alone on its command line:
// --version (the suite's one version number) and --help or -h. They are handled before the
// tool's own command line, so a tool whose usage goes to standard error without arguments
// still prints it to standard output, and ends with 0, when it is asked for.
#pragma once

#include <string_view>
#include <vector>

namespace tools_common {

enum class StandardOption { kNone, kHelp, kVersion };

// kHelp or kVersion when the only argument is --help, -h or --version.
[[nodiscard]] StandardOption StandardOptionOf(int argc, const char* const* argv);

// With --version as the only argument: prints "<tool> <version>" and a line end to standard
// output and gives true.
[[nodiscard]] bool PrintedVersion(std::string_view tool, int argc, const char* const* argv);

// "--" ends the options: every argument after it is a path, even one that starts with a dash
// ("wav2voq -- -take2.wav out.voq"). The tools read their paths first and their options after
// them, so the paths after "--" are put first and the options before it after them.
struct Arguments {
    std::vector<char*> argv; // argv[0], then the arguments; a null pointer after the last
    int argc = 0;
    bool ended = false; // a "--" was given: no standard option, the paths as they stand
    int paths = 0;      // with ended: how many paths followed it
};
[[nodiscard]] Arguments EndOfOptions(int argc, char** argv);

} // namespace tools_common
