/*
 * Gathers the facts of one sound file into a FileProbe and renders that record as indented text or
 * as JSON. ProbeFile takes the kind from the path, rules out what is not a regular file, and hands
 * the record to the probe routine for that kind, which fills it in place. A FileError thrown on
 * the way ends up as the record's error text. ProbeText and ProbeJson only read the finished
 * record, and for one that is not Readable they give the error in place of the figures.
 */
#include "FileProbe.h"

#include "LoopShaping.h"
#include "loop/loop_seam.h"

#include "Funktionen.h"
#include "WavHeader.h"

#include "platform/audio/mp3_reader.h"
#include "platform/format/byte_order.h"
#include "playback/source.h"
#include "voq/voq_format.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace sondrel {

namespace {

// The header reader reports trouble as text in its result, so a problem is copied to the record
// and the format fields stay untouched.
void ProbeWave(FileProbe& p) {
    const WavFormat format = ReadWavFormat(p.path);
    if (!format.problem.isEmpty()) {
        p.error = format.problem;
        return;
    }
    const WavHeaderFields& h = format.fields;
    // The content can overrule the path here: a file named as WAV but holding AIFF is reported as
    // "aiff". Later tests go through IsWave, which accepts both.
    if (format.aiff) p.kind = QStringLiteral("aiff");
    p.channels = h.channels;
    p.sampleRate = h.sampleRate;
    p.bits = h.bitsPerSample;
    p.formatTag = h.formatTag;
    p.subformatTag = format.subformatTag;
    // What the file holds: a cut file is shorter than its header says.
    p.samples = format.frames;
    p.statedSamples = format.statedFrames;
    // The length follows the frames present, not the stated ones: 66150 frames at 44100 Hz give
    // 1.5 s. A zero rate skips the division, which would yield infinity or NaN.
    if (h.sampleRate > 0) p.seconds = static_cast<double>(format.frames) / h.sampleRate;
    p.cuePoints = format.cuePoints;
    p.loop = format.loop;
    // Loop points arrive wider than 32 bits. Capping keeps a huge value at 4294967295, where a
    // bare cast would wrap 4294967296 round to 0.
    const auto clamp = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
    };
    p.loopStart = clamp(format.loopStart);
    p.loopEnd = clamp(format.loopEnd);
    if (p.loop) p.loopSeamDb = SourceSeamDb(p.path);
}

// The validity check comes last, so an invalid file still leaves its figures in the record beside
// the error.
void ProbeMp3(FileProbe& p) {
    const audio::Mp3Info info = audio::ReadMp3Info(p.path.toStdString());
    p.channels = info.channels;
    p.sampleRate = static_cast<std::uint32_t>(info.sample_rate);
    p.bits = info.bits_per_sample;
    p.seconds = static_cast<double>(info.total_time);
    p.bitRate = info.bit_rate;
    p.vbr = info.vbr;
    p.copyright = info.copyright;
    if (!info.valid) p.error = QStringLiteral("is not a valid MP3 file");
}

void ProbeVoq(FileProbe& p) {
    const HeaderBlock b = ReadHeaderBlock(p.path);
    p.channels = b[voq::kOffChannels];
    p.bits = b[voq::kOffBitsPerSample];
    p.version = b[voq::kOffVersion];
    p.sampleRate = bytes::ReadBe32(b.data() + voq::kOffSampleRate);
    p.samples = bytes::ReadBe32(b.data() + voq::kOffTotalSamples);
    if (p.sampleRate > 0) p.seconds = static_cast<double>(p.samples) / p.sampleRate;
    // Set before the marker check, so a record whose marker is wrong still carries the flag and
    // the raw header fields when the throw leaves this routine. ProbeFile catches it.
    p.headerBlock = true;
    if (bytes::ReadBe16(b.data() + voq::kOffStartMarker) != voq::kHeaderCtrlCode)
        throw FileError(p.path, QStringLiteral("holds no VOQ header"));
    const VoqSummary summary = ReadVoqSummary(p.path);
    p.loop = summary.loop;
    p.loopStart = summary.loopStart;
    p.loopEnd = summary.loopEnd;
    p.scrambled = summary.scrambled;
    // A scrambled stream gets no seam figure, nor does one for which StreamSeamOf returns nothing.
    // The text then drops the line and the JSON writes null.
    if (p.loop && !p.scrambled) {
        if (const std::optional<StreamSeam> seam = StreamSeamOf(p.path, QString())) p.loopSeamDb = seam->db;
    }
}

