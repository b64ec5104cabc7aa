// The check of the written container that ends a run: the same verification and repair
// as the multiplexer tool's, on crafted files, without its progress marks, and exit -7
// with a message naming the file when the file does not verify.
#include "tools/wav2jov/written_file.h"

#include "jov/jov_format.h"
#include "jov/tests/jov_test_support.h"
#include "tests/support/temp_dir.h"
#include "tools/wav2jov/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wav2jov {
namespace {

using jovtest::Bytes;

class WrittenFile : public tool_test::TempDirTest {};

TEST_F(WrittenFile, RepairsQuietlyOrEndsWithTheVerifyStatus) {
    enum class Damage { kNone, kPhrase1Missing, kFolder };
    struct Case {
        const char* name;
        jovtest::PhraseLayout layout;
        Damage damage;
        int status;
    };
    const Case cases[] = {
        {"every phrase where the table says", {{3, 2, 4}, {3, 6, 8}}, Damage::kNone, kExitOk},
        {"phrase 1 a sector late", {{3, 2, 4}, {3, 5, 7}}, Damage::kNone, kExitOk},
        {"phrase 1 nowhere after its offset", {{2, 2}, {3, 5}}, Damage::kPhrase1Missing, kExitVerify},
        {"a folder in place of the file", {}, Damage::kFolder, kExitVerify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        std::vector<std::int64_t> real;
        Bytes file;
        if (c.damage == Damage::kFolder) {
            ASSERT_TRUE(std::filesystem::create_directory(path));
        } else {
            file = jovtest::MakeLaidOutJov(c.layout, &real);
            if (c.damage == Damage::kPhrase1Missing) file[static_cast<std::size_t>(real[1])] = 'X';
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }

        int status = 0;
        const std::string printed =
            tool_test::Printed([&](std::FILE* out) { status = CheckWrittenFile(/*fd=*/-1, path, out); });
        EXPECT_EQ(status, c.status);
        // The repair's marks are the multiplexer tool's console output, not this tool's.
        EXPECT_EQ(printed,
                  c.status == kExitOk ? "" : "\nError: The written file does not verify: " + path + "\n");
        if (c.damage == Damage::kFolder) continue;

        std::ifstream in(path, std::ios::binary);
        const Bytes after((std::istreambuf_iterator<char>(in)), {});
        if (c.status != kExitOk) {
            EXPECT_TRUE(after == file) << "a file that does not verify keeps what was written";
            continue;
        }
        JovHeaderInfo info;
        ASSERT_GT(JOV_ReadFileHeader(after.data(), after.size(), &info), 0);
        ASSERT_EQ(static_cast<std::size_t>(info.phrase_count), real.size());
        for (std::size_t i = 0; i < real.size(); ++i)
            EXPECT_EQ(info.phrases[i].offset, real[i]) << "phrase " << i;
    }
}

} // namespace
} // namespace wav2jov
