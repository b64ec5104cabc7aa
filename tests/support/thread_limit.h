// A process limit on threads for a child process of a test, to run code as the system runs
// it when it refuses new threads. Call it in the child between fork and exec (it only makes
// system calls). No test framework in it.
//
// The limit (RLIMIT_NPROC) counts every thread of the process's user, so the child gets a
// user namespace of its own, where the count starts from the child alone: the other
// processes of the same user elsewhere take none of its threads. The user keeps its id and
// reaches every file it reached before. The limit never binds the superuser's own id, so a
// child of the superuser runs as `LimitedUser()`, a user no account has, that is the
// namespace's superuser: it reaches what the superuser owns (a checkout in a 0700 folder)
// through the namespace's rights over those files, not through being another user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sondrel_test {

// The user id the limited process runs as: the test's own, or under the superuser an id no
// account uses. Files the limited process makes belong to it; give it the folders it must
// own (a cache folder) with chown.
inline uid_t LimitedUser() {
    return ::getuid() == 0 ? static_cast<uid_t>(4000000000u) : ::getuid();
}

namespace thread_limit_detail {

// Writes "thread limit: WHAT: ERRNO TEXT" to standard error; only system calls.
inline bool Fail(const char* what, int error) {
    const char* parts[] = {"thread limit: ", what, ": ", ::strerrordesc_np(error), "\n"};
    for (const char* part : parts)
        if (part != nullptr && ::write(2, part, std::strlen(part)) < 0) break;
    return false;
}

// Decimal digits of `value` into `out` (room for 11 characters), NUL-terminated.
inline char* Decimal(unsigned value, char* out) {
    char reversed[12];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char* at = out;
    while (n > 0)
        *at++ = reversed[--n];
    *at = '\0';
    return at;
}

// Writes `text` into the /proc file `name` of process `pid` (0: this one).
inline bool WriteProc(pid_t pid, const char* name, const char* text) {
    char path[64] = "/proc/";
    char* at = pid == 0 ? std::strcpy(path + 6, "self") + 4 : Decimal(static_cast<unsigned>(pid), path + 6);
    *at++ = '/';
    std::strcpy(at, name);
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail(path, errno);
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
    const int error = errno;
    ::close(fd);
    return written || Fail(path, error);
}

// "INSIDE OUTSIDE 1\n" appended at `at`.
inline char* MapLine(unsigned inside, unsigned outside, char* at) {
    at = Decimal(inside, at);
    *at++ = ' ';
    at = Decimal(outside, at);
    std::strcpy(at, " 1\n");
    return at + 3;
}

// The superuser's child: a helper that stays outside writes the maps of the new namespace
// (only the parent namespace's superuser may map more than its own id): the namespace's
// user 0 is `alone`, its user 1 the superuser, so that the superuser's files stay reachable.
inline bool MapAsSuperuser(uid_t alone) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return Fail("pipe", errno);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL; // a parent's handler must not reap the helper
    ::sigaction(SIGCHLD, &plain, nullptr);
    const pid_t self = ::getpid();
    // The system call itself: a sanitizer's fork, or the C library's, may take locks that a
    // thread of the parent held when this process was forked off.
    const auto helper = static_cast<pid_t>(::syscall(SYS_fork));
    if (helper < 0) return Fail("fork", errno);
    if (helper == 0) {
        ::close(go[1]);
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        char map[64];
        MapLine(1, 0, MapLine(0, alone, map));
        const bool mapped = WriteProc(self, "uid_map", map) && WriteProc(self, "gid_map", map);
        ::_exit(mapped ? 0 : 1);
    }
    ::close(go[0]);
    const bool shared = ::unshare(CLONE_NEWUSER) == 0;
    const int error = errno;
    const char byte = shared ? 1 : 0;
    if (!shared || ::write(go[1], &byte, 1) != 1) {
        ::close(go[1]);
        ::kill(helper, SIGKILL);
        ::waitpid(helper, nullptr, 0);
        return Fail("unshare(CLONE_NEWUSER)", shared ? EPIPE : error);
    }
    ::close(go[1]);
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0)
        if (errno != EINTR) return Fail("waitpid", errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false; // the helper said why
    if (::setgroups(0, nullptr) != 0) return Fail("setgroups", errno);
    if (::setresgid(0, 0, 0) != 0) return Fail("setresgid", errno);
    if (::setresuid(0, 0, 0) != 0) return Fail("setresuid", errno);
    return true;
}

// Any other user maps its own ids only, which it may do itself.
inline bool MapAsItself() {
    const uid_t user = ::getuid();
    const gid_t group = ::getgid();
    if (::unshare(CLONE_NEWUSER) != 0) return Fail("unshare(CLONE_NEWUSER)", errno);
    char map[32];
    MapLine(user, user, map);
    if (!WriteProc(0, "uid_map", map) || !WriteProc(0, "setgroups", "deny")) return false;
    MapLine(group, group, map);
    return WriteProc(0, "gid_map", map);
}

} // namespace thread_limit_detail

// Lets this process run at most `threads` threads (itself included), counted from now and
// for it and its children only. When a call fails it writes which and why to standard error
// and returns false.
inline bool LimitThreads(int threads) {
    const bool mapped = ::getuid() == 0 ? thread_limit_detail::MapAsSuperuser(LimitedUser())
                                        : thread_limit_detail::MapAsItself();
    if (!mapped) return false;
    const rlimit limit{static_cast<rlim_t>(threads), static_cast<rlim_t>(threads)};
    return ::setrlimit(RLIMIT_NPROC, &limit) == 0 ||
           thread_limit_detail::Fail("setrlimit(RLIMIT_NPROC)", errno);
}

// Writes "cannot run PROGRAM: ERRNO TEXT" to standard error, for a child whose exec failed.
inline void ReportExecFailure(const char* program, int error) {
    const char* parts[] = {"cannot run ", program, ": ", ::strerrordesc_np(error), "\n"};
    for (const char* part : parts)
        if (part != nullptr && ::write(2, part, std::strlen(part)) < 0) break;
}

} // namespace sondrel_test
