// Container splitting: jov2voq on a JOV source in the temporary folder, its streams known
// from the header before it runs so that every one of them goes with the file.
#include "ConversionJob.h"

#include "Funktionen.h"

#include <QFile>
#include <QFileInfo>

namespace sondrel {

// JOV2VOQ writes the container's streams into its working folder, the temporary folder,
// named after the container less its last four characters.
QString ConversionJob::Jov2VoqOutput(const QString& container, int track, int phrase) const {
    return paths_.tempFolder + Jov2VoqStreamName(QFileInfo(container).fileName(), track, phrase);
}

QString ConversionJob::Jov2VoqInput(const FileItem& file) {
    if (!UnsafeForTools(file.source) && !UnsafeForTools(Jov2VoqOutput(file.source))) return file.source;
    const QString staged = paths_.tempFolder + QStringLiteral("1.") + QFileInfo(file.source).suffix();
    QFile::remove(staged);
    AddTemporaryFile(staged);
    if (!QFile::link(QFileInfo(file.source).absoluteFilePath(), staged)) ProgressCopy(file.source, staged);
    return staged;
}

ConversionJob::ToolStep ConversionJob::Jov2VoqStep(const QString& input, const QString& stepText) const {
    ToolStep step;
    step.stepText = stepText;
    step.command = Jov2Voq(input, paths_.tempFolder);
    step.show = ShowTool();
    step.expectedOutput = step.command.written;
    return step;
}

bool ConversionJob::SplitContainer(const FileItem& file, QString& input, JovSummary& summary) {
    input = Jov2VoqInput(file);
    ToolStep step = Jov2VoqStep(input, QStringLiteral("Converting a temporary VOQ file..."));
    step.stepBarAfter = 0;
    // The header tells which files the splitter will write, so that all of them go with
    // the file whatever happens; a header it cannot read, the splitter reports itself.
    bool known = false;
    try {
        summary = ReadJovSummary(input);
        known = true;
        for (int t = 0; t < summary.tracks; ++t)
            for (int p = 0; p < summary.phrases; ++p)
                AddTemporaryFile(Jov2VoqOutput(input, t, p));
    } catch (const FileError&) {
    }
    if (!RunToolStep(file, step)) return false;
    if (!known) summary = ReadJovSummary(input);
    SetOverall(OverallPercent(file.index + 0.5));
    return true;
}

} // namespace sondrel
