// What the parts of libsondrel share: the statuses' texts, the last failed open of a thread,
// the key's checks, and the bytes of a file read by path, by descriptor or through callbacks.
#pragma once

#include "jov/jov_reader.h"

#include <sondrel/sondrel.h>

#include <cstdint>
#include <memory>
#include <string>

namespace sondrel_lib {

// The text of the last open that failed on this thread, for sondrel_last_error(NULL).
void SetOpenError(const std::string& text);
[[nodiscard]] const std::string& OpenError();
// Sets *status (when given) and the thread's open error; returns null for the caller.
template <class T> T* FailOpen(int* status, int code, const std::string& text) {
    if (status != nullptr) *status = code;
    SetOpenError(text);
    return nullptr;
}

// Empty when `key` (not null) has a usable length, else what is wrong.
[[nodiscard]] std::string CheckKey(const char* key);

// The system's text of an error number (thread-safe).
[[nodiscard]] std::string SystemText(int error);

// The bytes of an open file; the reader of containers reads through it too.
class ByteSource final : public JovByteSource {
  public:
    ~ByteSource() override;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Null with `error` set when the file cannot be opened or is no regular file.
    [[nodiscard]] static std::unique_ptr<ByteSource> FromPath(const char* path, std::string& error);
    // The descriptor stays the caller's.
    [[nodiscard]] static std::unique_ptr<ByteSource> FromFd(int fd, std::string& error);
    [[nodiscard]] static std::unique_ptr<ByteSource> FromIo(const sondrel_io& io, void* user,
                                                            std::string& error);

    [[nodiscard]] bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t len) override;
    [[nodiscard]] std::uint64_t Size() const override { return size_; }
    // How the file is named in messages: its path, "descriptor N" or "the caller's stream".
    [[nodiscard]] const std::string& name() const { return name_; }
    // Why the last ReadAt failed.
    [[nodiscard]] const std::string& error() const { return error_; }

  private:
    ByteSource() = default;
    int fd_ = -1;
    bool owned_ = false;
    sondrel_io io_{};
    void* user_ = nullptr;
    std::uint64_t size_ = 0;
    std::string name_;
    std::string error_;
};

} // namespace sondrel_lib
