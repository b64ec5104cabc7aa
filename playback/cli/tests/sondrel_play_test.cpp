// sondrel-play as a user runs it: its command line, rendering, no sound server, a server that
// never answers, and a real sound server whose sink's monitor is recorded and compared with what
// the player renders.
#include "playback/cli/play_options.h"

#include "tests/support/tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::Tool;

const std::string kPlay = std::string(SONDREL_BIN_DIR) + "/sondrel-play";

// Calls the parser directly, so the file names in the cases need not exist. The "--key" case also
// shows that the message names the option and leaves out the value that followed it.
TEST(PlayCommandLine, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: accepted
    } cases[] = {
        {{"a.voq", "--loops", "3", "--fade", "2.5", "--render", "o.wav"}, ""},
        {{"a.jov", "--track", "1", "--track", "3", "--phrase", "2", "--loops", "forever"}, ""},
        {{}, "no file to play"},
        {{"a.voq", "b.voq"}, "one file at a time: b.voq"},
        {{"a.voq", "--loops"}, "--loops needs a value"},
        {{"a.voq", "--loops", "0"}, "invalid loop count (1 to 100000, or forever): 0"},
        {{"a.voq", "--fade", "2"}, "--fade needs --loops N: the fade follows the loops"},
        {{"a.voq", "--loops", "forever", "--fade", "2"},
         "--fade needs a number of loops: --loops forever never ends"},
        {{"a.voq", "--loops", "forever", "--render", "o.wav"},
         "--render needs an end: --loops forever never ends"},
        {{"a.jov", "--solo", "33"}, "invalid solo number (1 to 32): 33"},
        {{"a.jov", "--solo", "1", "--track", "2"}, "--solo and --track do not go together"},
        {{"a.voq", "--key", "secret"}, "unknown option: --key"},
        {{"a.wav", "--loop-fit", "match", "--loop-fit-range", "35.5", "--loop-crossfade", "20"}, ""},
        {{"a.wav", "--loop-fit", "best"}, "--loop-fit takes zero or match, not \"best\""},
        {{"a.wav", "--loop-crossfade", "10001"},
         "--loop-crossfade takes milliseconds from 0 to 10000, not \"10001\""},
        {{"a.wav", "--loop-fit-range", "5"}, "--loop-fit-range needs --loop-fit zero|match"},
        {{"a.wav", "--loop-find", "2-10.5"}, ""},
        {{"--loop-find", "a.wav"}, ""},
        {{"a.wav", "--loop-find", "10-2"},
         "--loop-find takes a region FROM-TO in seconds (as 2-10.5), not \"10-2\""},
    };
    for (const Case& c : cases) {
        const playback::PlayCommand command = playback::ParsePlayCommand(c.args);
        EXPECT_EQ(command.error, c.error);
        // The action and the text must agree: kError exactly when there is a message, so an
        // accepted command is neither marked as an error nor left with a stray text.
        EXPECT_EQ(command.action == playback::PlayCommand::Action::kError, !c.error.empty());
    }
}

