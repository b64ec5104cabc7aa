// What the three outside tools (wav2voq, voq2wav, jov2voq) share: an output file that appears
// under its final name only once it is complete, the scramble key option, and the form of their
// error lines ("<tool>: <file>: <what happened>" on standard error).
#pragma once

#include "tools/common/output_file.h"

#include <optional>
#include <string>
#include <string_view>

namespace outside_tool {

// The key option of wav2voq and voq2wav, written like WAV2JOV's: "-key=" (any case) and the key
// text, 3 to 254 characters.
enum class KeyOption {
    kNotKey,   // the argument is not a key option
    kOk,       // `key` holds the key text
    kTooShort, // fewer than 3 characters
    kTooLong,  // 255 characters or more
};
[[nodiscard]] KeyOption ParseKeyOption(std::string_view arg, std::string& key);

// What went wrong with a key option, for the error line ("key string is too short: -key=ab");
// empty for kOk and kNotKey.
[[nodiscard]] std::string KeyOptionError(KeyOption result, std::string_view arg);

// Exit statuses: 0 is success only.
inline constexpr int kExitFailed = 1; // the conversion failed
inline constexpr int kExitUsage = 2;  // the command line was not understood

// "--help", "-h" or "-?" as the first argument prints `usage` to standard output and gives 0;
// fewer than `paths` arguments print it to standard error and give kExitUsage. Nothing (go on)
// otherwise.
[[nodiscard]] std::optional<int> CheckUsage(int argc, char** argv, int paths, std::string_view usage);

// Prints "<tool>: <message>" and a line end to standard error.
void PrintError(std::string_view tool, std::string_view message);

} // namespace outside_tool
