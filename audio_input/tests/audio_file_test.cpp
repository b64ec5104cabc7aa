// Hand-built WAVE and AIFF files for the rules that files from other programs do not show.
#include "audio_input/audio_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "test_files.h"

namespace audio_input {
namespace {

using testing::Bytes;
using testing::CommBody;
using testing::FmtBody;
using testing::Form;
using testing::PcmFmt;
using testing::Riff;
using testing::TempDir;

// 16-bit little-endian frames whose samples count up from `first`.
Bytes Data16(int frames, int channels, int first = 1) {
    Bytes b;
    // The values run on through the channels of a frame before the next frame starts: Data16(10,
    // 2) holds 1 to 20, and its frame i is the pair 2i + 1, 2i + 2. With `first` at 1 no short
    // fixture has a silent frame, so a sample can be told from the zeros read past the end.
    for (int i = 0; i < frames * channels; ++i)
        b.Le16(static_cast<uint16_t>(first + i));
    return b;
}

// Writes a fixture file into `dir` and opens it.
std::unique_ptr<AudioFile> OpenFixture(const TempDir& dir, const Bytes& bytes, OpenError* error = nullptr) {
    // Every fixture goes to the same name, so each call overwrites the one before. An AudioFile
    // opened earlier from this directory must be done with by then.
    testing::WriteFile(dir.File("case"), bytes);
    return AudioFile::Open(dir.File("case"), error);
}

// A RIFF file with the chunks in the order before, fmt, data, after. `before` and `after` are
// whole chunks with their own headers, not bodies. With a 16-byte fmt body and no `before`, the
// samples start at byte 12 + 8 + 16 + 8 = 44, which some tests below rely on.
Bytes Wave(const Bytes& fmt, const Bytes& data, const Bytes& before = {}, const Bytes& after = {}) {
    Bytes chunks;
    chunks.Append(before).ChunkLe("fmt ", fmt).ChunkLe("data", data).Append(after);
    return Riff(chunks);
}

// The rate as the ten bytes of an 80-bit extended float, the form a COMM chunk stores it in.
Bytes Rate(uint32_t hz) {
    uint8_t bytes[10];
    testing::Extended(hz, bytes);
    Bytes b;
    for (uint8_t v : bytes)
        b.U8(v);
    return b;
}

// An SSND body: the offset, a block size of 0, then as many zero bytes as the offset says, so that
// the field stays true and the frames start right after them.
Bytes Ssnd(const Bytes& frames, uint32_t offset = 0) {
    Bytes b;
    b.Be32(offset).Be32(0).Zeros(offset).Append(frames);
    return b;
}

// `frames` goes into COMM as given and is not checked against `samples`, so a test can make the
// two disagree. `rate` must hold ten bytes, as CommBody gets only a pointer to them.
Bytes Aiff(int16_t channels, uint32_t frames, int16_t bits, const Bytes& rate, const Bytes& samples,
           const Bytes& after = {}) {
    Bytes chunks;
    chunks.ChunkBe("COMM", CommBody(channels, frames, bits, rate.Data().data()))
        .ChunkBe("SSND", Ssnd(samples));
    chunks.Append(after);
    return Form(chunks);
}

// The samples count up from 0, so frame 0 is silent. That does no harm where only the header's
// values are checked.
Bytes Aiff16Mono(uint32_t frames, const Bytes& rate) {
    Bytes samples;
    for (uint32_t i = 0; i < frames; ++i)
        samples.Be16(static_cast<uint16_t>(i));
    return Aiff(1, frames, 16, rate, samples);
}

// The extension size 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask, 2 of
// sub-format and the 14 listed below. The mask stays 3 whatever `channels` is. The block align
// takes whole bytes per sample, so 24-bit stereo gives 2 * 3 = 6; a width that is no multiple of 8
// would be rounded down.
Bytes Extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t sub_format) {
    const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
    Bytes b = FmtBody(0xFFFE, channels, rate, rate * align, align, bits);
    b.Le16(22).Le16(bits).Le32(3).Le16(sub_format);
    for (const uint8_t v : std::initializer_list<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        b.U8(v);
    return b;
}

// The RIFF size field says 1000 while the file has 2000 bytes; beyond 1000 lies a fmt chunk that
// would be rejected if the walk went on there.
Bytes RiffSizeSmallerThanFile() {
    Bytes chunks;
    chunks.ChunkLe("fmt ", PcmFmt(2, 44100, 16)).ChunkLe("data", Data16(100, 2));
    Bytes junk;
    // Makes JUNK end exactly at byte 1000: fmt takes 24 bytes and data 408, so the filler is 1000
    // - 12 - 432 - 8 = 548 bytes. The size field does not count its own eight-byte header, hence
    // 992 below. If the chunks above change, the filler follows by itself.
    junk.Zeros(1000 - 12 - chunks.Size() - 8);
    chunks.ChunkLe("JUNK", junk);
    Bytes file = Riff(chunks, /*size=*/992);
    file.ChunkLe("fmt ", FmtBody(1, 2, 44100, 1, 4, 16)).Zeros(2000 - file.Size() - 24);
    return file;
}

// The fields after `code` are compared only when it is kNone, so the rows for refused files leave
// them at 0.
struct ParseCase {
    const char* name;
    Bytes file;
    OpenErrorCode code;
    int rate = 0, channels = 0, bits = 0;
    int64_t frames = 0;
};

// Each row is written out and opened on its own. A refused file must give no object, the right
// code and a message that starts with its path; an accepted one must report the row's rate,
// channels, width and frame count.
TEST(AudioFileOpen, AcceptsAndRejects) {
    // 22050 written by hand, so that one rate does not depend on testing::Extended. The exponent
    // 0x400D less the bias 0x3FFF is 14, and the mantissa starts with 0xAC44 = 44100, its top bit
    // standing for 2^14: 44100 / 2^15 * 2^14 = 22050.
    uint8_t rate_22050[10] = {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    Bytes r22050;
    for (uint8_t v : rate_22050)
        r22050.U8(v);
    Bytes infinite_rate, negative_rate = Rate(44100), nan_like_rate;
    // An exponent of all ones with a mantissa of zero is infinity.
    infinite_rate.U8(0x7F).U8(0xFF).Zeros(8);
    // The sign is the top bit of the first byte. Setting it alone keeps the magnitude at 44100, a
    // rate that would be accepted, so only the sign can cause the refusal.
    negative_rate = [] {
        Bytes b = Rate(44100);
        Bytes n;
        n.U8(b.Data()[0] | 0x80);
        for (size_t i = 1; i < 10; ++i)
            n.U8(b.Data()[i]);
        return n;
    }();
    // The same exponent as infinity, but with fraction bits set, which makes it a NaN.
    nan_like_rate.U8(0x7F).U8(0xFF).U8(0xC0).Zeros(7);
    Bytes huge_rate;
    huge_rate.U8(0x40).U8(0x27).U8(0x80).Zeros(7); // 2^40

    // RIFF pads a chunk's body to an even length without counting the pad in its size. A walk that
    // went on by the stated 3 bytes would look for fmt one byte too early.
    Bytes odd_chunk;
    odd_chunk.ChunkLe("abcd", Bytes().U8(1).U8(2).U8(3));
    // The count claims 4294967295 points, while the body holds a single 24-byte one. ReadCuePoints
    // bounds the count by the chunk's size, (28 - 4) / 24 = 1, so a count like this must neither
    // fail the file nor drive a long loop.
    Bytes huge_cue;
    huge_cue.ChunkLe("cue ", Bytes().Le32(0xFFFFFFFF).Le32(1).Le32(500).Zeros(16));
    Bytes truncated_fmt = Wave(PcmFmt(2, 44100, 16), Data16(10, 2));
    // The first 30 bytes are the 12-byte file header, the 8-byte fmt header and 10 of the 16 bytes
    // of the fmt body.
    Bytes cut;
    for (size_t i = 0; i < 30; ++i)
        cut.U8(truncated_fmt.Data()[i]);
    // One byte follows the file header, too few for a chunk header. The row with exactly 12 bytes
    // gets another code, kTooShort.
    Bytes short_header;
    short_header.Tag("RIFF").Le32(36).Tag("WAVE").U8(0);
    Bytes no_fmt = Riff(Bytes().ChunkLe("LIST", Bytes().Tag("INFO")));
    Bytes avi;
    avi.Tag("RIFF").Le32(16).Tag("AVI ").ChunkLe("abcd", Bytes().Le32(0));
    // Only the tag is changed: the sizes stay little-endian, so this is no true big-endian file.
    // It is enough for a refusal that is decided by the tag.
    Bytes rifx = Wave(PcmFmt(1, 8000, 16), Data16(4, 1));
    Bytes rifx_file;
    rifx_file.Tag("RIFX");
    for (size_t i = 4; i < rifx.Size(); ++i)
        rifx_file.U8(rifx.Data()[i]);
    Bytes no_ssnd = Form(Bytes().ChunkBe("COMM", CommBody(1, 10, 16, Rate(8000).Data().data())));
    Bytes aifc = Form(Bytes().ChunkBe("COMM", CommBody(1, 0, 16, Rate(8000).Data().data())), "AIFC");
    // A COMM body needs 18 bytes: 2 for channels, 4 for frames, 2 for bits and 10 for the rate.
    // This one has 16.
    Bytes small_comm = Form(Bytes().ChunkBe("COMM", Bytes().Zeros(16)).ChunkBe("SSND", Ssnd({})));

    // Most bad rows break one rule and keep the other values in step: "33 bits" has a matching
    // block align of 5 and byte rate of 40000. The rate rows sit on both sides of the limits, 1000
    // and 384000, which are themselves accepted. In "size wrapping the position" the 8-byte header
    // plus 0xFFFFFFF8 makes 2^32, so a position kept in 32 bits would come back to the same chunk.
    // A frame count of 0x80000000 is negative as a signed 32-bit number.
    const ParseCase cases[] = {
        {"16-bit stereo", Wave(PcmFmt(2, 44100, 16), Data16(10, 2)), OpenErrorCode::kNone, 44100, 2, 16, 10},
        {"RIFF size smaller than the file", RiffSizeSmallerThanFile(), OpenErrorCode::kNone, 44100, 2, 16,
         100},
        {"RIFF size larger than the file",
         Riff(Bytes().ChunkLe("fmt ", PcmFmt(1, 8000, 8)).ChunkLe("data", Bytes().Zeros(8)),
              /*size=*/0xFFFFFFF0),
         OpenErrorCode::kNone, 8000, 1, 8, 8},
        {"odd-sized unknown chunk first", Wave(PcmFmt(1, 8000, 16), Data16(5, 1), odd_chunk),
         OpenErrorCode::kNone, 8000, 1, 16, 5},
        {"fmt after data", Riff(Bytes().ChunkLe("data", Data16(4, 1)).ChunkLe("fmt ", PcmFmt(1, 8000, 16))),
         OpenErrorCode::kBadChunk},
        {"no fmt", no_fmt, OpenErrorCode::kBadChunk},
        {"fmt too small", Riff(Bytes().ChunkLe("fmt ", Bytes().Zeros(14))), OpenErrorCode::kBadChunk},
        {"byte rate wrong", Wave(FmtBody(1, 2, 44100, 44100 * 4 + 1, 4, 16), Data16(4, 2)),
         OpenErrorCode::kBadFormat},
        {"block align wrong", Wave(FmtBody(1, 2, 44100, 44100 * 3, 3, 16), Data16(4, 2)),
         OpenErrorCode::kBadFormat},
        {"no channels", Wave(FmtBody(1, 0, 44100, 0, 0, 16), Data16(4, 1)), OpenErrorCode::kBadFormat},
        {"4-bit mono, byte rate 0", Wave(FmtBody(1, 1, 8000, 0, 0, 4), Data16(4, 1)),
         OpenErrorCode::kBadFormat},
        {"12-bit stereo in two bytes a sample", Wave(PcmFmt(2, 44100, 12), Data16(4, 2)),
         OpenErrorCode::kNone, 44100, 2, 12, 4},
        {"12-bit stereo in three bytes a frame", Wave(FmtBody(1, 2, 44100, 44100 * 3, 3, 12), Data16(4, 2)),
         OpenErrorCode::kBadFormat},
        {"33 bits", Wave(FmtBody(1, 1, 8000, 8000 * 5, 5, 33), Data16(5, 1)), OpenErrorCode::kBadFormat},
        {"rate 9 Hz", Wave(PcmFmt(1, 9, 16), Data16(4, 1)), OpenErrorCode::kBadRate},
        {"rate 999 Hz", Wave(PcmFmt(1, 999, 16), Data16(4, 1)), OpenErrorCode::kBadRate},
        {"rate 1000 Hz", Wave(PcmFmt(1, 1000, 16), Data16(4, 1)), OpenErrorCode::kNone, 1000, 1, 16, 4},
        {"rate 384000 Hz", Wave(PcmFmt(1, 384000, 16), Data16(4, 1)), OpenErrorCode::kNone, 384000, 1, 16, 4},
        {"rate 384001 Hz", Wave(PcmFmt(1, 384001, 16), Data16(4, 1)), OpenErrorCode::kBadRate},
        {"float samples", Wave(FmtBody(3, 2, 44100, 44100 * 8, 8, 32), Data16(8, 2)),
         OpenErrorCode::kUnknownFormat},
        {"A-law samples", Wave(FmtBody(6, 1, 8000, 8000, 1, 8), Data16(4, 1)), OpenErrorCode::kUnknownFormat},
        {"extensible PCM", Wave(Extensible(2, 48000, 24, 1), Bytes().Zeros(60)), OpenErrorCode::kNone, 48000,
         2, 24, 10},
        {"extensible float", Wave(Extensible(2, 48000, 32, 3), Bytes().Zeros(64)),
         OpenErrorCode::kUnknownFormat},
        {"data chunk past the end",
         Riff(Bytes().ChunkLe("fmt ", PcmFmt(1, 8000, 16)).ChunkLe("data", Data16(20, 1), 1000)),
         OpenErrorCode::kBadChunk},
        {"size wrapping the position",
         Wave(PcmFmt(1, 8000, 16), Data16(4, 1), Bytes().ChunkLe("junk", {}, 0xFFFFFFF8)),
         OpenErrorCode::kBadChunk},
        {"huge cue count", Wave(PcmFmt(1, 8000, 16), Data16(4, 1), huge_cue), OpenErrorCode::kNone, 8000, 1,
         16, 4},
        {"cut inside fmt", cut, OpenErrorCode::kBadFormat},
        {"cut inside the header", short_header, OpenErrorCode::kBadChunk},
        {"12 bytes", Bytes().Tag("RIFF").Le32(4).Tag("WAVE"), OpenErrorCode::kTooShort},
        {"RIFX", rifx_file, OpenErrorCode::kNotAudio},
        {"RIFF AVI", avi, OpenErrorCode::kNotAudio},
        {"AIFF 22050 Hz", Aiff16Mono(10, r22050), OpenErrorCode::kNone, 22050, 1, 16, 10},
        {"AIFF 44100 Hz", Aiff16Mono(3, Rate(44100)), OpenErrorCode::kNone, 44100, 1, 16, 3},
        {"AIFF rate not finite", Aiff16Mono(3, infinite_rate), OpenErrorCode::kBadRate},
        {"AIFF rate NaN", Aiff16Mono(3, nan_like_rate), OpenErrorCode::kBadRate},
        {"AIFF rate beyond 32 bits", Aiff16Mono(3, huge_rate), OpenErrorCode::kBadRate},
        {"AIFF negative rate", Aiff16Mono(3, negative_rate), OpenErrorCode::kBadRate},
        {"AIFF no channels", Aiff(0, 3, 16, Rate(8000), Bytes().Zeros(6)), OpenErrorCode::kBadFormat},
        {"AIFF negative frame count", Aiff(1, 0x80000000u, 16, Rate(8000), Bytes().Zeros(6)),
         OpenErrorCode::kBadFormat},
        {"AIFF without SSND", no_ssnd, OpenErrorCode::kBadChunk},
        {"AIFF COMM too small", small_comm, OpenErrorCode::kBadChunk},
        {"AIFC", aifc, OpenErrorCode::kNotAudio},
    };
    TempDir dir;
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("case");
        OpenError error;
        auto file = OpenFixture(dir, c.file, &error);
        EXPECT_EQ(error.code, c.code) << error.message;
        if (c.code != OpenErrorCode::kNone) {
            EXPECT_EQ(file, nullptr);
            // rfind with position 0 can match only at the very start, so this tests for a prefix.
            EXPECT_EQ(error.message.rfind(path + ": ", 0), 0u) << error.message;
            continue;
        }
        // An assertion rather than an expectation, because the lines below dereference `file`. It
        // ends the whole test, so later rows are not tried.
        ASSERT_NE(file, nullptr) << error.message;
        EXPECT_EQ(file->SampleRate(), c.rate);
        EXPECT_EQ(file->Channels(), c.channels);
        EXPECT_EQ(file->BitsPerSample(), c.bits);
        EXPECT_EQ(file->TotalFrames(), c.frames);
    }
}

// A streaming writer's sizes (RIFF and data "as large as possible") in a small file: the
// message gives the size the file really has, not the one its header claims.
TEST(AudioFileOpen, ChunkPastTheEndNamesTheFilesRealSize) {
    // The file header and the fmt chunk take 12 + 24 bytes, which puts the data chunk at offset
    // 36. The file really ends at 36 + 8 + 40 = 84.
    const Bytes file =
        Riff(Bytes().ChunkLe("fmt ", PcmFmt(1, 8000, 16)).ChunkLe("data", Data16(20, 1), 0xFFFFFFFF),
             /*size=*/0xFFFFFFF8);
    TempDir dir;
    OpenError error;
    EXPECT_EQ(OpenFixture(dir, file, &error), nullptr);
    EXPECT_EQ(error.message, dir.File("case") +
                                 ": chunk 'data' at offset 36 (4294967295 bytes) runs past the end "
                                 "of the file (" +
                                 std::to_string(file.Size()) + " bytes)");
    // A container that says less than the file holds: its own end is named, and the file's size.
    const Bytes short_riff =
        Riff(Bytes().ChunkLe("fmt ", PcmFmt(1, 8000, 16)).ChunkLe("data", Data16(20, 1)), /*size=*/40);
    // The container ends at 40 + 8 = 48. The data chunk's header, bytes 36 to 43, lies inside it,
    // but the 40 bytes of samples run on to 84, the end of the file.
    EXPECT_EQ(OpenFixture(dir, short_riff, &error), nullptr);
    EXPECT_EQ(error.message, dir.File("case") +
                                 ": chunk 'data' at offset 36 (40 bytes) runs past the end of its container "
                                 "(48 bytes; the file has " +
                                 std::to_string(short_riff.Size()) + ")");
}

// The header probe takes what the encoders cannot read (samples that are not integer PCM, format
// values at odds, AIFF-C) as the problem it names, with the fields as stated; what Open takes it
// reads alike, and a file that is no WAVE or AIFF, or whose chunks are damaged, it refuses as Open does.
TEST(AudioFileHeader, NamesWhatOpenWouldRefuse) {
    Bytes cut = Wave(PcmFmt(1, 8000, 16), Data16(100, 1));
    // Drops the last 50 bytes and leaves the sizes in the headers alone: data states 200 bytes, or
    // 100 frames, and holds 150, or 75 frames. The lambda reads the old `cut` to the end before
    // the assignment replaces it.
    cut = [&] {
        Bytes b;
        for (size_t i = 0; i + 50 < cut.Size(); ++i)
            b.U8(cut.Data()[i]);
        return b;
    }();
    // The three AIFF-C files differ only in the compression type, of which the first four
    // characters of `type` are taken. Each has the same 8 zero bytes of samples, which at 16-bit
    // mono are the 4 frames COMM states, even for the type that counts as compressed.
    const auto aifc = [](const char* type) {
        Bytes comm = CommBody(1, 4, 16, Rate(8000).Data().data());
        for (int i = 0; i < 4; ++i)
            comm.U8(static_cast<uint8_t>(type[i]));
        comm.U8(0).U8(0); // an empty counted name, padded
        Bytes samples;
        samples.Zeros(8);
        return Form(Bytes()
                        .ChunkBe("FVER", Bytes().Be32(0xA2805140))
                        .ChunkBe("COMM", comm)
                        .ChunkBe("SSND", Ssnd(samples)),
                    "AIFC");
    };
    // An empty `problem` means that Open must take the file too. `stated` is the length the header
    // claims and `held` the length the file's bytes make up. Where `read` is false, the fields
    // after it are not compared.
    struct Case {
        const char* name;
        Bytes file;
        bool read; // ReadHeader gives a header
        std::string problem;
        int format_tag, sub_format, channels;
        int64_t rate, stated, held;
    };
    // For a plain WAVE the sub-format repeats the format tag; an extensible one keeps 0xFFFE as
    // its tag and puts the real format in the sub-format. An AIFF-C has 0 for both. Frames are
    // counted in block aligns even for formats that are not decoded: 20 16-bit values are 40
    // bytes, or 10 frames of 4, and 1024 bytes at a block align of 512 give 2.
    const Case cases[] = {
        {"integer PCM", Wave(PcmFmt(2, 44100, 16), Data16(10, 2)), true, "", 1, 1, 2, 44100, 10, 10},
        {"float", Wave(FmtBody(3, 1, 8000, 32000, 4, 32), Data16(20, 1)), true,
         "unknown audio format (WAVE format tag 0x0003 is not integer PCM)", 3, 3, 1, 8000, 10, 10},
        {"extensible float", Wave(Extensible(1, 8000, 32, 3), Data16(20, 1)), true,
         "unknown audio format (extensible WAVE sub-format 0x0003 is not integer PCM)", 0xFFFE, 3, 1, 8000,
         10, 10},
        {"a compressed format's block align", Wave(FmtBody(2, 1, 22050, 11155, 512, 4), Data16(512, 1)), true,
         "unknown audio format (WAVE format tag 0x0002 is not integer PCM)", 2, 2, 1, 22050, 2, 2},
        {"cut off", cut, true, "", 1, 1, 1, 8000, 100, 75},
        {"AIFF-C of big-endian integers", aifc("NONE"), true, "FORM form type 'AIFC' is not AIFF", 0, 0, 1,
         8000, 4, 4},
        {"AIFF-C of little-endian integers", aifc("sowt"), true, "FORM form type 'AIFC' is not AIFF", 0, 0, 1,
         8000, 4, 4},
        {"compressed AIFF-C", aifc("ima4"), true, "compressed AIFF-C (ima4) is not supported", 0, 0, 1, 8000,
         4, 4},
        {"no audio", Bytes().Zeros(100), false, "", 0, 0, 0, 0, 0, 0},
        {"fmt after data", Riff(Bytes().ChunkLe("data", Data16(4, 1)).ChunkLe("fmt ", PcmFmt(1, 8000, 16))),
         false, "", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir.File("case"), c.file);
        OpenError error;
        const std::optional<FileHeader> h = AudioFile::ReadHeader(dir.File("case"), &error);
        ASSERT_EQ(h.has_value(), c.read) << error.message;
        OpenError open_error;
        // Open runs on the same bytes, so that the two entry points are held to each other and not
        // just to the table.
        const bool opens = AudioFile::Open(dir.File("case"), &open_error) != nullptr;
        if (!h) {
            EXPECT_FALSE(opens);
            EXPECT_EQ(error.code, open_error.code);
            continue;
        }
        // A header with a named problem must go with a refusal by Open, and one without with
        // success. If one side gains or loses a format, the other has to follow.
        EXPECT_EQ(opens, c.problem.empty()) << open_error.message;
        EXPECT_EQ(h->problem, c.problem);
        EXPECT_EQ(h->format_tag, c.format_tag);
        EXPECT_EQ(h->sub_format, c.sub_format);
        EXPECT_EQ(h->channels, c.channels);
        EXPECT_EQ(h->sample_rate, c.rate);
        EXPECT_EQ(h->stated_frames, c.stated);
        EXPECT_EQ(h->total_frames, c.held);
    }
}

// A WAVE over 4 GiB whose writer kept only the low 32 bits of its sizes (the file is sparse: a
// hole holds the samples). Read to the end of the file only where data is the last chunk and the
// bytes beyond it are whole multiples of 4 GiB; an RF64 file is refused by name.
TEST(AudioFileOpen, WaveOver4GiBIsReadToItsEnd) {
    constexpr int64_t k4GiB = int64_t{1} << 32;
    struct Case {
        const char* name;
        int64_t extra;    // bytes after the data chunk's stated end
        bool chunk_after; // a LIST chunk follows data
        const char* riff; // the container tag
        int64_t frames;   // what is read, or -1 for a refusal
        bool wrapped;
    };
    // The data chunk states 400 bytes. With 4 GiB more the file holds (4294967296 + 400) / 4 =
    // 1073741924 frames. Two further bytes break the whole multiple of 4 GiB, and a LIST chunk
    // shows that data really ended where it says, so both of those files keep the stated 100
    // frames.
    const Case cases[] = {
        {"4 GiB more", k4GiB, false, "RIFF", (k4GiB + 400) / 4, true},
        {"8 GiB more", 2 * k4GiB, false, "RIFF", (2 * k4GiB + 400) / 4, true},
        {"4 GiB and 2 bytes more", k4GiB + 2, false, "RIFF", 100, false},
        {"a chunk after data", k4GiB, true, "RIFF", 100, false},
        {"RF64", k4GiB, false, "RF64", -1, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes chunks;
        chunks.ChunkLe("fmt ", PcmFmt(2, 44100, 16)).ChunkLe("data", Data16(100, 2));
        if (c.chunk_after) chunks.ChunkLe("LIST", Bytes().Tag("INFO"));
        Bytes file;
        // The RIFF size is that of the small file. For the rows that grow by whole multiples of 4
        // GiB it is thus also the low 32 bits of the final size.
        file.Tag(c.riff).Le32(static_cast<uint32_t>(chunks.Size() + 4)).Tag("WAVE").Append(chunks);
        testing::WriteFile(dir.File("big.wav"), file);
        // Growing the file adds bytes that read as zero, without writing them out.
        std::filesystem::resize_file(
            dir.File("big.wav"), static_cast<std::uintmax_t>(static_cast<int64_t>(file.Size()) + c.extra));
        OpenError error;
        const auto opened = AudioFile::Open(dir.File("big.wav"), &error);
        if (c.frames < 0) {
            EXPECT_EQ(opened, nullptr);
            EXPECT_NE(error.message.find("an RF64 file"), std::string::npos) << error.message;
            continue;
        }
        ASSERT_NE(opened, nullptr) << error.message;
        EXPECT_EQ(opened->TotalFrames(), c.frames);
        EXPECT_EQ(opened->SizeWrapped(), c.wrapped);
        if (c.wrapped) {
            // The last frame lies more than 4 GiB into the file, so this also needs seek positions
            // wider than 32 bits. `a` starts at 1, so a 0 must have come from the read.
            ASSERT_TRUE(opened->SeekFrame(c.frames - 1));
            int16_t a = 1, b = 1;
            EXPECT_TRUE(opened->ReadFrame(&a, &b)); // the last frame, from the hole
            EXPECT_EQ(a, 0);
        }
    }
}

// Relies on there being no such directory on the machine that runs the tests.
TEST(AudioFileOpen, MissingFileNamesThePath) {
    OpenError error;
    EXPECT_EQ(AudioFile::Open("/nonexistent/x.wav", &error), nullptr);
    EXPECT_EQ(error.code, OpenErrorCode::kCannotOpen);
    EXPECT_EQ(error.message.rfind("/nonexistent/x.wav: ", 0), 0u) << error.message;
}

// Every way of reading must give the same frames.
std::vector<std::pair<int16_t, int16_t>> ReadAllWays(AudioFile& file, size_t frames) {
    // Reads the same frames one at a time, interleaved and split, seeking back to 0 before each
    // pass since every read moves the position. `frames` may exceed the file's length. The checks
    // are EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void.
    std::vector<std::pair<int16_t, int16_t>> by_frame;
    EXPECT_TRUE(file.SeekFrame(0));
    for (size_t i = 0; i < frames; ++i) {
        // The five starting values, 111 to 555, differ from one another, so a slot that a reader
        // leaves unwritten shows up as a mismatch between the ways of reading.
        int16_t a = 111, b = 222;
        EXPECT_TRUE(file.ReadFrame(&a, &b));
        by_frame.emplace_back(a, b);
    }
    const size_t per_frame = static_cast<size_t>(file.OutputChannels());
    std::vector<int16_t> interleaved(frames * per_frame, 333);
    EXPECT_TRUE(file.SeekFrame(0));
    EXPECT_TRUE(file.ReadFrames(interleaved.data(), frames));
    std::vector<int16_t> left(frames, 444), right(frames, 555);
    EXPECT_TRUE(file.SeekFrame(0));
    EXPECT_TRUE(file.ReadFramesSplit(left.data(), right.data(), frames));
    for (size_t i = 0; i < frames; ++i) {
        // A mono file gives one value a frame in the interleaved buffer, while ReadFrame and the
        // split read put that value on both sides. A stereo frame i sits at 2i and 2i + 1.
        const int16_t second = per_frame == 2 ? interleaved[2 * i + 1] : interleaved[i];
        EXPECT_EQ(by_frame[i], std::make_pair(interleaved[per_frame * i], second))
            << "interleaved, frame " << i;
        EXPECT_EQ(by_frame[i], std::make_pair(left[i], right[i])) << "split, frame " << i;
    }
    return by_frame;
}

// `frames` holds the expected left and right of each frame, and its length is also the frame count
// the file must report.
struct ConversionCase {
    const char* name;
    Bytes file;
    std::vector<std::pair<int16_t, int16_t>> frames;
};

TEST(AudioFileRead, ConvertsEveryWidthTo16Bits) {
    auto wave = [](uint16_t channels, uint16_t bits, const Bytes& data) {
        return Wave(PcmFmt(channels, 8000, bits), data);
    };
    // AIFF states its frame count in COMM, so it is passed here. A WAVE row's count follows from
    // the length of its data.
    auto aiff = [](int16_t channels, int16_t bits, uint32_t frames, const Bytes& data) {
        return Aiff(channels, frames, bits, Rate(8000), data);
    };
    // Narrow samples are scaled up and wide ones cut to their top 16 bits without rounding:
    // 0xFEDCBA gives 0xFEDC = -292, and 0xFFFF8000 gives -1. WAVE's 8 bits are unsigned, so 0xFF
    // becomes (255 - 128) * 256 = 32512, while AIFF's are signed and reach that from 0x7F. Widths
    // between whole bytes sit at the top of their bytes: 4-bit 0xF0 becomes (240 - 128) * 256 =
    // 0x7000. Channels after the second are dropped.
    const ConversionCase cases[] = {
        {"WAVE 8-bit mono",
         wave(1, 8, Bytes().U8(0x00).U8(0xFF).U8(0x80).U8(0x81)),
         {{-32768, -32768}, {32512, 32512}, {0, 0}, {256, 256}}},
        {"WAVE 8-bit stereo", wave(2, 8, Bytes().U8(0x00).U8(0xFF)), {{-32768, 32512}}},
        {"WAVE 8-bit, 3 channels",
         wave(3, 8, Bytes().U8(0x00).U8(0xFF).U8(0x10).U8(0x81).U8(0x7F).U8(0x10)),
         {{-32768, 32512}, {256, -256}}},
        {"WAVE 4-bit mono", wave(1, 4, Bytes().U8(0xF0).U8(0x00)), {{0x7000, 0x7000}, {-32768, -32768}}},
        {"AIFF 8-bit mono",
         aiff(1, 8, 3, Bytes().U8(0x80).U8(0x7F).U8(0x01)),
         {{-32768, -32768}, {32512, 32512}, {256, 256}}},
        {"AIFF 8-bit stereo", aiff(2, 8, 1, Bytes().U8(0xFF).U8(0x02)), {{-256, 512}}},
        {"WAVE 16-bit stereo", wave(2, 16, Bytes().Le16(0x1234).Le16(0x8000)), {{0x1234, -32768}}},
        {"WAVE 16-bit mono", wave(1, 16, Bytes().Le16(0x7FFF).Le16(0xFFFF)), {{32767, 32767}, {-1, -1}}},
        {"WAVE 16-bit, 3 channels", wave(3, 16, Data16(2, 3)), {{1, 2}, {4, 5}}},
        {"AIFF 16-bit stereo", aiff(2, 16, 1, Bytes().Be16(0x1234).Be16(0xFEDC)), {{0x1234, -292}}},
        {"AIFF 16-bit, 3 channels", aiff(3, 16, 1, Bytes().Be16(1).Be16(2).Be16(3)), {{1, 2}}},
        {"WAVE 12-bit mono",
         wave(1, 12, Bytes().Le16(0xABC0)),
         {{static_cast<int16_t>(0xABC0), static_cast<int16_t>(0xABC0)}}},
        {"WAVE 24-bit mono",
         wave(1, 24, Bytes().Le24(0x123456).Le24(0xFEDCBA)),
         {{0x1234, 0x1234}, {-292, -292}}},
        {"WAVE 20-bit stereo", wave(2, 20, Bytes().Le24(0x7FFFF0).Le24(0x800000)), {{0x7FFF, -32768}}},
        {"AIFF 24-bit stereo",
         aiff(2, 24, 1, Bytes().U8(0x12).U8(0x34).U8(0x56).U8(0x80).U8(0x00).U8(0x01)),
         {{0x1234, -32768}}},
        {"WAVE 32-bit stereo",
         wave(2, 32, Bytes().Le32(0x12345678).Le32(0x87654321)),
         {{0x1234, static_cast<int16_t>(0x8765)}}},
        {"AIFF 32-bit mono", aiff(1, 32, 1, Bytes().Be32(0xFFFF8000)), {{-1, -1}}},
    };
    TempDir dir;
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenError error;
        auto file = OpenFixture(dir, c.file, &error);
        ASSERT_NE(file, nullptr) << error.message;
        ASSERT_EQ(file->TotalFrames(), static_cast<int64_t>(c.frames.size()));
        EXPECT_EQ(ReadAllWays(*file, c.frames.size()), c.frames);
    }
}

// With a mono file the split read takes a null right buffer and fills only the left one.
TEST(AudioFileRead, MonoSplitReadMayGiveOneBuffer) {
    TempDir dir;
    auto file = OpenFixture(dir, Wave(PcmFmt(1, 8000, 16), Data16(3, 1, 7)));
    ASSERT_NE(file, nullptr);
    int16_t out[3] = {};
    ASSERT_TRUE(file->ReadFramesSplit(out, nullptr, 3));
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{7, 8, 9}));
}

