// A snapshot of the wizard taken when Convert is pressed: a job reads only this, so it runs
// the same under the window, a console front end or a test, and a change in the window
// during the job cannot reach it. The item indices are those of the window's lists.
#pragma once

#include <QString>
#include <QStringList>

namespace sondrel {

// Source kinds, by their index in the source list.
enum SourceKind : int { kSourceWav = 0, kSourceMp3 = 1, kSourceVoq = 2, kSourceJov = 3 };

// Where WAV to JOV and MP3 to JOV cut phrases, by index in the "Phrases:" list.
enum JovPhrases : int {
    kPhrasesWhole = 0,   // one phrase of the whole file
    kPhrasesMarkers = 1, // at the source's markers (WAVE and AIFF sources)
    kPhrasesSeconds = 2, // every jovPhraseSeconds seconds
};

// What the JOV routes write of a container, by index in the "Streams:" list.
enum JovStreams : int {
    kStreamsFirst = 0,  // track 1 phrase 1 under the source's name
    kStreamsEach = 1,   // every track and phrase, named as the splitter names them
    kStreamsTracks = 2, // to WAV only: one file per track, its phrases joined, a cue point at each
};

// What a VOQ stream made from a WAVE loops, by index in the "Loop:" list.
enum VoqLoop : int {
    kLoopNone = 0,   // no loop, not even the source's own
    kLoopWhole = 1,  // the whole file, from its first sample to its last
    kLoopSource = 2, // the loop the source file carries (a sampler or sustain loop), if any
};

// How the VOQ encoder chooses its blocks, by index in the "Quality:" list.
enum EncodeQuality : int {
    kQualityStandard = 0,
    kQualityHigh = 1, // the tools' -hq: the same format, searched for less noise
};

struct JobSettings {
    int sourceIndex = kSourceMp3;
    QString sourceText = QStringLiteral("MP3"); // item text of the source list
    QString targetText = QStringLiteral("VOQ"); // item text of the target list: names the target
    QStringList files;                          // the file list, in its order

    bool useSourceDirectory = false;
    QString destinationFolder; // ends in "/"; replaced per file with useSourceDirectory

    // VOQ target page
    int voqSampleIndex = 0;  // 0 Default, then 8000 ... 96000 Hz
    int voqChannelIndex = 0; // 0 Default, 1 Left, 2 Right, 3 L & R Exchange, 4 L & R Mono
    int voqLoopIndex = kLoopSource;

    // WAV target page
    int wavBitIndex = 1;     // 8, 16, 24, 32 bits, 32-bit floating point
    int wavChannelIndex = 1; // 0 Mono, 1 Stereo
    int wavRateIndex = 4;    // 8000, 16000, 24000, 32000, 44100, 48000, 96000 Hz

    // VOQ and JOV sources to WAV: a stream's loop played out into the samples
    int wavLoopPasses = 0;     // 0: the stream once, its loop kept as the WAVE's sampler loop
    double wavFadeSeconds = 0; // with passes: a fade-out over further passes instead of the rest

    // The scramble key of a VOQ or JOV target, or of a VOQ or JOV source; empty: none. It
    // reaches the tools only through a file of its own, never on a command line or in the log.
    QString key;

    // JOV sources, on the WAV and the VOQ target page
    int jovStreamsIndex = kStreamsFirst;

    // How wav2voq and wav2jov encode, on the VOQ and the JOV target page: the "Quality:"
    // list's index (kQualityStandard, kQualityHigh), and the streams' cutoff ("" leaves the
    // tools' default, "auto" lets them choose, or a number of Hz).
    int voqQualityIndex = kQualityStandard;
    int jovQualityIndex = kQualityStandard;
    QString encodeCutoff;

    // JOV target page
    int jovSampleIndex = 0; // as voqSampleIndex
    int jovPhrasesIndex = kPhrasesWhole;
    int jovPhraseSeconds = 10;                    // with kPhrasesSeconds, 1 and up
    QString jovExtension = QStringLiteral("JOV"); // "JOV" or "BIN"
};

// Where a job finds its tools and puts its temporary files; each ends in "/".
struct JobPaths {
    QString programFolder; // folder of the converter executable
    QString toolFolder;    // programFolder + "convert/"
    QString tempFolder;    // the converter's private temporary folder
};

} // namespace sondrel
