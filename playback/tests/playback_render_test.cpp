// The player rendered into files and buffers, against the suite's own decoders run as a user runs
// them: voq2wav for loops, fades and keys, sondrel-cli --streams tracks for a container's tracks.
// The inputs are made by sox and the suite's encoders.
#include "playback/loop_audition.h"
#include "playback/player.h"
#include "playback/render.h"
#include "playback/source.h"

#include "tests/support/instrument_file.h"
#include "tests/support/riff_fixture.h"
#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

namespace {

namespace fx = riff_fixture;

using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::Tool;

// Reads until the player gives 0 frames; a piece shorter than 1000 does not end the loop. A player
// whose phrase loop is switched on would not come to an end here, so tests switch it off first.
std::vector<std::int16_t> ReadAll(playback::Player& player) {
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> piece(1000 * player.Channels());
    for (;;) {
        const std::size_t n = player.Read(piece.data(), 1000);
        if (n == 0) return all;
        all.insert(all.end(), piece.begin(),
                   piece.begin() + static_cast<std::ptrdiff_t>(n * player.Channels()));
    }
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure the test
// goes on with the source as the opener left it, so tests that count on its contents assert them
// first.
playback::Source Open(const std::string& path, const std::string& key = {}) {
    playback::Source source;
    std::string error;
    EXPECT_TRUE(playback::OpenSource(path, playback::KindOfPath(path), {key}, source, error)) << error;
    return source;
}

// A failing ASSERT leaves this function, not the test that called it. The failure is recorded and
// the caller runs on, which is why some callers check HasFailure() before they use the tool's
// output.
void RunTool(const std::string& program, const std::vector<std::string>& args) {
    const tool_test::RunResult r = RunProgram(program, args);
    ASSERT_EQ(r.status, 0) << program << ": " << r.out << r.err;
}

// A stereo play moved to frame `at` of it: the phrase and pass there, and 64 frames from there
// (fewer at the end) as `all`, the whole play read from the start, has them.
void ExpectPlaceAt(playback::Player& player, std::uint64_t at, unsigned phrase, std::uint64_t pass,
                   const std::vector<std::int16_t>& all) {
    SCOPED_TRACE("frame " + std::to_string(at));
    player.Seek(at);
    std::vector<std::int16_t> piece(2 * 64);
    // One frame is read on its own, so that the phrase and pass asked for next belong to frame at
    // itself. A read of all 64 could already have crossed into the next phrase or pass.
    ASSERT_EQ(player.Read(piece.data(), 1), 1u);
    EXPECT_EQ(player.CurrentPhrase(), phrase);
    EXPECT_EQ(player.CurrentPass(), pass);
    // The second read starts one stereo frame, two samples, into the piece. Together the reads
    // also show that two reads in a row join without a gap.
    const std::size_t got = 1 + player.Read(piece.data() + 2, 63);
    EXPECT_EQ(player.Position(), at + got);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(2 * got),
                           all.begin() + static_cast<std::ptrdiff_t>(2 * at)));
}

// A looped stereo stream of 2 s at 48000 Hz: loop from 0.5 s to 1.5 s, a tail after it.
class LoopedStream : public ::testing::Test {
  protected:
    // Writes a plain and a scrambled stream of the same tone with the same loop. 24000 and 72000
    // are 0.5 s and 1.5 s at 48000 Hz. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(tool_test::ToolBuilt("wav2voq"));
        ASSERT_TRUE(tool_test::ToolBuilt("voq2wav"));
        tool_test::Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "300-900",
                        "sine", "440", "gain", "-3"});
        RunTool(Tool("wav2voq"), {wav, voq, "-lps24000", "-lpe72000"});
        RunTool(Tool("wav2voq"), {wav, scrambled, "-lps24000", "-lpe72000", "-key=the right key"});
    }
    // Declared before the paths, because members are initialised in this order and the paths are
    // built from it.
    TempDir dir;
    std::string wav = dir.Path() + "/tone.wav";
    std::string voq = dir.Path() + "/tone.voq";
    std::string scrambled = dir.Path() + "/scrambled.voq";
};

TEST_F(LoopedStream, PassesAndFadesAreTheFilesVoq2wavWrites) {
    // The fade of 2.5 s is longer than the loop's body of 1 s and the tail of 0.5 s, so it has to
    // run on through several repeats of the loop.
    struct Case {
        std::uint32_t passes;
        std::string fade; // seconds, empty: none
    } cases[] = {{1, ""}, {3, ""}, {2, "0.5"}, {1, "2.5"}, {4, "1"}};
    const playback::Source source = Open(voq);
    ASSERT_TRUE(source.loop.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.passes) + " passes, fade " + c.fade);
        const std::string expected = dir.Path() + "/expected.wav", rendered = dir.Path() + "/rendered.wav";
        std::vector<std::string> args = {voq, expected, "-loops=" + std::to_string(c.passes)};
        if (!c.fade.empty()) args.push_back("-fade=" + c.fade);
        RunTool(Tool("voq2wav"), args);
        playback::PlayOptions options;
        options.passes = c.passes;
        options.fade_seconds = c.fade.empty() ? 0 : std::stod(c.fade);
        playback::Player player(source, options);
        std::string error;
        ASSERT_TRUE(playback::RenderToWave(player, rendered, error)) << error;
        // Compares the whole files byte by byte, so the header has to match as well as the
        // samples.
        EXPECT_EQ(tool_test::ReadFile(rendered), tool_test::ReadFile(expected));
        EXPECT_TRUE(player.Ended());
    }
}

