// The unnamed file is linked into place through /proc/self/fd, which needs no privilege (a
// link by its descriptor alone does). Named temporaries are listed in fixed slots that a
// signal handler can walk without allocating or locking.
#include "tools/common/output_file.h"

#include "platform/os/fd_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace outside_tool {

namespace {

// Named temporaries that exist now, for the handler of the signals that end a tool.
constexpr int kTemporarySlots = 64; // more than the 32 streams jov2voq writes at once
enum SlotState : int { kSlotFree, kSlotFilling, kSlotHeld };
struct TemporarySlot {
    std::atomic<int> state{kSlotFree};
    char path[PATH_MAX];
};
TemporarySlot g_temporaries[kTemporarySlots];

extern "C" void RemoveTemporariesAndEnd(int signal_number) {
    for (TemporarySlot& slot : g_temporaries) {
        if (slot.state.load() == kSlotHeld) ::unlink(slot.path);
    }
    // The handler was reset on entry: the signal, delivered again on return, ends the process
    // as it would have without us.
    ::raise(signal_number);
}

// The slot now holding `path`, or -1 when none is free (the file is then only not removed
// by a signal).
int HoldTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = kSlotFree;
        if (g_temporaries[i].state.compare_exchange_strong(expected, kSlotFilling)) {
            std::memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
            g_temporaries[i].state.store(kSlotHeld);
            return i;
        }
    }
    return -1;
}

void ReleaseTemporary(int slot) {
    if (slot >= 0) g_temporaries[slot].state.store(kSlotFree);
}

// Once per process: writes past the file-size limit fail instead of killing the process,
// and named temporaries go when SIGINT, SIGTERM or SIGHUP end it (a signal that was ignored
// when the tool started, as under nohup, stays ignored).
void PrepareProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            struct sigaction act {};
            act.sa_handler = RemoveTemporariesAndEnd;
            act.sa_flags = static_cast<int>(SA_RESETHAND);
            sigemptyset(&act.sa_mask);
            (void)::sigaction(s, &act, nullptr);
        }
    });
}

// `final_path` with `suffix` appended to its name. A name that would then be longer than a
// folder entry can be is shortened first (at a character boundary), so every name that is
// valid as the output also has its temporary name.
[[nodiscard]] std::string TemporaryPath(const std::string& final_path, const std::string& suffix) {
    const std::size_t slash = final_path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t name_end = final_path.size();
    if (name_end - name_start + suffix.size() > NAME_MAX) {
        name_end = name_start + (NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0);
        while (name_end > name_start && (static_cast<unsigned char>(final_path[name_end]) & 0xC0) == 0x80)
            --name_end;
    }
    return final_path.substr(0, name_end) + suffix;
}

// A name of our own beside the final one, so the rename stays inside one file system.
[[nodiscard]] std::string NextTemporaryPath(const std::string& final_path) {
    static std::atomic<unsigned> counter{0};
    return TemporaryPath(final_path, ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

[[nodiscard]] std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file-system errors that say "no unnamed files here" rather than "no file at all".
[[nodiscard]] bool RefusesUnnamed(int error_number) {
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// 0, or the errno of the failed write.
[[nodiscard]] int WriteFd(int fd, const std::uint8_t* data, std::size_t size) {
    return sondrel::os::WriteAll(fd, data, size);
}

} // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Fail(const std::string& what, int error_number) {
    error_ = final_path_ + ": " + what;
    error_number_ = error_number;
    if (error_number != 0) error_ += std::string(": ") + std::strerror(error_number);
    return false;
}

bool OutputFile::Create(const std::string& final_path, std::size_t buffer_bytes, bool write_behind,
                        Naming naming, Access access) {
    Discard();
    PrepareProcess();
    final_path_ = final_path;
    error_.clear();
    error_number_ = 0;
    writes_stdout_ = false;
    const int access_flag = access == Access::kReadWrite ? O_RDWR : O_WRONLY;
    struct stat existing {};
    if (::stat(final_path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) return Fail("cannot create the output file", EISDIR);
        // A pipe or a device is the place the bytes are meant for: replacing it by a file would
        // take it away from everyone else who writes there.
        fd_ = ::open(final_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return Fail("cannot open the output", errno);
        mode_ = Mode::kDirect;
        struct stat out {
        }, standard{};
        writes_stdout_ = ::fstat(fd_, &out) == 0 && ::fstat(STDOUT_FILENO, &standard) == 0 &&
                         out.st_dev == standard.st_dev && out.st_ino == standard.st_ino;
    } else if (naming == Naming::kNamed || !OpenUnnamed(FolderOf(final_path), access_flag)) {
        if (!error_.empty() || !OpenNamed(access_flag)) return false;
    }
    buffer_.resize(buffer_bytes);
    buffered_ = 0;
    written_ = 0;
    write_behind_ = write_behind && buffer_bytes > 0;
    if (write_behind_) {
        spare_.resize(buffer_bytes);
        handed_ = 0;
        stop_ = false;
        writer_errno_ = 0;
        try {
            writer_ = std::thread(&OutputFile::WriterMain, this);
        } catch (const std::system_error&) {
            write_behind_ = false; // no thread to spare: the writes go out on the caller's
        }
    }
    return true;
}

bool OutputFile::OpenUnnamed(const std::string& folder, int access_flag) {
    // Linking needs /proc; without it the file could never get its name.
    if (::access("/proc/self/fd", X_OK) != 0) return false;
    fd_ = ::open(folder.c_str(), O_TMPFILE | access_flag | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        mode_ = Mode::kUnnamed;
        return true;
    }
    const int e = errno;
    if (RefusesUnnamed(e)) return false; // error_ stays empty: the named fallback is tried
    return Fail("cannot create the output file", e);
}

bool OutputFile::OpenNamed(int access_flag) {
    // O_EXCL never takes over a file that someone else put there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = NextTemporaryPath(final_path_);
        fd_ = ::open(path.c_str(), access_flag | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temp_path_ = path;
            temp_slot_ = HoldTemporary(path);
            mode_ = Mode::kNamed;
            return true;
        }
        if (errno != EEXIST) return Fail("cannot create the output file", errno);
    }
    return Fail("cannot create the output file", EEXIST);
}

void OutputFile::WriterMain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return handed_ > 0 || stop_; });
        if (handed_ == 0) return; // stopped with nothing in hand
        const std::size_t n = handed_;
        lock.unlock();
        const int e = writer_errno_ == 0 ? WriteFd(fd_, spare_.data(), n) : 0;
        lock.lock();
        if (e != 0) writer_errno_ = e;
        handed_ = 0;
        wake_.notify_all();
    }
}

