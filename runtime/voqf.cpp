// VOQ file reader. A handle owns one sector stream of the large size class and
// mirrors its status; the file-system server tick moves both.
#include "runtime/voqf.h"

#include "runtime/error_chain.h"
#include "runtime/file_stack.h"
#include "runtime/player.h"
#include "runtime/sector_stream.h"
#include "runtime/slot_table.h"
#include "runtime/start_count.h"

#include <algorithm>
#include <cstring>
#include <thread>

// Hands out file handles from a fixed table, each paired with one sector stream, and reads sectors
// through that stream into a pipe the caller supplies. Opening, stopping and closing are
// synchronous: they set a request and run server ticks until its flag clears. A read is only
// started, and later ticks advance it. On a tick, step copies the stream's status and position
// into the handle, which is what callers see. The helpers take no lock themselves, so the calls
// that open, read, stop or close hold the player lock around them.
struct VoqFs {
    bool in_use;
    std::uint8_t status; // VOQF_STAT_*
    bool stop_req;
    bool caller_pipe; // the pipe is the caller's (always, in this reader)
    VoqStm* stm;
    std::int32_t fsize_sct;
    // Stays at the first sector of a running read; step moves it on when the read ends or is
    // stopped.
    std::int32_t cur_sct; // next sector to read, from data_start
    std::int32_t data_start;
    std::int32_t req_sct;  // sectors requested by the running read
    std::int32_t read_sct; // sectors read by it so far
    std::int32_t max_sct;
    QlPipe* pipe;
};

namespace {

VoqFs g_handles[VOQF_HANDLES];
ql::StartCount g_starts;

class PlayerLocked {
  public:
    PlayerLocked() { voqt_PlayerLock().Lock(); }
    ~PlayerLocked() { voqt_PlayerLock().Unlock(); }
    PlayerLocked(const PlayerLocked&) = delete;
    PlayerLocked& operator=(const PlayerLocked&) = delete;
};

// Forgets the stream pointers without destroying the streams, so voqf_Finish closes the used
// handles first.
void clear_table() {
    for (VoqFs& h : g_handles)
        std::memset(static_cast<void*>(&h), 0, sizeof h);
}

// Drives the stack until `done` holds. Every pass hands the worker's results on, so
// the loop ends once the worker has done what it was given.
template <typename Done> void run_ticks_until(Done done) {
    while (!done()) {
        voqt_exec_fssvr(nullptr);
        voqt_exec_tsvr(nullptr);
        if (!done()) std::this_thread::yield();
    }
}

void step(VoqFs& h) {
    VoqStm* s = h.stm;
    if (s == nullptr) return;
    if (h.status == VOQF_STAT_READING) {
        // The value is stored unconverted, so the VOQSTM_STAT_* numbers must agree with the
        // VOQF_STAT_* ones.
        h.status = s->status;
        // Must come before cur_sct moves: a read begun at sector 100 with read_pos 164 gives 64
        // here, then cur_sct becomes 164 for the next read.
        h.read_sct = s->read_pos - h.cur_sct;
        if (s->status == VOQSTM_STAT_ENDED || s->status == VOQSTM_STAT_ERROR) h.cur_sct = s->read_pos;
    }
    // A stop also waits for the request in flight, so the handle is not reported stopped while one
    // is outstanding.
    if (h.stop_req && s->status != VOQSTM_STAT_READING && !s->req_in_flight) {
        // The block above no longer runs once it has copied a status other than reading, so the
        // position is caught up here; max keeps it from going back.
        h.cur_sct = std::max(h.cur_sct, s->read_pos);
        h.read_sct = 0;
        h.status = VOQF_STAT_STOPPED;
        h.stop_req = false;
    }
}

// Stops the stream of a reading handle and waits until the handle is stopped.
void stop_and_wait(VoqFs& h) {
    // Without a running read there is nothing to wait for. Otherwise the stream's flag ends the
    // transfer, and step clears the handle's flag once the stream is idle.
    if (h.status != VOQF_STAT_READING) return;
    h.stop_req = true;
    h.stm->stop_req = true;
    run_ticks_until([&] { return !h.stop_req; });
}

bool wait_open(VoqFs* h) {
    if (h == nullptr) {
        voqt_Error("E2005121504 : NULL pointer is passed.");
        return false;
    }
    if (h->stm != nullptr) run_ticks_until([&] { return !h->stm->open_req; });
    return true;
}

VoqFs* voqf_CreateVoqFs() {
    VoqFs* h = ql::FirstFreeSlot(g_handles);
    if (h == nullptr) {
        voqt_Error("E04041201:not enough VOQF handle (voqf_CreateVoqFs)");
        return nullptr;
    }
    // The stream comes first, so that a failure here leaves the slot untouched and still free.
    VoqStm* s = voqstm_Create(VOQSTM_LARGE_CLASS);
    if (s == nullptr) {
        voqt_Error("E02111001:can't create stm handle (voqf_CreateVoqFs)");
        return nullptr;
    }
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->in_use = true;
    h->status = VOQF_STAT_STOPPED;
    h->caller_pipe = true;
    h->stm = s;
    h->fsize_sct = VOQF_SIZE_UNKNOWN;
    h->max_sct = VOQF_MAX_SECTORS;
    return h;
}

// Gives 0 even when the open itself failed; the caller has to look at the stream's status, and
// fsize_sct then stays VOQF_SIZE_UNKNOWN.
std::int32_t voqf_SetFileInfoEx(VoqFs* h, const char* name, const void* dirrec) {
    if (name == nullptr) {
        voqt_Error("E9081901:illigal parameter fname=null.(voqf_SetFileInfoEx)");
        return -1;
    }
    voqstm_RequestOpen(h->stm, name, dirrec, 0);
    run_ticks_until([&] { return !h->stm->open_req; });
    h->data_start = h->stm->start_sct;
    h->cur_sct = 0;
    // Rounds up to whole sectors: 2049 bytes give 2, and 4096 bytes also give 2.
    if (h->stm->status != VOQSTM_STAT_ERROR)
        h->fsize_sct =
            static_cast<std::int32_t>((h->stm->fsize_bytes + HUBS_SECTOR_SIZE - 1) / HUBS_SECTOR_SIZE);
    return 0;
}

// The stream must be neither reading nor opening when it is destroyed; clearing the handle comes
// last because it drops the stream pointer and in_use.
void close_handle(VoqFs& h) {
    stop_and_wait(h);
    (void)wait_open(&h);
    voqstm_Destroy(h.stm);
    std::memset(static_cast<void*>(&h), 0, sizeof h);
}

} // namespace

