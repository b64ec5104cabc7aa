// A read-only view of a part of a file (offset, length) with its own read position,
// on POSIX pread: the decoders' I/O callbacks read through it, and a read error is
// remembered, so a decoder that ends early can tell a failing file from its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sondrel::audio {

// Opens path (UTF-8) with the open flags given (O_CLOEXEC is added) if it is a regular
// file, without blocking on a FIFO: the descriptor, or minus the errno of the failure
// (EISDIR for a folder, EINVAL for another kind of file). *size gets the file's size.
[[nodiscard]] int OpenRegularFile(const std::string& path, int flags, std::uint64_t* size);

class FileWindow {
  public:
    FileWindow() = default;
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;
    ~FileWindow();

    // Opens path (UTF-8) for sequential reading; length 0 means up to the end.
    // Returns 0 or the errno of the failure (ENOENT, EISDIR, ...).
    [[nodiscard]] int Open(const std::string& path, std::uint64_t offset, std::uint64_t length);
    // Reads up to size bytes at the position; 0 at the end, -1 on a read error.
    std::int64_t Read(void* buffer, std::size_t size);
    // Moves the position like lseek (past the end too); -1 for a position before the start.
    std::int64_t Seek(std::int64_t offset, int whence);
    // Reads at a position without moving the read position; the count, or -1.
    std::int64_t ReadAt(std::uint64_t position, void* buffer, std::size_t size) const;

    std::int64_t position() const { return static_cast<std::int64_t>(position_); }
    std::int64_t size() const { return static_cast<std::int64_t>(size_); }
    bool read_failed() const { return read_failed_; }

  private:
    int fd_ = -1;
    std::uint64_t offset_ = 0;   // where the window starts in the file
    std::uint64_t size_ = 0;     // bytes in the window
    std::uint64_t position_ = 0; // read position inside the window
    bool read_failed_ = false;
};

} // namespace sondrel::audio