bool OutputFile::WaitWriter() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return handed_ == 0; });
    if (writer_errno_ != 0) return Fail("cannot write the output file", writer_errno_);
    return true;
}

void OutputFile::StopWriter() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

bool OutputFile::WriteAll(const std::uint8_t* data, std::size_t size) {
    const int e = WriteFd(fd_, data, size);
    if (e != 0) return Fail("cannot write the output file", e);
    written_ += size;
    return true;
}

bool OutputFile::Flush() {
    const std::size_t n = buffered_;
    if (n == 0) return true;
    buffered_ = 0;
    if (!write_behind_) return WriteAll(buffer_.data(), n);
    if (!WaitWriter()) return false;
    {
        std::lock_guard lock(mutex_);
        buffer_.swap(spare_);
        handed_ = n;
    }
    wake_.notify_all();
    written_ += n;
    return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0) return Fail("the output file is not open", 0);
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Without write-behind a large piece goes to the file directly, past the buffer.
    if (!write_behind_ && size >= buffer_.size()) return Flush() && WriteAll(p, size);
    while (size > 0) {
        const std::size_t k = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, k);
        buffered_ += k;
        p += k;
        size -= k;
        if (buffered_ == buffer_.size() && !Flush()) return false;
    }
    return true;
}

std::span<std::uint8_t> OutputFile::Room(std::size_t min_bytes) {
    if (fd_ < 0 || min_bytes > buffer_.size()) return {};
    if (buffer_.size() - buffered_ < min_bytes && !Flush()) return {};
    return {buffer_.data() + buffered_, buffer_.size() - buffered_};
}

bool OutputFile::Advance(std::size_t size) {
    if (size > buffer_.size() - buffered_) return Fail("more bytes taken than the buffer has", 0);
    buffered_ += size;
    return buffered_ < buffer_.size() || Flush();
}

bool OutputFile::LinkNamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = NextTemporaryPath(final_path_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_path_ = path;
            temp_slot_ = HoldTemporary(path);
            return true;
        }
        if (errno != EEXIST) return Fail("cannot put the output file in place", errno);
    }
    return Fail("cannot put the output file in place", EEXIST);
}

bool OutputFile::RenameIntoPlace() {
    // Checked again: what stands at the final name may have changed since Create.
    struct stat there {};
    if (::lstat(final_path_.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
        return Fail("cannot put the output file in place: something that is not a regular file is there now",
                    0);
    }
    if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
        return Fail("cannot put the output file in place", errno);
    ReleaseTemporary(temp_slot_);
    temp_slot_ = -1;
    temp_path_.clear();
    return true;
}

bool OutputFile::FlushAll() {
    if (fd_ < 0) return Fail("the output file is not open", 0);
    return Flush() && (!write_behind_ || WaitWriter());
}

bool OutputFile::CommitAs(const std::string& path) {
    if (mode_ == Mode::kDirect || fd_ < 0) {
        Discard();
        return true;
    }
    final_path_ = path;
    return Commit();
}

bool OutputFile::Commit() {
    const bool flushed = FlushAll();
    StopWriter();
    if (!flushed) return false;
    bool linked = false; // the unnamed file took the final name, which was free
    if (mode_ == Mode::kUnnamed) {
        // Linked while it is still open: the link goes through its descriptor.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, final_path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            linked = true;
        } else {
            const int e = errno;
            // An old file under the final name is replaced in one step, by a rename.
            const bool named = e == EEXIST ? LinkNamed() : Fail("cannot put the output file in place", e);
            if (!named) {
                Discard();
                return false;
            }
        }
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        if (linked) ::unlink(final_path_.c_str());
        Discard();
        return Fail("cannot write the output file", e);
    }
    if (!temp_path_.empty() && !RenameIntoPlace()) {
        Discard();
        return false;
    }
    mode_ = Mode::kClosed;
    return true;
}

void OutputFile::RemoveTemporary() {
    if (temp_path_.empty()) return;
    ::unlink(temp_path_.c_str());
    ReleaseTemporary(temp_slot_);
    temp_slot_ = -1;
    temp_path_.clear();
}

void OutputFile::Discard() {
    StopWriter();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    RemoveTemporary();
    mode_ = Mode::kClosed;
    buffered_ = 0;
}

bool OutputIsFile(const std::string& output, const std::string& other) {
    struct stat out {
    }, them{};
    return ::lstat(output.c_str(), &out) == 0 && S_ISREG(out.st_mode) && ::stat(other.c_str(), &them) == 0 &&
           out.st_dev == them.st_dev && out.st_ino == them.st_ino;
}

} // namespace outside_tool
