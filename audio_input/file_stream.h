// Buffered read-only file stream under the audio file reader. The file is read in 1 MiB-aligned blocks
// by a loader thread of the stream, one block ahead of the reader, so that decoding and disk reads
// overlap; the reader only waits when it outruns the loader.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>

namespace audio_input {

class FileStream {
  public:
    enum class Origin { kStart, kCurrent, kEnd };

    static constexpr size_t kBlockSize = size_t{1} << 20; // bytes per loaded block, aligned in the file

    // Opens an existing regular file for shared reading. On failure gives null and, when `error` is
    // given, a message naming the file ("<path>: <what happened>").
    [[nodiscard]] static std::unique_ptr<FileStream> Open(const std::string& path, std::string* error = nullptr);

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream(); // closes

    // Copies `size` bytes from the position and advances it. Bytes beyond the end of the file read as
    // 0. False only when the file could not be read (see Error()); the position is then unchanged.
    [[nodiscard]] bool Read(void* out, size_t size);

    // Zero-copy read: the bytes from the position to the end of its block (at least one byte; past
    // the end of the file, zeros), without advancing. The view stays valid until the next call on
    // this stream. Empty only when the file could not be read.
    [[nodiscard]] std::span<const uint8_t> Window();

    // Moves the position; starts loading the block it enters. False (position unchanged) when the
    // new position would be negative or out of the 64-bit range.
    [[nodiscard]] bool Seek(int64_t offset, Origin origin);

    [[nodiscard]] int64_t Tell() const;
    [[nodiscard]] int64_t Size() const; // bytes of the file when it was opened
    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] const std::string& Error() const { return error_; } // last read failure, or empty

    // Stops the loader and closes the file; later reads fail. The destructor calls it.
    void Close();

  private:
    // The stream layer's one process-wide lock: every stream operation of the process holds it for
    // its own bookkeeping and copying. It is never held while waiting for a loader or by a loader,
    // so it is contended only when several threads use streams at the same moment.
    class ProcessLock;

    // Block buffers start on a page: the kernel's copy into a buffer that is not even 64-byte
    // aligned runs several times slower.
    static constexpr size_t kBufferAlignment = 4096;
    struct AlignedFree {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kBufferAlignment}); }
    };
    struct Slot {
        std::unique_ptr<uint8_t[], AlignedFree> data;
        int64_t block = -1;
        enum class State { kEmpty, kQueued, kLoading, kReady, kFailed } state = State::kEmpty;
        int error = 0; // errno of a failed load
    };

    FileStream(int fd, std::string path, int64_t size);

    // Index of the slot that holds the block of the position, ready or failed; waits for its loader.
    // Called under the process lock, which it drops while it waits.
    [[nodiscard]] int ReadySlot(ProcessLock& lock);
    // Queues `block` (and the one after it) for loading unless a slot already has it. Needs mutex_.
    int Request(int64_t block);
    void Prefetch(int64_t block);
    void LoaderMain();
    [[nodiscard]] int LoadBlock(uint8_t* data, int64_t block) const; // 0 or errno
    void SetReadError(int error_number);

    const std::string path_;
    const int64_t size_;
    int fd_ = -1;
    int64_t position_ = 0;
    std::string error_;

    std::mutex mutex_; // guards slots_, want_block_, stop_ between the caller and the loader
    std::condition_variable loader_wake_;
    std::condition_variable block_ready_;
    Slot slots_[2];
    int64_t want_block_ = -1; // the block the caller needs now: the loader takes it first
    bool stop_ = false;
    std::thread loader_;
};

// Reads `size` bytes at `offset` (seek from the start, then read).
[[nodiscard]] bool ReadAt(FileStream& stream, int64_t offset, void* out, size_t size);

} // namespace audio_input
