// Ring pipe: one circular buffer with two lanes. Chunks never wrap: a chunk may run
// past the buffer end into the mirror zone, and appending data keeps the mirror zone
// and the buffer head copies of each other, so both views read the same bytes.
#include "runtime/pipe_internal.h"
#include "runtime/slot_table.h"

#include "runtime/error_chain.h"

#include <algorithm>
#include <cstring>

namespace {

struct RingRecord {
    QlPipe pipe;         // operation table reference
    std::int32_t in_use; // 1 while created
    const QlInterfaceId* iid;
    std::int32_t data_count; // bytes in the data lane
    std::int32_t free_count; // bytes in the free lane
    std::int32_t free_pos;   // where the next free chunk starts (write position)
    std::int32_t data_pos;   // where the next data chunk starts (read position)
    std::uint8_t* buffer;    // caller memory of size + mirror bytes
    std::int32_t size;
    std::int32_t mirror;
    QlErrorHandler handler;
    void* handler_object;
};

RingRecord g_records[QLRBF_RECORDS];
ql::KindModule g_module;

void clear_table() {
    std::memset(static_cast<void*>(g_records), 0, sizeof g_records);
}

void default_handler(void*, std::int32_t) {
    NUVERR_Post("QLRBF Error");
}

void misuse(RingRecord& r) {
    r.handler(r.handler_object, QL_ERROR_MISUSE);
}

// Position and count of lane 0 or 1.
std::int32_t& lane_pos(RingRecord& r, std::int32_t lane) {
    return lane == QL_LANE_DATA ? r.data_pos : r.free_pos;
}
std::int32_t& lane_count(RingRecord& r, std::int32_t lane) {
    return lane == QL_LANE_DATA ? r.data_count : r.free_count;
}
bool ring_lane(std::int32_t lane) {
    return lane == QL_LANE_FREE || lane == QL_LANE_DATA;
}

// Bytes a chunk at `pos` may span: to the buffer end plus the mirror zone.
std::int32_t span_at(const RingRecord& r, std::int32_t pos) {
    return r.size + r.mirror - pos;
}

std::int64_t mod(std::int64_t value, std::int64_t m) {
    const std::int64_t v = value % m;
    return v < 0 ? v + m : v;
}

void reset(RingRecord& r) {
    r.data_count = 0;
    r.free_count = r.size;
    r.free_pos = 0;
    r.data_pos = 0;
}

RingRecord* check(QlPipe* pipe, const char* null_code, const char* invalid_code) {
    return ql::CheckHandle(g_records, pipe, null_code, invalid_code);
}

void ring_destroy(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    if (RingRecord* r = check(pipe, "E2004090201", "E2004090202")) *r = RingRecord{};
}

const QlInterfaceId* ring_get_interface_id(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    RingRecord* r = check(pipe, "E2004090203", "E2004090204");
    return r != nullptr ? r->iid : nullptr;
}

void ring_set_error_handler(QlPipe* pipe, QlErrorHandler handler, void* object) {
    NuvModuleLockGuard guard(ql::PipeLock());
    RingRecord* r = check(pipe, "E2004090205", "E2004090206");
    if (r == nullptr) return;
    // A null handler brings back the module's own, which reports to the error sink.
    r->handler = handler != nullptr ? handler : default_handler;
    r->handler_object = handler != nullptr ? object : pipe;
}

void ring_reset(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    if (RingRecord* r = check(pipe, "E2004090207", "E2004090208")) reset(*r);
}

std::int32_t ring_lane_bytes(QlPipe* pipe, std::int32_t lane) {
    NuvModuleLockGuard guard(ql::PipeLock());
    RingRecord* r = check(pipe, "E2004090209", "E2004090210");
    if (r == nullptr) return 0;
    if (!ring_lane(lane)) {
        misuse(*r);
        return 0;
    }
    return lane_count(*r, lane);
}

void ring_take_chunk(QlPipe* pipe, std::int32_t lane, std::int32_t max_bytes, QlChunk* out) {
    NuvModuleLockGuard guard(ql::PipeLock());
    QlChunk chunk;
    RingRecord* r = check(pipe, "E2004090211", "E2004090212");
    if (r != nullptr) {
        if (r->size == 0) {
            ql::PostCode("E2004090219", ql::kSizeText);
        } else if (!ring_lane(lane)) {
            misuse(*r);
        } else {
            std::int32_t& pos = lane_pos(*r, lane);
            std::int32_t& count = lane_count(*r, lane);
            // A negative maximum takes nothing (it would move the lane backwards).
            const std::int32_t len = std::min({count, span_at(*r, pos), std::max(max_bytes, 0)});
            chunk = {r->buffer + pos, len};
            pos = static_cast<std::int32_t>((static_cast<std::int64_t>(pos) + len) % r->size);
            count -= len;
        }
    }
    if (out != nullptr) *out = chunk;
}

void ring_return_chunk(QlPipe* pipe, std::int32_t lane, QlChunk* chunk) {
    NuvModuleLockGuard guard(ql::PipeLock());
    RingRecord* r = check(pipe, "E2004090215", "E2004090216");
    if (r == nullptr) return;
    if (r->size == 0) {
        ql::PostCode("E2004090220", ql::kSizeText);
        return;
    }
    if (chunk == nullptr || QL_IsEmpty(*chunk)) return;
    if (!ring_lane(lane)) {
        *chunk = {};
        misuse(*r);
        return;
    }
    std::int32_t& pos = lane_pos(*r, lane);
    const std::int64_t back = mod(static_cast<std::int64_t>(pos) + r->size - chunk->len, r->size);
    if (back != mod(chunk->ptr - r->buffer, r->size)) {
        misuse(*r); // not the lane's last taken part
        return;
    }
    pos = static_cast<std::int32_t>(back);
    lane_count(*r, lane) += chunk->len;
}

void ring_append_chunk(QlPipe* pipe, std::int32_t lane, QlChunk* chunk) {
    NuvModuleLockGuard guard(ql::PipeLock());
    RingRecord* r = check(pipe, "E2004090213", "E2004090214");
    if (r == nullptr || chunk == nullptr || QL_IsEmpty(*chunk)) return;
    if (lane == QL_LANE_FREE) {
        r->free_count += chunk->len;
        return;
    }
    const std::int64_t off = chunk->ptr - r->buffer;
    const std::int64_t end = off + chunk->len;
    // Data must lie where a chunk of this pipe can lie: the copies below write the buffer.
    if (lane != QL_LANE_DATA || off < 0 || off >= r->size ||
        end > static_cast<std::int64_t>(r->size) + r->mirror) {
        *chunk = {};
        misuse(*r);
        return;
    }
    if (off < r->mirror) { // the head of the buffer changed: refresh its copy in the mirror zone
        const std::int64_t n = std::min<std::int64_t>(r->mirror - off, chunk->len);
        std::memmove(r->buffer + r->size + off, chunk->ptr, static_cast<std::size_t>(n));
    }
    if (end > r->size) { // bytes written into the mirror zone belong at the buffer head
        const std::int64_t n = std::min<std::int64_t>(chunk->len, end - r->size);
        std::memmove(r->buffer + (end - n - r->size), chunk->ptr + chunk->len - n,
                     static_cast<std::size_t>(n));
    }
    r->data_count += chunk->len;
}

bool ring_peek_chunk(QlPipe* pipe, std::int32_t lane, std::int32_t wanted, std::int32_t* available) {
    NuvModuleLockGuard guard(ql::PipeLock());
    RingRecord* r = check(pipe, "E2004090217", "E2004090218");
    if (r == nullptr) return false;
    std::int32_t avail = 0;
    if (ring_lane(lane)) {
        const std::int32_t pos = lane_pos(*r, lane);
        avail = std::min({lane_count(*r, lane), span_at(*r, pos), wanted});
    } else {
        misuse(*r);
    }
    if (available != nullptr) *available = avail;
    return avail == wanted;
}

} // namespace

