/*
 * Turns typed settings into ToolCommand values and reads back two things the tools say; it starts
 * no process and touches no file itself. Each builder fills in the tool, its arguments and the
 * path the run is going to write, so the expected output name is known before the run. The key and
 * report options are not among those arguments: takesKey and reportsQuality only mark the runs
 * that accept them, and KeyFileArgument and ReportArgument make their text. On the way back,
 * ParseQualityReport reads an encoder's JSON figures and Wav2JovRefusal picks the refused input
 * out of the output lines.
 */
#include "ToolCommands.h"

#include "Funktionen.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace sondrel {

namespace {

// A loop position as wav2voq reads it: the shortest decimal text, up to 15 digits.
QString PositionText(double frames) {
    // The 'g' format drops trailing zeros, so 1000.0 becomes "1000" while 2500.5 keeps its
    // fraction.
    return QString::number(frames, 'g', 15);
}

QStringList QualityArguments(const EncodeChoice& quality) {
    QStringList arguments;
    // best wins when both flags are set, so the two options never appear together; the cutoff is
    // independent of either.
    if (quality.best) {
        arguments.append(QStringLiteral("-best"));
    } else if (quality.high) {
        arguments.append(QStringLiteral("-hq"));
    }
    if (!quality.cutoff.isEmpty()) arguments.append(QStringLiteral("-cutoff=") + quality.cutoff);
    return arguments;
}

// A figure of the report: a number, or null for a silent stream; false for anything else.
bool ReadFigure(const QJsonValue& value, std::optional<double>& figure) {
    if (value.isNull()) {
        figure.reset();
        return true;
    }
    // A missing key arrives as an undefined value, neither null nor a number, so it fails here and
    // is not mistaken for a silent stream.
    if (!value.isDouble()) return false;
    figure = value.toDouble();
    return true;
}

} // namespace

bool UnsafeForTools(const QString& path) {
    // The limit counts UTF-8 bytes, not characters: 130 letters "ä" make 260 bytes and are
    // refused, and 259 bytes is the longest path that passes.
    return path.contains(u'\n') || path.contains(u'\r') || path.contains(u'"') || HasKeptBytes(path) ||
           path.toUtf8().size() >= kToolPathLimitBytes;
}

QString KeyFileArgument(const QString& keyFile) {
    return QStringLiteral("-keyfile=") + keyFile;
}

QString ReportArgument(const QString& file) {
    return QStringLiteral("-report=") + file;
}

std::optional<QualityReport> ParseQualityReport(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject top = document.object();
    QualityReport report;
    if (!document.isObject() || !ReadFigure(top.value(QLatin1StringView("snr_db")), report.snrDb))
        return std::nullopt;
    if (!top.contains(QLatin1StringView("tracks"))) return report;
    report.container = true;
    // The default of 1 stands for a single stream's report; a container starts from 0 and adds up
    // the phrases of each track.
    report.streams = 0;
    for (const QJsonValue& track : top.value(QLatin1StringView("tracks")).toArray()) {
        std::optional<double> figure;
        // One unreadable track voids the whole report, so tracks never loses an entry and its
        // indexes stay those of the file.
        if (!ReadFigure(track.toObject().value(QLatin1StringView("snr_db")), figure)) return std::nullopt;
        report.tracks.append(figure);
        report.streams +=
            static_cast<int>(track.toObject().value(QLatin1StringView("phrases")).toArray().size());
    }
    return report;
}

ToolCommand Wav2Voq(const QString& wav, const QString& voq, int channel, const StreamLoop& loop,
                    const EncodeChoice& quality) {
    ToolCommand command;
    command.tool = QStringLiteral("wav2voq");
    command.arguments = {wav, voq};
    // Only a negative channel leaves the option out; 0 is a mode of its own and gives "-ch0".
    if (channel >= 0) command.arguments.append(QStringLiteral("-ch%1").arg(channel));
    switch (loop.kind) {
    case StreamLoop::Kind::FromWav:
        break;
    case StreamLoop::Kind::None:
        command.arguments.append(QStringLiteral("-noloop"));
        break;
    case StreamLoop::Kind::Range:
        command.arguments.append(QStringLiteral("-lps") + PositionText(loop.start));
        command.arguments.append(QStringLiteral("-lpe") + PositionText(loop.end));
        break;
    }
    command.arguments += QualityArguments(quality);
    command.reportsQuality = true;
    command.written = voq;
    return command;
}

