// The host file driver's name mapping: how a name given to the driver becomes the path it
// opens, under the POSIX rules the driver applies and under the rules of drive-letter names.
#pragma once

#include <cstddef>
#include <cstdint>

// Rules of the name mapping. The driver applies the POSIX rules: a null or empty
// name is the root, an absolute name stays as it is, any other name gets the root
// in front. The DriveLetters rules map names written with drive letters: a network path
// or a full path stays, a leading backslash gets the root's drive, "game:" becomes "D:",
// and any other name gets the root in front.
enum class HostfsPathRules { Posix, DriveLetters };
// Maps `name` against `root` into `out`; false when the result does not fit (out is
// then empty).
[[nodiscard]] bool hostfs_MapName(const char* name, const char* root, HostfsPathRules rules, char* out,
                                  std::size_t out_size);

// `a` (its first `a_len` characters at most) and `b` joined into `out`; false when they do
// not fit (out is then empty).
[[nodiscard]] bool hostfs_Join(char* out, std::size_t size, const char* a, const char* b = "",
                               std::size_t a_len = SIZE_MAX);