const QlInterfaceId QLRBF_IID = {
    0x5A1C7E21, 0x3B0D, 0x4C6F, {0x9A, 0x41, 0x52, 0x49, 0x4E, 0x47, 0x50, 0x31}};

const QlPipeOps QLRBF_Ops = {ring_destroy,    ring_get_interface_id, ring_reset,
                             ring_take_chunk, ring_return_chunk,     ring_append_chunk,
                             ring_lane_bytes, ring_peek_chunk,       ring_set_error_handler};

void QLRBF_Init() {
    ql::StartKind(g_module, clear_table);
}
void QLRBF_Finish() {
    ql::StopKind(g_module, clear_table);
}

QlPipe* QLRBF_Create(void* buffer, std::int32_t size, std::int32_t mirror) {
    NuvModuleLockGuard guard(ql::PipeLock());
    if (size < 0 || mirror < 0 || (buffer == nullptr && (size > 0 || mirror > 0))) return nullptr;
    RingRecord* r = ql::FirstFreeSlot(g_records);
    if (r == nullptr) return nullptr;
    *r = RingRecord{};
    r->pipe.ops = &QLRBF_Ops;
    r->in_use = 1;
    r->iid = &QLRBF_IID;
    r->buffer = static_cast<std::uint8_t*>(buffer);
    r->size = size;
    r->mirror = mirror;
    r->handler = default_handler;
    r->handler_object = &r->pipe;
    reset(*r);
    return &r->pipe;
}
