// The marker scan of the encoder tool: a light pass over the chunks of a RIFF WAVE
// or AIFF file that puts cue points, labels, texts, sampler loops and AIFF markers
// (the chunks read as the audio reader reads them) into a fixed table by rules of its
// own, so that phrase boundaries come from the first input file as an editor left them. It never fails: a
// damaged or unknown chunk ends the walk and what was found up to there is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace wav2jov {

inline constexpr std::size_t kMarkerTableSize = 1024; // entries; an identifier indexes the table directly
inline constexpr std::size_t kMarkerNameSize = 64;    // bytes of a name, terminator included
inline constexpr std::size_t kScanWindowSize = 2048;  // bytes read from the file at a time
inline constexpr char kLoopName[] = "Loop";           // name of every loop entry

struct MarkerEntry {
    char name[kMarkerNameSize] = {}; // zero-terminated, at most 63 characters
    std::uint32_t start = 0;         // samples
    std::uint32_t end = 0;           // samples; recorded, but phrases are cut at starts only
};

// What one scan found. Entry i holds the cue point, label and text with identifier i;
// entry 0 is also the loop entry.
struct MarkerTable {
    std::array<MarkerEntry, kMarkerTableSize> entries{};
    std::uint32_t markers = 0; // point count of the last cue chunk seen
    std::uint32_t loop_entries =
        0; // one per sampler loop, one for an AIFF marker chunk of two or more markers

    // Boundaries: markers + loop entries, clamped to what the table holds.
    [[nodiscard]] std::size_t BoundaryCount() const;
    // Boundary i (from 0): entry i when there is a loop entry, else entry i + 1, so the
    // loop entry comes first. Valid after Order().
    [[nodiscard]] const MarkerEntry& Boundary(std::size_t i) const;
    // Puts the used entries in ascending order of start (equal starts keep their order).
    void Order();
    // Converts every position from samples at `from_rate` to samples at `to_rate`, to the
    // nearest sample; the order stays.
    void Rescale(std::uint32_t from_rate, std::uint32_t to_rate);
};

// Where the bytes come from: a file or memory.
class ScanSource {
  public:
    virtual ~ScanSource() = default;
    // Reads up to `len` bytes at `offset`; gives how many were read.
    [[nodiscard]] virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) = 0;
    [[nodiscard]] virtual std::uint64_t Size() const = 0;
};

class MemoryScanSource final : public ScanSource {
  public:
    MemoryScanSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    [[nodiscard]] std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) override;
    [[nodiscard]] std::uint64_t Size() const override { return size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Walks `source` and fills `table` (cleared first), then orders it.
void ScanMarkers(ScanSource& source, MarkerTable& table);

// Scans the file at `path`; a file that cannot be opened finds nothing.
void ScanMarkerFile(const std::string& path, MarkerTable& table);

} // namespace wav2jov
