#include "tools/common/outside_tool.h"

#include "voq/scramble_key.h"

#include <cstdio>

namespace outside_tool {

namespace {

[[nodiscard]] char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

} // namespace

KeyOption ParseKeyOption(std::string_view arg, std::string& key) {
    constexpr std::string_view kPrefix = "-key=";
    if (!StartsWithNoCase(arg, kPrefix)) return KeyOption::kNotKey;
    const std::string_view text = arg.substr(kPrefix.size());
    if (text.size() < voq::kKeyMinLength) return KeyOption::kTooShort;
    if (text.size() > voq::kKeyMaxLength) return KeyOption::kTooLong;
    key.assign(text);
    return KeyOption::kOk;
}

std::string KeyOptionError(KeyOption result, std::string_view arg) {
    switch (result) {
    case KeyOption::kTooShort:
        return "key string is too short: " + std::string(arg);
    case KeyOption::kTooLong:
        return "key string is too long: " + std::string(arg);
    case KeyOption::kOk:
    case KeyOption::kNotKey:
        break;
    }
    return {};
}

std::optional<int> CheckUsage(int argc, char** argv, int paths, std::string_view usage) {
    if (argc >= 2) {
        const std::string_view first = argv[1];
        if (first == "--help" || first == "-h" || first == "-?") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
    }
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
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(tool.size()), tool.data(),
                 static_cast<int>(message.size()), message.data());
}

} // namespace outside_tool
