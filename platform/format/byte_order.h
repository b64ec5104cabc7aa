// Multi-byte numbers in a stated byte order, read and written byte by byte, so that no file
// layout depends on the machine's own order or on a struct's padding. RIFF WAVE stores its numbers
// little-endian; AIFF, VOQ streams and JOV containers big-endian.
#pragma once

#include <cstdint>

namespace sondrel::bytes {

enum class ByteOrder { kLittle = 1, kBig = 2 };

[[nodiscard]] constexpr std::uint16_t ReadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
[[nodiscard]] constexpr std::uint32_t ReadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
[[nodiscard]] constexpr std::uint16_t ReadBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
[[nodiscard]] constexpr std::uint32_t ReadBe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

constexpr void WriteLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void WriteLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
constexpr void WriteBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
constexpr void WriteBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// For layouts whose order is known only at run time (a chunk walk over WAVE or AIFF).
[[nodiscard]] constexpr std::uint16_t Read16(const std::uint8_t* p, ByteOrder order) {
    return order == ByteOrder::kLittle ? ReadLe16(p) : ReadBe16(p);
}
[[nodiscard]] constexpr std::uint32_t Read32(const std::uint8_t* p, ByteOrder order) {
    return order == ByteOrder::kLittle ? ReadLe32(p) : ReadBe32(p);
}

} // namespace sondrel::bytes
