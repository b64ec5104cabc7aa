/*
 * Splits a JOV container back into per-track streams, pulling bytes through a single read-ahead
 * window over a memory or file source. ReadHeader has to succeed first, because its track count
 * and alignment steer the phrase parser. ReadPhrase then walks one phrase element by element:
 * ReadElement checks the head at an offset, Deliver passes the payload to the sink, and the head's
 * size gives the next offset. The reader also remembers the last phrase and the next unit number,
 * which lets it check continuity from one phrase to the next. Payloads are handed on before the
 * rest of the phrase is checked, so a sink may hold part of a phrase that later fails.
 */
#include "jov/jov_reader.h"

#include "voq/voq_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

inline constexpr std::size_t kBufferSize = 1 << 20; // read-ahead window

const char* KindName(JovElementKind k) {
    switch (k) {
    case JovElementKind::kStreamHeader:
        return "stream-header packet";
    case JovElementKind::kData:
        return "data packet";
    case JovElementKind::kStreamFooter:
        return "stream-footer packet";
    case JovElementKind::kEnd:
        return "end chunk";
    }
    return "element";
}

} // namespace

// The length is compared with what remains after the offset, rather than adding the two, so a huge
// offset cannot wrap round and pass.
bool JovMemorySource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) {
    if (offset > size_ || len > size_ - offset) return false;
    std::memcpy(out, data_ + offset, len);
    return true;
}

JovFileSource::~JovFileSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool JovFileSource::Open(const std::string& path, std::string* error) {
    // O_NONBLOCK: a FIFO without a writer must not hold the open; a regular file ignores it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        ::close(fd_);
        // Without this reset the destructor would close the same descriptor a second time.
        fd_ = -1;
        return false;
    }
    // The size is taken once here; later bounds checks use this value even if the file changes.
    size_ = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped and retries
