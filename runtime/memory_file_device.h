// Memory file device "MFS": presents a memory region of this process as a read-only
// file named "<hex address>.<hex size>". A read copies at once and completes at once;
// what lies past the region's end reads as zeros. Texts go to the error handler that
// the device file system installs.
#pragma once

#include "runtime/hubs.h"

#include <cstdint>

inline constexpr const char* MFS_DEVICE_NAME = "MFS";
inline constexpr int MFS_HANDLES = 80;
inline constexpr std::size_t MFS_NAME_MAX = 17; // 8 + "." + 8 hexadecimal digits

[[nodiscard]] const HubsDevOps* mfs_GetOps();
// Clears the handle table (the file system's set-up and shut-down).
void mfs_Reset();
