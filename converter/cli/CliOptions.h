// The command line of the console front end: the route pair, the wizard's settings as
// options, where the outputs go, how many files run at once and what happens to an output
// that is already there. Parsing knows which settings each route reads, so a setting that
// would be ignored is refused instead.
#pragma once

#include "JobSettings.h"
#include "Presets.h"

#include <QString>
#include <QStringList>

#include <optional>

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

struct CliOptions {
    JobSettings settings; // route pair, settings, destination; files as absolute paths
    const Route* route = nullptr;
    int jobs = 1;
    Existing existing = Existing::KeepAndTell;
    bool jsonLog = false; // --log json: one JSON object per finished (or probed) file on standard output
};

struct ParsedCommandLine {
    enum class Action { Run, Probe, SavePreset, ListPresets, Help, Version, Error };
    Action action = Action::Error;
    CliOptions options;              // for Run; for Probe its files (absolute) and jsonLog
    bool keyFromEnvironment = false; // the key is SONDREL_KEY's, which a user may have forgotten
    // --save-preset NAME: the route and the settings given (never the key), saved before a
    // run (Run) or alone (SavePreset, when no file and no destination is given).
    std::optional<Preset> presetToSave;
    QString error;        // for Error: what is wrong, without the program name
    QStringList warnings; // for Run: what the user should know before it starts
};

// The route between two kinds as the command line spells them, in any case; nullptr when none.
[[nodiscard]] const Route* RouteBySpelling(const QString& from, const QString& to);
// An option as the help text and the shell completion spell it.
struct OptionSpelling {
    QString name;       // "--jobs"
    QString alias;      // "-j", or empty
    QStringList values; // the spellings of a list option's items
};
// Every option, in the order of the help text.
[[nodiscard]] QList<OptionSpelling> OptionSpellings();
// The output extension of a route with the chosen --ext.
[[nodiscard]] QString OutputExtension(const CliOptions& options);

// Parses the arguments after the program name. processors is the default of --jobs.
// The destination folder must exist; files are made absolute against the current folder.
[[nodiscard]] ParsedCommandLine ParseCommandLine(const QStringList& arguments, int processors);

[[nodiscard]] QString HelpText();

} // namespace sondrel::cli
