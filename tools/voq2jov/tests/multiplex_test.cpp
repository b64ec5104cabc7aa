// The multiplexing run in-process, where the host driver's reads can be made to fail:
// a VOQ file whose reading fails after it was opened ends the run with a message.
#include "tools/voq2jov/multiplex.h"

#include "jov/jov_mux.h"
#include "runtime/file_system.h"
#include "runtime/host_file_driver.h"
#include "runtime/player.h"
#include "voq/voq_format.h"

#include "tests/support/temp_dir.h"
#include "tests/support/voq_stream.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace voq2jov {
namespace {

using tool_test::Printed;
using tool_test::TempDirTest;

// Runs Multiplex in the test's own process on one valid mono file, with the host driver's reads
// replaced by a function that fails each call with EIO. The fixture brings up the file system,
// then the player library, then the engine, and takes them down in the opposite order. The test
// matches the end of the printed text, which has to name the input file and the kept partial
// output.
ssize_t failing_pread(int, void*, std::size_t, off_t) {
    errno = EIO;
    return -1;
}

class MultiplexRun : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetupFileSystem(nullptr);
        voqt_Init();
        JOVQLE_Init();
    }
    // The read function is put back here and not in the test body, so it is restored even when an
    // ASSERT leaves the test early.
    void TearDown() override {
        hostfs_SetPreadForTest(nullptr);
        JOVQLE_Finish();
        voqt_Finish();
        ShutdownFileSystem();
        TempDirTest::TearDown();
    }
};

TEST_F(MultiplexRun, ReadFailureAfterOpenEndsTheRun) {
    voq::HeaderFields h;
    h.channels = 1;
    h.sample_rate = 32000;
    h.total_samples = 3200;
    const std::string name = dir + "/a.voq";
    ASSERT_TRUE(voq_test::WriteStreamFile(
        name, voq_test::RandomStream(h.channels, h.sample_rate, h.total_samples, /*seed=*/1)));

    VoqList list;
    list.tracks = 1;
    list.phrases = 1;
    list.names = {{name}};
    RunTables tables;
    tables.files = {{VoqMeasure{1, h.total_samples, h.sample_rate}}};
    // Installed only after the file is on disk. The list and tables are filled by hand, so neither
    // the list reader nor the measuring step runs before Multiplex.
    hostfs_SetPreadForTest(&failing_pread);
    const std::string printed = Printed([&](std::FILE* out) {
        EXPECT_FALSE(Multiplex(dir + "/list.lst", list, tables, dir + "/out.jov", out));
    });
    EXPECT_TRUE(printed.ends_with("\nJOVFED_Multiplex:can't read '" + name +
                                  "'\nThe partial JOV file is kept as '" + dir + "/out.jov.partial'\n"))
        << printed;
}

} // namespace
} // namespace voq2jov
