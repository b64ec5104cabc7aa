#include "jov/jov_verify.h"

#include "jov/jov_fit.h"
#include "jov/jov_format.h"
#include "platform/os/fd_io.h"
#include "voq/voq_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Late phrases are looked for sector by sector, whatever the header's alignment says.
constexpr std::int64_t kSector = 2048;
// A header longer than this is not one this system writes; it is refused rather than read.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now; false when the system reports an error (a write that did not reach the file).
    [[nodiscard]] bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Bytes read at `offset` (fewer at the end of the file, 0 past it or on an error).
std::size_t ReadAt(int fd, std::int64_t offset, std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pread(fd, out + done, n - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

bool WriteAt(int fd, std::int64_t offset, const std::uint8_t* data, std::size_t n) {
    return sondrel::os::PwriteAll(fd, offset, data, n) == 0;
}

// Whether the sector at `offset` begins a phrase: track 0's stream-header packet.
bool PhraseStartsAt(int fd, std::int64_t offset) {
    std::uint8_t head[JOV_PACKET_HEAD_SIZE];
    if (offset < 0 || ReadAt(fd, offset, head, sizeof head) < sizeof head) return false;
    return std::equal(JOV_TAG_PACKET.begin(), JOV_TAG_PACKET.end(), head + JOV_PKT_OFF_TAG) &&
           head[JOV_PKT_OFF_TRACK] == 0 &&
           voq::ReadBe32(head + JOV_PKT_OFF_NUMBER) == JOV_PACKET_STREAM_HEADER;
}

// The unit number of the first data packet of the phrase that starts at `offset`,
// behind the stream-header packets of its tracks; -1 when the packets are not there.
std::int64_t FirstUnitAt(int fd, std::int64_t offset, int tracks) {
    std::uint8_t head[JOV_PACKET_HEAD_SIZE];
    for (int t = 0; t <= tracks; ++t) {
        if (ReadAt(fd, offset, head, sizeof head) < sizeof head ||
            !std::equal(JOV_TAG_PACKET.begin(), JOV_TAG_PACKET.end(), head + JOV_PKT_OFF_TAG)) {
            return -1;
        }
        const std::uint32_t number = voq::ReadBe32(head + JOV_PKT_OFF_NUMBER);
        if (t == tracks) return head[JOV_PKT_OFF_TRACK] == 0 ? std::int64_t{number} : -1;
        if (head[JOV_PKT_OFF_TRACK] != t || number != JOV_PACKET_STREAM_HEADER) return -1;
        offset += 8 + std::int64_t{voq::ReadBe32(head + JOV_PKT_OFF_LENGTH)};
    }
    return -1;
}

// Progress marks reach the console at once.
void Mark(std::FILE* out, const char* text) {
    if (out == nullptr) return;
    std::fputs(text, out);
    std::fflush(out);
}

// The check on `fd`, read from it; `write_back` is handed a function that writes the
// corrected table into a descriptor, and is called only once the check has passed, so that a
// file that fails is left untouched.
template <typename WriteBack> JovVerifyResult VerifyAndRepair(int fd, std::FILE* out, WriteBack write_back) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        return JovVerifyResult::kCannotOpen;
    }
    const std::int64_t length = info.st_size;

    // The header: its fixed size first, more only when its length field asks for it.
    std::vector<std::uint8_t> header(
        std::min<std::size_t>(JOV_FILE_HEADER_SIZE, static_cast<std::size_t>(length)));
    header.resize(ReadAt(fd, 0, header.data(), header.size()));
    if (header.size() >= JOV_HDR_OFF_LENGTH + 4) {
        const std::size_t wanted = std::size_t{voq::ReadBe32(header.data() + JOV_HDR_OFF_LENGTH)} + 8;
        if (wanted > header.size() && wanted <= kMaxHeaderBytes &&
            static_cast<std::int64_t>(wanted) <= length) {
            header.resize(wanted);
            header.resize(ReadAt(fd, 0, header.data(), header.size()));
        }
    }
    JovHeaderInfo jov;
    if (JOV_ReadFileHeader(header.data(), header.size(), &jov) <= 0) return JovVerifyResult::kNoHeader;
    // The tables are used below: the counts must be within what they hold.
    if (jov.phrase_count < 1 || jov.phrase_count > JOV_MAX_PHRASES || jov.track_count < 1 ||
        jov.track_count > JOV_MAX_TRACKS) {
        return JovVerifyResult::kNoHeader;
    }
    const auto phrases = static_cast<std::size_t>(jov.phrase_count);

    std::vector<std::int64_t> offsets(phrases);
    for (std::size_t i = 0; i < phrases; ++i)
        offsets[i] = jov.phrases[i].offset;
    // Data packets are numbered over the file: phrase i's first unit follows the units
    // that track 0's sample counts give the phrases before it.
    JovHeaderInfo layout = jov;
    JOV_ComputeLayout(&layout);
    std::vector<std::int64_t> first_unit(phrases);
    for (std::size_t i = 1; i < phrases; ++i) {
        first_unit[i] = first_unit[i - 1] +
                        static_cast<std::int64_t>(JOV_PhraseUnits(layout, jov.phrases[i - 1].samples));
    }

    for (std::size_t i = 0; i < phrases; ++i) {
        const std::int64_t expected = offsets[i];
        // A phrase cannot begin before the sector after the previous phrase's start.
        const std::int64_t lowest =
            i == 0 ? static_cast<std::int64_t>(header.size()) : offsets[i - 1] + kSector;
        if (expected < lowest) {
            Mark(out, ".");
            return JovVerifyResult::kPhraseEarly;
        }
        if (PhraseStartsAt(fd, expected)) continue;
        Mark(out, ".");
        std::int64_t found = -1;
        for (std::int64_t s = expected + kSector;
             s + static_cast<std::int64_t>(JOV_PACKET_HEAD_SIZE) <= length; s += kSector) {
            if (PhraseStartsAt(fd, s)) {
                found = s;
                break;
            }
        }
        // What was found must be this phrase, not the next one after a phrase that began
        // early. Its unit numbers say so; where they do not, an early start shows as a
        // phrase start between the previous phrase and the table's offset.
        if (found < 0 || FirstUnitAt(fd, found, jov.track_count) != first_unit[i]) {
            std::int64_t back = expected - kSector;
            if (back >= length)
                back -= ((back - length) / kSector + 1) * kSector; // from the last sector in the file
            for (; back >= lowest; back -= kSector) {
                if (PhraseStartsAt(fd, back)) return JovVerifyResult::kPhraseEarly;
            }
        }
        if (found < 0) return JovVerifyResult::kPhraseNotFound;
        for (std::int64_t s = expected + kSector; s < found; s += kSector)
            Mark(out, ".");
        Mark(out, "plus\r\n");
        const std::int64_t shift = found - expected;
        for (std::size_t k = i; k < phrases; ++k)
            offsets[k] += shift;
    }

    // Sizes from the offsets; the last phrase runs to the end of the file, in whole sectors.
    constexpr std::int64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < phrases; ++i) {
        const std::int64_t size = i + 1 < phrases ? offsets[i + 1] - offsets[i]
                                                  : (length - offsets[i] + kSector - 1) / kSector * kSector;
        if (offsets[i] > kMax32 || size > kMax32) return JovVerifyResult::kTooLarge;
        std::uint8_t* entry = header.data() + JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE * i;
        voq::WriteBe32(entry + JOV_PHRASE_OFF_OFFSET, static_cast<std::uint32_t>(offsets[i]));
        voq::WriteBe32(entry + JOV_PHRASE_OFF_SIZE, static_cast<std::uint32_t>(size));
    }
    return write_back([&](int writer) {
        // Only the phrase table changes: write back just that part of the header.
        const std::size_t table_bytes = JOV_PHRASE_ENTRY_SIZE * phrases;
        return WriteAt(writer, JOV_HDR_OFF_PHRASES, header.data() + JOV_HDR_OFF_PHRASES, table_bytes);
    });
}

} // namespace

JovVerifyResult JOV_VerifyAndRepair(const std::string& path, std::FILE* out) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return VerifyAndRepair(file.get(), out, [&](auto write_table) {
        if (!file.Close()) return JovVerifyResult::kCannotOpen;
        Fd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (writer.get() < 0 || !write_table(writer.get()) || !writer.Close())
            return JovVerifyResult::kWriteFailed;
        return JovVerifyResult::kOk;
    });
}

JovVerifyResult JOV_VerifyAndRepairOpen(int fd, std::FILE* out) {
    return VerifyAndRepair(fd, out, [&](auto write_table) {
        return write_table(fd) ? JovVerifyResult::kOk : JovVerifyResult::kWriteFailed;
    });
}
