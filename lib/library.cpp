/*
 * Keeps the last failed open's text per thread, turns status and system error numbers into text,
 * and gives random access to the bytes of an input. A ByteSource is made by one of three
 * factories, which return null with an error text on failure and otherwise fix the input's size
 * once. ReadAt holds every request against that size, then reads through the descriptor if there
 * is one and through the caller's callbacks if not. It delivers all the bytes asked for or fails.
 */
#include "lib/library.h"

#include "sondrel/version.h"
#include "voq/scramble_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sondrel_lib {

namespace {
// One text per thread, so a failed open on one thread does not overwrite what another is about to
// read.
thread_local std::string g_open_error;
} // namespace

void SetOpenError(const std::string& text) {
    g_open_error = text;
}

const std::string& OpenError() {
    return g_open_error;
}

// Counts bytes, not characters of a multi-byte encoding. The limits are also spelled out in the
// texts, which must follow if the constants change.
std::string CheckKey(const char* key) {
    const std::size_t length = std::strlen(key);
    if (length < voq::kKeyMinLength) return "the key is too short (3 to 254 characters)";
    if (length > voq::kKeyMaxLength) return "the key is too long (3 to 254 characters)";
    return {};
}

std::string SystemText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Only FromPath sets `owned_`; a descriptor given by the caller stays open.
ByteSource::~ByteSource() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ByteSource> ByteSource::FromPath(const char* path, std::string& error) {
    // O_NONBLOCK: a FIFO without a writer must not hold the open; a regular file ignores it.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::string(path) + ": cannot open the file: " + SystemText(errno);
        return nullptr;
    }
    // From here the source owns the descriptor, so the early return below closes it too.
    std::unique_ptr<ByteSource> s(new ByteSource);
    s->fd_ = fd;
    s->owned_ = true;
    s->name_ = path;
    struct stat st {};
    // Sizes and positioned reads need a regular file; directories, pipes and devices are turned
    // away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = s->name_ + ": not a regular file";
        return nullptr;
    }
    s->size_ = static_cast<std::uint64_t>(st.st_size);
    return s;
}

std::unique_ptr<ByteSource> ByteSource::FromFd(int fd, std::string& error) {
    std::unique_ptr<ByteSource> s(new ByteSource);
    s->name_ = "descriptor " + std::to_string(fd);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // With a negative descriptor fstat is not called and errno may be stale, so EBADF is named
        // directly.
        error = s->name_ + ": cannot open the file: " + SystemText(fd < 0 ? EBADF : errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = s->name_ + ": not a regular file";
        return nullptr;
    }
    // Set only once the checks have passed, and without `owned_`.
    s->fd_ = fd;
    s->size_ = static_cast<std::uint64_t>(st.st_size);
    return s;
}

// The callbacks are copied, but `user` is kept as a bare pointer, so what it points to must
// outlive the source.
std::unique_ptr<ByteSource> ByteSource::FromIo(const sondrel_io& io, void* user, std::string& error) {
    std::unique_ptr<ByteSource> s(new ByteSource);
    s->name_ = "the caller's stream";
    if (io.read == nullptr || io.seek == nullptr || io.tell == nullptr) {
        error = s->name_ + ": a read, seek or tell callback is missing";
        return nullptr;
    }
    s->io_ = io;
    s->user_ = user;
    // The size is found by going to the end. The position is left there, which does no harm
    // because ReadAt seeks before it reads.
    if (io.seek(user, 0, SEEK_END) < 0) {
        error = s->name_ + ": cannot seek to its end";
        return nullptr;
    }
    const std::int64_t size = io.tell(user);
    if (size < 0) {
        error = s->name_ + ": cannot tell its size";
        return nullptr;
    }
    s->size_ = static_cast<std::uint64_t>(size);
    return s;
}

bool ByteSource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) {
    // Written as a subtraction because offset + len could wrap around. With a size of 100, offset
    // 90 and length 20 fail, as only 10 bytes remain; length 0 at offset 100 passes.
    if (offset > size_ || len > size_ - offset) {
        error_ = name_ + ": the file ends before byte " + std::to_string(offset + len);
        return false;
    }
    if (fd_ >= 0) {
        while (len > 0) {
            // pread leaves the descriptor's own position alone, so the caller's use of it is not
            // disturbed. It may return fewer bytes than asked, hence the loop.
            const ssize_t n = ::pread(fd_, out, len, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            // Zero here means that the file has become shorter since its size was taken.
            if (n <= 0) {
                error_ = name_ + ": cannot read the file: " +
                         (n < 0 ? SystemText(errno) : std::string("it ends early"));
                return false;
            }
            out += n;
            len -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    // The seek callback must return the position it reached, not 0 for success: a seek to 4096 has
    // to answer 4096.
    if (io_.seek(user_, static_cast<std::int64_t>(offset), SEEK_SET) != static_cast<std::int64_t>(offset)) {
        error_ = name_ + ": cannot seek to byte " + std::to_string(offset);
        return false;
    }
    while (len > 0) {
        const std::int64_t n = io_.read(user_, out, static_cast<std::int64_t>(len));
        // A count above what was asked is refused as well; it would make `len` wrap and send `out`
        // past the buffer.
        if (n <= 0 || static_cast<std::uint64_t>(n) > len) {
            error_ =
                name_ + ": cannot read the file: " + (n < 0 ? "the read callback failed" : "it ends early");
            return false;
        }
        out += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace sondrel_lib

extern "C" {

// The texts are literals, so the caller never frees them and they stay valid; an unknown number
// gets a text too, never null.
const char* sondrel_strerror(int status) {
    switch (status) {
    case SONDREL_OK:
        return "success";
    case SONDREL_ERR_ARGUMENT:
        return "an argument is out of range";
    case SONDREL_ERR_OPEN:
        return "the file cannot be opened";
    case SONDREL_ERR_READ:
        return "the file cannot be read";
    case SONDREL_ERR_WRITE:
        return "the file cannot be written";
    case SONDREL_ERR_FORMAT:
        return "neither a VOQ stream nor a JOV container";
    case SONDREL_ERR_UNSUPPORTED:
        return "a stream that cannot be decoded";
    case SONDREL_ERR_DAMAGED:
        return "the file is damaged";
    case SONDREL_ERR_KEY_REQUIRED:
        return "the stream is scrambled: a key is needed to decode it";
    case SONDREL_ERR_KEY_MISFIT:
        return "the key does not fit this stream";
    case SONDREL_ERR_MEMORY:
        return "no memory left";
    case SONDREL_ERR_BUSY:
        return "every encoder or multiplexer of the library is in use";
    case SONDREL_ERR_STATE:
        return "the call does not fit the handle's state";
    default:
        return "unknown status";
    }
}

const char* sondrel_version(void) {
    return sondrel::kVersion;
}

} // extern "C"
