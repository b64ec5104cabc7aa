// Parses the input as a list file three times, whole, a byte at a time and in pieces of
// input-chosen sizes (which may split a field, a quote or a CR LF anywhere), and checks
// that all give the same lines and that every limit of the list holds; then reads the
// list as the tool does, from a memory file (memfd) of the input.
#include "tools/voq2jov/list_file.h"

#include "../common/memory_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

bool Same(const voq2jov::ListParser& a, const voq2jov::ListParser& b) {
    return a.LineCount() == b.LineCount() && a.PhraseCount() == b.PhraseCount() && a.Lines() == b.Lines();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::MemoryFile file("voq2jov_list");
    static std::FILE* console = std::fopen("/dev/null", "w");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    voq2jov::ListParser whole;
    whole.Feed(text);
    whole.Finish();
    voq2jov::ListParser bytes;
    for (const char c : text)
        bytes.Feed(std::string_view(&c, 1));
    bytes.Finish();
    voq2jov::ListParser pieces;
    std::uint32_t seed = static_cast<std::uint32_t>(size);
    for (std::size_t at = 0; at < text.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + (seed >> 16) % 13);
        pieces.Feed(text.substr(at, n));
        at += n;
    }
    pieces.Finish();
    if (!Same(whole, bytes) || !Same(whole, pieces))
        fuzzsupport::Fail("the list parses differently in pieces");

    const auto& lines = whole.Lines();
    if (whole.PhraseCount() > voq2jov::kListMaxPhrases || lines.size() > voq2jov::kListMaxTracks ||
        static_cast<std::int64_t>(lines.size()) > whole.LineCount()) {
        fuzzsupport::Fail("more phrases or lines kept than a list can have");
    }
    for (std::size_t t = 0; t < lines.size(); ++t) {
        const std::size_t kept =
            t == 0 ? voq2jov::kListMaxPhrases : static_cast<std::size_t>(whole.PhraseCount());
        if (lines[t].size() > kept) fuzzsupport::Fail("a line keeps more fields than the phrases");
        for (const auto& field : lines[t]) {
            if (field.size() > voq2jov::kListMaxFieldChars)
                fuzzsupport::Fail("a field longer than its limit");
        }
    }

    file.Write(data, size);
    voq2jov::VoqList list;
    if (voq2jov::ReadListFile(file.path(), console, &list) == voq2jov::ListStatus::kOk) {
        if (list.tracks < 1 || list.tracks > voq2jov::kListMaxTracks || list.phrases < 1 ||
            list.phrases > voq2jov::kListMaxPhrases ||
            list.names.size() != static_cast<std::size_t>(list.tracks)) {
            fuzzsupport::Fail("an accepted list with counts beyond the limits");
        }
        for (const auto& track : list.names) {
            if (track.size() != static_cast<std::size_t>(list.phrases))
                fuzzsupport::Fail("a track without a name per phrase");
        }
    }
    return 0;
}
