// wav2voq as the converter and users run it: sox-made WAVE and AIFF files encoded by the real
// executable, decoded back by voq2wav and compared with what the encoder reconstructs from the
// samples sox itself decodes; the channel modes, the loop header byte for byte, and the input
// it must refuse without leaving a file behind.
#include "tests/support/instrument_file.h"
#include "tests/support/tool_test_support.h"

#include "tests/support/riff_fixture.h"
#include "voq/voq_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>

namespace {

using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::Tool;
namespace fx = riff_fixture;

// What the encoder does with the channels. The rows pair kLeft, kRight, kExchange and kMix with
// -ch0, -ch1, -ch2 and -ch3 in that order; kKeep stands for a run without a channel option.
enum class Mode { kKeep, kLeft, kRight, kExchange, kMix };

// The samples the stream should carry for `mode`, from the input's own (interleaved).
std::vector<std::int16_t> Expected(const std::vector<std::int16_t>& in, unsigned in_channels, Mode mode) {
    // Counts samples per channel, so `in_channels` must not be zero. A trailing part of a sample
    // group would be dropped by the division.
    const std::size_t frames = in.size() / in_channels;
    auto left = [&](std::size_t i) { return in[i * in_channels]; };
    // Takes the last channel, not channel 1. For mono input the index offset is 1 - 1 = 0, so left
    // and right are the same sample; this is what lets kRight and kExchange work on mono input
    // without reading past the end.
    auto right = [&](std::size_t i) { return in[i * in_channels + (in_channels - 1)]; };
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < frames; ++i) {
        switch (mode) {
        case Mode::kKeep:
            // Copies one whole group of `in_channels` values, so this mode works for any channel
            // count. With two channels and i = 3 it copies the values at 6 and 7.
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i * in_channels),
                       in.begin() + static_cast<std::ptrdiff_t>((i + 1) * in_channels));
            break;
        case Mode::kLeft:
            out.push_back(left(i));
            break;
        case Mode::kRight:
            out.push_back(right(i));
            break;
        case Mode::kExchange:
            // Gives two values per frame whatever the input has: stereo comes out swapped, and
            // mono comes out as two equal channels, which is why the mono row with -ch2 expects
            // two output channels.
            out.push_back(right(i));
            out.push_back(left(i));
            break;
        case Mode::kMix:
            // The sum is made in int, so two full-scale samples do not overflow: (32767 + 32767)
            // >> 1 is 32767. The shift rounds down and not toward zero: for -1 and -2 it gives -2,
            // where a division by 2 would give -1. The comparison is exact, so this rounding has
            // to match the encoder's.
            out.push_back(static_cast<std::int16_t>((left(i) + right(i)) >> 1));
            break;
        }
    }
    return out;
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. After a failed parse the test is marked as failed but the caller goes on with
// whatever `parsed` holds.
voq::ParsedHeader ParseStream(const std::vector<std::uint8_t>& bytes) {
    voq::ParsedHeader parsed;
    EXPECT_EQ(voq::ParseHeader(bytes, parsed), voq::HeaderStatus::kOk);
    return parsed;
}

// Makes `path` with sox: `frames` samples of two different signals (one per channel).
void MakeInput(const std::string& path, unsigned rate, unsigned channels, std::size_t frames,
               unsigned bits = 16) {
    // In sox the options before a file belong to that file: rate and channel count describe the
    // null input -n, and the bit depth belongs to `path`. The file type follows from the extension
    // of `path`, and the "s" after the length makes it a count of samples and not of seconds.
    std::vector<std::string> args = {"-r",
                                     std::to_string(rate),
                                     "-c",
                                     std::to_string(channels),
                                     "-n",
                                     "-b",
                                     std::to_string(bits),
                                     path,
                                     "synth",
                                     std::to_string(frames) + "s"};
    // One synth signal for each channel, in channel order, so a swapped or dropped channel changes
    // the samples. The table has three entries, so `channels` must not exceed 3.
    const std::vector<std::string> signals[] = {{"sine", "440"}, {"pinknoise"}, {"square", "97"}};
    for (unsigned ch = 0; ch < channels; ++ch)
        args.insert(args.end(), signals[ch].begin(), signals[ch].end());
    args.insert(args.end(), {"vol", "0.9"});
    tool_test::Sox(args);
}

