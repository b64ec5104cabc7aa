// The encoder tool's marker scan on arbitrary files: the walk over memory and over a
// memory file (memfd) of the same bytes must find the same table, whose boundaries
// must be in order; then the phrase plan cut at those boundaries.
#include "tools/wav2jov/marker_scan.h"
#include "tools/wav2jov/phrase_plan.h"

#include "../common/memory_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool SameTable(const wav2jov::MarkerTable& a, const wav2jov::MarkerTable& b) {
    if (a.markers != b.markers || a.loop_entries != b.loop_entries) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const auto& x = a.entries[i];
        const auto& y = b.entries[i];
        if (x.start != y.start || x.end != y.end || std::memcmp(x.name, y.name, sizeof x.name) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::MemoryFile file("marker_scan");
    static std::FILE* console = std::fopen("/dev/null", "w");
    // The tables are 70 KiB each: kept off the stack.
    static auto from_memory = std::make_unique<wav2jov::MarkerTable>();
    static auto from_file = std::make_unique<wav2jov::MarkerTable>();

    wav2jov::MemoryScanSource source(data, size);
    wav2jov::ScanMarkers(source, *from_memory);
    file.Write(data, size);
    wav2jov::ScanMarkerFile(file.path(), *from_file);
    if (!SameTable(*from_memory, *from_file))
        fuzzsupport::Fail("the scan of the file and of its bytes differ");

    const wav2jov::MarkerTable& t = *from_memory;
    const std::size_t n = t.BoundaryCount();
    if (n > wav2jov::kMarkerTableSize) fuzzsupport::Fail("more boundaries than the table holds");
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = t.Boundary(i);
        if (std::memchr(e.name, 0, sizeof e.name) == nullptr)
            fuzzsupport::Fail("a marker name without its terminator");
        if (i > 0 && e.start < t.Boundary(i - 1).start) fuzzsupport::Fail("boundaries out of order");
    }

    // A plan over a length and rate from the input's last bytes.
    std::uint32_t total = 1, rate = 44100;
    if (size >= 8) {
        std::memcpy(&total, data + size - 8, 4);
        std::memcpy(&rate, data + size - 4, 4);
        total = total % 0x7FFFFFFF + 1;
        rate = rate % 384000 + 1;
    }
    wav2jov::PhrasePlan plan;
    if (wav2jov::PlanMarkers(rate, total, "fuzz.wav", t, console, &plan) == wav2jov::PlanStatus::kOk) {
        std::uint64_t sum = 0;
        for (const std::uint32_t s : plan.samples) {
            if (s == 0) fuzzsupport::Fail("an empty phrase in the plan");
            sum += s;
        }
        if (sum != total) fuzzsupport::Fail("the phrases do not add up to the file");
    }
    return 0;
}
