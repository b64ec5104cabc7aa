// Helpers of the file access tests: a private temporary folder with real files, a
// fixture that runs the runtime and the file system around each test, a read hook
// for the host driver that can hold the worker or fail a read, and a few ways to
// drive the stack by hand.
#pragma once

#include "runtime/file_stack.h"
#include "runtime/file_system.h"
#include "runtime/host_file_driver.h"
#include "runtime/hubs.h"
#include "runtime/player.h"

#include "error_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "sondrel-fs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The byte at file position i: position-dependent, so shifted, lost or doubled bytes show.
inline std::uint8_t PatternByte(std::int64_t i) {
    return static_cast<std::uint8_t>((i * 7 + (i >> 11) * 13) ^ 0x5A);
}

inline std::vector<std::uint8_t> Pattern(std::size_t bytes) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = PatternByte(static_cast<std::int64_t>(i));
    return v;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The runtime and the file system around one test; errors collects every text.
class FileStackTest : public ::testing::Test {
  public:
    void SetUp() override {
        voqt_Init();
        SetupFileSystem(nullptr);
    }
    void TearDown() override {
        hostfs_SetPreadForTest(nullptr);
        voqt_Finish();
        ShutdownFileSystem();
    }

    // One full file-system server tick.
    static void Tick() { voqt_exec_fssvr(nullptr); }
    // Ticks until the condition holds; false after many ticks without it.
    template <typename Cond> static bool TickUntil(Cond cond) {
        for (int i = 0; i < 2000000; ++i) {
            if (cond()) return true;
            Tick();
        }
        return cond();
    }

  protected:
    ErrorCapture errors;
    TempFolder dir;
};

// A read hook for the worker: holds every read until released, or fails reads.
class ReadHook {
  public:
    ReadHook() {
        instance_ = this;
        hostfs_SetPreadForTest(&ReadHook::read);
    }
    ~ReadHook() {
        release();
        hostfs_SetPreadForTest(nullptr);
        instance_ = nullptr;
    }
    ReadHook(const ReadHook&) = delete;
    ReadHook& operator=(const ReadHook&) = delete;

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    // Reads that reach this byte offset fail with EIO (-1: none fail).
    void fail_from(std::int64_t offset) { fail_from_.store(offset); }
    // True once a read has reached the hook while held.
    [[nodiscard]] bool waiting() const { return waiting_.load(); }

  private:
    static ssize_t read(int fd, void* buffer, std::size_t bytes, off_t offset) {
        ReadHook* self = instance_;
        {
            std::unique_lock lock(self->mutex_);
            self->waiting_.store(self->held_);
            self->cv_.wait(lock, [self] { return !self->held_; });
            self->waiting_.store(false);
        }
        const std::int64_t fail = self->fail_from_.load();
        if (fail >= 0 && offset + static_cast<std::int64_t>(bytes) > fail) {
            errno = EIO;
            return -1;
        }
        return ::pread(fd, buffer, bytes, offset);
    }

    static inline ReadHook* instance_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    std::atomic<bool> waiting_{false};
    std::atomic<std::int64_t> fail_from_{-1};
};
