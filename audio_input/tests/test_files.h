// Helpers for the reader's tests: a private temporary folder, and a small byte builder for the
// hand-made WAVE and AIFF fixtures (explicit byte order, one call per field).
#pragma once

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace audio_input::testing {

// The shared private folder of the tests.
using TempDir = tool_test::TempDir;

class Bytes {
  public:
    Bytes& Tag(std::string_view four) { return Raw(four); }
    Bytes& Raw(std::string_view text);
    Bytes& U8(uint8_t v);
    Bytes& Le16(uint16_t v);
    Bytes& Le24(uint32_t v);
    Bytes& Le32(uint32_t v);
    Bytes& Be16(uint16_t v);
    Bytes& Be32(uint32_t v);
    Bytes& Zeros(size_t n);
    Bytes& Append(const Bytes& other);
    // A chunk: tag, size in the given order (`size` overrides the body's real size), body, and the
    // pad byte when the body is odd and `pad` is set.
    Bytes& ChunkLe(std::string_view tag, const Bytes& body, int64_t size = -1, bool pad = true);
    Bytes& ChunkBe(std::string_view tag, const Bytes& body, int64_t size = -1, bool pad = true);
    [[nodiscard]] size_t Size() const { return data_.size(); }
    [[nodiscard]] const std::vector<uint8_t>& Data() const { return data_; }
    void PutLe32(size_t at, uint32_t v);
    void PutBe32(size_t at, uint32_t v);

  private:
    std::vector<uint8_t> data_;
};

// A PCM fmt body: format tag, channels, rate, byte rate, block align, bits.
Bytes FmtBody(uint16_t format_tag, uint16_t channels, uint32_t rate, uint32_t byte_rate, uint16_t block_align,
              uint16_t bits);
// A consistent integer PCM fmt body.
Bytes PcmFmt(uint16_t channels, uint32_t rate, uint16_t bits);
// "RIFF" size "WAVE" followed by `chunks`; the size field is the real one unless given.
Bytes Riff(const Bytes& chunks, int64_t size = -1);
// "FORM" size "AIFF" followed by `chunks`.
Bytes Form(const Bytes& chunks, std::string_view form_type = "AIFF");
// A COMM body with the rate as the 10 bytes given.
Bytes CommBody(int16_t channels, uint32_t frames, int16_t bits, const uint8_t rate[10]);
// The 80-bit extended form of a whole positive number.
void Extended(uint32_t value, uint8_t out[10]);

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// Runs a shell command line made by the test itself; gives its exit status.
int Run(const std::string& command);

} // namespace audio_input::testing