// Reads the play once from the start as the reference, then moves a second player to frames on
// both sides of each seam. Three passes and a fade of 0.25 s make 24000 + 3 x 48000 + 12000 =
// 180000 frames.
TEST_F(LoopedStream, SeekAndPositionAreExactAcrossTheSeams) {
    const playback::Source source = Open(voq);
    playback::PlayOptions options;
    options.passes = 3;
    options.fade_seconds = 0.25;
    playback::Player whole(source, options);
    const std::vector<std::int16_t> all = ReadAll(whole);
    ASSERT_EQ(all.size(), whole.Length() * 2);
    // The loop end is the first frame after the body. Frame 71999 is thus the last of pass 1 and
    // frame 72000, which sounds like frame 24000 again, the first of pass 2.
    const std::uint64_t start = 24000, end = 72000, body = end - start;
    struct Case {
        std::uint64_t at;
        // The pass expected there. The passes change at 72000 and 120000; the fade starts at
        // 168000 and still counts as pass 3, up to the last frame, 179999.
        std::uint64_t pass;
    } cases[] = {{0, 1},
                 {end - 1, 1},
                 {end, 2},
                 {end + body - 1, 2},
                 {end + body, 3},
                 {start + 3 * body - 1, 3},
                 {start + 3 * body, 3}, // the fade's first frame
                 {whole.Length() - 1, 3}};
    playback::Player player(source, options);
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.at));
        player.Seek(c.at);
        std::vector<std::int16_t> piece(2 * 100);
        // A single frame first, so that the pass is asked for while the frame just read is the one
        // moved to.
        const std::size_t n = player.Read(piece.data(), 1);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(player.CurrentPass(), c.pass);
        const std::size_t more = player.Read(piece.data() + 2, 99);
        const std::size_t got = n + more;
        // Near the end fewer than 100 frames are left: from the last frame there is 1, the one
        // already read, and the second read gives 0.
        EXPECT_EQ(got, std::min<std::uint64_t>(100, whole.Length() - c.at));
        EXPECT_EQ(player.Position(), c.at + got);
        EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(2 * got),
                               all.begin() + static_cast<std::ptrdiff_t>(2 * c.at)));
    }
    // A seek past the end stops at the end: nothing is read and the position is the length, not
    // the length plus 5.
    player.Seek(whole.Length() + 5);
    std::int16_t frame[2];
    EXPECT_EQ(player.Read(frame, 1), 0u);
    EXPECT_EQ(player.Position(), whole.Length());
}

