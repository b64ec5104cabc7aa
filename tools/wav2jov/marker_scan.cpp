// The walk keeps a stack of container ends: a chunk that runs past its container or
// the file ends the scan, and every position is 64-bit, so no size can wrap it back.
// Counts inside a chunk are bounded by what the chunk holds.
#include "tools/wav2jov/marker_scan.h"

#include "audio_input/aiff_format.h"
#include "audio_input/chunk_walk.h"
#include "audio_input/wave_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace wav2jov {
namespace {

using audio_input::ByteOrder;
using audio_input::ChunkTag;
using audio_input::LoadU16;
using audio_input::LoadU32;
using audio_input::MakeTag;
namespace wave = audio_input::wave;
namespace aiff = audio_input::aiff;

constexpr std::uint64_t kHeader = audio_input::kChunkHeaderSize;
constexpr std::uint64_t kContainerStep = audio_input::kContainerStep;
constexpr int kMaxDepth = 8; // RIFF, LIST and FORM nest at most a level or two in real files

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
    {MakeTag("RIFF"), true, Kind::kContainer}, {kListTag, true, Kind::kContainer},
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
        if (offset < start_ || offset + len > start_ + filled_) {
            start_ = offset;
            filled_ = source_.ReadAt(offset, bytes_, sizeof bytes_);
        }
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

[[nodiscard]] std::uint32_t Clamp32(std::uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

class Walker {
  public:
    Walker(ScanSource& source, MarkerTable& table) : window_(source), table_(table), size_(source.Size()) {}

    void Run() {
        std::uint64_t ends[kMaxDepth + 1];
        int depth = 0;
        ends[0] = size_;
        std::uint64_t pos = 0;
        for (;;) {
            while (depth > 0 && pos + kHeader > ends[depth]) {
                pos = std::max(pos, ends[depth]);
                --depth;
            }
            if (pos + kHeader > ends[depth]) return;
            const std::uint8_t* head = window_.At(pos, kHeader);
            if (head == nullptr) return;
            ChunkTag tag;
            std::memcpy(tag.data(), head, tag.size());
            for (const char c : tag) {
                const auto b = static_cast<std::uint8_t>(c);
                if (b < 0x20 || b > 0x7F) return;
            }
            const Kind kind = KindOf(tag);
            if (kind == Kind::kForm) order_ = ByteOrder::kBig;
            const std::uint64_t size = LoadU32(head + 4, order_);
            const std::uint64_t body = pos + kHeader;
            const std::uint64_t end = body + size;

            if (kind == Kind::kUnknown) return;
            if (kind == Kind::kContainer || kind == Kind::kForm) {
                if (depth == kMaxDepth) return;
                // A container may claim more than the file holds (a cut recording); its
                // chunks are then bounded by the file.
                ends[depth + 1] = std::min(end + (size & 1), ends[depth]);
                ++depth;
                pos += kContainerStep;
                continue;
            }
            if (end > ends[depth]) return;
            Visit(kind, body, static_cast<std::uint32_t>(size));
            pos = end + (size & 1);
        }
    }

  private:
    void Visit(Kind kind, std::uint64_t body, std::uint32_t size) {
        switch (kind) {
        case Kind::kCue:
            Cue(body, size);
            break;
        case Kind::kLabl:
            Labl(body, size);
            break;
        case Kind::kLtxt:
            Ltxt(body, size);
            break;
        case Kind::kSmpl:
            Smpl(body, size);
            break;
        case Kind::kInst:
            Inst(body, size);
            break;
        case Kind::kMark:
            Mark(body, size);
            break;
        default:
            break; // stepped over by its size
        }
    }

    [[nodiscard]] MarkerEntry* Entry(std::uint32_t id) {
        return id < kMarkerTableSize ? &table_.entries[id] : nullptr;
    }

    void Cue(std::uint64_t body, std::uint32_t size) {
        const std::uint8_t* p = size >= wave::kCueMinSize ? window_.At(body, 4) : nullptr;
        if (p == nullptr) return;
        const std::uint32_t fits = (size - wave::kCuePoints) / wave::kCuePointSize;
        const std::uint32_t count = std::min(LoadU32(p + wave::kCueCount, order_), fits);
        table_.markers = count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* point = window_.At(
                body + wave::kCuePoints + std::uint64_t{i} * wave::kCuePointSize, wave::kCuePointSize);
            if (point == nullptr) return;
            if (MarkerEntry* e = Entry(LoadU32(point + wave::kCuePointId, order_))) {
                e->start = LoadU32(point + wave::kCuePointPosition, order_);
            }
        }
    }

    void Labl(std::uint64_t body, std::uint32_t size) {
        if (size < kLablText) return;
        const std::size_t text = std::min<std::size_t>(size - kLablText, kMarkerNameSize - 1);
        const std::uint8_t* p = window_.At(body, kLablText + text);
        if (p == nullptr) return;
        if (MarkerEntry* e = Entry(LoadU32(p + kLablId, order_))) SetName(*e, p + kLablText, text);
    }

    void Ltxt(std::uint64_t body, std::uint32_t size) {
        if (size < wave::kLtxtMinSize) return;
        const std::size_t text = std::min<std::size_t>(size - kLtxtText, kMarkerNameSize - 1);
        const std::uint8_t* p = window_.At(body, kLtxtText + text);
        if (p == nullptr) return;
        MarkerEntry* e = Entry(LoadU32(p + kLtxtId, order_));
        if (e == nullptr) return;
        e->end = Clamp32(std::uint64_t{e->start} + LoadU32(p + kLtxtLength, order_));
        if (text > 0) SetName(*e, p + kLtxtText, text);
    }

    void Smpl(std::uint64_t body, std::uint32_t size) {
        if (size < wave::kSmplMinSize) return;
        const std::uint8_t* p = window_.At(body + wave::kSmplLoopCount, 4);
        if (p == nullptr) return;
        const std::uint32_t fits = (size - wave::kSmplLoops) / wave::kSmplLoopSize;
        const std::uint32_t count = std::min(LoadU32(p, order_), fits);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* loop = window_.At(
                body + wave::kSmplLoops + std::uint64_t{i} * wave::kSmplLoopSize, wave::kSmplLoopSize);
            if (loop == nullptr) return;
            const std::uint32_t id = LoadU32(loop + wave::kSmplLoopId, order_);
            MarkerEntry& e = table_.entries[id < kMarkerTableSize ? id : 0];
            SetName(e, reinterpret_cast<const std::uint8_t*>(kLoopName), sizeof kLoopName);
            e.start = LoadU32(loop + wave::kSmplLoopStart, order_);
            e.end = Clamp32(std::uint64_t{LoadU32(loop + wave::kSmplLoopEnd, order_)} + 1);
            ++table_.loop_entries;
        }
    }

