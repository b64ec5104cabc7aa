// On the shared chunk walk, with containers entered: a chunk that runs past its container
// or the file ends the scan, and so does a tag the scan does not know. The cue, sampler,
// marker and instrument chunks are read as the audio reader reads them (their records as far
// as they lie in the chunk); what the scan makes of them, its table, is its own.
#include "tools/wav2jov/marker_scan.h"

#include "audio_input/marker_chunks.h"
#include "platform/format/aiff_format.h"
#include "platform/format/chunk_walk.h"
#include "platform/format/wave_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace wav2jov {
namespace {

using sondrel::bytes::ByteOrder;
using sondrel::bytes::Read16;
using sondrel::bytes::Read32;
using sondrel::riff::Chunk;
using sondrel::riff::ChunkRole;
using sondrel::riff::ChunkStep;
using sondrel::riff::ChunkTag;
using sondrel::riff::MakeTag;
namespace wave = sondrel::wave;
namespace aiff = sondrel::aiff;

// Groups tags by what the walk does with them. kContainer and kForm are both entered, but kForm
// also switches the byte order; kSkip is stepped over, kUnknown ends the scan, and the others each
// have a handler in Walker.
enum class Kind {
    kContainer,
    kForm,
    kSkip,
    kCue,
    kLabl,
    kLtxt,
    kSmpl,
    kInst,
    kMark,
    kUnknown,
};

struct TagRule {
    ChunkTag tag;  // upper-case spelling
    bool any_case; // also matched in lower case
    Kind kind;
};

// "fact" (which float and extensible WAVE files carry before their data) and "COMT"
// (which AIFF writers put first) are stepped over, or markers behind them would be lost.
constexpr TagRule kRules[] = {
    {MakeTag("RIFF"), true, Kind::kContainer}, {wave::kListTag, true, Kind::kContainer},
    {aiff::kFormTag, true, Kind::kForm},       {MakeTag("FMT "), true, Kind::kSkip},
    {MakeTag("DATA"), true, Kind::kSkip},      {aiff::kSsndTag, false, Kind::kSkip},
    {MakeTag("PAD "), true, Kind::kSkip},      {MakeTag("CUE "), true, Kind::kCue},
    {MakeTag("LABL"), true, Kind::kLabl},      {MakeTag("LTXT"), true, Kind::kLtxt},
    {MakeTag("SMPL"), true, Kind::kSmpl},      {aiff::kInstTag, true, Kind::kInst},
    {aiff::kCommTag, false, Kind::kSkip},      {aiff::kMarkTag, true, Kind::kMark},
    {MakeTag("PLST"), true, Kind::kSkip},      {MakeTag("FACT"), true, Kind::kSkip},
    {aiff::kComtTag, false, Kind::kSkip},
};

[[nodiscard]] ChunkTag Lower(ChunkTag tag) {
    for (char& c : tag) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tag;
}

[[nodiscard]] Kind KindOf(const ChunkTag& tag) {
    for (const TagRule& rule : kRules) {
        // A tag matches in all upper or all lower case, not mixed: "DATA" and "data" are known,
        // while "Data" is not and ends the scan.
        if (tag == rule.tag || (rule.any_case && tag == Lower(rule.tag))) return rule.kind;
    }
    return Kind::kUnknown;
}

// The 2048-byte window: small field reads come from it, and it moves only when a read
// falls outside, so stepping over sample data never reads it.
class Window {
  public:
    explicit Window(ScanSource& source) : source_(source) {}

    // The `len` bytes at `offset` (len at most the window), or null when the file ends first.
    [[nodiscard]] const std::uint8_t* At(std::uint64_t offset, std::size_t len) {
        // Refills from `offset` unless all the wanted bytes are held: with bytes 0 to 2047 in the
        // window, 24 bytes at 2040 would end at 2064, so it reads again from 2040. A pointer given
        // back is good only until the next call, which may overwrite the buffer.
        if (offset < start_ || offset + len > start_ + filled_) {
            start_ = offset;
            filled_ = source_.ReadAt(offset, bytes_, sizeof bytes_);
        }
        // Tested again after the refill, since the source gives fewer bytes near the end of the
        // file.
        if (offset + len > start_ + filled_) return nullptr;
        return bytes_ + (offset - start_);
    }

