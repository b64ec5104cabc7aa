// The options every console tool of the suite knows when they stand alone on its command line:
// --version (the suite's one version number) and --help or -h. They are handled before the
// tool's own command line, so a tool whose usage goes to standard error without arguments
// still prints it to standard output, and ends with 0, when it is asked for.
#pragma once

#include <string_view>

namespace tools_common {

enum class StandardOption { kNone, kHelp, kVersion };

// kHelp or kVersion when the only argument is --help, -h or --version.
[[nodiscard]] StandardOption StandardOptionOf(int argc, const char* const* argv);

// With --version as the only argument: prints "<tool> <version>" and a line end to standard
// output and gives true.
[[nodiscard]] bool PrintedVersion(std::string_view tool, int argc, const char* const* argv);

} // namespace tools_common