// Samples, rate, channels and length describe the first track only; the formats of the tracks are
// kept in trackFormats.
void ProbeJov(FileProbe& p) {
    const JovSummary summary = ReadJovSummary(p.path);
    p.tracks = summary.tracks;
    p.phrases = summary.phrases;
    p.trackFormats = summary.trackFormats;
    p.scrambled = summary.scrambled;
    p.samples = static_cast<std::int64_t>(summary.firstTrackSamples);
    p.sampleRate = summary.firstTrackRate;
    // Calling front() on an empty vector is undefined, so without track formats the channel count
    // keeps its initial value.
    if (!summary.trackFormats.empty()) p.channels = summary.trackFormats.front().channels;
    if (p.sampleRate > 0) p.seconds = static_cast<double>(p.samples) / p.sampleRate;
}

// A negative length stands for "not known"; 1.5 becomes "1.500 s".
QString Seconds(double seconds) {
    return seconds < 0 ? QStringLiteral("unknown") : QString::number(seconds, 'f', 3) + QStringLiteral(" s");
}

} // namespace

bool IsWave(const FileProbe& probe) {
    return probe.kind == QLatin1StringView("wav") || probe.kind == QLatin1StringView("aiff");
}

// Gives the count, then the positions in their stored order: 0 and 22050 become "2 (0, 22050)".
QString CuePointsText(const std::vector<std::uint32_t>& positions) {
    if (positions.empty()) return QStringLiteral("none");
    QStringList places;
    for (const std::uint32_t position : positions)
        places << QString::number(position);
    return QStringLiteral("%1 (%2)").arg(positions.size()).arg(places.join(QStringLiteral(", ")));
}

QString KindOfPath(const QString& path) {
    return QString::fromStdString(playback::KindOfPath(path.toStdString()));
}

FileProbe ProbeFile(const QString& path) {
    FileProbe p;
    p.path = path;
    p.kind = KindOfPath(path);
    const QFileInfo info(path);
    // The order of these tests picks the message: a folder would also fail the regular file test
    // below, but is named as a folder first.
    if (!info.exists()) {
        p.error = QStringLiteral("does not exist");
        return p;
    }
    if (info.isDir()) {
        p.error = QStringLiteral("is a folder");
        return p;
    }
    if (!FileExists(path)) {
        p.error = QStringLiteral("is not a regular file");
        return p;
    }
    p.bytes = FileSizeOf(path);
    try {
        if (p.kind == QLatin1StringView("wav") || p.kind == QLatin1StringView("aiff"))
            ProbeWave(p);
        else if (p.kind == QLatin1StringView("mp3"))
            ProbeMp3(p);
        else if (p.kind == QLatin1StringView("voq"))
            ProbeVoq(p);
        else if (p.kind == QLatin1StringView("jov"))
            ProbeJov(p);
        else
            p.error =
                QStringLiteral("is of no kind the converter reads (.wav, .aif, .aifc, .mp3, .voq, .jov)");
    } catch (const FileError& error) {
        // The record names the file already: the reason alone.
        p.error = QString::fromLocal8Bit(error.what());
        // Cuts the quoted path off the front of the message, so "a.voq": holds no VOQ header keeps
        // only the reason. A message that starts otherwise is kept whole.
        const QString named = u'"' + error.path() + QStringLiteral("\": ");
        if (p.error.startsWith(named)) p.error = p.error.mid(named.size());
    }
    return p;
}

