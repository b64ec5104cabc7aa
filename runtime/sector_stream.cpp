// Sector streams. One device read is in flight per stream; it is issued into the
// largest contiguous free chunk of the pipe (up to 512 sectors), and only the
// sectors that arrived are appended to the data lane, the rest of the chunk going
// back to the free lane.
#include "runtime/sector_stream.h"

#include "runtime/error_chain.h"
#include "runtime/file_stack.h"
#include "runtime/server_manager.h"
#include "runtime/slot_table.h"
#include "runtime/start_count.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// A free record is all zero, and the address of a record is the handle that callers hold. The two
// size classes draw on separate ranges, so neither can use up the other's records.
VoqStm g_streams[VOQSTM_RECORDS];
std::int32_t g_exec_flag = 0; // test-and-set guard of the step
ql::StartCount g_starts;

void clear_table() {
    for (VoqStm& s : g_streams)
        std::memset(static_cast<void*>(&s), 0, sizeof s);
}

void close_file(VoqStm& s) {
    if (s.file != nullptr) hubsClose(s.file);
    s.file = nullptr;
    s.opened = false;
}

void cant_open(const char* code_text, VoqStm& s) {
    voqt_Error2(code_text, s.name != nullptr ? s.name : "");
}

// Runs on every step while open_req is set, since the device may need several steps to open the
// file. The first call gets the handle and later ones only poll it. Success and both failures
// clear open_req and name together, which tells the caller that its name is no longer needed.
void step_open(VoqStm& s) {
    if (s.file == nullptr) {
        s.file = hubsOpen(s.name, s.dirrec, HUBS_MODE_READ);
        if (s.file == nullptr) {
            cant_open("E02110501 voqstmf_stat_exec: can't open ", s);
            s.status = VOQSTM_STAT_ERROR;
            s.open_req = false;
            s.name = nullptr;
            return;
        }
    }
    // The length in sectors is the position after a seek to the end; the position is then put back
    // to the start.
    if (hubsIsFileOpened(s.file) == 1) {
        (void)hubsSeek(s.file, 0, 2);
        const std::int32_t sectors = hubsTell(s.file);
        (void)hubsSeek(s.file, 0, 0);
        std::int64_t bytes;
        // With a directory record the size is whole sectors, widened to 64 bits before the
        // multiply so that it cannot overflow. Otherwise the handle is asked first and the name
        // only when that gives a negative size.
        if (s.dirrec != nullptr) {
            bytes = static_cast<std::int64_t>(sectors) * HUBS_SECTOR_SIZE;
        } else {
            bytes = hubsGetFileSizeByHndl(s.file);
            if (bytes < 0) bytes = hubsGetFileSize(s.name);
        }
        if (s.fsize_bytes == VOQSTM_SIZE_UNKNOWN) {
            s.fsize_bytes = bytes;
            s.fsize_sct = sectors;
        }
        // start_sct is clamped first because it sets the upper bound for end_pos, which must not
        // fall below zero. With 100 sectors and start_sct 30, an end_pos of 1048575 becomes 70.
        s.start_sct = std::clamp(s.start_sct, 0, s.fsize_sct);
        s.end_pos = std::clamp(s.end_pos, 0, s.fsize_sct - s.start_sct);
        s.opened = true;
    }
    // A failed open shows as the device's error status, whether or not it got that far.
    if (hubsGetStat(s.file) == HUBS_STAT_ERROR) {
        cant_open("E05072801 voqstmf_stat_exec: can't open ", s);
        close_file(s);
        s.status = VOQSTM_STAT_ERROR;
        s.open_req = false;
        s.name = nullptr;
        return;
    }
    if (s.opened) {
        s.open_req = false;
        s.name = nullptr;
    }
}

// Emptying the caller's chunk makes a second call do nothing, so the same room cannot enter the
// free lane twice.
void give_back(VoqStm& s, QlChunk& c) {
    if (!QL_IsEmpty(c)) QL_ReturnChunk(s.pipe, QL_LANE_FREE, c);
    c = {};
}

