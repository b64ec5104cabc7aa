// The encode engine end to end: WAVE and AIFF files made by sox or by the tests go
// through the engine's worker into a JOV file, which the container reader splits and
// the stream decoder decodes; every phrase of every track must give the encoder's own
// reconstruction of the source samples of that phrase. Then the engine's refusals with
// their codes, failures inside the worker, the worker's commands, and the "Library
// Error" line.
#include "engine/encode_core.h"
#include "engine/encode_engine.h"
#include "engine/encode_info.h"
#include "engine/encode_quality.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"

#include "jov/tests/jov_test_support.h"
#include "runtime/error_chain.h"
#include "tests/support/thread_state.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using tool_test::TempDir;
using Pcm = std::vector<std::int16_t>; // interleaved

// Waits for the worker; false when it does not end within the limit (a hang).
[[nodiscard]] bool WaitForWorker(const engine::EncodeEngine& engine,
                                 std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The limit is measured on the steady clock, so a change of the system time cannot shorten or
    // stretch it. The loop asks IsEncoding before it looks at the clock, so a worker that ends
    // right at the limit still counts as ended. True says nothing about success; callers read
    // WorkerResult for that.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (engine.IsEncoding()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One source file together with what the tests expect of it: channels and rate are compared with
// the decoded stream headers, and samples are the reference from which the expected reconstruction
// is computed. The first input of a run also gives the rate of its phrases.
struct Input {
    std::string path;
    unsigned channels = 0;
    std::uint32_t rate = 0;
    Pcm samples; // as an independent decoder (sox) or the generator gives them
};

// A file sox synthesises (-R: the same noise on every run).
Input SoxInput(const TempDir& dir, const std::string& name, unsigned channels, std::uint32_t rate,
               const std::string& seconds) {
    // The extension in the name picks the container sox writes, so "a.aiff" gives an AIFF file
    // from the same arguments. The order matters to sox: -n stands for the input, the options
    // after it describe the output file, and the effects follow the output path.
    Input in{dir.File(name), channels, rate, {}};
    std::vector<std::string> args = {"-R",      "-n",
                                     "-r",      std::to_string(rate),
                                     "-c",      std::to_string(channels),
                                     "-b",      "16",
                                     in.path,   "synth",
                                     seconds,   "sine",
                                     "300-2000"};
    // A second waveform after synth goes to the second channel, so a stereo file has the sine
    // sweep on the left and pink noise on the right. It has to be appended before gain, because it
    // is still an argument of synth.
    if (channels == 2) args.insert(args.end(), {"pinknoise"});
    args.insert(args.end(), {"gain", "-2"});
    tool_test::Sox(args);
    // The expected samples are read back from the finished file instead of being computed, so
    // whatever rounding or dither sox applied is already in them.
    in.samples = tool_test::SoxDecode(in.path);
    return in;
}

// A 16-bit WAVE file of random samples with slow drifts, so blocks of every scale occur.
Input FixtureInput(const TempDir& dir, const std::string& name, unsigned channels, std::uint32_t rate,
                   std::size_t frames, std::uint32_t seed) {
    // The C++ standard fixes the sequence mt19937 gives for a seed, and the values are reduced
    // with % instead of a library distribution, whose results may differ between libraries. The
    // same seed therefore draws the same numbers everywhere.
    std::mt19937 rng(seed);
    tool_test::Wav wav{channels, rate, Pcm(frames * channels)};
    double phase = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        // The phase grows by 0.01 to 0.0199 radians a frame, so one period of the sine takes
        // roughly 420 frames and its pitch wobbles slightly.
        phase += 0.01 + static_cast<double>(rng() % 100) * 1e-4;
        for (unsigned c = 0; c < channels; ++c) {
            // The amplitude changes every 3000 frames in a cycle of three: frames 0 to 2999 are
            // loud (30000), 3000 to 8999 quiet (2000), and at 9000 it is loud again. A file
            // shorter than 3000 frames has the loud part alone.
            const int wide = (f / 3000) % 3 == 0 ? 30000 : 2000;
            // Noise of -1000 to 1000 is added to the sine, and the second channel runs one radian
            // ahead of the first. The cast to int comes before the subtraction because the
            // generator's values are unsigned and would wrap below zero. The peak is 31000; the
            // clamp keeps the conversion to 16 bits defined if the amplitudes are ever raised.
            const double v = wide * std::sin(phase + c) + static_cast<int>(rng() % 2001) - 1000;
            wav.samples[f * channels + c] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
    }
    Input in{dir.File(name), channels, rate, wav.samples};
    tool_test::WriteCanonicalWav(in.path, wav);
    return in;
}

// What is left of a run once its engine is gone: the code of StartEncoding, the worker's result,
// the progress in percent and the error text. When start is not kEncodeOk no worker was waited
// for, so check start before reading anything into worker.
struct RunOutcome {
    std::int32_t start = 0;
    std::int32_t worker = 0;
    std::int32_t progress = 0;
    std::string detail;
};

// One run of the engine with one phrase plan at the first input's rate.
RunOutcome Encode(const std::vector<Input>& inputs, const std::vector<std::uint32_t>& phrases,
                  const std::string& key, const std::string& output, int threads = 0,
                  const engine::EncodeQuality& quality = {}) {
    // The set-up calls are checked with EXPECT because googletest's ASSERT macros need a function
    // returning void. A refused call is therefore reported and the remaining steps still run, so
    // the first failure in the log is the one to look at.
    RunOutcome o;
    engine::EncodeEngine engine;
    EXPECT_EQ(engine.Initialize(), engine::kEncodeOk);
    engine.SetThreads(threads);
    for (const Input& in : inputs)
        EXPECT_EQ(engine.AddInputFile(in.path.c_str()), engine::kEncodeOk) << in.path;
    EXPECT_EQ(engine.OpenOutputFile(output.c_str()), engine::kEncodeOk);
    // A phrase is a count of samples that applies to every track alike, and it is always given the
    // first input's rate, even when another input has a different one.
    for (std::uint32_t n : phrases)
        EXPECT_EQ(engine.AddPhrase({n, inputs[0].rate}), engine::kEncodeOk);
    EXPECT_EQ(engine.AddAuxEntry({0, 1, 0, 1}), engine::kEncodeOk);
    // An empty key means that SetKeyString is not called at all. Passing it on would not do, since
    // the engine refuses keys that are too short.
    if (!key.empty()) {
        EXPECT_EQ(engine.SetKeyString(key.c_str()), engine::kEncodeOk);
    }
    EXPECT_EQ(engine.SetQuality(quality), engine::kEncodeOk);
    o.start = engine.StartEncoding();
    // A refused start leaves no worker to wait for, but the outcome is still collected below,
    // because the tests of refusals look at the detail text.
    if (o.start == engine::kEncodeOk) {
        EXPECT_TRUE(WaitForWorker(engine)) << "the worker did not end";
    }
    // The results are copied out before Finalize, which drops the engine's state;
    // RefusesWithItsCodes shows GetInputInfo turning null after it.
    o.worker = engine.WorkerResult();
    o.progress = engine.GetProgress();
    o.detail = engine.ErrorDetail();
    engine.Finalize();
    return o;
}

// Decodes one VOQ stream; fails the test unless it ends with its end block.
Pcm DecodeStream(const jovtest::Bytes& stream, const std::string& key, unsigned* channels,
                 std::uint32_t* rate, std::uint32_t* total, std::uint16_t* cutoff = nullptr) {
    // The decoder must be given the values derived from the same key the run was encoded with;
    // without a key it takes default-constructed values.
    voq::StreamDecoder decoder(key.empty() ? voq::ScrambleValues{} : voq::DeriveScrambleValues(key));
    // The channel count is not known until the header has been decoded, so the buffer is sized
    // from the stream's bytes, two samples for each plus 64 spare. It is cut to the decoded frames
    // times the channels at the end.
    Pcm out(stream.size() * 2 + 64);
    const voq::DecodeResult r = decoder.Decode(stream, out);
    EXPECT_EQ(r.status, voq::DecodeStatus::kFinished);
    // Together with the finished status this shows that the end block is the last thing in the
    // stream: bytes left over after it would make consumed smaller than the size.
    EXPECT_EQ(r.consumed, stream.size());
    *channels = decoder.header().fields.channels;
    *rate = decoder.header().fields.sample_rate;
    *total = decoder.header().fields.total_samples;
    // Callers that do not care about the cutoff leave the pointer null; the other three outputs
    // are written unconditionally and must point at something.
    if (cutoff != nullptr) *cutoff = decoder.header().fields.cutoff;
    out.resize(r.frames * *channels);
    return out;
}

// One parameter of the end-to-end test. The inputs and the plan are plain function pointers, so
// the lambdas in the table cannot capture; they run inside the test, when the temporary folder
// exists. The plan is computed from the inputs because the length of a sox file is known only once
// it has been made.
struct EndToEndCase {
    const char* name;
    // Builds the inputs in `dir` and gives the plan.
    std::vector<Input> (*inputs)(const TempDir& dir);
    std::vector<std::uint32_t> (*phrases)(const std::vector<Input>& inputs);
    const char* key;
    engine::EncodeQuality quality = {};
};

// One phrase as long as the first input. The samples are interleaved, so they are divided by the
// channels: 1.7 seconds of stereo at 44100 Hz are 149940 samples, which makes a phrase of 74970.
std::vector<std::uint32_t> WholeFile(const std::vector<Input>& in) {
    return {static_cast<std::uint32_t>(in[0].samples.size() / in[0].channels)};
}

const EndToEndCase kEndToEnd[] = {
    {"sox_stereo_wave_one_phrase",
     [](const TempDir& d) { return std::vector<Input>{SoxInput(d, "a.wav", 2, 44100, "1.7")}; }, WholeFile,
     ""},
    {"sox_mono_and_stereo_three_phrases_with_key",
     [](const TempDir& d) {
         return std::vector<Input>{SoxInput(d, "m.wav", 1, 44100, "2.1"),
                                   SoxInput(d, "s.wav", 2, 44100, "2.1")};
     },
     [](const std::vector<Input>& in) {
         // The mono file comes first, so its sample count is also its length in frames; with the
         // stereo file first this would be twice too long. At 2.1 seconds the total is 92610 and
         // the last phrase 22610. The inputs must stay longer than 70000 frames, or the unsigned
         // subtraction wraps.
         const auto total = static_cast<std::uint32_t>(in[0].samples.size());
         return std::vector<std::uint32_t>{30000, 40000, total - 70000};
     },
     "engine-key"},
    {"sox_aiff_mono_two_phrases",
     [](const TempDir& d) { return std::vector<Input>{SoxInput(d, "a.aiff", 1, 22050, "0.9")}; },
     [](const std::vector<Input>& in) {
         // The second phrase takes the remainder, so an odd total loses nothing: 0.9 seconds at
         // 22050 Hz are 19845 samples, split into 9922 and 9923.
         const auto total = static_cast<std::uint32_t>(in[0].samples.size());
         return std::vector<std::uint32_t>{total / 2, total - total / 2};
     },
     ""},
    {"fixture_second_track_shorter_than_the_plan",
     [](const TempDir& d) {
         // The second file has 20000 frames against a plan of 50000. Its first phrase is 20000
         // real frames and 5000 of silence, and its second phrase is silence throughout, yet both
         // must still come out as full streams.
         return std::vector<Input>{FixtureInput(d, "long.wav", 2, 32000, 50000, 11),
                                   FixtureInput(d, "short.wav", 1, 32000, 20000, 12)};
     },
     [](const std::vector<Input>&) {
         return std::vector<std::uint32_t>{25000, 25000};
     },
     "abc"},
    {"fixture_phrases_around_one_frame",
     [](const TempDir& d) { return std::vector<Input>{FixtureInput(d, "f.wav", 2, 48000, 200, 13)}; },
     [](const std::vector<Input>&) {
         // Lengths just below, at and just above 32, a single sample, and one that ends inside a
         // block (103 is 3 times 32 plus 7). They add up to the file's 200 frames, so no phrase
         // runs into padding.
         return std::vector<std::uint32_t>{1, 31, 32, 33, 103};
     },
     ""},
    // The high-quality search, and a cutoff chosen for every stream on its own.
    {"sox_mono_and_stereo_three_phrases_high_quality_auto_cutoff_with_key",
     [](const TempDir& d) {
         // The inputs, plan and key are those of the earlier three-phrase case, so when this one
         // fails alone the cause lies in the search or the choice of cutoffs. Its six streams must
         // show at least two different cutoffs.
         return std::vector<Input>{SoxInput(d, "m.wav", 1, 44100, "2.1"),
                                   SoxInput(d, "s.wav", 2, 44100, "2.1")};
     },
     [](const std::vector<Input>& in) {
         const auto total = static_cast<std::uint32_t>(in[0].samples.size());
         return std::vector<std::uint32_t>{30000, 40000, total - 70000};
     },
     "engine-key",
     {true, engine::CutoffChoice::kAuto}},
    {"fixture_phrases_around_one_frame_high_quality_cutoff_0",
     [](const TempDir& d) { return std::vector<Input>{FixtureInput(d, "f.wav", 2, 48000, 200, 13)}; },
     [](const std::vector<Input>&) {
         // The same plan as the default-quality case, now with a cutoff of 0, the lowest value the
         // field can hold. The header must carry that 0 and not fall back to the default.
         return std::vector<std::uint32_t>{1, 31, 32, 33, 103};
     },
     "",
     {true, engine::CutoffChoice::kFixed, 0}},
    // The best mode: the wider search, each stream its cutoff.
    {"two_tracks_phrases_best_key",
     [](const TempDir& d) {
         return std::vector<Input>{SoxInput(d, "m.wav", 1, 32000, "1.1"),
                                   SoxInput(d, "s.wav", 2, 32000, "1.1")};
     },
     [](const std::vector<Input>& in) {
         // At 1.1 seconds and 32000 Hz the total is 35200, so the second phrase has 15200 samples.
         // The cutoff in this case's quality is a filler needed to reach the field after it; under
         // kAuto the test does not compare it with the header.
         const auto total = static_cast<std::uint32_t>(in[0].samples.size());
         return std::vector<std::uint32_t>{20000, total - 20000};
     },
     "best key",
     {true, engine::CutoffChoice::kAuto, voq::kDefaultCutoff, true}},
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct, pointers included.
void PrintTo(const EndToEndCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeEngineEndToEnd : public ::testing::TestWithParam<EndToEndCase> {};

// Encodes the case, splits the file into streams and decodes each one by itself. The result is
// compared with a reconstruction computed straight from that phrase's source samples, so a stream
// that swapped tracks, started at the wrong frame or lost samples shows up as a mismatch.
TEST_P(EncodeEngineEndToEnd, EveryPhraseDecodesToTheEncodersReconstruction) {
    const EndToEndCase& c = GetParam();
    TempDir dir;
    const std::vector<Input> inputs = c.inputs(dir);
    const std::vector<std::uint32_t> phrases = c.phrases(inputs);
    const std::string out = dir.File("out.jov");
    const RunOutcome o = Encode(inputs, phrases, c.key, out, /*threads=*/0, c.quality);
    ASSERT_EQ(o.start, engine::kEncodeOk) << o.detail;
    ASSERT_EQ(o.worker, engine::kEncodeOk) << o.detail;
    EXPECT_EQ(o.progress, 100);

    const jovtest::Bytes file = tool_test::ReadFile(out);
    ASSERT_EQ(file.size() % 2048, 0u);
    const jovtest::Split split = jovtest::SplitFile(file);
    std::set<std::uint16_t> cutoffs; // the streams' own under CutoffChoice::kAuto
    ASSERT_EQ(split.error, "");
    // The two size checks, here and for the tracks of each phrase, are ASSERTs because the loops
    // index streams by phrase and track; going on with fewer streams would read past the end of
    // the vectors.
    ASSERT_EQ(split.streams.size(), phrases.size());
    // The first source frame of the current phrase. All tracks of a phrase share it, so it
    // advances after the inner loop and not inside it; each track multiplies it by its own channel
    // count.
    std::size_t start = 0;
    for (std::size_t p = 0; p < phrases.size(); ++p) {
        ASSERT_EQ(split.streams[p].size(), inputs.size());
        for (std::size_t t = 0; t < inputs.size(); ++t) {
            const Input& in = inputs[t];
            SCOPED_TRACE("phrase " + std::to_string(p) + ", track " + std::to_string(t));
            unsigned channels = 0;
            std::uint32_t rate = 0, total = 0;
            std::uint16_t cutoff = 0;
            const Pcm decoded = DecodeStream(split.streams[p][t], c.key, &channels, &rate, &total, &cutoff);
            // Two modes prescribe the header's cutoff exactly. Under kAuto there is no expected
            // number, so the value is collected; the comparison below still ties it to the audio,
            // because the reconstruction is made with the cutoff read from the header.
            switch (c.quality.cutoff_choice) {
            case engine::CutoffChoice::kDefault:
                EXPECT_EQ(cutoff, voq::kDefaultCutoff);
                break;
            case engine::CutoffChoice::kFixed:
                EXPECT_EQ(cutoff, c.quality.cutoff);
                break;
            case engine::CutoffChoice::kAuto:
                cutoffs.insert(cutoff);
                break;
            }
            EXPECT_EQ(channels, in.channels);
            EXPECT_EQ(rate, in.rate);
            EXPECT_EQ(total, phrases[p]);
            // The phrase's source samples; past the end of a shorter file the reader gives 0.
            Pcm source(static_cast<std::size_t>(phrases[p]) * in.channels, 0);
            // The second condition stops at the end of a shorter file and leaves the zeros in
            // place. For a mono file of 20000 frames and phrases of 25000, the first phrase copies
            // 20000 samples and the second, starting at 25000, copies none.
            for (std::size_t i = 0; i < source.size() && start * in.channels + i < in.samples.size(); ++i) {
                source[i] = in.samples[start * in.channels + i];
            }
            // Whole vectors are compared, so a wrong number of decoded samples fails as well as a
            // wrong value. The quality flags must match those of the run, as the high-quality and
            // wide searches may pick other blocks for the same samples.
            EXPECT_EQ(decoded, tool_test::Reconstruction(source, in.channels, in.rate, /*zero_history=*/false,
                                                         {c.quality.high, cutoff, c.quality.wide}));
        }
        start += phrases[p];
    }
    // Sine and pink noise suit other predictors than 500 Hz, and not all the same one.
    if (c.quality.cutoff_choice == engine::CutoffChoice::kAuto) {
        EXPECT_GT(cutoffs.size(), 1u);
    }
}

// The case names become part of the test names, so they must be unique and hold nothing but
// letters, digits and underscores; googletest rejects others.
INSTANTIATE_TEST_SUITE_P(Cases, EncodeEngineEndToEnd, ::testing::ValuesIn(kEndToEnd),
                         [](const ::testing::TestParamInfo<EndToEndCase>& test) { return test.param.name; });

TEST(EncodeEngine, TwoRunsOnTheSameInputGiveTheSameBytes) {
    TempDir dir;
    const std::vector<Input> inputs = {SoxInput(dir, "s.wav", 2, 44100, "1.2"),
                                       FixtureInput(dir, "f.wav", 1, 44100, 40000, 5)};
    // The sum is 52920, exactly 1.2 seconds at 44100 Hz. The mono file has 40000 frames and ends
    // with the second phrase, so its third stream is pure padding, which has to be repeatable too.
    const std::vector<std::uint32_t> phrases = {20000, 20000, 12920};
    ASSERT_EQ(Encode(inputs, phrases, "same key", dir.File("1.jov")).worker, engine::kEncodeOk);
    ASSERT_EQ(Encode(inputs, phrases, "same key", dir.File("2.jov")).worker, engine::kEncodeOk);
    EXPECT_EQ(tool_test::ReadFile(dir.File("1.jov")), tool_test::ReadFile(dir.File("2.jov")));

    // One engine started a second time after its first run rewrites the same file.
    engine::EncodeEngine engine;
    // The Encode helper finalizes its engine after one run, so this part sets one up by hand with
    // the same inputs, plan, aux entry and key. Any difference in that set-up would make the
    // comparison with 1.jov meaningless.
    ASSERT_EQ(engine.Initialize(), engine::kEncodeOk);
    for (const Input& in : inputs)
        ASSERT_EQ(engine.AddInputFile(in.path.c_str()), engine::kEncodeOk);
    ASSERT_EQ(engine.OpenOutputFile(dir.File("3.jov").c_str()), engine::kEncodeOk);
    for (std::uint32_t n : phrases)
        ASSERT_EQ(engine.AddPhrase({n, 44100}), engine::kEncodeOk);
    ASSERT_EQ(engine.AddAuxEntry({0, 1, 0, 1}), engine::kEncodeOk);
    ASSERT_EQ(engine.SetKeyString("same key"), engine::kEncodeOk);
    // Inputs, plan and key are added once and must survive the first run. The second pass fails if
    // a reader is not back at the start of its file, or if anything of the previous output
    // remains. The wait comes before the comparison, as the file is complete only when the worker
    // has ended.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(engine.StartEncoding(), engine::kEncodeOk) << "run " << run;
        ASSERT_TRUE(WaitForWorker(engine));
        ASSERT_EQ(engine.WorkerResult(), engine::kEncodeOk) << engine.ErrorDetail();
        EXPECT_EQ(tool_test::ReadFile(dir.File("3.jov")), tool_test::ReadFile(dir.File("1.jov")))
            << "run " << run;
    }
    engine.Finalize();
}

// The tracks, and the phrases of a track, may be encoded on several threads: the multiplexer
// still takes the streams in its fixed order, so every number of threads writes one file.
TEST(EncodeEngine, AnyNumberOfThreadsWritesTheSameFile) {
    TempDir dir;
    struct Row {
        const char* name;
        std::vector<Input> inputs;
        std::vector<std::uint32_t> phrases;
        const char* key;
        engine::EncodeQuality quality = {};
    };
    // The stereo file has 136710 frames, which the row with three tracks covers exactly (50000 +
    // 50000 + 30000 + 6710). The mono file's 60000 frames run out 10000 into the second phrase of
    // that row, so padding is produced under several threads as well.
    const Input stereo = SoxInput(dir, "s.wav", 2, 44100, "3.1");
    const Input mono = FixtureInput(dir, "m.wav", 1, 44100, 60000, 7);
    const Input tiny = FixtureInput(dir, "t.wav", 2, 48000, 200, 13);
    const std::vector<Row> rows = {
        {"one track, many phrases", {stereo}, {10000, 30000, 7, 40000, 25000, 20000, 11}, ""},
        {"one track, many phrases, key", {stereo}, {10000, 30000, 7, 40000, 25000, 20000, 11}, "lane key"},
        {"phrases around one block", {tiny}, {1, 31, 32, 33, 103}, ""},
        {"three tracks, phrases past the shorter file, key",
         {stereo, mono, stereo},
         {50000, 50000, 30000, 6710},
         "tracks key"},
        {"one phrase", {stereo, mono}, {60000}, ""},
        // One stereo track on one lane: its second channel encodes on a thread of its own.
        {"high quality, one stereo phrase", {stereo}, {60000}, "", {true}},
        {"high quality, each stream its cutoff, key",
         {stereo, mono},
         {10000, 30000, 7, 20000},
         "hq key",
         {true, engine::CutoffChoice::kAuto}},
        {"best, one stereo phrase", {stereo}, {60000}, "", {true, engine::CutoffChoice::kAuto, 500, true}},
    };
    // Each row first writes its reference with one thread, then repeats the run with other counts.
    // With kAuto the count also decides how ChooseStreamCutoffs divides its work: four phrases on
    // a pool of 2 or 3 threads are searched side by side, while on a pool of 8 each phrase's
    // trials are. Both ways must pick the same cutoffs.
    for (const Row& row : rows) {
        const std::string reference = dir.File("one-thread.jov");
        ASSERT_EQ(Encode(row.inputs, row.phrases, row.key, reference, 1, row.quality).worker,
                  engine::kEncodeOk)
            << row.name;
        for (int threads : {2, 3, 8, 0}) {
            const std::string out = dir.File("threads.jov");
            const RunOutcome o = Encode(row.inputs, row.phrases, row.key, out, threads, row.quality);
            ASSERT_EQ(o.worker, engine::kEncodeOk) << row.name << ", " << threads << " threads: " << o.detail;
            EXPECT_EQ(o.progress, 100) << row.name;
            EXPECT_EQ(tool_test::ReadFile(out), tool_test::ReadFile(reference))
                << row.name << ", " << threads << " threads";
        }
    }
}

// ---- Refusals ------------------------------------------------------------------------------

// Every code the engine returns has a fixed text that the tools print after "Error: ": a
// sentence, not a placeholder; a code the engine never returns has the empty text.
TEST(EncodeEngine, EveryCodeHasAText) {
    using namespace engine;
    // This list is kept by hand: a code added to the engine is not checked here until it is
    // entered.
    const std::int32_t codes[] = {
        kEncodeAlreadyStarted, kEncodeCannotRead,       kEncodeUnknownFormat,      kEncodeUnexpected,
        kEncodeForbidden,      kEncodeNoMemory,         kEncodeAlreadyInitialized, kEncodeNotInitialized,
        kEncodeCannotOpenFile, kEncodeEngineInitFailed, kEncodeInfoInitFailed,     kEncodeCannotStart,
        kEncodeThreadExists,   kEncodeCannotAddMore,    kEncodeNoSuchIndex,        kEncodeAlreadyExists,
        kEncodeNowEncoding,    kCoreTooManyTracks,      kCoreTrackCount,           kCoreNowEncoding,
        kCoreNoSuchIndex,      kCoreMuxCreateFailed,    kCoreKeyTooShort,          kCoreKeyTooLong,
        kNodeNoSuchIndex,      kNodeNotOpened,          kTrackHandleFailed,        kOutputCannotOpen,
        kReaderCannotOpen,     kReaderTooManyChannels,  kInfoCannotAddMore,        kInfoNoSuchIndex,
    };
    for (const std::int32_t code : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(code));
        const std::string text = GetErrorText(code);
        // An ASSERT, because front and back below are undefined on an empty string, which is just
        // what a code without a text would give.
        ASSERT_GE(text.size(), 4u);
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front()))) << text;
        EXPECT_EQ(text.back(), '.') << text;
        // Printed through a format of the tools: nothing in it may read as one.
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ."),
                  std::string::npos)
            << text;
    }
    EXPECT_STREQ(GetErrorText(kEncodeOk), "OK");
    EXPECT_STREQ(GetErrorText(kEncodeNg), "NG");
    for (const std::uint32_t never :
         {0x1u, 0x101u, 0x103u, 0xF0000006u, 0xF0000702u, 0x7FFFFFFFu, 0x80000000u})
        EXPECT_STREQ(GetErrorText(static_cast<std::int32_t>(never)), "") << std::hex << never;
}

