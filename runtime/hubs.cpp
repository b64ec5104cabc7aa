// Device file system. Devices and handles live in fixed tables; a handle records the
// device entry and the device's own handle, and every call goes through the table.
#include "runtime/hubs.h"

#include "runtime/slot_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Paths are turned into an index into the device table, which is searched linearly from entry 0.
// An entry is filled by hubsAddDev and given up only by hubs_Reset, so an index such as the
// default device's stays valid between resets.
struct Device {
    const HubsDevOps* ops = nullptr; // null: the entry is free
    char name[HUBS_DEVICE_NAME_MAX + 1] = {};
};

// One open file. A HubsFile pointer is the address of such a record, so callers own no memory and
// must drop the pointer at close, because the slot can then serve another file. The table pointer
// is copied at open, so later calls need no device lookup.
struct HubsFileRecord {
    bool in_use = false;
    const HubsDevOps* ops = nullptr;
    HubsDevHandle dev = nullptr;
};

Device g_devices[HUBS_DEVICES];
HubsFileRecord g_files[HUBS_HANDLES];
// Index into the device table, -1 for none.
int g_default_device = -1;
HubsErrorFunc g_handler = nullptr;
void* g_handler_object = nullptr;

// Texts are dropped while no handler is set. The handler is read at each call, so replacing it
// also redirects devices that are already registered.
void report(const char* text, void* handle) {
    if (g_handler != nullptr) g_handler(g_handler_object, text, handle);
}

// What devices report through: the file system's handler, with no handle.
void device_error(void*, const char* text) {
    report(text, nullptr);
}

HubsFileRecord* record_of(HubsFile* f) {
    return reinterpret_cast<HubsFileRecord*>(f);
}

// Gate for the handle calls: a null handle and one already closed both give the caller's text and
// null. Past it the operation table is present, but single entries may still be null, so each
// caller tests its own.
HubsFileRecord* checked(HubsFile* f, const char* null_text) {
    HubsFileRecord* r = record_of(f);
    if (r == nullptr || !r->in_use) {
        report(null_text, f);
        return nullptr;
    }
    return r;
}

int find_device_exact(const char* upper) {
    for (int i = 0; i < HUBS_DEVICES; ++i) {
        if (g_devices[i].ops != nullptr && std::strcmp(g_devices[i].name, upper) == 0) return i;
    }
    return -1;
}

// The first device whose name begins with the given name.
int find_device_prefix(const char* given, std::size_t len) {
    for (int i = 0; i < HUBS_DEVICES; ++i) {
        if (g_devices[i].ops == nullptr) continue;
        if (std::strlen(g_devices[i].name) >= len && std::strncmp(g_devices[i].name, given, len) == 0)
            return i;
    }
    return -1;
}

// Upper-cases `len` characters of `in` into `out` (HUBS_DEVICE_NAME_MAX + 1 bytes);
// false when the name is too long to be a device name.
bool upper_name(const char* in, std::size_t len, char* out) {
    if (len > static_cast<std::size_t>(HUBS_DEVICE_NAME_MAX)) return false;
    // The cast matters because toupper is undefined for negative char values, which bytes above
    // 127 can be.
    for (std::size_t i = 0; i < len; ++i)
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
    out[len] = '\0';
    return true;
}

enum class Resolve { Ok, NoDevice };

// Where a path goes: the device and the name that device is given. `file_buf` holds
// the name when the device keeps its own prefix ("DEV:name"); `file` points into the
// path otherwise.
struct Target {
    int device = -1;
    const char* file = nullptr;
};

