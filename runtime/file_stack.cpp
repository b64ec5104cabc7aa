// The file access stack's steps in the player library's order, for the runtime as it
// stands: no device, sector stream or VOQ file reader exists in it yet, so a start or
// stop has no record to clear or close and a file-system tick has nothing to serve.
// The file access stack replaces this file with its own modules.
#include "runtime/file_stack.h"

#include "runtime/player.h"

#include <atomic>

namespace {

std::atomic<bool> g_fs_tick_running{false};

} // namespace

void voqt_StartSectorStreams() {}
void voqf_Init() {}
void voqf_Finish() {}
void voqt_StopSectorStreams() {}

void voqt_exec_fssvr(void*) {
    NuvModuleLockGuard lock(voqt_PlayerLock());
    if (g_fs_tick_running.exchange(true)) return; // a tick that finds another running returns
    g_fs_tick_running.store(false);
}
