// The routes from VOQ sources: decoded to WAV, multiplexed into a JOV container.
#include "ConversionJob.h"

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
        return ContainerStep(file, Voq2JovListLine(input), Voq2Jov);
    });
}

} // namespace sondrel
