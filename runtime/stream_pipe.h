// Stream pipes: move bytes between a producer and a consumer without copying them
// twice. A pipe never allocates; it hands out chunks (windows into memory its creator
// supplied) and keeps them in numbered lanes: lane 0 holds free room, lane 1 data.
//   producer: TakeChunk(free) -> fill -> AppendChunk(data)
//   consumer: TakeChunk(data) -> use  -> AppendChunk(free)
// A user that took more than it can use gives the rest back with ReturnChunk on the
// same lane before it takes anything else from that lane.
// Three kinds share one operation table: the ring pipe (a circular buffer whose
// mirror zone keeps every chunk contiguous), the memory pipe (one block presented as
// data) and the unified pipe (four lanes of chunk lists over a caller's node area).
// One process-wide pipe lock serialises every operation, creation and start/stop
// included, so pipes may be shared between threads; the bytes of a taken chunk belong
// to the taker and are touched without the lock.
// Misuse (a bad lane, a return that is not the last taken part, no free node) calls
// the pipe's error handler with QL_ERROR_MISUSE; bad handles post their texts
// ("E2004090211 : NULL pointer is passed.") to the error sink. "Not enough data" or
// "no room" are not errors: they show as empty chunks and lane byte counts.
#pragma once

#include <cstdint>

// A window into pipe memory. Empty when ptr is null or len <= 0.
struct QlChunk {
    std::uint8_t* ptr = nullptr;
    std::int32_t len = 0;
};

[[nodiscard]] inline bool QL_IsEmpty(const QlChunk& c) {
    return c.ptr == nullptr || c.len <= 0;
}

inline constexpr std::int32_t QL_LANE_FREE = 0;     // room to fill
inline constexpr std::int32_t QL_LANE_DATA = 1;     // bytes to use
inline constexpr std::int32_t QL_ERROR_MISUSE = -3; // code passed to a pipe's error handler