// Gives each test its own folder with a stereo tone of 1.2 s, which is 57600 frames, and a VOQ
// file made from it. The loop starts at frame 19200 (0.4 s) and its end is set by 38400 (0.8 s),
// so there is sound before, inside and after it.
class SondrelPlay : public ::testing::Test {
  protected:
    void SetUp() override {
        // ASSERT and not EXPECT: without the converters there would be no input file, and later
        // checks would fail for a reason that has nothing to do with them.
        ASSERT_TRUE(tool_test::ToolBuilt("wav2voq"));
        ASSERT_TRUE(tool_test::ToolBuilt("voq2wav"));
        // 48000 Hz, as the test server's sink runs, so that nothing is resampled.
        tool_test::Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "1.2", "sine", "300-1200",
                        "sine", "500", "gain", "-4"});
        const tool_test::RunResult r = RunProgram(Tool("wav2voq"), {wav, voq, "-lps19200", "-lpe38400"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Declared before wav and voq, whose initialisers call dir.Path(): members are initialised in
    // the order of declaration.
    TempDir dir;
    std::string wav = dir.Path() + "/theme.wav";
    std::string voq = dir.Path() + "/theme.voq";
};

TEST_F(SondrelPlay, RendersWhatVoq2wavWritesAndRefusesBadInput) {
    const std::string rendered = dir.Path() + "/rendered.wav", expected = dir.Path() + "/expected.wav";
    // The converter's output is the yardstick: the same three loops and half-second fade have to
    // give the same file, byte for byte.
    ASSERT_EQ(RunProgram(Tool("voq2wav"), {voq, expected, "-loops=3", "-fade=0.5"}).status, 0);
    const tool_test::RunResult r =
        RunProgram(kPlay, {voq, "--loops", "3", "--fade", "0.5", "--render", rendered});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool_test::ReadFile(rendered), tool_test::ReadFile(expected));
    // From the seam: the loop being shorter than 2 s, the same frames from the loop start on.
    const tool_test::RunResult seam =
        RunProgram(kPlay, {voq, "--seam", "--loops", "3", "--fade", "0.5", "--render", rendered});
    ASSERT_EQ(seam.status, 0) << seam.err;
    const tool_test::Wav whole = tool_test::ReadCanonicalWav(expected),
                         from = tool_test::ReadCanonicalWav(rendered);
    // The samples are interleaved stereo, so a start at frame 19200 leaves out 2 * 19200 = 38400
    // values.
    ASSERT_EQ(from.samples.size() + 2 * 19200, whole.samples.size());
    EXPECT_TRUE(std::equal(from.samples.begin(), from.samples.end(), whole.samples.begin() + 2 * 19200));
    // The message counts frames, hence the halved number of samples. It has to report what was
    // written from the seam on and not the length of the whole play.
    EXPECT_NE(seam.out.find(": " + std::to_string(from.samples.size() / 2) + " samples per channel written"),
              std::string::npos)
        << seam.out;

    // Status 2 is for a command line refused by the parser, status 1 for what shows only when a
    // file is opened or created. The cases are refused before the sound output is started, so no
    // server is needed.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{dir.Path() + "/missing.voq"},
         1,
         "sondrel-play: " + dir.Path() + "/missing.voq: cannot open the file"},
        {{voq, "--phrase", "2"}, 1, "sondrel-play: " + voq + ": there is no phrase 2 (1 in the file)"},
        {{voq, "--solo", "2"}, 1, "sondrel-play: " + voq + ": there is no track 2 (1 in the file)"},
        {{voq, "--key-file", dir.Path() + "/none"}, 1, "sondrel-play: cannot read the key file"},
        {{voq, "--fade", "1"}, 2, "sondrel-play: --fade needs --loops N"},
        {{wav, "--seam"},
         1,
         "sondrel-play: " + wav + ": the stream has no loop: there is no seam to start at"},
        {{wav, "--render", dir.Path() + "/no/such/folder.wav"},
         1,
         "sondrel-play: " + dir.Path() + "/no/such/folder.wav: cannot create"},
    };
    for (const Case& c : cases) {
        const tool_test::RunResult bad = RunProgram(kPlay, c.args);
        EXPECT_EQ(bad.status, c.status) << bad.err;
        // rfind with position 0 matches only at the start, so this compares a prefix; the rest of
        // the message, such as the system's reason, may differ.
        EXPECT_EQ(bad.err.rfind(c.err, 0), 0u) << bad.err;
    }
}

// A sound server that cannot be reached, or one that takes the connection and never answers:
// a clear message, status 1, and no hang.
TEST_F(SondrelPlay, NoSoundServerGivesTheMessage) {
    const std::string socket_path = dir.Path() + "/silent-server";
    // Bound and listening, but accept() is not called on it: the kernel completes the connection
    // from the backlog, and the client then waits for an answer that does not come.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because strcpy below also writes the terminating zero byte.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    struct Case {
        std::string server;
        std::string reason;
    } cases[] = {
        {"unix:" + dir.Path() + "/nothing-here", "sondrel-play: no sound output: "},
        {"unix:" + socket_path, "sondrel-play: no sound output: the sound server did not answer within "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        // PULSE_SERVER selects the server of the case, and XDG_RUNTIME_DIR points at the test's
        // own folder instead of the user's runtime folder, where a running server may have its
        // socket.
        tool_test::RunningProgram play(
            "env", {"PULSE_SERVER=" + c.server, "XDG_RUNTIME_DIR=" + dir.Path(), kPlay, voq});
        // The limit turns a hang into a failure. It must stay longer than the time sondrel-play
        // itself waits for an answer.
        const std::optional<tool_test::RunResult> r = play.WaitFor(std::chrono::seconds(20));
        ASSERT_TRUE(r.has_value()) << "sondrel-play hangs";
        EXPECT_EQ(r->status, 1);
        EXPECT_EQ(r->err.rfind(c.reason, 0), 0u) << r->err;
    }
    ::close(listener);
}

