// Whole writes to a file descriptor: write(2) and pwrite(2) may take fewer bytes than given
// or be interrupted by a signal, and every writer in the suite needs the loop around them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sondrel::os {

// 0 when all `size` bytes were written, otherwise the errno of the failed call
// (EIO for a call that wrote nothing).
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t size);
// The same at `offset`, leaving the file position alone.
[[nodiscard]] int PwriteAll(int fd, std::int64_t offset, const void* data, std::size_t size);

} // namespace sondrel::os
