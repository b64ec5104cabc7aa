// Buffered read-only file stream under the audio file reader. The file is read in aligned blocks (1 MiB
// unless the opener asks for less) by loader threads of the stream, up to two blocks ahead of the
// reader, so that decoding and disk reads overlap; the reader only waits when it outruns the loaders.
// Two loaders, because on the machines we measured one loader's copy into buffers that another core
// then reads was slower than the reader's conversion; with two, the reader sets the pace. A process
// that reads many files at once asks for smaller blocks, so that its memory stays flat.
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

    static constexpr size_t kBlockSize = size_t{1} << 20;     // bytes per loaded block, aligned in the file
    static constexpr size_t kMinBlockSize = size_t{64} << 10; // the smallest block a stream reads in
    static constexpr int kSlots = 3; // blocks a stream holds: one for the reader, one per loader

    // Opens an existing regular file for shared reading, in blocks of `block_size` bytes (brought into
    // kMinBlockSize..kBlockSize and down to a multiple of 4096). On failure gives null and, when
    // `error` is given, a message naming the file ("<path>: <what happened>").
    [[nodiscard]] static std::unique_ptr<FileStream>
    Open(const std::string& path, std::string* error = nullptr, size_t block_size = kBlockSize);

    // The largest block size, a power of two, whose kSlots blocks fit in `budget` bytes; never less
    // than kMinBlockSize.
    [[nodiscard]] static size_t BlockSizeWithin(size_t budget);

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream(); // closes

    // Copies `size` bytes from the position and advances it. Bytes beyond the end of the file (its
    // size when it was opened) read as 0. False when the file could not be read, also when it has
    // become shorter since it was opened (see Error()); the position is then unchanged.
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
    [[nodiscard]] size_t BlockSize() const { return block_size_; }
    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] const std::string& Error() const { return error_; } // last read failure, or empty

    // Stops the loaders and closes the file; later reads fail. The destructor calls it.
    void Close();

  private:
    // The lock every operation of the stream holds for its own bookkeeping and copying. It is
    // never held while waiting for a loader or by a loader. One per stream, not one for the
    // process: the encode engine reads its tracks on several threads at once, and one lock for
    // all streams would make them take turns.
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

    FileStream(int fd, std::string path, int64_t size, size_t block_size);

    // Index of the slot that holds the block of the position, ready or failed; waits for its loader.
    // Called under the process lock, which it drops while it waits.
    [[nodiscard]] int ReadySlot(ProcessLock& lock);
    // Queues `block` for loading unless a slot already has it, and makes it the block the loaders
    // take first; gives its slot. Needs mutex_.
    int Request(int64_t block);
    // Queues the blocks after `block` that fit into the slots. Needs mutex_.
    void Prefetch(int64_t block);
    // A slot that may be given a new block: not loading, and not holding a block in [keep_from,
    // keep_to). -1 when there is none. Needs mutex_.
    [[nodiscard]] int FreeSlot(int64_t keep_from, int64_t keep_to) const;
    void Queue(Slot& slot, int64_t block);
    void LoaderMain();
    void StopLoaders();
    [[nodiscard]] int LoadBlock(uint8_t* data, int64_t block) const; // 0, errno, or kFileCut
    void SetReadError(int error_number);

    const std::string path_;
    const int64_t size_;
    const size_t block_size_;
    int fd_ = -1;
    int64_t position_ = 0;
    std::string error_;

    static constexpr int kLoaders = 2;
    static_assert(kSlots == kLoaders + 1, "one slot for the reader while every loader fills one");

    std::mutex mutex_; // guards slots_, want_block_, stop_ between the caller and the loaders
    mutable std::mutex operation_mutex_; // the ProcessLock's
    std::condition_variable loader_wake_;
    std::condition_variable block_ready_;
    Slot slots_[kSlots];
    int64_t want_block_ = -1; // the block the caller needs now: the loaders take it first
    bool stop_ = false;
    std::thread loaders_[kLoaders];
};

// Reads `size` bytes at `offset` (seek from the start, then read).
[[nodiscard]] bool ReadAt(FileStream& stream, int64_t offset, void* out, size_t size);

} // namespace audio_input
