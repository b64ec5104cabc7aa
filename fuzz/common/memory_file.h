// A file in memory for the targets whose parsers open paths: one anonymous memory file
// (memfd) per process, rewritten with each input, opened through /proc/self/fd/N. The
// parsers see a regular file of exactly the input's size and nothing touches a disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzsupport {

class MemoryFile {
  public:
    explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents with `size` bytes.
    void Write(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0 ||
            (size > 0 && ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
            std::perror("memory file write");
            std::abort();
        }
    }

    // The whole contents, as they are now.
    [[nodiscard]] std::vector<std::uint8_t> Read() const {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)));
        if (!out.empty() && ::pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) {
            std::perror("memory file read");
            std::abort();
        }
        return out;
    }

    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// Reads little values off the front of the input, then hands out the rest.
class InputCursor {
  public:
    InputCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    [[nodiscard]] std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    [[nodiscard]] std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    [[nodiscard]] std::uint32_t U32() { return std::uint32_t{U16()} << 16 | U16(); }

    [[nodiscard]] const std::uint8_t* rest() const { return data_ + at_; }
    [[nodiscard]] std::size_t rest_size() const { return size_ - at_; }
    // Takes up to `n` bytes off the front.
    [[nodiscard]] std::size_t Take(std::size_t n, const std::uint8_t** out) {
        n = n < size_ - at_ ? n : size_ - at_;
        *out = data_ + at_;
        at_ += n;
        return n;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A finding that is no memory fault: a broken promise of the code under test.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

} // namespace fuzzsupport
