// Unified pipe: four lanes, each a singly linked list of chunks, kept in 16-byte
// nodes of a caller's work area. The pipe only records where chunks are; it never
// touches their bytes. In merging mode adjacent chunks share one node and a take may
// split a node; in exact mode chunks leave exactly as they came.
#include "runtime/pipe_internal.h"
#include "runtime/slot_table.h"

#include "runtime/error_chain.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// A node of the caller's work area (written byte-wise: the area may have any
// alignment). The 32-bit layout's reserved word gives way to the wider address.
inline constexpr int kNodeNextOffset = 0;    // uint32: index of the next node + 1, 0 at a list's end
inline constexpr int kNodeLengthOffset = 4;  // int32: chunk length
inline constexpr int kNodeAddressOffset = 8; // 64-bit: chunk address
// The address must end exactly at the node size, 8 + 8 = 16; otherwise writing one node would run
// into the next.
static_assert(kNodeAddressOffset + 8 == QLUNI_NODE_SIZE);

inline constexpr std::int32_t kNone = -1; // list end

// One pipe. Each of its nodes is on exactly one list, either the free list or one lane, and a
// lane's head and tail are kNone together or not at all. The work area belongs to the caller and
// must stay valid and unaltered as long as the pipe is used, because the links of all lists are
// stored in it.
struct UnifiedRecord {
    QlPipe pipe; // operation table reference
    std::uint8_t in_use;
    std::uint8_t mode; // QLUNI_MODE_MERGE, anything else exact
    const QlInterfaceId* iid;
    std::uint8_t* nodes;             // caller's work area
    std::int32_t node_count;         // work area size / 16
    std::int32_t free_head;          // free-node list
    std::int32_t heads[QLUNI_LANES]; // front of each lane
    std::int32_t tails[QLUNI_LANES]; // last node of each lane, for appends
    QlErrorHandler handler;
    void* handler_object;
};

UnifiedRecord g_records[QLUNI_RECORDS];
ql::KindModule g_module;

// Zeroing marks all slots as free. It also leaves heads and tails at 0, a valid node index and not
// kNone, so a record is usable only after QLUNI_Create has run reset() on it.
void clear_table() {
    std::memset(static_cast<void*>(g_records), 0, sizeof g_records);
}

void default_handler(void*, std::int32_t) {
    NUVERR_Post("QLUNI Error");
}

// The handler is never null, as creation and uni_set_error_handler both fall back to the default
// one. It runs while the calling operation still holds the pipe lock.
void misuse(UnifiedRecord& r) {
    r.handler(r.handler_object, QL_ERROR_MISUSE);
}

bool uni_lane(std::int32_t lane) {
    return lane >= 0 && lane < QLUNI_LANES;
}

// Node access by index.
struct Node {
    std::int32_t next;
    QlChunk chunk;
};

// The index is not checked, so callers rule out kNone first. The stored link is one higher than
// the index: 3 means node 2, and 0 becomes -1, which is kNone.
Node read_node(const UnifiedRecord& r, std::int32_t i) {
    const std::uint8_t* p = r.nodes + static_cast<std::size_t>(i) * QLUNI_NODE_SIZE;
    std::uint32_t next;
    std::int32_t len;
    std::uint8_t* ptr;
    std::memcpy(&next, p + kNodeNextOffset, sizeof next);
    std::memcpy(&len, p + kNodeLengthOffset, sizeof len);
    std::memcpy(&ptr, p + kNodeAddressOffset, sizeof ptr);
    return {static_cast<std::int32_t>(next) - 1, {ptr, len}};
}

// Replaces the whole node, link and chunk alike, so a caller that wants to change one field reads
// the node first and writes it back.
void write_node(UnifiedRecord& r, std::int32_t i, const Node& n) {
    std::uint8_t* p = r.nodes + static_cast<std::size_t>(i) * QLUNI_NODE_SIZE;
    const auto next = static_cast<std::uint32_t>(n.next + 1);
    std::memcpy(p + kNodeNextOffset, &next, sizeof next);
    std::memcpy(p + kNodeLengthOffset, &n.chunk.len, sizeof n.chunk.len);
    std::memcpy(p + kNodeAddressOffset, &n.chunk.ptr, sizeof n.chunk.ptr);
}

