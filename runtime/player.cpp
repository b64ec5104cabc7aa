// Player library start and stop. The order of the steps is fixed: later steps rely
// on the modules that earlier ones started (the server registrations need the server
// manager, the file access stack needs the pipes and the error function).
#include "runtime/player.h"

#include "runtime/error_chain.h"
#include "runtime/file_stack.h"
#include "runtime/server_manager.h"
#include "runtime/start_count.h"
#include "runtime/stream_pipe.h"

#include <atomic>

namespace {

NuvModuleLock g_player_lock{"E2006022401", "E2006022402"};

ql::StartCount g_starts; // its lock also guards the module states below

// Parts of the player that serve no tool: only their start and stop are steps of
// the order. None of them can be given work, so none is ever in use.
void* g_declared_sound_object = nullptr;
void* g_sound_object = nullptr; // handed to the sound output at its start
bool g_player_handle_in_use[VOQT_PLAYER_HANDLES] = {};
NuvErrorFunc g_loading_controller_handler = nullptr; // the loading stream controller's error handler

std::int32_t g_fssvr_id = -1;
std::int32_t g_main_thrd_id = -1;

std::atomic<bool> g_tick_running{false};
std::atomic<VoqtTickCallback> g_before_tick{nullptr};
std::atomic<VoqtTickCallback> g_after_tick{nullptr};
std::atomic<void*> g_tick_object{nullptr};

void start_sound_output() {
    g_sound_object = g_declared_sound_object;
}
void stop_sound_output() {
    g_sound_object = nullptr;
}
void start_loading_controller() {
    g_loading_controller_handler = nullptr;
}
void stop_loading_controller() {
    g_loading_controller_handler = nullptr;
}

void destroy_player_handles() {
    for (bool& in_use : g_player_handle_in_use)
        in_use = false;
}

// Runs a server tick under the player lock; a tick that finds one running returns.
template <typename Body> void run_tick(Body body) {
    NuvModuleLockGuard lock(g_player_lock);
    if (g_tick_running.exchange(true)) return;
    body();
    g_tick_running.store(false);
}

} // namespace

void voqt_SetSoundObject(void* sound_object) {
    g_starts.WithLock([sound_object] { g_declared_sound_object = sound_object; });
}

NuvModuleLock& voqt_PlayerLock() {
    return g_player_lock;
}

void voqt_Init() {
    g_starts.Start([] {
        (void)g_player_lock.AddRef(); // a failure is posted; the lock's users then post theirs
        QLUNI_Init();
        QLRBF_Init();
        QLMEM_Init();
        voqt_ResetErrorFunction();
        voqt_StartSectorStreams();
        // The decoder tables hold no decoder that a tool could create: nothing to clear.
        voqf_Init();
        start_sound_output();
        start_loading_controller();
        (void)KOR_Init(); // a failure is reported; the registrations below then report theirs
        g_loading_controller_handler = voqt_ErrorHandler;
        destroy_player_handles();
        (void)KOR_SetCbSvrId(VOQT_TSVR_TYPE, VOQT_TSVR_ID, voqt_exec_tsvr, nullptr, "voqt_exec_tsvr");
        g_fssvr_id = KOR_SetCbSvr(VOQT_FSSVR_TYPE, voqt_exec_fssvr, nullptr, "voqt_exec_fssvr");
        g_main_thrd_id =
            KOR_SetCbSvr(VOQT_MAIN_THRD_TYPE, voqt_exec_main_thrd, nullptr, "voqt_exec_main_thrd");
    });
}

void voqt_Finish() {
    g_starts.Stop([] {
        destroy_player_handles();
        stop_sound_output();
        voqf_Finish();
        voqt_StopSectorStreams();
        stop_loading_controller();
        (void)KOR_DelCbSvr(VOQT_TSVR_TYPE, VOQT_TSVR_ID);
        if (g_fssvr_id >= 0) (void)KOR_DelCbSvr(VOQT_FSSVR_TYPE, g_fssvr_id);
        if (g_main_thrd_id >= 0) (void)KOR_DelCbSvr(VOQT_MAIN_THRD_TYPE, g_main_thrd_id);
        g_fssvr_id = g_main_thrd_id = -1;
        KOR_Finish();
        // The decoder tables: nothing was put into them.
        voqt_ResetErrorFunction();
        QLMEM_Finish();
        QLRBF_Finish();
        QLUNI_Finish();
        // Let any other holder of the player lock go before it is released.
        for (int i = 0; i < 1024; ++i) {
            g_player_lock.Lock();
            g_player_lock.Unlock();
        }
        g_player_lock.Release();
        for (bool& in_use : g_player_handle_in_use) {
            if (in_use) {
                voqt_Error("E2005041230: VOQT handle is still active.");
                in_use = false;
            }
        }
    });
}

void voqt_exec_tsvr(void*) {
    run_tick([] {
        void* object = g_tick_object.load();
        if (VoqtTickCallback before = g_before_tick.load()) before(object);
        // Decoders, player handles and sound outputs serve no tool: none is in use.
        if (VoqtTickCallback after = g_after_tick.load()) after(object);
    });
}

void voqt_exec_main_thrd(void*) {
    // Serves the player handles on the main thread; the tools have none.
    NuvModuleLockGuard lock(g_player_lock);
}

void voqt_SetServerCallbacks(VoqtTickCallback before, VoqtTickCallback after, void* object) {
    g_tick_object.store(object);
    g_before_tick.store(before);
    g_after_tick.store(after);
}
