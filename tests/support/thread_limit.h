// A process limit on threads for a child process of a test, to run code as the system runs
// it when it refuses new threads. Call it in the child between fork and exec (it only makes
// system calls). No test framework in it.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace sondrel_test {

// A user id no account uses, one per test process: `pid` the test's (or the child's) own.
inline uid_t LoneUser(pid_t pid) {
    return static_cast<uid_t>(200000 + pid % 100000);
}

// Lets this process run at most `threads` threads (itself included). The limit counts the
// threads of the process's user and does not bind the superuser: run as the superuser, the
// process becomes `alone`, a user with no other process. False when a call failed.
inline bool LimitThreads(int threads, uid_t alone) {
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(alone) != 0 || ::setuid(alone) != 0))
        return false;
    const rlimit limit{static_cast<rlim_t>(threads), static_cast<rlim_t>(threads)};
    return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

} // namespace sondrel_test
