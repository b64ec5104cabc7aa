// The encoder tool's command line, its console texts and its input list.
//   jovmakec <Input List File> <Output File> [-sec=N | -a=N] [-marker] [-key=TEXT]
#pragma once

#include "engine/encode_quality.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wav2jov {

// Exit codes (the process status is their low 8 bits: 255 for -1, and so on).
inline constexpr int kExitOk = 0;
inline constexpr int kExitCommandLine = -1; // command line rejected, or too many phrases planned
inline constexpr int kExitInitialize = -2;  // engine initialisation failed
inline constexpr int kExitInput = -3;       // list unreadable or without a path, or an input rejected
inline constexpr int kExitStart = -4;       // encoding failed to start
inline constexpr int kExitOutput = -5;      // output file rejected by the engine
inline constexpr int kExitEncoding = -6;    // encoding failed while it ran
inline constexpr int kExitVerify = -7;      // the written file failed its verification

inline constexpr std::size_t kMaxPathChars = 511;    // list and output path; 512 or more is refused
inline constexpr std::size_t kMaxIgnoredChars = 512; // -p and -s options longer than this are refused
inline constexpr std::size_t kMinKeyChars = 3;
inline constexpr std::size_t kMaxKeyChars = 254;
inline constexpr std::size_t kListLineChars = 511; // a list line is read in pieces of at most this many

struct Settings {
    std::string list_path;
    std::string output_path;
    std::int32_t seconds = 0; // 0 or below: no seconds mode
    std::string key;          // empty: no scrambling
    bool marker = false;
    std::int32_t threads = 0; // encoding threads; 0: every processor
    // -cuefile: the markers are this file's, their positions converted to track 1's rate
    // (the source of a track 1 that was resampled); empty: track 1's own.
    std::string marker_file;
    // -hq, -best and -cutoff=N|auto: how the streams are encoded.
    engine::EncodeQuality quality;
    // -loop=[T:]START-END: a track's loop in samples of the whole track (END the first after
    // it), at most one per track.
    struct TrackLoop {
        int track = 0; // from 0
        std::uint64_t start = 0, end = 0;
    };
    std::vector<TrackLoop> loops;
    // -report=FILE: the streams' signal-to-noise figures go there (tools/common/quality_report.h);
    // empty: no report.
    std::string report_path;
};

// Parses the arguments after the program name (argc of at least 2). Gives kExitOk, or
// kExitCommandLine after printing the message (without a line end), if any, to `out`.
[[nodiscard]] int ParseCommandLine(int argc, const char* const* argv, std::FILE* out, Settings* settings);

// Reads a number as a C decimal conversion does: blanks, a sign, digits up to the first
// other character; 0 without digits. Clamped to the 32-bit range.
[[nodiscard]] std::int32_t ParseDecimal(const char* text);

void PrintUsage(std::FILE* err);
// The options beyond that usage text, printed after it when the usage is asked for.
void PrintFurtherOptions(std::FILE* out);
void PrintBanner(std::FILE* out);

// "    Progress : %3d%% " with a 40-character bar of '#' and '-'; no line end.
[[nodiscard]] std::string ProgressLine(int percent);

// The key as the console shows it: one '*' per character.
[[nodiscard]] std::string MaskedKey(const std::string& key);

// Reads the path lines of a list file: a line ends at CR or LF (so LF, CR LF and CR
// files all work), lines that are empty are skipped, and a line longer than the line
// buffer comes in pieces. Nothing else is trimmed.
class ListReader {
  public:
    explicit ListReader(std::FILE* file) : file_(file) {}
    // The next path line; false at the end of the file or when it cannot be read.
    [[nodiscard]] bool Next(std::string* line);
    // The errno of a read that failed (a folder given as the list, an I/O error), or 0.
    [[nodiscard]] int ReadError() const { return read_error_; }

  private:
    std::FILE* file_;
    int read_error_ = 0;
    bool started_ = false; // the byte-order mark of a UTF-8 list has been looked for
};

} // namespace wav2jov
