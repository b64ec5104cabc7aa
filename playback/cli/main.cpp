// sondrel-play FILE [--track N]... [--solo N] [--phrase K] [--loops N|forever] [--fade S]
// [--key-file F] [--render OUT.wav]: plays a file on the sound server (keys and a status line
// in a terminal), or renders what would be played into a WAVE file.
#include "platform/os/standard_descriptors.h"
#include "playback/cli/play_options.h"
#include "playback/loop_audition.h"
#include "playback/player.h"
#include "playback/render.h"
#include "playback/sound_output.h"
#include "playback/source.h"
#include "tools/common/outside_tool.h"
#include "tools/common/standard_options.h"
#include "voq/scramble_key.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTool = "sondrel-play";
// The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15
// and gives 143. SIGHUP shares the 143.
constexpr int kExitInterrupted = 130; // SIGINT
constexpr int kExitTerminated = 143;  // SIGTERM, SIGHUP

// Read end first, write end second: the handler writes a byte and the poll() in Play sees it. Both
// are -1 until InstallSignals has made the pipe; poll() skips a negative descriptor.
int signal_pipe[2] = {-1, -1};
// A type that a handler can write and the loop can read without seeing a half-written value. 0
// means no signal yet; when two arrive, the later one decides the exit status.
volatile sig_atomic_t last_signal = 0;