// Splits the path at its first colon. With HOSTFS registered, "host:a.bin" becomes "HOST", matches
// by prefix and yields "a.bin"; "C:/a.bin" goes whole to the default device, and ":a.bin" goes
// there as "a.bin". The target may point into the path or into file_buf, so both must outlive it.
// When too_long is set the result is still Ok but the target stays unset, so callers must test the
// flag before reading the name.
Resolve resolve(const char* path, Target& t, char* file_buf, std::size_t file_buf_size, bool& too_long) {
    too_long = false;
    std::size_t colon = 0;
    // The limit is tested before the character is read. A colon at index 297 or later is not seen,
    // and the path then counts as having no device.
    while (colon < static_cast<std::size_t>(HUBS_COLON_SCAN) && path[colon] != '\0' && path[colon] != ':')
        ++colon;
    const bool has_colon = colon < static_cast<std::size_t>(HUBS_COLON_SCAN) && path[colon] == ':';

    const char* dev_part = path;
    std::size_t dev_len = 0;
    const char* file = path;
    if (has_colon && colon != 1) { // one character before the colon is a drive letter
        dev_len = colon;
        file = path + colon + 1;
    }

    char given[HUBS_DEVICE_NAME_MAX + 1] = {};
    int device = -1;
    if (dev_len == 0) {
        if (g_default_device < 0) return Resolve::NoDevice;
        // An unknown or over-long device name leaves the index at -1 and falls through to the
        // default device below.
        device = g_default_device;
    } else if (upper_name(dev_part, dev_len, given)) {
        device = find_device_prefix(given, dev_len);
    }
    if (device < 0) { // no device of that name: the default device gets the whole path
        if (g_default_device < 0) return Resolve::NoDevice;
        device = g_default_device;
        file = path;
    }

    const HubsDevOps* ops = g_devices[device].ops;
    // Asked with a null handle, as nothing is open yet. The prefix is the registered name, not the
    // one typed: "host:a" becomes "HOSTFS:a" if that device answers 1.
    if (ops->Control != nullptr && ops->Control(nullptr, HUBS_CTRL_KEEP_DEVICE_NAME) == 1) {
        const int n = std::snprintf(file_buf, file_buf_size, "%s:%s", g_devices[device].name, file);
        // snprintf returns the length it wanted to write, so a value equal to the buffer size
        // already means the terminator displaced a character.
        if (n < 0 || static_cast<std::size_t>(n) >= file_buf_size) {
            too_long = true;
            return Resolve::Ok;
        }
        file = file_buf;
    }
    t.device = device;
    t.file = file;
    return Resolve::Ok;
}

// Room for a device prefix in front of the longest name the platform takes.
inline constexpr std::size_t kKeptNameSize = 4096 + HUBS_DEVICE_NAME_MAX + 2;

} // namespace

void hubsSetErrorHandler(HubsErrorFunc func, void* object) {
    g_handler = func;
    g_handler_object = object;
}

void hubsAddDev(const char* name, HubsGetOps getter) {
    char upper[HUBS_DEVICE_NAME_MAX + 1];
    if (name == nullptr || name[0] == '\0' || !upper_name(name, std::strlen(name), upper)) {
        report("hubsAddDev #1:illegal device name", nullptr);
        return;
    }
    if (getter == nullptr) {
        report("hubsAddDev #2:illegal I/F func name", nullptr);
        return;
    }
    // The getter runs even for a name already registered, but its table is then ignored. A null
    // table leaves the entry free.
    const HubsDevOps* ops = getter();
    int index = find_device_exact(upper);
    if (index < 0) {
        for (int i = 0; i < HUBS_DEVICES && index < 0; ++i) {
            if (g_devices[i].ops == nullptr) index = i;
        }
        if (index < 0) {
            report("hubsAddDev #3:can not add device", nullptr);
            return;
        }
        g_devices[index].ops = ops;
        std::memcpy(g_devices[index].name, upper, sizeof upper);
    }
    // Hooks up the table actually kept, so registering a name again also sets that device's error
    // handler again.
    const HubsDevOps* kept = g_devices[index].ops;
    if (kept != nullptr && kept->SetErrorHandler != nullptr) kept->SetErrorHandler(device_error, nullptr);
}

