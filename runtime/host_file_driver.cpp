// Host file driver. Each handle carries one parameter block per kind of work; the
// worker touches only the block it was handed, and the caller reads the block's
// results only after the worker has finished with it, so the worker never needs the
// driver lock. Work refused by a busy worker stays pending and is handed over again
// at the next request step (opens, creates, resizes, the rename) or by the caller's
// next request (reads and writes).
// After a transfer the worker stays in its request for a short while and takes the
// next transfer straight from a hand-over slot: a reader that keeps a pipe full
// issues its next request within microseconds, and waking a sleeping thread for each
// one would cost about as much as the copy itself.
#include "runtime/host_file_driver.h"

#include "runtime/host_name_map.h"

#include "platform/os/fd_io.h"
#include "platform/os/interlocked.h"
#include "runtime/delegate.h"
#include "runtime/error_chain.h"
#include "runtime/module_lock.h"
#include "runtime/slot_table.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultFailed = -1;
inline constexpr std::int32_t kResultCancelled = -2; // stopped between pieces by control code 402

struct OpenBlock {        // open and create
    const char* name;     // the handle's mapped name
    bool write;           // create: write access, created when missing
    int fd;               // result: the file descriptor
    std::int64_t size;    // result: bytes
    std::int32_t sectors; // result: bytes / 2048, a remainder counting as one more
    std::int32_t result;
};

struct IoBlock { // read and write
    bool write;
    int fd;
    std::int64_t offset; // bytes from the file start
    std::uint8_t* buffer;
    std::int64_t bytes;
    std::int64_t limit; // file size known at the request: a read that ends earlier failed
    std::int32_t result;
    std::int32_t cancel; // set by control code 402, tested before each piece
    std::int32_t done;   // set by the worker when it has finished with the block
};

struct ResizeBlock {
    int fd;
    std::int64_t new_size;
    std::int32_t sectors; // result
    std::int32_t result;
};

struct Handle {
    bool in_use;
    std::int32_t status;
    std::int32_t work; // HOSTFS_WORK_*
    bool handed;       // the pending work is with the worker
    bool write;        // a write handle
    char mapped[HOSTFS_PATH_SIZE];
    int fd;            // -1: none yet
    std::int64_t size; // bytes
    std::int32_t sectors;
    std::int32_t current; // sector
    std::int32_t last_request;
    std::int64_t transferred; // bytes of the last completed request
    std::int32_t request_id;
    OpenBlock open;
    IoBlock io;
    ResizeBlock resize;
};

struct RenameBlock {
    bool pending;
    bool handed;
    std::int32_t request_id;
    char from[HOSTFS_PATH_SIZE];
    char to[HOSTFS_PATH_SIZE];
    std::int32_t result;
};

Handle g_handles[HOSTFS_HANDLES];
RenameBlock g_rename;
NuvModuleLock g_lock{"E2006022501", "E2006022502"};
alignas(8) unsigned char g_worker_area[NUVDLG_WORK_SIZE];
NuvDelegate* g_worker = nullptr; // serves every handle
char g_root[HOSTFS_PATH_SIZE] = {};
std::atomic<HostfsPreadFunc> g_pread{nullptr};

// Hand-over slot of a worker that lingers after a transfer: closed, open (waiting for
// a block), or the address of the block handed over. Only the caller puts a block in
// (open -> block, under the driver lock); only the worker opens and closes it.
inline constexpr std::uintptr_t kSlotClosed = 0;
inline constexpr std::uintptr_t kSlotOpen = 1;
inline constexpr auto kLinger = std::chrono::microseconds(50);
std::atomic<std::uintptr_t> g_handover{kSlotClosed};
std::int32_t g_io_request_id = 0; // the worker request of the last transfer handed to the delegate
bool g_others_waiting = false;    // other work waits for the worker: no hand-over then

NuvDelegate* worker() {
    return g_worker;
}

