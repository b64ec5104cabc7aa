// The last step of a run: the written container's phrase table is an estimate made
// before the phrases, so the tool checks the file and corrects the table, as the
// multiplexer tool does, but without its progress marks.
#pragma once

#include <cstdio>
#include <string>

namespace wav2jov {

// Verifies and repairs the file open as `fd` (read and write), or the one at `path` when `fd`
// is -1. Gives kExitOk, or kExitVerify after printing a line end (the progress line is still
// open) and "Error: ..." naming the file as `path` to `out`; the file is then left as the
// worker wrote it.
[[nodiscard]] int CheckWrittenFile(int fd, const std::string& path, std::FILE* out);

} // namespace wav2jov
