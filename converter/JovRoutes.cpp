// The routes from JOV sources: the first stream, every stream, or one WAVE per track with
// its phrases joined, as VOQ or WAV files.
#include "ConversionJob.h"

#include "Funktionen.h"
#include "WaveJoin.h"

#include <QFile>
#include <QFileInfo>

namespace sondrel {

namespace {

// "3 tracks x 4 phrases"
QString StreamsText(const JovSummary& summary) {
    // Each count gets its own plural ending, as in "1 track x 4 phrases".
    return QStringLiteral("%1 track%2 x %3 phrase%4")
        .arg(summary.tracks)
        .arg(summary.tracks == 1 ? "" : "s")
        .arg(summary.phrases)
        .arg(summary.phrases == 1 ? "" : "s");
}

} // namespace

// Tells the user what a first-stream conversion did not take. Three tracks with four phrases are
// 12 streams, so the note speaks of 11 left out. Both routes call it only after the first stream
// was converted.
void ConversionJob::NoteLeftOut(FileItem& file, const QString& container, bool toWav) {
    JovSummary summary;
    try {
        summary = ReadJovSummary(container);
    } catch (const FileError&) {
        return; // the splitter took it; without its header there is nothing to tell
    }
    if (summary.Streams() <= 1) return;
    file.notes.append(
        QStringLiteral(" %1 holds %2 streams (%3): only the first was converted, %4 left out (Streams: %5 "
                       "converts them)")
            .arg(Quoted(file.shownName))
            .arg(summary.Streams())
            .arg(StreamsText(summary))
            .arg(summary.Streams() - 1)
            .arg(toWav ? QStringLiteral("\"each\" or \"tracks\"") : QStringLiteral("\"each\"")));
}

// Decodes one VOQ as part of a longer sequence. The step bar is not reset but moves on to
// stepAfter, which must therefore grow from call to call within a file.
bool ConversionJob::DecodeStream(const FileItem& file, const QString& voq, const QString& output,
                                 int stepAfter, bool playLoop) {
    ToolStep step;
    step.stepText = QStringLiteral("Converting to WAV...");
    step.command = DecodeCommand(voq, output, playLoop);
    step.show = false;
    step.expectedOutput = output;
    step.resetStepBar = false;
    step.stepBarAfter = stepAfter;
    return RunToolStep(file, step);
}

// Splits the container once, then takes the resulting VOQ files track by track and, within a
// track, phrase by phrase. The first failure ends the file, and streams already written stay.
// Existing targets the user keeps are counted separately and are no failure.
ConversionJob::FileOutcome ConversionJob::EachStream(FileItem& file, const RouteStyle& style, bool toWav) {
    QString input;
    JovSummary summary;
    if (!SplitContainer(file, input, summary)) return FileOutcome::Failed;

    const int total = summary.Streams();
    int written = 0, kept = 0, done = 0;
    for (int t = 0; t < summary.tracks; ++t) {
        for (int p = 0; p < summary.phrases; ++p) {
            // The name is worked out again from the input and the two indices, and has to agree
            // with what the splitter wrote.
            const QString voq = Jov2VoqOutput(input, t, p);
            const QString target = StreamOutputPath(destination_, file.fileName, t, p,
                                                    toWav ? QStringLiteral("wav") : QStringLiteral("voq"));
            // Kept streams count as done too, otherwise the bar would stop short of its end. The
            // fifth of 12 streams brings it to 41.
            ++done;
            const int step = static_cast<int>(100 * done / total);
            if (!MayWrite(file, target, style)) {
                ++kept;
                // No later step needs the VOQ of a kept stream, so its space is freed at once.
                QFile::remove(voq);
                continue;
            }
            if (toWav) {
                // A staged name can be shared by the streams because each one is moved to its
                // target before the next is decoded.
                const QString output = ToolOutput(target, QLatin1StringView(kStagedWav));
                AddTemporaryFile(output);
                const bool converted =
                    DecodeStream(file, voq, output, step) && FinishOutput(file, output, target);
                QFile::remove(voq);
                if (!converted) return FileOutcome::Failed;
            } else {
                if (!FinishOutput(file, voq, target)) return FileOutcome::Failed;
                // No tool runs for a VOQ target, so the bar, which RunToolStep would otherwise
                // move, is set by hand.
                SetStep(step);
            }
            ++written;
            // The split counts as the first half of the file and the streams as the second. For
            // file index 2 with 3 of 12 streams done, the position is 2.625 files.
            SetOverall(OverallPercent(file.index + 0.5 + 0.5 * done / total));
            host_.PumpEvents();
            // Not asked after the last stream: the file is complete by then and should be reported
            // as converted.
            if (done < total && host_.CancelRequested()) {
                LogStoppedAfter(file, written, total, "streams");
                return FileOutcome::StopJob;
            }
        }
    }
    // Nothing was written and nothing failed, so each target was an existing file that was kept.
    if (written == 0) return FileOutcome::Skipped;
    // Reads "12 streams written", or "9 of 12 streams written" when some were kept.
    file.notes.append(QStringLiteral(" %1: %2%3 streams written (%4)")
                          .arg(Quoted(file.shownName))
                          .arg(written)
                          .arg(kept > 0 ? QStringLiteral(" of %1").arg(total) : QString())
                          .arg(StreamsText(summary)));
    return FileOutcome::Converted;
}

// Writes one WAVE per track: decodes the track's phrases one after another, joins them in a staged
// file and moves that to the target. Whether a target may be written is asked before its phrases
// are decoded, so no work is spent on a track that is kept.
ConversionJob::FileOutcome ConversionJob::TrackWaves(FileItem& file, const RouteStyle& style) {
    QString input;
    JovSummary summary;
    if (!SplitContainer(file, input, summary)) return FileOutcome::Failed;

    const int total = summary.Streams();
    int written = 0, kept = 0, done = 0;
    for (int t = 0; t < summary.tracks; ++t) {
        // A single track takes the normal output path; several need names of their own, or each
        // would overwrite the one before.
        const QString target =
            summary.tracks == 1 ? file.outputPath : TrackOutputPath(destination_, file.outputName, t);
        if (!MayWrite(file, target, style)) {
            ++kept;
            // The phrases of a kept track count as done, so the progress of later tracks comes out
            // right.
            done += summary.phrases;
            continue;
        }
        QStringList parts;
        for (int p = 0; p < summary.phrases; ++p) {
            const QString voq = Jov2VoqOutput(input, t, p);
            QString part = voq;
            // Swaps the last three letters of the path, which relies on the splitter's names
            // ending in "voq".
            part.replace(part.size() - 3, 3, QStringLiteral("wav"));
            AddTemporaryFile(part);
            ++done;
            // The phrases are joined end to end: a loop played out would move every later one.
            const bool decoded =
                DecodeStream(file, voq, part, static_cast<int>(100 * done / total), /*playLoop=*/false);
            QFile::remove(voq);
            if (!decoded) return FileOutcome::Failed;
            parts.append(part);
            host_.PumpEvents();
        }
        host_.SetLabel(Label::CurrentState, QStringLiteral("Joining phrases..."));
        // One name serves the tracks in turn: FinishOutput takes the joined file before the next
        // track writes it again.
        const QString staged = paths_.tempFolder + QStringLiteral("track.wav");
        AddTemporaryFile(staged);
        // Joining long tracks takes time; the callback keeps the window responsive meanwhile.
        const JoinedWave joined = JoinPhraseWaves(parts, staged, [this] { host_.PumpEvents(); });
        if (joined.loopsLeftOut > 0)
            file.notes.append(
                QStringLiteral(" %1 keeps the loop of its first looped phrase only: a WAVE file "
                               "holds one, %2 more left out")
                    .arg(Quoted(QFileInfo(target).fileName()))
                    .arg(joined.loopsLeftOut));
        // Removed before the next track is decoded, so the temporary folder holds the decoded
        // phrases of one track at a time.
        for (const QString& part : std::as_const(parts))
            QFile::remove(part);
        if (!FinishOutput(file, staged, target)) return FileOutcome::Failed;
        ++written;
        SetOverall(OverallPercent(file.index + 0.5 + 0.5 * done / total));
        // Cancelling takes effect between tracks, never between phrases, so no track is left with
        // some of its phrases missing.
        if (t + 1 < summary.tracks && host_.CancelRequested()) {
            LogStoppedAfter(file, written, summary.tracks, "tracks");
            return FileOutcome::StopJob;
        }
    }
    if (written == 0) return FileOutcome::Skipped;
    // With one of three tracks kept, this reads "2 of 3 tracks written, each with its 4 phrases
    // joined".
    file.notes.append(QStringLiteral(" %1: %2%3 track%4 written%5 its %6 phrase%7 joined")
                          .arg(Quoted(file.shownName))
                          .arg(written)
                          .arg(kept > 0 ? QStringLiteral(" of %1").arg(summary.tracks) : QString())
                          .arg(summary.tracks == 1 ? "" : "s")
                          .arg(written == 1 ? " with" : ", each with")
                          .arg(summary.phrases)
                          .arg(summary.phrases == 1 ? "" : "s"));
    return FileOutcome::Converted;
}

// Converts JOV files to VOQ, either the first stream with a single tool run or each stream through
// EachStream.
void ConversionJob::JOV_to_VOQ() {
    RouteStyle style{/*startLine=*/false, /*fullSkipTexts=*/false, /*quotedOverwritePath=*/false};
    // "tracks" joins decoded samples, which a VOQ target cannot take: it writes every stream.
    const bool first = ValueAt(kStreamsList, settings_.jovStreamsIndex) == kStreamsFirst;
    // The single output path is written only for the first stream. The other modes derive their
    // targets later and ask MayWrite about each one.
    style.checkOutputPath = first;
    host_.OfferCommandBox();
    LogStartLines(style);
    ForEachFile(QStringLiteral("voq"), style, [&](FileItem& file) {
        if (!first) return EachStream(file, style, /*toWav=*/false);
        const QString input = Jov2VoqInput(file);
        const ToolStep step = Jov2VoqStep(input, QStringLiteral("Converting..."));
        AddTemporaryFile(step.expectedOutput);
        const FileOutcome outcome = OutputToolStep(file, step);
        // Comes after the step, so a failed file gets no advice about streams left out.
        if (outcome == FileOutcome::Converted) NoteLeftOut(file, input, /*toWav=*/false);
        return outcome;
    });
}

// Converts JOV files to WAV. "each" and "tracks" have their own methods; the first stream goes
// through a temporary VOQ in two tool runs.
void ConversionJob::JOV_to_WAV() {
    RouteStyle style{/*startLine=*/false, /*fullSkipTexts=*/false, /*quotedOverwritePath=*/false};
    const int streams = ValueAt(kStreamsList, settings_.jovStreamsIndex);
    style.checkOutputPath = streams == kStreamsFirst;
    host_.OfferCommandBox();
    LogStartLines(style);
    ForEachFile(QStringLiteral("wav"), style, [&](FileItem& file) {
        if (streams == kStreamsEach) return EachStream(file, style, /*toWav=*/true);
        if (streams == kStreamsTracks) return TrackWaves(file, style);
        const QString input = Jov2VoqInput(file);
        const QString voq = Jov2VoqOutput(input);
        AddTemporaryFile(voq);
        ToolStep first = Jov2VoqStep(input, QStringLiteral("Converting a temporary VOQ file..."));
        // The two runs share the step bar: extraction fills it to 50, and DecodeStream carries on
        // from there to 100.
        first.stepBarAfter = 50;
        if (!RunToolStep(file, first)) return FileOutcome::Failed;
        SetOverall(OverallPercent(file.index + 0.5));
        // The one point between the two runs where a cancel can stop the file before decoding
        // starts.
        if (host_.CancelRequested()) return FileOutcome::StopJob;

        const QString output = ToolOutput(file.outputPath, QLatin1StringView(kStagedWav));
        AddTemporaryFile(output);
        const bool converted =
            DecodeStream(file, voq, output, /*stepAfter=*/100) && FinishOutput(file, output, file.outputPath);
        // The temporary VOQ has served its purpose whether or not the decoding worked.
        QFile::remove(voq);
        if (converted) NoteLeftOut(file, input, /*toWav=*/true);
        return converted ? FileOutcome::Converted : FileOutcome::Failed;
    });
}

} // namespace sondrel