// Finds `reference` in `recording` (interleaved stereo): the lag of the greatest normalised
// correlation, searched around the first sound of both.
struct Alignment {
    // In frames, not samples: the matching index into the interleaved data is twice this.
    std::size_t lag = 0;
    double correlation = 0;
};
// Works in two passes: a sparse sum over a range of lags finds the best place, then a full sum at
// that lag gives the correlation returned. Without a positive match the lag stays 0.
Alignment Align(const std::vector<std::int16_t>& recording, const std::vector<std::int16_t>& reference) {
    // Returns a frame, so a first loud sample at index 7 gives frame 3. Values up to 500 count as
    // silence, and a recording without sound gives its full length.
    const auto first_sound = [](const std::vector<std::int16_t>& s) {
        for (std::size_t i = 0; i < s.size(); ++i)
            if (std::abs(s[i]) > 500) return i / 2;
        return s.size() / 2;
    };
    const std::size_t rec0 = first_sound(recording), ref0 = first_sound(reference);
    const std::size_t frames = reference.size() / 2;
    Alignment best;
    // Tries 2000 frames to either side of the lag at which the first sounds meet: with rec0 at
    // 30000 and ref0 at 100 that is 27900 to 31900. The comparison keeps the unsigned start from
    // wrapping below 0.
    for (std::size_t guess = rec0 > ref0 + 2000 ? rec0 - ref0 - 2000 : 0;
         guess <= rec0 - std::min(rec0, ref0) + 2000; ++guess) {
        // Past this lag the reference would run over the end of the recording, and so would it for
        // each later one.
        if ((guess + frames) * 2 > recording.size()) break;
        double xy = 0, xx = 0, yy = 0;
        // The step is odd, so the sum takes both channels in turn: index 0 is left, 7 right, 14
        // left.
        for (std::size_t i = 0; i < 2 * frames; i += 7) { // a sparse sum finds the lag
            const double x = recording[2 * guess + i], y = reference[i];
            xy += x * y, xx += x * x, yy += y * y;
        }
        // Silence on either side would divide by zero; it counts as no match.
        const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (c > best.correlation) best = {guess, c};
    }
    // The sparse value is good enough for choosing a lag but skips six of seven samples, so the
    // result is computed again over all of them.
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < 2 * frames && 2 * best.lag + i < recording.size(); ++i) {
        const double x = recording[2 * best.lag + i], y = reference[i];
        xy += x * y, xx += x * x, yy += y * y;
    }
    best.correlation = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    return best;
}

