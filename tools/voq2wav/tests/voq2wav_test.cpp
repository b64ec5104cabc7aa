// voq2wav as a user runs it: hand-built streams (both header versions, mono and stereo,
// scrambled, looped, cut short) decoded by the real executable, compared sample for sample
// with what the encoder reconstructs, and the failures it must refuse without leaving a file.
#include "tests/support/instrument_file.h"
#include "tests/support/tool_test_support.h"
#include "tests/support/voq_stream.h"

#include "voq/key_fit.h"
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
        // Streams of several read blocks: frames and the end block straddle the blocks' ends.
        {"stereo_across_read_blocks", 2000000, stereo, {}, "2 channels, 44100 Hz, 2000000 samples"},
        {"mono_across_read_blocks", 2500000, mono, {}, "1 channel, 22050 Hz, 2500000 samples"},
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
        {"key_too_short", good, {"-key=ab"}, "key string is too short: -key= (2 characters)"},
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

// The stream is read in blocks: a source cut while it is read (here while the tool is held
// stopped) is a clean failure naming the file, not a crash, and nothing stays behind.
TEST(Voq2Wav, SourceCutWhileDecodingFails) {
    TempDir dir;
    const std::string in = dir.File("in.voq");
    tool_test::WriteSilentVoq(in, 2, 44100, 32u << 20);
    tool_test::RunningProgram tool(Tool("voq2wav"), {in, dir.File("out.wav")});
    ASSERT_TRUE(tool.WaitUntilOpen(in));
    tool.CutWhileStopped(in, 1000000);
    const tool_test::RunResult run = tool.Wait();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(in + ": the file was cut while it was read"), std::string::npos) << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.voq"});
}

// Memory does not grow with the input: a stream of 36 MB decodes in a few MiB.
TEST(Voq2Wav, MemoryStaysFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own memory is no measure of the tool's";
#endif
    TempDir dir;
    tool_test::WriteSilentVoq(dir.File("in.voq"), 2, 44100, 32u << 20);
    const tool_test::RunResult run = RunProgram(Tool("voq2wav"), {dir.File("in.voq"), dir.File("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.peak_memory_kib, 24 * 1024) << "the whole stream would be 36 MB";
}

// A looped stream's loop follows the samples as a sampler chunk that another reader finds at
// the same positions; a stream without a loop gets none.
TEST(Voq2Wav, LoopBecomesTheSamplerLoop) {
    TempDir dir;
    StreamSpec looped;
    looped.v4_loop = true; // samples 5 to 60
    looped.sample_rate = 48000;
    const std::vector<std::int16_t> pcm = TestSignal(700, 2, 7);
    tool_test::WriteFile(dir.File("looped.voq"), BuildStream(pcm, looped));
    tool_test::WriteFile(dir.File("plain.voq"), BuildStream(pcm, {}));
    for (const char* name : {"looped", "plain"}) {
        const tool_test::RunResult run = RunProgram(
            Tool("voq2wav"), {dir.File(std::string(name) + ".voq"), dir.File(std::string(name) + ".wav")});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::vector<tool_test::InstrumentLoop> loops = tool_test::ReadLoops(dir.File("looped.wav"));
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].mode, tool_test::LoopMode::kForward);
    EXPECT_EQ(loops[0].start, 5u);
    EXPECT_EQ(loops[0].end, 60u);
    EXPECT_EQ(tool_test::ReadCanonicalWav(dir.File("looped.wav")).samples, Reconstruction(pcm, 2, 48000));

    const std::vector<std::uint8_t> b = tool_test::ReadFile(dir.File("looped.wav"));
    const std::size_t smpl = 44 + 700 * 2 * 2;
    ASSERT_EQ(b.size(), smpl + 8 + 60);
    EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(smpl),
                          b.begin() + static_cast<std::ptrdiff_t>(smpl) + 4),
              "smpl");
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
               std::uint32_t{b[at + 3]} << 24;
    };
    EXPECT_EQ(le32(smpl + 8 + 8), 20833u) << "nanoseconds per sample at 48000 Hz";
    EXPECT_EQ(le32(smpl + 8 + 36 + 12), 59u) << "the chunk's end is the last sample played";

    EXPECT_TRUE(tool_test::ReadLoops(dir.File("plain.wav")).empty());
    EXPECT_EQ(tool_test::ReadFile(dir.File("plain.wav")).size(), 44u + 700 * 2 * 2);
}

