// VOQ2JOV: packs the VOQ files of a list, arranged as tracks and phrases, into one JOV
// file, then verifies and repairs the file's phrase table.
//   voq2jov <voq list file> <output jov file>
#include "jov/jov_mux.h"
#include "platform/os/standard_descriptors.h"
#include "runtime/file_system.h"
#include "runtime/player.h"
#include "sondrel/version.h"
#include "tools/common/standard_options.h"
#include "tools/voq2jov/console.h"
#include "tools/voq2jov/list_file.h"
#include "tools/voq2jov/measure.h"
#include "tools/voq2jov/multiplex.h"
#include "tools/voq2jov/output_name.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// Ends the process. The file system is shut down on the way out: its workers wait for
// requests until they are told to stop, and the process could not end while they wait.
int Leave(int status) {
    ShutdownFileSystem();
    return status;
}

} // namespace

int main(int given_argc, char** given_argv) {
    // Before anything is opened: a closed 1 would make the output file the console.
    if (!sondrel::os::OpenStandardDescriptors()) return 1;
    tools_common::Arguments arguments = tools_common::EndOfOptions(given_argc, given_argv);
    const int argc = arguments.argc;
    char** argv = arguments.argv.data();
    using namespace voq2jov;
    // A write past the file-size limit fails like any other write ("can't write file").
    std::signal(SIGXFSZ, SIG_IGN);
    if (!arguments.ended && tools_common::PrintedVersion("voq2jov", argc, argv)) return 0;
    SetupFileSystem(nullptr);
    if (argc < 3) {
        ConsolePrint(stdout, "VOQ2JOV  VOQ to JOV multiplexer  Version %s\n", sondrel::kVersion);
        ConsolePrint(stdout, "Part of the Sondrel audio conversion suite.\n");
        ConsolePrint(stdout, "usage: jovmux <voq list file> <output jov file>\n");
        // Asked for, the usage is the run's whole output, not a failure.
        if (!arguments.ended &&
            tools_common::StandardOptionOf(argc, argv) == tools_common::StandardOption::kHelp) {
            ConsolePrint(
                stdout,
                "Each line of the list file is one track: its phrases' VOQ files, each in\n"
                "double quotes, separated by spaces. The container is verified, and repaired where it\n"
                "can be.\n"
                "Further options: -- ends the options (the two paths follow),\n"
                "--version shows the version.\n");
            return Leave(0);
        }
        return Leave(1);
    }

    VoqList list;
    switch (ReadListFile(argv[1], stdout, &list)) {
    case ListStatus::kOk:
        break;
    case ListStatus::kFailed:
        return Leave(1);
    case ListStatus::kNoLineMemory:
        return Leave(-1);
    }
    const std::string output = OutputJovName(argv[2]);
    ConsolePrint(stdout, "\nOutput JOV Filename : \"%s\"\n", output.c_str());

    RunTables tables;
    if (!MeasureVoqFiles(list, stdout, &tables)) return Leave(1);

    voqt_Init();
    JOVQLE_Init();
    if (!Multiplex(argv[1], list, tables, output, stdout)) {
        ConsolePrint(stdout, "Multiplex Error\n");
        // A person at a terminal gets to read the messages; a launching program is not held up.
        if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) (void)std::getchar();
        return Leave(1);
    }
    JOVQLE_Finish();
    voqt_Finish();
    return Leave(0);
}
