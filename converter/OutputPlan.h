// Every output a job's files would write, worked out before the first file is converted: two
// files of one run that would write the same file must not both write it (the later one would
// silently replace the earlier one's result, or be asked about a file this run made), and an
// output that is the source itself would destroy the source. Both are refused whatever
// --overwrite or the user's answer to an overwrite question would say.
#pragma once

#include "JobSettings.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace sondrel {

// Where the stream (track, phrase) of a container goes when every stream is written: the
// folder, the container's name less four characters (as the splitter names its streams),
// the track as two digits and the phrase as three.
[[nodiscard]] QString StreamOutputPath(const QString& folder, const QString& containerName, int track,
                                       int phrase, const QString& extension);
// Where track t of a container goes as a WAVE file of its own: the name its first stream
// would take (outputName) less ".wav", then the track as two digits.
[[nodiscard]] QString TrackOutputPath(const QString& folder, const QString& outputName, int track);

// Whether the job's files go into one container, a track each: a combine name is set and the
// route is WAV or MP3 to JOV.
[[nodiscard]] bool CombinesFiles(const JobSettings& settings);
// Whether a combine name names a file: not empty, no folder, no control character.
[[nodiscard]] bool IsCombineName(const QString& name);
// The file name of that container: the name with the JOV page's extension, unless it ends in
// that extension already.
[[nodiscard]] QString CombinedOutputName(const JobSettings& settings);

// How a run's log names each source: its file name, or the path as listed when another source
// of the run has the same file name (a/x.wav and b/x.wav).
[[nodiscard]] QStringList ShownNames(const QStringList& files);

class OutputPlan {
  public:
    OutputPlan() = default;
    // The plan of the settings' files in their order; destination is the job's absolute
    // destination folder (used without "Use source directory").
    OutputPlan(const JobSettings& settings, const QString& destination);

    // The rest of the failure line of file index (after the time stamp), or empty when it may run.
    // Files combined into one container have one plan, file 0's: the container's.
    [[nodiscard]] QString Problem(int index) const;
    // The paths file index would write, in the order it writes them.
    [[nodiscard]] const QStringList& Outputs(int index) const;

  private:
    struct File {
        QStringList outputs;
        QString problem;
    };
    std::vector<File> files_;
};

} // namespace sondrel
