// voq2wav as a user runs it: hand-built streams (both header versions, mono and stereo,
// scrambled, looped, cut short) decoded by the real executable, compared sample for sample
// with what the encoder reconstructs, and the failures it must refuse without leaving a file.
#include "tests/support/tool_test_support.h"
#include "tests/support/voq_stream.h"

#include "voq/scramble_key.h"
#include "voq/voq_coefficients.h"
#include "voq/voq_encoder_block.h"
#include "voq/voq_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using tool_test::Reconstruction;
using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::Tool;

struct StreamSpec {
    unsigned channels = 2;
    std::uint32_t sample_rate = 44100;
    std::uint8_t version = voq::kVersion4;
    std::string key = {};            // scrambles the scale words when not empty
    std::uint32_t frames_kept = ~0u; // frames written before the end block (an early end)
    bool v4_loop = false;            // a version-4 loop block, samples 5 to 60
    bool v3_loop = false;            // a version-3 loop entry behind a signature offset of 48
};

// PCM that exercises the coder: a tone with a little noise, channel 1 an octave up.
std::vector<std::int16_t> TestSignal(std::size_t frames, unsigned channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-300, 300);
    std::vector<std::int16_t> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (unsigned ch = 0; ch < channels; ++ch) {
            const double v = 12000.0 * std::sin(0.031 * static_cast<double>(i) * (ch + 1)) + noise(rng) + 500;
            s[i * channels + ch] = static_cast<std::int16_t>(v);
        }
    }
    return s;
}

// A stream of `samples` built from the format's own writers and the encoder's block coder.
std::vector<std::uint8_t> BuildStream(const std::vector<std::int16_t>& samples, const StreamSpec& spec) {
    const std::size_t frames = samples.size() / spec.channels;
    voq::HeaderFields h;
    h.channels = static_cast<std::uint8_t>(spec.channels);
    h.sample_rate = spec.sample_rate;
    h.total_samples = static_cast<std::uint32_t>(frames);
    h.version = spec.version;
    const voq::ScrambleValues scramble = voq::DeriveScrambleValues(spec.key);
    if (!spec.key.empty()) h.flags = voq::kFlagScrambled;
    // The history words hold the first samples in both versions; a version-3 reader ignores them.
    for (unsigned ch = 0; ch < spec.channels; ++ch)
        h.history[ch][0] = h.history[ch][1] = samples[ch];
    h.has_loop = spec.v4_loop;
    if (spec.v4_loop) h.loop = {5, 64, 60, 64 + 18 * spec.channels};

    std::vector<std::uint8_t> s(voq::HeaderSize(h));
    EXPECT_EQ(voq::WriteHeader(h, s), s.size());
    if (spec.v3_loop) {
        constexpr std::size_t kSignatureOffset = 48;
        s.resize(kSignatureOffset + 4);
        std::fill(s.begin() + 20, s.end(), 0);
        voq::WriteBe16(&s[voq::kOffSignatureOffset], kSignatureOffset);
        voq::WriteBe16(&s[voq::kV3LoopBase + voq::kLoopOffCount], 1);
        voq::WriteBe16(&s[voq::kV3LoopBase + voq::kLoopOffType], 1);
        voq::WriteBe32(&s[voq::kV3LoopBase + voq::kLoopOffStartSample], 7);
        voq::WriteBe32(&s[voq::kV3LoopBase + voq::kLoopOffEndSample], 40);
        std::memcpy(&s[kSignatureOffset - 2], voq::kSignature.data(), voq::kSignatureSize);
    }

    const voq::Coefficients k = voq::ComputeCoefficients(voq::kDefaultCutoff, spec.sample_rate);
    voq::History history[2];
    for (unsigned ch = 0; ch < spec.channels; ++ch) {
        const std::int16_t first = spec.version >= voq::kVersion4 ? samples[ch] : 0;
        history[ch] = {first, first};
    }
    voq::ScrambleSequence sequence(scramble);
    voq_test::StreamLayout layout;
    layout.frames =
        static_cast<std::int64_t>(std::min<std::uint64_t>(voq::FrameCount(frames), spec.frames_kept));
    layout.header = s;
    return voq_test::WriteStream(
        h,
        [&](std::uint64_t frame, unsigned ch, std::uint8_t* stored) {
            const std::size_t f0 = frame * voq::kSamplesPerBlock;
            std::int16_t block[voq::kSamplesPerBlock] = {};
            for (std::size_t i = 0; i < voq::kSamplesPerBlock && f0 + i < frames; ++i) {
                block[i] = samples[(f0 + i) * spec.channels + ch];
            }
            std::uint8_t codes[voq::kBlockCodeBytes];
            const std::int32_t scale = voq::EncodeBlock(k, history[ch], block, codes);
            voq::WriteBlock(stored, voq::StoredScaleWord(scale, codes, sequence), codes);
        },
        layout);
}

