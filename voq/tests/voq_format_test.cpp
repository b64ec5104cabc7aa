// Layout checks of the VOQ stream: header bytes as written, end blocks, derived sizes,
// header parsing, the prediction coefficients and the scramble sequence.
#include "voq/voq_coefficients.h"
#include "voq/voq_format.h"
#include "voq/voq_scramble.h"

#include <gtest/gtest.h>

#include <vector>

namespace voq {
namespace {

// The pair comes from truncating c * 8192 and c * c * -4096 toward zero, so a small change in
// precision or in the 2*pi constant can move a result by one. That is why the rows compare exact
// integers. A cutoff of 0 gives cos(0) = 1, which makes a equal b and c exactly 1, hence 8192 and
// -4096. A rate of 0 returns before the division.
TEST(VoqCoefficients, WorkedValues) {
    struct Row {
        const char* name;
        std::uint32_t cutoff;
        std::int64_t rate;
        std::int16_t c1, c2;
    };
    const Row rows[] = {
        {"44100", 500, 44100, 7334, -3283},     {"48000", 500, 48000, 7400, -3342},
        {"22050", 500, 22050, 6569, -2634},     {"cutoff_0_full_weight", 0, 44100, 8192, -4096},
        {"rate_0_no_prediction", 500, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Coefficients k = ComputeCoefficients(r.cutoff, r.rate);
        EXPECT_EQ(k.c1, r.c1);
        EXPECT_EQ(k.c2, r.c2);
    }
}

// Pins the big-endian layout byte by byte. Cutoff 500 (0x01F4) and version 4 are not set here, so
// they check the defaults of HeaderFields too.
TEST(VoqFormat, EncoderHeaderBytes) {
    HeaderFields h;
    h.channels = 1;
    h.sample_rate = 44100;
    h.total_samples = 0x00012345;
    h.flags = kFlagScrambled;
    h.history[0][0] = h.history[0][1] = -2; // mono: channel 1 words stay 0
    // The buffer is longer than the header and filled with a nonzero pattern, so a write past byte
    // 39 would show.
    std::vector<std::uint8_t> out(64, 0xAA);
    ASSERT_EQ(WriteHeader(h, out), 40u);
    const std::vector<std::uint8_t> expected = {
        0x80, 0x00, 0x00, 36,   3,    18,   4,    1, // marker, signature offset, type, block, bits, channels
        0x00, 0x00, 0xAC, 0x44, 0x00, 0x01, 0x23, 0x45, // rate, total
        0x01, 0xF4, 4,    0x08, 0,    0,    0,    0,    // cutoff 500, version, flags, reserved
        0xFF, 0xFE, 0xFF, 0xFE, 0,    0,    0,    0,    // history
        0,    0,    '(',  'c',  ')',  'N',  'U',  'V'};
    // The signature offset 36 is 4 less than the header size: audio data begins at 36 + 4 = 40,
    // and the six signature bytes end right before it, at 34 to 39.
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 40), expected);
    EXPECT_EQ(out[40], 0xAA) << "nothing written past the header";
    // With 39 bytes of room, one too few, the result is 0 instead of a partial size.
    EXPECT_EQ(WriteHeader(h, std::span<std::uint8_t>(out.data(), 39)), 0u);
}

TEST(VoqFormat, LoopedHeaderPlacesSignatureAtSixty) {
    HeaderFields h;
    h.has_loop = true;
    h.leading_pad = 7;
    // Four different values, so that two swapped loop fields cannot pass unnoticed.
    h.loop = {1, 2, 3, 4};
    std::uint8_t out[64];
    ASSERT_EQ(WriteHeader(h, out), 64u);
    EXPECT_EQ(ReadBe16(out + kOffSignatureOffset), 60);
    EXPECT_EQ(ReadBe16(out + 32), 7);
    EXPECT_EQ(ReadBe16(out + 34), 1); // loop count
    EXPECT_EQ(ReadBe16(out + 36), 0); // index
    EXPECT_EQ(ReadBe16(out + 38), 1); // type
    EXPECT_EQ(ReadBe32(out + 40), 1u);
    EXPECT_EQ(ReadBe32(out + 44), 2u);
    EXPECT_EQ(ReadBe32(out + 48), 3u);
    EXPECT_EQ(ReadBe32(out + 52), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(out + 56, out + 58), std::vector<std::uint8_t>(2, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(out + 58, out + 64),
              std::vector<std::uint8_t>(kSignature.begin(), kSignature.end()));
}

// Without a loop the end block stays at 18 bytes. With one it is stretched so that the stream ends
// on a multiple of 2048: 2030 + 18 = 2048, but 2031 + 18 = 2049 has to go on to 4096, which takes
// 2065 bytes.
TEST(VoqFormat, EndBlockLengths) {
    struct Row {
        std::uint64_t before;
        bool looped;
        std::size_t length;
    };
    const Row rows[] = {
        {40, false, 18},    {100000, false, 18}, {2030, true, 18}, // exactly fills the sector
        {2031, true, 2065},                                        // a block no longer fits: one more sector
        {100, true, 1948},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.before);
        EXPECT_EQ(EndBlockLength(r.before, r.looped), r.length);
        if (r.looped) {
            EXPECT_EQ((r.before + r.length) % 2048, 0u);
        }
    }
    std::uint8_t end[18];
    WriteEndBlock(end, sizeof end);
    // The length field holds what follows the first four bytes: 18 - 4 = 14 (0x0E). The remaining
    // elements are zero, and as the target array starts uninitialized, WriteEndBlock has to write
    // those zeros itself.
    const std::uint8_t expected[18] = {0x80, 0x01, 0x00, 0x0E};
    EXPECT_EQ(std::vector<std::uint8_t>(end, end + 18), std::vector<std::uint8_t>(expected, expected + 18));
}

// A partial frame counts as a whole one: 33 samples need 2 frames, so 2 * 18 = 36 bytes for one
// channel and 72 for two. An 18-byte block has 16 code bytes, or 32 codes of 4 bits; 0 bits gives
// 0 rather than a division by zero.
TEST(VoqFormat, DerivedSizes) {
    EXPECT_EQ(FrameCount(0), 0u);
    EXPECT_EQ(FrameCount(32), 1u);
    EXPECT_EQ(FrameCount(33), 2u);
    EXPECT_EQ(DataAreaBytes(33, 1), 36u);
    EXPECT_EQ(DataAreaBytes(33, 2), 72u);
    EXPECT_EQ(SamplesPerBlock(18, 4), 32u);
    EXPECT_EQ(SamplesPerBlock(18, 0), 0u);
}

TEST(VoqFormat, ParseHeader) {
    HeaderFields h;
    h.history[0][0] = 100;
    h.history[0][1] = 101;
    h.history[1][0] = -100;
    h.history[1][1] = -101;
    std::uint8_t good[40];
    ASSERT_EQ(WriteHeader(h, good), 40u);

    struct Row {
        const char* name;
        std::size_t offset, value; // one byte changed, offset 99 for none
        std::size_t size;
        HeaderStatus status;
    };
    // Size 39 still includes the signature offset, from which StreamDecoder works out that it
    // needs 40 bytes. An offset of 12 would start the data at byte 16, inside the header's own
    // fields.
    const Row rows[] = {
        {"encoder_header", 99, 0, 40, HeaderStatus::kOk},
        {"short_of_basic_fields", 99, 0, 15, HeaderStatus::kNeedMore},
        {"short_of_signature", 99, 0, 39, HeaderStatus::kNeedMore},
        {"end_block", 1, 0x01, 40, HeaderStatus::kNotVoq},
        {"no_marker", 0, 0x00, 40, HeaderStatus::kNotVoq},
        {"foreign_codec", kOffEncodingType, 5, 40, HeaderStatus::kUnsupported},
        {"three_channels", kOffChannels, 3, 40, HeaderStatus::kUnsupported},
        {"other_block_size", kOffBlockSize, 36, 40, HeaderStatus::kUnsupported},
        {"signature_offset_too_small", kOffSignatureOffset + 1, 12, 40, HeaderStatus::kUnsupported},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::uint8_t bytes[40];
        std::copy(good, good + 40, bytes);
        // Offset 99 lies outside the 40 bytes, so those rows parse the header unchanged.
        if (r.offset < 40) bytes[r.offset] = static_cast<std::uint8_t>(r.value);
        ParsedHeader parsed;
        EXPECT_EQ(ParseHeader({bytes, r.size}, parsed), r.status);
    }

    ParsedHeader parsed;
    ASSERT_EQ(ParseHeader(good, parsed), HeaderStatus::kOk);
    EXPECT_EQ(parsed.header_size, 40u);
    EXPECT_EQ(parsed.fields.history[1][1], -101);

    good[kOffVersion] = 3; // no initial history before version 4, whatever the bytes hold
    // The same `parsed` still holds 100 and -101 from the parse before, so the zeros below also
    // show that old history does not survive a reused object.
    ASSERT_EQ(ParseHeader(good, parsed), HeaderStatus::kOk);
    EXPECT_EQ(parsed.fields.history[0][0], 0);
    EXPECT_EQ(parsed.fields.history[1][1], 0);
}

TEST(VoqScramble, SequenceKeepsFifteenBits) {
    ScrambleSequence seq({0x9234, 3, 7}); // bit 15 of the start value never reaches a scale word
    EXPECT_EQ(seq.Next(), 0x1234);
    EXPECT_EQ(seq.Next(), 0x36A3); // 0x1234 * 3 + 7
    // The product keeps its low 16 bits before the increment is added.
    ScrambleSequence wrap({0x7FFF, 0xFFFF, 0x7FFF});
    EXPECT_EQ(wrap.Next(), 0x7FFF);
    EXPECT_EQ(wrap.Next(), 0x0000); // (0x8001 + 0x7FFF) & 0x7FFF
    // A default sequence yields 0, and XOR with 0 leaves a scale word as it is. The encoder relies
    // on this, passing its sequence along whether or not a key was set.
    ScrambleSequence none;
    EXPECT_EQ(none.Next(), 0);
    EXPECT_EQ(none.Next(), 0);
}

} // namespace
} // namespace voq