// This interrupts other code at an arbitrary point, so it keeps to a store and write(), which a
// signal handler may call. Stopping the output and printing wait for the loop in Play.
void OnSignal(int number) {
    last_signal = number;
    // write() may set errno while the interrupted code is just about to read its own value.
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

// The terminal in raw mode (each key at once, no echo) for as long as this lives.
class RawTerminal {
  public:
    // With stdin from a file or a pipe nothing is changed, Active() stays false and Play leaves
    // stdin unread.
    RawTerminal() {
        if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        // ISIG is left as it was, so Ctrl-C still raises SIGINT instead of arriving as a key.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Set only when the change took effect, so the destructor does not write back settings
        // that were never replaced.
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    // A signal leads here too, because OnSignal makes the loop in Play end instead of ending the
    // process.
    ~RawTerminal() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    [[nodiscard]] bool Active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

int Fail(const std::string& message) {
    outside_tool::PrintError(kTool, message);
    return outside_tool::kExitFailed;
}

// Minutes are not split into hours: 61 minutes print as 61:00.000. 93600 frames at 48000 are 1950
// ms, printed as 0:01.950. A rate of 0 gives 0:00.000 instead of a division by zero.
std::string Clock(std::uint64_t frames, std::uint32_t rate) {
    const std::uint64_t ms = rate == 0 ? 0 : frames * 1000 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

// Called from Play alone, so a render keeps the signal actions the process was started with.
void InstallSignals() {
    // The pipe must exist before the handlers that write to it. It is non-blocking so that a full
    // pipe cannot hang the handler.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

// Plays until the end, q or a signal; the exit status.
int Play(playback::Player& player, const playback::Source& source, std::uint32_t passes) {
    // The handlers go in before RawTerminal changes the terminal: Ctrl-C then ends the loop and
    // the destructor runs, where the default action would kill the process with echo still off.
    InstallSignals();
    playback::SoundOutput output;
    std::string error;
    if (!output.Start(player, {}, error)) return Fail(error);
    RawTerminal terminal;
    const bool status_line = ::isatty(STDOUT_FILENO) != 0;
    int status = 0;
    while (!output.Finished()) {
        pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Wakes for a signal, for a key, or after 100 ms, which keeps the status line moving and
        // the end and failure checks recurring. A signal that lands just before poll() is not
        // missed, as its byte is still in the pipe.
        const int ready = ::poll(fds, terminal.Active() ? 2 : 1, 100);
        // Looked at before the result of poll(), which is -1 when a signal interrupted the wait.
        if (last_signal != 0) {
            status = last_signal == SIGINT ? kExitInterrupted : kExitTerminated;
            break;
        }
        if (output.Failed()) {
            status = Fail("no sound output: " + output.Error());
            break;
        }
        bool quit = false;
        if (ready > 0 && terminal.Active() && (fds[1].revents & POLLIN) != 0) {
            char key = 0;
            // One key per round. Further keys stay queued and make the next poll() return at once,
            // so each gets its own status line.
            if (::read(STDIN_FILENO, &key, 1) == 1) {
                // main has refused a phrase number above the phrase count, and that number is at
                // least 1, so there is a phrase here and the remainders below do not divide by
                // zero.
                const unsigned phrases = static_cast<unsigned>(source.phrases.size());
                const unsigned now = player.CurrentPhrase();
                if (key == 'q' || key == 'Q') quit = true;
                if (key == ' ') output.SetPaused(!output.Paused());
                if (key == 'n' && source.Container()) player.GoToPhrase((now + 1) % phrases, false);
                // Adding the count first keeps the unsigned value from wrapping: at phrase 0 of 3,
                // (0 + 3 - 1) % 3 is 2, the last phrase, while 0 - 1 would wrap and give 0.
                if (key == 'p' && source.Container()) player.GoToPhrase((now + phrases - 1) % phrases, false);
                if (key == 'l') player.SetPhraseLoop(!player.PhraseLoop());
                if (key >= '1' && key <= '9') {
                    const auto track = static_cast<unsigned>(key - '1');
                    if (track < source.Tracks()) player.SetMuted(track, !player.Muted(track));
                }
            }
        }
        if (status_line) {
            // The carriage return makes each round overwrite the one before, and the erase code
            // added last clears what a longer line left behind.
            std::string line = "\r" + Clock(output.HeardPosition(), player.SampleRate());
            if (player.Length() != playback::kEndless)
                line += " / " + Clock(player.Length(), player.SampleRate());
            if (source.Container())
                line += "  phrase " + std::to_string(player.CurrentPhrase() + 1) + "/" +
                        std::to_string(source.phrases.size()) + (player.PhraseLoop() ? " (looped)" : "");
            line += "  pass " + std::to_string(player.CurrentPass());
            // A looped phrase's pass counts against the passes asked for.
            if (passes > 0 && !player.PhraseLoop() && source.Container() &&
                player.CurrentPhrase() < source.phrases.size() && source.phrases[player.CurrentPhrase()].loop)
                line += " of " + std::to_string(passes);
            // Stops at nine tracks, the ones the digit keys reach. Three tracks with the second
            // muted read "1-3".
            if (source.Container()) {
                line += "  tracks ";
                for (unsigned t = 0; t < source.Tracks() && t < 9; ++t)
                    line += player.Muted(t) ? '-' : static_cast<char>('1' + t);
            }
            if (output.Paused()) line += "  paused";
            line += "\033[K";
            std::fputs(line.c_str(), stdout);
            // The line has no newline, so a line-buffered stdout would hold it back.
            std::fflush(stdout);
        }
        if (quit) break;
    }
    output.Stop();
    if (status_line) std::fputs("\n", stdout);
    // A failure of the player replaces the status, even one that a signal had set.
    if (player.Failed()) status = Fail(player.Error());
    if (const std::uint64_t gaps = output.Underruns(); gaps > 0)
        std::fprintf(stderr, "%s: %llu underrun%s: the sound had gaps\n", kTool,
                     static_cast<unsigned long long>(gaps), gaps == 1 ? "" : "s");
    return status;
}

} // namespace

// The checks go from the command line and the key to the file, and then to phrase and track
// numbers, which can be judged only once the file is open. The player is built after all of these.
int main(int argc, char** argv) {
    // Before anything is opened: a file must never take the place of a closed 0, 1 or 2.
    if (!sondrel::os::OpenStandardDescriptors()) return outside_tool::kExitFailed;
    if (tools_common::PrintedVersion(kTool, argc, argv)) return 0;
    const playback::PlayCommand command =
        playback::ParsePlayCommand(std::vector<std::string>(argv + 1, argv + argc));
    if (command.action == playback::PlayCommand::Action::kHelp) {
        std::fputs(playback::kPlayUsage.data(), stdout);
        return 0;
    }
    if (command.action == playback::PlayCommand::Action::kError) {
        outside_tool::PrintError(kTool, command.error);
        std::fprintf(stderr, "Try 'sondrel-play --help'.\n");
        return outside_tool::kExitUsage;
    }
    // The key comes from a file or the environment, never from the command line, which every
    // local user can read.
    playback::OpenOptions open;
    // A key file wins: with --key-file given, SONDREL_KEY is not looked at.
    if (!command.key_file.empty()) {
        if (const std::string reason = outside_tool::ReadKeyFile(command.key_file, open.key); !reason.empty())
            return Fail("cannot read the key file \"" + command.key_file + "\": " + reason);
    } else if (const char* key = std::getenv("SONDREL_KEY"); key != nullptr) {
        open.key = key;
        std::fprintf(stderr, "%s: the key is taken from SONDREL_KEY\n", kTool);
    }
    // The message spells the range out in figures, so it has to change together with the two
    // constants.
    if (!open.key.empty() && (open.key.size() < voq::kKeyMinLength || open.key.size() > voq::kKeyMaxLength))
        return Fail("the key is too " + std::string(open.key.size() < voq::kKeyMinLength ? "short" : "long") +
                    " (3 to 254 characters)");

    const std::string kind = playback::KindOfPath(command.path);
    playback::Source source;
    std::string error;
    if (!playback::OpenSource(command.path, kind, open, source, error)) return Fail(error);

    if (command.loop_shape.Any()) {
        // The loop as the converter would write it: heard, or rendered, before converting.
        playback::Source shaped;
        std::vector<std::string> lines;
        if (!playback::ShapeLoopForAudition(source, command.loop_shape, shaped, lines, error))
            return Fail(error);
        for (const std::string& line : lines)
            std::printf("%s: %s\n", command.path.c_str(), line.c_str());
        std::fflush(stdout);
        // Replaced before the code below reads tracks, phrases or loops, so the checks, the
        // warnings, the seam and the player work on the shaped loop.
        source = std::move(shaped);
    }

    playback::PlayOptions options;
    options.passes = command.passes;
    options.fade_seconds = command.fade_seconds;
    const auto tracks = source.Tracks();
    if (command.phrase > source.phrases.size())
        return Fail(command.path + ": there is no phrase " + std::to_string(command.phrase) + " (" +
                    std::to_string(source.phrases.size()) + " in the file)");
    // Counted from 1 on the command line and from 0 in the options. The parser lets no 0 through,
    // so this does not wrap.
    options.phrase = command.phrase - 1;
    // Takes a track number counted from 1; an empty result means that the track exists.
    const auto check_track = [&](unsigned t) {
        return t <= tracks ? std::string()
                           : command.path + ": there is no track " + std::to_string(t) + " (" +
                                 std::to_string(tracks) + " in the file)";
    };
    if (command.solo > 0) {
        if (const std::string wrong = check_track(static_cast<unsigned>(command.solo)); !wrong.empty())
            return Fail(wrong);
        options.solo = command.solo - 1;
    }
    if (!command.tracks.empty()) {
        // Everything is muted first, then the named tracks are opened: --track 1 --track 3 clears
        // entries 0 and 2. The check comes before the index is used.
        options.muted.fill(true);
        for (const unsigned t : command.tracks) {
            if (const std::string wrong = check_track(t); !wrong.empty()) return Fail(wrong);
            options.muted[t - 1] = false;
        }
    }
    // A phrase loops by its first looped track's loop, every track in step: a track whose own
    // loop lies elsewhere is told so.
    for (std::size_t p = 0; p < source.phrases.size(); ++p) {
        const playback::Source::Phrase& phrase = source.phrases[p];
        for (std::size_t t = 0; t < phrase.tracks.size() && phrase.loop; ++t) {
            const std::optional<playback::Loop>& own = phrase.tracks[t].loop;
            if (own && (own->start != phrase.loop->start || own->end != phrase.loop->end))
                std::fprintf(stderr,
                             "%s: warning: %s: phrase %zu: track %zu's loop (%llu to %llu) is not the "
                             "phrase's: every track loops from %llu to %llu\n",
                             kTool, command.path.c_str(), p + 1, t + 1,
                             static_cast<unsigned long long>(own->start),
                             static_cast<unsigned long long>(own->end),
                             static_cast<unsigned long long>(phrase.loop->start),
                             static_cast<unsigned long long>(phrase.loop->end));
        }
    }
    playback::Player player(source, options);
    if (player.Length() == 0) return Fail(command.path + ": the file holds no samples");
    std::uint64_t start = 0; // the first frame rendered
    if (command.seam) {
        const std::optional<std::uint64_t> from = playback::SeamLeadFrame(source, options.phrase);
        if (!from)
            return Fail(command.path + ": " +
                        (source.Container() ? "no phrase of the container carries a loop"
                                            : "the stream has no loop") +
                        ": there is no seam to start at");
        player.Seek(*from);
        // Capped at the length so that the subtraction in the message below cannot wrap; Length()
        // covers the whole play, also after a Seek.
        start = std::min(*from, player.Length());
    }
    // The length is finite here, since the parser refuses --render together with --loops forever.
    if (!command.render.empty()) {
        if (!playback::RenderToWave(player, command.render, error)) return Fail(error);
        std::printf("%s: %llu samples per channel written into %s\n", command.path.c_str(),
                    static_cast<unsigned long long>(player.Length() - start), command.render.c_str());
        return 0;
    }
    return Play(player, source, command.passes);
}
