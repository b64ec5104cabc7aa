/*
 * Builds WAVE and AIFF test files in memory byte by byte, then moves them to and from disk. The
 * integer writers append at the end and return the same object, so the calls in a chain must
 * follow the field order of the file. Bodies are built first and then wrapped, since a chunk's
 * size field comes before its body and is taken from the finished bytes. Values are not validated,
 * which lets a test describe a malformed file as easily as a good one.
 */
#include "test_files.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace audio_input::testing {

Bytes& Bytes::Raw(std::string_view text) {
    for (const char c : text)
        data_.push_back(static_cast<uint8_t>(c));
    return *this;
}
Bytes& Bytes::U8(uint8_t v) {
    data_.push_back(v);
    return *this;
}
Bytes& Bytes::Le16(uint16_t v) {
    return U8(static_cast<uint8_t>(v & 0xFF)).U8(static_cast<uint8_t>(v >> 8));
}
// Bits 24 to 31 are dropped, so a negative sample cast to uint32_t keeps its 24-bit two's
// complement form: -1 becomes FF FF FF.
Bytes& Bytes::Le24(uint32_t v) {
    return U8(v & 0xFF).U8((v >> 8) & 0xFF).U8((v >> 16) & 0xFF);
}
Bytes& Bytes::Le32(uint32_t v) {
    return Le16(static_cast<uint16_t>(v & 0xFFFF)).Le16(static_cast<uint16_t>(v >> 16));
}
Bytes& Bytes::Be16(uint16_t v) {
    return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v & 0xFF));
}
Bytes& Bytes::Be32(uint32_t v) {
    return Be16(static_cast<uint16_t>(v >> 16)).Be16(static_cast<uint16_t>(v & 0xFFFF));
}
Bytes& Bytes::Zeros(size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
}
Bytes& Bytes::Append(const Bytes& other) {
    data_.insert(data_.end(), other.data_.begin(), other.data_.end());
    return *this;
}
Bytes& Bytes::ChunkLe(std::string_view tag, const Bytes& body, int64_t size, bool pad) {
    Tag(tag).Le32(static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(body.Size()) : size)).Append(body);
    // The pad byte follows the body's real length, even when `size` overrides the field, and is
    // not counted in it: a 3-byte body gets size 3 but takes 12 bytes with its header.
    if (pad && body.Size() % 2) U8(0);
    return *this;
}
Bytes& Bytes::ChunkBe(std::string_view tag, const Bytes& body, int64_t size, bool pad) {
    Tag(tag).Be32(static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(body.Size()) : size)).Append(body);
    if (pad && body.Size() % 2) U8(0);
    return *this;
}
// Overwrites four bytes already present and never grows the buffer; at() throws std::out_of_range
// past the end.
void Bytes::PutLe32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        data_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Bytes::PutBe32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        data_.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes FmtBody(uint16_t format_tag, uint16_t channels, uint32_t rate, uint32_t byte_rate, uint16_t block_align,
              uint16_t bits) {
    Bytes b;
    b.Le16(format_tag).Le16(channels).Le32(rate).Le32(byte_rate).Le16(block_align).Le16(bits);
    return b;
}

Bytes PcmFmt(uint16_t channels, uint32_t rate, uint16_t bits) {
    // Bits round up to whole bytes per sample: 2 channels of 12 bits give 4 bytes per frame, of 24
    // bits 6.
    const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    return FmtBody(1, channels, rate, rate * align, align, bits);
}

Bytes Riff(const Bytes& chunks, int64_t size) {
    Bytes b;
    b.Tag("RIFF")
        .Le32(static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(chunks.Size()) + 4 : size))
        .Tag("WAVE")
        .Append(chunks);
    return b;
}

Bytes Form(const Bytes& chunks, std::string_view form_type) {
    Bytes b;
    // The extra 4 counts the form type, which lies inside the container's size.
    b.Tag("FORM").Be32(static_cast<uint32_t>(chunks.Size() + 4)).Tag(form_type).Append(chunks);
    return b;
}

Bytes CommBody(int16_t channels, uint32_t frames, int16_t bits, const uint8_t rate[10]) {
    Bytes b;
    b.Be16(static_cast<uint16_t>(channels)).Be32(frames).Be16(static_cast<uint16_t>(bits));
    for (int i = 0; i < 10; ++i)
        b.U8(rate[i]);
    return b;
}

// `value` must not be zero, because the search stops only at a set bit. For 48000 the top bit is
// 15, so the exponent is 16398 and the bytes are 40 0E BB 80, then six zeros.
void Extended(uint32_t value, uint8_t out[10]) {
    int top = 31;
    while (!(value >> top & 1))
        --top;
    const uint16_t exponent = static_cast<uint16_t>(16383 + top);
    // Moves the top set bit to bit 63, as this format stores the leading one explicitly; widening
    // first keeps the shift from losing bits.
    const uint64_t mantissa = uint64_t{value} << (63 - top);
    out[0] = static_cast<uint8_t>(exponent >> 8);
    out[1] = static_cast<uint8_t>(exponent);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, as the stream then stays in its failed state through the write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    WriteFile(path, bytes.Data());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    // -1 stands for a command that did not exit normally, such as one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace audio_input::testing