  private:
    ScanSource& source_;
    std::uint8_t bytes_[kScanWindowSize];
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// Copies a text of up to `len` bytes, ending at its first zero byte, cut to 63 characters.
void SetName(MarkerEntry& entry, const std::uint8_t* text, std::size_t len) {
    const std::size_t n = std::min(len, kMarkerNameSize - 1);
    std::size_t i = 0;
    for (; i < n && text[i] != 0; ++i)
        entry.name[i] = static_cast<char>(text[i]);
    entry.name[i] = '\0';
}

// A start plus a length can pass 32 bits; clamping keeps the end from wrapping round to a value
// below its start.
[[nodiscard]] std::uint32_t Clamp32(std::uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

// The scan's handlers for the chunk walk, and the file as the walk reads it.
class Walker {
  public:
    Walker(ScanSource& source, MarkerTable& table) : window_(source), table_(table), size_(source.Size()) {}

    // Passes itself both as the handlers and as the file. However the walk ends, the entries
    // stored up to then stay in the table.
    void Run() {
        (void)sondrel::riff::WalkChunks(*this, *this, /*start=*/0, static_cast<std::int64_t>(size_));
    }

    [[nodiscard]] std::int64_t Size() const { return static_cast<std::int64_t>(size_); }
    [[nodiscard]] bool ReadAt(std::int64_t offset, void* out, std::size_t len) {
        const std::uint8_t* p = window_.At(static_cast<std::uint64_t>(offset), len);
        if (p == nullptr) return false;
        std::memcpy(out, p, len);
        return true;
    }

    [[nodiscard]] ChunkRole Role(const ChunkTag& tag) {
        for (const char c : tag) {
            const auto b = static_cast<std::uint8_t>(c);
            if (b < 0x20 || b > 0x7F) return ChunkRole::kEnd;
        }
        switch (KindOf(tag)) {
        case Kind::kForm:
            order_ = ByteOrder::kBig; // its size and everything after it
            return ChunkRole::kContainer;
        case Kind::kContainer:
            return ChunkRole::kContainer;
        case Kind::kUnknown:
            return ChunkRole::kEnd;
        default:
            return ChunkRole::kChunk;
        }
    }
    [[nodiscard]] ByteOrder Order() const { return order_; }

    ChunkStep Visit(const Chunk& chunk) {
        const auto body = static_cast<std::uint64_t>(chunk.Body());
        switch (KindOf(chunk.tag)) {
        case Kind::kCue:
            Cue(chunk);
            break;
        case Kind::kLabl:
            Labl(body, chunk.size);
            break;
        case Kind::kLtxt:
            Ltxt(body, chunk.size);
            break;
        case Kind::kSmpl:
            Smpl(chunk);
            break;
        case Kind::kInst:
            Inst(chunk);
            break;
        case Kind::kMark:
            Mark(chunk);
            break;
        default:
            break; // stepped over by its size
        }
        return ChunkStep::kNext;
    }

  private:
    [[nodiscard]] MarkerEntry* Entry(std::uint32_t id) {
        // Ids index the table directly, which is how cue, labl and ltxt chunks meet in one entry.
        // Data for an id outside the table is dropped.
        return id < kMarkerTableSize ? &table_.entries[id] : nullptr;
    }

    // Every point the chunk holds sets its entry's start; the count is the chunk's.
    void Cue(const Chunk& chunk) {
        if (chunk.size < wave::kCueMinSize) return;
        std::uint32_t count = 0;
        (void)audio_input::marker_chunks::ReadCuePoints(*this, chunk, order_, UINT32_MAX, &count,
                                                        [&](const audio_input::CuePoint& point) {
                                                            if (MarkerEntry* e = Entry(point.id))
                                                                e->start = point.position;
                                                        });
        table_.markers = count;
    }

    void Labl(std::uint64_t body, std::uint32_t size) {
        // Guards the unsigned subtraction below, which would wrap for a chunk shorter than its id
        // field.
        if (size < wave::kLablText) return;
        const std::size_t text = std::min<std::size_t>(size - wave::kLablText, kMarkerNameSize - 1);
        const std::uint8_t* p = window_.At(body, wave::kLablText + text);
        if (p == nullptr) return;
        if (MarkerEntry* e = Entry(Read32(p + wave::kLablCueId, order_)))
            SetName(*e, p + wave::kLablText, text);
    }

    void Ltxt(std::uint64_t body, std::uint32_t size) {
        if (size < wave::kLtxtMinSize) return;
        const std::size_t text = std::min<std::size_t>(size - wave::kLtxtText, kMarkerNameSize - 1);
        const std::uint8_t* p = window_.At(body, wave::kLtxtText + text);
        if (p == nullptr) return;
        MarkerEntry* e = Entry(Read32(p + wave::kLtxtCueId, order_));
        if (e == nullptr) return;
        // Uses the start stored so far, so the cue chunk has to come before its ltxt. A start of
        // 44100 and a length of 22050 give an end of 66150.
        e->end = Clamp32(std::uint64_t{e->start} + Read32(p + wave::kLtxtLength, order_));
        // Without a text of its own, an ltxt leaves the name that a labl gave; SetName with length
        // 0 would empty it.
        if (text > 0) SetName(*e, p + wave::kLtxtText, text);
    }

    // Every loop that lies in the chunk is a loop entry, whatever the chunk's other sizes say.
    void Smpl(const Chunk& chunk) {
        audio_input::marker_chunks::SamplerHead head;
        if (chunk.size < wave::kSmplMinSize ||
            !audio_input::marker_chunks::ReadSamplerHead(*this, chunk, order_, &head))
            return;
        (void)audio_input::marker_chunks::ReadSampleLoops(
            *this, chunk, order_, head.loop_count, [&](const audio_input::SampleLoop& loop) {
                MarkerEntry& e = table_.entries[loop.id < kMarkerTableSize ? loop.id : 0];
                SetName(e, reinterpret_cast<const std::uint8_t*>(kLoopName), sizeof kLoopName);
                e.start = loop.start;
                e.end = Clamp32(std::uint64_t{loop.end} + 1);
                ++table_.loop_entries;
            });
    }

    // An AIFF sustain loop that is off moves the loop entry to 0; a RIFF "inst" holds no loop.
    void Inst(const Chunk& chunk) {
        std::optional<audio_input::AiffLoop> sustain, release;
        if (order_ != ByteOrder::kBig ||
            !audio_input::marker_chunks::ReadInstrumentLoops(*this, chunk, order_, &sustain, &release) ||
            !sustain || sustain->play_mode != 0)
            return;
        table_.entries[0].start = 0;
        table_.entries[0].end = 0;
    }

    // The first two of two or more markers are the loop entry, the smaller as its start.
    void Mark(const Chunk& chunk) {
        std::uint16_t count = 0;
        std::uint32_t positions[2] = {};
        std::uint32_t found = 0;
        if (!audio_input::marker_chunks::ReadAiffMarkers(
                *this, chunk, order_, 2, &count,
                [&](const audio_input::AiffMarker& marker) { positions[found++] = marker.position; }) ||
            count < 2 || found < 2)
            return;
        MarkerEntry& e = table_.entries[0];
        SetName(e, reinterpret_cast<const std::uint8_t*>(kLoopName), sizeof kLoopName);
        e.start = std::min(positions[0], positions[1]);
        e.end = std::max(positions[0], positions[1]);
        ++table_.loop_entries;
    }

    Window window_;
    MarkerTable& table_;
    std::uint64_t size_;
    ByteOrder order_ = ByteOrder::kLittle;
};

class FileScanSource final : public ScanSource {
  public:
    explicit FileScanSource(int fd) : fd_(fd) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileScanSource() override { ::close(fd_); }
    // The object owns the descriptor and closes it, so a copy would close it twice.
    FileScanSource(const FileScanSource&) = delete;
    FileScanSource& operator=(const FileScanSource&) = delete;

    [[nodiscard]] std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) override {
        std::size_t done = 0;
        // pread may give fewer bytes than asked, so it is repeated until len is reached. End of
        // file and an error both end the loop, and Window takes the short count as the end of the
        // file.
        while (done < len) {
            const ssize_t r = ::pread(fd_, out + done, len - done, static_cast<off_t>(offset + done));
            if (r <= 0) break;
            done += static_cast<std::size_t>(r);
        }
        return done;
    }
    [[nodiscard]] std::uint64_t Size() const override { return size_; }

  private:
    int fd_;
    std::uint64_t size_ = 0; // 0 for anything but a regular file: nothing is read from it
};

} // namespace

std::size_t MarkerTable::BoundaryCount() const {
    const std::uint64_t n = std::uint64_t{markers} + loop_entries;
    // Without loops the boundaries start at entry 1, so one fewer fits; this keeps Boundary and
    // Order inside the table.
    const std::uint64_t room = loop_entries > 0 ? kMarkerTableSize : kMarkerTableSize - 1;
    return static_cast<std::size_t>(std::min(n, room));
}

const MarkerEntry& MarkerTable::Boundary(std::size_t i) const {
    // `i` must be below BoundaryCount; it is not checked here.
    return entries[loop_entries > 0 ? i : i + 1];
}

void MarkerTable::Order() {
    const auto first = entries.begin() + (loop_entries > 0 ? 0 : 1);
    // Must run after the walk, because sorting breaks the link between id and index that the
    // handlers rely on. The sort is stable, so entries with equal starts keep their table order.
    std::stable_sort(first, first + static_cast<std::ptrdiff_t>(BoundaryCount()),
                     [](const MarkerEntry& a, const MarkerEntry& b) { return a.start < b.start; });
}

void MarkerTable::Rescale(std::uint32_t from_rate, std::uint32_t to_rate) {
    if (from_rate == 0) return;
    const auto convert = [&](std::uint32_t position) {
        // Adding half the divisor rounds to the nearest: position 100 from 44100 to 48000 is
        // 108.84 and gives 109, where plain division gives 108. The 64-bit product cannot
        // overflow, even with both factors at their 32-bit maximum.
        const std::uint64_t scaled = (std::uint64_t{position} * to_rate + from_rate / 2) / from_rate;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, UINT32_MAX));
    };
    // The conversion never puts a smaller position above a larger one, so a table already ordered
    // by start stays ordered.
    for (MarkerEntry& entry : entries) {
        entry.start = convert(entry.start);
        entry.end = convert(entry.end);
    }
}

std::size_t MemoryScanSource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) {
    // Returns before the subtraction below, which would wrap for an offset past the end.
    if (offset >= size_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size_ - offset));
    std::memcpy(out, data_ + offset, n);
    return n;
}

void ScanMarkers(ScanSource& source, MarkerTable& table) {
    // Cleared first, so a table used again keeps nothing from the scan before.
    table = MarkerTable{};
    Walker(source, table).Run();
    table.Order();
}

void ScanMarkerFile(const std::string& path, MarkerTable& table) {
    // Non-blocking, so that a FIFO named in the list cannot hold the scan up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A file that cannot be opened gives the same empty table as one without markers; the
        // caller gets no error.
        table = MarkerTable{};
        return;
    }
    FileScanSource source(fd);
    ScanMarkers(source, table);
}

} // namespace wav2jov
