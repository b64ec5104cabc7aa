// The JOV header reader on arbitrary files: the file header parser on the input and
// on exact-size prefixes, the element-head parser at every offset, and the reader's
// header check through its file source, on a memory file (memfd) of the input.
#include "jov/jov_format.h"
#include "jov/jov_reader.h"

#include "../common/memory_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::MemoryFile file("jov_header");

    JovHeaderInfo info;
    const int r = JOV_ReadFileHeader(data, size, &info);
    if (r > 0 && static_cast<std::size_t>(r) > size) fuzzsupport::Fail("header length beyond the bytes read");
    // A header cut just short of its signature must be refused without reading past the cut.
    if (size >= JOV_FILE_HEADER_SIZE) {
        const std::size_t cut = JOV_FILE_HEADER_SIZE - 1 - data[0] % 16;
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[cut]);
        std::memcpy(copy.get(), data, cut);
        if (JOV_ReadFileHeader(copy.get(), cut, &info) > 0) fuzzsupport::Fail("a cut header was accepted");
    }
    for (std::size_t at = 0; at < size && at < 4096; ++at) {
        JovElementHead head;
        if (JOV_ParseElementHead(data + at, size - at, &head) == 0 && head.size < JOV_PACKET_HEAD_SIZE) {
            fuzzsupport::Fail("an element shorter than its head");
        }
    }

    file.Write(data, size);
    JovFileSource source;
    std::string error;
    if (!source.Open(file.path(), &error)) fuzzsupport::Fail("the memory file does not open");
    if (source.Size() != size) fuzzsupport::Fail("file source size differs from the file");
    JovReader reader(source, "fuzz.jov");
    if (reader.ReadHeader()) {
        const JovHeaderInfo& h = reader.header();
        if (h.phrase_count < 1 || h.phrase_count > JOV_MAX_PHRASES || h.track_count < 1 ||
            h.track_count > JOV_MAX_TRACKS) {
            fuzzsupport::Fail("the reader accepted counts beyond the limits");
        }
    } else if (reader.error().empty()) {
        fuzzsupport::Fail("a refused header without a message");
    }
    return 0;
}
