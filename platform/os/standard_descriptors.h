// Descriptors 0, 1 and 2 are open before a program opens anything: a program started with one
// of them closed would otherwise get its first file there, and its console text would go into
// that file (or its input come from it).
#pragma once

namespace sondrel::os {

// Opens the null device onto each of descriptors 0, 1 and 2 that is closed (read-only for 0,
// write-only for 1 and 2). Call it first thing in main(). False when one stays closed (no null
// device to open).
[[nodiscard]] bool OpenStandardDescriptors();

} // namespace sondrel::os
