// The file system's set-up order: error handler, "MFS", the host driver and its
// workers, "HOSTFS" as the default device, the root path.
#include "runtime/file_system.h"

#include "runtime/error_chain.h"
#include "runtime/host_file_driver.h"
#include "runtime/hubs.h"
#include "runtime/memory_file_device.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_setup_mutex;
bool g_set_up = false;
bool g_driver_started = false;

// The device file system's handler: its texts go to the player error function.
void to_player_error(void*, const char* text, void*) {
    voqt_Error(text);
}

void shut_down() {
    hubs_CloseAll();
    hubs_Reset();
    mfs_Reset();
    if (g_driver_started) hostfs_Stop();
    g_driver_started = false;
    g_set_up = false;
}

// A tool may end without shutting the file system down (the multiplexer tool never
// does); the driver's workers must still end, or the process would wait for them
// forever when it exits.
void shut_down_at_exit() {
    std::lock_guard lock(g_setup_mutex);
    if (g_set_up) shut_down();
}

} // namespace

void SetupFileSystem(const char* root_path) {
    std::lock_guard lock(g_setup_mutex);
    if (g_set_up) {
        NUVERR_Post("E2006041201 : SetupFileSystem function has been called twice.");
        return;
    }
    g_set_up = true;
    static const bool registered = std::atexit(shut_down_at_exit) == 0;
    (void)registered;
    hubsSetErrorHandler(to_player_error, nullptr);
    mfs_Reset();
    hubsAddDev(MFS_DEVICE_NAME, mfs_GetOps);
    g_driver_started = hostfs_Start();
    hubsAddDev(HOSTFS_DEVICE_NAME, hostfs_GetOps);
    hubsSetDefDev(HOSTFS_DEVICE_NAME);
    if (g_driver_started) hostfs_SetRootPath(root_path);
}

void ShutdownFileSystem() {
    std::lock_guard lock(g_setup_mutex);
    if (!g_set_up) {
        NUVERR_Post("E2006041202 : ShutdownFileSystem function has been called before Setup function.");
        return;
    }
    shut_down();
}
