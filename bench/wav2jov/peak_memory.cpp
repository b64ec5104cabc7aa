// Runs a command and prints its peak resident memory, for machines without GNU time:
//   wav2jov_peak_memory LABEL COMMAND [ARGS...]
// prints "peak resident memory of wav2jov (LABEL): N KiB" on standard error and ends
// with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: wav2jov_peak_memory LABEL COMMAND [ARGS...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) < 0) {
        std::perror("waitpid");
        return 2;
    }
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::fprintf(stderr, "peak resident memory of wav2jov (%s): %ld KiB\n", argv[1], usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