TEST_F(LoopedStream, KeysAsVoq2wavTakesThem) {
    struct Case {
        std::string key;
        std::string error; // empty: decodes
    } cases[] = {{"", ": the stream is scrambled: a key is needed to decode it"},
                 {"another key", ": the key does not fit this stream"},
                 {"the right key", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE("key \"" + c.key + "\"");
        playback::Source source;
        std::string error;
        // Calls OpenSource itself, since Open() would report the expected refusals as failures. A
        // missing or wrong key has to be noticed here, on opening, not at the first read.
        const bool opened = playback::OpenSource(scrambled, "voq", {c.key}, source, error);
        if (!c.error.empty()) {
            EXPECT_FALSE(opened);
            EXPECT_NE(error.find(scrambled + c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(opened) << error;
        const std::string expected = dir.Path() + "/expected.wav", rendered = dir.Path() + "/rendered.wav";
        // Both sides decode with the right key and play two passes, so a key that opened the
        // stream but decoded it wrongly would show in the files.
        RunTool(Tool("voq2wav"), {scrambled, expected, "-loops=2", "-key=the right key"});
        playback::PlayOptions options;
        options.passes = 2;
        playback::Player player(source, options);
        ASSERT_TRUE(playback::RenderToWave(player, rendered, error)) << error;
        EXPECT_EQ(tool_test::ReadFile(rendered), tool_test::ReadFile(expected));
    }
}

TEST(PlaybackLoops, WaveSamplerAndAiffSustainLoopsPlayOut) {
    TempDir dir;
    std::vector<std::int16_t> samples(6000);
    // A ramp from -14000 to 14304 that repeats after 977 samples. The loop's 2000 frames are no
    // multiple of 977, so a loop that is left out or shifted by a few frames changes the samples
    // compared.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<int>(i % 977) * 29 - 14000);
    for (const bool aiff : {false, true}) {
        SCOPED_TRACE(aiff ? "AIFF" : "WAVE");
        const std::string path = dir.Path() + (aiff ? "/loop.aiff" : "/loop.wav");
        tool_test::WriteLoopedFile(path, aiff, 1, 22050, samples,
                                   {{tool_test::LoopMode::kForward, 1000, 3000}});
        if (aiff) { // libsndfile writes no AIFF loops: the markers and the sustain loop are added
            fx::Bytes file;
            ASSERT_TRUE(fx::ReadFile(path, &file));
            // Marker 1 stands on the loop's first frame and marker 2 on the first frame after it,
            // the same 1000 and 3000 as in the WAVE, so both files must play alike.
            ASSERT_TRUE(fx::AppendChunks(
                file, {fx::MarkChunk({{1, 1000, "begin"}, {2, 3000, "end"}}), fx::InstChunk(1)}));
            ASSERT_TRUE(fx::WriteFile(path, file));
        }
        const playback::Source source = Open(path);
        ASSERT_TRUE(source.loop.has_value());
        playback::PlayOptions options;
        options.passes = 3;
        playback::Player player(source, options);
        // The play up to the loop end holds the first pass, so the loop below adds two more of
        // 2000 frames each. With the tail of 3000 that makes 3000 + 4000 + 3000 = 10000 frames.
        std::vector<std::int16_t> expected(samples.begin(), samples.begin() + 3000);
        for (int pass = 1; pass < 3; ++pass)
            expected.insert(expected.end(), samples.begin() + 1000, samples.begin() + 3000);
        expected.insert(expected.end(), samples.begin() + 3000, samples.end());
        EXPECT_EQ(ReadAll(player), expected);
    }
}

// Containers whose phrases carry loops, made as a user makes them: voq2jov from a looped VOQ
// stream (one phrase), and wav2jov -loop= of two tracks (stereo and mono) cut into three phrases
// of one second, track 1's loop in phrase 3 (its frames 24000 to 42000). jov2voq splits them
// into their streams, and voq2wav decodes those: the oracle of the phrases' loops.
class LoopedContainer : public ::testing::Test {
  protected:
    // Makes both containers and splits them into streams for voq2wav. Each list is written by a
    // temporary stream that closes at the end of its statement, so the list is complete on disk
    // before the tool reads it.
    void SetUp() override {
        for (const char* tool : {"wav2voq", "voq2wav", "voq2jov", "wav2jov", "jov2voq"})
            ASSERT_TRUE(tool_test::ToolBuilt(tool));
        const std::string tone = dir.Path() + "/tone.wav", voq = dir.Path() + "/tone.voq";
        tool_test::Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "2", "sine", "300-900",
                        "sine", "440", "gain", "-3"});
        RunTool(Tool("wav2voq"), {tone, voq, "-lps24000", "-lpe72000"});
        std::ofstream(dir.Path() + "/one.lst") << '"' << voq << "\"\n";
        RunTool(Tool("voq2jov"), {dir.Path() + "/one.lst", one});
        const std::string a = dir.Path() + "/a.wav", b = dir.Path() + "/b.wav";
        tool_test::Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", a, "synth", "3", "sine", "220-660",
                        "sine", "330", "gain", "-4"});
        tool_test::Sox(
            {"-n", "-r", "48000", "-c", "1", "-b", "16", b, "synth", "3", "square", "110", "gain", "-8"});
        std::ofstream(dir.Path() + "/three.lst") << a << "\n" << b << "\n";
        // The loop is given in frames of the whole track. Phrases of one second are 48000 frames,
        // so phrase 3 starts at 96000 and the loop lies at 24000 to 42000 within it.
        RunTool(Tool("wav2jov"), {dir.Path() + "/three.lst", three, "-sec=1", "-loop=1:120000-138000"});
        std::filesystem::create_directory(streams);
        for (const std::string& jov : {one, three}) {
            // The containers are split with the streams directory as the third argument of
            // RunProgram; Voq2wav() looks for the results there.
            const tool_test::RunResult r = RunProgram(Tool("jov2voq"), {jov}, streams);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
    }
    // A stream jov2voq wrote (track t, phrase p from 0) as voq2wav decodes it with `more`.
    std::vector<std::int16_t> Decoded(const std::string& name, unsigned t, unsigned p,
                                      const std::vector<std::string>& more = {}) const {
        const std::string wav = Voq2wav(name, t, p, more);
        // RunTool cannot stop the caller, so a failed tool gives an empty result here instead of
        // the samples of an earlier decoded.wav.
        return HasFailure() ? std::vector<std::int16_t>{} : tool_test::ReadCanonicalWav(wav).samples;
    }
    std::string Voq2wav(const std::string& name, unsigned t, unsigned p,
                        const std::vector<std::string>& more = {}) const {
        char stream[32];
        // Two digits for the track and three for the phrase, both from 0: track 0 and phrase 2 of
        // "three" give three00002.voq.
        std::snprintf(stream, sizeof stream, "%s%02u%03u.voq", name.c_str(), t, p);
        // One name for all the calls: the next call overwrites the file, so a caller must read it
        // before it decodes another stream.
        const std::string wav = dir.Path() + "/decoded.wav";
        std::vector<std::string> args = {streams + "/" + stream, wav};
        args.insert(args.end(), more.begin(), more.end());
        RunTool(Tool("voq2wav"), args);
        return wav;
    }
    TempDir dir;
    std::string one = dir.Path() + "/one.jov", three = dir.Path() + "/three.jov";
    std::string streams = dir.Path() + "/streams";
};

// A phrase plays as the game plays it: start to loop end, the loop again for the passes asked,
// then the tail or the fade. Track 1 alone gives exactly the file voq2wav -loops=N writes of
// the phrase's stream; track 2, whose stream carries no loop, loops by track 1's in step.
TEST_F(LoopedContainer, ASoloTrackPlaysItsPhrasesLoopAsVoq2wavDoes) {
    // Covers both ways a loop gets into a container, each with a tail and with a fade. The choice
    // of tool also sets the phrase to play: 0 in the voq2jov container, 2 in the wav2jov one.
    struct Case {
        const char* what;
        bool made_by_voq2jov;
        std::uint32_t passes;
        std::string fade; // seconds, empty: none
    } cases[] = {{"voq2jov, one pass", true, 1, ""},
                 {"voq2jov, three passes", true, 3, ""},
                 {"voq2jov, a fade", true, 2, "0.5"},
                 {"wav2jov -loop=, two passes", false, 2, ""},
                 {"wav2jov -loop=, a fade", false, 3, "0.25"}};
    const playback::Source from_voq = Open(one), from_wav = Open(three);
    ASSERT_EQ(from_voq.phrases.size(), 1u);
    ASSERT_EQ(from_wav.phrases.size(), 3u);
    ASSERT_TRUE(from_voq.phrases[0].loop.has_value());
    ASSERT_FALSE(from_wav.phrases[1].loop.has_value());
    ASSERT_TRUE(from_wav.phrases[2].loop.has_value());
    EXPECT_EQ(from_wav.phrases[2].loop->start, 24000u);
    EXPECT_EQ(from_wav.phrases[2].loop->end, 42000u);
    // Track 2's own stream has no loop, yet the phrase does. The second half of the test depends
    // on this difference.
    EXPECT_FALSE(from_wav.phrases[2].tracks[1].loop.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> loops = {"-loops=" + std::to_string(c.passes)};
        if (!c.fade.empty()) loops.push_back("-fade=" + c.fade);
        const std::string expected =
            Voq2wav(c.made_by_voq2jov ? "one" : "three", 0, c.made_by_voq2jov ? 0 : 2, loops);
        playback::PlayOptions options;
        options.passes = c.passes;
        options.fade_seconds = c.fade.empty() ? 0 : std::stod(c.fade);
        options.phrase = c.made_by_voq2jov ? 0 : 2;
        options.solo = 0;
        playback::Player player(c.made_by_voq2jov ? from_voq : from_wav, options);
        const std::string rendered = dir.Path() + "/rendered.wav";
        std::string error;
        ASSERT_TRUE(playback::RenderToWave(player, rendered, error)) << error;
        EXPECT_TRUE(tool_test::ReadFile(rendered) == tool_test::ReadFile(expected));
        EXPECT_TRUE(player.Ended());
        // The pass count does not go up for the tail or the fade, nor once the play has ended.
        EXPECT_EQ(player.CurrentPass(), c.passes);
        // What follows needs a second track without a loop, which the wav2jov container has by the
        // second line of its list.
        if (c.made_by_voq2jov) continue;
        // Track 2 follows the phrase's loop.
        const std::vector<std::int16_t> plain = Decoded("three", 1, 2);
        ASSERT_EQ(plain.size(), 48000u);
        // voq2wav cannot loop this stream, as it holds no loop, so the expected frames are built
        // from the plain ones. Two passes with a tail make 24000 + 2 x 18000 + 6000 = 66000
        // frames; three with a fade of 0.25 s make 24000 + 54000 + 12000 = 90000.
        const playback::LoopPlan plan{48000, 24000, 42000, c.passes,
                                      playback::FadeFrames(options.fade_seconds, 48000)};
        std::vector<std::int16_t> looped(plan.Frames());
        ASSERT_EQ(playback::RenderLoopFrames(plain, 1, plan, 0, looped), looped.size());
        options.solo = 1;
        playback::Player second(from_wav, options);
        EXPECT_EQ(second.Channels(), 1u);
        EXPECT_TRUE(ReadAll(second) == looped);
    }
}

// A jump asked for in a looped phrase waits for the end of the pass it is asked in (the loop
// end; in the tail, the phrase's end); seek, position and pass are exact across the loop, and
// the loop toggle keeps the phrase in its loop until it is turned off.
TEST_F(LoopedContainer, JumpsWaitForTheLoopEndAndThePassIsCounted) {
    const playback::Source source = Open(three);
    const std::vector<std::int16_t> p1 = Decoded("three", 0, 0), p2 = Decoded("three", 0, 1),
                                    p3 = Decoded("three", 0, 2, {"-loops=3"});
    // Two samples a frame: the start up to the loop, three passes of 18000 and the tail, 84000
    // frames in all. The tables below are built on these places.
    ASSERT_EQ(p3.size(), 2u * (24000 + 3 * 18000 + 6000));
    const auto join = [](std::initializer_list<std::span<const std::int16_t>> parts) {
        std::vector<std::int16_t> all;
        for (const auto part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // A view of the first frames of p3, without a copy; p3 has to outlive it.
    const auto first = [&](std::uint64_t frames) { return std::span(p3).first(2 * frames); };
    playback::PlayOptions options;
    options.passes = 3;
    options.solo = 0;

    playback::Player whole(source, options);
    const std::vector<std::int16_t> all = ReadAll(whole);
    // Phrases 1 and 2 have no loop, so three passes do not repeat them: 2 x 48000 frames, then the
    // 84000 of phrase 3.
    EXPECT_EQ(whole.Length(), 96000u + 84000u);
    EXPECT_TRUE(all == join({p1, p2, p3}));

    struct Jump {
        const char* what;
        std::uint64_t read_first; // frames of phrase 3 read before the jump to phrase 1 is asked for
        // Where the jump is taken, in frames of phrase 3 as played. Its passes end at 42000, 60000
        // and 78000 and its tail at 84000. A jump asked for after exactly 42000 frames falls in
        // the second pass, so it waits until 60000.
        std::uint64_t jumps_at;
    } jumps[] = {{"in the first pass", 100, 42000},
                 {"on the first loop end", 42000, 60000},
                 {"in the second pass", 42005, 60000},
                 {"in the tail", 80000, 84000}};
    options.phrase = 2;
    for (const Jump& j : jumps) {
        SCOPED_TRACE(j.what);
        playback::Player player(source, options);
        std::vector<std::int16_t> got(2 * j.read_first);
        ASSERT_EQ(player.Read(got.data(), j.read_first), j.read_first);
        player.GoToPhrase(0, false);
        const std::vector<std::int16_t> rest = ReadAll(player);
        got.insert(got.end(), rest.begin(), rest.end());
        // After the jump the play runs on in order from phrase 1, so phrase 3 comes again with all
        // its passes: asking for the jump must not use up any of them.
        EXPECT_TRUE(got == join({first(j.jumps_at), p1, p2, p3}));
    }

    struct Place {
        std::uint64_t at;
        unsigned phrase;
        // Places in the whole play, where phrase 3 starts at 96000. Its pass 2 starts 42000 frames
        // into it and pass 3 at 60000; the tail from 78000 still belongs to pass 3. Phrases count
        // from 0 here and passes from 1.
        std::uint64_t pass;
    } places[] = {{95999, 1, 1},         {96000 + 41999, 2, 1}, {96000 + 42000, 2, 2},
                  {96000 + 60000, 2, 3}, {96000 + 78000, 2, 3}, {96000 + 83999, 2, 3}};
    // The places below are counted from phrase 1, so the play has to start there, not at phrase 3
    // as for the jumps.
    options.phrase = 0;
    playback::Player player(source, options);
    for (const Place& c : places)
        ExpectPlaceAt(player, c.at, c.phrase, c.pass, all);

    // The seam is 2 s before phrase 3's loop end, or at its start, the loop being shorter.
    EXPECT_EQ(playback::SeamLeadFrame(source), std::optional<std::uint64_t>(96000 + 24000));
    // With a phrase given, the frame is counted from that phrase's start: the 120000 of the whole
    // play less 96000. Two seconds before the loop end of 42000 would lie before the phrase
    // itself, so the loop's start is taken.
    EXPECT_EQ(playback::SeamLeadFrame(source, 2), std::optional<std::uint64_t>(24000));

    // One pass asked for, the loop toggle on for three, then off: the tail follows the third.
    options.passes = 1;
    options.phrase = 2;
    playback::Player toggled(source, options);
    toggled.SetPhraseLoop(true);
    // 78000 frames are the start and three passes, 24000 + 3 x 18000. With one pass asked for,
    // passes 2 and 3 come from the toggle alone.
    std::vector<std::int16_t> looped(2 * 78000);
    ASSERT_EQ(toggled.Read(looped.data(), 78000), 78000u);
    EXPECT_EQ(toggled.CurrentPass(), 3u);
    // Switched off exactly on a loop end. The tail of 6000 frames must follow with no further
    // pass, which makes the same 84000 frames as p3. ReadAll below needs the toggle off to come to
    // an end.
    toggled.SetPhraseLoop(false);
    const std::vector<std::int16_t> rest = ReadAll(toggled);
    looped.insert(looped.end(), rest.begin(), rest.end());
    EXPECT_TRUE(looped == p3);
}

#if SONDREL_TEST_WITH_CLI
// A container of two tracks (stereo and mono, both loud, so that their sum clips) cut into four
// phrases of one second, and what sondrel-cli --streams tracks makes of it.
class Container : public ::testing::Test {
  protected:
    // Makes the container and two references from the tracks sondrel-cli writes: the tracks
    // themselves for solo plays, and their clipped sum for the mix. Cutting 3.5 s into pieces of
    // one second leaves a fourth phrase that the sound does not fill.
    void SetUp() override {
        ASSERT_TRUE(tool_test::ToolBuilt("wav2jov"));
        const std::string a = dir.Path() + "/a.wav", b = dir.Path() + "/b.wav";
        tool_test::Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", a, "synth", "3.5", "sine", "220", "sine",
                        "330", "gain", "-1"});
        tool_test::Sox(
            {"-n", "-r", "48000", "-c", "1", "-b", "16", b, "synth", "3.5", "square", "110", "gain", "-2"});
        const std::string list = dir.Path() + "/tracks.lst";
        std::ofstream(list) << a << "\n" << b << "\n";
        RunTool(Tool("wav2jov"), {list, jov, "-sec=1"});
        const std::string out = dir.Path() + "/out";
        std::filesystem::create_directory(out);
        RunTool(std::string(SONDREL_BIN_DIR) + "/sondrel-cli",
                {"--from", "jov", "--to", "wav", "--streams", "tracks", "--dest", out, jov});
        track[0] = tool_test::ReadCanonicalWav(out + "/music00.wav");
        track[1] = tool_test::ReadCanonicalWav(out + "/music01.wav");
        // The helpers above record a failure without stopping this function. Stopping here keeps
        // the sum below from indexing tracks that were not read.
        ASSERT_FALSE(HasFailure());
        source = Open(jov);
        ASSERT_EQ(source.phrases.size(), 4u);
        // The phrase lengths are taken from the source and not assumed, as the last phrase may
        // differ. With the end added, phrase p runs from starts[p] to starts[p + 1], for the last
        // phrase too.
        std::uint64_t at = 0;
        for (const auto& p : source.phrases) {
            starts.push_back(at);
            at += p.frames;
        }
        starts.push_back(at);
        // The clipped sum, the mono track on both sides.
        for (std::uint64_t f = 0; f < at; ++f) {
            for (unsigned c = 0; c < 2; ++c) {
                // Summed as int so that the clamp sees the true value: 30000 + 10000 is 40000 and
                // becomes 32767, where 16 bits would have wrapped to a negative number. The mono
                // track has one sample a frame, hence the index f.
                const int sum = track[0].samples[2 * f + c] + track[1].samples[f];
                mix.push_back(static_cast<std::int16_t>(std::clamp(sum, -32768, 32767)));
            }
        }
    }
    // The mix of phrases [from, to) followed by ...
    std::vector<std::int16_t> MixOf(unsigned phrase, std::uint64_t skip = 0,
                                    std::uint64_t frames = ~0ull) const {
        // The mix of one phrase from skip frames into it, cut to at most the given frames and at
        // the phrase's end. The default length is handled apart, because adding the largest 64-bit
        // number to begin would wrap round to begin - 1.
        const std::uint64_t begin = starts[phrase] + skip;
        const std::uint64_t end =
            frames == ~0ull ? starts[phrase + 1] : std::min(starts[phrase + 1], begin + frames);
        return {mix.begin() + static_cast<std::ptrdiff_t>(2 * begin),
                mix.begin() + static_cast<std::ptrdiff_t>(2 * end)};
    }
    TempDir dir;
    std::string jov = dir.Path() + "/music.jov";
    tool_test::Wav track[2];
    playback::Source source;
    std::vector<std::uint64_t> starts; // first frame of every phrase, and the end
    std::vector<std::int16_t> mix;
};

TEST_F(Container, ASoloTrackIsWhatStreamsTracksWrites) {
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE("track " + std::to_string(t + 1));
        playback::PlayOptions options;
        options.solo = t;
        playback::Player player(source, options);
        // A mono track played alone stays mono; it is put on both sides when it is mixed with a
        // stereo one.
        EXPECT_EQ(player.Channels(), track[t].channels);
        EXPECT_EQ(ReadAll(player), track[t].samples);
    }
}