bool merging(const UnifiedRecord& r) {
    return r.mode == QLUNI_MODE_MERGE;
}

// Whether chunk b starts where chunk a ends.
bool adjacent(const QlChunk& a, const QlChunk& b) {
    return reinterpret_cast<std::uintptr_t>(a.ptr) + static_cast<std::uintptr_t>(a.len) ==
           reinterpret_cast<std::uintptr_t>(b.ptr);
}

// Whether two lengths can share one node.
bool fits(std::int32_t a, std::int32_t b) {
    // Subtracting avoids computing a + b, which could itself overflow. It relies on b not being
    // negative.
    return a <= std::numeric_limits<std::int32_t>::max() - b;
}

// Links all nodes into the free list and empties the lanes: 4 nodes become 0, 1, 2, 3, end. Chunks
// still queued are simply forgotten. With no nodes the free list is empty from the start.
void reset(UnifiedRecord& r) {
    for (std::int32_t i = 0; i < r.node_count; ++i)
        write_node(r, i, {i + 1 < r.node_count ? i + 1 : kNone, {}});
    r.free_head = r.node_count > 0 ? 0 : kNone;
    std::fill(std::begin(r.heads), std::end(r.heads), kNone);
    std::fill(std::begin(r.tails), std::end(r.tails), kNone);
}

// Takes a node off the free list; kNone when none is left.
std::int32_t pop_free(UnifiedRecord& r) {
    // The node returned still carries its old free-list link, so the caller has to write it before
    // it joins a lane.
    const std::int32_t i = r.free_head;
    if (i != kNone) r.free_head = read_node(r, i).next;
    return i;
}

// Each operation passes its own pair of codes, so the posted text tells which call received the
// bad handle.
UnifiedRecord* check(QlPipe* pipe, const char* null_code, const char* invalid_code) {
    return ql::CheckHandle(g_records, pipe, null_code, invalid_code);
}

void uni_destroy(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    // Assigning an empty record clears in_use, which gives the slot back. The caller's area is not
    // written.
    if (UnifiedRecord* r = check(pipe, "E2004090261", "E2004090262")) *r = UnifiedRecord{};
}

const QlInterfaceId* uni_get_interface_id(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = check(pipe, "E2004090263", "E2004090264");
    return r != nullptr ? r->iid : nullptr;
}

void uni_set_error_handler(QlPipe* pipe, QlErrorHandler handler, void* object) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = check(pipe, "E2004090265", "E2004090266");
    if (r == nullptr) return;
    r->handler = handler != nullptr ? handler : default_handler;
    // The object goes with its handler: when the handler is null the given object is ignored and
    // the pipe itself is used, as after creation.
    r->handler_object = handler != nullptr ? object : pipe;
}

void uni_reset(QlPipe* pipe) {
    NuvModuleLockGuard guard(ql::PipeLock());
    if (UnifiedRecord* r = check(pipe, "E2004090267", "E2004090268")) reset(*r);
}