struct PastTotalCase {
    const char* name;
    Bytes file;
    int64_t total;     // what the file says
    int64_t from_file; // frames that come from the file; the rest must be 0
};

// After the sample frames come chunks (or nothing): they must not come out as sound.
TEST(AudioFileRead, FramesBeyondTheSamplesAreSilent) {
    // Loud filler for the chunks after the samples. Only two of its bytes are 0 (i = 127 and 383),
    // so a reader that ran on into them would be caught at once.
    Bytes noise;
    for (int i = 0; i < 400; ++i)
        noise.U8(static_cast<uint8_t>(0x7F ^ i));
    Bytes trailing;
    trailing.ChunkLe("LIST", noise).ChunkLe("id3 ", noise);
    Bytes aiff_trailing;
    aiff_trailing.ChunkBe("ANNO", noise);
    // COMM says 40 frames, SSND holds 10.
    Bytes short_ssnd = Aiff(1, 40, 16, Rate(8000), Data16(10, 1), aiff_trailing);
    // 8-bit WAVE cut after 50 of its 100 frames: its RIFF size still counts all of them.
    Bytes full_8bit = Wave(PcmFmt(1, 8000, 8), Bytes().Zeros(100));
    Bytes cut_8bit;
    // Keeps the 44 header bytes, which still state 100 frames, and follows them with 50 samples of
    // 0x90. Each reads as (144 - 128) * 256 = 4096, clearly not silence.
    for (size_t i = 0; i < 44 + 50; ++i)
        cut_8bit.U8(i < 44 ? full_8bit.Data()[i] : 0x90);

    // The AIFF's samples come from Data16, which writes little-endian, so they read as 256, 512
    // and so on. Only their not being zero matters here.
    const PastTotalCase cases[] = {
        {"WAVE with LIST and id3 after data", Wave(PcmFmt(2, 8000, 16), Data16(10, 2), {}, trailing), 10, 10},
        {"AIFF whose SSND is shorter than COMM says", short_ssnd, 40, 10},
        {"8-bit WAVE cut short", cut_8bit, 100, 50},
    };
    TempDir dir;
    for (const PastTotalCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenError error;
        auto file = OpenFixture(dir, c.file, &error);
        ASSERT_NE(file, nullptr) << error.message;
        EXPECT_EQ(file->StatedFrames(), c.total);
        EXPECT_EQ(file->TotalFrames(), c.from_file); // a cut file is as long as what it holds
        // 500 frames past the stated end go beyond the trailing chunks as well: the two after the
        // WAVE take 816 bytes, or 204 stereo frames. So silence is checked both over those chunks
        // and after the end of the file.
        const size_t frames = static_cast<size_t>(c.total + 500);
        const auto got = ReadAllWays(*file, frames);
        for (size_t i = 0; i < frames; ++i) {
            if (static_cast<int64_t>(i) < c.from_file) {
                EXPECT_NE(got[i], std::make_pair(int16_t{0}, int16_t{0})) << "frame " << i;
            } else {
                // Stops at the first wrong frame, as one reader that runs on would otherwise
                // report hundreds.
                ASSERT_EQ(got[i], std::make_pair(int16_t{0}, int16_t{0})) << "frame " << i;
            }
        }
    }
}

