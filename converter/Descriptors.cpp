#include "Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sondrel {

namespace {

int SoftLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

} // namespace

int RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit); // a refusal keeps the old limit, which still works
    }
    return SoftLimit();
}

int JobsForDescriptors(int wanted, int limit) {
    const int fit = (limit - kDescriptorsReserved) / kDescriptorsPerJob;
    return std::max(1, std::min(wanted, fit));
}

bool DescriptorsExhausted() {
    // A failed start has given its descriptors back by now: what is left tells whether it had enough.
    DIR* open = ::opendir("/proc/self/fd");
    if (open == nullptr) return errno == EMFILE || errno == ENFILE;
    int count = 0;
    while (::readdir(open) != nullptr)
        ++count;
    ::closedir(open);
    return count - 2 + kDescriptorsPerJob > SoftLimit(); // less "." and ".."
}

QString DescriptorsExhaustedText() {
    return QStringLiteral("too many open files: the limit of %1 (ulimit -n) is reached").arg(SoftLimit());
}

} // namespace sondrel
