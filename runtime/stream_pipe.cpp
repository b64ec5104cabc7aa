// Shared pipe machinery: the pipe lock, the kind starts and stops, the texts.
#include "runtime/pipe_internal.h"

#include "runtime/error_chain.h"

#include <cstdio>
#include <cstring>

namespace ql {

NuvModuleLock& PipeLock() {
    static NuvModuleLock lock{"E2006022403", "E2006022404"};
    return lock;
}

void StartKind(KindModule& kind, void (*clear_table)()) {
    const bool referenced = PipeLock().AddRef(); // a failure is posted; the kind still starts
    NuvModuleLockGuard guard(PipeLock());
    if (referenced) ++kind.lock_refs;
    if (kind.starts.Start()) clear_table();
}

void StopKind(KindModule& kind, void (*clear_table)()) {
    bool release = false;
    {
        NuvModuleLockGuard guard(PipeLock());
        bool last = false;
        if (!kind.starts.Stop(last)) return;
        if (last) clear_table();
        if (kind.lock_refs > 0) {
            --kind.lock_refs;
            release = true;
        }
    }
    if (release) PipeLock().Release();
}

void PostCode(const char* code, const char* text) {
    char message[64];
    std::snprintf(message, sizeof message, "%s%s", code, text);
    NUVERR_Post(message);
}

} // namespace ql

bool QL_SameInterfaceId(const QlInterfaceId* a, const QlInterfaceId* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3 &&
           std::memcmp(a->data4, b->data4, sizeof a->data4) == 0;
}

const QlPipeOps* QL_OpsOf(const QlPipe* pipe) {
    if (ql::IsMemoryRecord(pipe)) return &QLMEM_Ops;
    if (ql::IsUnifiedRecord(pipe)) return &QLUNI_Ops;
    return &QLRBF_Ops; // ring records, and null or unknown pointers (the ring pipe reports them)
}