// -loops=N plays the intro, the loop N times, then the rest of the stream, or with -fade a
// fade-out over further passes of the loop that ends in silence.
TEST(Voq2Wav, PlaysTheLoopOut) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::size_t frames;    // of the written file
        std::size_t fade = 0;  // frames of the fade at its end
        bool has_smpl = false; // whether the file keeps the sampler chunk
    };
    // A 700-frame stream at 48000 Hz with its loop from 5 to 60: the body is 55 frames.
    const Row rows[] = {
        {"three_passes_then_the_rest", {"-loops=3"}, 5 + 3 * 55 + 640},
        {"one_pass_is_the_stream_once", {"-loops=1"}, 700},
        {"two_passes_and_a_fade", {"-loops=2", "-fade=0.01"}, 5 + 2 * 55 + 480, 480},
        {"fade_of_zero_seconds", {"-loops=2", "-fade=0"}, 5 + 2 * 55 + 640},
    };
    TempDir dir;
    StreamSpec looped;
    looped.v4_loop = true;
    looped.sample_rate = 48000;
    const std::vector<std::int16_t> pcm = TestSignal(700, 2, 7);
    tool_test::WriteFile(dir.File("in.voq"), BuildStream(pcm, looped));
    const std::vector<std::int16_t> once = Reconstruction(pcm, 2, 48000);
    const auto frame = [](const std::vector<std::int16_t>& v, std::size_t f) {
        return std::vector<std::int16_t>(v.begin() + static_cast<std::ptrdiff_t>(2 * f),
                                         v.begin() + static_cast<std::ptrdiff_t>(2 * f + 2));
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {dir.File("in.voq"), dir.File("out.wav")};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult run = RunProgram(Tool("voq2wav"), args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::int16_t> out = tool_test::ReadCanonicalWav(dir.File("out.wav")).samples;
        ASSERT_EQ(out.size(), 2 * r.frames);
        EXPECT_TRUE(tool_test::ReadLoops(dir.File("out.wav")).empty()) << "a played-out loop is no loop";
        // Every pass repeats the loop body exactly where it is due.
        const std::size_t passes_end = r.frames - (r.fade > 0 ? r.fade : 640);
        for (std::size_t f = 0; f < passes_end; ++f) {
            const std::size_t source = f < 60 ? f : 5 + (f - 5) % 55;
            ASSERT_EQ(frame(out, f), frame(once, source)) << "frame " << f;
        }
        if (r.fade == 0) {
            for (std::size_t f = 0; f < 640; ++f)
                ASSERT_EQ(frame(out, passes_end + f), frame(once, 60 + f)) << "tail frame " << f;
            continue;
        }
        // The fade starts at full level on the loop's first sample and falls to exactly 0.
        EXPECT_EQ(frame(out, passes_end), frame(once, 5));
        EXPECT_EQ(frame(out, r.frames - 1), (std::vector<std::int16_t>{0, 0}));
        for (std::size_t k = 0; k < r.fade; ++k) {
            const std::size_t source = 5 + k % 55;
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const double gain = static_cast<double>(r.fade - 1 - k) / static_cast<double>(r.fade - 1);
                ASSERT_NEAR(out[2 * (passes_end + k) + ch], once[2 * source + ch] * gain, 1.0)
                    << "fade frame " << k;
            }
        }
    }
}

TEST(Voq2Wav, LoopOptionsItRefusesOrCannotApply) {
    struct Row {
        const char* name;
        bool looped;
        std::vector<std::string> options;
        int status;
        std::string message; // on standard error for a refusal, else on standard output
    };
    const Row rows[] = {
        {"fade_without_loops", true, {"-fade=5"}, 2, "needs the loop played out (-loops=<N>)"},
        {"zero_passes", true, {"-loops=0"}, 2, "invalid loop count"},
        {"passes_not_a_number", true, {"-loops=two"}, 2, "invalid loop count"},
        {"negative_fade", true, {"-loops=2", "-fade=-1"}, 2, "invalid fade length"},
        {"fade_beyond_an_hour", true, {"-loops=2", "-fade=3601"}, 2, "invalid fade length"},
        {"no_loop_to_play_out", false, {"-loops=2"}, 0, "the stream has no loop to play out: written once"},
    };
    TempDir dir;
    StreamSpec looped;
    looped.v4_loop = true;
    const std::vector<std::int16_t> pcm = TestSignal(700, 2, 7);
    tool_test::WriteFile(dir.File("looped.voq"), BuildStream(pcm, looped));
    tool_test::WriteFile(dir.File("plain.voq"), BuildStream(pcm, {}));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {dir.File(r.looped ? "looped.voq" : "plain.voq"),
                                         dir.File("out.wav")};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult run = RunProgram(Tool("voq2wav"), args);
        EXPECT_EQ(run.status, r.status);
        EXPECT_NE((r.status == 0 ? run.out : run.err).find(r.message), std::string::npos)
            << run.out << run.err;
        if (r.status == 0) {
            EXPECT_EQ(tool_test::ReadCanonicalWav(dir.File("out.wav")).samples,
                      Reconstruction(pcm, 2, 44100));
        } else {
            EXPECT_FALSE(tool_test::Exists(dir.File("out.wav")));
        }
        std::remove(dir.File("out.wav").c_str());
    }
}