// after a signal. A return of 0 is the end of the file and counts as failure, since callers need
// the full length.
bool JovFileSource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::pread(fd_, out, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

JovReader::JovReader(JovByteSource& source, std::string name) : source_(source), name_(std::move(name)) {}

// The constant false result lets callers record the message and leave in a single return
// statement.
bool JovReader::Fail(std::uint64_t offset, const std::string& what) {
    error_ = "\"" + name_ + "\": " + what + " at offset " + std::to_string(offset);
    return false;
}

// The returned pointer leads into the shared window and holds only until the next call, which may
// refill or reallocate it. A null result means the range passes the end of the source or the read
// failed.
const std::uint8_t* JovReader::Bytes(std::uint64_t offset, std::size_t len) {
    if (offset >= buffer_offset_ && offset + len <= buffer_offset_ + buffer_len_) {
        return buffer_.data() + (offset - buffer_offset_);
    }
    if (buffer_.size() < std::max(len, kBufferSize)) buffer_.resize(std::max(len, kBufferSize));
    const std::uint64_t size = source_.Size();
    if (offset > size || len > size - offset) return nullptr;
    // Fills the window as far as the file allows, not just the bytes asked for: at offset 1000000
    // of a 1500000-byte file, a 16-byte request loads 500000 bytes, and the packets that follow
    // are served from memory.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size - offset));
    if (!source_.ReadAt(offset, buffer_.data(), n)) {
        // A failed read may have overwritten part of the window, so its old contents must no
        // longer be matched.
        buffer_len_ = 0;
        return nullptr;
    }
    buffer_offset_ = offset;
    buffer_len_ = n;
    return buffer_.data();
}

bool JovReader::ReadHeader() {
    const std::uint8_t* p = Bytes(0, JOV_FILE_HEADER_SIZE);
    if (p == nullptr)
        return Fail(0, "file is shorter than a JOV header (" + std::to_string(source_.Size()) + " bytes)");
    const int r = JOV_ReadFileHeader(p, JOV_FILE_HEADER_SIZE, &header_);
    if (r == 0) return Fail(0, "not a JOV file (no \"JOVF\" tag)");
    if (r < 0) return Fail(0, "damaged JOV header");
    // Both counts are checked before anything is indexed by them; the channel loop below relies on
    // the track limit.
    if (header_.phrase_count < 1 || header_.phrase_count > JOV_MAX_PHRASES) {
        return Fail(JOV_HDR_OFF_PHRASE_COUNT,
                    "phrase count " + std::to_string(header_.phrase_count) + " is out of range");
    }
    if (header_.track_count < 1 || header_.track_count > JOV_MAX_TRACKS) {
        return Fail(0, "track count " + std::to_string(header_.track_count) + " is out of range");
    }
    for (int t = 0; t < header_.track_count; ++t) {
        if (header_.tracks[t].channels < 1 || header_.tracks[t].channels > 2) {
            return Fail(0, "track " + std::to_string(t) + " has " +
                               std::to_string(header_.tracks[t].channels) + " channels");
        }
    }
    // ReadPhrase takes a remainder by this value, so zero must be stopped here.
    if (header_.alignment <= 0) return Fail(JOV_HDR_OFF_ALIGNMENT, "alignment is not positive");
    // With -1 here, phrase 0 counts as in order and its units must start at 0.
    last_phrase_ = -1;
    next_unit_ = 0;
    return true;
}

bool JovReader::ReadElement(std::uint64_t offset, JovElementHead* head) {
    const std::uint8_t* p = Bytes(offset, JOV_PACKET_HEAD_SIZE);
    if (p == nullptr) return Fail(offset, "file ends inside a phrase");
    if (JOV_ParseElementHead(p, JOV_PACKET_HEAD_SIZE, head) != 0)
        return Fail(offset, "no packet or end chunk");
    // The subtraction cannot go below zero: Bytes has just shown that a packet head fits at this
    // offset.
    if (head->size > source_.Size() - offset)
        return Fail(offset, std::string(KindName(head->kind)) + " of " + std::to_string(head->size) +
                                " bytes runs past the end of the file (" + std::to_string(source_.Size()) +
                                " bytes)");
    if (head->kind != JovElementKind::kEnd &&
        head->track_count != static_cast<std::uint8_t>(header_.track_count)) {
        return Fail(offset, "packet names " + std::to_string(head->track_count) + " tracks, the header " +
                                std::to_string(header_.track_count));
    }
    return true;
}

bool JovReader::Deliver(JovStreamSink& sink, const JovElementHead& head, std::uint64_t offset) {
    std::uint64_t at = offset + JOV_PACKET_HEAD_SIZE;
    std::uint64_t left = head.payload;
    while (left > 0) {
        // Pieces are capped at the window size, so a payload of 2.5 MiB reaches the sink in three
        // calls of 1, 1 and 0.5 MiB and the buffer does not grow with it.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferSize));
        const std::uint8_t* p = Bytes(at, n);
        if (p == nullptr) return Fail(at, "read error");
        if (!sink.OnStreamBytes(head.track, head.kind, p, n)) return Fail(at, "stream could not be written");
        at += n;
        left -= n;
    }
    return true;
}

bool JovReader::ReadPhrase(int phrase, std::uint64_t offset, JovStreamSink& sink, std::uint64_t* end) {
    const int tracks = header_.track_count;
    // Only a phrase directly after the last one read successfully can be held to the running unit
    // number.
    const bool in_order = phrase == last_phrase_ + 1;
    std::uint64_t at = offset;
    JovElementHead head;
    const std::string where = " of phrase " + std::to_string(phrase);
    for (int t = 0; t < tracks; ++t) {
        if (!ReadElement(at, &head)) return false;
        if (head.kind != JovElementKind::kStreamHeader || head.track != t) {
            return Fail(at, "expected the stream-header packet of track " + std::to_string(t) + where);
        }
        if (!Deliver(sink, head, at)) return false;
        at += head.size;
    }
    std::uint32_t units = 0;
    std::uint32_t unit = in_order ? next_unit_ : 0;
    for (;;) {
        if (!ReadElement(at, &head)) return false;
        if (head.kind != JovElementKind::kData) break;
        // After a jump there is nothing to compare with, so the first data packet sets the number
        // and later units must count up from it.
        if (units == 0 && !in_order) unit = head.number;
        for (int t = 0; t < tracks; ++t) {
            // Track 0's head was already read by the outer loop, so only the other tracks need a
            // fresh read.
            if (t > 0 && !ReadElement(at, &head)) return false;
            if (head.kind != JovElementKind::kData || head.track != t || head.number != unit) {
                return Fail(at, "expected the data packet of track " + std::to_string(t) + " for unit " +
                                    std::to_string(unit) + where);
            }
            if (!Deliver(sink, head, at)) return false;
            at += head.size;
        }
        ++units;
        ++unit;
    }
    for (int t = 0; t < tracks; ++t) {
        // The head that ended the data loop is still loaded and should be track 0's footer, hence
        // no read for t = 0.
        if (t > 0 && !ReadElement(at, &head)) return false;
        if (head.kind != JovElementKind::kStreamFooter || head.track != t) {
            return Fail(at, "expected the stream-footer packet of track " + std::to_string(t) + where);
        }
        if (!Deliver(sink, head, at)) return false;
        at += head.size;
    }
    if (!ReadElement(at, &head)) return false;
    if (head.kind != JovElementKind::kEnd) return Fail(at, "expected the end chunk" + where);
    at += head.size;
    // With an alignment of 2048, an end at 6144 passes, while 6000 leaves 1904 over and fails.
    if (at % static_cast<std::uint64_t>(header_.alignment) != 0)
        return Fail(at, "phrase " + std::to_string(phrase) + " does not end on the alignment");
    // Stored only after the whole phrase has passed, so a failed phrase leaves the sequence state
    // as it was.
    last_phrase_ = phrase;
    next_unit_ = unit;
    phrase_units_ = units;
    *end = at;
    return true;
}

bool JOV_FindStreamHeader(const std::uint8_t* payload, std::size_t len, VoqHeaderInfo* info,
                          std::size_t* start) {
    // The control code can also turn up among stray bytes, so a match counts only if the header
    // decodes and ends exactly at the payload's end. With 3 stray bytes and a 96-byte header, len
    // is 99 and the match is at 3, as 3 + 96 = 99. Payloads under two bytes skip the loop.
    for (std::size_t at = 0; at + 2 <= len; ++at) {
        if (voq::ReadBe16(payload + at) == voq::kHeaderCtrlCode &&
            VOQ_DecodeHeaderInfo(payload + at, len - at, info) == 0 && at + info->data_offset == len) {
            *start = at;
            return true;
        }
    }
    return false;
}