void hubsSetDefDev(const char* name) {
    if (name == nullptr) {
        report("hubsSetDefDev #1:illegal device name", nullptr);
        return;
    }
    if (name[0] == '\0') {
        g_default_device = -1;
        return;
    }
    char upper[HUBS_DEVICE_NAME_MAX + 1];
    // Needs the full name, unlike a path: "HOST" finds HOSTFS in hubsOpen but is unknown here. On
    // failure the previous default stays.
    const int index = upper_name(name, std::strlen(name), upper) ? find_device_exact(upper) : -1;
    if (index < 0) {
        report("hubsSetDefDev #2:unknown device name", nullptr);
        return;
    }
    g_default_device = index;
}

// Closes nothing: device handles still recorded are simply forgotten, so hubs_CloseAll has to run
// first. The error handler survives.
void hubs_Reset() {
    for (Device& d : g_devices)
        d = Device{};
    for (HubsFileRecord& r : g_files)
        r = HubsFileRecord{};
    g_default_device = -1;
}

HubsFile* hubsOpen(const char* path, const void* dirrec, std::int32_t mode) {
    if (path == nullptr) {
        report("hubsOpen #1:illegal file name", nullptr);
        return nullptr;
    }
    Target t;
    char kept[kKeptNameSize];
    bool too_long = false;
    if (resolve(path, t, kept, sizeof kept, too_long) == Resolve::NoDevice) {
        report("hubsOpen #4:device not found", nullptr);
        return nullptr;
    }
    // The order counts: with too_long set, the file pointer is null.
    if (too_long || t.file[0] == '\0') {
        report("hubsOpen #1:illegal file name", nullptr);
        return nullptr;
    }
    HubsFileRecord* r = ql::FirstFreeSlot(g_files);
    if (r == nullptr) {
        report("hubsOpen #3:can not allocate handle", nullptr);
        return nullptr;
    }
    const HubsDevOps* ops = g_devices[t.device].ops;
    if (ops->Open == nullptr) {
        report("hubsOpen #5:vtbl error", nullptr);
        return nullptr;
    }
    // The table and device handle are filled in only after success; a failed open gives the slot
    // back.
    r->in_use = true; // taken while the device opens
    HubsDevHandle dev = ops->Open(t.file, dirrec, mode);
    if (dev == nullptr) {
        *r = HubsFileRecord{};
        report("hubsOpen #6:can not open file", nullptr);
        return nullptr;
    }
    r->ops = ops;
    r->dev = dev;
    return reinterpret_cast<HubsFile*>(r);
}

void hubsClose(HubsFile* f) {
    HubsFileRecord* r = checked(f, "hubsClose #1:handle error");
    if (r == nullptr) return;
    if (r->ops->Close == nullptr) {
        report("hubsClose #2:vtbl error", f);
    } else {
        r->ops->Close(r->dev);
    }
    *r = HubsFileRecord{};
}

std::int32_t hubsSeek(HubsFile* f, std::int32_t offset, std::int32_t origin) {
    HubsFileRecord* r = checked(f, "hubsSeek #1:handle error");
    if (r == nullptr) return 0;
    if (r->ops->Seek == nullptr) {
        report("hubsSeek #2:vtbl error", f);
        return 0;
    }
    return r->ops->Seek(r->dev, offset, origin);
}

std::int32_t hubsTell(HubsFile* f) {
    HubsFileRecord* r = checked(f, "hubsTell #1:handle error");
    if (r == nullptr) return 0;
    if (r->ops->Tell == nullptr) {
        report("hubsTell #2:vtbl error", f);
        return 0;
    }
    return r->ops->Tell(r->dev);
}

std::int32_t hubsReqRd(HubsFile* f, std::int32_t nsct, void* buffer) {
    HubsFileRecord* r = checked(f, "hubsReqRd #1:handle error");
    if (r == nullptr) return 0;
    if (r->ops->ReqRd == nullptr) {
        report("hubsReqRd #2:vtbl error", f);
        return 0;
    }
    return r->ops->ReqRd(r->dev, nsct, buffer);
}

