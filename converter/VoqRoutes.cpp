// The routes from VOQ sources: decoded to WAV, multiplexed into a JOV container.
#include "ConversionJob.h"

#include "Funktionen.h"

namespace sondrel {

void ConversionJob::VOQ_to_WAV() {
    const RouteStyle style{/*startLine=*/false, /*fullSkipTexts=*/false, /*quotedOverwritePath=*/false};
    LogStartLines(style);
    ForEachFile(QStringLiteral("wav"), style, [&](FileItem& file) {
        const QString input = SafeInput(file.source, QStringLiteral("1.voq"));
        const QString output = ToolOutput(file.outputPath, QLatin1StringView(kStagedWav));
        AddTemporaryFile(output);
        ToolStep step;
        step.stepText = QStringLiteral("Converting...");
        step.command = DecodeCommand(input, output);
        step.show = false;
        step.expectedOutput = output;
        return OutputToolStep(file, step);
    });
}

void ConversionJob::VOQ_to_JOV() {
    const RouteStyle style;
    host_.OfferCommandBox();
    LogStartLines(style);
    const QString extension = settings_.jovExtension.toLower();
    ForEachFile(extension, style, [&](FileItem& file) {
        const QString input = SafeInput(file.source, QStringLiteral("1.voq"));
        // A looped stream's seam as the container carries it, as on the other routes.
        bool looped = false;
        try {
            looped = ReadVoqSummary(file.source).loop;
        } catch (const FileError&) {
            // voq2jov says what it makes of a stream without a header
        }
        return ContainerStep(file, Voq2JovListLine(input), Voq2Jov, /*loopSeam=*/looped);
    });
}

} // namespace sondrel
