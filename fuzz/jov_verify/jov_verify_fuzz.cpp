// The verification and repair of a written JOV file, on a copy of the input in a
// memory file (memfd), which it may rewrite. It promises to leave the file as it was
// unless it succeeds, and a repaired table must verify again without a change.
#include "jov/jov_verify.h"

#include "../common/memory_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::MemoryFile file("jov_verify");
    static std::FILE* progress = std::fopen("/dev/null", "w");

    file.Write(data, size);
    const JovVerifyResult first = JOV_VerifyAndRepair(file.path(), progress);
    const std::vector<std::uint8_t> after = file.Read();
    if (first != JovVerifyResult::kOk) {
        if (after.size() != size || (size > 0 && !std::equal(after.begin(), after.end(), data))) {
            fuzzsupport::Fail("a failed verification changed the file");
        }
        return 0;
    }
    if (after.size() != size) fuzzsupport::Fail("the repair changed the file's length");
    if (JOV_VerifyAndRepair(file.path(), progress) != JovVerifyResult::kOk) {
        fuzzsupport::Fail("a repaired file does not verify again");
    }
    if (file.Read() != after) fuzzsupport::Fail("a repaired file changed on the second verification");
    return 0;
}
