// One conversion job: the route of the chosen source and target run over every file of the
// settings snapshot. The class is the one entry of the window, the console front end and
// the tests; its parts live in files of their own: the runner (ConversionJob.cpp: the file
// loop, log lines, cancel checkpoints, placement of outputs), the temporary WAV pipeline
// (JobPipeline.cpp), the tool step (JobToolStep.cpp), the routes by source (WavRoutes.cpp,
// Mp3Routes.cpp, VoqRoutes.cpp, JovRoutes.cpp) and the container splitting
// (ContainerSplit.cpp). It talks to its program only through JobHost, so it runs without a
// window too.
#pragma once

#include "JobHost.h"
#include "JobSettings.h"
#include "OutputFile.h"
#include "OutputPlan.h"
#include "StreamSummary.h"
#include "ToolCommands.h"
#include "WavHeader.h"

#include "platform/audio/bass.h"
#include "platform/audio/mp3_reader.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace sondrel {

struct StreamSeam;

inline constexpr DWORD kPipelineChunkBytes = 80004;    // bytes pulled through the mixer per call
inline constexpr std::int64_t kCopyBlockBytes = 8194;  // ProgressCopy's block
inline constexpr qint64 kReportBytes = 1 << 20;        // an encoder's quality report, at most
inline constexpr std::int64_t kJovMinimumBytes = 6144; // a header sector and at least two more
inline constexpr std::int64_t kJovSectorBytes = 2048;  // JOV files are whole sectors
inline constexpr qsizetype kShortPathBytes = 62;       // longer source paths are copied for the VOQ encoder
inline constexpr qsizetype kShortTempPathBytes = 49;   // longer temporary WAV paths become "1.wav"
inline constexpr char kStagedWav[] = "1.wav";          // the VOQ encoder's copy or resampled input

// Message of an audio-library error code, as the log shows it after the call name.
[[nodiscard]] QString BassErrorText(int code);
// What the system said behind a "Create file error!" (`fileError`, an errno, as
// BASS_ErrorGetFileError gives it): " (the disk is full)" and the like, or empty.
[[nodiscard]] QString FileErrorReason(int code, int fileError);

// How the files of a job ended, for the line a cancelled job ends with.
struct JobCounts {
    int total = 0;
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    int stopped = 0;        // cancelled while being converted
    bool cancelled = false; // files were stopped or left untouched by a cancel
    [[nodiscard]] int NotStarted() const { return total - converted - skipped - failed - stopped; }
};
// " Cancelled: 2 of 16 converted, 14 not started"; skipped, failed, stopped and files not
// started are named only when there are any.
[[nodiscard]] QString CancelledCountsText(const JobCounts& counts);
// The text of a tool's "<tool>: warning: <text>" line, without the path of the file it was
// given when the text starts with one of `arguments`.
[[nodiscard]] QString ToolWarningText(const QString& line, const QStringList& arguments);
// The log's words for an encoder's quality report: "SNR 33.0 dB", a container's "SNR 18.2 dB
// (the lowest of 4 streams; tracks 18.2 dB, 21.0 dB)", "silent, no SNR".
[[nodiscard]] QString QualityLine(const QualityReport& report);

class ConversionJob {
  public:
    ConversionJob(JobHost& host, JobSettings settings, JobPaths paths);
    ~ConversionJob();
    ConversionJob(const ConversionJob&) = delete;
    ConversionJob& operator=(const ConversionJob&) = delete;

    // Runs the route of (source index, target text) to its end or to a cancel.
    // False when the pair has no route; a line says so.
    bool Run();

    // For a front end that runs several jobs at once: it opens the audio-library instance
    // before the jobs and closes it after them, so no job opens or closes it.
    void UseSharedAudioInstance() { sharedInstance_ = true; }

    // The destination after the job: with "Use source directory" the last file's folder.
    [[nodiscard]] const QString& DestinationFolder() const { return destination_; }
    // How the job's files ended, after Run.
    [[nodiscard]] const JobCounts& Counts() const { return counts_; }

    // Routes, by source: WavRoutes.cpp, Mp3Routes.cpp, VoqRoutes.cpp, JovRoutes.cpp.
    void WAV_to_VOQ();
    void WAV_to_JOV();
    void MP3_to_VOQ();
    void MP3_to_WAV();
    void MP3_to_JOV();
    void VOQ_to_WAV();
    void VOQ_to_JOV();
    void JOV_to_VOQ();
    void JOV_to_WAV();

