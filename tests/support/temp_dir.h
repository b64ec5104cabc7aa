// Test helpers: a fresh folder per test, and the text a function prints to a stream.
// Header-only, so that the tests of every module can use them without linking more.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tool_test {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
// Throws when the folder cannot be made: a test must never write beside it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder " + pattern + ": " +
                                     std::strerror(errno));
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
    [[nodiscard]] const std::string& Path() const { return path_; }
    // Names of the entries in the folder, sorted.
    [[nodiscard]] std::vector<std::string> List() const { return ListOf(path_); }
    [[nodiscard]] static std::vector<std::string> ListOf(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

// A test whose folder is `dir`.
class TempDirTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_.emplace();
        dir = folder_->Path();
    }
    void TearDown() override { folder_.reset(); }

    std::string dir;

  private:
    std::optional<TempDir> folder_;
};

// Calls print(stream) and gives what it wrote.
template <typename Print> std::string Printed(Print print) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    print(out);
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    return printed;
}

} // namespace tool_test
