/*
 * Turns the arguments of sondrel-play into a PlayCommand that is either ready to use or carries an
 * error text. ParsePlayCommand walks the arguments once from left to right, and the first mistake
 * ends the walk through Error. Rules that tie two options together wait until the walk is over, so
 * the order of the options does not matter to them. IsRegion settles the one option whose value
 * may be left out. No file is opened, so whether a phrase or a track exists is left to the caller.
 */
#include "playback/cli/play_options.h"

#include "playback/loop_plan.h"
#include "tools/common/outside_tool.h"

namespace playback {

namespace {

// "2-10.5": digits, perhaps a point and more digits, a dash, the same again.
bool IsRegion(const std::string& text) {
    const std::size_t dash = text.find('-');
    // Both sides need at least one character: "-5" and "5-" are no regions.
    if (dash == std::string::npos || dash == 0 || dash + 1 == text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only the first dash is let through, so "1-2-3" fails at the second one, and "theme.wav"
        // fails at its first letter.
        if (i != dash && c != '.' && (c < '0' || c > '9')) return false;
    }
    return true;
}

// Starts from a fresh PlayCommand, so whatever was parsed before the mistake is dropped.
PlayCommand Error(std::string what) {
    PlayCommand c;
    c.action = PlayCommand::Action::kError;
    c.error = std::move(what);
    return c;
}

} // namespace

PlayCommand ParsePlayCommand(const std::vector<std::string>& args) {
    PlayCommand c;
    // Accepted only as the sole argument; "a.voq --help" reaches the loop and is refused as an
    // unknown option.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        c.action = PlayCommand::Action::kHelp;
        return c;
    }
    if (args.size() == 1 && args[0] == "--version") {
        c.action = PlayCommand::Action::kVersion;
        return c;
    }
    // These remember that an option was given, which its value cannot show: --fade 0 equals the
    // default but still needs --loops.
    bool fade_given = false;
    bool range_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Each name here needs a branch of its own below. The last branch takes what is left as
        // --render, so a name without one would be stored as the output path.
        const bool takes_value = arg == "--track" || arg == "--solo" || arg == "--phrase" ||
                                 arg == "--loops" || arg == "--fade" || arg == "--key-file" ||
                                 arg == "--render" || arg == "--loop-fit" || arg == "--loop-fit-range" ||
                                 arg == "--loop-crossfade";
        if (takes_value) {
            if (i + 1 >= args.size()) return Error(arg + " needs a value");
            // Taken as it stands, even with a leading dash: "--render --seam" names an output file
            // "--seam".
            const std::string& v = args[++i];
            if (arg == "--track" || arg == "--solo" || arg == "--phrase") {
                const auto n = outside_tool::Count(v, arg == "--phrase" ? 360 : 32);
                if (!n)
                    return Error("invalid " + arg.substr(2) + " number (1 to " +
                                 (arg == "--phrase" ? "360" : "32") + "): " + v);
                // Repeated --track options add up, while a repeated --solo or --phrase replaces
                // the earlier one.
                if (arg == "--track") c.tracks.push_back(*n);
                if (arg == "--solo") c.solo = static_cast<int>(*n);
                if (arg == "--phrase") c.phrase = *n;
            } else if (arg == "--loops") {
                // 0 is free to stand for "forever" because Count refuses a typed 0.
                const auto n = v == "forever" ? std::optional<std::uint32_t>(0)
                                              : outside_tool::Count(v, kMostLoopPasses);
                if (!n) return Error("invalid loop count (1 to 100000, or forever): " + v);
                c.passes = *n;
                c.loops_given = true;
            } else if (arg == "--fade") {
                const auto s = outside_tool::Seconds(v, kLongestFadeSeconds);
                if (!s) return Error("invalid fade length (0 to 3600 seconds): " + v);
                c.fade_seconds = *s;
                fade_given = true;
            } else if (arg == "--loop-fit") {
                if (v != "zero" && v != "match")
                    return Error("--loop-fit takes zero or match, not \"" + v + "\"");
                c.loop_shape.fit =
                    v == "zero" ? sondrel::loop::FitMode::kZeroCrossing : sondrel::loop::FitMode::kBestMatch;
            } else if (arg == "--loop-fit-range" || arg == "--loop-crossfade") {
                const bool range = arg == "--loop-fit-range";
                const double most = range ? kMostLoopFitRangeMs : kMostLoopCrossfadeMs;
                const auto ms = outside_tool::Seconds(v, most); // a decimal number, in milliseconds here
                if (!ms)
                    return Error(arg + " takes milliseconds from 0 to " +
                                 std::to_string(static_cast<int>(most)) + ", not \"" + v + "\"");
                if (range) {
                    c.loop_shape.fit_range_ms = *ms;
                    range_given = true;
                } else {
                    c.loop_shape.crossfade_ms = *ms;
                }
            } else if (arg == "--key-file") {
                c.key_file = v;
            } else {
                c.render = v;
            }
        } else if (arg == "--seam") {
            c.seam = true;
        } else if (arg == "--loop-find") {
            c.loop_shape.find = true;
            // The next argument is its region only when it reads as one.
            if (i + 1 < args.size() && IsRegion(args[i + 1])) {
                // Reached for "2-10.5" but not for "a.wav", which stays in place for the next
                // round to take as the path. The dash at index 1 splits the region into "2" and
                // "10.5".
                const std::string& v = args[++i];
                const std::size_t dash = v.find('-');
                const auto from = outside_tool::Seconds(std::string_view(v).substr(0, dash), 1e9);
                const auto to = outside_tool::Seconds(std::string_view(v).substr(dash + 1), 1e9);
                // Equal ends are refused as well: "5-5" leaves no room for a loop.
                if (!from || !to || !(*from < *to))
                    return Error("--loop-find takes a region FROM-TO in seconds (as 2-10.5), not \"" + v +
                                 "\"");
                c.loop_shape.find_from = *from;
                c.loop_shape.find_to = *to;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Error("unknown option: " + arg);
        } else if (c.path.empty()) {
            c.path = arg;
        } else {
            return Error("one file at a time: " + arg);
        }
    }
    if (c.path.empty()) return Error("no file to play");
    // Checked before the test for 0 passes, so that --fade without --loops gets the message that
    // names the absent option.
    if (fade_given && !c.loops_given) return Error("--fade needs --loops N: the fade follows the loops");
    if (fade_given && c.passes == 0)
        return Error("--fade needs a number of loops: --loops forever never ends");
    if (!c.render.empty() && c.loops_given && c.passes == 0)
        return Error("--render needs an end: --loops forever never ends");
    if (c.solo > 0 && !c.tracks.empty()) return Error("--solo and --track do not go together");
    if (range_given && !c.loop_shape.fit) return Error("--loop-fit-range needs --loop-fit zero|match");
    return c;
}

} // namespace playback