// 16-byte interface identifier in the layout of a globally unique identifier.
struct QlInterfaceId {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
static_assert(sizeof(QlInterfaceId) == 16);

[[nodiscard]] bool QL_SameInterfaceId(const QlInterfaceId* a, const QlInterfaceId* b);

// Pipe error handler: (handler object, code). The default handler of each kind posts
// "QLRBF Error", "QLMEM Error" or "QLUNI Error" to the error sink.
using QlErrorHandler = void (*)(void* object, std::int32_t code);

struct QlPipeOps;

// Every pipe record starts with its operation table. Destroy clears the record, the
// table reference included.
struct QlPipe {
    const QlPipeOps* ops;
};

// The operation table, in its fixed order. Every operation takes the pipe lock for
// its whole duration. A null or destroyed pipe posts the kind's text and gives the
// neutral result (0, false, empty chunk).
struct QlPipeOps {
    void (*Destroy)(QlPipe* pipe);
    // The kind's identifier, null on a bad handle.
    const QlInterfaceId* (*GetInterfaceId)(QlPipe* pipe);
    // Drops all queued data and in-flight chunks.
    void (*Reset)(QlPipe* pipe);
    // Fills `out` with up to max_bytes from the lane (the empty chunk on misuse).
    void (*TakeChunk)(QlPipe* pipe, std::int32_t lane, std::int32_t max_bytes, QlChunk* out);
    // Gives the last taken part back to the front of the lane it came from.
    void (*ReturnChunk)(QlPipe* pipe, std::int32_t lane, QlChunk* chunk);
    // Queues the chunk at the end of the lane; on a bad lane the chunk is emptied.
    void (*AppendChunk)(QlPipe* pipe, std::int32_t lane, QlChunk* chunk);
    // Bytes queued in the lane (0 on any error).
    std::int32_t (*LaneBytes)(QlPipe* pipe, std::int32_t lane);
    // True when `wanted` bytes can be taken from the lane now; *available says how many
    // can (left unchanged on a bad handle).
    bool (*PeekChunk)(QlPipe* pipe, std::int32_t lane, std::int32_t wanted, std::int32_t* available);
    void (*SetErrorHandler)(QlPipe* pipe, QlErrorHandler handler, void* object);
};

// ---- Ring pipe ------------------------------------------------------------------
inline constexpr int QLRBF_RECORDS = 768;
extern const QlInterfaceId QLRBF_IID;
extern const QlPipeOps QLRBF_Ops;

// Counted start and stop; the first start and the last stop clear the record table.
// Each call also takes (or drops) a reference on the pipe lock.
void QLRBF_Init();
void QLRBF_Finish();
// `buffer` must hold size + mirror bytes: the mirror zone after the buffer receives a
// copy of the first `mirror` bytes, so a chunk may run past the buffer end by up to
// `mirror` bytes. Null when all 768 records are in use (nothing is posted), and for a
// buffer that cannot be used (null with a size or a mirror, a negative size or mirror).
[[nodiscard]] QlPipe* QLRBF_Create(void* buffer, std::int32_t size, std::int32_t mirror);

// ---- Memory pipe ------------------------------------------------------------------
inline constexpr int QLMEM_RECORDS = 96;
extern const QlPipeOps QLMEM_Ops;

void QLMEM_Init();
void QLMEM_Finish();
// The whole block is data (lane 1); lane 0 never holds anything. `iid` is what
// GetInterfaceId gives. Null when all 96 records are in use, and for a null block
// with a size or a negative size.
[[nodiscard]] QlPipe* QLMEM_Create(void* block, std::int32_t size, const QlInterfaceId* iid);

// ---- Unified pipe -----------------------------------------------------------------
inline constexpr int QLUNI_RECORDS = 192;
inline constexpr std::int32_t QLUNI_LANES = 4;      // lanes 0..3, no meaning of their own
inline constexpr std::int32_t QLUNI_NODE_SIZE = 16; // one queued chunk per node of the work area
inline constexpr std::uint8_t QLUNI_MODE_MERGE = 1; // adjacent chunks merge, takes may split
inline constexpr std::uint8_t QLUNI_MODE_EXACT = 0; // chunks are taken exactly as appended
extern const QlInterfaceId QLUNI_IID;
extern const QlPipeOps QLUNI_Ops;

void QLUNI_Init();
void QLUNI_Finish();
// `nodes` is caller memory of `size` bytes, size / 16 nodes (any alignment); a null
// area or one smaller than a node gives a pipe that can queue nothing. The new pipe
// is Reset. Null when all 192 records are in use.
[[nodiscard]] QlPipe* QLUNI_Create(std::uint8_t mode, void* nodes, std::int32_t size);
// Number of chunks queued in the lane (0 to 3; "E2004090279" / "E2004090280" on a
// bad handle, 0 for a lane outside 0..3).
[[nodiscard]] std::int32_t LaneChunkCount(QlPipe* pipe, std::int32_t lane);

// ---- Calls through the table --------------------------------------------------------
// The table of a pipe, also for one whose table reference is gone (destroyed or its
// kind stopped: the table of the kind whose records hold it, so the kind reports
// the invalid handle). A null or unknown pointer gets the ring pipe's table.
[[nodiscard]] const QlPipeOps* QL_OpsOf(const QlPipe* pipe);

inline void QL_Destroy(QlPipe* p) {
    QL_OpsOf(p)->Destroy(p);
}
[[nodiscard]] inline const QlInterfaceId* QL_GetInterfaceId(QlPipe* p) {
    return QL_OpsOf(p)->GetInterfaceId(p);
}
inline void QL_Reset(QlPipe* p) {
    QL_OpsOf(p)->Reset(p);
}
[[nodiscard]] inline QlChunk QL_TakeChunk(QlPipe* p, std::int32_t lane, std::int32_t max_bytes) {
    QlChunk c;
    QL_OpsOf(p)->TakeChunk(p, lane, max_bytes, &c);
    return c;
}
inline void QL_ReturnChunk(QlPipe* p, std::int32_t lane, QlChunk& c) {
    QL_OpsOf(p)->ReturnChunk(p, lane, &c);
}
inline void QL_AppendChunk(QlPipe* p, std::int32_t lane, QlChunk& c) {
    QL_OpsOf(p)->AppendChunk(p, lane, &c);
}
[[nodiscard]] inline std::int32_t QL_LaneBytes(QlPipe* p, std::int32_t lane) {
    return QL_OpsOf(p)->LaneBytes(p, lane);
}
[[nodiscard]] inline bool QL_PeekChunk(QlPipe* p, std::int32_t lane, std::int32_t wanted,
                                       std::int32_t* available) {
    return QL_OpsOf(p)->PeekChunk(p, lane, wanted, available);
}
inline void QL_SetErrorHandler(QlPipe* p, QlErrorHandler handler, void* object) {
    QL_OpsOf(p)->SetErrorHandler(p, handler, object);
}