void voqf_Init() {
    g_starts.Start(clear_table);
}

void voqf_Finish() {
    g_starts.Stop([] {
        PlayerLocked player;
        ql::ForEachUsedSlot(g_handles, close_handle);
        clear_table();
    });
}

VoqFs* voqf_Open(const char* name, const void* dirrec) {
    PlayerLocked player;
    if (name == nullptr) {
        voqt_Error("E2005121502 : NULL pointer is passed.");
        return nullptr;
    }
    VoqFs* h = voqf_CreateVoqFs();
    if (h == nullptr) return nullptr;
    if (voqf_SetFileInfoEx(h, name, dirrec) < 0 || h->stm->status == VOQSTM_STAT_ERROR) {
        close_handle(*h);
        return nullptr;
    }
    return h;
}

std::int32_t voqf_ReadQl32(VoqFs* h, std::int32_t nsct, QlPipe* pipe) {
    PlayerLocked player;
    if (h == nullptr) {
        voqt_Error("E9040811:'voqf' is NULL.(voqf_ReadQl32)");
        return VOQF_ERROR_ARGUMENT;
    }
    if (nsct < 0) {
        voqt_Error("E9040812:'nsct'is negative.(voqf_ReadQl32)");
        return VOQF_ERROR_ARGUMENT;
    }
    if (pipe == nullptr) {
        voqt_Error("E9040813:'ql'is NULL.(voqf_ReadQl32)");
        return VOQF_ERROR_ARGUMENT;
    }
    if (h->status == VOQF_STAT_READING) return 0;
    VoqStm* s = h->stm;
    // The stream can still be reading although the handle is not; it has to be idle before it is
    // started again.
    if (s->status == VOQSTM_STAT_READING) {
        s->stop_req = true;
        run_ticks_until([&] { return s->status != VOQSTM_STAT_READING; });
    }
    // With 100 sectors and cur_sct 90, VOQF_READ_ALL gives 10. At cur_sct 100, or for nsct 0, n is
    // 0 and the handle is complete at once.
    const std::int32_t n = std::min(nsct, h->fsize_sct - h->cur_sct);
    if (n <= 0) {
        h->status = VOQF_STAT_COMPLETE;
        return 0;
    }
    h->pipe = pipe;
    h->req_sct = n;
    h->read_sct = 0;
    h->stop_req = false;
    voqstm_Start(s, pipe, h->cur_sct, s->fsize_sct - s->start_sct, n);
    // Set before the tick below, because step mirrors the stream only for a reading handle.
    h->status = VOQF_STAT_READING;
    voqt_exec_fssvr(nullptr);
    return n;
}

std::int32_t voqf_GetStat(VoqFs* h) {
    PlayerLocked player;
    if (h == nullptr) {
        voqt_Error("E9040832:'voqf' is NULL.(voqf_GetStat)");
        return VOQF_ERROR_ARGUMENT;
    }
    voqt_exec_fssvr(nullptr);
    return h->status;
}

std::int32_t voqf_Stop(VoqFs* h) {
    PlayerLocked player;
    if (h == nullptr) {
        voqt_Error("E9040822:'voqf' is NULL.(voqf_Stop)");
        return VOQF_ERROR_ARGUMENT;
    }
    if (h->stm == nullptr) {
        voqt_Error("E9040823:'voqf->stm' is NULL.(voqf_Stop)");
        return -1;
    }
    if (h->status == VOQF_STAT_READING) {
        stop_and_wait(*h);
    } else {
        // Also replaces a complete or error status; cur_sct is kept, so a later read goes on from
        // there.
        h->status = VOQF_STAT_STOPPED;
    }
    return h->cur_sct;
}

std::int32_t voqf_GetFsizeSct(VoqFs* h) {
    PlayerLocked player;
    if (h == nullptr) {
        voqt_Error("E9040828:'voqf' is NULL.(voqf_GetFsizeSct)");
        return VOQF_ERROR_ARGUMENT;
    }
    if (!wait_open(h)) return VOQF_ERROR_ARGUMENT;
    return static_cast<std::int32_t>((h->stm->fsize_bytes + HUBS_SECTOR_SIZE - 1) / HUBS_SECTOR_SIZE);
}

void voqf_Close(VoqFs* h) {
    PlayerLocked player;
    // close_handle clears in_use, so closing a handle again does nothing until its slot is reused;
    // after that the old pointer means the new file.
    if (h == nullptr || !h->in_use) return;
    close_handle(*h);
}

void voqf_Exec() {
    for (VoqFs& h : g_handles) {
        if (h.in_use) step(h);
    }
}
