/*
 * Turns command-line text into checked values and prints the tools' messages. StartTool comes
 * first in a run: after the standard descriptors it either counts the paths that followed a "--"
 * or looks for --version and then the usage. ParseKeyOption takes one argument at a time and goes
 * through ReadKeyFile when the key is kept in a file. Functions that can refuse their input say so
 * in what they return, and no state is kept between calls.
 */
#include "tools/common/outside_tool.h"

#include "platform/os/standard_descriptors.h"
#include "tools/common/standard_options.h"
#include "voq/key_fit.h"
#include "voq/scramble_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace outside_tool {

namespace {

[[nodiscard]] char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is lowered, so `prefix` must be given in lower case: "-KEY=Ab" matches "-key=", but
// nothing matches a prefix with a capital in it.
[[nodiscard]] bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::string ReadKeyFile(const std::string& path, std::string& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    // One line is all a key file holds; more than the longest key and a line end is not read.
    char buffer[voq::kKeyMaxLength + 3];
    std::size_t used = 0;
    int error = 0;
    // One read may give less than was asked for, as from a pipe, so reading goes on to a line
    // feed, the end of the file or a full buffer. The three spare bytes hold CR LF and one more,
    // so a first line that is too long still comes out longer than kKeyMaxLength and
    // ParseKeyOption refuses it.
    while (used < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + used, sizeof buffer - used);
        if (n < 0 && errno == EINTR) continue;
        // Kept at once, because close() may change errno before the message is made.
        if (n < 0) error = errno;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (std::memchr(buffer, '\n', used) != nullptr) break;
    }
    ::close(fd);
    if (error != 0) return std::strerror(error);
    std::string_view line(buffer, used);
    // Without a line feed, find() gives npos and the whole text is the line. An empty file thus
    // succeeds with an empty key.
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    key.assign(line);
    return {};
}

std::optional<std::uint32_t> Count(std::string_view text, std::uint32_t most) {
    std::uint64_t value = 0;
    // Nine digits make at most 999999999, so neither the sum nor the cast to 32 bits can overflow.
    // Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > most) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<double> Seconds(std::string_view text, double most) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    double value = 0;
    double scale = 0; // 0 before the point
    for (const char c : text) {
        // A second point finds `scale` set and falls through to the digit test, which refuses it.
        if (c == '.' && scale == 0) {
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (scale == 0) {
            value = value * 10 + (c - '0');
        } else {
            // For "2.5", `value` is 2 at the point, `scale` drops from 1 to 0.1, and 5 * 0.1
            // brings the value to 2.5.
            scale /= 10;
            value += (c - '0') * scale;
        }
    }
    // A lone point has no digit and would otherwise pass as 0; "5." and ".5" are accepted.
    if (text == "." || value > most) return std::nullopt;
    return value;
}

KeyOption ParseKeyOption(std::string_view arg, std::string& key, std::string& error) {
    constexpr std::string_view kPrefix = "-key=";
    const bool from_file = StartsWithNoCase(arg, kKeyFilePrefix);
    std::string text;
    std::string shown; // how a message names the key's source
    if (from_file) {
        const std::string path(arg.substr(kKeyFilePrefix.size()));
        if (const std::string reason = ReadKeyFile(path, text); !reason.empty()) {
            error = "cannot read the key file: " + path + ": " + reason;
            return KeyOption::kBad;
        }
        shown = "the key in " + path + " is too ";
    } else if (StartsWithNoCase(arg, kPrefix)) {
        text = arg.substr(kPrefix.size());
    } else {
        return KeyOption::kNotKey;
    }
    // Both sources of the key meet here under one length check. `key` is assigned only after it,
    // so a refused option leaves the caller's key as it was.
    const bool too_short = text.size() < voq::kKeyMinLength;
    if (too_short || text.size() > voq::kKeyMaxLength) {
        const char* what = too_short ? "short" : "long";
        error = from_file ? shown + what + " (3 to 254 characters)"
                          // The option less the key: a refused key may be a real one mistyped.
                          : "key string is too " + std::string(what) + ": " +
                                std::string(arg.substr(0, kPrefix.size())) + " (" +
                                std::to_string(text.size()) + " characters)";
        return KeyOption::kBad;
    }
    key = std::move(text);
    return KeyOption::kOk;
}

std::optional<int> CheckUsage(int argc, const char* const* argv, int paths, std::string_view usage) {
    if (argc >= 2) {
        const std::string_view first = argv[1];
        if (first == "--help" || first == "-h" || first == "-?") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
    }
    // The program's name counts in `argc`: two paths need an `argc` of 3. More is let through,
    // since options may follow the paths.
    if (argc < paths + 1) {
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return kExitUsage;
    }
    return std::nullopt;
}

void PrintError(std::string_view tool, std::string_view message) {
    // Standard output is buffered when it goes to a pipe: what was printed there comes first,
    // so a reader of both streams in one pipe sees the lines in the order they were made.
    std::fflush(stdout);
    // A string_view need not end in a null, so its length goes along as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(tool.size()), tool.data(),
                 static_cast<int>(message.size()), message.data());
}

void PrintWarning(std::string_view tool, std::string_view message) {
    PrintError(tool, "warning: " + std::string(message));
}

std::string KeyNotCheckedText(std::string_view what, std::uint64_t counted, std::uint64_t needed) {
    return std::string(voq::kKeyNotCheckedText) + ": " + std::string(what) + ' ' + std::to_string(counted) +
           " block" + (counted == 1 ? "" : "s") + " with sound, " + std::to_string(needed) +
           " are needed to tell a wrong key (which decodes to noise)";
}

std::optional<int> StartTool(std::string_view tool, const tools_common::Arguments& arguments, int paths,
                             std::string_view usage) {
    if (!sondrel::os::OpenStandardDescriptors()) return kExitFailed;
    if (arguments.ended) {
        // The count must match exactly here, because options given before the "--" are not part of
        // `paths`.
        if (arguments.paths == paths) return std::nullopt;
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return kExitUsage;
    }
    char* const* argv = arguments.argv.data();
    // Asked before CheckUsage, which would take a lone --version for a command line with too few
    // paths when a tool needs two.
    if (tools_common::PrintedVersion(tool, arguments.argc, argv)) return 0;
    return CheckUsage(arguments.argc, argv, paths, usage);
}

} // namespace outside_tool