TEST(Voq2Wav, DecodesWhatTheEncoderReconstructs) {
    struct Row {
        const char* name;
        std::size_t frames;
        StreamSpec spec;
        std::vector<std::string> options;
        std::string expected_out; // a piece of the console output
        bool zero_history = false;
    };
    const StreamSpec stereo;
    StreamSpec mono;
    mono.channels = 1;
    mono.sample_rate = 22050;
    StreamSpec v3 = mono;
    v3.version = voq::kVersion3;
    StreamSpec scrambled;
    scrambled.key = "our key";
    StreamSpec early;
    early.frames_kept = 2;
    StreamSpec looped;
    looped.v4_loop = true;
    looped.sample_rate = 48000;
    StreamSpec v3_looped = v3;
    v3_looped.v3_loop = true;
    const Row rows[] = {
        {"stereo_v4", 4000, stereo, {}, "2 channels, 44100 Hz, 4000 samples"},
        {"mono_v4", 1500, mono, {}, "1 channel, 22050 Hz"},
        {"v3_starts_from_zero_history", 1500, v3, {}, "1 channel", true},
        {"33_samples_two_frames", 33, mono, {}, "33 samples"},
        {"scrambled_with_its_key", 3000, scrambled, {"-KEY=our key"}, "2 channels"},
        {"early_end_block_rest_is_silence", 200, early, {}, "the rest is written as silence"},
        // 56 stereo frames missing: 2016 block bytes, within one 2048-byte sector.
        {"early_end_a_sector_short_still_padded", 58 * 32, early, {}, "the rest is written as silence"},
        {"v4_loop_reported", 700, looped, {}, "Loop: samples 5 to 60 (stream bytes 64 to 100)"},
        {"v3_loop_reported", 300, v3_looped, {}, "Loop: samples 7 to 40", true},
    };
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<std::int16_t> pcm = TestSignal(r.frames, r.spec.channels, 7);
        const std::string in = dir.File(std::string(r.name) + ".voq");
        const std::string out = dir.File(std::string(r.name) + ".wav");
        tool_test::WriteFile(in, BuildStream(pcm, r.spec));
        std::vector<std::string> args = {in, out};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult run = RunProgram(Tool("voq2wav"), args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(r.expected_out), std::string::npos) << run.out;

        const tool_test::Wav wav = tool_test::ReadCanonicalWav(out);
        EXPECT_EQ(wav.channels, r.spec.channels);
        EXPECT_EQ(wav.sample_rate, r.spec.sample_rate);
        std::vector<std::int16_t> expected =
            Reconstruction(pcm, r.spec.channels, r.spec.sample_rate, r.zero_history);
        const std::size_t kept =
            std::min<std::size_t>(expected.size(), std::size_t{r.spec.frames_kept} * 32 * r.spec.channels);
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(kept), expected.end(), 0);
        ASSERT_EQ(wav.samples.size(), expected.size()) << "exactly the header's sample count";
        EXPECT_EQ(wav.samples, expected);
    }
}

