// The command line of sondrel-play, checked before any file is opened.
#pragma once

#include "playback/loop_audition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace playback {

// main prints this through data() as a C string, so it has to stay a view of a whole literal. The
// limits and defaults in the text are typed by hand and must follow those of the parser.
inline constexpr std::string_view kPlayUsage =
    "Usage: sondrel-play FILE [options]\n"
    "Plays a WAVE, AIFF, MP3 or VOQ file or a JOV container on the sound server, or renders\n"
    "what would be played into a WAVE file.\n"
    "\n"
    "Options:\n"
    "  --track N          hear track N of a container (from 1; again for more tracks)\n"
    "  --solo N           hear track N alone\n"
    "  --phrase K         start at phrase K of a container (from 1)\n"
    "  --loops N|forever  play the loop N times in all, or for ever (a container: each looped\n"
    "                     phrase's loop, or without loops its phrases)\n"
    "  --fade S           after the loops, fade out over S seconds instead of playing the tail\n"
    "  --key-file F       the key of a scrambled file is the first line of F (else SONDREL_KEY)\n"
    "  --render OUT.wav   write what would be played into OUT.wav instead of playing it\n"
    "  --loop-fit zero|match\n"
    "                     hear the loop moved to zero crossings or to where the waveforms around\n"
    "                     its start and end agree best, as the converter would write it\n"
    "  --loop-fit-range MS  how far --loop-fit moves each point (default 20 ms)\n"
    "  --loop-crossfade MS  hear the loop's seam crossfaded over MS milliseconds\n"
    "  --seam             start 2 s before the loop's end (at its start when it is shorter),\n"
    "                     so that the seam is heard at once\n"
    "  --loop-find [FROM-TO]\n"
    "                     hear the loop of at least 1 s with the best seam inside FROM-TO seconds\n"
    "                     (default: the whole file), as the converter would find it\n"
    "  --help, --version\n"
    "\n"
    "Keys while playing in a terminal: space pause, n/p next/previous phrase at the boundary,\n"
    "l loop the current phrase, 1-9 toggle a track, q quit.\n";

// Look at action first: after kError only error has been filled in, and after kHelp or kVersion
// the other fields hold their defaults.
struct PlayCommand {
    enum class Action { kPlay, kHelp, kVersion, kError } action = Action::kPlay;
    std::string error; // kError: what is wrong
    std::string path;
    std::vector<unsigned> tracks; // from 1; empty: every track
    // The parser refuses this together with tracks, so at most one of the two picks what is heard.
    int solo = 0;                 // from 1; 0: none
    // At least 1 when it comes from the parser; main subtracts one to get an index, and 0 would
    // wrap round.
    unsigned phrase = 1;
    std::uint32_t passes = 1; // 0: for ever
    // Tells "--loops 1" from no --loops at all, since both leave passes at 1. The check of --fade
    // depends on it.
    bool loops_given = false;
    double fade_seconds = 0;
    // When empty, main turns to SONDREL_KEY.
    std::string key_file;
    std::string render;   // empty: play
    LoopShape loop_shape; // how the loop is shaped before it is heard
    bool seam = false;    // start shortly before the loop's end
};

// Expects the arguments without the program's name. Mistakes come back as kError and not as an
// exception.
[[nodiscard]] PlayCommand ParsePlayCommand(const std::vector<std::string>& args);

} // namespace playback