    // One log line for an audio-library failure: text (ending in ":") and the code's message.
    void Error(const QString& text, int code);

    // How a route writes its lines: with or without the start line, full skip texts
    // (" -> Skiped!") or short ones, the overwrite question's path quoted or bare.
    struct RouteStyle {
        bool startLine = true;
        bool fullSkipTexts = true;
        bool quotedOverwritePath = true;
        // False: the route asks about each output it writes (MayWrite) instead of the loop
        // asking about the file's one output path.
        bool checkOutputPath = true;
    };

    // The current file of the loop.
    struct FileItem {
        int index = 0;
        QString source;     // may be replaced by a temporary file for the following steps
        QString fileName;   // name part of the listed path
        QString shownName;  // how the log names the source: fileName, or the listed path when
                            // another source of the run has the same name
        QString outputName; // fileName with the route's extension
        QString outputPath; // destination folder + outputName
        QStringList notes;  // lines logged after the file's converted line
    };
    // The same line for a failure with the current file, named after the message.
    // `fileError` is the errno behind a BASS_ERROR_CREATE; -1 takes the layer's for its last call.
    void Error(const QString& text, int code, const FileItem& file, int fileError = -1);

    // What a route's steps made of one file.
    enum class FileOutcome {
        Converted, // closing step: bars, " successfully converted!", cancel checkpoint
        Failed,    // its own line is logged; the job goes on with the next file
        StopJob,   // cancelled inside a step: the job ends at once
        Skipped,   // every output was already there and kept; its lines are logged
    };

    struct Pipeline {
        QString stepText;
        QString source;
        QString output;
        DWORD sampleRate = 44100;
        DWORD channels = 2;
        DWORD formatFlag = BASS_ENCODE_FP_16BIT; // 0: the mixer's own 32-bit float
        bool toolFollows = true;                 // the pipeline fills the first half of the file's share
        bool instancePerFile = false;            // BASS_Init and BASS_Free around this file
        DWORD sourceRate = 0;                    // with sourceChannels, for the room check; 0: unknown
        DWORD sourceChannels = 0;
    };

    struct ToolStep {
        QString stepText;
        ToolCommand command;
        bool show = false;
        QString expectedOutput;   // must exist afterwards, written by this run
        bool jovOutput = false;   // and be a whole JOV file
        bool resetStepBar = true; // step bar 0 before the launch
        int stepBarAfter = 100;
        // For a run that failed: the reason in the job's words, read from the tool's last
        // lines (the input wav2jov refused, named as the log names it), in place of the exit
        // status and those lines; an empty text keeps them.
        std::function<QString(const QStringList& lastLines)> failureText;
    };

    enum class PipelineResult { Done, Failed, Cancelled };

    // One source made ready for wav2jov.
    struct JovTrack {
        QString wav;              // what the list names: the source, a staged link or a temporary WAV
        std::int64_t frames = -1; // sample frames of that WAV; -1 unknown
        QString markerSource;     // the file whose markers count, when not the WAV itself
        StreamLoop loop{StreamLoop::Kind::None}; // its stream's loop, in frames of that WAV
    };

  protected:
    // The text in double quotes, as the log names a file.
    [[nodiscard]] static QString Quoted(const QString& text);
    // A list setting's value as the audio layer takes it: a rate, a channel count or a format flag.
    [[nodiscard]] static DWORD ListValue(const ListSetting& list, int index);

