// Test helpers: a fresh folder per test, and the text a function prints to a stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tool_test {

class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tool-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir;
};

// Calls print(stream) and gives what it wrote.
template <typename Print>
std::string Printed(Print print) {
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
