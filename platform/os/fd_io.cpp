/*
 * Repeats partial writes until the buffer is out: WriteAll and PwriteAll pass WholeWrite their
 * system call as a lambda and return its 0 or errno.
 */
#include "platform/os/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace sondrel::os {

namespace {

template <typename Call> int WholeWrite(const void* data, std::size_t size, Call call) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(p + done, size - done, done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this, a call that takes nothing would repeat forever.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int WriteAll(int fd, const void* data, std::size_t size) {
    return WholeWrite(data, size,
                      [fd](const std::uint8_t* p, std::size_t n, std::size_t) { return ::write(fd, p, n); });
}

int PwriteAll(int fd, std::int64_t offset, const void* data, std::size_t size) {
    // pwrite moves no file position, so done shifts the offset: after 60 bytes at 50, the next
    // goes to 110.
    return WholeWrite(data, size, [fd, offset](const std::uint8_t* p, std::size_t n, std::size_t done) {
        return ::pwrite(fd, p, n, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

} // namespace sondrel::os
