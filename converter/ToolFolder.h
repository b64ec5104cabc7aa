// Where the converter finds its tools. In the build tree they sit in "convert/" beside the
// executable; an installed converter has them beside itself on the PATH (bin/). Both are
// found from the executable's own folder, so an install under any prefix works.
#pragma once

#include <QString>

namespace sondrel {

// The tools' folder (ending in "/") for a converter whose executable is in programFolder:
// programFolder + "convert/" when that is a folder, else programFolder itself.
[[nodiscard]] QString ToolFolderFor(const QString& programFolder);

} // namespace sondrel
