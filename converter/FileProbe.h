// What the converter knows of one file before it converts it: kind, sample format, length,
// loop, tracks and phrases, scrambling. The information panel and sondrel-cli --probe read
// a file through the same readers (WAVE/AIFF chunks, the MP3 reader, the VOQ header and the
// JOV summary), so the window and the console always tell the same.
#pragma once

#include "StreamSummary.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <vector>

namespace sondrel {

struct FileProbe {
    QString path;
    QString kind;  // "wav", "aiff", "mp3", "voq" or "jov"; empty when the extension names none
    QString error; // why the file could not be read; empty when it was
    std::int64_t bytes = -1;
    int channels = 0;
    std::uint32_t sampleRate = 0; // Hz
    std::int64_t samples = -1;    // per channel; -1 when unknown
    double seconds = -1;          // play time; -1 when unknown
    int bits = 0;                 // bits per sample
    std::int64_t bitRate = 0;     // MP3: bits per second, the average of a variable rate
    bool vbr = false;
    bool loop = false;
    std::uint32_t loopStart = 0; // samples
    std::uint32_t loopEnd = 0;   // samples, as the stream holds it
    int tracks = 0;              // JOV
    int phrases = 0;
    std::vector<JovSummary::Track> trackFormats;
    bool scrambled = false;

    [[nodiscard]] bool Readable() const { return error.isEmpty(); }
};

// The kind a source file's extension names (.wav, .aif/.aiff, .mp3, .voq, .jov/.bin), or "".
[[nodiscard]] QString KindOfPath(const QString& path);
// Reads what there is to know; a file that cannot be read gives its error.
[[nodiscard]] FileProbe ProbeFile(const QString& path);
// The probe as lines of "name: value" text, and as one JSON object.
[[nodiscard]] QString ProbeText(const FileProbe& probe);
[[nodiscard]] QJsonObject ProbeJson(const FileProbe& probe);

} // namespace sondrel