TEST_F(Container, TracksMixIntoTheClippedSum) {
    playback::Player player(source, {});
    ASSERT_EQ(player.Channels(), 2u);
    const std::vector<std::int16_t> all = ReadAll(player);
    EXPECT_EQ(all, mix);
    // Guards the test itself: with quieter inputs nothing would reach 32767, and a mix without
    // clipping would pass as well.
    EXPECT_GT(std::count(all.begin(), all.end(), std::int16_t{32767}), 0) << "the inputs never clip";

    // A muted track is left out, a gain scales it.
    playback::Player muted(source, {});
    // Index 1 is the mono track. With it muted the play stays stereo and must equal track 1 sample
    // for sample, neither scaled nor clipped.
    muted.SetMuted(1, true);
    std::vector<std::int16_t> expected;
    for (std::size_t f = 0; f < track[0].samples.size() / 2; ++f) {
        expected.push_back(track[0].samples[2 * f]);
        expected.push_back(track[0].samples[2 * f + 1]);
    }
    EXPECT_EQ(ReadAll(muted), expected);
}

// Reads some of phrase 1, asks for a jump, and compares all the frames that come out with the
// phrases expected. At the boundary phrase 1 is played out first; at once it is cut after the
// frames already read.
TEST_F(Container, PhraseJumpsAtTheBoundaryOrAtOnce) {
    struct Case {
        const char* what;
        std::uint64_t read_first; // frames of phrase 1 read before the jump is asked for
        unsigned to;
        bool at_once;
        std::vector<unsigned> then; // the phrases that follow, whole
    } cases[] = {
        {"at the boundary", 100, 2, false, {2, 3}},
        {"asked for before the first frame", 0, 3, false, {3}},
        {"asked for on the boundary frame", starts[1], 3, false, {3}},
        {"back to itself", 500, 0, false, {0, 1, 2, 3}},
        {"at once", 1234, 2, true, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        playback::Player player(source, {});
        // One frame of room more than is read, so the vector has storage to point to even when no
        // frame is read. The resize below takes the spare frame off again.
        std::vector<std::int16_t> got(2 * (c.read_first + 1));
        ASSERT_EQ(player.Read(got.data(), c.read_first), c.read_first);
        got.resize(2 * c.read_first);
        player.GoToPhrase(c.to, c.at_once);
        const std::vector<std::int16_t> rest = ReadAll(player);
        got.insert(got.end(), rest.begin(), rest.end());
        // For a jump at once phrase 1 ends after read_first frames, 1234 in the last case;
        // otherwise it is there in full.
        std::vector<std::int16_t> expected = MixOf(0, 0, c.at_once ? c.read_first : ~0ull);
        ASSERT_EQ(player.CurrentPhrase(), 0u);
        for (const unsigned p : c.then) {
            const auto m = MixOf(p);
            expected.insert(expected.end(), m.begin(), m.end());
        }
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
    // A looped phrase plays again until a jump takes the play on.
    playback::Player looped(source, {});
    looped.SetPhraseLoop(true);
    // Room for two plays of phrase 1 in stereo: 2 channels x 2 plays x its frames.
    std::vector<std::int16_t> two(2 * 2 * (starts[1]));
    ASSERT_EQ(looped.Read(two.data(), 2 * starts[1]), 2 * starts[1]);
    // Even after the last frame of the second play the phrase is still the first: while the toggle
    // is on, the end of a phrase does not lead to the next.
    EXPECT_EQ(looped.CurrentPhrase(), 0u);
    std::vector<std::int16_t> expected = MixOf(0);
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_TRUE(two == expected);
}

TEST_F(Container, SeekAndPositionAcrossPassesAndPhrases) {
    playback::PlayOptions options;
    options.passes = 2;
    options.phrase = 1; // phrases 2 to 4, twice
    playback::Player whole(source, options);
    // One pass covers phrases 2 to 4, since the play starts at phrase 2. These phrases have no
    // loops, so the two passes repeat this whole order and the length is twice it.
    const std::uint64_t order = starts[4] - starts[1];
    ASSERT_EQ(whole.Length(), 2 * order);
    const std::vector<std::int16_t> all = ReadAll(whole);
    ASSERT_EQ(all.size(), 2 * whole.Length());
    struct Case {
        std::uint64_t at;
        unsigned phrase;
        // Places count from the start of phrase 2, hence the starts[1] taken off. Frame order - 1
        // is the last of phrase 4 in pass 1, and frame order the first of phrase 2 in pass 2: the
        // repeat goes back to the phrase the play started from, not to phrase 1.
        std::uint64_t pass;
    } cases[] = {{0, 1, 1},
                 {starts[2] - starts[1] - 1, 1, 1},
                 {starts[2] - starts[1], 2, 1},
                 {order - 1, 3, 1},
                 {order, 1, 2},
                 {order + starts[3] - starts[1] + 7, 3, 2}};
    playback::Player player(source, options);
    for (const Case& c : cases)
        ExpectPlaceAt(player, c.at, c.phrase, c.pass, all);
}

// A loop fitted and crossfaded for listening lies where the converter puts it (sondrel-cli's
// VOQ stream of the same file says so), and the crossfade is heard: the frames differ from the
// unshaped ones only in the body's last milliseconds, on every pass.
TEST(LoopAudition, TheLoopIsWhereTheConverterPutsIt) {
    // The marked loop runs from 16000 to 48219: the intro, the stretch of 32123 and the 96 frames
    // by which its end is put off. That leaves the fit and the search something to correct.
    constexpr std::uint32_t kRate = 32000, kIntro = 16000, kStretch = 32123, kOff = 96; // 3 ms off
    const std::vector<std::int16_t> pcm = fx::NoiseAroundARepeat(11, kIntro, kStretch);
    TempDir dir;
    const std::string wav = dir.Path() + "/twice.wav", out = dir.Path() + "/out";
    tool_test::WriteLoopedFile(wav, false, 1, kRate, pcm,
                               {{tool_test::LoopMode::kForward, kIntro, kIntro + kStretch + kOff}});
    const playback::Source source = Open(wav);
    // Makes sure the loop is read back as it was written, so that a later difference comes from
    // the shaping.
    ASSERT_EQ(source.loop->end, kIntro + kStretch + kOff);
    struct Case {
        const char* fit; // "" for none
        double crossfade_ms;
        bool find;
    } cases[] = {{"zero", 0, false}, {"match", 0, false}, {"match", 20, false}, {"", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fit) + ", crossfade " + std::to_string(c.crossfade_ms) +
                     (c.find ? ", found" : ""));
        // The output goes to the same name in all the cases, so an earlier result is removed first
        // and cannot pass for this one's.
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        std::vector<std::string> args = {"--from", "wav", "--to", "voq", "--dest", out, wav};
        // Options go in at the front, ahead of the format arguments and the input file. An empty
        // fit adds none.
        if (*c.fit != 0) args.insert(args.begin(), {"--loop-fit", c.fit});
        // The converter is given 20 as fixed text, while the shape below takes its value from the
        // table. A case with another crossfade length needs both to change.
        if (c.crossfade_ms > 0) args.insert(args.begin(), {"--loop-crossfade", "20"});
        if (c.find) args.insert(args.begin(), "--loop-find");
        RunTool(std::string(SONDREL_BIN_DIR) + "/sondrel-cli", args);
        const playback::Source converted = Open(out + "/twice.voq");
        ASSERT_TRUE(converted.loop.has_value());

        playback::LoopShape shape;
        if (*c.fit != 0)
            shape.fit = std::string(c.fit) == "zero" ? sondrel::loop::FitMode::kZeroCrossing
                                                     : sondrel::loop::FitMode::kBestMatch;
        shape.find = c.find;
        shape.crossfade_ms = c.crossfade_ms;
        playback::Source shaped;
        std::vector<std::string> lines;
        std::string error;
        ASSERT_TRUE(playback::ShapeLoopForAudition(source, shape, shaped, lines, error)) << error;
        ASSERT_TRUE(shaped.loop.has_value());
        // The points are compared with those in the converter's own output, not with fixed
        // numbers, so the two have to agree even if the way a loop is fitted changes.
        EXPECT_EQ(shaped.loop->start, converted.loop->start);
        EXPECT_EQ(shaped.loop->end, converted.loop->end);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("loop ", 0), 0u) << lines[0];
        if (c.crossfade_ms == 0) continue;

        // The same points without the crossfade, played twice: only the fade's frames differ.
        playback::Source plain = source;
        // The copy reads the untouched frames of the original, but with the fitted points. Both
        // plays thus have the same length and seams, and what differs is the crossfade alone.
        plain.loop = shaped.loop;
        playback::PlayOptions options;
        options.passes = 2;
        playback::Player heard(shaped, options), unshaped(plain, options);
        const std::vector<std::int16_t> a = ReadAll(heard), b = ReadAll(unshaped);
        ASSERT_EQ(a.size(), b.size());
        // A fiftieth of a second is 20 ms, the crossfade of this case: 640 frames at 32000 Hz.
        const std::uint64_t start = shaped.loop->start, end = shaped.loop->end, fade = kRate / 50;
        const std::uint64_t body = end - start;
        std::uint64_t differ = 0;
        for (std::uint64_t f = 0; f < a.size(); ++f) {
            // The crossfade lies just before the loop end and comes again one body later in the
            // second pass. The stream is mono, so a sample's index is also its frame.
            const bool in_fade = (f >= end - fade && f < end) || (f >= end + body - fade && f < end + body);
            if (!in_fade) {
                ASSERT_EQ(a[f], b[f]) << "frame " << f << " lies outside the crossfade";
            } else if (a[f] != b[f]) {
                ++differ;
            }
        }
        // One pass can differ in at most 640 frames, so more than 640 proves that the crossfade is
        // heard on both passes.
        EXPECT_GT(differ, fade) << "the crossfade is not heard";
    }
    // A stream without a loop has nothing to shape.
    const std::string plain_wav = dir.Path() + "/plain.wav";
    tool_test::Sox({"-n", "-r", "32000", "-c", "1", "-b", "16", plain_wav, "synth", "1", "sine", "300"});
    playback::Source shaped;
    std::vector<std::string> lines;
    std::string error;
    playback::LoopShape fit;
    fit.fit = sondrel::loop::FitMode::kBestMatch;
    // The source opens and plays well enough, but asking for a fit without a loop must be refused
    // with a message that names the file.
    EXPECT_FALSE(playback::ShapeLoopForAudition(Open(plain_wav), fit, shaped, lines, error));
    EXPECT_NE(error.find(plain_wav + ": the stream has no loop"), std::string::npos) << error;
}

