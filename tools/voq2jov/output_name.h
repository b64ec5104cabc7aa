// The name of the JOV file the multiplexer tool writes, made from its second argument.
#pragma once

#include <string>
#include <string_view>

namespace voq2jov {

// Everything from the last "." of the file name on becomes ".jov"; a file name without
// "." gets ".jov" appended. Only the part after the last "/" is searched, so a dot in a
// folder name ("./out", "dir.x/out") leaves the folder as the user named it.
[[nodiscard]] std::string OutputJovName(std::string_view argument);

} // namespace voq2jov
