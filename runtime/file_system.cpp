// The file system's set-up order: error handler, "MFS", the host driver and its
// workers, "HOSTFS" as the default device, the root path.
#include "runtime/file_system.h"

#include "runtime/error_chain.h"
#include "runtime/host_file_driver.h"
#include "runtime/hubs.h"
#include "runtime/memory_file_device.h"

#include <mutex>

namespace {

std::mutex g_setup_mutex;
bool g_set_up = false;
bool g_driver_started = false;

// The device file system's handler: its texts go to the player error function.
void to_player_error(void*, const char* text, void*) { voqt_Error(text); }

} // namespace

void SetupFileSystem(const char* root_path) {
    std::lock_guard lock(g_setup_mutex);
    if (g_set_up) {
        NUVERR_Post("E2006041201 : SetupFileSystem function has been called twice.");
        return;
    }
    g_set_up = true;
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
    hubs_CloseAll();
    hubs_Reset();
    mfs_Reset();
    if (g_driver_started) hostfs_Stop();
    g_driver_started = false;
    g_set_up = false;
}