TEST(AudioFileRead, SeekFrameMovesTheReadPosition) {
    TempDir dir;
    auto file = OpenFixture(dir, Wave(PcmFmt(2, 8000, 16), Data16(10, 2)));
    ASSERT_NE(file, nullptr);
    int16_t a = 0, b = 0;
    // In stereo, frame 7 starts at sample 14, and as the samples count from 1 it holds 15 and 16.
    ASSERT_TRUE(file->SeekFrame(7));
    ASSERT_TRUE(file->ReadFrame(&a, &b));
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(int16_t{15}, int16_t{16}));
    // A seek past the end succeeds, the read there gives silence, and the position still moves on
    // by one. Seeking back to 0 must then find the samples again; only a negative frame is
    // refused.
    ASSERT_TRUE(file->SeekFrame(1000000));
    ASSERT_TRUE(file->ReadFrame(&a, &b));
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(int16_t{0}, int16_t{0}));
    EXPECT_EQ(file->FramePosition(), 1000001);
    ASSERT_TRUE(file->SeekFrame(0));
    ASSERT_TRUE(file->ReadFrame(&a, &b));
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(int16_t{1}, int16_t{2}));
    EXPECT_FALSE(file->SeekFrame(-1));
}

// Frames that straddle the stream's 1 MiB blocks, through the fast and the general reader.
TEST(AudioFileRead, FramesAcrossBlockBoundaries) {
    struct Case {
        const char* name;
        uint16_t channels, bits;
    };
    const Case cases[] = {{"16-bit stereo", 2, 16}, {"24-bit, 3 channels", 3, 24}, {"8-bit stereo", 2, 8}};
    // A 24-bit value worked out from the frame and channel alone, so the check below can compute
    // it again instead of keeping a copy. The products wrap at 32 bits, which is well defined for
    // unsigned numbers.
    auto sample = [](uint32_t frame, uint32_t channel) {
        return (frame * 2654435761u + channel * 40503u) >> 8;
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // About 1.5 MiB of samples at any frame size, enough to cross a 1 MiB boundary. 16-bit
        // stereo gives 3145728 / 4 / 2 + 17 = 393233 frames, or 1572932 bytes.
        const uint32_t frames = 3 * (1u << 20) / static_cast<uint32_t>(c.channels * c.bits / 8) / 2 + 17;
        Bytes data;
        for (uint32_t i = 0; i < frames; ++i) {
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                const uint32_t s = sample(i, ch);
                // Each width stores the top bits of the same 24-bit value, so the expected results
                // differ only in how much of it survives.
                if (c.bits == 8) data.U8(static_cast<uint8_t>(s >> 16));
                if (c.bits == 16) data.Le16(static_cast<uint16_t>(s >> 8));
                if (c.bits == 24) data.Le24(s);
            }
        }
        Bytes odd; // shifts the data to an offset that no frame size divides
        odd.ChunkLe("abcd", Bytes().U8(0));
        auto file = OpenFixture(dir, Wave(PcmFmt(c.channels, 48000, c.bits), data, odd));
        ASSERT_NE(file, nullptr);
        std::vector<int16_t> left(frames), right(frames);
        for (uint32_t at = 0; at < frames;) {
            // Reads of 9973 frames start at ever different places within a block. The last is
            // shorter: for 16-bit stereo, 39 full reads leave 4286 frames.
            const uint32_t n = std::min<uint32_t>(frames - at, 9973);
            ASSERT_TRUE(file->ReadFramesSplit(left.data() + at, right.data() + at, n)) << file->Error();
            at += n;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            auto expect = [&](uint32_t ch) {
                const uint32_t s = sample(i, ch);
                // Stored 8-bit samples are unsigned around 128. The subtraction may wrap, being
                // unsigned, but the low 16 bits that the cast keeps are right: a byte of 0 gives
                // -32768. The other widths both keep the top 16 of the 24 bits, so they share the
                // line below.
                if (c.bits == 8) return static_cast<int16_t>(((s >> 16 & 0xFF) - 128) * 256);
                return static_cast<int16_t>(s >> 8);
            };
            ASSERT_EQ(left[i], expect(0)) << "frame " << i;
            ASSERT_EQ(right[i], expect(1)) << "frame " << i;
        }
    }
}

