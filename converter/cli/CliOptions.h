// The command line of the console front end: the route pair, the wizard's settings as
// options, where the outputs go, how many files run at once and what happens to an output
// that is already there. Parsing knows which settings each route reads, so a setting that
// would be ignored is refused instead.
#pragma once

#include "JobSettings.h"

#include <QString>
#include <QStringList>

namespace sondrel::cli {

inline constexpr int kExitConverted = 0;     // every file converted
inline constexpr int kExitNotAll = 1;        // a file was skipped or failed
inline constexpr int kExitUsage = 2;         // wrong command line
inline constexpr int kExitInterrupted = 130; // Ctrl-C: 128 + SIGINT
inline constexpr int kExitTerminated = 143;  // SIGTERM or SIGHUP: 128 + SIGTERM
inline constexpr int kMaxJobs = 256;         // more parallel files than this only thrash the disk

// What happens to an output file that exists before its file is converted.
enum class Existing {
    KeepAndTell, // kept, with the route's skip line and a hint at the end
    Overwrite,
    Skip, // kept, with the route's skip line
};

// One of the nine routes as the command line names it.
struct CliRoute {
    const char* from; // source kind as typed: "wav", "mp3", "voq", "jov"
    const char* to;
    int sourceIndex;        // index in the window's source list
    const char* targetText; // item text of the window's target list
    unsigned settings;      // the kSetting bits the route reads
    bool pipeline;          // decodes through the audio layer (needs its instance)
    const char* extension;  // output extension; nullptr: the --ext choice
};

inline constexpr unsigned kSettingSample = 1u << 0;   // --sample
inline constexpr unsigned kSettingChannel = 1u << 1;  // --channel
inline constexpr unsigned kSettingLoop = 1u << 2;     // --loop
inline constexpr unsigned kSettingBits = 1u << 3;     // --bits
inline constexpr unsigned kSettingChannels = 1u << 4; // --channels
inline constexpr unsigned kSettingRate = 1u << 5;     // --rate
inline constexpr unsigned kSettingExt = 1u << 6;      // --ext
inline constexpr unsigned kSettingStreams = 1u << 7;  // --streams
inline constexpr unsigned kSettingPhrases = 1u << 8;  // --phrases
inline constexpr unsigned kSettingRender = 1u << 9;   // --render-loops, --fade
inline constexpr unsigned kSettingKey = 1u << 10;     // --key-file (or SONDREL_KEY)
inline constexpr unsigned kSettingQuality = 1u << 11; // --quality, --cutoff
inline constexpr int kSettingCount = 12;
inline constexpr int kMostLoopPasses = 100000;      // --render-loops, as the decoder takes it
inline constexpr double kLongestFadeSeconds = 3600; // --fade

struct CliOptions {
    JobSettings settings; // route pair, settings, destination; files as absolute paths
    const CliRoute* route = nullptr;
    int jobs = 1;
    Existing existing = Existing::KeepAndTell;
    bool jsonLog = false; // --log json: one JSON object per finished (or probed) file on standard output
};

struct ParsedCommandLine {
    enum class Action { Run, Probe, Help, Version, Error };
    Action action = Action::Error;
    CliOptions options;              // for Run; for Probe its files (absolute) and jsonLog
    bool keyFromEnvironment = false; // the key is SONDREL_KEY's, which a user may have forgotten
    QString error;                   // for Error: what is wrong, without the program name
};

// The routes, in the window's order of sources and targets.
[[nodiscard]] const CliRoute* FindRoute(const QString& from, const QString& to);
// The output extension of a route with the chosen --ext.
[[nodiscard]] QString OutputExtension(const CliOptions& options);

// Parses the arguments after the program name. processors is the default of --jobs.
// The destination folder must exist; files are made absolute against the current folder.
[[nodiscard]] ParsedCommandLine ParseCommandLine(const QStringList& arguments, int processors);

[[nodiscard]] QString HelpText();

} // namespace sondrel::cli
