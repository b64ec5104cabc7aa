// What the three outside tools (wav2voq, voq2wav, jov2voq) share: an output file that appears
// under its final name only once it is complete, the scramble key option, and the form of their
// error lines ("<tool>: <file>: <what happened>" on standard error).
#pragma once

#include "tools/common/output_file.h"
#include "tools/common/standard_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace outside_tool {

// The key options of the tools, written like WAV2JOV's: "-key=" (any case) and the key text, or
// "-keyfile=" and a file whose first line is the key, so that the key need not stand on a
// command line that other users can read. A key has 3 to 254 characters.
enum class KeyOption {
    kNotKey, // the argument is not a key option
    kOk,     // `key` holds the key text
    kBad,    // `error` says what is wrong: too short, too long, an unreadable key file
};
// The error texts: "key string is too short: -key= (2 characters)" (never the key), "the key in PATH is too
// long (3 to 254 characters)", "cannot read the key file: PATH: <reason>". A key read from a file is never
// shown.
[[nodiscard]] KeyOption ParseKeyOption(std::string_view arg, std::string& key, std::string& error);

// Reads the key from the first line of the file at `path` (the line end, LF or CR LF, is not
// part of it). Empty on success, else the system's reason. The length is not checked.
[[nodiscard]] std::string ReadKeyFile(const std::string& path, std::string& key);
inline constexpr std::string_view kKeyFilePrefix = "-keyfile=";

// A whole number of 1 to `most` (at most nine digits), or nothing.
[[nodiscard]] std::optional<std::uint32_t> Count(std::string_view text, std::uint32_t most);
// Seconds: a decimal number of 0 up to `most`, such as 5 or 2.5, or nothing.
[[nodiscard]] std::optional<double> Seconds(std::string_view text, double most);

// Exit statuses: 0 is success only.
inline constexpr int kExitFailed = 1; // the conversion failed
inline constexpr int kExitUsage = 2;  // the command line was not understood

// "--help", "-h" or "-?" as the first argument prints `usage` to standard output and gives 0;
// fewer than `paths` arguments print it to standard error and give kExitUsage. Nothing (go on)
// otherwise.
[[nodiscard]] std::optional<int> CheckUsage(int argc, const char* const* argv, int paths,
                                            std::string_view usage);

[[nodiscard]] inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Prints "<tool>: <message>" and a line end to standard error.
void PrintError(std::string_view tool, std::string_view message);
// Prints "<tool>: warning: <message>" the same way: the output was written, but not all is well.
void PrintWarning(std::string_view tool, std::string_view message);
// The warning for scrambled streams too short to tell a wrong key by: `what` ("the stream
// holds") `counted` blocks with sound where `needed` are.
[[nodiscard]] std::string KeyNotCheckedText(std::string_view what, std::uint64_t counted,
                                            std::uint64_t needed);

// The start every tool's main() makes: the standard descriptors opened onto the null device
// where they are closed (a closed 1 would make the output file the console), --version, and
// the usage check for `paths` paths. A status to end with, or nothing (go on).
// After "--" only the number of paths is checked: what follows it is no standard option.
[[nodiscard]] std::optional<int> StartTool(std::string_view tool, const tools_common::Arguments& arguments,
                                           int paths, std::string_view usage);

// The whole main() of a tool: StartTool, then `parse`(argc, argv, options, error) (false:
// "<tool>: <error>" and kExitUsage), then `run`(options).
template <typename Options, typename Run>
int ToolMain(std::string_view tool, int given_argc, char** given_argv, int paths, std::string_view usage,
             bool (*parse)(int, char**, Options&, std::string&), Run run) {
    tools_common::Arguments arguments = tools_common::EndOfOptions(given_argc, given_argv);
    const int argc = arguments.argc;
    char** argv = arguments.argv.data();
    if (const std::optional<int> status = StartTool(tool, arguments, paths, usage)) return *status;
    Options options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        PrintError(tool, error);
        return kExitUsage;
    }
    return run(options);
}

} // namespace outside_tool