ToolCommand Voq2Wav(const QString& voq, const QString& wav, int passes, double fadeSeconds) {
    ToolCommand command;
    command.tool = QStringLiteral("voq2wav");
    command.arguments = {voq, wav};
    // Without passes the fade is ignored too, whatever fadeSeconds says.
    if (passes > 0) {
        command.arguments.append(QStringLiteral("-loops=%1").arg(passes));
        if (fadeSeconds > 0)
            command.arguments.append(QStringLiteral("-fade=") + QString::number(fadeSeconds, 'f', 3));
    }
    command.written = wav;
    return command;
}

QString StreamNameBase(const QString& containerName) {
    // The cut counts UTF-16 units: "music.jov" gives "music". It can split a surrogate pair, hence
    // the check that follows, which leaves an uncut name alone.
    QString base = DropLastChars(containerName, kJov2VoqNameCut);
    // jov2voq drops whole characters: one whose second half would go goes whole.
    if (base.size() < containerName.size() && !base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    return base;
}

QString StreamNumber(int track, int phrase) {
    // The widths are minimums: track 3, phrase 12 gives "03012", but phrase 1000 would lengthen
    // the text, not be cut.
    return QString::asprintf("%02d%03d", track, phrase);
}

QString Jov2VoqStreamName(const QString& containerName, int track, int phrase) {
    return StreamNameBase(containerName) + StreamNumber(track, phrase) + QStringLiteral(".voq");
}

ToolCommand Jov2Voq(const QString& container, const QString& folder) {
    ToolCommand command;
    command.tool = QStringLiteral("jov2voq");
    command.arguments = {container};
    command.workingDirectory = folder;
    // The parts are joined without a separator, so folder must end in "/": "/tmp/a/" and
    // "music.jov" give "/tmp/a/music00000.voq".
    command.written = folder + Jov2VoqStreamName(QFileInfo(container).fileName());
    return command;
}

QString Wav2JovListLine(const QString& wav) {
    return wav;
}

QString Voq2JovListLine(const QString& voq) {
    return u'"' + voq + u'"';
}

QByteArray ListFileBytes(const QString& line) {
    return ListFileBytes(QStringList{line});
}

QByteArray ListFileBytes(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

ToolCommand Wav2Jov(const QString& list, const QString& output, const Phrasing& phrasing,
                    const EncodeChoice& quality, const QList<StreamLoop>& loops) {
    ToolCommand command;
    command.tool = QStringLiteral("wav2jov");
    command.arguments = {list, output};
    switch (phrasing.kind) {
    case Phrasing::Kind::Whole:
        break;
    case Phrasing::Kind::Seconds:
        command.arguments.append(QStringLiteral("-sec=%1").arg(std::max(1, phrasing.seconds)));
        break;
    case Phrasing::Kind::Markers:
        command.arguments.append(QStringLiteral("-marker"));
        if (!phrasing.cueFile.isEmpty())
            command.arguments.append(QStringLiteral("-cuefile=") + phrasing.cueFile);
        break;
    }
    command.arguments += QualityArguments(quality);
    for (qsizetype t = 0; t < loops.size(); ++t) {
        const StreamLoop& loop = loops[t];
        // Skipped entries still count in t, so later loops keep their own track's number.
        if (loop.kind != StreamLoop::Kind::Range) continue;
        // Track 1's in the short form.
        const QString track = t == 0 ? QString() : QStringLiteral("%1:").arg(t + 1);
        // Positions are rounded to whole frames, halves away from zero: a second track's loop from
        // 1000.4 to 2000.5 becomes "-loop=2:1000-2001".
        command.arguments.append(QStringLiteral("-loop=%1%2-%3")
                                     .arg(track)
                                     .arg(std::llround(loop.start))
                                     .arg(std::llround(loop.end)));
    }
    command.reportsQuality = true;
    command.written = output;
    return command;
}

InputRefusal Wav2JovRefusal(const QStringList& lines) {
    const QLatin1StringView lead("Error: ");
    const QLatin1StringView gap("  \"");
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->startsWith(lead) || !line->endsWith(u'"')) continue;
        // The first gap ends the text, so a path that itself contains two spaces and a quote stays
        // whole. The last character, the closing quote, is left out of input.
        const qsizetype at = line->indexOf(gap, lead.size());
        if (at < 0) continue;
        return {line->mid(lead.size(), at - lead.size()),
                line->mid(at + gap.size(), line->size() - at - gap.size() - 1)};
    }
    return {};
}

ToolCommand Voq2Jov(const QString& list, const QString& output) {
    ToolCommand command;
    command.tool = QStringLiteral("voq2jov");
    command.arguments = {list, output};
    command.takesKey = false;
    // The result is found under this name, not under output, when output has another extension.
    command.written = ChangeExtension(output, QStringLiteral("jov"));
    return command;
}

} // namespace sondrel