QString ProbeText(const FileProbe& p) {
    QStringList lines;
    lines << u'"' + PrintableText(p.path) + QStringLiteral("\":");
    const auto add = [&](const char* name, const QString& value) {
        // Both values go into one arg() call, so a "%1" inside a value, such as a file name in an
        // error, is not taken for a placeholder.
        lines << QStringLiteral("  %1: %2").arg(QLatin1StringView(name), value);
    };
    if (!p.Readable()) {
        add("error", PrintableText(p.error));
        return lines.join(u'\n');
    }
    add("kind", p.kind.toUpper());
    add("size", QString::number(p.bytes) + QStringLiteral(" bytes"));
    if (p.kind == QLatin1StringView("jov")) {
        add("tracks", QString::number(p.tracks));
        add("phrases", QString::number(p.phrases));
        QStringList formats;
        for (const JovSummary::Track& t : p.trackFormats)
            formats << QStringLiteral("%1 Hz %2 ch").arg(t.sampleRate).arg(t.channels);
        add("track formats", formats.join(QStringLiteral(", ")));
        add("length of track 1", Seconds(p.seconds));
    } else {
        add("sample rate", QString::number(p.sampleRate) + QStringLiteral(" Hz"));
        add("channels", QString::number(p.channels));
        add("bits", QString::number(p.bits));
        // A negative count means unknown and is left out. A cut file shows both figures, such as
        // "1000 (the header states 4000)".
        if (p.samples >= 0)
            add("samples",
                p.statedSamples > p.samples
                    ? QStringLiteral("%1 (the header states %2)").arg(p.samples).arg(p.statedSamples)
                    : QString::number(p.samples));
        add("length", Seconds(p.seconds));
    }
    if (p.kind == QLatin1StringView("mp3")) {
        // Shown in thousands, so 128000 reads as 128 kbit/s; the JSON keeps the full figure.
        add("bit rate", QString::number(p.bitRate / 1000) + QStringLiteral(" kbit/s"));
        add("variable bit rate", p.vbr ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    if (p.kind == QLatin1StringView("voq") || IsWave(p))
        add("loop",
            p.loop ? QStringLiteral("%1 to %2").arg(p.loopStart).arg(p.loopEnd) : QStringLiteral("none"));
    if (p.loopSeamDb) add("loop seam", QString::fromStdString(loop::SeamFigureText(*p.loopSeamDb)));
    if (IsWave(p)) add("cue points", CuePointsText(p.cuePoints));
    if (p.kind == QLatin1StringView("voq") || p.kind == QLatin1StringView("jov"))
        add("scrambled", p.scrambled ? QStringLiteral("yes") : QStringLiteral("no"));
    return lines.join(u'\n');
}

// Unknown samples or seconds leave their key out, while a missing loop or seam is written as null.
// Path and error go in unchanged, without the PrintableText step of the text form.
QJsonObject ProbeJson(const FileProbe& p) {
    QJsonObject o;
    o[QStringLiteral("file")] = p.path;
    o[QStringLiteral("kind")] = p.kind;
    if (!p.Readable()) {
        o[QStringLiteral("error")] = p.error;
        return o;
    }
    // JSON numbers are doubles, which hold whole numbers exactly up to 2 to the power 53.
    o[QStringLiteral("bytes")] = static_cast<double>(p.bytes);
    o[QStringLiteral("sample_rate")] = static_cast<double>(p.sampleRate);
    o[QStringLiteral("channels")] = p.channels;
    // ProbeJov sets no bit depth, so the key is left out for that kind.
    if (p.kind != QLatin1StringView("jov")) o[QStringLiteral("bits")] = p.bits;
    if (p.samples >= 0) o[QStringLiteral("samples")] = static_cast<double>(p.samples);
    if (p.seconds >= 0) o[QStringLiteral("seconds")] = p.seconds;
    if (p.kind == QLatin1StringView("mp3")) {
        o[QStringLiteral("bit_rate")] = static_cast<double>(p.bitRate);
        o[QStringLiteral("vbr")] = p.vbr;
    }
    if (IsWave(p)) {
        // Present only when the header promises more than the file holds, so the key itself marks
        // a cut file.
        if (p.statedSamples > p.samples)
            o[QStringLiteral("stated_samples")] = static_cast<double>(p.statedSamples);
        QJsonArray cues;
        for (const std::uint32_t position : p.cuePoints)
            cues.append(static_cast<double>(position));
        o[QStringLiteral("cue_points")] = cues;
    }
    if (p.kind == QLatin1StringView("voq") || IsWave(p)) {
        if (p.loop) {
            o[QStringLiteral("loop_start")] = static_cast<double>(p.loopStart);
            o[QStringLiteral("loop_end")] = static_cast<double>(p.loopEnd);
        } else {
            o[QStringLiteral("loop_start")] = QJsonValue::Null;
            o[QStringLiteral("loop_end")] = QJsonValue::Null;
        }
        // Rounded to one decimal: -23.46 becomes -234.6, then -235, then -23.5. Both branches are
        // spelled as QJsonValue because the conditional needs one common type.
        o[QStringLiteral("loop_seam_db")] =
            p.loopSeamDb ? QJsonValue(std::round(*p.loopSeamDb * 10) / 10) : QJsonValue(QJsonValue::Null);
    }
    if (p.kind == QLatin1StringView("jov")) {
        o[QStringLiteral("tracks")] = p.tracks;
        o[QStringLiteral("phrases")] = p.phrases;
        QJsonArray formats;
        for (const JovSummary::Track& t : p.trackFormats)
            formats.append(QJsonObject{{QStringLiteral("sample_rate"), static_cast<double>(t.sampleRate)},
                                       {QStringLiteral("channels"), t.channels}});
        o[QStringLiteral("track_formats")] = formats;
    }
    if (p.kind == QLatin1StringView("voq") || p.kind == QLatin1StringView("jov"))
        o[QStringLiteral("scrambled")] = p.scrambled;
    return o;
}

} // namespace sondrel
