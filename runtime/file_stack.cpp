// The file-system server tick: the order lets a read that the worker finished be
// handed on and the next one issued within one tick (device tick, stream step), and
// hands pending opens to the worker last (request step).
#include "runtime/file_stack.h"

#include "runtime/hubs.h"
#include "runtime/player.h"
#include "runtime/sector_stream.h"
#include "runtime/voqf.h"

#include <atomic>

namespace {

std::atomic<bool> g_fs_tick_running{false};
std::atomic<VoqtFsTickCallback> g_before{nullptr};
std::atomic<VoqtFsTickCallback> g_after{nullptr};
std::atomic<void*> g_object{nullptr};

} // namespace

void voqt_exec_fssvr(void*) {
    NuvModuleLockGuard lock(voqt_PlayerLock());
    if (g_fs_tick_running.exchange(true)) return; // a tick that finds another running returns
    void* object = g_object.load();
    if (VoqtFsTickCallback before = g_before.load()) before(object);
    hubsExecServer();
    voqstm_ExecAll();
    voqf_Exec();
    voqstm_ExecAll();
    hubsExecServer();
    hubsExecRequest();
    if (VoqtFsTickCallback after = g_after.load()) after(object);
    g_fs_tick_running.store(false);
}

void voqt_SetFsServerCallbacks(VoqtFsTickCallback before, VoqtFsTickCallback after, void* object) {
    g_object.store(object);
    g_before.store(before);
    g_after.store(after);
}