// Acts only on a completed or failed read; with any other device status the stream keeps its chunk
// and looks again on the next step.
void step_in_flight(VoqStm& s) {
    const std::int32_t st = hubsGetStat(s.file);
    if (st == HUBS_STAT_COMPLETE) {
        // With 2 sectors read into a 5000-byte chunk, 4096 bytes go to the data lane and 904 back
        // to the free lane.
        const std::int32_t bytes = s.chunk_sct * HUBS_SECTOR_SIZE;
        QlChunk data{s.chunk.ptr, bytes};
        QlChunk rest{s.chunk.ptr + bytes, s.chunk.len - bytes};
        QL_AppendChunk(s.pipe, QL_LANE_DATA, data);
        give_back(s, rest);
        s.req_in_flight = false;
        s.chunk = {};
        s.read_pos += s.chunk_sct;
        s.delivered += bytes;
        // The callback finds the data already in the lane and the positions advanced, but the
        // status still READING.
        if (s.read_pos == s.end_pos && s.end_cb != nullptr) s.end_cb(s.end_obj);
        const bool stop_reached =
            s.stop_sct != VOQSTM_NO_STOP && s.delivered / HUBS_SECTOR_SIZE >= s.stop_sct;
        // Reaching end_pos does not end the stream by itself: short of the file's end it stays
        // READING and step_request finds nothing to ask for.
        if (s.read_pos >= s.fsize_sct - s.start_sct || stop_reached) s.status = VOQSTM_STAT_ENDED;
    } else if (st == HUBS_STAT_ERROR) {
        give_back(s, s.chunk);
        s.req_in_flight = false;
        s.status = VOQSTM_STAT_ERROR;
    }
}

void step_request(VoqStm& s) {
    if (s.pause || s.stop_req) return;
    if (s.fsize_sct == 0) {
        s.status = VOQSTM_STAT_ENDED;
        return;
    }
    const std::int32_t capacity = s.fill_limit;
    if (capacity - QL_LaneBytes(s.pipe, QL_LANE_FREE) >= s.fill_limit) return;
    QlChunk c = QL_TakeChunk(s.pipe, QL_LANE_FREE, s.max_bytes);
    if (QL_IsEmpty(c)) return;
    // The smallest limit wins, and the division drops a partial sector: 5000 bytes of room allow 2
    // sectors.
    std::int32_t sectors = std::min({c.len / HUBS_SECTOR_SIZE, s.end_pos - s.read_pos,
                                     s.fsize_sct - s.start_sct - s.read_pos, s.max_sct});
    // With stop_sct 10 and 8 sectors delivered, at most 2 more are asked for.
    if (s.stop_sct != VOQSTM_NO_STOP)
        sectors = static_cast<std::int32_t>( // no more than it was
            std::min<std::int64_t>(sectors, s.stop_sct - s.delivered / HUBS_SECTOR_SIZE));
    if (sectors <= 0) {
        give_back(s, c);
        return;
    }
    (void)hubsSeek(s.file, s.start_sct + s.read_pos, 0);
    // The return value, not the number asked for, becomes chunk_sct, and the completion step
    // counts by it.
    const std::int32_t n = hubsReqRd(s.file, sectors, c.ptr);
    if (n > 0) {
        s.chunk = c;
        s.chunk_sct = n;
        s.req_in_flight = true;
        return;
    }
    // No read was started, so the room goes back at once. Without a device error the status stays
    // READING and the next step tries again.
    give_back(s, c);
    if (hubsGetStat(s.file) == HUBS_STAT_ERROR) s.status = VOQSTM_STAT_ERROR;
}

