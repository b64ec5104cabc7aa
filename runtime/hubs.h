// Device file system: maps "DEVICE:path" to a registered device and forwards every
// file operation through that device's operation table. Positions and sizes are in
// sectors of 2048 bytes; file sizes in bytes are 64-bit. The device file system takes
// no lock of its own (the devices lock themselves) and reports its texts to its own
// error handler (object, text, handle), which SetupFileSystem points at the player
// error function.
#pragma once

#include "runtime/error_chain.h"

#include <cstdint>

inline constexpr std::int32_t HUBS_SECTOR_SIZE = 2048;
inline constexpr int HUBS_DEVICES = 32;         // registered devices
inline constexpr int HUBS_HANDLES = 80;         // open device file system handles
inline constexpr int HUBS_DEVICE_NAME_MAX = 11; // characters of a device name (stored upper case)
inline constexpr int HUBS_COLON_SCAN = 297;     // characters searched for the device colon

// Open modes.
inline constexpr std::int32_t HUBS_MODE_READ = 0;
inline constexpr std::int32_t HUBS_MODE_WRITE = 1; // creates the file when it is missing

// Handle status values.
inline constexpr std::int32_t HUBS_STAT_STOPPED = 0;
inline constexpr std::int32_t HUBS_STAT_COMPLETE = 1;
inline constexpr std::int32_t HUBS_STAT_TRANSFER = 2;
inline constexpr std::int32_t HUBS_STAT_ERROR = 3;

// Control codes of a device's control entry.
inline constexpr std::int32_t HUBS_CTRL_KEEP_DEVICE_NAME = 100; // 1: the device wants "DEV:" kept in the name
inline constexpr std::int32_t HUBS_CTRL_TRANSFERRED_HIGH = 200; // bytes of the last completed transfer
inline constexpr std::int32_t HUBS_CTRL_TRANSFERRED_LOW = 201;
inline constexpr std::int32_t HUBS_CTRL_NAME_SIZE_HIGH = 202; // size of the file named by the argument
inline constexpr std::int32_t HUBS_CTRL_NAME_SIZE_LOW = 203;
inline constexpr std::int32_t HUBS_CTRL_NAME_SIZE_LOW2 = 205; // the same, memory file device only
inline constexpr std::int32_t HUBS_CTRL_SIZE_LOW = 300;       // size in bytes of the open file
inline constexpr std::int32_t HUBS_CTRL_SIZE_HIGH = 301;
inline constexpr std::int32_t HUBS_CTRL_SIZE_LOW2 = 302;
inline constexpr std::int32_t HUBS_CTRL_REQUEST_STEP = 400; // run the device's request step
inline constexpr std::int32_t HUBS_CTRL_IS_OPENED = 401;    // 1 once the file is really open
inline constexpr std::int32_t HUBS_CTRL_CANCEL = 402;       // stop a running transfer between pieces

// A device's own file handle, opaque to the device file system.
using HubsDevHandle = void*;

// Device operation table, in its fixed order. A device leaves an entry null when it
// lacks the operation. Control takes a device handle or a name, depending on the code.
struct HubsDevOps {
    void (*ServerTick)();
    void (*SetErrorHandler)(NuvErrorFunc func, void* object);
    std::int32_t (*GetFileSizeByName)(const char* name);
    void* reserved3;
    HubsDevHandle (*Open)(const char* name, const void* dirrec, std::int32_t mode);
    void (*Close)(HubsDevHandle h);
    std::int32_t (*Seek)(HubsDevHandle h, std::int32_t offset, std::int32_t origin);
    std::int32_t (*Tell)(HubsDevHandle h);
    std::int32_t (*ReqRd)(HubsDevHandle h, std::int32_t nsct, void* buffer);
    std::int32_t (*ReqWr)(HubsDevHandle h, std::int32_t nsct, const void* buffer);
    void (*StopTr)(HubsDevHandle h);
    std::int32_t (*GetStat)(HubsDevHandle h);
    std::int32_t (*GetSctLen)(HubsDevHandle h);
    void (*SetSctLen)(HubsDevHandle h, std::int32_t bytes);
    std::int32_t (*GetNumTr)(HubsDevHandle h);
    void* reserved15;
    std::int32_t (*IsExist)(const char* name);
    void* reserved17[7];
    std::int32_t (*Control)(void* handle_or_name, std::int32_t code);
    void* reserved25;
};
static_assert(sizeof(HubsDevOps) == 26 * sizeof(void*), "the operation table has 26 entries");

// Returns the device's operation table.
using HubsGetOps = const HubsDevOps* (*)();

// Handler of the device file system's texts: (object, text, handle).
using HubsErrorFunc = void (*)(void* object, const char* text, void* handle);

struct HubsFile; // an open device file system handle

void hubsSetErrorHandler(HubsErrorFunc func, void* object);

// Registers a device under its upper-cased name; a name already registered keeps its
// first registration. "hubsAddDev #1:illegal device name" (null, empty or longer than
// 11 characters), "hubsAddDev #2:illegal I/F func name", "hubsAddDev #3:can not add device".
void hubsAddDev(const char* name, HubsGetOps getter);
// Empty name: no default device. "hubsSetDefDev #1:illegal device name",
// "hubsSetDefDev #2:unknown device name".
void hubsSetDefDev(const char* name);
// Forgets every device and handle and the default device (ShutdownFileSystem).
void hubs_Reset();

[[nodiscard]] HubsFile* hubsOpen(const char* path, const void* dirrec, std::int32_t mode);
void hubsClose(HubsFile* f);
std::int32_t hubsSeek(HubsFile* f, std::int32_t offset, std::int32_t origin);
[[nodiscard]] std::int32_t hubsTell(HubsFile* f);
[[nodiscard]] std::int32_t hubsReqRd(HubsFile* f, std::int32_t nsct, void* buffer);
[[nodiscard]] std::int32_t hubsGetStat(HubsFile* f);
// Size in bytes of the open file (codes 301 and 300 joined: 64-bit); 0x7FFFFFFF when
// the device has no control entry, -1 for a null handle or a device that cannot tell.
[[nodiscard]] std::int64_t hubsGetFileSizeByHndl(HubsFile* f);
[[nodiscard]] std::int32_t hubsIsFileOpened(HubsFile* f);
// The device's file-size-by-name entry (low 32 bits, -1 when absent); 0 on errors.
[[nodiscard]] std::int32_t hubsGetFileSize(const char* path);

// Server tick over devices: every device's server tick, then (hubsExecRequest) every
// device's control entry with code 400.
void hubsExecServer();
void hubsExecRequest();

// Close every open handle through its device (ShutdownFileSystem).
void hubs_CloseAll();

// The seek rule every device shares: origin 0 from the start, 1 from `current`, 2 from
// the end (`sectors`), clamped to 0..sectors. False for any other origin.
[[nodiscard]] bool hubs_SeekPosition(std::int32_t current, std::int32_t sectors, std::int32_t offset,
                                     std::int32_t origin, std::int32_t& position);
