// thread_limited THREADS PROGRAM [ARGUMENTS...]: runs PROGRAM under a process limit of THREADS
// threads (see thread_limit.h), for tests that start programs through an API that forks in
// its own way (QProcess). Exits with 126 when the limit cannot be set and 127 when PROGRAM
// cannot run, saying why on standard error.
#include "tests/support/thread_limit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: thread_limited THREADS PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const long threads = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || threads < 1 || threads > 100000) {
        std::fprintf(stderr, "thread_limited: not a number of threads: %s\n", argv[1]);
        return 2;
    }
    if (!sondrel_test::LimitThreads(static_cast<int>(threads))) return 126;
    ::execvp(argv[2], argv + 2);
    sondrel_test::ReportExecFailure(argv[2], errno);
    return 127;
}
