// What the converter knows of one file before it converts it: kind, sample format, length,
// loop and cue points, tracks and phrases, scrambling. The information panel renders it and
// sondrel-cli --probe prints it, so the window and the console always tell the same.
#pragma once

#include "StreamSummary.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace sondrel {

struct FileProbe {
    QString path;
    QString kind;  // "wav", "aiff", "mp3", "voq" or "jov"; empty when the extension names none
    QString error; // why the file could not be read; empty when it was
    std::int64_t bytes = -1;
    int channels = 0;
    std::uint32_t sampleRate = 0;    // Hz
    std::int64_t samples = -1;       // per channel; -1 when unknown
    double seconds = -1;             // play time; -1 when unknown
    int bits = 0;                    // bits per sample
    std::int64_t statedSamples = -1; // WAV/AIFF: what the header states; more than `samples` when cut off
    std::uint16_t formatTag = 0;     // WAV: the format tag
    std::uint16_t subformatTag = 0;  // WAV: an extensible format's sub-format, else the format tag
    std::vector<std::uint32_t> cuePoints; // WAV: cue points (AIFF: markers), ascending sample frames
    int version = 0;                      // VOQ: the version byte
    bool headerBlock = false; // VOQ: the first 44 bytes were read; their fields are set even when the
                              // stream header behind them is not whole (`error` then says so)
    bool copyright = false;   // MP3
    std::int64_t bitRate = 0; // MP3: bits per second, the average of a variable rate
    bool vbr = false;
    bool loop = false;           // VOQ: the header's loop entry; WAV/AIFF: the forward loop a stream keeps
    std::uint32_t loopStart = 0; // samples
    std::uint32_t loopEnd = 0;   // samples, as the stream holds it (WAV/AIFF: the first after the loop)
    // The loop's seam figure in dB (see loop/loop_seam.h): a WAVE's or AIFF's on its frames, a
    // VOQ stream's on the frames it decodes to (not for a scrambled one); nothing without a loop.
    std::optional<double> loopSeamDb;
    int tracks = 0; // JOV
    int phrases = 0;
    std::vector<JovSummary::Track> trackFormats;
    bool scrambled = false;

    [[nodiscard]] bool Readable() const { return error.isEmpty(); }
};

// The kind a source file's extension names (.wav, .aif/.aiff/.aifc, .mp3, .voq, .jov/.bin), or "".
[[nodiscard]] QString KindOfPath(const QString& path);
// Reads what there is to know; a file that cannot be read gives its error.
[[nodiscard]] FileProbe ProbeFile(const QString& path);
// A WAVE or AIFF file's probe.
[[nodiscard]] bool IsWave(const FileProbe& probe);
// "none", or the count and the places: "3 (100, 2000, 44100)".
[[nodiscard]] QString CuePointsText(const std::vector<std::uint32_t>& positions);
// The probe as lines of "name: value" text, and as one JSON object.
[[nodiscard]] QString ProbeText(const FileProbe& probe);
[[nodiscard]] QJsonObject ProbeJson(const FileProbe& probe);

} // namespace sondrel
