/*
 * Checks the finished container and repairs it, through the descriptor when one is open and
 * otherwise by path, and turns every result but kOk into kExitVerify.
 */
#include "tools/wav2jov/written_file.h"

#include "jov/jov_verify.h"
#include "tools/wav2jov/command_line.h"

namespace wav2jov {

int CheckWrittenFile(int fd, const std::string& path, std::FILE* out) {
    const JovVerifyResult result =
        fd >= 0 ? JOV_VerifyAndRepairOpen(fd, /*out=*/nullptr) : JOV_VerifyAndRepair(path, /*out=*/nullptr);
    if (result == JovVerifyResult::kOk) return kExitOk;
    std::fprintf(out, "\nError: The written file does not verify: %s\n", path.c_str());
    std::fflush(out);
    return kExitVerify;
}

} // namespace wav2jov
