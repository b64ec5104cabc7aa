// VOQ stream headers from arbitrary bytes: the basic-field decoder, every optional-field
// reader, the multiplexer's pre-mux check and the stream decoder's header parser, each
// on the input and on every shorter prefix up to the header's own length, so a reader
// that trusts an offset inside the header reads past the bytes it was given.
#include "jov/jov_fit.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace {

void ReadAll(const std::uint8_t* p, std::size_t n) {
    VoqHeaderInfo info;
    (void)VOQ_DecodeHeaderInfo(p, n, &info);
    std::uint16_t cutoff = 0;
    (void)VOQ_GetCutoff(p, n, &cutoff);
    std::uint8_t version = 0, flags = 0;
    (void)VOQ_GetVersion(p, n, &version, &flags);
    std::int16_t history[4];
    (void)VOQ_GetHistory(p, n, history);
    VoqLoopInfo loop;
    (void)VOQ_GetLoopInfo(p, n, &loop);
    VoqAinfInfo ainf;
    (void)VOQ_GetAinfInfo(p, n, &ainf);
    std::uint32_t footer = 0;
    (void)VOQ_GetFooterLength(p, n, &footer);
    for (std::uint8_t channels = 0; channels <= 2; ++channels) {
        const char* reason = nullptr;
        VoqHeaderInfo checked;
        (void)JOV_CheckVoqHeader(p, n, channels, &checked, &reason);
    }
    voq::ParsedHeader parsed;
    (void)voq::ParseHeader(std::span<const std::uint8_t>(p, n), parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each prefix in a buffer of exactly its size, so ASan sees a read one byte beyond it.
    const std::size_t longest = size < 256 ? size : 256;
    for (std::size_t n = 0; n <= longest; ++n) {
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n > 0 ? n : 1]);
        if (n > 0) std::memcpy(copy.get(), data, n);
        ReadAll(copy.get(), n);
    }
    if (size > longest) ReadAll(data, size);
    return 0;
}