// The format is lossy, so the decoded samples are not compared with the source. They must equal,
// value for value, what Reconstruction computes from the same source with the same rate, cutoff
// and search mode. Header fields and the stream size are checked on the way, between encoding and
// decoding.
TEST(Wav2Voq, RoundTripGivesTheEncodersReconstruction) {
    struct Row {
        const char* name;
        const char* type;
        unsigned rate, channels;
        std::size_t frames;
        std::vector<std::string> options;
        Mode mode;
        unsigned out_channels;
        // The complete decoder argument, with its -key= prefix. The encoder does not get it from
        // here but from `options`, so a scrambled row must state the key in both places; a key
        // that is not empty also makes the test expect the scrambled flag.
        std::string key = {};
        unsigned bits = 16;
        int cutoff = 500; // in the header; -1: the one -cutoff=auto chose (not 500)
    };
    // Rows that stop early take the defaults: no key, 16 bits, cutoff 500. A frame holds 32
    // samples per channel, so 33 samples need a second frame that carries a single sample. `mode`
    // and `out_channels` must agree with the channel option and the input's channel count, since
    // nothing derives one from the other.
    const Row rows[] = {
        {"wav_stereo_44100", "wav", 44100, 2, 44100, {}, Mode::kKeep, 2},
        {"wav_mono_48000", "wav", 48000, 1, 30000, {}, Mode::kKeep, 1},
        {"aiff_stereo_22050", "aiff", 22050, 2, 20000, {}, Mode::kKeep, 2},
        {"wav_8bit_mono_8000", "wav", 8000, 1, 5000, {}, Mode::kKeep, 1, "", 8},
        {"33_samples_two_frames", "wav", 32000, 2, 33, {}, Mode::kKeep, 2},
        {"ch0_left_only", "wav", 44100, 2, 9000, {"-ch0"}, Mode::kLeft, 1},
        {"ch1_right_only", "wav", 44100, 2, 9000, {"-ch1"}, Mode::kRight, 1},
        {"ch2_exchanged", "wav", 44100, 2, 9000, {"-ch2"}, Mode::kExchange, 2},
        {"ch3_mixed_to_mono", "wav", 44100, 2, 9000, {"-ch3"}, Mode::kMix, 1},
        {"mono_input_ch2_is_stereo", "wav", 24000, 1, 9000, {"-ch2"}, Mode::kExchange, 2},
        {"mono_input_ch1", "aiff", 24000, 1, 9000, {"-ch1"}, Mode::kRight, 1},
        {"scrambled", "wav", 44100, 2, 20000, {"-key=secret key"}, Mode::kKeep, 2, "-key=secret key"},
        // The high-quality search and the cutoff choice: the same layout, decoded by the same decoder.
        {"hq_stereo_44100", "wav", 44100, 2, 20000, {"-hq"}, Mode::kKeep, 2},
        {"hq_mono_48000_scrambled",
         "wav",
         48000,
         1,
         9000,
         {"-hq", "-key=secret key"},
         Mode::kKeep,
         1,
         "-key=secret key"},
        {"hq_mixed_to_mono", "aiff", 22050, 2, 9000, {"-ch3", "-hq"}, Mode::kMix, 1},
        {"hq_cutoff_3000", "wav", 32000, 2, 9000, {"-hq", "-cutoff=3000"}, Mode::kKeep, 2, "", 16, 3000},
        {"standard_cutoff_0", "wav", 44100, 1, 9000, {"-cutoff=0"}, Mode::kKeep, 1, "", 16, 0},
        {"hq_cutoff_auto_scrambled",
         "wav",
         44100,
         2,
         20000,
         {"-hq", "-cutoff=auto", "-key=secret key"},
         Mode::kKeep,
         2,
         "-key=secret key",
         16,
         -1},
        // The best mode: the wider search, with the auto cutoff unless one is given.
        {"best_stereo_auto_cutoff", "wav", 44100, 2, 20000, {"-best"}, Mode::kKeep, 2, "", 16, -1},
        {"best_mono_cutoff_2000_scrambled",
         "wav",
         32000,
         1,
         9000,
         {"-cutoff=2000", "-best", "-key=secret key"},
         Mode::kKeep,
         1,
         "-key=secret key",
         16,
         2000},
    };
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // File names are built from the row name, so the names must be unique for rows to keep
        // their files apart in the shared directory.
        const std::string in = dir.File(std::string(r.name) + "." + r.type);
        const std::string voq = dir.File(std::string(r.name) + ".voq");
        const std::string wav = dir.File(std::string(r.name) + ".out.wav");
        MakeInput(in, r.rate, r.channels, r.frames, r.bits);
        // The reference comes from decoding the file that was just written and not from the signal
        // description, so it already includes what sox did in storing it, such as the reduction to
        // 8 bits.
        const std::vector<std::int16_t> source = Expected(tool_test::SoxDecode(in), r.channels, r.mode);

        std::vector<std::string> args = {in, voq};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult enc = RunProgram(Tool("wav2voq"), args);
        // A failed ASSERT leaves the whole test, so the rows after this one do not run. The trace
        // above names the row in the failure message.
        ASSERT_EQ(enc.status, 0) << enc.err;

        const std::vector<std::uint8_t> stream = tool_test::ReadFile(voq);
        const voq::ParsedHeader h = ParseStream(stream);
        EXPECT_EQ(h.header_size, voq::kEncoderHeaderSize);
        EXPECT_EQ(h.fields.channels, r.out_channels);
        EXPECT_EQ(h.fields.sample_rate, r.rate);
        EXPECT_EQ(h.fields.total_samples, r.frames);
        // Compares the whole flags field, so a scrambled stream must have that one flag and no
        // other, and a plain stream none.
        EXPECT_EQ(h.fields.flags, r.key.empty() ? 0 : voq::kFlagScrambled);
        if (r.cutoff >= 0) {
            EXPECT_EQ(h.fields.cutoff, r.cutoff);
        } else {
            EXPECT_NE(h.fields.cutoff, voq::kDefaultCutoff); // pink noise on one channel wants another
        }
        // Nothing may follow the end block in a stream without a loop. The data area consists of
        // whole frames of 18 bytes per channel: the stereo row with 33 samples has 2 * 18 * 2 = 72
        // bytes of data.
        EXPECT_EQ(stream.size(), voq::kEncoderHeaderSize + voq::DataAreaBytes(r.frames, r.out_channels) +
                                     voq::kEndBlockSize);

        std::vector<std::string> dec_args = {voq, wav};
        if (!r.key.empty()) dec_args.push_back(r.key);
        const tool_test::RunResult dec = RunProgram(Tool("voq2wav"), dec_args);
        ASSERT_EQ(dec.status, 0) << dec.err;
        const tool_test::Wav out = tool_test::ReadCanonicalWav(wav);
        EXPECT_EQ(out.channels, r.out_channels);
        // The decoder must cut the filling of the last frame: 33 stereo samples give 66 values and
        // not the 128 that two full frames hold.
        ASSERT_EQ(out.samples.size(), source.size());
        const bool best = std::find(r.options.begin(), r.options.end(), "-best") != r.options.end();
        // The best mode counts as high quality too, so Reconstruction gets both switches for -best
        // and only the first for -hq.
        const bool hq = best || std::find(r.options.begin(), r.options.end(), "-hq") != r.options.end();
        // The cutoff is taken from the parsed header and not from the row. For the auto rows this
        // is the only way to know it, so they prove that the samples fit the cutoff the stream
        // states, not that the choice was a good one.
        EXPECT_EQ(out.samples,
                  tool_test::Reconstruction(source, r.out_channels, r.rate,
                                            /*zero_history=*/false, {hq, h.fields.cutoff, best}));
    }
}

