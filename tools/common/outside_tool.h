// What the three outside tools (wav2voq, voq2wav, jov2voq) share: an output file that appears
// under its final name only once it is complete, the scramble key option, and the form of their
// error lines ("<tool>: <file>: <what happened>" on standard error).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace outside_tool {

// A file written under a temporary name in the folder of its final path and renamed onto the
// final path by Commit(). Until then nothing exists under the final name, so a failed or
// interrupted run never leaves a half-written file where a caller looks for the result.
// Writes are buffered; the buffers are allocated once, at Create(). With write-behind, a
// thread of the file writes one full buffer while the caller fills the other, so that
// producing the bytes and handing them to the system overlap.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // discards the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `final_path`, with a write buffer of `buffer_bytes`
    // (two with `write_behind`). False with Error() set when it cannot.
    [[nodiscard]] bool Create(const std::string& final_path, std::size_t buffer_bytes = std::size_t{1} << 20,
                              bool write_behind = false);
    [[nodiscard]] bool Write(const void* data, std::size_t size);
    // The free part of the write buffer, for filling in place; at least `min_bytes` long
    // (the buffer is handed on first when less is free), or empty after a failure.
    [[nodiscard]] std::span<std::uint8_t> Room(std::size_t min_bytes);
    // Takes `size` bytes of Room() as written.
    [[nodiscard]] bool Advance(std::size_t size);
    // Writes what is buffered, closes and renames the file onto its final path.
    [[nodiscard]] bool Commit();
    // Closes and removes the temporary file; the final path is left as it was.
    void Discard();

    [[nodiscard]] std::uint64_t BytesWritten() const { return written_ + buffered_; }
    [[nodiscard]] const std::string& FinalPath() const { return final_path_; }
    // "<final path>: <what happened>" for the last failure.
    [[nodiscard]] const std::string& Error() const { return error_; }

  private:
    // Hands the buffered bytes on: written at once, or given to the writer thread.
    [[nodiscard]] bool Flush();
    [[nodiscard]] bool WriteAll(const std::uint8_t* data, std::size_t size);
    // Waits until the writer thread has nothing in hand; false when a write of it failed.
    [[nodiscard]] bool WaitWriter();
    void StopWriter();
    void WriterMain();
    bool Fail(const std::string& what, int error_number);

    int fd_ = -1;
    bool write_behind_ = false;
    std::vector<std::uint8_t> spare_; // the buffer in the writer thread's hands
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t handed_ = 0; // bytes of spare_ the writer is to write; 0 when idle
    bool stop_ = false;
    int writer_errno_ = 0;
    std::string final_path_;
    std::string temp_path_;
    std::vector<std::uint8_t> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t written_ = 0; // bytes already handed to the file
    std::string error_;
};

// The key option of wav2voq and voq2wav, written like WAV2JOV's: "-key=" (any case) and the key
// text, 3 to 254 characters.
enum class KeyOption {
    kNotKey,   // the argument is not a key option
    kOk,       // `key` holds the key text
    kTooShort, // fewer than 3 characters
    kTooLong,  // 255 characters or more
};
[[nodiscard]] KeyOption ParseKeyOption(std::string_view arg, std::string& key);

// What went wrong with a key option, for the error line ("key string is too short: -key=ab");
// empty for kOk and kNotKey.
[[nodiscard]] std::string KeyOptionError(KeyOption result, std::string_view arg);

// Exit statuses: 0 is success only.
inline constexpr int kExitFailed = 1; // the conversion failed
inline constexpr int kExitUsage = 2;  // the command line was not understood

// "--help", "-h" or "-?" as the first argument prints `usage` to standard output and gives 0;
// fewer than `paths` arguments print it to standard error and give kExitUsage. Nothing (go on)
// otherwise.
[[nodiscard]] std::optional<int> CheckUsage(int argc, char** argv, int paths, std::string_view usage);

// Prints "<tool>: <message>" and a line end to standard error.
void PrintError(std::string_view tool, std::string_view message);

} // namespace outside_tool
