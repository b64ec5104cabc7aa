// Every file of the damaged-file corpus through the library: a failure gives a status and a
// text that names the file, never a crash or a leak (the sanitizer build runs this too), and a
// stream or container reads to its end exactly when its tool (voq2wav, jov2voq) takes it.
#include "lib/tests/lib_test_support.h"

#include <sondrel/sondrel.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// 0 when the whole file was read, else the first failure's status.
int ReadThrough(const std::string& path, std::string& text) {
    int status = 1;
    sondrel_file* f = sondrel_open(path.c_str(), nullptr, &status);
    if (f == nullptr) {
        text = sondrel_last_error(nullptr);
        return status;
    }
    EXPECT_EQ(status, SONDREL_OK);
    sondrel_info info{};
    EXPECT_EQ(sondrel_get_info(f, &info), SONDREL_OK);
    std::vector<std::int16_t> frames(4096 * 2);
    std::int64_t total = 0, n = 0;
    for (int t = 0; t < info.tracks && n >= 0; ++t) {
        if (sondrel_select(f, t, -1) != SONDREL_OK) break;
        while ((n = sondrel_read_s16(f, frames.data(), 4096)) > 0)
            total += n;
    }
    text = sondrel_last_error(f);
    sondrel_close(f);
    return n < 0 ? static_cast<int>(n) : SONDREL_OK;
}

TEST(LibraryBadFiles, EveryFileGivesAStatusAndAText) {
    tool_test::TempDir dir;
    const fs::path corpus = fs::path(SONDREL_SOURCE_DIR) / "tests/bad-files/files";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        SCOPED_TRACE(path);
        ++files;
        std::string text;
        const int status = ReadThrough(path, text);
        bool tool_takes_it = false;
        if (ext == ".voq") {
            tool_takes_it =
                tool_test::RunProgram(tool_test::Tool("voq2wav"), {path, dir.File("out.wav")}).status == 0;
        } else if (ext == ".jov") {
            tool_takes_it = tool_test::RunProgram(tool_test::Tool("jov2voq"), {path}, dir.Path()).status == 0;
        }
        EXPECT_EQ(status == SONDREL_OK, tool_takes_it) << sondrel_strerror(status) << ": " << text;
        if (status != SONDREL_OK) {
            EXPECT_LT(status, 0);
            EXPECT_NE(text.find(entry.path().filename().string()), std::string::npos) << text;
        }
    }
    EXPECT_GT(files, 0) << "no corpus in " << corpus;
}

} // namespace