class Locked {
  public:
    Locked() { g_lock.Lock(); }
    ~Locked() { g_lock.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void post_code(const char* code, const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s : %s", code, what);
    NUVERR_Post(text);
}

void post_name(const char* format, const char* name) {
    char text[HOSTFS_PATH_SIZE + 96];
    std::snprintf(text, sizeof text, format, name);
    NUVERR_Post(text);
}

Handle* checked(HubsDevHandle h, const char* null_code, const char* invalid_code) {
    if (h == nullptr) {
        post_code(null_code, "NULL pointer is passed.");
        return nullptr;
    }
    Handle* p = ql::SlotAt(g_handles, h);
    if (p == nullptr || !p->in_use) {
        post_code(invalid_code, "Invalid handle is passed.");
        return nullptr;
    }
    return p;
}

// The handle behind a control call, without texts.
Handle* quiet(void* h) {
    Handle* p = ql::SlotAt(g_handles, h);
    return p != nullptr && p->in_use ? p : nullptr;
}

std::int32_t sectors_of(std::int64_t bytes) {
    return static_cast<std::int32_t>((bytes + HUBS_SECTOR_SIZE - 1) / HUBS_SECTOR_SIZE);
}

// ---- Work on the worker thread ----------------------------------------------------

void work_open(void* data) {
    auto& b = *static_cast<OpenBlock*>(data);
    b.fd = -1;
    b.result = kResultFailed;
    // Non-blocking so that a FIFO or a device cannot hold the worker; only regular
    // files are served.
    const int flags = (b.write ? O_WRONLY | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(b.name, flags, 0666);
    if (fd < 0) return;
    struct stat st {};
    const std::int64_t max_bytes = static_cast<std::int64_t>(INT32_MAX) * HUBS_SECTOR_SIZE;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!b.write && st.st_size > max_bytes)) {
        ::close(fd);
        return;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    b.fd = fd;
    b.size = b.write ? 0 : st.st_size;
    b.sectors = b.write ? 0 : sectors_of(st.st_size);
    b.result = kResultOk;
}

bool read_piece(IoBlock& b, std::uint8_t* at, std::int64_t offset, std::int64_t bytes) {
    const HostfsPreadFunc hook = g_pread.load(std::memory_order_acquire);
    std::int64_t got = 0;
    while (got < bytes) {
        const ssize_t n = hook != nullptr
                              ? hook(b.fd, at + got, static_cast<std::size_t>(bytes - got), offset + got)
                              : ::pread(b.fd, at + got, static_cast<std::size_t>(bytes - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += n;
    }
    // Only what lies past the file's known end reads as zeros; a file that ends
    // earlier has shrunk, and its missing bytes must not pass as data.
    if (got < bytes && offset + got < b.limit) return false;
    std::memset(at + got, 0, static_cast<std::size_t>(bytes - got));
    return true;
}

bool write_piece(IoBlock& b, const std::uint8_t* at, std::int64_t offset, std::int64_t bytes) {
    return sondrel::os::PwriteAll(b.fd, offset, at, static_cast<std::size_t>(bytes)) == 0;
}

void run_io(IoBlock& b) {
    b.result = kResultOk;
    for (std::int64_t done = 0; done < b.bytes;) {
        if (sondrel::os::interlocked_read(&b.cancel) != 0) {
            b.result = kResultCancelled;
            return;
        }
        const std::int64_t piece = std::min(HOSTFS_PIECE_BYTES, b.bytes - done);
        const bool ok = b.write ? write_piece(b, b.buffer + done, b.offset + done, piece)
                                : read_piece(b, b.buffer + done, b.offset + done, piece);
        if (!ok) {
            b.result = kResultFailed;
            return;
        }
        done += piece;
    }
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Runs the transfer, then every transfer handed over while it lingers.
void work_io(void* data) {
    auto* b = static_cast<IoBlock*>(data);
    for (;;) {
        run_io(*b);
        (void)sondrel::os::interlocked_exchange(&b->done, 1); // the block is the caller's again
        g_handover.store(kSlotOpen, std::memory_order_release);
        const auto until = std::chrono::steady_clock::now() + kLinger;
        while (g_handover.load(std::memory_order_acquire) == kSlotOpen &&
               std::chrono::steady_clock::now() < until) {
            cpu_relax();
        }
        const std::uintptr_t slot = g_handover.exchange(kSlotClosed, std::memory_order_acq_rel);
        if (slot == kSlotOpen) return;
        b = reinterpret_cast<IoBlock*>(slot);
    }
}

void work_resize(void* data) {
    auto& b = *static_cast<ResizeBlock*>(data);
    b.result = ::ftruncate(b.fd, b.new_size) == 0 ? kResultOk : kResultFailed;
    b.sectors = sectors_of(b.new_size);
}

void work_rename(void* data) {
    auto& b = *static_cast<RenameBlock*>(data);
    // Never replaces an existing file.
    b.result =
        ::renameat2(AT_FDCWD, b.from, AT_FDCWD, b.to, RENAME_NOREPLACE) == 0 ? kResultOk : kResultFailed;
}

// ---- Caller side -------------------------------------------------------------------

bool finished(std::int32_t request_id) {
    return NUVDLG_Poll(worker(), request_id) == 1;
}

// Work of the request step: hands it to the worker while it is not with it (a busy
// worker refuses, and the next step asks again); true once the worker has done it.
bool hand_over_or_done(bool& handed, std::int32_t& request_id, NuvDelegateFunc func, void* data) {
    if (!handed) {
        const std::int32_t id = NUVDLG_Request(worker(), func, data);
        if (id > 0) {
            handed = true;
            request_id = id;
        }
        return false;
    }
    if (!finished(request_id)) return false;
    handed = false;
    return true;
}

bool fd_shared(const Handle& self) {
    for (const Handle& other : g_handles) {
        if (&other != &self && other.in_use && other.fd == self.fd) return true;
    }
    return false;
}

bool io_done(const Handle& h) {
    return sondrel::os::interlocked_read(&h.io.done) != 0;
}

// Waits until the worker has finished with the handle's pending work.
void finish_work(Handle& h) {
    const bool transfer = h.work == HOSTFS_WORK_READ || h.work == HOSTFS_WORK_WRITE;
    if (h.handed && !(transfer && io_done(h))) NUVDLG_FinishNow(worker(), h.request_id);
}

void close_handle(Handle& h) {
    finish_work(h);
    // An open that finished but was not taken over yet still holds its descriptor.
    if (h.handed && (h.work == HOSTFS_WORK_OPEN || h.work == HOSTFS_WORK_CREATE) &&
        h.open.result == kResultOk && h.open.fd >= 0)
        ::close(h.open.fd);
    if (h.fd >= 0 && !fd_shared(h)) ::close(h.fd);
    std::memset(static_cast<void*>(&h), 0, sizeof h);
    h.fd = -1;
}

// Opens and creates: hand over, or take over what the worker did.
void step_open(Handle& h, const char* failure) {
    if (!hand_over_or_done(h.handed, h.request_id, work_open, &h.open)) return;
    h.work = HOSTFS_WORK_NONE;
    if (h.open.result == kResultOk) {
        h.fd = h.open.fd;
        h.size = h.open.size;
        h.sectors = h.open.sectors;
        h.current = 0;
    } else {
        post_name(failure, h.mapped);
        h.status = HUBS_STAT_ERROR;
    }
}

// Reads (server tick) and writes (request step) that the worker has finished.
void complete_io(Handle& h, const char* failure) {
    if (!h.handed || !io_done(h)) return;
    h.handed = false;
    h.work = HOSTFS_WORK_NONE;
    if (h.io.result == kResultOk) {
        h.transferred = static_cast<std::int64_t>(h.last_request) * HUBS_SECTOR_SIZE;
        h.status = HUBS_STAT_COMPLETE;
        return;
    }
    if (h.io.result == kResultFailed) post_name(failure, h.mapped);
    h.transferred = 0;
    h.status = HUBS_STAT_ERROR;
}

void step_resize(Handle& h) {
    if (!hand_over_or_done(h.handed, h.request_id, work_resize, &h.resize)) return;
    h.work = HOSTFS_WORK_NONE;
    if (h.resize.result == kResultOk) {
        h.size = h.resize.new_size;
        h.sectors = h.resize.sectors;
        h.current = std::min(h.current, h.sectors);
    } else {
        post_name("E2005101960 : Can not resize file (%s).", h.mapped);
        h.status = HUBS_STAT_ERROR;
    }
}

void step_rename() {
    RenameBlock& r = g_rename;
    if (!r.pending || !hand_over_or_done(r.handed, r.request_id, work_rename, &r)) return;
    r.pending = false;
    if (r.result != kResultOk) {
        const std::string text =
            std::string("E2005111102 : Can not rename file ('") + r.from + "' -> '" + r.to + "').";
        NUVERR_Post(text.c_str());
    }
}

void request_step() {
    g_others_waiting = false;
    for (Handle& h : g_handles) {
        if (h.in_use && h.work == HOSTFS_WORK_OPEN) step_open(h, "E2005060810 : Can not open file (%s).");
    }
    for (Handle& h : g_handles) {
        if (h.in_use && h.work == HOSTFS_WORK_WRITE)
            complete_io(h, "E2006051901 : Writing error occurred (%s).");
    }
    for (Handle& h : g_handles) {
        if (h.in_use && h.work == HOSTFS_WORK_CREATE) step_open(h, "E2005101311 : Can not create file (%s).");
    }
    for (Handle& h : g_handles) {
        if (h.in_use && h.work == HOSTFS_WORK_RESIZE) step_resize(h);
    }
    step_rename();
    for (const Handle& h : g_handles) {
        if (h.in_use && !h.handed && h.work != HOSTFS_WORK_NONE) g_others_waiting = true;
    }
    if (g_rename.pending && !g_rename.handed) g_others_waiting = true;
}

bool map(const char* name, char* out) {
    return hostfs_MapName(name, g_root, HostfsPathRules::Posix, out, HOSTFS_PATH_SIZE);
}

// ---- Operation table entries ----------------------------------------------------------

void drv_server_tick() {
    Locked lock;
    for (Handle& h : g_handles) {
        if (h.in_use && h.work == HOSTFS_WORK_READ)
            complete_io(h, "E2005072810 : Reading error occurred (%s).");
    }
}

std::int32_t drv_size_by_name(const char* name) {
    Locked lock;
    if (name == nullptr) {
        NUVERR_Post("E2000092901 : NULL pointer is passed.");
        return -1;
    }
    char mapped[HOSTFS_PATH_SIZE];
    struct stat st {};
    if (!map(name, mapped) || ::stat(mapped, &st) != 0) return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(st.st_size));
}

HubsDevHandle drv_open(const char* name, const void*, std::int32_t mode) {
    Locked lock;
    if (name == nullptr) {
        NUVERR_Post("E2000092908 : NULL pointer is passed.");
        return nullptr;
    }
    if (mode != HUBS_MODE_READ && mode != HUBS_MODE_WRITE) {
        NUVERR_Post("E2000092909 : File open mode is illegal.");
        return nullptr;
    }
    if (worker() == nullptr) { // the driver did not start: no request could ever be done
        post_name("E2026122501 : Can not open file (%s): the file driver has no worker thread.", name);
        return nullptr;
    }
    Handle* h = ql::FirstFreeSlot(g_handles);
    if (h == nullptr) {
        NUVERR_Post("E2000092910 : Not enough handle resource.");
        return nullptr;
    }
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->fd = -1;
    if (!map(name, h->mapped)) { // longer than the platform's path limit
        post_name("E2005060810 : Can not open file (%s).", name);
        return nullptr;
    }
    h->in_use = true;
    h->write = mode == HUBS_MODE_WRITE;
    h->status = HUBS_STAT_STOPPED;
    if (!h->write) {
        for (const Handle& other : g_handles) {
            if (&other == h || !other.in_use || other.write || other.fd < 0) continue;
            if (std::strcmp(other.mapped, h->mapped) != 0) continue; // names differ in case: different files
            h->fd = other.fd;
            h->size = other.size;
            h->sectors = other.sectors;
            return h;
        }
    }
    h->work = h->write ? HOSTFS_WORK_CREATE : HOSTFS_WORK_OPEN;
    h->open = OpenBlock{h->mapped, h->write, -1, 0, 0, kResultFailed};
    g_others_waiting = true;
    return h;
}

void drv_close(HubsDevHandle handle) {
    Locked lock;
    if (Handle* h = checked(handle, "E2004113010", "E2004113011")) close_handle(*h);
}

std::int32_t drv_seek(HubsDevHandle handle, std::int32_t offset, std::int32_t origin) {
    Locked lock;
    Handle* h = checked(handle, "E2004113012", "E2004113013");
    if (h == nullptr) return 0;
    if (!hubs_SeekPosition(h->current, h->sectors, offset, origin, h->current)) return 0;
    return h->current;
}

std::int32_t drv_tell(HubsDevHandle handle) {
    Locked lock;
    Handle* h = checked(handle, "E2004113014", "E2004113015");
    return h != nullptr ? h->current : 0;
}

// Shared by read and write: hands the transfer to the worker.
std::int32_t start_io(Handle& h, std::int32_t n, std::uint8_t* buffer) {
    h.io = IoBlock{h.write,
                   h.fd,
                   static_cast<std::int64_t>(h.current) * HUBS_SECTOR_SIZE,
                   buffer,
                   static_cast<std::int64_t>(n) * HUBS_SECTOR_SIZE,
                   h.size,
                   kResultOk,
                   0,
                   0};
    std::int32_t id = -1;
    std::uintptr_t open = kSlotOpen;
    // A lingering worker takes the block at once, unless other work waits for its turn.
    if (!g_others_waiting && g_handover.compare_exchange_strong(open, reinterpret_cast<std::uintptr_t>(&h.io),
                                                                std::memory_order_acq_rel)) {
        id = g_io_request_id;
    } else {
        id = NUVDLG_Request(worker(), work_io, &h.io);
        if (id < 0) return 0; // busy: the caller asks again later
        g_io_request_id = id;
    }
    h.current += n;
    h.last_request = n;
    h.transferred = 0;
    h.status = HUBS_STAT_TRANSFER;
    h.work = h.write ? HOSTFS_WORK_WRITE : HOSTFS_WORK_READ;
    h.handed = true;
    h.request_id = id;
    return n;
}

std::int32_t drv_req_rd(HubsDevHandle handle, std::int32_t nsct, void* buffer) {
    Locked lock;
    Handle* h = checked(handle, "E2004113016", "E2004113017");
    if (h == nullptr) return 0;
    if (nsct < 0) {
        NUVERR_Post("E2000092913 : Illegal request size.");
        return 0;
    }
    if (buffer == nullptr) {
        NUVERR_Post("E2004113016 : NULL pointer is passed.");
        return 0;
    }
    if (h->fd < 0) return 0; // the open is still pending
    if (h->write) {
        NUVERR_Post("E2005101950 : Can not write data using read only handle.");
        return 0;
    }
    if (h->work != HOSTFS_WORK_NONE) return 0;
    const std::int32_t n = std::min(nsct, h->sectors - h->current);
    if (n <= 0) {
        h->status = HUBS_STAT_COMPLETE;
        h->transferred = 0;
        return 0;
    }
    return start_io(*h, n, static_cast<std::uint8_t*>(buffer));
}

std::int32_t drv_req_wr(HubsDevHandle handle, std::int32_t nsct, const void* buffer) {
    Locked lock;
    Handle* h = checked(handle, "E2005101301", "E2005101302");
    if (h == nullptr) return 0;
    if (nsct < 0) {
        NUVERR_Post("E2005101303 : Illegal request size.");
        return 0;
    }
    if (buffer == nullptr) {
        NUVERR_Post("E2005101301 : NULL pointer is passed.");
        return 0;
    }
    if (h->fd < 0) return 0;
    if (!h->write) {
        NUVERR_Post("E2005101951 : Can not write data using read only handle.");
        return 0;
    }
    if (h->work != HOSTFS_WORK_NONE) return 0;
    if (nsct == 0) {
        h->status = HUBS_STAT_COMPLETE;
        h->transferred = 0;
        return 0;
    }
    // The worker only reads the buffer of a write.
    const std::int32_t n =
        start_io(*h, nsct, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)));
    if (n > 0 && h->current > h->sectors) {
        h->sectors = h->current;
        h->size = static_cast<std::int64_t>(h->sectors) * HUBS_SECTOR_SIZE;
    }
    return n;
}

void drv_stop_tr(HubsDevHandle handle) {
    Locked lock;
    Handle* h = checked(handle, "E2004113018", "E2004113019");
    if (h == nullptr || h->status != HUBS_STAT_TRANSFER) return;
    finish_work(*h);
    h->handed = false;
    h->work = HOSTFS_WORK_NONE;
    h->status = HUBS_STAT_STOPPED;
}

std::int32_t drv_get_stat(HubsDevHandle handle) {
    Locked lock;
    Handle* h = checked(handle, "E2000092912", "E2004112911");
    return h != nullptr ? h->status : 0;
}

std::int32_t drv_get_sct_len(HubsDevHandle) {
    return HUBS_SECTOR_SIZE;
}

void drv_set_sct_len(HubsDevHandle, std::int32_t) {
    NUVERR_Post("E2004112910 : Can not change sector size.");
}

std::int32_t drv_get_num_tr(HubsDevHandle handle) {
    Locked lock;
    Handle* h = checked(handle, "E2004113020", "E2004113021");
    return h != nullptr ? static_cast<std::int32_t>(static_cast<std::uint32_t>(h->transferred)) : 0;
}

std::int32_t drv_is_exist(const char* name) {
    Locked lock;
    if (name == nullptr) {
        NUVERR_Post("E2005072910 : NULL pointer is passed.");
        return 0;
    }
    char mapped[HOSTFS_PATH_SIZE];
    struct stat st {};
    return map(name, mapped) && ::stat(mapped, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

std::int32_t high_of(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32);
}
std::int32_t low_of(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::int64_t name_size(const char* name) {
    char mapped[HOSTFS_PATH_SIZE];
    struct stat st {};
    if (name == nullptr || !map(name, mapped) || ::stat(mapped, &st) != 0) return -1;
    return st.st_size;
}

std::int32_t drv_control(void* handle_or_name, std::int32_t code) {
    Locked lock;
    switch (code) {
    case HUBS_CTRL_REQUEST_STEP:
        request_step();
        return 0;
    case HUBS_CTRL_NAME_SIZE_HIGH: {
        const std::int64_t s = name_size(static_cast<const char*>(handle_or_name));
        return s < 0 ? -1 : high_of(s);
    }
    case HUBS_CTRL_NAME_SIZE_LOW: {
        const std::int64_t s = name_size(static_cast<const char*>(handle_or_name));
        return s < 0 ? -1 : low_of(s);
    }
    default:
        break;
    }
    Handle* h = quiet(handle_or_name);
    if (h == nullptr) return -1;
    switch (code) {
    case HUBS_CTRL_TRANSFERRED_HIGH:
        return high_of(h->transferred);
    case HUBS_CTRL_TRANSFERRED_LOW:
        return low_of(h->transferred);
    case HUBS_CTRL_SIZE_LOW:
    case HUBS_CTRL_SIZE_LOW2:
        return low_of(h->size);
    case HUBS_CTRL_SIZE_HIGH:
        return high_of(h->size);
    case HUBS_CTRL_IS_OPENED:
        return h->fd >= 0 ? 1 : 0;
    case HUBS_CTRL_CANCEL:
        (void)sondrel::os::interlocked_exchange(&h->io.cancel, 1);
        return 0;
    default:
        return -1;
    }
}

const HubsDevOps kOps = {
    drv_server_tick, nullptr,         drv_size_by_name, nullptr,    drv_open,     drv_close,
    drv_seek,        drv_tell,        drv_req_rd,       drv_req_wr, drv_stop_tr,  drv_get_stat,
    drv_get_sct_len, drv_set_sct_len, drv_get_num_tr,   nullptr,    drv_is_exist, {},
    drv_control,     nullptr,
};

} // namespace

const HubsDevOps* hostfs_GetOps() {
    return &kOps;
}

bool hostfs_Start() {
    if (!g_lock.AddRef()) {
        NUVERR_Post("E2004113001 : Can not create critical section.");
        return false;
    }
    NUVDLG_Init();
    bool ok = true;
    {
        Locked lock;
        for (Handle& h : g_handles) {
            std::memset(static_cast<void*>(&h), 0, sizeof h);
            h.fd = -1;
        }
        std::memset(static_cast<void*>(&g_rename), 0, sizeof g_rename);
        g_worker = NUVDLG_Create(g_worker_area, sizeof g_worker_area);
        if (g_worker == nullptr) {
            NUVERR_Post("E2004120801 : Can not create delegate.");
            ok = false;
        } else {
            NUVDLG_SetPriority(g_worker, HOSTFS_WORKER_PRIORITY);
        }
    }
    if (!ok) {
        NUVDLG_Finish();
        g_lock.Release();
    }
    return ok;
}

void hostfs_Stop() {
    {
        Locked lock;
        ql::ForEachUsedSlot(g_handles, close_handle);
        if (g_rename.handed) NUVDLG_FinishNow(worker(), g_rename.request_id);
        std::memset(static_cast<void*>(&g_rename), 0, sizeof g_rename);
        if (g_worker != nullptr) NUVDLG_Destroy(g_worker);
        g_worker = nullptr;
        g_root[0] = '\0';
    }
    NUVDLG_Finish();
    g_lock.Release();
}

void hostfs_SetRootPath(const char* root) {
    Locked lock;
    g_root[0] = '\0';
    if (root == nullptr) return;
    std::error_code ec;
    const std::string full = root[0] != '\0' ? std::filesystem::absolute(root, ec).string() : std::string();
    const char* slash = !full.empty() && full.back() != '/' ? "/" : "";
    if (ec || full.empty() || !hostfs_Join(g_root, sizeof g_root, full.c_str(), slash)) {
        g_root[0] = '\0';
        NUVERR_Post("E2005092701 : Illegal root path.");
    }
}

std::int32_t hostfs_ReqResize(HubsDevHandle handle, std::int64_t new_size_bytes) {
    Locked lock;
    Handle* h = quiet(handle);
    if (h == nullptr || !h->write || h->fd < 0 || h->work != HOSTFS_WORK_NONE || new_size_bytes < 0)
        return -1;
    h->resize = ResizeBlock{h->fd, new_size_bytes, 0, kResultFailed};
    h->work = HOSTFS_WORK_RESIZE;
    h->handed = false;
    g_others_waiting = true;
    return 0;
}

std::int32_t hostfs_ReqRename(const char* from, const char* to) {
    Locked lock;
    if (from == nullptr || to == nullptr || g_rename.pending) return -1;
    if (!map(from, g_rename.from) || !map(to, g_rename.to)) return -1;
    g_rename.pending = true;
    g_rename.handed = false;
    g_others_waiting = true;
    return 0;
}

std::int32_t hostfs_IsRenamePending() {
    Locked lock;
    return g_rename.pending ? 1 : 0;
}

void hostfs_SetPreadForTest(HostfsPreadFunc func) {
    g_pread.store(func, std::memory_order_release);
}
