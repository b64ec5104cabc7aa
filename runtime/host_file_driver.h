// Host file driver, device "HOSTFS": real files through POSIX calls. Every open,
// create, read, write, resize and rename runs on the driver's worker delegate while
// the caller polls; the caller learns of the end only
// through the status entry, the server tick (reads) and the request step (control
// code 400: opens, writes, creates, resizes, the rename). Every entry takes the driver
// lock; texts go straight to the error sink.
#pragma once

#include "runtime/hubs.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

inline constexpr const char* HOSTFS_DEVICE_NAME = "HOSTFS";
inline constexpr int HOSTFS_HANDLES = 80;
// Mapped names and the root path: the platform's path limit, terminator included.
inline constexpr std::size_t HOSTFS_PATH_SIZE = 4096;
// Bytes moved per system call; a cancel takes effect between pieces.
inline constexpr std::int64_t HOSTFS_PIECE_BYTES = 0x20000;
inline constexpr std::int32_t HOSTFS_WORKER_PRIORITY = 1; // above normal

// Pending work of a handle.
inline constexpr std::int32_t HOSTFS_WORK_NONE = 0;
inline constexpr std::int32_t HOSTFS_WORK_OPEN = 1;
inline constexpr std::int32_t HOSTFS_WORK_CREATE = 2;
inline constexpr std::int32_t HOSTFS_WORK_READ = 3;
inline constexpr std::int32_t HOSTFS_WORK_WRITE = 4;
inline constexpr std::int32_t HOSTFS_WORK_RESIZE = 5;

// The driver's operation table (for hubsAddDev).
[[nodiscard]] const HubsDevOps* hostfs_GetOps();

// Creates the driver lock and its worker. False when something could not be made
// ("E2004113001 : Can not create critical section.", "E2004120801 : Can not create
// delegate."); nothing is left then.
[[nodiscard]] bool hostfs_Start();
// Under the driver lock closes every handle, destroys the worker, then the lock.
void hostfs_Stop();
// Null clears the root. Otherwise it is made absolute and ends with "/"; a root that
// is empty or does not fit posts "E2005092701 : Illegal root path." and stays empty.
void hostfs_SetRootPath(const char* root);

// Resize and rename are no entries of the operation table; no tool uses them.
// Both are carried out by the request step. 0 when the work was queued, -1 otherwise.
std::int32_t hostfs_ReqResize(HubsDevHandle h, std::int64_t new_size_bytes);
std::int32_t hostfs_ReqRename(const char* from, const char* to);
// 1 while the rename queued by hostfs_ReqRename has not been carried out.
[[nodiscard]] std::int32_t hostfs_IsRenamePending();

// Test seam: replaces the read call of the worker (null restores pread).
using HostfsPreadFunc = ssize_t (*)(int fd, void* buffer, std::size_t bytes, off_t offset);
void hostfs_SetPreadForTest(HostfsPreadFunc func);