TEST(AudioFileOpen, RecordsMarkersAndLoops) {
    Bytes cue;
    // Two 24-byte points, the later position first. They must be recorded in the file's order, so
    // the second is the one at 50000. Both lie far beyond the 4 frames of data: markers are
    // recorded as stated, not checked against the length.
    cue.Le32(2).Le32(1).Le32(100000).Zeros(16).Le32(2).Le32(50000).Zeros(16);
    Bytes smpl;
    // The loop count follows 28 bytes that the test leaves at 0, then comes the sampler data
    // length. The loop is id, type, start, end and two more fields, 24 bytes in all, so the sizes
    // agree: 36 + 24 + 0 = 60.
    smpl.Zeros(28).Le32(1).Le32(0).Le32(0).Le32(0).Le32(88200).Le32(441000).Le32(0).Le32(0);
    Bytes bad_smpl; // says two loops but holds one
    // Two loops would need 36 + 48 = 84 bytes and the chunk has 60, so ReadSamplerHead finds that
    // the sizes do not agree. The count is still recorded, but no loop is. ReadSampleLoops by
    // itself would pass on the one loop that fits, so the empty list does not come from its
    // bounds.
    bad_smpl.Zeros(28).Le32(2).Le32(0).Zeros(24);
    Bytes extra;
    extra.ChunkLe("cue ", cue).ChunkLe("smpl", smpl);
    TempDir dir;
    auto file = OpenFixture(dir, Wave(PcmFmt(1, 8000, 16), Data16(4, 1), {}, extra));
    ASSERT_NE(file, nullptr);
    // Use `m` only for this first file: `file` is replaced further down, and the later checks call
    // Markers() afresh.
    const FileMarkers& m = file->Markers();
    ASSERT_EQ(m.cue_points.size(), 2u);
    EXPECT_EQ(m.cue_points[1].id, 2u);
    EXPECT_EQ(m.cue_points[1].position, 50000u);
    ASSERT_EQ(m.sample_loops.size(), 1u);
    EXPECT_EQ(m.sample_loops[0].start, 88200u);
    EXPECT_EQ(m.sample_loops[0].end, 441000u);

    file = OpenFixture(dir, Wave(PcmFmt(1, 8000, 16), Data16(4, 1), {}, Bytes().ChunkLe("smpl", bad_smpl)));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Markers().sample_loop_count, 2u);
    EXPECT_TRUE(file->Markers().sample_loops.empty());

    Bytes mark;
    // The length byte and "abc" make 4 bytes, already even, so the first marker has no pad and the
    // second starts at 2 + 6 + 4 = 12. The empty name is a single byte and needs the pad that
    // follows it. Miscounting either would misplace the second marker or drop it.
    mark.Be16(2).Be16(1).Be32(300).U8(3).Raw("abc").Be16(2).Be32(100).U8(0).U8(0);
    Bytes inst;
    // After 8 bytes left at 0 come the sustain and the release loop, each a play mode and the ids
    // of its begin and end markers. The two play modes differ so that a mix-up of the loops would
    // show.
    inst.Zeros(8).Be16(0).Be16(1).Be16(2).Be16(1).Be16(2).Be16(1);
    file = OpenFixture(
        dir, Aiff(1, 2, 16, Rate(8000), Data16(2, 1), Bytes().ChunkBe("MARK", mark).ChunkBe("INST", inst)));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Markers().aiff_markers.size(), 2u);
    EXPECT_EQ(file->Markers().aiff_markers[0].position, 300u);
    EXPECT_EQ(file->Markers().aiff_markers[1].id, 2u);
    EXPECT_EQ(file->Markers().aiff_markers[1].position, 100u);
    EXPECT_EQ(file->Markers().sustain_loop.play_mode, 0);
    EXPECT_EQ(file->Markers().release_loop.play_mode, 1);
}

} // namespace
} // namespace audio_input
