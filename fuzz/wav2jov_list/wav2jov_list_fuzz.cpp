// The encoder tool's list reader on arbitrary text, read from a memory stream of the
// input: every line it gives is non-empty, at most a line buffer long and free of line
// ends, and together the lines are the text without its CR and LF bytes (and without the
// UTF-8 byte-order mark that may open it). Then the command line parser on arguments cut
// from the same bytes at each zero byte.
#include "tools/wav2jov/command_line.h"

#include "../common/memory_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* console = std::fopen("/dev/null", "w");
    if (size == 0) return 0;
    std::FILE* list = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (list == nullptr) fuzzsupport::Fail("fmemopen");
    wav2jov::ListReader reader(list);
    std::string line, joined;
    while (reader.Next(&line)) {
        if (line.empty() || line.size() > wav2jov::kListLineChars)
            fuzzsupport::Fail("a list line of a wrong length");
        if (line.find_first_of("\r\n") != std::string::npos)
            fuzzsupport::Fail("a line end inside a list line");
        joined += line;
    }
    std::fclose(list);
    std::string expected;
    const bool mark = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    for (std::size_t i = mark ? 3 : 0; i < size; ++i) {
        if (data[i] != '\r' && data[i] != '\n') expected += static_cast<char>(data[i]);
    }
    if (joined != expected) fuzzsupport::Fail("the list lines are not the text without its line ends");

    std::vector<std::string> args{"wav2jov"};
    std::string arg;
    for (std::size_t i = 0; i < size && args.size() < 16; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    args.push_back(arg);
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    wav2jov::Settings settings;
    (void)wav2jov::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), console, &settings);
    for (const auto& a : args)
        (void)wav2jov::ParseDecimal(a.c_str());
    return 0;
}