// A close comes before an open, so both requests can be served in one step. A read in flight comes
// before stop_req, so a stop takes effect only once the chunk is back in the pipe. Pause is
// checked only for new requests; a paused stream still takes in its finished read.
void step(VoqStm& s) {
    if (s.close_req) {
        close_file(s);
        s.close_req = false;
    }
    if (s.open_req) {
        step_open(s);
        return;
    }
    if (s.status != VOQSTM_STAT_READING || !s.opened) return;
    if (s.req_in_flight) {
        step_in_flight(s);
        return;
    }
    if (s.stop_req) {
        s.stop_req = false;
        s.status = VOQSTM_STAT_STOPPED;
        return;
    }
    step_request(s);
}

} // namespace

void voqt_StartSectorStreams() {
    g_starts.Start(clear_table);
}

void voqt_StopSectorStreams() {
    g_starts.Stop([] {
        ql::ForEachUsedSlot(g_streams, [](VoqStm& s) { voqstm_Destroy(&s); });
        clear_table();
    });
}

VoqStm* voqstm_Create(std::int32_t size_class) {
    // Each size class has its own part of the table.
    const bool large = size_class >= VOQSTM_LARGE_CLASS;
    const auto first = static_cast<std::size_t>(large ? VOQSTM_SMALL_RECORDS : 0);
    const auto last = static_cast<std::size_t>(large ? VOQSTM_RECORDS : VOQSTM_SMALL_RECORDS);
    VoqStm* s = ql::FirstFreeSlot(std::span<VoqStm>(g_streams + first, g_streams + last));
    if (s == nullptr) return nullptr;
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->in_use = true;
    s->status = VOQSTM_STAT_STOPPED;
    s->fsize_bytes = VOQSTM_SIZE_UNKNOWN;
    // This is 0x7FFFF800 / 2048 = 1048575 sectors, a bound that step_open later cuts down to the
    // file.
    s->fsize_sct = static_cast<std::int32_t>(VOQSTM_SIZE_UNKNOWN / HUBS_SECTOR_SIZE);
    s->end_pos = s->fsize_sct;
    s->stop_sct = VOQSTM_NO_STOP;
    s->max_sct = VOQSTM_MAX_SECTORS;
    return s;
}

void voqstm_Destroy(VoqStm* s) {
    if (s == nullptr || !s->in_use) return;
    // The device runs a read still in flight to its end before it closes, so the
    // chunk is no longer written to; it goes back to the pipe's free lane.
    const bool in_flight = s->req_in_flight;
    close_file(*s);
    if (in_flight) give_back(*s, s->chunk);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
}

void voqstm_RequestOpen(VoqStm* s, const char* name, const void* dirrec, std::int32_t start_sct) {
    s->name = name;
    s->dirrec = dirrec;
    s->start_sct = start_sct;
    s->open_req = true;
}

void voqstm_Start(VoqStm* s, QlPipe* pipe, std::int32_t read_pos, std::int32_t end_pos,
                  std::int32_t stop_sct) {
    s->pipe = pipe;
    // Bytes waiting in the data lane count too, so a partly filled pipe gives its full size:
    // 300000 free and 224288 waiting make 524288. Chunks taken out at this moment are not counted.
    const std::int32_t capacity = QL_LaneBytes(pipe, QL_LANE_FREE) + QL_LaneBytes(pipe, QL_LANE_DATA);
    s->fill_limit = capacity;
    s->max_bytes = capacity;
    s->max_sct = VOQSTM_MAX_SECTORS;
    s->pause = false;
    s->stop_req = false;
    s->read_pos = read_pos;
    s->end_pos = end_pos;
    s->stop_sct = stop_sct;
    s->delivered = 0;
    // This may be set before the file is open; step leaves the stream alone until `opened` is
    // true.
    s->status = VOQSTM_STAT_READING;
}

void voqstm_ExecAll() {
    if (!KOR_TestAndSet(&g_exec_flag)) return;
    for (VoqStm& s : g_streams) {
        if (s.in_use) step(s);
    }
    g_exec_flag = 0;
}