// Streams of music, speech-like sound and noise made by sox and encoded by wav2voq with one
// key: the right key restores every scale in range, and every one of 300 other keys is
// refused, by the same check that voq2wav and jov2voq apply.
TEST(Voq2Wav, WrongKeysAreRefusedTheRightOneNever) {
    struct Row {
        const char* name;
        std::vector<std::string> synth; // sox arguments after the output file
    };
    const Row rows[] = {
        {"music", {"synth", "6",    "pluck", "220", "synth",   "6", "sine", "mix", "330", "synth",
                   "6",     "sine", "mix",   "440", "tremolo", "3", "40",   "pad", "0.5", "0.5"}},
        {"speech_like",
         {"synth", "6", "pinknoise", "band", "-n", "900", "700", "tremolo", "4", "100", "pad", "0.3", "0"}},
        {"noise", {"synth", "4", "whitenoise", "vol", "0.9"}},
        {"quiet_noise", {"synth", "4", "brownnoise", "vol", "0.02"}},
    };
    const std::string key = "the right key";
    TempDir dir;
    std::mt19937 rng(20261225);
    double least_share = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string wav = dir.File(std::string(r.name) + ".wav");
        std::vector<std::string> sox = {"-n", "-r", "44100", "-c", "2", "-b", "16", wav};
        sox.insert(sox.end(), r.synth.begin(), r.synth.end());
        tool_test::Sox(sox);
        const std::string voq = dir.File(std::string(r.name) + ".voq");
        ASSERT_EQ(RunProgram(Tool("wav2voq"), {wav, voq, "-key=" + key}).status, 0);
        const std::vector<std::uint8_t> stream = tool_test::ReadFile(voq);
        const std::span<const std::uint8_t> data(stream.data() + voq::kEncoderHeaderSize,
                                                 stream.size() - voq::kEncoderHeaderSize);

        voq::KeyFit right(voq::DeriveScrambleValues(key));
        right.Feed(data);
        EXPECT_GT(right.counted(), 1000u);
        EXPECT_EQ(right.over(), 0u);
        EXPECT_TRUE(right.Fits());
        const tool_test::RunResult decoded =
            RunProgram(Tool("voq2wav"), {voq, dir.File("right.wav"), "-key=" + key});
        EXPECT_EQ(decoded.status, 0) << decoded.err;

        for (int i = 0; i < 300; ++i) {
            std::string wrong(3 + rng() % 20, ' ');
            for (char& c : wrong)
                c = static_cast<char>(' ' + rng() % 95);
            if (wrong == key) continue;
            voq::KeyFit fit(voq::DeriveScrambleValues(wrong));
            fit.Feed(data);
            EXPECT_FALSE(fit.Fits()) << "key \"" << wrong << "\"";
            least_share =
                std::min(least_share, static_cast<double>(fit.over()) / static_cast<double>(fit.counted()));
        }
        const tool_test::RunResult refused =
            RunProgram(Tool("voq2wav"), {voq, dir.File("wrong.wav"), "-key=not it"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(voq + ": the key does not fit this stream"), std::string::npos)
            << refused.err;
        EXPECT_FALSE(tool_test::Exists(dir.File("wrong.wav")));
    }
    std::printf("least share of out-of-range scales under a wrong key: %.3f (refused above %.3f)\n",
                least_share, 1.0 / static_cast<double>(voq::kOverShareDivisor));
}

// A stream of 110 samples has 4 blocks to tell keys by: some of 300 wrong keys pass the check
// there. Such a stream decodes with a warning that its key could not be checked; a longer one,
// or a plain one, with none.
TEST(Voq2Wav, KeyOfAShortStreamIsNotChecked) {
    struct Row {
        const char* name;
        std::size_t frames;
        bool scrambled;
        bool warned;
    };
    const Row rows[] = {
        {"110 samples", 110, true, true},
        {"1024 samples", 1024, true, false},
        {"a second", 44100, true, false},
        {"110 samples, plain", 110, false, false},
    };
    const std::string key = "the right key";
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string wav = dir.File("in.wav");
        tool_test::Sox({"-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth",
                        std::to_string(r.frames) + "s", "sine", "440"});
        const std::string voq = dir.File("in.voq");
        std::vector<std::string> encode = {wav, voq};
        if (r.scrambled) encode.push_back("-key=" + key);
        ASSERT_EQ(RunProgram(Tool("wav2voq"), encode).status, 0);
        const tool_test::RunResult decoded =
            RunProgram(Tool("voq2wav"), {voq, dir.File("out.wav"), "-key=" + key});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        const std::string warning =
            "voq2wav: warning: " + voq + ": the key could not be checked: the stream holds ";
        EXPECT_EQ(decoded.err.find(warning) != std::string::npos, r.warned) << decoded.err;

        if (!r.warned || !r.scrambled) continue;
        // What the warning is for: wrong keys that the check lets through.
        const std::vector<std::uint8_t> stream = tool_test::ReadFile(voq);
        const std::span<const std::uint8_t> data(stream.data() + voq::kEncoderHeaderSize,
                                                 stream.size() - voq::kEncoderHeaderSize);
        int passed = 0;
        for (int i = 0; i < 300; ++i) {
            voq::KeyFit fit(voq::DeriveScrambleValues("wrong key " + std::to_string(i)));
            fit.Feed(data);
            EXPECT_FALSE(fit.Checked());
            passed += fit.Fits() ? 1 : 0;
        }
        std::printf("wrong keys that fit a stream of %zu samples: %d of 300\n", r.frames, passed);
    }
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
