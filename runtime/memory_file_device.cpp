// Memory file device. A handle holds the region, its sector size and position; no
// work is ever pending, so the server tick and the request step have nothing to do.
#include "runtime/memory_file_device.h"

#include "runtime/slot_table.h"

#include <algorithm>
#include <cstring>

namespace {

// The region is borrowed: reads copy straight from it and closing clears only this slot, so the
// memory must stay valid while the handle is open.
struct MfsHandle {
    bool in_use;
    const std::uint8_t* address;
    std::int64_t size;        // bytes of the region
    std::int32_t sector_size; // bytes, 2048 until changed
    std::int32_t sectors;     // size / sector size, a remainder counting as one more
    std::int32_t current;     // sector
    std::int64_t transferred; // bytes of the last read
    std::int32_t status;
};

MfsHandle g_handles[MFS_HANDLES];
NuvErrorFunc g_handler = nullptr;
void* g_handler_object = nullptr;

// Without an installed handler the text is dropped; a null text is passed on as it is.
void report(const char* text) {
    if (g_handler != nullptr) g_handler(g_handler_object, text);
}

// Turns a handle into its slot. A null handle and a closed slot are treated alike: both report the
// caller's text and give null, on which the caller returns its own fallback value.
MfsHandle* handle_of(HubsDevHandle h, const char* null_text) {
    auto* p = static_cast<MfsHandle*>(h);
    if (p == nullptr || !p->in_use) {
        report(null_text);
        return nullptr;
    }
    return p;
}

// Rounds up: 2049 bytes in sectors of 2048 give (2049 + 2047) / 2048 = 2, and an empty region
// gives 0. The sector size must be positive, which mfs_set_sct_len checks before it calls.
std::int32_t sectors_of(std::int64_t bytes, std::int32_t sector_size) {
    return static_cast<std::int32_t>((bytes + sector_size - 1) / sector_size);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "<hex address>.<hex size>"; false for anything else, and for a region at address 0.
bool parse_name(const char* name, std::uintptr_t& address, std::int64_t& size) {
    // Must come before the digit loops: with 17 characters at most, a dot and a digit on the other
    // side, neither number exceeds 15 digits (60 bits), so the sums below cannot overflow.
    if (std::strlen(name) > MFS_NAME_MAX) return false;
    const char* dot = std::strchr(name, '.');
    // Both numbers need at least one digit. A second dot is caught later, as a character of the
    // size that is no hexadecimal digit.
    if (dot == nullptr || dot == name || dot[1] == '\0') return false;
    std::uint64_t a = 0, s = 0;
    // For "1000.800" this loop gives 0x1000 = 4096 as the address and the next one 0x800 = 2048 as
    // the size.
    for (const char* p = name; p < dot; ++p) {
        const int d = hex_digit(*p);
        if (d < 0) return false;
        a = a * 16 + static_cast<unsigned>(d);
    }
    for (const char* p = dot + 1; *p != '\0'; ++p) {
        const int d = hex_digit(*p);
        if (d < 0) return false;
        s = s * 16 + static_cast<unsigned>(d);
    }
    // "0.0" passes as an empty file, while "0.10" is refused.
    if (a == 0 && s != 0) return false;
    address = static_cast<std::uintptr_t>(a);
    size = static_cast<std::int64_t>(s);
    return true;
}

void mfs_set_error_handler(NuvErrorFunc func, void* object) {
    g_handler = func;
    g_handler_object = object;
}

std::int32_t mfs_size_by_name(const char* name) {
    std::uintptr_t a;
    std::int64_t s;
    // Works from the name alone: no slot is taken, the address is dropped, and a bad name gives -1
    // without a report.
    if (name == nullptr || !parse_name(name, a, s)) return -1;
    return static_cast<std::int32_t>(s);
}

HubsDevHandle mfs_open(const char* name, const void*, std::int32_t mode) {
    if (name == nullptr) {
        report("E01100301:fname is null.(tyLoOpen)");
        return nullptr;
    }
    if (mode != HUBS_MODE_READ) {
        report("E01100302:rw is illigal.(tyLoOpen)");
        return nullptr;
    }
    // The slot is only chosen here and becomes taken with the assignment below, so a name that
    // fails to parse leaves it free.
    MfsHandle* h = ql::FirstFreeSlot(g_handles);
    if (h == nullptr) {
        report("E01100303:not enough handle resource.(tyLoOpen)");
        return nullptr;
    }
    std::uintptr_t address;
    std::int64_t size;
    if (!parse_name(name, address, size)) {
        report(nullptr); // no text of its own: the handler reports a bare error
        return nullptr;
    }
    *h = MfsHandle{true,
                   reinterpret_cast<const std::uint8_t*>(address),
                   size,
                   HUBS_SECTOR_SIZE,
                   sectors_of(size, HUBS_SECTOR_SIZE),
                   0,
                   0,
                   HUBS_STAT_STOPPED};
    return h;
}

void mfs_close(HubsDevHandle handle) {
    auto* h = static_cast<MfsHandle*>(handle);
    // Clearing in_use frees the slot for a later open and makes handle_of refuse the handle. A
    // null handle is ignored without a report.
    if (h != nullptr) *h = MfsHandle{};
}

std::int32_t mfs_seek(HubsDevHandle handle, std::int32_t offset, std::int32_t origin) {
    MfsHandle* h = handle_of(handle, "E01100305:handl is null.");
    if (h == nullptr) return 0;
    // A refused seek returns 0, the same value as a successful seek to sector 0.
    if (!hubs_SeekPosition(h->current, h->sectors, offset, origin, h->current)) return 0;
    return h->current;
}

std::int32_t mfs_tell(HubsDevHandle handle) {
    MfsHandle* h = handle_of(handle, "E01100306:handl is null.");
    return h != nullptr ? h->current : 0;
}

std::int32_t mfs_req_rd(HubsDevHandle handle, std::int32_t nsct, void* buffer) {
    MfsHandle* h = handle_of(handle, "E01100307:handl is null.");
    if (h == nullptr) return 0;
    if (nsct < 0) {
        report("E01100308:nsct < 0.(tyLoReqRd)");
        return 0;
    }
    if (buffer == nullptr) {
        report("E01100309:buf is null.(tyLoReqRd)");
        return 0;
    }
    // Trims the request to the sectors left; the result is held at 0 or above wherever it is used
    // below.
    const std::int32_t n = std::min(nsct, h->sectors - h->current);
    const std::int64_t from = static_cast<std::int64_t>(h->current) * h->sector_size;
    const std::int64_t bytes = static_cast<std::int64_t>(std::max(n, 0)) * h->sector_size;
    // Splits the request into bytes copied and bytes zeroed. With 5000 bytes in 3 sectors of 2048,
    // asking for 4 sectors at sector 1 gives n = 2, from = 2048, bytes = 4096 and copy = 2952, so
    // the last 1144 bytes become zeros. The buffer must hold the whole 4096.
    const std::int64_t copy = std::clamp<std::int64_t>(h->size - from, 0, bytes);
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Skipped when there is nothing to copy, since an empty region may have a null address, which
    // memcpy does not accept even for length 0.
    if (copy > 0) std::memcpy(out, h->address + from, static_cast<std::size_t>(copy));
    std::memset(out + copy, 0, static_cast<std::size_t>(bytes - copy));
    h->current += std::max(n, 0);
    // Counts whole sectors, zero fill included. Requests refused above leave the earlier count and
    // status in place.
    h->transferred = bytes;
    h->status = HUBS_STAT_COMPLETE;
    return std::max(n, 0);
}

// The region is read-only, so a write transfers 0 sectors and reports nothing.
std::int32_t mfs_req_wr(HubsDevHandle, std::int32_t, const void*) {
    return 0;
}

// A read is finished before mfs_req_rd returns, so there is no transfer to stop and the status
// stays as it was.
void mfs_stop_tr(HubsDevHandle) {}

std::int32_t mfs_get_stat(HubsDevHandle handle) {
    MfsHandle* h = handle_of(handle, "E0092912:handl is null.");
    return h != nullptr ? h->status : HUBS_STAT_ERROR;
}

std::int32_t mfs_get_sct_len(HubsDevHandle handle) {
    MfsHandle* h = handle_of(handle, "E0040301:handl is null.");
    return h != nullptr ? h->sector_size : 0;
}

void mfs_set_sct_len(HubsDevHandle handle, std::int32_t bytes) {
    MfsHandle* h = handle_of(handle, "E0040302:handl is null.");
    // A length of 0 or less keeps the old one; 0 would make sectors_of divide by zero.
    if (h == nullptr || bytes <= 0) return;
    h->sector_size = bytes;
    h->sectors = sectors_of(h->size, bytes);
    // The position is a sector number and is limited, not converted: sector 1 at 2048 bytes starts
    // at byte 2048, but at 512 bytes it starts at byte 512. With 5000 bytes, going from 2048 to
    // 4096 cuts the count from 3 to 2, and a position of 3 becomes 2.
    h->current = std::min(h->current, h->sectors);
}

std::int32_t mfs_get_num_tr(HubsDevHandle handle) {
    auto* h = static_cast<MfsHandle*>(handle);
    // A null or closed handle gives 0 silently, unlike the status and sector length queries, which
    // report it.
    return h != nullptr && h->in_use ? static_cast<std::int32_t>(h->transferred) : 0;
}

// The code decides what the first argument is: a handle for the transferred count, a name string
// for the size codes. The casts cannot check this, so the caller must pair them correctly.
std::int32_t mfs_control(void* handle_or_name, std::int32_t code) {
    switch (code) {
    case HUBS_CTRL_TRANSFERRED_LOW:
        return mfs_get_num_tr(handle_or_name);
    case HUBS_CTRL_NAME_SIZE_LOW:
    case HUBS_CTRL_NAME_SIZE_LOW2:
        return mfs_size_by_name(static_cast<const char*>(handle_or_name));
    case HUBS_CTRL_IS_OPENED:
        return 1;
    default:
        return -1;
    }
}

// Filled by position, so the entries must keep the member order of HubsDevOps; null marks an
// operation this device does not supply.
const HubsDevOps kOps = {
    nullptr,          mfs_set_error_handler,
    mfs_size_by_name, nullptr,
    mfs_open,         mfs_close,
    mfs_seek,         mfs_tell,
    mfs_req_rd,       mfs_req_wr,
    mfs_stop_tr,      mfs_get_stat,
    mfs_get_sct_len,  mfs_set_sct_len,
    mfs_get_num_tr,   nullptr,
    nullptr,          {},
    mfs_control,      nullptr,
};

} // namespace

const HubsDevOps* mfs_GetOps() {
    return &kOps;
}

void mfs_Reset() {
    // Frees open slots too, so handles still held are refused afterwards. The error handler stays
    // installed.
    for (MfsHandle& h : g_handles)
        h = MfsHandle{};
}
