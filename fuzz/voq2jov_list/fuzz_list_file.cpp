// Parses the input as a list file twice, whole and a byte at a time, and checks that
// both give the same lines and that every limit of the list holds.
#include "tools/voq2jov/list_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    voq2jov::ListParser whole;
    whole.Feed(text);
    whole.Finish();
    voq2jov::ListParser bytes;
    for (const char c : text) bytes.Feed(std::string_view(&c, 1));
    bytes.Finish();

    if (whole.LineCount() != bytes.LineCount() || whole.PhraseCount() != bytes.PhraseCount() ||
        whole.Lines() != bytes.Lines()) {
        std::abort();
    }
    const auto& lines = whole.Lines();
    if (whole.PhraseCount() > voq2jov::kListMaxPhrases || lines.size() > voq2jov::kListMaxTracks ||
        static_cast<std::int64_t>(lines.size()) > whole.LineCount()) {
        std::abort();
    }
    for (std::size_t t = 0; t < lines.size(); ++t) {
        const std::size_t kept = t == 0 ? voq2jov::kListMaxPhrases : static_cast<std::size_t>(whole.PhraseCount());
        if (lines[t].size() > kept) std::abort();
        for (const auto& field : lines[t]) {
            if (field.size() > voq2jov::kListMaxFieldChars) std::abort();
        }
    }
    return 0;
}