TEST_F(SondrelPlay, PlaysOnARealSoundServer) {
    const std::string rendered = dir.Path() + "/rendered.wav", recording = dir.Path() + "/recording.raw";
    // Rendered with the same file and loop count as the play below, so the two differ only in the
    // way the sound gets out.
    ASSERT_EQ(RunProgram(kPlay, {voq, "--loops", "3", "--render", rendered}).status, 0);
    const tool_test::Wav reference = tool_test::ReadCanonicalWav(rendered);
    const std::string server = std::string(SONDREL_SOURCE_DIR) + "/playback/cli/tests/sound_server.sh";
    const auto text = [&](const char* part) {
        const std::vector<std::uint8_t> b = tool_test::ReadFile(recording + part);
        return std::string(b.begin(), b.end());
    };
    // One play recorded: what is wrong with it, or nothing.
    const auto play = [&]() -> std::string {
        // The script gets the recording's path and then the command to run. The program's own
        // output is read back from files beside the recording, ending in .out and .err.
        const tool_test::RunResult r = RunProgram(server, {recording, kPlay, voq, "--loops", "3"});
        if (r.status != 0)
            return "status " + std::to_string(r.status) + ": " + r.err + text(".out") + text(".err");
        const std::vector<std::uint8_t> bytes = tool_test::ReadFile(recording);
        std::vector<std::int16_t> recorded(bytes.size() / 2);
        // The raw bytes are read as 16-bit samples in the machine's own byte order; a last odd
        // byte would be left out by the division above.
        std::memcpy(recorded.data(), bytes.data(), recorded.size() * 2);
        // The recording has to be longer than the reference. That also keeps the indexes in the
        // dropout check in range, because Align accepts only lags at which the whole reference
        // fits.
        if (recorded.size() <= reference.samples.size()) return "the recording is shorter than the play";
        const Alignment a = Align(recorded, reference.samples);
        if (a.correlation < 0.99)
            return "correlation " + std::to_string(a.correlation) + " at a lag of " + std::to_string(a.lag) +
                   " frames; sondrel-play said: " + text(".err");
        // No dropout: every 5 ms of the play that holds sound holds it in the recording too.
        constexpr std::size_t kWindow = 240;
        // A window of 240 frames is 5 ms at 48000 Hz. A rest shorter than a window at the end is
        // not checked.
        for (std::size_t f = 0; f + kWindow <= reference.samples.size() / 2; f += kWindow) {
            int want = 0, got = 0;
            // Runs over both channels, so each peak is the louder of left and right.
            for (std::size_t i = 2 * f; i < 2 * (f + kWindow); ++i) {
                want = std::max(want, std::abs(int{reference.samples[i]}));
                got = std::max(got, std::abs(int{recorded[2 * a.lag + i]}));
            }
            // Quiet windows are passed over, as a peak up to 1000 says little. At a wanted peak of
            // 8000, a recorded 4000 is a dropout and 4001 is not.
            if (want > 1000 && got <= want / 2)
                return "a dropout at frame " + std::to_string(f) + "; sondrel-play said: " + text(".err");
        }
        return {};
    };
    // A machine busy enough (a sanitizer build, other programs) can starve a real-time play now and
    // then; a fault of the player shows in every play, so three that all fail are one.
    std::string failures;
    // One good play is enough to pass. The reasons are collected, so a failure shows what went
    // wrong in all three.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string failure = play();
        if (failure.empty()) return;
        failures += "play " + std::to_string(attempt) + ": " + failure + "\n";
    }
    FAIL() << failures;
}

// In a terminal: space pauses, q quits, Ctrl-C interrupts; the terminal is as it was after each.
TEST_F(SondrelPlay, KeysInATerminalAndItsSettingsRestored) {
    const std::string tests = std::string(SONDREL_SOURCE_DIR) + "/playback/cli/tests";
    // The second case holds a backslash and the digits 003, not the control character itself;
    // turning it into Ctrl-C is left to the script. Its status 130 is the one main gives for
    // SIGINT.
    struct Case {
        std::string keys;
        std::string status;
    } cases[] = {{" nq", "status 0"}, {"\\003", "status 130"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("keys " + c.keys);
        const std::string recording = dir.Path() + "/keys.raw";
        const tool_test::RunResult r = RunProgram(
            tests + "/sound_server.sh", {recording, tests + "/terminal_keys.sh", kPlay, voq, c.keys});
        const std::vector<std::uint8_t> bytes = tool_test::ReadFile(recording + ".out");
        std::string out(bytes.begin(), bytes.end());
        ASSERT_EQ(r.status, 0) << r.err << out;
        std::vector<std::string> lines; // the lines of the terminal, each ending in CR LF
        // Splits only at CR LF. The status line redraws itself with a bare carriage return, so its
        // many versions stay within one line here. A final CR LF does not add an empty line.
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find("\r\n", at);
            lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? out.size() : end + 2;
        }
        // Has to stop the test when it fails, because the next check indexes the second line from
        // the end.
        ASSERT_GE(lines.size(), 4u) << out;
        EXPECT_EQ(lines[lines.size() - 2], c.status) << out;
        // The terminal's settings are printed first and last, so equal lines mean that RawTerminal
        // put them back, after q as well as after Ctrl-C.
        EXPECT_EQ(lines.front(), lines.back()) << "the terminal's settings were not restored";
        // The word shows up because sondrel-play reads one key per round and draws the status line
        // before it takes the next. The Ctrl-C case does not pause.
        if (c.keys == " nq") {
            EXPECT_NE(out.find("paused"), std::string::npos) << out;
        }
    }
}

} // namespace
