// A snapshot of the wizard taken when Convert is pressed: a job reads only this, so it runs
// the same under the window, a console front end or a test, and a change in the window
// during the job cannot reach it. The item indices are those of the window's lists, whose
// rows and defaults are the settings table's.
#pragma once

#include "SettingsTable.h"

#include <QString>
#include <QStringList>

namespace sondrel {

// The environment variable a console front end may read the key from. The tools never get it
// (they get the key file only): it would show in every tool's environment.
inline constexpr char kKeyEnvironmentVariable[] = "SONDREL_KEY";

struct JobSettings {
    int sourceIndex = kSourceMp3;
    QString sourceText = QStringLiteral("MP3"); // item text of the source list
    QString targetText = QStringLiteral("VOQ"); // item text of the target list: names the target
    QStringList files;                          // the file list, in its order
    // How the log names each file when the job runs part of a larger run (a front end that runs
    // one job per file); empty: the job names them itself (ShownNames).
    QStringList shownNames;
    // The path a file stands for when files holds a link to it instead (a path Qt and the tools
    // cannot open): its outputs are named and placed after this one. Empty, or an empty entry:
    // the file itself.
    QStringList standsFor;

    bool useSourceDirectory = false;
    // A file converted with a warning fails instead, its output not placed.
    bool strict = false;
    QString destinationFolder; // ends in "/"; replaced per file with useSourceDirectory

    // VOQ target page
    int voqSampleIndex = kSampleList.defaultIndex;
    int voqChannelIndex = kVoqChannelList.defaultIndex;
    int voqLoopIndex = kVoqLoopList.defaultIndex;
    // What is done to the loop before it is encoded (to VOQ from WAV or MP3): a loop found in a
    // region first (loopFindFrom to loopFindTo seconds, -1 the end), then its points fitted
    // within loopFitRangeMs, then its seam crossfaded over loopCrossfadeMs (0: not).
    bool loopFind = false;
    double loopFindFrom = 0;
    double loopFindTo = -1;
    int loopFitIndex = kLoopFitList.defaultIndex;
    double loopFitRangeMs = kDefaultLoopFitRangeMs;
    double loopCrossfadeMs = 0;

    // WAV target page
    int wavBitIndex = kWavBitList.defaultIndex;
    int wavChannelIndex = kWavChannelList.defaultIndex;
    int wavRateIndex = kWavRateList.defaultIndex;

    // VOQ and JOV sources to WAV: a stream's loop played out into the samples
    int wavLoopPasses = 0;     // 0: the stream once, its loop kept as the WAVE's sampler loop
    double wavFadeSeconds = 0; // with passes: a fade-out over further passes instead of the rest

    // The scramble key of a VOQ or JOV target, or of a VOQ or JOV source; empty: none. It
    // reaches the tools only through a file of its own, never on a command line or in the log.
    QString key;
    // How the front end takes a key, for the line of a scrambled source given none.
    QString keyWay = QStringLiteral("give it in the Key field");

    // JOV sources, on the WAV and the VOQ target page
    int jovStreamsIndex = kStreamsList.defaultIndex;

    // How wav2voq and wav2jov encode, on the VOQ and the JOV target page: the "Quality:"
    // list's index (kQualityStandard, kQualityHigh), and the streams' cutoff ("" leaves the
    // tools' default, "auto" lets them choose, or a number of Hz).
    int voqQualityIndex = kQualityList.defaultIndex;
    int jovQualityIndex = kQualityList.defaultIndex;
    QString encodeCutoff;

    // JOV target page
    int jovSampleIndex = kSampleList.defaultIndex;
    int jovPhrasesIndex = kPhrasesList.defaultIndex;
    int jovPhraseSeconds = kDefaultPhraseSeconds;                           // with kPhrasesSeconds, 1 and up
    QString jovExtension = ItemText(kJovExtList, kJovExtList.defaultIndex); // the item's text, "JOV" or "BIN"
    // WAV and MP3 to JOV: every file becomes a track of one container of this name (the
    // extension added), in the list's order; empty: a container per file.
    QString combineName;
};

// The path file index of the settings stands for (JobSettings::standsFor).
[[nodiscard]] inline QString NamedSource(const JobSettings& settings, int index) {
    const QString named = settings.standsFor.value(index);
    return named.isEmpty() ? settings.files.value(index) : named;
}

// Where a job finds its tools and puts its temporary files; each ends in "/".
struct JobPaths {
    QString programFolder; // folder of the converter executable
    QString toolFolder;    // programFolder + "convert/"
    QString tempFolder;    // the converter's private temporary folder
};

} // namespace sondrel