TEST(Voq2Wav, RefusesWhatItCannotDecode) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes; // the input file; empty vector with no_file: no input at all
        std::vector<std::string> options;
        std::string message;
        bool no_file = false;
        bool output_in_missing_folder = false;
    };
    const std::vector<std::int16_t> pcm = TestSignal(500, 2, 3);
    const std::vector<std::uint8_t> good = BuildStream(pcm, {});
    StreamSpec keyed;
    keyed.key = "abc";
    std::vector<std::uint8_t> other_codec = good;
    other_codec[voq::kOffEncodingType] = 5;
    std::vector<std::uint8_t> three_channels = good;
    three_channels[voq::kOffChannels] = 3;
    std::vector<std::uint8_t> not_voq = good;
    not_voq[1] = 0x01;
    StreamSpec early;
    early.frames_kept = 2;
    // A count that still fits a WAVE file, in front of a stream of 16 frames (500 samples).
    std::vector<std::uint8_t> huge_count = good;
    voq::WriteBe32(&huge_count[voq::kOffTotalSamples], 1'000'000'000);
    const Row rows[] = {
        {"missing_input", {}, {}, "cannot open the file", true},
        {"empty_file", {}, {}, "the file is empty"},
        {"cut_in_header",
         std::vector<std::uint8_t>(good.begin(), good.begin() + 30),
         {},
         "too short for a VOQ header"},
        {"cut_in_data", std::vector<std::uint8_t>(good.begin(), good.begin() + 400), {}, "the stream is cut"},
        {"cut_before_end_block",
         std::vector<std::uint8_t>(good.begin(), good.end() - 18),
         {},
         "without its end block"},
        {"not_voq", not_voq, {}, "not a VOQ stream"},
        {"encoding_type_5", other_codec, {}, "encoding type 5 is another codec"},
        {"three_channels", three_channels, {}, "3 channels cannot be decoded"},
        {"scrambled_without_key", BuildStream(pcm, keyed), {}, "a key is needed"},
        {"key_too_short", good, {"-key=ab"}, "key string is too short: -key=ab"},
        {"unknown_option", good, {"-x"}, "invalid option: -x"},
        {"output_folder_missing", good, {}, "cannot create the output file", false, true},
        // 57 stereo frames missing: 2052 block bytes, more than a sector.
        {"early_end_more_than_a_sector_short",
         BuildStream(TestSignal(59 * 32, 2, 3), early),
         {},
         "the stream is damaged: its header counts 1888 samples per channel, but its blocks end after 64, "
         "more than a sector short"},
        {"count_far_beyond_the_blocks",
         huge_count,
         {},
         "its header counts 1000000000 samples per channel, but its blocks end after 512"},
    };
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = dir.File(std::string(r.name) + ".voq");
        const std::string out =
            r.output_in_missing_folder ? dir.File("missing/out.wav") : dir.File("out.wav");
        if (!r.no_file) tool_test::WriteFile(in, r.bytes);
        std::vector<std::string> args = {in, out};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult run = RunProgram(Tool("voq2wav"), args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        // Each message names the file it is about.
        if (r.options.empty()) {
            EXPECT_NE(run.err.find(r.output_in_missing_folder ? out : in), std::string::npos) << run.err;
        }
        EXPECT_FALSE(tool_test::Exists(out));
        for (const std::string& name : dir.List())
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

// A caller that reads both streams through one pipe, as the converter does, gets the lines in
// the order the tool made them: the stream's description, then what went wrong.
TEST(Voq2Wav, ErrorComesAfterWhatWasPrintedBefore) {
    TempDir dir;
    const std::vector<std::uint8_t> good = BuildStream(TestSignal(500, 2, 3), {});
    tool_test::WriteFile(dir.File("cut.voq"), std::vector<std::uint8_t>(good.begin(), good.begin() + 400));
    const tool_test::RunResult run = RunProgram(
        "sh", {"-c", "exec \"$0\" \"$@\" 2>&1", Tool("voq2wav"), dir.File("cut.voq"), dir.File("out.wav")});
    EXPECT_NE(run.status, 0);
    const std::size_t described = run.out.find("2 channels, 44100 Hz");
    const std::size_t failed = run.out.find("the stream is cut");
    ASSERT_NE(described, std::string::npos) << run.out;
    ASSERT_NE(failed, std::string::npos) << run.out;
    EXPECT_LT(described, failed) << run.out;
}

// An output name as long as a folder entry can be (255 bytes, some of them in two-byte
// characters) is written like any other: the file's temporary name is not longer than that.
TEST(Voq2Wav, LongestOutputName) {
    TempDir dir;
    tool_test::WriteFile(dir.File("in.voq"), BuildStream(TestSignal(500, 1, 3), {}));
    std::string name(200, 'a');
    while (name.size() + 2 <= 251)
        name += "\xc3\xa9"; // é
    name += 'b';
    name += ".wav";
    ASSERT_EQ(name.size(), 255u);
    const tool_test::RunResult run = RunProgram(Tool("voq2wav"), {dir.File("in.voq"), dir.File(name)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.List(), (std::vector<std::string>{name, "in.voq"}));
}

TEST(Voq2Wav, FullDiskLeavesNoFile) {
    TempDir dir;
    tool_test::WriteFile(dir.File("in.voq"),
                         BuildStream(TestSignal(600000, 2, 5), {}) /* more than one write buffer */);
    const tool_test::RunResult run =
        RunProgram(Tool("voq2wav"), {dir.File("in.voq"), dir.File("out.wav")}, "", /*max_file_bytes=*/300000);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(dir.File("out.wav") + ": cannot write the output file"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.voq"});
}

TEST(Voq2Wav, UsageAndHelp) {
    const tool_test::RunResult help = RunProgram(Tool("voq2wav"), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: voq2wav"), std::string::npos);
    const tool_test::RunResult missing = RunProgram(Tool("voq2wav"), {"only-one.voq"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("Usage: voq2wav"), std::string::npos);
}

} // namespace
