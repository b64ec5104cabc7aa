// The output file of the outside tools (wav2voq, voq2wav, jov2voq): it appears under its final
// name whole or not at all. On Linux it is written as an unnamed file in the destination folder
// and linked into place at the end, so that no death of the process (kill -9, a crash) leaves
// anything behind; where the file system refuses unnamed files, a named temporary beside the
// final name is the fallback, removed on failure and on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace outside_tool {

// A file written where nothing exists under its final name until Commit() puts it there.
// An existing regular file (or a symbolic link, which is replaced and not followed) at the
// final name is replaced only by the complete new file. A pipe or a device given as the
// final name (/dev/null, /dev/stdout, a FIFO) is written into directly, and a folder is refused:
// nothing but a regular file is ever renamed over.
// Writes are buffered; the buffers are allocated once, at Create(). With write-behind, a
// thread of the file writes one full buffer while the caller fills the other, so that
// producing the bytes and handing them to the system overlap.
// The first Create() of a process makes a write past the file-size limit fail with EFBIG
// (reported like any failed write) instead of ending the process by SIGXFSZ.
class OutputFile {
  public:
    // How the file is kept until Commit().
    enum class Naming {
        kUnnamed, // an unnamed file where the file system has them, else a named temporary
        kNamed,   // always a named temporary beside the final name
    };

    // Whether the file can be read back before Commit() (to be checked and corrected in place).
    enum class Access {
        kWriteOnly,
        kReadWrite,
    };

    OutputFile() = default;
    ~OutputFile(); // discards the file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file for `final_path`, with a write buffer of `buffer_bytes` (two with
    // `write_behind`). False with Error() set when it cannot.
    [[nodiscard]] bool Create(const std::string& final_path, std::size_t buffer_bytes = std::size_t{1} << 20,
                              bool write_behind = false, Naming naming = Naming::kUnnamed,
                              Access access = Access::kWriteOnly);
    [[nodiscard]] bool Write(const void* data, std::size_t size);
    // The free part of the write buffer, for filling in place; at least `min_bytes` long
    // (the buffer is handed on first when less is free), or empty after a failure.
    [[nodiscard]] std::span<std::uint8_t> Room(std::size_t min_bytes);
    // Takes `size` bytes of Room() as written.
    [[nodiscard]] bool Advance(std::size_t size);
    // Writes what is buffered, closes the file and puts it under its final name.
    [[nodiscard]] bool Commit();
    // Closes and drops the file; the final path is left as it was.
    void Discard();
    // Writes what is buffered, so that the file behind Descriptor() holds every byte so far.
    [[nodiscard]] bool FlushAll();
    // Puts the file under `path`, a name in the final name's folder, instead of the final
    // name (what a failed run keeps, under a name that says so); with a pipe or a device as
    // the final name nothing is kept.
    [[nodiscard]] bool CommitAs(const std::string& path);

    // The open file, for writes that bypass the buffer and for reading it back (kReadWrite);
    // -1 when none is open.
    [[nodiscard]] int Descriptor() const { return fd_; }
    // True when the final name is a pipe or a device, written into as it is.
    [[nodiscard]] bool WritesDirectly() const { return mode_ == Mode::kDirect; }

    [[nodiscard]] std::uint64_t BytesWritten() const { return written_ + buffered_; }
    [[nodiscard]] const std::string& FinalPath() const { return final_path_; }
    // True when the final name is the process's standard output (/dev/stdout, /proc/self/fd/1):
    // the tool's own lines must then go elsewhere.
    [[nodiscard]] bool WritesStandardOutput() const { return writes_stdout_; }
    // "<final path>: <what happened>" for the last failure.
    [[nodiscard]] const std::string& Error() const { return error_; }
    // The system's error number behind Error(), or 0.
    [[nodiscard]] int ErrorNumber() const { return error_number_; }

  private:
    enum class Mode {
        kClosed,
        kUnnamed, // an unnamed file in the final name's folder
        kNamed,   // temp_path_ beside the final name
        kDirect,  // the final name itself: a pipe or a device
    };

    [[nodiscard]] bool OpenUnnamed(const std::string& folder, int access_flag);
    [[nodiscard]] bool OpenNamed(int access_flag);
    // Links the unnamed file to a new temporary name beside the final one (temp_path_).
    [[nodiscard]] bool LinkNamed();
    // Moves temp_path_ onto the final name, which may hold only a regular file or a link.
    [[nodiscard]] bool RenameIntoPlace();
    void RemoveTemporary();
    // Hands the buffered bytes on: written at once, or given to the writer thread.
    [[nodiscard]] bool Flush();
    [[nodiscard]] bool WriteAll(const std::uint8_t* data, std::size_t size);
    // Waits until the writer thread has nothing in hand; false when a write of it failed.
    [[nodiscard]] bool WaitWriter();
    void StopWriter();
    void WriterMain();
    bool Fail(const std::string& what, int error_number);

    int fd_ = -1;
    Mode mode_ = Mode::kClosed;
    bool writes_stdout_ = false;
    bool write_behind_ = false;
    std::vector<std::uint8_t> spare_; // the buffer in the writer thread's hands
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t handed_ = 0; // bytes of spare_ the writer is to write; 0 when idle
    bool stop_ = false;
    int writer_errno_ = 0;
    std::string final_path_;
    std::string temp_path_; // a named temporary that exists, or empty
    int temp_slot_ = -1;    // its entry for the signal handler, or -1
    std::vector<std::uint8_t> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t written_ = 0; // bytes already handed to the file
    std::string error_;
    int error_number_ = 0;
};

// True when `output` names a regular file that is `other` (the same device and inode, under
// whatever name): writing the output would take the place of that file. A link at `output`
// is not followed, as it is replaced rather than written through.
[[nodiscard]] bool OutputIsFile(const std::string& output, const std::string& other);

} // namespace outside_tool
