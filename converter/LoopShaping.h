// The loop tools of a conversion to VOQ: the loop of the WAV that wav2voq encodes found in a
// region, its points fitted, its seam crossfaded (into a copy of that WAV), each said in a log
// line and in the facts of the file's record; and the seam figure of the stream that was
// written, measured on its decoded frames (what a game plays).
#pragma once

#include "JobSettings.h"
#include "ToolCommands.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace playback {
struct LoopShape;
} // namespace playback

namespace sondrel {

struct ShapedLoop {
    StreamLoop loop;   // what wav2voq is told
    QString wav;       // what it encodes: the WAV given, or the crossfaded copy
    QStringList lines; // what was done, each to follow the source's quoted name and ": "
    QJsonObject facts; // the same for the file's record
    QString error;     // not empty: the file fails with it
};

// Whether the settings ask for any loop tool.
[[nodiscard]] bool LoopToolsAsked(const JobSettings& settings);

// Applies the loop tools to `wav` and its loop (kind FromWav: the loop the WAV carries); a
// crossfade writes its frames to `crossfadedWav` as 16-bit PCM.
[[nodiscard]] ShapedLoop ShapeLoop(const QString& wav, const StreamLoop& loop, const JobSettings& settings,
                                   const QString& crossfadedWav);

// How the player shapes a loop for listening, so that Play gives what the settings would write.
[[nodiscard]] playback::LoopShape AuditionShape(const JobSettings& settings);

struct StreamSeam {
    std::int64_t start = 0, end = 0; // the loop, in frames
    int rate = 0;
    double db = 0;
};
// The seam of the loop a WAVE or AIFF file carries (the one a stream made of it keeps), from
// the frames near it only; nothing for a file without one or that cannot be read.
[[nodiscard]] std::optional<double> SourceSeamDb(const QString& wav);

// The seam of the VOQ stream at `voq` (scrambled with `key`, or not); nothing for a stream
// without a loop or one that cannot be decoded.
[[nodiscard]] std::optional<StreamSeam> StreamSeamOf(const QString& voq, const QString& key);

// The seam of the first looped stream of each track of a container, its loop in frames of the
// track (the phrases before it counted in), and which phrase of how many carries it; nothing
// for a track without one, and no tracks for a container that cannot be read.
struct ContainerSeam {
    StreamSeam seam;
    int phrase = 0; // from 0
    int phrases = 0;
};
[[nodiscard]] std::vector<std::optional<ContainerSeam>> ContainerSeamsOf(const QString& jov,
                                                                         const QString& key);

} // namespace sondrel
