// How the job calls each console tool and what each one writes: the argument lists of
// wav2voq, voq2wav, jov2voq, wav2jov and voq2jov, the list file the two container tools
// read, the names jov2voq gives the streams it splits out, the name voq2jov gives its
// container and the quality report of the two encoders. The tools are separate programs: this is the one
// place that speaks their command lines, and its tests run the built tools on what it makes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sondrel {

inline constexpr char kListFileName[] = "JOVconv.lst";
inline constexpr qsizetype kToolPathLimitBytes = 260; // the tools take paths of fewer bytes
// jov2voq names a stream after its container less this many characters, then the track as
// two digits and the phrase as three ("00000" for the first stream).
inline constexpr int kJov2VoqNameCut = 4;

// One run of a tool as the job starts it.
struct ToolCommand {
    QString tool; // file name in the tool folder
    QStringList arguments;
    QString workingDirectory;    // empty: the job's own
    bool takesKey = true;        // the scramble key goes in as KeyFileArgument
    bool reportsQuality = false; // an encoder: takes ReportArgument
    QString written;             // the file the run writes (jov2voq: its first stream)
};

// A path a tool cannot take as it is: a line break would add a track to a list file, a
// double quote ends voq2jov's quoted list entry, and the tools take paths shorter than
// kToolPathLimitBytes.
[[nodiscard]] bool UnsafeForTools(const QString& path);

// The option that hands a tool the key through a file, so that it stands on no command line.
[[nodiscard]] QString KeyFileArgument(const QString& keyFile);

// The option that has wav2voq or wav2jov write the signal-to-noise figures of the streams it
// encodes into `file`.
[[nodiscard]] QString ReportArgument(const QString& file);

// What that report says (tools/common/quality_report.h): the stream's figure in dB, or a
// container's lowest, and each of a container's tracks' (none: silent).
struct QualityReport {
    std::optional<double> snrDb;
    bool container = false;
    QList<std::optional<double>> tracks;
    int streams = 1; // of every track together
};
// The report in `bytes`; none when they are no such report.
[[nodiscard]] std::optional<QualityReport> ParseQualityReport(const QByteArray& bytes);

// How wav2voq and wav2jov encode: "-hq" (with `best` "-best", which brings the auto cutoff),
// and the streams' cutoff ("" the tools' default, "auto", or a number of Hz).
struct EncodeChoice {
    bool high = false;
    QString cutoff;
    bool best = false;
};

// The loop wav2voq writes into the stream.
struct StreamLoop {
    enum class Kind {
        FromWav, // the encoder takes the loop it finds in the WAV it reads, if any
        None,    // no loop even where the WAV has one
        Range,   // from start to end, in sample frames
    };
    Kind kind = Kind::FromWav;
    double start = 0;
    double end = 0;
};

// wav2voq: the WAV or AIFF file into one VOQ stream. channel: -1 as the source is, else
// wav2voq's channel mode 0 to 3.
[[nodiscard]] ToolCommand Wav2Voq(const QString& wav, const QString& voq, int channel, const StreamLoop& loop,
                                  const EncodeChoice& quality);

// voq2wav: one stream into a WAVE file; with passes > 0 its loop played out that many times,
// then a fade-out over fadeSeconds (0: none).
[[nodiscard]] ToolCommand Voq2Wav(const QString& voq, const QString& wav, int passes = 0,
                                  double fadeSeconds = 0);

// jov2voq: every stream of the container into `folder` (ending in "/"), where it runs.
[[nodiscard]] ToolCommand Jov2Voq(const QString& container, const QString& folder);
// The file name jov2voq gives the stream of (track, phrase), 0-based, of a container called
// containerName: StreamNameBase(containerName) + StreamNumber(track, phrase) + ".voq".
[[nodiscard]] QString Jov2VoqStreamName(const QString& containerName, int track = 0, int phrase = 0);
// The container's name less its last kJov2VoqNameCut characters (a shorter name is kept
// whole; a character beyond 16 bits is never cut in two).
[[nodiscard]] QString StreamNameBase(const QString& containerName);
// "TTPPP": the track as two digits, the phrase as three.
[[nodiscard]] QString StreamNumber(int track, int phrase);

// How wav2jov cuts the tracks into phrases.
struct Phrasing {
    enum class Kind {
        Whole,   // the tool's default
        Seconds, // every `seconds` seconds (at least 1)
        Markers, // at the markers of track 1, or of cueFile when it is set
    };
    Kind kind = Kind::Whole;
    int seconds = 0;
    QString cueFile; // the file whose markers count (the source of a resampled track 1)
};

// The list file line that names one input of a container tool: wav2jov takes the path as it
// is, voq2jov in double quotes.
[[nodiscard]] QString Wav2JovListLine(const QString& wav);
[[nodiscard]] QString Voq2JovListLine(const QString& voq);
// The bytes of a list file of one line, and of one of several lines (wav2jov: a track each,
// in their order).
[[nodiscard]] QByteArray ListFileBytes(const QString& line);
[[nodiscard]] QByteArray ListFileBytes(const QStringList& lines);

// wav2jov: the files of the list into a container at `output`, written under that name.
// loops[i] is track i + 1's, in its sample frames: a Range loop is carried by the stream of the
// phrase that holds its start; any other kind gives the track no loop.
[[nodiscard]] ToolCommand Wav2Jov(const QString& list, const QString& output, const Phrasing& phrasing,
                                  const EncodeChoice& quality, const QList<StreamLoop>& loops = {});
// What wav2jov said when it refused one of the inputs of its list (a later track longer or
// slower than the first, more tracks than a container holds, a file it cannot read): its
// "Error: TEXT  \"PATH\"" line, read from the end of its output. Empty when it refused none.
struct InputRefusal {
    QString text;  // "The file is longer than the first file (...); its end would be cut off."
    QString input; // the path as the list named it
};
[[nodiscard]] InputRefusal Wav2JovRefusal(const QStringList& lines);

// voq2jov: the streams of the list into a container; it always names it ".jov", whatever
// extension `output` has, and takes no key (it packs ready streams as they are).
[[nodiscard]] ToolCommand Voq2Jov(const QString& list, const QString& output);

} // namespace sondrel
