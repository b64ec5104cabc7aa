/*
 * Checks that the write helpers store every byte and report failure as an errno value, with 0 for
 * success. A temporary file shows where the bytes land, and a pipe closed at its reading end
 * provokes the write error.
 */
#include "platform/os/fd_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string ReadWhole(int fd) {
    std::string out(4096, '\0');
    // Reading at offset 0 with pread leaves the file position where the writes put it; an error or
    // an empty file gives an empty string.
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

TEST(FdIo, WholeWritesAndTheirErrors) {
    char name[] = "/tmp/sondrel-fdio-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);

    EXPECT_EQ(sondrel::os::WriteAll(fd, "abcdef", 6), 0);
    EXPECT_EQ(sondrel::os::PwriteAll(fd, 2, "XY", 2), 0);
    EXPECT_EQ(sondrel::os::WriteAll(fd, "gh", 2), 0) << "pwrite must leave the file position alone";
    EXPECT_EQ(ReadWhole(fd), "abXYefgh");
    EXPECT_EQ(sondrel::os::WriteAll(fd, "", 0), 0);
    ::close(fd);

    EXPECT_EQ(sondrel::os::WriteAll(fd, "x", 1), EBADF);
    EXPECT_EQ(sondrel::os::PwriteAll(-1, 0, "x", 1), EBADF);
}

TEST(FdIo, PipeWithoutReaderGivesThePipeError) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    // The default action of SIGPIPE would end the test process before the write could return
    // EPIPE.
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    const std::vector<char> block(1 << 16, 'z');
    EXPECT_EQ(sondrel::os::WriteAll(p[1], block.data(), block.size()), EPIPE);
    std::signal(SIGPIPE, old);
    ::close(p[1]);
}

} // namespace