    // The runner (ConversionJob.cpp): the skeleton the routes share.
    void Log(const QString& rest); // "[" time "]" rest; rest starts with its blank
    // The line for a failure thrown by a step of the file; `listed` is the file as the job
    // got it (an unreadable listed file "can't be read").
    void LogThrown(const FileItem& file, const QString& listed, const std::exception& error);
    void LogStartLines(const RouteStyle& style);
    // The file loop: the checks of every file, then steps, then the closing step.
    // A FileError or other failure thrown by a step becomes one line, the file's temporary
    // files are removed and the job goes on.
    void ForEachFile(const QString& outputExtension, const RouteStyle& style,
                     const std::function<FileOutcome(FileItem&)>& steps);
    // Counts how a file (or a combined container) ended.
    void Count(FileOutcome outcome);
    // Registers a temporary file of the current file, removed when the file fails.
    void AddTemporaryFile(const QString& path);
    // The overwrite question for one output: true when it is not there or may be replaced;
    // false after the skip line for a kept one.
    [[nodiscard]] bool MayWrite(const FileItem& file, const QString& path, const RouteStyle& style);
    // The overwrite question for an output that is there; a Yes lets FinishOutput replace it.
    [[nodiscard]] bool AskOverwrite(const QString& path, const RouteStyle& style);
    // Gives a finished output its final path through place: replacing only what the user
    // agreed to replace, else only where nothing is (an output that appeared meanwhile is
    // asked about as at the start). False, with its line logged, when it did not take the name.
    [[nodiscard]] bool PlaceOutput(const FileItem& file, const QString& path,
                                   const std::function<PlaceResult(bool replace)>& place);
    // PlaceOutput for a finished file of a tool; it is removed when it did not take the name.
    [[nodiscard]] bool FinishOutput(const FileItem& file, const QString& written, const QString& path);
    // After a cancel between the outputs of one file: the line saying how many were written;
    // the file's temporary files go.
    void LogStoppedAfter(const FileItem& file, int written, int total, const char* unit);
    void SetStep(int percent);
    void SetOverall(int percent);
    [[nodiscard]] int OverallPercent(double filesDone) const;

    // The temporary WAV pipeline (JobPipeline.cpp).
    // BASS_Init; a failure is logged as "BASS_Init:" and the instance closed again.
    bool OpenInstance();
    void CloseInstance();
    [[nodiscard]] PipelineResult RunPipeline(const FileItem& file, const Pipeline& pipeline);
    // Whether the output's file system has room for what the mixer will write; logs why not.
    [[nodiscard]] bool RoomForPipeline(const FileItem& file, const Pipeline& pipeline, DWORD stream);
    // The pipeline from the file's source into a temporary 16-bit WAV, a tool step after it.
    // `format`, when given, is the source's: the step then checks first that its WAV fits.
    [[nodiscard]] PipelineResult TemporaryWav(const FileItem& file, const QString& stepText,
                                              const QString& output, DWORD rate, DWORD channels,
                                              bool instancePerFile, const WavFormat* format = nullptr);
    [[nodiscard]] static FileOutcome FromPipeline(PipelineResult result);

