// A loader thread owns a slot only while it reads into it (state kLoading); the caller hands out
// work by queueing a slot and never touches a slot that is loading, so a loader needs no lock
// while it reads and the caller copies from ready slots without one.
#include "audio_input/file_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_input {
namespace {

// What reads past the end of the file see.
constexpr size_t kZeroWindow = 4096;
constexpr uint8_t kZeros[kZeroWindow] = {};

// A load's result when the file ends before the size it had at open: someone cut it while it
// was read, and the rest must not pass for silence. Not an errno (those are positive).
constexpr int kFileCut = -1;

} // namespace

class FileStream::ProcessLock {
  public:
    explicit ProcessLock(const FileStream& stream) : mutex_(stream.operation_mutex_) { Lock(); }
    ~ProcessLock() {
        if (held_) Unlock();
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    void Lock() {
        mutex_.lock();
        held_ = true;
    }
    void Unlock() {
        held_ = false;
        mutex_.unlock();
    }

  private:
    std::mutex& mutex_;
    bool held_ = false;
};

size_t FileStream::BlockSizeWithin(size_t budget) {
    size_t block = kBlockSize;
    while (block > kMinBlockSize && block * kSlots > budget)
        block /= 2;
    return block;
}

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, std::string* error, size_t block_size) {
    auto fail = [&](const std::string& what) -> std::unique_ptr<FileStream> {
        if (error) *error = path + ": " + what;
        return nullptr;
    };
    // O_NONBLOCK keeps a FIFO or device from blocking the open; a regular file ignores it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(std::string("cannot open: ") + std::strerror(e));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    // Only a hint: the stream reads the file front to back in large blocks.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
        block_size = std::clamp(block_size, kMinBlockSize, kBlockSize) / kBufferAlignment * kBufferAlignment;
        return std::unique_ptr<FileStream>(new FileStream(fd, path, info.st_size, block_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return fail("out of memory for the read buffers");
    } catch (const std::system_error& e) {
        ::close(fd);
        return fail(std::string("cannot start the loader thread: ") + e.what());
    }
}

FileStream::FileStream(int fd, std::string path, int64_t size, size_t block_size)
    : path_(std::move(path)), size_(size), block_size_(block_size) {
    for (Slot& slot : slots_) {
        // Not cleared: a load fills the whole block, zeros after the end of the file.
        slot.data.reset(
            static_cast<uint8_t*>(::operator new[](block_size_, std::align_val_t{kBufferAlignment})));
    }
    try {
        for (std::thread& loader : loaders_)
            loader = std::thread([this] { LoaderMain(); });
    } catch (...) {
        StopLoaders();
        throw;
    }
    fd_ = fd; // only once nothing can throw: Open closes fd on failure
}

FileStream::~FileStream() {
    Close();
}

void FileStream::StopLoaders() {
    {
        std::lock_guard guard(mutex_);
        stop_ = true;
    }
    loader_wake_.notify_all();
    block_ready_.notify_all();
    for (std::thread& loader : loaders_) {
        if (loader.joinable()) loader.join();
    }
}

void FileStream::Close() {
    StopLoaders();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int64_t FileStream::Tell() const {
    ProcessLock lock(*this);
    return position_;
}

int64_t FileStream::Size() const {
    return size_;
}

bool FileStream::Seek(int64_t offset, Origin origin) {
    ProcessLock lock(*this);
    const int64_t base = origin == Origin::kStart ? 0 : origin == Origin::kCurrent ? position_ : size_;
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return false;
    position_ = target;
    if (fd_ >= 0 && target < size_) {
        std::lock_guard guard(mutex_);
        Request(target / static_cast<int64_t>(block_size_));
    }
    return true;
}

std::span<const uint8_t> FileStream::Window() {
    ProcessLock lock(*this);
    if (fd_ < 0) {
        error_ = path_ + ": read after close";
        return {};
    }
    if (position_ >= size_) return {kZeros, kZeroWindow};
    const int slot = ReadySlot(lock);
    if (slot < 0) return {};
    const size_t offset = static_cast<size_t>(position_ % static_cast<int64_t>(block_size_));
    return {slots_[slot].data.get() + offset, block_size_ - offset};
}

bool FileStream::Read(void* out, size_t size) {
    ProcessLock lock(*this);
    if (fd_ < 0) {
        error_ = path_ + ": read after close";
        return false;
    }
    auto* dst = static_cast<uint8_t*>(out);
    const int64_t start = position_;
    while (size > 0) {
        size_t n = 0;
        if (position_ >= size_) {
            n = size;
            std::memset(dst, 0, n);
        } else {
            const int slot = ReadySlot(lock);
            if (slot < 0) {
                position_ = start;
                return false;
            }
            const size_t offset = static_cast<size_t>(position_ % static_cast<int64_t>(block_size_));
            n = std::min(size, block_size_ - offset);
            std::memcpy(dst, slots_[slot].data.get() + offset, n);
        }
        dst += n;
        size -= n;
        position_ += static_cast<int64_t>(n);
    }
    return true;
}

int FileStream::ReadySlot(ProcessLock& lock) {
    const int64_t block = position_ / static_cast<int64_t>(block_size_);
    for (;;) {
        std::unique_lock guard(mutex_);
        const int index = Request(block);
        // Queued before any wait, so the loaders move on to them as soon as they are free.
        Prefetch(block);
        Slot& slot = slots_[index];
        if (slot.state == Slot::State::kReady) return index;
        if (slot.state == Slot::State::kFailed) {
            const int error_number = slot.error;
            slot.state = Slot::State::kEmpty; // a later read tries again
            slot.block = -1;
            guard.unlock();
            SetReadError(error_number);
            return -1;
        }
        // Let other streams of the process go on while this one waits for its disk read.
        lock.Unlock();
        block_ready_.wait(guard, [&] {
            return stop_ || slot.block != block ||
                   (slot.state != Slot::State::kQueued && slot.state != Slot::State::kLoading);
        });
        const bool stopped = stop_;
        guard.unlock();
        lock.Lock();
        if (stopped) {
            error_ = path_ + ": read after close";
            return -1;
        }
    }
}

int FileStream::Request(int64_t block) {
    want_block_ = block;
    for (int i = 0; i < kSlots; ++i) {
        if (slots_[i].block == block && slots_[i].state != Slot::State::kEmpty) return i;
    }
    // Keep what lies just ahead, as far as the slots allow.
    int victim = -1;
    for (int64_t keep = kSlots - 1; victim < 0 && keep >= 0; --keep)
        victim = FreeSlot(block, block + 1 + keep);
    Queue(slots_[victim], block); // a slot is free: at most kLoaders of kSlots are loading
    return victim;
}

void FileStream::Prefetch(int64_t block) {
    for (int64_t next = block + 1; next < block + kSlots; ++next) {
        if (next * static_cast<int64_t>(block_size_) >= size_) return;
        bool have = false;
        for (const Slot& slot : slots_)
            have = have || (slot.block == next && slot.state != Slot::State::kEmpty);
        if (have) continue;
        // Never the caller's block or one nearer to it than `next`.
        const int victim = FreeSlot(want_block_, next);
        if (victim < 0) return;
        Queue(slots_[victim], next);
    }
}

int FileStream::FreeSlot(int64_t keep_from, int64_t keep_to) const {
    int found = -1;
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = slots_[i];
        if (slot.state == Slot::State::kLoading) continue;
        const bool kept =
            slot.state != Slot::State::kEmpty && slot.block >= keep_from && slot.block < keep_to;
        if (kept) continue;
        // Empty slots first, then the one farthest from what the caller needs.
        if (slot.state == Slot::State::kEmpty) return i;
        if (found < 0 || std::abs(slot.block - keep_from) > std::abs(slots_[found].block - keep_from))
            found = i;
    }
    return found;
}

void FileStream::Queue(Slot& slot, int64_t block) {
    slot.block = block;
    slot.state = Slot::State::kQueued;
    loader_wake_.notify_one();
}

void FileStream::LoaderMain() {
    std::unique_lock guard(mutex_);
    for (;;) {
        Slot* next = nullptr;
        loader_wake_.wait(guard, [&] {
            if (stop_) return true;
            // The caller's block first, then the nearest one ahead of it.
            next = nullptr;
            for (Slot& slot : slots_) {
                if (slot.state != Slot::State::kQueued) continue;
                if (next == nullptr || slot.block == want_block_ ||
                    (next->block != want_block_ && slot.block < next->block)) {
                    next = &slot;
                }
            }
            return next != nullptr;
        });
        if (stop_) return;
        next->state = Slot::State::kLoading;
        const int64_t block = next->block;
        guard.unlock();
        const int error_number = LoadBlock(next->data.get(), block);
        guard.lock();
        next->error = error_number;
        next->state = error_number == 0 ? Slot::State::kReady : Slot::State::kFailed;
        block_ready_.notify_all();
    }
}

int FileStream::LoadBlock(uint8_t* data, int64_t block) const {
    const auto block_bytes = static_cast<int64_t>(block_size_);
    const int64_t start = block * block_bytes;
    const size_t want = start >= size_ ? 0 : static_cast<size_t>(std::min(block_bytes, size_ - start));
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd_, data + got, want - got, start + static_cast<int64_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return kFileCut;
        got += static_cast<size_t>(n);
    }
    std::memset(data + got, 0, block_size_ - got);
    return 0;
}

void FileStream::SetReadError(int error_number) {
    if (error_number != kFileCut) {
        error_ = path_ + ": read failed: " + std::strerror(error_number);
        return;
    }
    struct stat info {};
    const std::string now = ::fstat(fd_, &info) == 0 ? std::to_string(info.st_size) + " bytes" : "shorter";
    error_ = path_ + ": the file was cut while it was read (" + std::to_string(size_) +
             " bytes when opened, " + now + " now)";
}

bool ReadAt(FileStream& stream, int64_t offset, void* out, size_t size) {
    return stream.Seek(offset, FileStream::Origin::kStart) && stream.Read(out, size);
}

} // namespace audio_input