#endif // SONDREL_TEST_WITH_CLI

// An MP3 through the audio layer: the source's length (gapless), and the frames mpg123 itself
// decodes to within the rounding of the layer's float output.
TEST(PlaybackSource, Mp3AsMpg123DecodesIt) {
    TempDir dir;
    const std::string wav = dir.Path() + "/tone.wav", mp3 = dir.Path() + "/tone.mp3",
                      raw = dir.Path() + "/tone.raw";
    tool_test::Sox(
        {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1.5", "sine", "330", "gain", "-6"});
    RunTool("lame", {"--quiet", "-b", "128", wav, mp3});
    const tool_test::RunResult decoded = RunProgram("mpg123", {"-q", "-s", mp3}); // raw samples on stdout
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    std::vector<std::int16_t> expected(decoded.out.size() / 2);
    std::memcpy(expected.data(), decoded.out.data(), expected.size() * 2);
    const playback::Source source = Open(mp3);
    ASSERT_EQ(source.sample_rate, 44100u);
    ASSERT_EQ(source.track_channels, std::vector<unsigned>{2});
    playback::Player player(source, {});
    const std::vector<std::int16_t> got = ReadAll(player);
    // 1.5 s at 44100 Hz are 66150 frames. An MP3 encoder pads the start and end of the sound, so
    // an exact length shows that the padding was removed.
    ASSERT_EQ(got.size(), 2u * 66150) << "not the source's length: not gapless";
    // mpg123 may give more frames than the player, but not fewer, or the comparison below would
    // read past the end.
    ASSERT_GE(expected.size(), got.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(got[i] - expected[i]));
    // The samples are compared in place, so a shift of even one frame would give differences far
    // above 1 on this tone.
    EXPECT_LE(worst, 1);
}

// Every track of every phrase read from the start, as the source's reader gives it.
std::vector<std::vector<std::vector<std::int16_t>>> ReadEveryStream(const playback::Source& source) {
    std::string error;
    const auto reader = source.OpenReader(error);
    EXPECT_TRUE(reader) << error;
    // Indexed by phrase, then track. Within a phrase all the tracks get the phrase's full length,
    // since a reader fills the end of a shorter stream with silence.
    std::vector<std::vector<std::vector<std::int16_t>>> all(source.phrases.size());
    if (!reader) return all;
    playback::ReadRoom room(source);
    for (unsigned p = 0; p < source.phrases.size(); ++p) {
        all[p].resize(source.Tracks());
        EXPECT_TRUE(reader->Seek(p, 0)) << reader->Error();
        for (std::uint64_t at = 0; at < source.phrases[p].frames;) {
            // Pieces of 1000 to 4000 frames, within the 4096 that one Read() allows: the first are
            // 1000, 2000 and 4000, then 1998. Changing sizes keep the piece ends from falling on
            // the same places as a decoder's own blocks.
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(1000 + at % 3001, source.phrases[p].frames - at)); // uneven pieces
            EXPECT_TRUE(reader->Read(n, room.to)) << reader->Error();
            for (unsigned t = 0; t < source.Tracks(); ++t)
                all[p][t].insert(all[p][t].end(), room.tracks[t].begin(),
                                 room.tracks[t].begin() +
                                     static_cast<std::ptrdiff_t>(n * source.track_channels[t]));
            at += n;
        }
    }
    return all;
}

// Each kind's reader moved to frames on either side of the places where a decoder picks up
// (a VOQ stream's seek points, an MP3 frame, a container's phrase and unit) gives the frames a
// read from the start gives there; the file is never held whole.
TEST(PlaybackSource, EveryKindSeeksToTheFrameItReadsThere) {
    ASSERT_TRUE(tool_test::ToolBuilt("wav2voq"));
    ASSERT_TRUE(tool_test::ToolBuilt("wav2jov"));
    TempDir dir;
    const std::string wav = dir.Path() + "/sweep.wav", mono = dir.Path() + "/mono.wav";
    tool_test::Sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "200-3000", "sine",
                    "440", "gain", "-4"});
    tool_test::Sox(
        {"-n", "-r", "44100", "-c", "1", "-b", "16", mono, "synth", "3", "square", "90", "gain", "-6"});
    const std::string aiff = dir.Path() + "/sweep.aiff", floats = dir.Path() + "/float.wav",
                      mp3 = dir.Path() + "/sweep.mp3", voq = dir.Path() + "/sweep.voq",
                      scrambled = dir.Path() + "/scrambled.voq", jov = dir.Path() + "/two.jov";
    tool_test::Sox({wav, aiff});
    // Float samples send the file down the other way of opening a WAVE, through the audio layer.
    tool_test::Sox({wav, "-e", "floating-point", "-b", "32", floats});
    RunTool("lame", {"--quiet", "-b", "160", wav, mp3});
    RunTool(Tool("wav2voq"), {wav, voq, "-lps20000", "-lpe100000"});
    RunTool(Tool("wav2voq"), {wav, scrambled, "-key=the right key"});
    const std::string list = dir.Path() + "/tracks.lst";
    std::ofstream(list) << wav << "\n" << mono << "\n";
    RunTool(Tool("wav2jov"), {list, jov, "-sec=1"});
    struct Case {
        std::string path, key;
    } cases[] = {{wav, ""}, {aiff, ""}, {floats, ""}, {mp3, ""}, {voq, ""}, {scrambled, "the right key"},
                 {jov, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const playback::Source source = Open(c.path, c.key);
        ASSERT_FALSE(source.phrases.empty());
        const auto all = ReadEveryStream(source);
        std::string error;
        const auto reader = source.OpenReader(error);
        ASSERT_TRUE(reader) << error;
        playback::ReadRoom room(source);
        const std::uint64_t frames = source.phrases.back().frames;
        // Taken in this order the places jump back and forth, from the last frame to the first and
        // on. 1151 to 1153 lie around the end of an MP3 frame of 1152 samples; 16383 to 16385 lie
        // around 16384, and 32769 just past twice that.
        const std::uint64_t places[] = {frames - 1, 0,    16383, 16384, 16385,       1151,
                                        1152,       1153, 32769, 777,   frames - 300};
        // The test comes before the decrement, so the unsigned counter runs from the last phrase
        // down to 0 and the loop ends there.
        for (unsigned p = static_cast<unsigned>(source.phrases.size()); p-- > 0;) { // backwards: the hard way
            for (const std::uint64_t at : places) {
                // The places are worked out from the last phrase, so some may lie past the end of
                // another one.
                if (at >= source.phrases[p].frames) continue;
                SCOPED_TRACE("phrase " + std::to_string(p + 1) + ", frame " + std::to_string(at));
                // At most 300 frames, fewer at the end: one from the last frame.
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(300, source.phrases[p].frames - at));
                ASSERT_TRUE(reader->Seek(p, at)) << reader->Error();
                ASSERT_TRUE(reader->Read(n, room.to)) << reader->Error();
                for (unsigned t = 0; t < source.Tracks(); ++t) {
                    const unsigned ch = source.track_channels[t];
                    const std::vector<std::int16_t>& whole = all[p][t];
                    // Checked before the comparison, which would otherwise read past the end of a
                    // reference that came out short.
                    ASSERT_EQ(whole.size(), source.phrases[p].frames * ch);
                    EXPECT_TRUE(std::equal(room.tracks[t].begin(),
                                           room.tracks[t].begin() + static_cast<std::ptrdiff_t>(n * ch),
                                           whole.begin() + static_cast<std::ptrdiff_t>(at * ch)))
                        << "track " << t + 1;
                }
            }
        }
    }
}