// -report gives the stream's signal-to-noise ratio as voq2wav's decode of the written stream
// has it against the samples the encoder was given, and changes nothing else the tool does.
TEST(Wav2Voq, ReportsTheSnrOfWhatItWrote) {
    // `file` names one of the inputs made below, which several rows share, while the outputs are
    // named after the row. The silence row's name is used again after the loop to find its report.
    struct Row {
        const char* name;
        const char* file;
        std::vector<std::string> options;
        Mode mode;
    };
    TempDir dir;
    // Hand-made materials beside sox's: silence, and a full-scale square whose jumps the
    // stream cannot follow (errors of up to 36561, beyond 16 bits).
    tool_test::WriteCanonicalWav(dir.File("silence.wav"), {2, 44100, std::vector<std::int16_t>(2 * 5000, 0)});
    // The level changes every 100 samples: 0 to 99 are 32767, 100 to 199 are -32768, and so on.
    // The file is mono, so the index here is also the sample position.
    std::vector<std::int16_t> square(3000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 100) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768};
    tool_test::WriteCanonicalWav(dir.File("square.wav"), {1, 22050, square});
    MakeInput(dir.File("sine_noise.wav"), 44100, 2, 30000); // a sine and pink noise
    MakeInput(dir.File("sine.wav"), 32000, 1, 9000);        // a sine alone, mono
    MakeInput(dir.File("short.wav"), 48000, 2, 33);         // a last frame of one sample
    const Row rows[] = {
        {"stereo", "sine_noise.wav", {}, Mode::kKeep},
        {"stereo_hq", "sine_noise.wav", {"-hq"}, Mode::kKeep},
        {"mixed_to_mono", "sine_noise.wav", {"-ch3"}, Mode::kMix},
        {"mono", "sine.wav", {}, Mode::kKeep},
        {"mono_hq", "sine.wav", {"-hq", "-cutoff=auto"}, Mode::kKeep},
        {"silence", "silence.wav", {}, Mode::kKeep},
        {"silence_hq", "silence.wav", {"-hq"}, Mode::kKeep},
        {"square", "square.wav", {}, Mode::kKeep},
        {"short", "short.wav", {}, Mode::kKeep},
        {"scrambled", "sine_noise.wav", {"-key=secret key"}, Mode::kKeep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string in = dir.File(row.file);
        const std::string voq = dir.File(std::string(row.name) + ".voq");
        const std::string plain = dir.File(std::string(row.name) + ".plain.voq");
        const std::string report = dir.File(std::string(row.name) + ".json");
        std::vector<std::string> args = {in, voq};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // The same command without -report and with another output name. It gives the reference
        // for the stream and for both console outputs.
        std::vector<std::string> plain_args = {in, plain};
        plain_args.insert(plain_args.end(), row.options.begin(), row.options.end());
        args.push_back("-report=" + report);
        const tool_test::RunResult with = RunProgram(Tool("wav2voq"), args);
        ASSERT_EQ(with.status, 0) << with.err;
        const tool_test::RunResult without = RunProgram(Tool("wav2voq"), plain_args);
        ASSERT_EQ(without.status, 0) << without.err;
        EXPECT_EQ(tool_test::ReadFile(voq), tool_test::ReadFile(plain));
        // The two runs may differ only in the output path they print, so the reference text gets
        // the other path before the comparison. Only the first mention is replaced. If the path
        // were not printed at all, find would give npos and replace would throw, which fails the
        // test.
        std::string said = without.out;
        said.replace(said.find(plain), plain.size(), voq);
        // Together with the check of the error text below, this means that asking for a report
        // prints nothing extra on the console.
        EXPECT_EQ(with.out, said);
        EXPECT_EQ(with.err, without.err);

        std::vector<std::string> dec_args = {voq, dir.File("back.wav")};
        // The key is passed on to the decoder only when it is the row's sole option. A new row
        // that joins a key with another option needs a change here, or the decoder would run
        // without the key.
        if (row.options.size() == 1 && row.options[0].starts_with("-key="))
            dec_args.push_back(row.options[0]);
        ASSERT_EQ(RunProgram(Tool("voq2wav"), dec_args).status, 0);
        const unsigned channels = tool_test::ReadCanonicalWav(in).channels;
        // Measures independently of the encoder: the samples after channel selection come first,
        // the real decoder's output second. The channel count is read from the input because the
        // rows do not state it, and `mode` decides how many channels remain.
        const std::optional<double> expected =
            tool_test::SnrOf(Expected(tool_test::ReadCanonicalWav(in).samples, channels, row.mode),
                             tool_test::ReadCanonicalWav(dir.File("back.wav")).samples);
        const std::vector<std::optional<double>> figures = tool_test::ReportFigures(report);
        // One stream was encoded, so the report must have exactly one figure. This has to be an
        // ASSERT, as the next lines read element 0.
        ASSERT_EQ(figures.size(), 1u);
        // A ratio may have no value. Both sides must agree on that before either is dereferenced
        // below.
        ASSERT_EQ(figures[0].has_value(), expected.has_value());
        if (expected) {
            EXPECT_NEAR(*figures[0], *expected, 0.01);
        }
    }
    // The comparison in the loop only shows that tool and helper agree. This line fixes what they
    // must agree on for silence: a report with no figure in place of a number. It reads the file
    // that the row named "silence" left behind.
    EXPECT_FALSE(tool_test::ReportFigures(dir.File("silence.json"))[0].has_value());
}

// The smallest valid stream: with no samples there is no data area, so the end block follows the
// header directly. The decoder must accept it and give a WAVE file without samples, not an error.
TEST(Wav2Voq, EmptyInputGivesHeaderAndEndBlock) {
    TempDir dir;
    tool_test::WriteCanonicalWav(dir.File("empty.wav"), {2, 44100, {}});
    ASSERT_EQ(RunProgram(Tool("wav2voq"), {dir.File("empty.wav"), dir.File("empty.voq")}).status, 0);
    const std::vector<std::uint8_t> stream = tool_test::ReadFile(dir.File("empty.voq"));
    // Must stop the test on failure, because the next line reads at the offset where the header
    // ends.
    ASSERT_EQ(stream.size(), voq::kEncoderHeaderSize + voq::kEndBlockSize);
    EXPECT_EQ(voq::ReadBe16(&stream[voq::kEncoderHeaderSize]), voq::kEndCtrlCode);
    ASSERT_EQ(RunProgram(Tool("voq2wav"), {dir.File("empty.voq"), dir.File("back.wav")}).status, 0);
    EXPECT_TRUE(tool_test::ReadCanonicalWav(dir.File("back.wav")).samples.empty());
}

