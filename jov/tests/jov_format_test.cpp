// The JOV layout arithmetic and header bytes, the VOQ header decoder's result codes,
// the checks the tools make before muxing, and the reader's refusals of damaged files.
#include "jov_test_support.h"

#include "jov/jov_fit.h"
#include "voq/voq_header.h"

#include <gtest/gtest.h>

namespace jovtest {
namespace {

// The expected values follow from a unit of one twentieth of a second: rate / 20, truncated, then
// rounded up to whole 32-sample blocks of 18 bytes per channel. 44100 / 20 = 2205 becomes 69
// blocks, which is 2208 samples and 69 x 18 x 2 = 2484 bytes.
TEST(JovLayout, UnitSamplesAndBytes) {
    struct Row {
        std::uint32_t rate;
        std::uint8_t channels;
        std::uint32_t unit_samples, unit_bytes;
    };
    const Row rows[] = {
        {48000, 2, 2400, 2700}, {44100, 2, 2208, 2484},
        {32000, 1, 1600, 900},  {22050, 1, 1120, 630}, // 1102.5 -> 1102 -> 1120
        {19, 2, 0, 0},                                 // below 20 Hz a unit has no sample
        {0, 2, 0, 0},                                  // a rate not set yet
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        JovHeaderInfo h;
        JOV_SetDefaultHeaderInfo(&h);
        // Only channels and rate are given here, so the unit sizes checked below have to come from
        // JOV_ComputeLayout.
        h.tracks[0] = {r.channels, r.rate};
        JOV_ComputeLayout(&h);
        EXPECT_EQ(h.tracks[0].unit_samples, r.unit_samples);
        EXPECT_EQ(h.tracks[0].unit_bytes, r.unit_bytes);
    }
}

// The estimate adds 90 fixed bytes to a 16-byte head plus data for every unit, a partial last unit
// included, and rounds the sum up to whole 2048-byte sectors.
TEST(JovLayout, PhraseSizeEstimate) {
    struct Row {
        const char* name;
        std::uint8_t channels;
        std::uint32_t rate, samples, size;
    };
    // In the last row, 41 extra stereo blocks take 41 x 36 = 1476 bytes plus a 16-byte head. The
    // sum, 543290 + 1492 = 544782, lies 14 bytes past the end of sector 266, so the size becomes
    // 267 sectors.
    const Row rows[] = {
        // 56 + 34 + 200 x 2716 = 543290, 570 past a sector: 266 sectors.
        {"worked_example", 2, 48000, 480000, 544768},
        // 90 + 1366 + 32 x 18 + 16 = 2048: an exact multiple stays unpadded.
        {"exact_multiple", 1, 48000, 3424, 2048},
        {"no_partial_unit", 1, 48000, 2400, 2048}, // 90 + 1366
        {"zero_samples", 1, 48000, 0, 2048},       // 90
        {"within_16_of_a_sector", 2, 48000, 480000 + 32 * 41,
         546816}, // 543290 + 754 + 16 leaves less than 16
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        JovHeaderInfo h;
        JOV_SetDefaultHeaderInfo(&h);
        h.tracks[0] = {r.channels, r.rate};
        h.phrases[0].samples = r.samples;
        // A second phrase of equal length shows that offsets accumulate: it must start exactly
        // where the estimated size of phrase 0 ends.
        h.phrase_count = 2;
        h.phrases[1].samples = r.samples;
        JOV_ComputeLayout(&h);
        EXPECT_EQ(h.phrases[0].size, r.size);
        // Phrase 0 starts right behind the file header, which fills three whole sectors: 3 x 2048
        // = 6144.
        EXPECT_EQ(h.phrases[0].offset, 6144u);
        EXPECT_EQ(h.phrases[1].offset, 6144u + r.size);
    }
    JovHeaderInfo h;
    JOV_SetDefaultHeaderInfo(&h);
    h.phrases[0].samples = 480000;
    JOV_ComputeLayout(&h);
    // The default track is stereo at 48000 Hz, so this is the worked example again: 6144 + 544768
    // - 1 = 550911, the last byte of the phrase.
    EXPECT_EQ(h.phrases[0].offset + h.phrases[0].size - 1, 550911u);
    // Here the estimate and the real end of a phrase differ. The estimate leaves an exact multiple
    // unpadded, while JOV_PhraseEnd adds a sector, so a table built from estimates can place the
    // next phrase too early. JOV_VerifyAndRepair moves such late phrases.
    EXPECT_EQ(JOV_PhraseEnd(2048 * 3, 2048), 2048u * 4)
        << "contents on a boundary get a whole sector of fill";
    // Exactly 16 bytes are left before the boundary, just enough for the head of an end chunk with
    // no fill. With 15 left, as in the next check, the head no longer fits and the phrase runs on
    // for another sector.
    EXPECT_EQ(JOV_PhraseEnd(2048 * 3 - 16, 2048), 2048u * 3);
    EXPECT_EQ(JOV_PhraseEnd(2048 * 3 - 15, 2048), 2048u * 4);
}

TEST(JovLayout, DefaultsAndFullHeader) {
    JovHeaderInfo h;
    JOV_SetDefaultHeaderInfo(&h);
    std::uint8_t bytes[JOV_FILE_HEADER_SIZE];
    JOV_WriteFileHeader(h, bytes);
    // The 34 bytes stop two bytes into the phrase table, which begins at 32. The length field is
    // 0x17F8 = 6136, the header size without the 8 bytes of tag and length, and the phrase count
    // sits at 24.
    const Bytes head(bytes, bytes + 34);
    const Bytes expected_head = {'J', 'O', 'V', 'F', 0, 0, 0x17, 0xF8, 1, 0, 0, 20, 0, 0, 0x08, 0,    0,
                                 0,   0,   0,   0,   0, 0, 0,    0,    1, 0, 0, 0,  0, 0, 0,    0x00, 0x00};
    EXPECT_EQ(head, expected_head);
    // Phrase 0 at 6144, 48000 Hz; aux entry 0, 1, 0, 1; one stereo track at 48000 Hz.
    EXPECT_EQ(voq::ReadBe32(bytes + 32), 6144u);
    // A phrase entry is 16 bytes: offset, size, samples and rate, 32 bits each. The rate of phrase
    // 0 is therefore at 32 + 12 = 44, and the aux count follows the table at 48.
    EXPECT_EQ(voq::ReadBe32(bytes + 44), 48000u);
    EXPECT_EQ(bytes[48], 1);
    EXPECT_EQ(voq::ReadBe16(bytes + 58), 1);
    EXPECT_EQ(voq::ReadBe16(bytes + 62), 1);
    EXPECT_EQ(bytes[64], 1);
    // Track entries start 8 bytes after the track count at 64. Each one holds the rate first and
    // the channel count 4 bytes later.
    EXPECT_EQ(voq::ReadBe32(bytes + 72), 48000u);
    EXPECT_EQ(bytes[76], 2);
    EXPECT_EQ(Bytes(bytes + 6138, bytes + 6144), Bytes(JOV_SIGNATURE.begin(), JOV_SIGNATURE.end()));

    // 360 phrases, 4 aux entries and 32 tracks end at 6096; the signature stays at 6138.
    h.phrase_count = JOV_MAX_PHRASES;
    // With every table at its maximum the sum is 32 + 360 x 16 + 8 + 4 x 8 + 8 + 32 x 8 = 6096,
    // which leaves 42 bytes before the signature. Raising one of these limits eats into that gap.
    h.aux_count = JOV_MAX_AUX;
    h.track_count = JOV_MAX_TRACKS;
    h.interleave_rate = 20.9f; // stored truncated
    for (int p = 0; p < JOV_MAX_PHRASES; ++p)
        h.phrases[p] = {0, 0, 1000u + static_cast<std::uint32_t>(p), 44100};
    // Channels alternate between 1 and 2 and the rates all differ, so an entry read from the wrong
    // place shows up. Track 31 gets 2 channels at 256000 Hz.
    for (int t = 0; t < JOV_MAX_TRACKS; ++t)
        h.tracks[t] = {static_cast<std::uint8_t>(1 + t % 2), 8000u * static_cast<std::uint32_t>(t + 1)};
    for (int a = 0; a < JOV_MAX_AUX; ++a)
        h.aux[a] = JovAuxEntry{{1, static_cast<std::uint16_t>(a), 3, 4}};
    // The offsets and sizes of the phrases were set to 0 above, so this call must come before the
    // header is written.
    JOV_ComputeLayout(&h);
    JOV_WriteFileHeader(h, bytes);
    EXPECT_EQ(voq::ReadBe16(bytes + 10), 20);
    EXPECT_EQ(voq::ReadBe32(bytes + 6096 - 8), 8000u * 32) << "last track entry";
    EXPECT_TRUE(std::all_of(bytes + 6096, bytes + 6138, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(Bytes(bytes + 6138, bytes + 6144), Bytes(JOV_SIGNATURE.begin(), JOV_SIGNATURE.end()));

    JovHeaderInfo back;
    // The result is the size of the header. A failed read ends the test here, because the
    // comparisons below would say nothing.
    ASSERT_EQ(JOV_ReadFileHeader(bytes, sizeof bytes, &back), 6144);
    EXPECT_EQ(back.phrase_count, JOV_MAX_PHRASES);
    EXPECT_EQ(back.track_count, JOV_MAX_TRACKS);
    EXPECT_EQ(back.aux_count, JOV_MAX_AUX);
    // The fraction is lost for good in the 16-bit field, so a header read back is not equal to the
    // one written when the rate has a fraction.
    EXPECT_EQ(back.interleave_rate, 20.0f);
    for (int p = 0; p < JOV_MAX_PHRASES; ++p) {
        EXPECT_EQ(back.phrases[p].offset, h.phrases[p].offset);
        EXPECT_EQ(back.phrases[p].size, h.phrases[p].size);
        EXPECT_EQ(back.phrases[p].samples, h.phrases[p].samples);
    }
    EXPECT_EQ(back.tracks[31].sample_rate, 8000u * 32);
    EXPECT_EQ(back.tracks[31].channels, 2);
    EXPECT_EQ(back.aux[3].values[1], 3);
}

// A positive result is the header's size, 0 means the tag is not that of a file header, and -1
// means the tag fits but the header is cut short or inconsistent.
TEST(JovLayout, ReadFileHeaderResults) {
    JovHeaderInfo h;
    JOV_SetDefaultHeaderInfo(&h);
    Bytes good(JOV_FILE_HEADER_SIZE);
    JOV_WriteFileHeader(h, good.data());
    struct Row {
        const char* name;
        std::size_t size;
        // SIZE_MAX serves as the mark for no change because 0 is a real offset, that of the first
        // tag byte.
        std::size_t offset; // byte changed; SIZE_MAX for none
        std::uint8_t value;
        int result;
    };
    const Row rows[] = {
        {"whole", 6144, SIZE_MAX, 0, 6144},
        {"one_byte_short", 6143, SIZE_MAX, 0, -1},
        {"packet_tag", 6144, 3, 'P', 0},
        {"no_signature", 6144, 6140, 'x', -1},
        {"length_field_past_the_buffer", 6144, 4, 0x7F, -1},
        // 0xFF00 phrases would put the tables far past the header.
        {"phrase_count_past_the_header", 6144, 24, 0xFF, -1},
        // 361 phrases still fit before the signature: read, the count kept for the caller to refuse.
        {"phrase_count_over_the_limit", 6144, 24, 0x01, 6144},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes b = good;
        if (r.offset != SIZE_MAX) b[r.offset] = r.value;
        // The count is 16 bits wide but a row changes one byte. Without this second change the
        // count would be 0x0101 = 257, within the limit, and the refusal would go untested.
        if (std::string(r.name) == "phrase_count_over_the_limit") b[25] = 0x69; // 0x0169 = 361
        JovHeaderInfo out;
        // Only the size passed in shrinks; the buffer stays whole. A short row therefore tests the
        // size argument and not the bytes behind it.
        EXPECT_EQ(JOV_ReadFileHeader(b.data(), r.size, &out), r.result);
        if (r.result > 0 && r.offset == 24) {
            EXPECT_EQ(out.phrase_count, 361);
            JovMemorySource src(b.data(), b.size());
            JovReader reader(src, "big.jov");
            // The range check belongs to the callers of JOV_ReadFileHeader: JovReader refuses the
            // count here, and JOV_VerifyAndRepair checks it before using the tables.
            EXPECT_FALSE(reader.ReadHeader());
            EXPECT_NE(reader.error().find("\"big.jov\": phrase count 361 is out of range"), std::string::npos)
                << reader.error();
        }
    }
}

TEST(JovLayout, ElementHeads) {
    std::uint8_t p[16];
    JOV_WritePacketHead(p, 2700, 3, 4, 17);
    // The length field counts the 8 head bytes behind it as well: 2700 + 8 = 0x0A94. The payload
    // length alone follows at byte 10 as 0x0A8C, and the last four bytes hold the packet number.
    const Bytes expected = {'J', 'O', 'V', 'P', 0, 0, 0x0A, 0x94, 3, 4, 0x0A, 0x8C, 0, 0, 0, 17};
    EXPECT_EQ(Bytes(p, p + 16), expected);
    JovElementHead h;
    ASSERT_EQ(JOV_ParseElementHead(p, 16, &h), 0);
    EXPECT_EQ(h.kind, JovElementKind::kData);
    EXPECT_EQ(h.payload, 2700u);
    // The whole element is head plus payload, 16 + 2700, which is the distance to the next
    // element.
    EXPECT_EQ(h.size, 2716u);
    EXPECT_EQ(JOV_ParseElementHead(p, 15, &h), -1);
    // The flip turns 2700 into 2701 while the length field still says 2708. The result is -2, for
    // bytes that are wrong, where -1 stands for too few bytes.
    p[11] ^= 1; // 16-bit payload length disagrees with the length field
    EXPECT_EQ(JOV_ParseElementHead(p, 16, &h), -2);
    JOV_WritePacketHead(p, 0, 1, 2, JOV_PACKET_STREAM_FOOTER);
    ASSERT_EQ(JOV_ParseElementHead(p, 16, &h), 0);
    EXPECT_EQ(h.kind, JovElementKind::kStreamFooter);
    EXPECT_EQ(voq::ReadBe32(p + 4), 8u) << "an empty packet's length field is 8";
    JOV_WriteEndHead(p, 2032);
    ASSERT_EQ(JOV_ParseElementHead(p, 16, &h), 0);
    EXPECT_EQ(h.kind, JovElementKind::kEnd);
    // The end head is given the fill behind it, so 2032 + 16 closes exactly one sector.
    EXPECT_EQ(h.size, 2048u);
    p[0] = 'X';
    EXPECT_EQ(JOV_ParseElementHead(p, 16, &h), -2);
}

// ---- VOQ header decoding -----------------------------------------------------------------

Bytes EncoderHeader(std::uint8_t version = 4) {
    // This mono header is the undamaged input for the decoder tests and the checks before muxing;
    // the rows that expect a failure change or cut a copy of it.
    voq::HeaderFields f;
    f.channels = 1;
    f.sample_rate = 22050;
    f.total_samples = 123456;
    f.cutoff = 500;
    f.version = version;
    f.flags = voq::kFlagScrambled;
    // A negative value shows whether the 16-bit history is read back with its sign.
    f.history[0][0] = -5;
    f.history[0][1] = 6;
    Bytes b(40);
    // EXPECT is used because the fatal ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(voq::WriteHeader(f, b), 40u);
    return b;
}

TEST(VoqHeaderDecode, BasicDecode) {
    const Bytes h = EncoderHeader();
    VoqHeaderInfo info;
    ASSERT_EQ(VOQ_DecodeHeaderInfo(h.data(), h.size(), &info), 0);
    // The data begins 4 bytes after the signature offset stored in the header: 36 + 4 = 40.
    EXPECT_EQ(info.data_offset, 40u);
    EXPECT_EQ(info.encoding_type, 3);
    EXPECT_EQ(info.block_size, 18);
    EXPECT_EQ(info.bits_per_sample, 4);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sample_rate, 22050u);
    EXPECT_EQ(info.total_samples, 123456u);
    // An 18-byte block has 2 bytes that hold no samples, so (18 - 2) x 8 / 4 bits = 32 samples.
    EXPECT_EQ(info.samples_per_block, 32u);

    struct Row {
        const char* name;
        Bytes bytes;
        int result;
    };
    Bytes zero_bits = h;
    // Samples per block are found by dividing by this value, so 0 must be handled apart: decoding
    // succeeds and reports 0 samples per block.
    zero_bits[6] = 0;
    const Row rows[] = {
        {"fifteen_bytes", Bytes(h.begin(), h.begin() + 15), -1},
        {"sixteen_bytes", Bytes(h.begin(), h.begin() + 16), 0},
        {"end_block", {0x80, 0x01, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -2},
        {"no_marker", Bytes(16, 0), -2},
        {"zero_bits_per_sample", zero_bits, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        VoqHeaderInfo out;
        EXPECT_EQ(VOQ_DecodeHeaderInfo(r.bytes.data(), r.bytes.size(), &out), r.result);
    }
    ASSERT_EQ(VOQ_DecodeHeaderInfo(zero_bits.data(), zero_bits.size(), &info), 0);
    EXPECT_EQ(info.samples_per_block, 0u);

    const Bytes end = {0x80, 0x01, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint32_t length = 0;
    EXPECT_EQ(VOQ_GetFooterLength(end.data(), end.size(), &length), 0);
    // The stored length 0x000E = 14 leaves out the 4 bytes of marker and length, so the whole end
    // block is 18 bytes.
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(VOQ_GetFooterLength(end.data(), 15, &length), -1);
    EXPECT_EQ(VOQ_GetFooterLength(h.data(), h.size(), &length), -2);
}

// A header with a version-4 loop block (signature offset 60) or a version-3 one, and an
// information block where the presence rules put it.
Bytes OptionalHeader(std::uint8_t version, bool loop, bool info, std::uint16_t loop_count = 1) {
    // The optional part starts at 32 in version 4 and at 20 in version 3, and the offsets below
    // are counted from here.
    const std::size_t base = version == 4 ? 32 : 20;
    // Without a loop block, 4 bytes stay zero before the information block. They cover the leading
    // pad and the loop count, so the loop reader finds a count of 0.
    const std::size_t info_at = base + (loop ? 24 : 4);
    const std::size_t fixed = info ? info_at + 32 : base + (loop ? 24 : 0);
    // Six bytes of signature are added and the sum is rounded up to a multiple of 4. A version-4
    // loop alone gives 56 + 6 = 62, so 64 bytes; with an information block, 88 + 6 = 94 gives 96.
    const std::size_t size = (fixed + 6 + 3) / 4 * 4;
    Bytes b(size, 0);
    voq::WriteBe16(b.data(), 0x8000);
    voq::WriteBe16(b.data() + 2, static_cast<std::uint16_t>(size - 4));
    b[4] = 3;
    b[5] = 18;
    b[6] = 4;
    b[7] = 2;
    voq::WriteBe16(b.data() + 16, 700);
    b[18] = version;
    // Version 3 must skip this write: its optional part already covers byte 24, where the
    // information tag begins when there is no loop block.
    if (version == 4) voq::WriteBe16(b.data() + 24, 0x1234);
    if (loop) {
        voq::WriteBe16(b.data() + base, 9); // leading pad
        voq::WriteBe16(b.data() + base + 2, loop_count);
        voq::WriteBe16(b.data() + base + 6, 1);     // type
        voq::WriteBe32(b.data() + base + 8, 100);   // start sample
        voq::WriteBe32(b.data() + base + 12, 2000); // start byte
        voq::WriteBe32(b.data() + base + 16, 900);  // end sample
        voq::WriteBe32(b.data() + base + 20, 9000); // end byte
    }
    if (info) {
        std::copy(voq::kInfoTag.begin(), voq::kInfoTag.end(),
                  b.begin() + static_cast<std::ptrdiff_t>(info_at));
        // The length counts what follows this field: the 32-byte block less 8 bytes of tag and
        // length.
        voq::WriteBe32(b.data() + info_at + 4, 24);
        b[info_at + 8] = 0xAB;
        voq::WriteBe16(b.data() + info_at + 24, 127);
        voq::WriteBe16(b.data() + info_at + 28, static_cast<std::uint16_t>(-128));
        voq::WriteBe16(b.data() + info_at + 30, 64);
    }
    // The signature fills the last six bytes, so it ends exactly where the data would begin.
    std::copy(voq::kSignature.begin(), voq::kSignature.end(), b.end() - 6);
    return b;
}

TEST(VoqHeaderDecode, FieldReaders) {
    const Bytes enc = EncoderHeader();
    std::uint16_t cutoff = 0;
    std::uint8_t version = 0, flags = 0;
    // The array starts with ones so that a 0 read back must have been written by the call.
    std::int16_t history[4] = {1, 1, 1, 1};
    VoqLoopInfo loop;
    VoqAinfInfo info;
    EXPECT_EQ(VOQ_GetCutoff(enc.data(), enc.size(), &cutoff), 0);
    EXPECT_EQ(cutoff, 500);
    EXPECT_EQ(VOQ_GetVersion(enc.data(), enc.size(), &version, &flags), 0);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(flags, 0x08);
    ASSERT_EQ(VOQ_GetHistory(enc.data(), enc.size(), history), 0);
    EXPECT_EQ(history[0], -5);
    EXPECT_EQ(history[1], 6);
    EXPECT_EQ(history[2], 0);
    // Signature offset 36 is below both minimums: no loop block, no information block.
    EXPECT_EQ(VOQ_GetLoopInfo(enc.data(), enc.size(), &loop), -1);
    EXPECT_EQ(VOQ_GetAinfInfo(enc.data(), enc.size(), &info), -1);

    const Bytes v3 = EncoderHeader(3);
    // The call succeeds for version 3 and still writes: history[0] held -5 from the version-4 read
    // above.
    ASSERT_EQ(VOQ_GetHistory(v3.data(), v3.size(), history), 0);
    EXPECT_EQ(history[0], 0) << "no initial history before version 4";

    struct Row {
        const char* name;
        Bytes bytes;
        std::size_t count; // bytes given; 0 for all
        int loop_result, info_result;
    };
    const Bytes v4_loop = OptionalHeader(4, true, false);
    const Bytes v4_loop_info = OptionalHeader(4, true, true);
    const Bytes v4_info = OptionalHeader(4, false, true);
    const Bytes v3_loop = OptionalHeader(3, true, false);
    const Bytes v3_info = OptionalHeader(3, false, true);
    Bytes bad_tag = v4_info;
    // Byte 36 is the first letter of the information tag, at 32 + 4 because this header has no
    // loop block.
    bad_tag[36] = 'X';
    Bytes no_marker = v4_loop;
    // This turns the marker 0x8000 into 0x8001, the one an end block carries.
    no_marker[1] = 1;
    const Row rows[] = {
        {"v4_loop", v4_loop, 0, 0, -1},
        {"v4_loop_short_of_60_bytes", v4_loop, 59, -1, -1},
        {"v4_loop_count_2", OptionalHeader(4, true, false, 2), 0, -2, -1},
        {"v4_info_without_loop", v4_info, 0, -2, 0}, // the loop count word is 0
        {"v4_info_behind_loop", v4_loop_info, 0, 0, 0},
        // 72 bytes meet the minimum, but behind a loop block the information block ends at 88.
        {"v4_info_behind_loop_cut_at_72", v4_loop_info, 72, 0, -1},
        {"v4_info_bad_tag", bad_tag, 0, -2, -2},
        {"v3_loop", v3_loop, 0, 0, -1},
        {"v3_info", v3_info, 0, -2, 0},
        {"no_marker", no_marker, 0, -2, -2},
        {"nineteen_bytes", v4_loop, 19, -1, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::size_t n = r.count ? r.count : r.bytes.size();
        VoqLoopInfo l;
        VoqAinfInfo a;
        EXPECT_EQ(VOQ_GetLoopInfo(r.bytes.data(), n, &l), r.loop_result);
        EXPECT_EQ(VOQ_GetAinfInfo(r.bytes.data(), n, &a), r.info_result);
        // The fields are compared only after a success; what a failed call leaves in them is not
        // part of this test.
        if (r.loop_result == 0) {
            EXPECT_EQ(l.leading_pad, 9);
            EXPECT_EQ(l.loop_count, 1);
            EXPECT_EQ(l.loop_type, 1);
            EXPECT_EQ(l.start_sample, 100u);
            EXPECT_EQ(l.start_byte, 2000u);
            EXPECT_EQ(l.end_sample, 900u);
            EXPECT_EQ(l.end_byte, 9000u);
        }
        if (r.info_result == 0) {
            EXPECT_EQ(a.length, 24u);
            EXPECT_EQ(a.identifier[0], 0xAB);
            EXPECT_EQ(a.volume, 127);
            EXPECT_EQ(a.pan[0], -128);
            EXPECT_EQ(a.pan[1], 64);
        }
    }
    // The cutoff takes bytes 16 and 17, so 17 bytes cut it in half.
    EXPECT_EQ(VOQ_GetCutoff(enc.data(), 17, &cutoff), -1);
    EXPECT_EQ(VOQ_GetVersion(no_marker.data(), no_marker.size(), &version, &flags), -2);
    // A wrong marker gives -1 here, unlike the -2 of the other readers, so callers cannot tell it
    // from a short buffer.
    EXPECT_EQ(VOQ_GetHistory(no_marker.data(), no_marker.size(), history), -1);
}

// ---- Checks before muxing ------------------------------------------------------------------

TEST(JovFit, VoqHeaderChecks) {
    const Bytes good = EncoderHeader();
    struct Row {
        const char* name;
        std::size_t offset;
        std::uint32_t value; // written as one byte, or as 32 bits at 8 and 12
        std::size_t count;
        // With 0 there is no track to compare with; any other value must equal the channel count
        // in the header.
        std::uint8_t track_channels;
        bool ok;
    };
    // The lowest rate accepted is 20 Hz, the first at which a unit holds a sample. The byte at 3
    // is the low half of the signature offset, so that row stores an offset of 8.
    const Row rows[] = {
        {"good", SIZE_MAX, 0, 40, 0, true},
        {"header_past_the_bytes", SIZE_MAX, 0, 39, 0, false},
        {"signature_offset_below_12", 3, 8, 40, 0, false},
        {"encoding_type_5", 4, 5, 40, 0, false},
        {"block_size_36", 5, 36, 40, 0, false},
        {"two_bits", 6, 2, 40, 0, false},
        {"three_channels", 7, 3, 40, 0, false},
        {"other_channels_than_the_track", SIZE_MAX, 0, 40, 2, false},
        {"same_channels_as_the_track", SIZE_MAX, 0, 40, 1, true},
        {"rate_19", 8, 19, 40, 0, false},
        {"rate_20", 8, 20, 40, 0, true},
        {"rate_384001", 8, 384001, 40, 0, false},
        {"total_2_31_minus_1", 12, 0x7FFFFFFF, 40, 0, true},
        {"total_2_31", 12, 0x80000000, 40, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes b = good;
        if (r.offset == 8 || r.offset == 12) {
            voq::WriteBe32(b.data() + r.offset, r.value);
        } else if (r.offset != SIZE_MAX) {
            b[r.offset] = static_cast<std::uint8_t>(r.value);
        }
        VoqHeaderInfo info;
        const char* reason = nullptr;
        EXPECT_EQ(JOV_CheckVoqHeader(b.data(), r.count, r.track_channels, &info, &reason), r.ok);
        // The reason must be set on every refusal and stay null on success.
        EXPECT_EQ(reason == nullptr, r.ok);
    }
}

// Track 0 alone decides how many units a phrase has, and every other track must fit its samples
// into that many units of its own size. The result is the first track that does not, or -1.
TEST(JovFit, StreamsCarriedByTrack0Units) {
    struct Row {
        const char* name;
        std::vector<TrackSpec> tracks;
        std::vector<std::uint32_t> samples;
        int first_not_carried;
    };
    // At the lower rate, track 1 gets 42 units of 1600 samples, 67200 in all, too few for 100000.
    // With the rates the other way round, 63 units of 2400 carry 151200.
    const Row rows[] = {
        {"same_rate_same_length", {{2, 48000}, {1, 48000}}, {100000, 100000}, -1},
        {"shorter_track_1", {{2, 48000}, {1, 48000}}, {100000, 90000}, -1},
        // 42 units of 75 frames carry 3150 frames: 100800 samples fit, 100801 do not.
        {"longer_within_the_last_unit", {{2, 48000}, {1, 48000}}, {100000, 100800}, -1},
        {"longer_past_the_last_unit", {{2, 48000}, {1, 48000}}, {100000, 100801}, 1},
        {"lower_rate_same_length", {{2, 48000}, {1, 32000}}, {100000, 100000}, 1},
        {"higher_rate_same_length", {{2, 32000}, {1, 48000}}, {100000, 100000}, -1},
        {"zero_samples_get_one_unit", {{2, 48000}, {1, 48000}, {1, 48000}}, {0, 0, 2400}, -1},
        {"zero_samples_one_unit_only", {{2, 48000}, {1, 48000}}, {0, 2401}, 1},
        {"rate_without_units", {{2, 48000}, {1, 10}}, {100, 1}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        JovHeaderInfo h;
        JOV_SetDefaultHeaderInfo(&h);
        h.track_count = static_cast<std::int8_t>(r.tracks.size());
        for (std::size_t t = 0; t < r.tracks.size(); ++t)
            h.tracks[t] = {r.tracks[t].channels, r.tracks[t].sample_rate};
        // This must follow the track settings, since the unit sizes that the check relies on are
        // derived from the rates.
        JOV_ComputeLayout(&h);
        EXPECT_EQ(JOV_FirstTrackNotCarried(h, r.samples), r.first_not_carried);
    }
}

// ---- Reader refusals -----------------------------------------------------------------------

class JovReaderTest : public MuxTest {};

TEST_F(JovReaderTest, RefusesDamagedFiles) {
    // A good two-track, two-phrase file to damage.
    ErrorLog errors;
    // The context is given pointers to these pipes, so the inputs have to outlive it.
    std::vector<std::unique_ptr<RingInput>> inputs;
    for (int t = 0; t < 2; ++t)
        inputs.push_back(std::make_unique<RingInput>(0x20000, 4096));
    RingOutput out;
    JovMuxContext* ctx = CreateContext({{1, 48000}, {2, 48000}}, {5000, 2400},
                                       {inputs[0]->pipe(), inputs[1]->pipe()}, out.pipe());
    ASSERT_NE(ctx, nullptr);
    // Each track gets its streams in phrase order, with channels and lengths that match the
    // context. The last argument, p * 2 + t, differs for all four streams.
    for (std::uint32_t p = 0; p < 2; ++p) {
        for (std::uint8_t t = 0; t < 2; ++t) {
            inputs[t]->AddSource(MakeStream(
                StreamSpec{static_cast<std::uint8_t>(t + 1), 48000, p == 0 ? 5000u : 2400u}, p * 2 + t));
        }
    }
    JOVQLE_Start(ctx);
    ASSERT_GT(jovtest::Run(ctx, inputs, out), 0);
    JOVQLE_Destroy(ctx);
    const Bytes good = out.bytes;
    // The undamaged file must pass first, or an error in a row below could not be put down to its
    // damage.
    ASSERT_EQ(SplitFile(good).error, "");
    const std::size_t phrase1 = SplitFile(good).starts[1];

    struct Row {
        const char* name;
        std::size_t size;   // the file cut to this size
        std::size_t offset; // byte changed; SIZE_MAX for none
        std::uint8_t value;
        std::string error; // part of the message
    };
    // At 6144 + 8 lies the track number of the first packet. Two 56-byte stream-header packets
    // come before the first data packet, and byte 15 of that packet is the low byte of its unit
    // number, raised here from 0 to 1.
    const Row rows[] = {
        {"short_of_a_header", 6000, SIZE_MAX, 0, "file is shorter than a JOV header"},
        {"not_jov", good.size(), 0, 'R', "not a JOV file"},
        {"no_tracks", good.size(), 80, 0, "track count 0 is out of range"}, // 32 + 2 x 16 + 8 + 8
        {"cut_inside_phrase_1", phrase1 + 100, SIZE_MAX, 0, "runs past the end of the file"},
        {"tracks_swapped", good.size(), 6144 + 8, 1,
         "expected the stream-header packet of track 0 of phrase 0"},
        {"unit_number_skips", good.size(), 6144 + 2 * 56 + 15, 1,
         "expected the data packet of track 0 for unit 0 of phrase 0"},
        {"packet_tag_damaged", good.size(), phrase1, 'X', "no packet or end chunk"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(r.size));
        if (r.offset != SIZE_MAX) b[r.offset] = r.value;
        const Split s = SplitFile(b);
        // An empty error fails here too, since the expected text is not found in it; the prefix
        // check below is then skipped.
        EXPECT_NE(s.error.find(r.error), std::string::npos) << s.error;
        if (!s.error.empty()) {
            // Searching backwards from position 0 can match only at the start, so the message has
            // to begin with the file name.
            EXPECT_EQ(s.error.rfind("\"test.jov\": ", 0), 0u) << s.error;
        }
    }
}

} // namespace
} // namespace jovtest
