#include "tools/voq2jov/output_name.h"

#include <gtest/gtest.h>

namespace voq2jov {
namespace {

TEST(OutputJovName, LastDotOfTheFileNameOn) {
    struct Case {
        const char* argument;
        const char* name;
    };
    const Case cases[] = {
        {"out", "out.jov"},
        {"out.bin", "out.jov"},
        {"out.", "out.jov"},
        {"song.mp3.bin", "song.mp3.jov"},
        {"/tmp/Sondrelconv-ab12/song.bin", "/tmp/Sondrelconv-ab12/song.jov"},
        // A dot in a folder name is not the file's extension.
        {"./out", "./out.jov"},
        {"dir.x/out", "dir.x/out.jov"},
        {"dir.x/out.bin", "dir.x/out.jov"},
        {"AC\\DC.bin", "AC\\DC.jov"}, // a backslash is part of the name here
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputJovName(c.argument), c.name) << c.argument;
}

} // namespace
} // namespace voq2jov