TEST(EncodeEngine, RefusesWithItsCodes) {
    TempDir dir;
    const Input mono = FixtureInput(dir, "m.wav", 1, 44100, 3000, 1);
    tool_test::Sox(
        {"-n", "-r", "8000", "-c", "3", "-b", "16", dir.File("three.wav"), "synth", "0.1", "sine", "440"});
    tool_test::Sox({"-n", "-r", "8000", "-c", "1", "-e", "floating-point", "-b", "32", dir.File("float.wav"),
                    "synth", "0.1", "sine", "440"});
    // The name ends in .wav but the content is plain text, so the refusal has to come from reading
    // the file and not from its extension.
    tool_test::WriteFile(dir.File("text.wav"),
                         {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', ' ', 'f', 'i', 'l', 'e'});
    const std::string long_path(260, 'x');
    const std::string key_254(254, 'k'), key_255(255, 'k');

    // A step is a plain function pointer plus one string. The lambdas below therefore capture
    // nothing, and whatever varies between rows has to travel in arg.
    struct Step {
        const char* name;
        std::int32_t (*run)(engine::EncodeEngine& e, const TempDir& d, const std::string& arg);
        std::string arg;
        std::int32_t expected;
    };
    const auto add = [](engine::EncodeEngine& e, const TempDir& d, const std::string& a) {
        // An empty argument stands for a null path. One starting with '/' or 'x' is passed on
        // untouched, so that the path of 260 x's keeps exactly that length; other names are placed
        // in the test's folder, so a new file name here must not begin with x. The temporary
        // string lives until the call returns.
        return e.AddInputFile(a.empty() ? nullptr : (a[0] == '/' || a[0] == 'x' ? a : d.File(a)).c_str());
    };
    const auto output = [](engine::EncodeEngine& e, const TempDir& d, const std::string& a) {
        return e.OpenOutputFile((a[0] == 'x' ? a : d.File(a)).c_str());
    };
    const auto key = [](engine::EncodeEngine& e, const TempDir&, const std::string& a) {
        return e.SetKeyString(a.c_str());
    };
    const auto start = [](engine::EncodeEngine& e, const TempDir&, const std::string&) {
        return e.StartEncoding();
    };
    const auto phrase = [](engine::EncodeEngine& e, const TempDir&, const std::string& a) {
        return e.AddPhrase({static_cast<std::uint32_t>(std::stoul(a)), 44100});
    };
    const auto init = [](engine::EncodeEngine& e, const TempDir&, const std::string&) {
        return e.Initialize();
    };

    // One engine walks through the steps in order; each row names what it checks.
    const Step steps[] = {
        {"input before Initialize", add, "m.wav", engine::kEncodeNotInitialized},
        {"output before Initialize", output, "o.jov", engine::kEncodeNotInitialized},
        {"key before Initialize", key, "abc", engine::kEncodeNotInitialized},
        {"Initialize", init, "", engine::kEncodeOk},
        {"Initialize twice", init, "", engine::kEncodeAlreadyInitialized},
        {"start without anything", start, "", engine::kEncodeCannotStart},
        {"no input path", add, "", engine::kEncodeUnexpected},
        {"input path of 260 characters", add, long_path, engine::kEncodeUnexpected},
        {"missing input", add, "missing.wav", engine::kEncodeCannotOpenFile},
        {"not an audio file", add, "text.wav", engine::kEncodeCannotOpenFile},
        {"float samples", add, "float.wav", engine::kEncodeUnknownFormat},
        {"three channels", add, "three.wav", engine::kReaderTooManyChannels},
        {"a mono input", add, "m.wav", engine::kEncodeOk},
        {"start without output", start, "", engine::kEncodeCannotStart},
        {"output path of 260 characters", output, long_path, engine::kEncodeUnexpected},
        {"output in a missing folder", output, "no/such/folder/o.jov", engine::kEncodeOk},
        {"output twice", output, "o.jov", engine::kEncodeAlreadyExists},
        {"start with an empty phrase plan", start, "", engine::kEncodeCannotStart},
        {"key of 2 characters", key, "ab", engine::kCoreKeyTooShort},
        {"key of 255 characters", key, key_255, engine::kCoreKeyTooLong},
        {"key of 254 characters", key, key_254, engine::kEncodeOk},
        {"a phrase", phrase, "3000", engine::kEncodeOk},
        {"output folder missing at start", start, "", engine::kOutputCannotOpen},
    };
    // The steps share one engine and build on each other, so their order is part of the test: the
    // second start has an input but no output, the third has both but no phrase. The path in a
    // missing folder is accepted when set and refused at the final start, where the file is
    // opened.
    engine::EncodeEngine engine;
    for (const Step& s : steps)
        EXPECT_EQ(s.run(engine, dir, s.arg), s.expected) << s.name;
    EXPECT_NE(engine.ErrorDetail().find("no/such/folder/o.jov"), std::string::npos) << engine.ErrorDetail();
    EXPECT_FALSE(engine.IsEncoding());
    ASSERT_NE(engine.GetInputInfo(0), nullptr);
    EXPECT_EQ(engine.GetInputInfo(0)->channels, 1);
    EXPECT_EQ(engine.GetInputInfo(0)->sample_rate, 44100);
    EXPECT_EQ(engine.GetInputInfo(0)->total_samples, 3000);
    // Of the input files tried above just m.wav was accepted, so index 1 must be empty: a refused
    // file may not leave an entry behind.
    EXPECT_EQ(engine.GetInputInfo(1), nullptr);
    EXPECT_EQ(engine.GetInputInfo(-1), nullptr);
    engine.Finalize();
    EXPECT_EQ(engine.GetInputInfo(0), nullptr);
}

TEST(EncodeEngine, CapacitiesOfInputsAndPlan) {
    TempDir dir;
    // One small file serves for every slot, which also shows that the engine accepts the same path
    // more than once.
    const Input mono = FixtureInput(dir, "m.wav", 1, 8000, 100, 2);
    engine::EncodeEngine engine;
    ASSERT_EQ(engine.Initialize(), engine::kEncodeOk);
    for (int i = 0; i < engine::kEncodeMaxInputs; ++i)
        ASSERT_EQ(engine.AddInputFile(mono.path.c_str()), engine::kEncodeOk);
    EXPECT_EQ(engine.AddInputFile(mono.path.c_str()), engine::kEncodeCannotAddMore);
    // The refused call before this must leave the count at the limit.
    EXPECT_EQ(engine.GetInputCount(), engine::kEncodeMaxInputs);
    for (int i = 0; i < engine::kEncodeMaxPhrases; ++i)
        ASSERT_EQ(engine.AddPhrase({1, 8000}), engine::kEncodeOk);
    EXPECT_EQ(engine.AddPhrase({1, 8000}), engine::kInfoCannotAddMore);
    for (int i = 0; i < engine::kEncodeMaxAux; ++i)
        ASSERT_EQ(engine.AddAuxEntry({0, 1, 0, 1}), engine::kEncodeOk);
    EXPECT_EQ(engine.AddAuxEntry({0, 1, 0, 1}), engine::kInfoCannotAddMore);
    engine.Finalize();
}

TEST(EncodeEngine, ProgressInSixtyFourBits) {
    struct Row {
        const char* name;
        std::int64_t done, total;
        std::int32_t percent;
    };
    // In the third row 30000000 times 100 is 3000000000, above the 2147483647 a signed 32-bit
    // number holds, and the answer must still be 75. In the fourth, 163171 of 441000 is a little
    // over 37 percent and is cut to 37. A total of 0 gives 0 instead of a division by zero.
    const Row rows[] = {
        {"no total", 0, 0, 0},
        {"start", 0, 441000, 0},
        {"past 32 bits when multiplied (about 15 minutes at 44.1 kHz)", 30000000, 40000000, 75},
        {"integer division", 441000 * 37 / 100 + 1, 441000, 37},
        {"done", 441000, 441000, 100},
    };
    for (const Row& r : rows)
        EXPECT_EQ(engine::ProgressPercent(r.done, r.total), r.percent) << r.name;
}

TEST(EncodeInfo, RemoveAndGetByIndex) {
    engine::EncodeInfo info;
    ASSERT_EQ(info.Initialize(2, 3, 1), engine::kEncodeOk);
    for (std::uint32_t n : {10u, 20u, 30u})
        ASSERT_EQ(info.AddPhrase({n, 8000}), engine::kEncodeOk);
    // With three phrases the valid indexes are 0 to 2, so 3 is the first one past the end. The
    // count of 2 after the one valid removal shows that neither refused call took anything away.
    EXPECT_EQ(info.RemovePhrase(3), engine::kInfoNoSuchIndex);
    EXPECT_EQ(info.RemovePhrase(-1), engine::kInfoNoSuchIndex);
    ASSERT_EQ(info.RemovePhrase(0), engine::kEncodeOk);
    ASSERT_EQ(info.PhraseCount(), 2);
    EXPECT_EQ(info.GetPhrase(0)->samples, 20u); // later entries moved down
    EXPECT_EQ(info.GetPhrase(1)->samples, 30u);
    EXPECT_EQ(info.GetPhrase(2), nullptr);
    info.Clear();
    EXPECT_EQ(info.PhraseCount(), 0);
}

// ---- Failures inside the worker -----------------------------------------------------------

TEST(EncodeEngine, FailuresInsideTheWorkerEndTheRunAsFailuresNamingTheFile) {
    TempDir dir;
    const std::vector<Input> inputs = {FixtureInput(dir, "f.wav", 2, 44100, 44100, 3)};
    struct Row {
        const char* name;
        std::vector<std::uint32_t> phrases;
        std::string output;
        std::string named; // in the detail
    };
    // Opening /dev/full succeeds and writing to it fails with "no space left", so the run starts
    // and breaks inside the worker. In the other row the first phrase of 1000 samples is fine and
    // the trouble comes with the second. The detail names the output in one case and the input in
    // the other.
    const Row rows[] = {
        {"short write", WholeFile(inputs), "/dev/full", "/dev/full"},
        // The second phrase is too long for a stream: arming the encoder for it fails.
        {"failed arm", {1000, 0x80000000u}, dir.File("arm.jov"), inputs[0].path},
    };
    for (const Row& r : rows) {
        const RunOutcome o = Encode(inputs, r.phrases, "", r.output);
        ASSERT_EQ(o.start, engine::kEncodeOk) << r.name << ": " << o.detail;
        EXPECT_EQ(o.worker, engine::kEncodeUnexpected) << r.name;
        EXPECT_NE(o.detail.find(r.named), std::string::npos) << r.name << ": " << o.detail;
    }
}

TEST(EncodeEngine, AnOutputFifoWithoutAReaderIsRefusedNotWaitedFor) {
    TempDir dir;
    const std::vector<Input> inputs = {FixtureInput(dir, "f.wav", 1, 8000, 800, 8)};
    // Opening a FIFO for writing normally blocks until somebody reads it. That would hang inside
    // StartEncoding, where the time limit of WaitForWorker does not reach. The owner may read and
    // write it, so the refusal is not a matter of permissions.
    ASSERT_EQ(::mkfifo(dir.File("out.jov").c_str(), 0600), 0);
    const RunOutcome o = Encode(inputs, WholeFile(inputs), "", dir.File("out.jov"));
    EXPECT_EQ(o.start, engine::kOutputCannotOpen);
    EXPECT_NE(o.detail.find("out.jov"), std::string::npos) << o.detail;
}

TEST(EncodeEngine, ATrackAtALowerRateThanTrackOneDoesNotHangTheWorker) {
    TempDir dir;
    // Track 2's streams hold more frames than track 1's units carry for it, more than its
    // pipe can hold.
    const std::vector<Input> inputs = {FixtureInput(dir, "hi.wav", 2, 48000, 300000, 4),
                                       FixtureInput(dir, "lo.wav", 1, 8000, 300000, 5)};
    // Both tracks get phrases of the same number of samples, but 200000 of them last about 4.2
    // seconds at 48000 Hz and 25 seconds at 8000 Hz. That is how the second track falls so far out
    // of step with the first.
    const RunOutcome o = Encode(inputs, {200000, 100000}, "", dir.File("out.jov"));
    ASSERT_EQ(o.start, engine::kEncodeOk);
    // It ended (Encode waits with a limit); a run that could not complete says so.
    if (o.worker != engine::kEncodeOk) {
        EXPECT_NE(o.detail.find("out.jov"), std::string::npos) << o.detail;
    }
}

TEST(EncodeEngine, PauseResumeAndStopCommands) {
    TempDir dir;
    // Twenty seconds, or 882000 frames, give the run enough work to be still going when the pause
    // arrives. If encoding becomes much faster, the check for the paused state below fails, and
    // the file has to grow.
    const Input in = FixtureInput(dir, "f.wav", 2, 44100, 44100 * 20, 6);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "pause and resume");
        engine::EncodeEngine engine;
        ASSERT_EQ(engine.Initialize(), engine::kEncodeOk);
        ASSERT_EQ(engine.AddInputFile(in.path.c_str()), engine::kEncodeOk);
        ASSERT_EQ(engine.OpenOutputFile(dir.File("out.jov").c_str()), engine::kEncodeOk);
        ASSERT_EQ(engine.AddPhrase({44100 * 20, 44100}), engine::kEncodeOk);
        ASSERT_EQ(engine.StartEncoding(), engine::kEncodeOk);
        EXPECT_EQ(engine.StartEncoding(), engine::kEncodeCannotStart); // already running
        EXPECT_EQ(engine.AddPhrase({1, 44100}), engine::kEncodeNowEncoding);
        ASSERT_EQ(engine.PostCommand(engine::kCommandPause), engine::kEncodeOk);
        // Posting the command does not wait for it to take effect, so the state is polled, for
        // about five seconds at least. The loop also leaves when the run ends early, and the
        // ASSERT after it then tells the two apart.
        for (int i = 0; i < 5000 && engine.RunState() != engine::kRunPaused && engine.IsEncoding(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(engine.RunState(), engine::kRunPaused) << "the run ended before the pause was taken";
        // Paused, every thread of the run waits, and nothing moves while they do.
        ASSERT_TRUE(sondrel_test::WaitUntil(sondrel_test::OthersBlocked)) << "a thread keeps running";
        // The progress is read once all other threads are blocked and again after a second such
        // wait. A thread that was still finishing a piece of work would move the number between
        // the two readings.
        const std::int32_t paused_at = engine.GetProgress();
        ASSERT_TRUE(sondrel_test::WaitUntil(sondrel_test::OthersBlocked)) << "a thread keeps running";
        EXPECT_EQ(engine.GetProgress(), paused_at);
        EXPECT_TRUE(engine.IsEncoding());
        ASSERT_EQ(engine.PostCommand(stop ? engine::kCommandStop : engine::kCommandResume),
                  engine::kEncodeOk);
        ASSERT_TRUE(WaitForWorker(engine));
        // A stopped run counts as a failure and reports kEncodeUnexpected, the same code as a
        // failed write, so the code alone does not tell a stop from an error.
        EXPECT_EQ(engine.WorkerResult(), stop ? engine::kEncodeUnexpected : engine::kEncodeOk)
            << engine.ErrorDetail();
        // One line for both cases: after a resume the progress must be 100, after a stop it must
        // be anything else.
        EXPECT_EQ(engine.GetProgress() == 100, !stop);
        engine.Finalize();
    }
}

TEST(EncodeEngine, FinalizeDuringARunStopsTheWorker) {
    TempDir dir;
    const Input in = FixtureInput(dir, "f.wav", 1, 44100, 44100 * 30, 7);
    engine::EncodeEngine engine;
    ASSERT_EQ(engine.Initialize(), engine::kEncodeOk);
    ASSERT_EQ(engine.AddInputFile(in.path.c_str()), engine::kEncodeOk);
    ASSERT_EQ(engine.OpenOutputFile(dir.File("out.jov").c_str()), engine::kEncodeOk);
    ASSERT_EQ(engine.AddPhrase({44100 * 30, 44100}), engine::kEncodeOk);
    ASSERT_EQ(engine.StartEncoding(), engine::kEncodeOk);
    // There is no wait before this call, so with thirty seconds of audio the worker is normally in
    // the middle of its work. Finalize has to end it before returning, which the next check
    // confirms.
    engine.Finalize();
    EXPECT_FALSE(engine.IsEncoding());
    // The runtime can start again for the next engine.
    ASSERT_EQ(engine.Initialize(), engine::kEncodeOk);
    engine.Finalize();
}

// ---- Library errors ------------------------------------------------------------------------

// An object value with bits above the low 32 where pointers are 64 bits wide.
constexpr std::uintptr_t kWideObject =
    sizeof(std::uintptr_t) == 8 ? static_cast<std::uintptr_t>(0x1234567890ABCDEFull) : 0x90ABCDEFu;

TEST(EncodeEngine, LibraryErrorLinesGoToTheDebugOutputOnly) {
    struct Row {
        const char* name;
        const char* debug_output;
        std::uintptr_t object;
        const char* text;
        std::string expected;
    };
    const Row rows[] = {
        {"null object", "1", 0, "E1 : x", "Library Error: obj=0x00000000 msg=E1 : x\n"},
        {"low 32 bits of a wide value", "1", kWideObject, "m", "Library Error: obj=0x90abcdef msg=m\n"},
        {"channel off", "0", 0, "E1 : x", ""},
    };
    for (const Row& r : rows) {
        // The variable changes from row to row within one process and the expected output changes
        // with it, so the setting has to be looked up at the time of the message; a value
        // remembered from the first call would fail the last row.
        setenv("JOV_DEBUG_OUTPUT", r.debug_output, 1);
        ::testing::internal::CaptureStderr();
        // The object is an arbitrary number and not the address of anything, so the handler may
        // print it but must not follow it. The expected lines show its low 32 bits as eight
        // lowercase hex digits, padded with zeros.
        engine::EncodeLibraryError(reinterpret_cast<void*>(r.object), r.text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.expected) << r.name;
    }
    // Through the running engine's error chain: a player-level text reaches the handler
    // twice (as player handler and as sink), a sink-level text once.
    setenv("JOV_DEBUG_OUTPUT", "1", 1);
    // The engine is needed here because the two calls below go through the library's own error
    // functions, which reach EncodeLibraryError while an engine is initialized.
    engine::EncodeEngine engine;
    ASSERT_EQ(engine.Initialize(), engine::kEncodeOk);
    ::testing::internal::CaptureStderr();
    voqt_Error("E1 : player text");
    NUVERR_Post("E2 : sink text");
    // The capture ends before Finalize, so the comparison covers the two posted errors and not
    // anything printed while shutting down.
    const std::string lines = ::testing::internal::GetCapturedStderr();
    engine.Finalize();
    unsetenv("JOV_DEBUG_OUTPUT");
    EXPECT_EQ(lines, "Library Error: obj=0x00000000 msg=E1 : player text\n"
                     "Library Error: obj=0x00000000 msg=E1 : player text\n"
                     "Library Error: obj=0x00000000 msg=E2 : sink text\n");
}

} // namespace
