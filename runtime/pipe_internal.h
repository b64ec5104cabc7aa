// What the three pipe kinds share: the pipe lock, the counted kind start and stop, and
// the handle check with its texts (the record at an address is the slot table's lookup).
#pragma once

#include "runtime/module_lock.h"
#include "runtime/slot_table.h"
#include "runtime/start_count.h"
#include "runtime/stream_pipe.h"

#include <cstddef>
#include <cstdint>

namespace ql {

// The process-wide pipe lock.
NuvModuleLock& PipeLock();

// Start count of one kind, and how many pipe-lock references its starts hold.
struct KindModule {
    StartCounter starts; // under the pipe lock, which guards the kind's table
    std::int32_t lock_refs = 0;
};
// The first start clears the kind's table; every start takes a pipe-lock reference.
void StartKind(KindModule& kind, void (*clear_table)());
// The last stop clears the kind's table; every stop drops a reference its start took.
void StopKind(KindModule& kind, void (*clear_table)());

// Joins code and text in a 64-byte buffer and posts it to the error sink.
void PostCode(const char* code, const char* text);
inline constexpr const char* kNullText = " : NULL pointer is passed.";
inline constexpr const char* kInvalidText = " : Specified handle is invalid.";
inline constexpr const char* kSizeText = " : Illegal buffer size.";

// Handle check of every operation: the record when it is created, else null after
// posting "<null code> : NULL pointer is passed." or "<invalid code> : Specified
// handle is invalid.".
template <typename Record, std::size_t N>
Record* CheckHandle(Record (&table)[N], QlPipe* pipe, const char* null_code, const char* invalid_code) {
    if (pipe == nullptr) {
        PostCode(null_code, kNullText);
        return nullptr;
    }
    Record* r = SlotAt(table, pipe);
    if (r == nullptr || !r->in_use) {
        PostCode(invalid_code, kInvalidText);
        return nullptr;
    }
    return r;
}

// True when the pointer is a record of the kind's table (created or not).
bool IsMemoryRecord(const QlPipe* pipe);
bool IsUnifiedRecord(const QlPipe* pipe);

} // namespace ql