std::int32_t uni_lane_bytes(QlPipe* pipe, std::int32_t lane) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = check(pipe, "E2004090269", "E2004090270");
    if (r == nullptr) return 0;
    if (!uni_lane(lane)) {
        misuse(*r);
        return 0;
    }
    // Several chunks together can exceed an int32, so the sum is 64 bits wide and the result is
    // capped: two chunks of 2147483647 bytes are reported as 2147483647.
    std::int64_t sum = 0;
    for (std::int32_t i = r->heads[lane]; i != kNone;) {
        const Node n = read_node(*r, i);
        sum += n.chunk.len;
        i = n.next;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// Only the front chunk is considered: with chunks of 10 and 5 bytes queued, a limit of 100 yields
// the 10. A bad handle, a bad lane, an empty lane and, in exact mode, a front chunk over the limit
// all give an empty chunk.
void uni_take_chunk(QlPipe* pipe, std::int32_t lane, std::int32_t max_bytes, QlChunk* out) {
    NuvModuleLockGuard guard(ql::PipeLock());
    QlChunk chunk;
    UnifiedRecord* r = check(pipe, "E2004090271", "E2004090272");
    if (r != nullptr && !uni_lane(lane)) {
        misuse(*r);
    } else if (r != nullptr && r->heads[lane] != kNone) {
        const std::int32_t front = r->heads[lane];
        Node n = read_node(*r, front);
        // A negative limit counts as 0. Used as it is, it would make the split below move the
        // address back and lengthen the stored chunk.
        const std::int32_t max = std::max(max_bytes, 0);
        if (n.chunk.len <= max) { // the whole chunk leaves; its node goes to the free list
            chunk = n.chunk;
            r->heads[lane] = n.next;
            // The lane's last node is leaving. A tail still naming it would make the next append
            // merge with or link to a node on the free list.
            if (n.next == kNone) r->tails[lane] = kNone;
            write_node(*r, front, {r->free_head, {}});
            r->free_head = front;
        } else if (merging(*r)) { // the node keeps the rest
            // Splitting 15 bytes at a limit of 4 hands out the first 4 and leaves 11 at the
            // address 4 higher. It needs no second node, so it works with an empty free list too.
            chunk = {n.chunk.ptr, max};
            n.chunk.ptr += max;
            n.chunk.len -= max;
            write_node(*r, front, n);
        }
    }
    if (out != nullptr) *out = chunk;
}

void uni_append_chunk(QlPipe* pipe, std::int32_t lane, QlChunk* chunk) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = check(pipe, "E2004090273", "E2004090274");
    if (r == nullptr) return;
    if (!uni_lane(lane)) {
        misuse(*r);
        return;
    }
    // An empty chunk is ignored without a report, but only after the lane check, so a bad lane is
    // misuse even then.
    if (chunk == nullptr || QL_IsEmpty(*chunk)) return;
    const std::int32_t tail = r->tails[lane];
    // Merging is tried before a node is taken, so a chunk that continues the tail is accepted even
    // when no node is free.
    if (merging(*r) && tail != kNone) {
        Node last = read_node(*r, tail);
        if (adjacent(last.chunk, *chunk) && fits(last.chunk.len, chunk->len)) {
            last.chunk.len += chunk->len;
            write_node(*r, tail, last);
            return;
        }
    }
    const std::int32_t node = pop_free(*r);
    if (node == kNone) {
        misuse(*r); // no free node: the chunk is lost
        return;
    }
    // The new node becomes the tail, so its link must be the end mark; the old free-list link
    // would lead the lane into free nodes.
    write_node(*r, node, {kNone, *chunk});
    if (tail == kNone) {
        r->heads[lane] = node;
    } else {
        Node last = read_node(*r, tail);
        last.next = node;
        write_node(*r, tail, last);
    }
    r->tails[lane] = node;
}

// The counterpart of append at the other end: the chunk goes to the front and is the next one
// taken. A take followed by a return restores the lane's order.
void uni_return_chunk(QlPipe* pipe, std::int32_t lane, QlChunk* chunk) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = check(pipe, "E2004090275", "E2004090276");
    if (r == nullptr) return;
    if (!uni_lane(lane)) {
        misuse(*r);
        return;
    }
    if (chunk == nullptr || QL_IsEmpty(*chunk)) return;
    const std::int32_t head = r->heads[lane];
    if (merging(*r) && head != kNone) {
        Node first = read_node(*r, head);
        if (adjacent(*chunk, first.chunk) && fits(first.chunk.len, chunk->len)) {
            // The node now starts at the returned chunk: 4 bytes given back before a rest of 11
            // make 15 again at the original address.
            first.chunk = {chunk->ptr, first.chunk.len + chunk->len};
            write_node(*r, head, first);
            return;
        }
    }
    const std::int32_t node = pop_free(*r);
    if (node == kNone) {
        misuse(*r);
        return;
    }
    write_node(*r, node, {head, *chunk});
    r->heads[lane] = node;
    // Only in a lane that was empty is the new front also the last node; otherwise the tail stays.
    if (head == kNone) r->tails[lane] = node;
}

