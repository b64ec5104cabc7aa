#include "tools/common/outside_tool.h"

#include "platform/os/fd_io.h"
#include "voq/scramble_key.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace outside_tool {

namespace {

// 0, or the errno of the failed write.
[[nodiscard]] int WriteFd(int fd, const std::uint8_t* data, std::size_t size) {
    return sondrel::os::WriteAll(fd, data, size);
}

[[nodiscard]] char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i]) return false;
    }
    return true;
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

} // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Fail(const std::string& what, int error_number) {
    error_ = final_path_ + ": " + what;
    if (error_number != 0) error_ += std::string(": ") + std::strerror(error_number);
    return false;
}

bool OutputFile::Create(const std::string& final_path, std::size_t buffer_bytes, bool write_behind) {
    Discard();
    final_path_ = final_path;
    error_.clear();
    static std::atomic<unsigned> counter{0};
    // A name of our own beside the final one, so the rename stays inside one file system;
    // O_EXCL never takes over a file that someone else put there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path_ =
            TemporaryPath(final_path, ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        fd_ = open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST) {
            const int e = errno;
            temp_path_.clear();
            return Fail("cannot create the output file", e);
        }
    }
    if (fd_ < 0) {
        temp_path_.clear();
        return Fail("cannot create the output file", EEXIST);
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
        writer_ = std::thread(&OutputFile::WriterMain, this);
    }
    return true;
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

bool OutputFile::Commit() {
    if (fd_ < 0) return Fail("the output file is not open", 0);
    const bool flushed = Flush() && (!write_behind_ || WaitWriter());
    StopWriter();
    if (!flushed) return false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
        return Fail("cannot write the output file", e);
    }
    if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
        return Fail("cannot put the output file in place", e);
    }
    temp_path_.clear();
    return true;
}

void OutputFile::Discard() {
    StopWriter();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    buffered_ = 0;
}

KeyOption ParseKeyOption(std::string_view arg, std::string& key) {
    constexpr std::string_view kPrefix = "-key=";
    if (!StartsWithNoCase(arg, kPrefix)) return KeyOption::kNotKey;
    const std::string_view text = arg.substr(kPrefix.size());
    if (text.size() < voq::kKeyMinLength) return KeyOption::kTooShort;
    if (text.size() > voq::kKeyMaxLength) return KeyOption::kTooLong;
    key.assign(text);
    return KeyOption::kOk;
}

std::string KeyOptionError(KeyOption result, std::string_view arg) {
    switch (result) {
    case KeyOption::kTooShort:
        return "key string is too short: " + std::string(arg);
    case KeyOption::kTooLong:
        return "key string is too long: " + std::string(arg);
    case KeyOption::kOk:
    case KeyOption::kNotKey:
        break;
    }
    return {};
}

std::optional<int> CheckUsage(int argc, char** argv, int paths, std::string_view usage) {
    if (argc >= 2) {
        const std::string_view first = argv[1];
        if (first == "--help" || first == "-h" || first == "-?") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
    }
    if (argc < paths + 1) {
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return kExitUsage;
    }
    return std::nullopt;
}

void PrintError(std::string_view tool, std::string_view message) {
    // Standard output is buffered when it goes to a pipe: what was printed there comes first,
    // so a reader of both streams in one pipe sees the lines in the order they were made.
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(tool.size()), tool.data(),
                 static_cast<int>(message.size()), message.data());
}

} // namespace outside_tool