// Encodes each input twice, with and without a loop, and reads the looped header at fixed offsets
// rather than through the parser. Whatever a loop should not change is compared with the plain
// stream, the rest with numbers worked out from the row.
TEST(Wav2Voq, LoopedStreamBytes) {
    struct Row {
        const char* name;
        unsigned channels;
        std::size_t frames;
        std::vector<std::string> loop_args;
        // The positions expected in the header, counted in samples per channel. The end is
        // exclusive: a loop over all 44100 samples runs from 0 to 44100.
        std::uint32_t start, end;
    };
    // The last two rows aim at the edges: a fraction is cut off, so 1000.5 becomes 1000, and an
    // end of 999 falls inside the last frame, which begins at sample 992.
    const Row rows[] = {
        {"whole_file_as_the_converter_asks", 2, 44100, {"-lps0", "-lpe44100"}, 0, 44100},
        {"numbers_as_separate_arguments", 1, 10000, {"-lps", "100", "-lpe", "5000"}, 100, 5000},
        {"fraction_of_a_frame_dropped", 2, 1000, {"-lps0", "-lpe1000.5"}, 0, 1000},
        {"end_inside_the_last_frame", 2, 1000, {"-lps33", "-lpe999"}, 33, 999},
    };
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = dir.File(std::string(r.name) + ".wav");
        MakeInput(in, 44100, r.channels, r.frames);
        ASSERT_EQ(RunProgram(Tool("wav2voq"), {in, dir.File("plain.voq")}).status, 0);
        std::vector<std::string> args = {in, dir.File("looped.voq")};
        args.insert(args.end(), r.loop_args.begin(), r.loop_args.end());
        const tool_test::RunResult run = RunProgram(Tool("wav2voq"), args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::uint8_t> plain = tool_test::ReadFile(dir.File("plain.voq"));
        const std::vector<std::uint8_t> s = tool_test::ReadFile(dir.File("looped.voq"));
        // The last frame counts in full: 1000 stereo samples take 32 frames of 36 bytes, which is
        // 1152 bytes, though the last frame holds only 8 samples per channel.
        const std::size_t data = voq::DataAreaBytes(r.frames, r.channels);
        // Guards the raw pointer reads below: 64 bytes of header, the data, and an end block of at
        // least 18 bytes must be there.
        ASSERT_GE(s.size(), 64 + data + 18);
        const std::uint8_t* p = s.data();
        // Each channel has its own 18 bytes in every frame, so a position in the stream moves by
        // 18 bytes for mono and 36 for stereo.
        const std::uint32_t frame_bytes = 18 * r.channels;

        EXPECT_EQ(voq::ReadBe16(p + 0), 0x8000);
        // The stored offset is 4 less than the place where the data begins, so 60 stands for data
        // at byte 64. The signature checked further down fills the six bytes just before that, 58
        // to 63.
        EXPECT_EQ(voq::ReadBe16(p + 2), 60) << "signature offset";
        // Starts at byte 4 because the offset field at byte 2 has to differ: the looped header has
        // 64 bytes, the plain one 40.
        EXPECT_TRUE(std::equal(p + 4, p + 32, plain.data() + 4))
            << "fixed fields and history as without a loop";
        EXPECT_EQ(p[18], 4) << "version";
        EXPECT_EQ(voq::ReadBe16(p + 32), 0) << "leading pad";
        EXPECT_EQ(voq::ReadBe16(p + 34), 1) << "loop count";
        EXPECT_EQ(voq::ReadBe16(p + 36), 0) << "loop index";
        EXPECT_EQ(voq::ReadBe16(p + 38), 1) << "loop type";
        EXPECT_EQ(voq::ReadBe32(p + 40), r.start) << "loop start sample";
        // The byte position is that of the frame holding the sample, so the division must come
        // before the multiplication. Start 100 in mono lies in frame 3 and gives 64 + 3 * 18 =
        // 118; start 33 in stereo lies in frame 1 and gives 64 + 36 = 100.
        EXPECT_EQ(voq::ReadBe32(p + 44), 64 + r.start / 32 * frame_bytes) << "loop start byte";
        EXPECT_EQ(voq::ReadBe32(p + 48), r.end) << "loop end sample";
        // Also points at the beginning of a frame, not behind it. The ends 999 and 1000 both lie
        // in frame 31, so both stereo rows expect 64 + 31 * 36 = 1180, and only the sample field
        // tells them apart.
        EXPECT_EQ(voq::ReadBe32(p + 52), 64 + r.end / 32 * frame_bytes) << "loop end byte";
        EXPECT_EQ(voq::ReadBe16(p + 56), 0) << "fill before the signature";
        EXPECT_EQ(std::string(p + 58, p + 64), "(c)NUV");
        // The audio data starts at byte 64 here and at byte 40 in the plain stream. A loop moves
        // the frames but must not change a byte of them.
        EXPECT_TRUE(std::equal(p + 64, p + 64 + data, plain.data() + 40)) << "the same frames";

        EXPECT_EQ(s.size() % 2048, 0u) << "the end block pads the stream to a sector";
        // Allows no more padding than needed to reach the next sector. For 1000 stereo samples 64
        // + 1152 + 18 = 1234 bytes are needed, so the stream has 2048 bytes.
        EXPECT_LT(s.size(), 64 + data + 18 + 2048);
        const std::uint8_t* end = p + 64 + data;
        EXPECT_EQ(voq::ReadBe16(end), 0x8001);
        // The length field counts what follows the first four bytes of the end block. In the
        // 2048-byte stream the block begins at 1216, so the field holds 2048 - 1216 - 4 = 828.
        EXPECT_EQ(voq::ReadBe16(end + 2), s.size() - (64 + data) - 4);
        EXPECT_TRUE(std::all_of(end + 4, s.data() + s.size(), [](std::uint8_t b) { return b == 0; }));

        // Decoding plays the samples once, loop or not.
        const tool_test::RunResult a =
            RunProgram(Tool("voq2wav"), {dir.File("plain.voq"), dir.File("plain.wav")});
        const tool_test::RunResult b =
            RunProgram(Tool("voq2wav"), {dir.File("looped.voq"), dir.File("looped.wav")});
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_NE(b.out.find("Loop: samples " + std::to_string(r.start) + " to " + std::to_string(r.end)),
                  std::string::npos)
            << b.out;
        EXPECT_EQ(tool_test::ReadCanonicalWav(dir.File("plain.wav")).samples,
                  tool_test::ReadCanonicalWav(dir.File("looped.wav")).samples);
    }
}

