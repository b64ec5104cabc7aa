// Whether a thread of this process is blocked (asleep in the kernel, waiting), for tests that
// must show that a thread waits without giving it a fixed time to go wrong. Linux only; no
// test framework in it.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace sondrel_test {

inline pid_t ThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True while thread `tid` of this process sleeps in a system call (state S or D, and the
// kernel names the call it waits in).
inline bool Blocked(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')'); // the name may hold blanks and parentheses
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    if (state != 'S' && state != 'D') return false;
    std::ifstream call(task + "/syscall");
    std::string number;
    return static_cast<bool>(call >> number) && number != "running";
}

// Waits until `blocked()` holds, polling; false when `limit` passed first. The limit is far
// beyond what the condition takes, so that only a fault reaches it.
template <typename Condition>
bool WaitUntil(Condition blocked, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!blocked()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// True when every thread of this process but the caller is blocked.
inline bool OthersBlocked() {
    const pid_t self = ThreadId();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (tid != self && !Blocked(tid)) return false;
    }
    return !error;
}

} // namespace sondrel_test
