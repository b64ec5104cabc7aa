// Memory pipe: one caller block presented as data. Lane 1 reads it front to back;
// lane 0 never holds room, since nothing is ever written into the block.
#include "runtime/pipe_internal.h"
#include "runtime/slot_table.h"

#include "runtime/error_chain.h"

#include <algorithm>
#include <cstring>

namespace {

// offset + remaining equals size after creation, after a reset and after each chunk taken or
// returned. The block belongs to the caller and is never freed here.
struct MemoryRecord {
    QlPipe pipe;              // operation table reference
    std::int32_t in_use;      // 1 while created
    const QlInterfaceId* iid; // given at creation
    std::int32_t remaining;   // unread bytes (the data lane)
    std::int32_t offset;      // read offset
    std::uint8_t* block;
    std::int32_t size;
    QlErrorHandler handler;
    void* handler_object;
};

MemoryRecord g_records[QLMEM_RECORDS];
ql::KindModule g_module;

void clear_table() {
    std::memset(static_cast<void*>(g_records), 0, sizeof g_records);
}

void default_handler(void*, std::int32_t) {
    NUVERR_Post("QLMEM Error");
}

// Needs no null check, because creation and mem_set_error_handler both put default_handler in
// place of a missing one. The operations call this with the pipe lock held, so the handler runs
// under that lock.
void misuse(MemoryRecord& r) {
    r.handler(r.handler_object, QL_ERROR_MISUSE);
}

void reset(MemoryRecord& r) {
    r.remaining = r.size;
    r.offset = 0;
}

MemoryRecord* check(QlPipe* pipe, const char* null_code, const char* invalid_code) {
    return ql::CheckHandle(g_records, pipe, null_code, invalid_code);
}

void mem_destroy(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    // Clearing in_use makes later checks refuse the handle and frees the record; the caller's
    // block is left alone.
    if (MemoryRecord* r = check(pipe, "E2004090231", "E2004090232")) *r = MemoryRecord{};
}

const QlInterfaceId* mem_get_interface_id(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    MemoryRecord* r = check(pipe, "E2004090233", "E2004090234");
    return r != nullptr ? r->iid : nullptr;
}

void mem_set_error_handler(QlPipe* pipe, QlErrorHandler handler, void* object) {
    NuvModuleLockGuard guard(ql::PipeLock());
    MemoryRecord* r = check(pipe, "E2004090235", "E2004090236");
    if (r == nullptr) return;
    r->handler = handler != nullptr ? handler : default_handler;
    // The default handler gets the pipe as its object, as at creation; an object passed along with
    // a null handler is dropped.
    r->handler_object = handler != nullptr ? object : pipe;
}

void mem_reset(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    // Rewinds to the start, so bytes already taken can be read again.
    if (MemoryRecord* r = check(pipe, "E2004090237", "E2004090238")) reset(*r);
}

std::int32_t mem_lane_bytes(QlPipe* pipe, std::int32_t lane) {
    NuvModuleLockGuard guard(ql::PipeLock());
    MemoryRecord* r = check(pipe, "E2004090239", "E2004090240");
    if (r == nullptr) return 0;
    if (lane == QL_LANE_DATA) return r->remaining;
    // The free lane is a valid question whose answer is 0; an unknown lane also gives 0 but is
    // reported.
    if (lane != QL_LANE_FREE) misuse(*r);
    return 0;
}

void mem_take_chunk(QlPipe* pipe, std::int32_t lane, std::int32_t max_bytes, QlChunk* out) {
    NuvModuleLockGuard guard(ql::PipeLock());
    QlChunk chunk;
    MemoryRecord* r = check(pipe, "E2004090241", "E2004090242");
    if (r != nullptr) {
        if (lane == QL_LANE_DATA) {
            // With 100 bytes unread at offset 0 and a maximum of 30, the chunk covers bytes 0 to
            // 29, then offset is 30 and remaining 70. A negative maximum takes nothing. The chunk
            // points into the block itself, without a copy.
            const std::int32_t len = std::min(r->remaining, std::max(max_bytes, 0));
            chunk = {r->block + r->offset, len};
            r->offset += len;
            r->remaining -= len;
        } else if (lane != QL_LANE_FREE) {
            misuse(*r);
        }
    }
    // Written on all paths, so a refused handle or lane still leaves a defined result in the
    // caller's chunk.
    if (out != nullptr) *out = chunk;
}

void mem_return_chunk(QlPipe* pipe, std::int32_t lane, QlChunk* chunk) {
    NuvModuleLockGuard guard(ql::PipeLock());
    MemoryRecord* r = check(pipe, "E2004090245", "E2004090246");
    if (r == nullptr || chunk == nullptr || QL_IsEmpty(*chunk)) return;
    if (lane == QL_LANE_DATA) {
        // Moves the read position back by the chunk's length. From offset 30 of 100, returning 10
        // bytes gives offset 20 and remaining 80. The 64-bit sums avoid overflow, and the limits
        // keep both values inside the block.
        r->offset =
            static_cast<std::int32_t>(std::max<std::int64_t>(0, std::int64_t{r->offset} - chunk->len));
        r->remaining = static_cast<std::int32_t>(
            std::min<std::int64_t>(r->size, std::int64_t{r->remaining} + chunk->len));
        // The chunk must begin exactly at the new offset, in the example at block + 20; otherwise
        // it was not the end of what was taken last.
        if (r->offset != chunk->ptr - r->block) misuse(*r); // the state stays as moved
        return;
    }
    // An unknown lane also empties the caller's chunk, while the free lane leaves it unchanged;
    // both are reported.
    if (lane != QL_LANE_FREE) *chunk = {};
    misuse(*r);
}

void mem_append_chunk(QlPipe* pipe, std::int32_t lane, QlChunk* chunk) {
    NuvModuleLockGuard guard(ql::PipeLock());
    MemoryRecord* r = check(pipe, "E2004090243", "E2004090244");
    // Appending to either real lane is accepted and changes nothing. Only an unknown lane goes on
    // to have its chunk emptied and reported.
    if (r == nullptr || chunk == nullptr || lane == QL_LANE_FREE || lane == QL_LANE_DATA) return;
    if (QL_IsEmpty(*chunk)) return;
    *chunk = {};
    misuse(*r);
}

bool mem_peek_chunk(QlPipe* pipe, std::int32_t lane, std::int32_t wanted, std::int32_t* available) {
    NuvModuleLockGuard guard(ql::PipeLock());
    MemoryRecord* r = check(pipe, "E2004090247", "E2004090248");
    if (r == nullptr) return false;
    std::int32_t avail = 0;
    bool result;
    if (lane == QL_LANE_DATA) {
        // With 70 bytes unread and 100 wanted, 70 is stored as available and the result is false.
        avail = r->remaining >= wanted ? wanted : r->remaining;
        result = avail == wanted;
    } else {
        if (lane != QL_LANE_FREE) misuse(*r);
        // No bytes are available here, so only a request for 0 is met.
        result = wanted == 0;
    }
    if (available != nullptr) *available = avail;
    return result;
}

} // namespace