// A file that changes under the player fails the play with a message, never a short file
// that looks whole.
TEST(PlaybackSource, AFileCutWhilePlayedFailsThePlay) {
    ASSERT_TRUE(tool_test::ToolBuilt("wav2voq"));
    TempDir dir;
    const std::string wav = dir.Path() + "/tone.wav", voq = dir.Path() + "/tone.voq",
                      out = dir.Path() + "/out.wav";
    tool_test::Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "500"});
    RunTool(Tool("wav2voq"), {wav, voq});
    const playback::Source source = Open(voq);
    // Cut after opening, so the source still declares the full length and the loss comes to light
    // when the frames are read.
    std::filesystem::resize_file(voq, std::filesystem::file_size(voq) / 2);
    playback::Player player(source, {});
    std::string error;
    EXPECT_FALSE(playback::RenderToWave(player, out, error));
    EXPECT_TRUE(player.Failed());
    EXPECT_NE(error.find(voq + ": "), std::string::npos) << error;
    // The output must be gone as well, so that no part of a play is left behind under the name
    // asked for.
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Refusals at opening: a text file with a stream's extension, an empty container, a missing file
// and an empty kind, which is what KindOfPath gives for a name it does not know and which matches
// no entry in the table.
TEST(PlaybackSource, RefusesWhatItCannotPlay) {
    TempDir dir;
    const std::string text = dir.Path() + "/notes.voq", empty = dir.Path() + "/empty.jov";
    tool_test::WriteFile(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    tool_test::WriteFile(empty, {});
    struct Case {
        std::string path, kind, error;
    } cases[] = {{text, "voq", text + ": not a VOQ stream"},
                 {empty, "jov", empty},
                 {dir.Path() + "/missing.wav", "wav", dir.Path() + "/missing.wav"},
                 {text, "", text + ": is of no kind the player reads"}};
    for (const Case& c : cases) {
        playback::Source source;
        std::string error;
        EXPECT_FALSE(playback::OpenSource(c.path, c.kind, {}, source, error));
        // Looks for the expected text anywhere in the message. Where the case gives just a path,
        // the wording is left open and naming the file is enough.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