    // The tool step (JobToolStep.cpp).
    // Runs the tool; true when it started, exited with 0 and wrote its output. Logs the
    // file as not converted otherwise (with the tool's last lines when it was hidden).
    [[nodiscard]] bool RunToolStep(const FileItem& file, const ToolStep& step);
    // Logs a warning about the file ("<name>: warning: <text>": converted, but not all is well)
    // and adds it to the file's "warnings" fact.
    void Warn(const FileItem& file, const QString& text);
    // A tool step whose output is meant for the file's output path, then the move there.
    [[nodiscard]] FileOutcome OutputToolStep(const FileItem& file, const ToolStep& step);
    // The tool step of the two container routes that write through the list file: `command`
    // makes the tool's command from the list file and the output it is to write. With
    // `loopSeam` the seam of the looped stream it wrote is logged.
    [[nodiscard]] FileOutcome
    ContainerStep(const FileItem& file, const QString& listLine,
                  const std::function<ToolCommand(const QString& list, const QString& output)>& command,
                  bool loopSeam = false);
    // The same with a list of several lines (a track each); `failureText` as ToolStep's.
    [[nodiscard]] FileOutcome
    ContainerStep(const FileItem& file, const QStringList& listLines,
                  const std::function<ToolCommand(const QString& list, const QString& output)>& command,
                  const std::function<QString(const QStringList& lastLines)>& failureText,
                  bool loopSeam = false);
    // The loop tools the settings ask for (none: nothing happens) on the WAV an encoder is to
    // read and its loop: both become what the encoder is given. False, with the file's line,
    // when the file fails.
    [[nodiscard]] bool ApplyLoopTools(const FileItem& file, QString& wav, StreamLoop& loop);
    // The line and the record's facts of a written stream's loop and seam; `phrase` (from 1)
    // names the phrase of a container of several that carries it, 0 for none.
    void LogLoopSeam(const FileItem& file, const StreamSeam& seam, int phrase = 0);
    [[nodiscard]] static QString LoopSeamLine(const QString& name, const StreamSeam& seam, int phrase);
    // WAV2VOQ on the WAV with the channel and loop options; sampleCount is asked only for a loop.
    // `resampledRate` is the rate of a WAV the pipeline made from the source, 0 for the
    // source itself or a copy of it.
    [[nodiscard]] FileOutcome Wav2VoqStep(const FileItem& file, const QString& wav,
                                          const std::function<double()>& sampleCount,
                                          double resampledRate = 0);
    // The whole-file loop for the WAV the VOQ encoder reads; none, with a line, when the
    // sample count is unknown.
    [[nodiscard]] StreamLoop WholeFileLoop(const FileItem& file, double sampleCount);
    // WAV2JOV's phrasing for the "Phrases:" choice; `markerSource` is the file whose markers
    // count when the WAV it encodes is a resampled copy, else empty.
    [[nodiscard]] Phrasing JovPhrasing(const QString& markerSource);
    // How WAV2VOQ and WAV2JOV encode for a "Quality:" index and the streams' cutoff.
    [[nodiscard]] EncodeChoice Quality(int qualityIndex) const;
    // VOQ2WAV of `voq` into `wav`, its loop played out as the settings ask when `playLoop`.
    [[nodiscard]] ToolCommand DecodeCommand(const QString& voq, const QString& wav,
                                            bool playLoop = true) const;
    // A file of the temporary folder that holds the key, readable by this user only; made at
    // the first tool of a file and removed when the file is done. Empty, with the file's
    // line, when it cannot be written.
    [[nodiscard]] QString KeyFile(const FileItem& file);
    void RemoveKeyFile();
    // The encoder's quality report at `reportPath`: its line in the log and its facts
    // ("snr_db", a container's "track_snr_db"); nothing when the tool wrote none.
    void ReportQuality(const FileItem& file, const QString& reportPath);
    // Copies with the step bar and its label; throws FileError.
    void ProgressCopy(const QString& source, const QString& destination);
    // Writes the list file (a line an input) into the temporary folder and returns its path.
    [[nodiscard]] QString WriteListFile(const QStringList& lines);
    // A path a tool or a list file cannot take safely goes in as a link (or a copy) of that
    // name in the temporary folder; any other path goes in as it is.
    [[nodiscard]] QString SafeInput(const QString& path, const QString& stagedName);
    // Where a tool writes an output meant for path: its name in the temporary folder, or the
    // staged name where that is not safe for a tool. Only the finished file then takes path
    // (FinishOutput), so a failed run loses nothing that was there.
    [[nodiscard]] QString ToolOutput(const QString& path, const QString& stagedName) const;
    [[nodiscard]] QString ToolPath(const QString& tool) const { return paths_.toolFolder + tool; }
    [[nodiscard]] bool ShowTool() const { return host_.ShowCommandBox(); }

    // WAV sources (WavRoutes.cpp).
    // False, with the file's line, for a WAVE or AIFF source whose data holds no sample.
    [[nodiscard]] bool UsableSource(const FileItem& file, const WavFormat& format);
    // The warning for a WAVE or AIFF source that holds fewer samples than its header says.
    void WarnIfCut(const FileItem& file, const WavFormat& format);
    [[nodiscard]] bool ResamplableSource(const FileItem& file, const WavFormat& format);
    // The name of a WAV or AIFF source's resampled copy in the temporary folder.
    [[nodiscard]] static QString TemporaryWavName(const FileItem& file, const WavFormat& format);
    // The source's own loop for a WAV made from it at `rate` with `sampleCount` frames (the
    // encoder finds it itself in the source or a copy); the encoder's own choice without one.
    [[nodiscard]] StreamLoop SourceLoop(const FileItem& file, double rate, double sampleCount);
    // The loop a container made of the source at `rate` with `sampleCount` frames keeps: the
    // source's own as SourceLoop gives it, or None (with a warning for a loop that does not lie
    // in the file).
    [[nodiscard]] StreamLoop ContainerLoop(const FileItem& file, double rate, double sampleCount);
    // Phrases cut at markers follow a loop the loop tools moved or found: a WAVE of no samples
    // at `rate` with a cue point at every marker of the source (WAVE cue points and sampler loop
    // starts, AIFF markers) at that rate, those at the source loop's start or end (`given`, a
    // Range or not) moved to the new loop's. Gives its path.
    [[nodiscard]] QString LoopMarkerWave(const FileItem& file, double rate, const StreamLoop& given,
                                         const StreamLoop& loop);
    // A WAVE or AIFF source as a track of a container at `rate` (0: its own): checked, and
    // when `prepare` resampled or staged where the encoder needs it, with the marker source.
    [[nodiscard]] FileOutcome WavTrack(const FileItem& file, DWORD rate, bool prepare, JovTrack& made);

