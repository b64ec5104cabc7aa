/*
 * Builds the output path by cutting the argument at its extension and adding the new one.
 */
#include "tools/voq2jov/output_name.h"

namespace voq2jov {

std::string OutputJovName(std::string_view argument) {
    const std::size_t slash = argument.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = argument.rfind('.');
    // In "dir.x/out" dot is 3 and name_start 6, so nothing is cut.
    const std::string_view stem =
        (dot != std::string_view::npos && dot >= name_start) ? argument.substr(0, dot) : argument;
    std::string name(stem);
    name += ".jov";
    return name;
}

} // namespace voq2jov
