#include "platform/os/standard_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child with the given standard descriptors closed: each of 0, 1 and 2 is the null
// device afterwards, open the right way, and the next file opened gets a descriptor above them.
int RunWithClosed(std::initializer_list<int> closed) {
    const pid_t child = ::fork();
    if (child != 0) {
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    for (const int fd : closed)
        ::close(fd);
    if (!sondrel::os::OpenStandardDescriptors()) _exit(10);
    struct stat null_device {};
    if (::stat("/dev/null", &null_device) != 0) _exit(11);
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) _exit(20 + fd);
        const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        bool was_closed = false;
        for (const int c : closed)
            was_closed = was_closed || c == fd;
        if (was_closed && (info.st_rdev != null_device.st_rdev || mode != (fd == 0 ? O_RDONLY : O_WRONLY)))
            _exit(30 + fd);
    }
    const int next = ::open("/dev/null", O_RDONLY);
    _exit(next > 2 ? 0 : 40);
}

TEST(StandardDescriptors, ClosedOnesBecomeTheNullDevice) {
    const std::initializer_list<int> cases[] = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        std::string name;
        for (const int fd : closed)
            name += std::to_string(fd) + " ";
        EXPECT_EQ(RunWithClosed(closed), 0) << "closed: " << name;
    }
}

} // namespace
