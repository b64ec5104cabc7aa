/*
 * Serves byte reads from a clamped range of a regular file. Open must succeed before any read: it
 * fixes offset_ and size_, and ReadAt does the actual pread calls against them. Read is ReadAt at
 * position_, plus the advance and the lasting read_failed_ flag, while Seek changes position_
 * alone. As pread takes its offset explicitly, the descriptor's own file position plays no part.
 */
#include "platform/audio/file_window.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel::audio {

FileWindow::~FileWindow() {
    if (fd_ >= 0) ::close(fd_);
}

int OpenRegularFile(const std::string& path, int flags, std::uint64_t* size) {
    // Non-blocking, so that a FIFO cannot hang the open; it is refused below.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -errno;
    struct stat st {};
    // errno is copied here because the close below may overwrite it.
    const int error = ::fstat(fd, &st) != 0 ? errno
                      : S_ISREG(st.st_mode) ? 0
                      : S_ISDIR(st.st_mode) ? EISDIR
                                            : EINVAL;
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

int FileWindow::Open(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    std::uint64_t file_size = 0;
    const int fd = OpenRegularFile(path, O_RDONLY, &file_size);
    if (fd < 0) return -fd;
    // An offset past the end gives an empty window, not an error. For a 1000-byte file, offset 900
    // and length 300 give offset_ = 900 and size_ = 100.
    offset_ = offset < file_size ? offset : file_size;
    size_ = file_size - offset_;
    if (length != 0 && length < size_) size_ = length;
    ::posix_fadvise(fd, static_cast<off_t>(offset_), static_cast<off_t>(size_), POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    return 0;
}

std::int64_t FileWindow::ReadAt(std::uint64_t position, void* buffer, std::size_t size) const {
    if (position >= size_) return 0;
    // The subtraction cannot wrap, as position is below size_ here; position + size could overflow
    // for a huge size.
    if (size > size_ - position) size = static_cast<std::size_t>(size_ - position);
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // pread may deliver less than asked, so the loop goes on until the request is full, the file
    // ends or an error comes.
    while (done < size) {
        const ssize_t n =
            ::pread(fd_, out + done, size - done, static_cast<off_t>(offset_ + position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break; // the file became shorter than it was when opened
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t FileWindow::Read(void* buffer, std::size_t size) {
    const std::int64_t n = ReadAt(position_, buffer, size);
    if (n < 0) {
        read_failed_ = true;
        return -1;
    }
    // Less than the window promises before its end: the file was cut or cannot be read.
    if (static_cast<std::size_t>(n) < size && position_ + static_cast<std::uint64_t>(n) < size_)
        read_failed_ = true;
    // After a short read the position moves only by the bytes delivered; after an error it stays
    // put.
    position_ += static_cast<std::uint64_t>(n);
    return n;
}

std::int64_t FileWindow::Seek(std::int64_t offset, int whence) {
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(position_);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(size_);
    else if (whence != SEEK_SET)
        return -1;
    const std::int64_t target = base + offset;
    // Like lseek, a position past the end is allowed; reads there give 0.
    if (target < 0) return -1;
    position_ = static_cast<std::uint64_t>(target);
    return target;
}

} // namespace sondrel::audio