// The loop block of a stream, or nothing: start and end sample.
std::optional<std::pair<std::uint32_t, std::uint32_t>> StreamLoop(const std::string& path) {
    // The version-4 loop block, read by hand: the header reader of the decoder skips it.
    const std::vector<std::uint8_t> s = tool_test::ReadFile(path);
    // The size is tested first because the other two conditions read inside those 64 bytes. A
    // header without a loop is only 40 bytes long, so in such a stream these positions already
    // hold audio data; the offset at byte 2 must show that the header reaches this far before the
    // loop count means anything.
    if (s.size() < 64 || voq::ReadBe16(&s[2]) < 56 || voq::ReadBe16(&s[34]) != 1) return std::nullopt;
    return std::pair{voq::ReadBe32(&s[40]), voq::ReadBe32(&s[48])};
}

// Without -lps/-lpe the stream takes the loop that the source file carries, written by
// another program: a WAVE sampler loop or an AIFF sustain loop.
TEST(Wav2Voq, TakesTheSourcesOwnLoop) {
    using tool_test::InstrumentLoop;
    using tool_test::LoopMode;
    // `loops` is what gets written into the source file, `expected` what the stream must carry.
    // Without an expected loop, the stream must be identical to that of the same samples in a file
    // that has none.
    struct Row {
        const char* name;
        bool aiff;
        std::vector<InstrumentLoop> loops;
        std::vector<std::string> options;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
        std::string said; // on the console, when a loop is expected
    };
    // Only forward loops are taken over, and of several the first forward one wins. Its number
    // counts all loops of the file, so a forward loop behind a backward one is reported as 2 of 3.
    // In the row with given positions the expected text ends in a line break, which shows that no
    // source is named after them.
    const Row rows[] = {
        {"wave_forward_loop",
         false,
         {{LoopMode::kForward, 1000, 5000}},
         {},
         std::pair{1000u, 5000u},
         "Loop: samples 1000 to 5000, the source's sampler loop 1 of 1 (smpl)"},
        {"wave_first_forward_loop_after_a_backward_one",
         false,
         {{LoopMode::kBackward, 10, 20}, {LoopMode::kForward, 300, 900}, {LoopMode::kForward, 2000, 3000}},
         {},
         std::pair{300u, 900u},
         "the source's sampler loop 2 of 3 (smpl)"},
        {"wave_loop_to_the_last_sample",
         false,
         {{LoopMode::kForward, 0, 8000}},
         {},
         std::pair{0u, 8000u},
         ""},
        {"wave_backward_loop_only", false, {{LoopMode::kBackward, 10, 20}}, {}, std::nullopt, ""},
        {"aiff_sustain_loop",
         true,
         {{LoopMode::kForward, 1234, 7000}},
         {},
         std::pair{1234u, 7000u},
         "the source's sustain loop (INST) from marker 1 to marker 2"},
        {"aiff_alternating_loop", true, {{LoopMode::kAlternating, 1234, 7000}}, {}, std::nullopt, ""},
        {"noloop_drops_it", false, {{LoopMode::kForward, 1000, 5000}}, {"-noloop"}, std::nullopt, ""},
        {"given_loop_wins",
         false,
         {{LoopMode::kForward, 1000, 5000}},
         {"-lps0", "-lpe8000"},
         std::pair{0u, 8000u},
         "Loop: samples 0 to 8000\n"},
        {"no_loop_in_the_source", false, {}, {}, std::nullopt, ""},
    };
    TempDir dir;
    // 8000 stereo samples, 16000 values in all. The sine advances with every value and not with
    // every pair, so the two channels differ slightly.
    const std::vector<std::int16_t> pcm = [] {
        std::vector<std::int16_t> v(8000 * 2);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::int16_t>(9000 * std::sin(0.01 * static_cast<double>(i)));
        return v;
    }();
    // The reference for the rows that expect no loop. It must use the same samples, rate and
    // channel count as the files in the rows, or the byte comparison at the end of the loop would
    // fail.
    tool_test::WriteLoopedFile(dir.File("plain.wav"), false, 2, 32000, pcm, {});
    ASSERT_EQ(RunProgram(Tool("wav2voq"), {dir.File("plain.wav"), dir.File("plain.voq")}).status, 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = dir.File(std::string(r.name) + (r.aiff ? ".aiff" : ".wav"));
        const std::string voq = dir.File(std::string(r.name) + ".voq");
        if (r.aiff) {
            // libsndfile writes no AIFF loops: its markers and sustain loop are added to its file.
            tool_test::WriteLoopedFile(in, true, 2, 32000, pcm, {});
            fx::Bytes file;
            ASSERT_TRUE(fx::ReadFile(in, &file));
            // An AIFF row needs at least one loop, and only its first is used; `at` throws for a
            // row that has none.
            const InstrumentLoop& l = r.loops.at(0);
            // The sustain loop names its ends by marker, so marker 1 is put at the start and
            // marker 2 at the end. The play mode is 1 for forward and 2 for forward and backward;
            // a row with kBackward would be written as 2 as well.
            ASSERT_TRUE(fx::AppendChunks(
                file, {fx::MarkChunk({{1, l.start, "begin"}, {2, l.end, "end"}}),
                       fx::InstChunk(static_cast<std::int16_t>(l.mode == LoopMode::kForward ? 1 : 2))}));
            ASSERT_TRUE(fx::WriteFile(in, file));
        } else {
            tool_test::WriteLoopedFile(in, false, 2, 32000, pcm, r.loops);
        }
        std::vector<std::string> args = {in, voq};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult run = RunProgram(Tool("wav2voq"), args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Compares the optionals themselves, so this covers both cases: the exact positions, or no
        // loop on either side.
        EXPECT_EQ(StreamLoop(voq), r.expected);
        if (r.expected) {
            EXPECT_NE(run.out.find(r.said), std::string::npos) << run.out;
        } else {
            // A source loop that is not used must not be mentioned on the console either.
            EXPECT_EQ(run.out.find("Loop:"), std::string::npos) << run.out;
            EXPECT_EQ(tool_test::ReadFile(voq), tool_test::ReadFile(dir.File("plain.voq")))
                << "the stream of the same samples without a loop";
        }
    }
}

// A loop keeps its start and end exactly on every way through the tools: into a stream and
// back into a WAVE, and through a container made by voq2jov and split by jov2voq.
TEST(Wav2Voq, LoopSurvivesEveryPath) {
    TempDir dir;
    MakeInput(dir.File("sox.wav"), 44100, 2, 30000);
    // MakeInput writes no loop, so the samples are decoded and written again with one. Both
    // positions lie one sample past a frame boundary (4321 = 135 * 32 + 1, 27777 = 868 * 32 + 1),
    // so a tool that rounded to frames would be caught.
    tool_test::WriteLoopedFile(dir.File("in.wav"), false, 2, 44100, tool_test::SoxDecode(dir.File("sox.wav")),
                               {{tool_test::LoopMode::kForward, 4321, 27777}});
    ASSERT_EQ(RunProgram(Tool("wav2voq"), {dir.File("in.wav"), dir.File("in.voq")}).status, 0);
    ASSERT_EQ(RunProgram(Tool("voq2wav"), {dir.File("in.voq"), dir.File("back.wav")}).status, 0);

    // The list holds one quoted path, ended by CR LF. The lambda only turns the text into the byte
    // vector that WriteFile takes.
    tool_test::WriteFile(dir.File("list.lst"), [&] {
        const std::string line = "\"" + dir.File("in.voq") + "\"\r\n";
        return std::vector<std::uint8_t>(line.begin(), line.end());
    }());
    const tool_test::RunResult mux = RunProgram(Tool("voq2jov"), {dir.File("list.lst"), dir.File("c.jov")});
    ASSERT_EQ(mux.status, 0) << mux.out;
    // Runs inside the test directory because no output path is given: the stream appears there as
    // c00000.voq, named after the container with a phrase number of five digits.
    const tool_test::RunResult split = RunProgram(Tool("jov2voq"), {dir.File("c.jov")}, dir.Path());
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(StreamLoop(dir.File("c00000.voq")), (std::pair{4321u, 27777u}));
    ASSERT_EQ(RunProgram(Tool("voq2wav"), {dir.File("c00000.voq"), dir.File("split.wav")}).status, 0);
    // No loop option is given, so the loop in again.voq can only come from the one that voq2wav
    // wrote into split.wav. This closes the circle from stream to WAVE and back.
    ASSERT_EQ(RunProgram(Tool("wav2voq"), {dir.File("split.wav"), dir.File("again.voq")}).status, 0);

    // back.wav was decoded directly from the first stream, split.wav from the stream that went
    // through the container. Both must carry exactly one loop with the original positions.
    for (const char* wav : {"back.wav", "split.wav"}) {
        SCOPED_TRACE(wav);
        const std::vector<tool_test::InstrumentLoop> loops = tool_test::ReadLoops(dir.File(wav));
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_EQ(loops[0].start, 4321u);
        EXPECT_EQ(loops[0].end, 27777u);
    }
    EXPECT_EQ(StreamLoop(dir.File("again.voq")), (std::pair{4321u, 27777u}));
}

// -keyfile=PATH in every tool that takes -key=: the same output as the key given inline.
TEST(Wav2Voq, KeyFromAFileInEveryTool) {
    TempDir dir;
    MakeInput(dir.File("in.wav"), 44100, 2, 20000);
    // Only the first line is the key. The line end and the x after it must not become part of it,
    // which the comparison with the inline key "our key" proves.
    tool_test::WriteFile(dir.File("key.txt"), {'o', 'u', 'r', ' ', 'k', 'e', 'y', '\r', '\n', 'x'});
    tool_test::WriteFile(dir.File("wrong.txt"), {'n', 'o', 't', ' ', 'i', 't', '\n'});
    tool_test::WriteFile(dir.File("short.txt"), {'a', 'b', '\n'});
    ASSERT_EQ(
        RunProgram(Tool("wav2voq"), {dir.File("in.wav"), dir.File("inline.voq"), "-key=our key"}).status, 0);
    ASSERT_EQ(RunProgram(Tool("wav2voq"),
                         {dir.File("in.wav"), dir.File("file.voq"), "-keyfile=" + dir.File("key.txt")})
                  .status,
              0);
    EXPECT_EQ(tool_test::ReadFile(dir.File("inline.voq")), tool_test::ReadFile(dir.File("file.voq")));
    const tool_test::RunResult dec = RunProgram(
        Tool("voq2wav"), {dir.File("file.voq"), dir.File("out.wav"), "-keyfile=" + dir.File("key.txt")});
    EXPECT_EQ(dec.status, 0) << dec.err;

    const std::string list_line = dir.File("in.wav") + "\r\n";
    tool_test::WriteFile(dir.File("list.lst"), std::vector<std::uint8_t>(list_line.begin(), list_line.end()));
    // The path of wav2jov is put together from a directory fixed at compile time, while the other
    // programs here are found through Tool().
    const std::string wav2jov = std::string(SONDREL_TOOL_DIR) + "/wav2jov";
    ASSERT_EQ(RunProgram(wav2jov, {dir.File("list.lst"), dir.File("inline.jov"), "-key=our key"}).status, 0);
    const tool_test::RunResult jov =
        RunProgram(wav2jov, {dir.File("list.lst"), dir.File("file.jov"), "-keyfile=" + dir.File("key.txt")});
    ASSERT_EQ(jov.status, 0) << jov.out;
    EXPECT_EQ(tool_test::ReadFile(dir.File("inline.jov")), tool_test::ReadFile(dir.File("file.jov")));
    EXPECT_EQ(jov.out.find("our key"), std::string::npos) << "the key is not shown";

    const tool_test::RunResult split =
        RunProgram(Tool("jov2voq"), {dir.File("file.jov"), "-keyfile=" + dir.File("key.txt")}, dir.Path());
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(tool_test::ReadFile(dir.File("file00000.voq")), tool_test::ReadFile(dir.File("inline.voq")))
        << "the stream as stored, still scrambled";
    // The next run would write to this same name. Without the removal the check that a wrong key
    // leaves no file would find the one from the successful run.
    std::remove(dir.File("file00000.voq").c_str());
    // jov2voq stores the stream as it is, yet it must still test the key and refuse one that does
    // not fit, naming the phrase and track.
    const tool_test::RunResult misfit =
        RunProgram(Tool("jov2voq"), {dir.File("file.jov"), "-keyfile=" + dir.File("wrong.txt")}, dir.Path());
    EXPECT_EQ(misfit.status, 1);
    EXPECT_NE(misfit.err.find("phrase 0, track 0: the key does not fit this stream"), std::string::npos)
        << misfit.err;
    EXPECT_FALSE(tool_test::Exists(dir.File("file00000.voq")));

    struct Row {
        const char* name;
        std::string tool;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string missing = dir.File("missing.txt");
    // The exit codes differ by program: the three stream tools give 2 for an unusable key file,
    // wav2jov gives 255 and words its message differently.
    const Row refusals[] = {
        {"wav2voq_missing_file",
         Tool("wav2voq"),
         {dir.File("in.wav"), dir.File("x.voq"), "-keyfile=" + missing},
         2,
         "cannot read the key file: " + missing + ": No such file or directory"},
        {"voq2wav_short_key",
         Tool("voq2wav"),
         {dir.File("file.voq"), dir.File("x.wav"), "-keyfile=" + dir.File("short.txt")},
         2,
         "the key in " + dir.File("short.txt") + " is too short"},
        {"jov2voq_missing_file",
         Tool("jov2voq"),
         {dir.File("file.jov"), "-keyfile=" + missing},
         2,
         "cannot read the key file"},
        {"wav2jov_missing_file",
         wav2jov,
         {dir.File("list.lst"), dir.File("x.jov"), "-keyfile=" + missing},
         255,
         "Can not read the key file: " + missing},
    };
    for (const Row& r : refusals) {
        SCOPED_TRACE(r.name);
        const tool_test::RunResult run = RunProgram(r.tool, r.args, dir.Path());
        EXPECT_EQ(run.status, r.status);
        // Searches both outputs together, so one check serves all the tools whichever of the two
        // they write their errors to.
        EXPECT_NE((run.err + run.out).find(r.message), std::string::npos) << run.err << run.out;
    }
}

// The limit on file size makes writing fail partway: 200000 stereo samples need 6250 frames of 36
// bytes, 225000 bytes of data, against 100000 allowed. The run must name the output file and leave
// only the input in the directory, so neither a partial nor a temporary file may stay.
TEST(Wav2Voq, FullDiskLeavesNoFile) {
    TempDir dir;
    MakeInput(dir.File("in.wav"), 44100, 2, 200000);
    const tool_test::RunResult run =
        RunProgram(Tool("wav2voq"), {dir.File("in.wav"), dir.File("out.voq")}, "", /*max_file_bytes=*/100000);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(dir.File("out.voq") + ": cannot write the output file"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
}

// A file whose header states more samples than it holds: the samples it holds are encoded,
// and the tool says so; a whole-file loop given as the header's length ends where they end.
TEST(Wav2Voq, CutInputIsEncodedAsFarAsItGoes) {
    // `stated` is the sample count in the header, `held` the count actually present. The expected
    // message contains both, and everything after it is checked against `held`.
    struct Row {
        const char* name;
        const char* file;
        std::vector<std::string> options;
        std::uint32_t stated, held;
    };
    const Row rows[] = {
        {"cut_wave", "cut.wav", {}, 441000, 25137},
        {"cut_wave_whole_loop", "cut.wav", {"-lps0", "-lpe441000"}, 441000, 25137},
        {"aiff_frames_beyond_ssnd", "long.aiff", {}, 0x7FFF5EBF, 24000},
    };
    TempDir dir;
    MakeInput(dir.File("full.wav"), 44100, 1, 441000);
    std::vector<std::uint8_t> wav = tool_test::ReadFile(dir.File("full.wav"));
    // Keeps the 44 header bytes and 25137 mono samples of two bytes each, 50318 bytes in all. The
    // header is left alone, so it still speaks of 441000 samples. 25137 is not a multiple of 32,
    // so the data also ends inside a frame.
    wav.resize(44 + 2 * 25137);
    tool_test::WriteFile(dir.File("cut.wav"), wav);
    MakeInput(dir.File("long.aiff"), 44100, 1, 24000);
    std::vector<std::uint8_t> aiff = tool_test::ReadFile(dir.File("long.aiff"));
    // Finds the chunk by searching for its name. The result is asserted because the loop below
    // writes at offsets from it.
    const std::size_t comm = std::string(aiff.begin(), aiff.end()).find("COMM");
    ASSERT_NE(comm, std::string::npos);
    // The offset 10 is made up of the chunk name (4), its size (4) and the channel count (2). AIFF
    // numbers are big-endian, so the shifts 24, 16, 8 and 0 store 7F, FF, 5E and BF in this order.
    for (std::size_t i = 0; i < 4; ++i) // the frame count, 10 bytes into the chunk
        aiff[comm + 10 + i] = static_cast<std::uint8_t>(0x7FFF5EBFu >> (24 - 8 * i));
    tool_test::WriteFile(dir.File("long.aiff"), aiff);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {dir.File(r.file), dir.File("out.voq")};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult run = RunProgram(Tool("wav2voq"), args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Compares the complete error output, so this notice must be the only thing printed there,
        // even though the run succeeds.
        EXPECT_EQ(run.err, "wav2voq: \"" + dir.File(r.file) + "\": header says " + std::to_string(r.stated) +
                               " samples, the file holds " + std::to_string(r.held) + "; encoding those\n");
        const voq::ParsedHeader h = ParseStream(tool_test::ReadFile(dir.File("out.voq")));
        EXPECT_EQ(h.fields.total_samples, r.held);
        const tool_test::RunResult back =
            RunProgram(Tool("voq2wav"), {dir.File("out.voq"), dir.File("back.wav")});
        ASSERT_EQ(back.status, 0) << back.err;
        // Only the row with loop options gets here. It asked for an end at 441000, and the decoder
        // must report 25137. The blank after the number keeps a longer number with the same first
        // digits from matching.
        if (!r.options.empty()) {
            EXPECT_NE(back.out.find("Loop: samples 0 to " + std::to_string(r.held) + " "), std::string::npos)
                << back.out;
        }
        std::vector<std::int16_t> held = tool_test::SoxDecode(dir.File(r.file));
        held.resize(r.held); // what sox reads of a cut file: the samples that are there
        EXPECT_EQ(tool_test::ReadCanonicalWav(dir.File("back.wav")).samples,
                  tool_test::Reconstruction(held, 1, 44100));
    }
}

// A source cut while it is read (here while the tool is held stopped) fails the run, naming
// the file, instead of encoding silence for what is gone; nothing stays behind.
TEST(Wav2Voq, SourceCutWhileEncodingFails) {
    TempDir dir;
    const std::string in = dir.File("in.wav");
    // The input is made large so that the tool is still busy reading when it is stopped.
    tool_test::WriteSilentWav(in, 2, 44100, 32u << 20);
    tool_test::RunningProgram tool(Tool("wav2voq"), {in, dir.File("out.voq")});
    // The cut has to come after the file was opened. A file already cut at that point would be the
    // case of the test above, which is encoded with a notice and succeeds.
    ASSERT_TRUE(tool.WaitUntilOpen(in));
    tool.CutWhileStopped(in, 1000000);
    const tool_test::RunResult run = tool.Wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(in + ": the file was cut while it was read"), std::string::npos) << run.err;
    // The input is the only file left, so the output begun before the cut was removed.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
}

// Each row must end with a nonzero status, the expected message and no output file. The status is
// not compared with a fixed number, so the rows can mix faulty options, unreadable inputs and
// failures to create the output.
TEST(Wav2Voq, RefusesBadInputAndOptions) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::string message;
        // Whether the message must also contain the input path. It is false where the fault lies
        // in the command line itself or in the output path, and the input has no part in it.
        bool names_input = true;
        const char* input = "good.wav";
        const char* output = "out.voq";
    };
    // Several rows sit just past a limit: a loop end of 1001 in a file of 1000 samples, where 1000
    // would still be the exclusive end of the whole file, and a cutoff of 65536, one more than 16
    // bits can hold. The loop end with twenty digits must be refused, not wrapped around to a
    // small number.
    const Row rows[] = {
        {"missing_input", {}, "missing.wav", true, "missing.wav"},
        {"not_audio", {}, "notes.txt", true, "notes.txt"},
        {"three_channels", {}, "3 channels cannot be encoded", true, "three.wav"},
        {"loop_past_the_end", {"-lps0", "-lpe1001"}, "lies past the end of the file (1000 samples)"},
        {"source_loop_past_the_end",
         {},
         "the source's sampler loop 1 of 1 (smpl): its end 5001 lies past the end",
         true,
         "looped.wav"},
        {"noloop_with_a_loop", {"-noloop", "-lps0", "-lpe10"}, "exclude each other", false},
        {"loop_end_far_too_large", {"-lps0", "-lpe99999999999999999999"}, "invalid loop position", false},
        {"empty_loop", {"-lps500", "-lpe500"}, "is empty"},
        {"loop_start_only", {"-lps0"}, "a loop needs both", false},
        {"loop_end_not_a_number", {"-lps0", "-lpeabc"}, "invalid loop position: -lpeabc", false},
        {"negative_loop_end", {"-lps0", "-lpe-1"}, "invalid loop position: -lpe-1", false},
        {"bad_channel_option", {"-ch4"}, "invalid channel option", false},
        {"key_too_short", {"-key=ab"}, "key string is too short: -key= (2 characters)", false},
        {"key_too_long",
         {"-key=" + std::string(255, 'k')},
         "key string is too long: -key= (255 characters)",
         false},
        {"unknown_option", {"-q"}, "invalid option: -q", false},
        {"cutoff_not_a_number", {"-cutoff=fast"}, "invalid cutoff", false},
        {"cutoff_too_high", {"-cutoff=65536"}, "invalid cutoff", false},
        {"cutoff_empty", {"-cutoff="}, "invalid cutoff", false},
        {"cutoff_fraction", {"-cutoff=500.5"}, "invalid cutoff", false},
        {"output_folder_missing",
         {},
         "missing/out.voq: cannot create the output file",
         false,
         "good.wav",
         "missing/out.voq"},
    };
    TempDir dir;
    MakeInput(dir.File("good.wav"), 44100, 2, 1000);
    MakeInput(dir.File("three.wav"), 44100, 3, 1000);
    // The sampler loop ends at 5001 in a file of only 1000 samples. With no loop option given, the
    // tool takes the source's loop and must refuse it, not drop it or shorten it.
    tool_test::WriteLoopedFile(dir.File("looped.wav"), false, 1, 8000, std::vector<std::int16_t>(1000, 5),
                               {{tool_test::LoopMode::kForward, 100, 5001}});
    // Readable text that is no audio file. By contrast, missing.wav is never made, so that row
    // tests an input that cannot be opened.
    tool_test::WriteFile(dir.File("notes.txt"),
                         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n', 'x'});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {dir.File(r.input), dir.File(r.output)};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult run = RunProgram(Tool("wav2voq"), args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        if (r.names_input) {
            EXPECT_NE(run.err.find(dir.File(r.input)), std::string::npos) << run.err;
        }
        EXPECT_FALSE(tool_test::Exists(dir.File(r.output)));
        // Looks through the whole directory, not only at the output name, so that an unfinished
        // file under a temporary name with .part in it is found too. Earlier rows used the same
        // directory, so their leftovers would show up here as well.
        for (const std::string& name : dir.List())
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

} // namespace