    // MP3 sources (Mp3Routes.cpp).
    // The MP3 reader's view of the source; false, with the route's line, when it is no MP3.
    [[nodiscard]] bool CheckMp3(const FileItem& file, audio::Mp3Info& info);
    [[nodiscard]] DWORD Mp3Channels(const audio::Mp3Info& info) const;
    // An MP3 source as a track of a container at `rate` (0: its own): checked, and when
    // `prepare` decoded into a temporary WAV.
    [[nodiscard]] FileOutcome Mp3Track(const FileItem& file, DWORD rate, bool prepare, JovTrack& made);

    // Container splitting (ContainerSplit.cpp).
    // JOV2VOQ's output for the stream of (track, phrase), 0-based, in the temporary folder.
    [[nodiscard]] QString Jov2VoqOutput(const QString& container, int track = 0, int phrase = 0) const;
    // The container as JOV2VOQ gets it: staged as "1.<ext>" when its name or the name
    // of the tool's output could not be passed safely.
    [[nodiscard]] QString Jov2VoqInput(const FileItem& file);
    // JOV2VOQ on the container in the temporary folder; its expected output is the first stream.
    [[nodiscard]] ToolStep Jov2VoqStep(const QString& input, const QString& stepText) const;
    // JOV2VOQ on the file's container, every stream registered as a temporary file. `input`
    // receives the container as the splitter got it, `summary` its tracks and phrases.
    [[nodiscard]] bool SplitContainer(const FileItem& file, QString& input, JovSummary& summary);

    // A route's work on one source of a container: its checks (a refusal logs the file's own
    // line and gives Failed) and, when `prepare`, the WAV of its track in `made`.
    using TrackStep = std::function<FileOutcome(const FileItem& file, bool prepare, JovTrack& made)>;
    // Files combined into one container, a track each (ContainerCombine.cpp): every file of
    // the job (JobSettings::combineName), in the list's order, checked and made ready by
    // `step`, then wav2jov over them all. The job counts one item, the container; its
    // "sources" fact tells of each source.
    void CombineFiles(const RouteStyle& style, const TrackStep& step);
    // The names of the temporary files of track `index` of a combined container: "02-", or
    // empty for a container of its own.
    [[nodiscard]] QString TrackPrefix(const FileItem& file) const;

    // JOV sources (JovRoutes.cpp).
    // Every stream of the container, as VOQ files (moved) or WAVE files (decoded).
    [[nodiscard]] FileOutcome EachStream(FileItem& file, const RouteStyle& style, bool toWav);
    // One WAVE file per track with its phrases joined.
    [[nodiscard]] FileOutcome TrackWaves(FileItem& file, const RouteStyle& style);
    // VOQ2WAV of one stream into `output`, the step bar set to `stepAfter` when it is done;
    // its loop played out as the settings ask when `playLoop`.
    [[nodiscard]] bool DecodeStream(const FileItem& file, const QString& voq, const QString& output,
                                    int stepAfter, bool playLoop = true);
    // After the first stream of a container of several: what was left out, as a note.
    void NoteLeftOut(FileItem& file, const QString& container, bool toWav);

    JobHost& host_;
    JobSettings settings_;
    JobPaths paths_;
    QString destination_;
    OutputPlan plan_;        // of the job's files, made before the first is converted
    QStringList shownNames_; // of the job's files
    int fileCount_ = 0;
    int stepPercent_ = 0; // where SetStep put the step bar last
    JobCounts counts_;
    QStringList warnings_;   // of the current file
    bool keyProven_ = false; // the current file's container was checked against the key
    bool sharedInstance_ = false;
    QStringList temporaryFiles_;
    QString keyFile_;                  // the current file's key file, while it exists
    QString lastLine_;                 // the rest of the last line logged
    QSet<QString> mayReplace_;         // outputs of the current file the user agreed to replace
    RouteStyle style_;                 // of the running route
    std::vector<unsigned char> chunk_; // one pipeline buffer for the whole job
};

} // namespace sondrel