bool uni_peek_chunk(QlPipe* pipe, std::int32_t lane, std::int32_t wanted, std::int32_t* available) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = check(pipe, "E2004090277", "E2004090278");
    if (r == nullptr) return false;
    // Cleared before the lane is checked, so a bad or empty lane reports 0. With a bad handle the
    // value is left as it was.
    if (available != nullptr) *available = 0;
    if (!uni_lane(lane)) {
        misuse(*r);
        return false;
    }
    if (r->heads[lane] == kNone) return false;
    const std::int32_t front = read_node(*r, r->heads[lane]).chunk.len;
    if (available != nullptr) *available = front;
    // With 11 bytes in front, merging mode accepts any wanted size up to 11, as a take can split.
    // Exact mode accepts 11 alone.
    return merging(*r) ? front >= wanted : front == wanted;
}

} // namespace

const QlInterfaceId QLUNI_IID = {
    0x5A1C7E22, 0x3B0D, 0x4C6F, {0x9A, 0x41, 0x55, 0x4E, 0x49, 0x46, 0x59, 0x31}};

// The entries are matched by position, so their order must follow the members of QlPipeOps.
const QlPipeOps QLUNI_Ops = {uni_destroy,    uni_get_interface_id, uni_reset,
                             uni_take_chunk, uni_return_chunk,     uni_append_chunk,
                             uni_lane_bytes, uni_peek_chunk,       uni_set_error_handler};

void QLUNI_Init() {
    ql::StartKind(g_module, clear_table);
}
void QLUNI_Finish() {
    ql::StopKind(g_module, clear_table);
}

// Returns null without posting a text when the table is full. A null area or one under 16 bytes
// still gives a valid pipe, but with no nodes, so the first chunk appended to it is misuse.
QlPipe* QLUNI_Create(std::uint8_t mode, void* nodes, std::int32_t size) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = ql::FirstFreeSlot(g_records);
    if (r == nullptr) return nullptr;
    *r = UnifiedRecord{};
    r->pipe.ops = &QLUNI_Ops;
    r->in_use = 1;
    r->mode = mode;
    r->iid = &QLUNI_IID;
    r->nodes = static_cast<std::uint8_t*>(nodes);
    r->node_count = (nodes != nullptr && size > 0) ? size / QLUNI_NODE_SIZE : 0;
    r->handler = default_handler;
    r->handler_object = &r->pipe;
    // Must come after nodes and node_count are set, because it writes the free list into the area.
    // It also replaces the zeroed heads and tails with kNone.
    reset(*r);
    return &r->pipe;
}

// Counts nodes, so chunks that were merged count as one. Unlike the operations above, it does not
// report a bad lane as misuse.
std::int32_t LaneChunkCount(QlPipe* pipe, std::int32_t lane) {
    NuvModuleLockGuard guard(ql::PipeLock());
    UnifiedRecord* r = check(pipe, "E2004090279", "E2004090280");
    if (r == nullptr || !uni_lane(lane)) return 0; // a lane outside 0..3 holds nothing to count
    std::int32_t count = 0;
    for (std::int32_t i = r->heads[lane]; i != kNone; i = read_node(*r, i).next)
        ++count;
    return count;
}

namespace ql {
// Decides by looking the address up in this kind's own table. It takes no lock itself.
bool IsUnifiedRecord(const QlPipe* pipe) {
    return ql::SlotAt(g_records, pipe) != nullptr;
}
} // namespace ql