std::int32_t hubsGetStat(HubsFile* f) {
    HubsFileRecord* r = checked(f, "hubsGetStat #1:handle error");
    // Returns the error status rather than 0, because 0 would read as stopped.
    if (r == nullptr) return HUBS_STAT_ERROR;
    if (r->ops->GetStat == nullptr) {
        report("hubsGetStat #2:vtbl error", f);
        return HUBS_STAT_ERROR;
    }
    return r->ops->GetStat(r->dev);
}

std::int64_t hubsGetFileSizeByHndl(HubsFile* f) {
    HubsFileRecord* r = checked(f, "hubsGetFileSizeByHndl #1:illegal file handle");
    if (r == nullptr) return -1;
    if (r->ops->Control == nullptr) return 0x7FFFFFFF;
    const std::int32_t low = r->ops->Control(r->dev, HUBS_CTRL_SIZE_LOW);
    const std::int32_t high = r->ops->Control(r->dev, HUBS_CTRL_SIZE_HIGH);
    if (high < 0) return low; // a device that gives only the low half (or nothing: -1)
    // The low half goes through unsigned so its top bit is not sign-extended over the high half:
    // high 1 and low 0x80000000 give 6442450944.
    return (static_cast<std::int64_t>(high) << 32) | static_cast<std::uint32_t>(low);
}

std::int32_t hubsIsFileOpened(HubsFile* f) {
    HubsFileRecord* r = checked(f, "hubsIsFileOpened #1:illegal file handle");
    if (r == nullptr) return 0;
    if (r->ops->Control == nullptr) return 1;
    return r->ops->Control(r->dev, HUBS_CTRL_IS_OPENED);
}

std::int32_t hubsGetFileSize(const char* path) {
    if (path == nullptr) {
        report("hubsGetFileSize #1:illegal file name", nullptr);
        return 0;
    }
    Target t;
    char kept[kKeptNameSize];
    bool too_long = false;
    if (resolve(path, t, kept, sizeof kept, too_long) == Resolve::NoDevice) {
        report("hubsGetFileSize #3:device not found", nullptr);
        return 0;
    }
    if (too_long || t.file[0] == '\0') {
        report("hubsGetFileSize #1:illegal file name", nullptr);
        return 0;
    }
    const HubsDevOps* ops = g_devices[t.device].ops;
    if (ops->GetFileSizeByName == nullptr) {
        report("hubsGetFileSize #4:vtbl error", nullptr);
        return 0;
    }
    return ops->GetFileSizeByName(t.file);
}

void hubsExecServer() {
    for (const Device& d : g_devices) {
        if (d.ops != nullptr && d.ops->ServerTick != nullptr) d.ops->ServerTick();
    }
}

void hubsExecRequest() {
    for (const Device& d : g_devices) {
        if (d.ops != nullptr && d.ops->Control != nullptr)
            (void)d.ops->Control(nullptr, HUBS_CTRL_REQUEST_STEP);
    }
}

void hubs_CloseAll() {
    for (HubsFileRecord& r : g_files) {
        // A slot taken by an open still in progress has no table yet, hence the null test.
        if (r.in_use && r.ops != nullptr && r.ops->Close != nullptr) r.ops->Close(r.dev);
        r = HubsFileRecord{};
    }
}

// With 100 sectors, origin 2 and offset -10 give 90, while offset 5 gives 105 and is clamped to
// 100. Sectors must not be negative, as clamp needs ordered bounds. On false, position is
// untouched.
bool hubs_SeekPosition(std::int32_t current, std::int32_t sectors, std::int32_t offset, std::int32_t origin,
                       std::int32_t& position) {
    std::int64_t pos;
    switch (origin) {
    case 0:
        pos = offset;
        break;
    case 1:
        // Added in 64 bits, so a large current position plus offset cannot overflow before the
        // clamp.
        pos = static_cast<std::int64_t>(current) + offset;
        break;
    case 2:
        pos = static_cast<std::int64_t>(sectors) + offset;
        break;
    default:
        return false;
    }
    position = static_cast<std::int32_t>(std::clamp<std::int64_t>(pos, 0, sectors));
    return true;
}