    void Inst(std::uint64_t body, std::uint32_t size) {
        if (order_ != ByteOrder::kBig || size < kInstSustainMode + 2) return; // a RIFF "inst" holds no loop
        const std::uint8_t* p = window_.At(body + kInstSustainMode, 2);
        if (p == nullptr || LoadU16(p, order_) != 0) return;
        table_.entries[0].start = 0;
        table_.entries[0].end = 0;
    }

    void Mark(std::uint64_t body, std::uint32_t size) {
        if (size < kMarkFirst) return;
        const std::uint8_t* p = window_.At(body, kMarkFirst);
        if (p == nullptr || LoadU16(p, order_) < 2) return;
        // The second marker sits behind the first one's counted, even-padded name.
        const std::uint64_t first = kMarkFirst;
        if (first + kMarkerName + 1 > size) return;
        const std::uint8_t* m = window_.At(body + first, kMarkerName + 1);
        if (m == nullptr) return;
        const std::uint32_t a = LoadU32(m + kMarkerPosition, order_);
        const std::uint64_t name = (std::uint64_t{1} + m[kMarkerName] + 1) & ~std::uint64_t{1};
        const std::uint64_t second = first + kMarkerName + name;
        if (second + kMarkerName > size) return;
        const std::uint8_t* n = window_.At(body + second, kMarkerName);
        if (n == nullptr) return;
        const std::uint32_t b = LoadU32(n + kMarkerPosition, order_);
        MarkerEntry& e = table_.entries[0];
        SetName(e, reinterpret_cast<const std::uint8_t*>(kLoopName), sizeof kLoopName);
        e.start = std::min(a, b);
        e.end = std::max(a, b);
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
    FileScanSource(const FileScanSource&) = delete;
    FileScanSource& operator=(const FileScanSource&) = delete;

    [[nodiscard]] std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) override {
        std::size_t done = 0;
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
    const std::uint64_t room = loop_entries > 0 ? kMarkerTableSize : kMarkerTableSize - 1;
    return static_cast<std::size_t>(std::min(n, room));
}

const MarkerEntry& MarkerTable::Boundary(std::size_t i) const {
    return entries[loop_entries > 0 ? i : i + 1];
}

void MarkerTable::Order() {
    const auto first = entries.begin() + (loop_entries > 0 ? 0 : 1);
    std::stable_sort(first, first + static_cast<std::ptrdiff_t>(BoundaryCount()),
                     [](const MarkerEntry& a, const MarkerEntry& b) { return a.start < b.start; });
}

void MarkerTable::Rescale(std::uint32_t from_rate, std::uint32_t to_rate) {
    if (from_rate == 0) return;
    const auto convert = [&](std::uint32_t position) {
        const std::uint64_t scaled = (std::uint64_t{position} * to_rate + from_rate / 2) / from_rate;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, UINT32_MAX));
    };
    for (MarkerEntry& entry : entries) {
        entry.start = convert(entry.start);
        entry.end = convert(entry.end);
    }
}

std::size_t MemoryScanSource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) {
    if (offset >= size_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, size_ - offset));
    std::memcpy(out, data_ + offset, n);
    return n;
}

void ScanMarkers(ScanSource& source, MarkerTable& table) {
    table = MarkerTable{};
    Walker(source, table).Run();
    table.Order();
}

void ScanMarkerFile(const std::string& path, MarkerTable& table) {
    // Non-blocking, so that a FIFO named in the list cannot hold the scan up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        table = MarkerTable{};
        return;
    }
    FileScanSource source(fd);
    ScanMarkers(source, table);
}

} // namespace wav2jov