const QlPipeOps QLMEM_Ops = {mem_destroy,    mem_get_interface_id, mem_reset,
                             mem_take_chunk, mem_return_chunk,     mem_append_chunk,
                             mem_lane_bytes, mem_peek_chunk,       mem_set_error_handler};

void QLMEM_Init() {
    ql::StartKind(g_module, clear_table);
}
void QLMEM_Finish() {
    ql::StopKind(g_module, clear_table);
}

QlPipe* QLMEM_Create(void* block, std::int32_t size, const QlInterfaceId* iid) {
    NuvModuleLockGuard guard(ql::PipeLock());
    // A null block is allowed only with size 0, which makes an empty pipe. Bad arguments and a
    // full table both return null without a report.
    if (size < 0 || (block == nullptr && size > 0)) return nullptr;
    MemoryRecord* r = ql::FirstFreeSlot(g_records);
    if (r == nullptr) return nullptr;
    *r = MemoryRecord{};
    r->pipe.ops = &QLMEM_Ops;
    r->in_use = 1;
    r->iid = iid;
    r->block = static_cast<std::uint8_t*>(block);
    r->size = size;
    r->handler = default_handler;
    r->handler_object = &r->pipe;
    // Has to follow the size assignment, since reset copies size into remaining.
    reset(*r);
    return &r->pipe;
}

namespace ql {
bool IsMemoryRecord(const QlPipe* pipe) {
    return ql::SlotAt(g_records, pipe) != nullptr;
}
} // namespace ql
