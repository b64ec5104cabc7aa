// Many sources into one container, a track each, in the list's order: every source checked
// as its own route would check it (each refusal named), then each made ready for the encoder
// (resampled, decoded or staged), then one wav2jov run over the list of them, cut into the
// phrases of the first.
#include "ConversionJob.h"

#include "Funktionen.h"
#include "OutputPlan.h"

#include "jov/jov_format.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace sondrel {

// A container's tracks are all made ready before the one encoder run, so their temporary files lie
// side by side in one folder. The number keeps two sources of the same name apart: index 1 gives
// "02-", index 99 gives "100-".
QString ConversionJob::TrackPrefix(const FileItem& file) const {
    return CombinesFiles(settings_) ? QString::asprintf("%02d-", file.index + 1) : QString();
}

// The container takes the place of the loop's single file: one output, one overwrite question, one
// count. Once the total is set to 1, each way out calls finish exactly once, directly or through
// fail, and a new early return has to do the same or the container is counted as not started.
void ConversionJob::CombineFiles(const RouteStyle& style, const TrackStep& step) {
    const QStringList files = settings_.files; // the snapshot the job works on
    const int n = static_cast<int>(files.size());
    // The sources, not the container, divide the overall bar: with 4 of them OverallPercent(1)
    // gives 25, although the job counts one item.
    fileCount_ = n;
    counts_ = JobCounts{};
    if (n == 0) return;
    counts_.total = 1;

    FileItem container;
    container.source = files.front();
    // The first source alone decides the folder; the others may lie elsewhere.
    if (settings_.useSourceDirectory)
        destination_ = WithTrailingBackslash(QFileInfo(NamedSource(settings_, 0)).absolutePath());
    container.outputName = CombinedOutputName(settings_);
    container.fileName = container.shownName = container.outputName;
    container.outputPath = WithTrailingBackslash(destination_) + container.outputName;
    host_.SetLabel(Label::TrackCount, QStringLiteral("1 of 1"));
    host_.SetLabel(Label::CurrentState, QStringLiteral("Checking file..."));

    // What the record tells of each source, in track order: a refused one its own status
    // and line, every other one the container's status.
    struct Source {
        QString refusal;
        QStringList warnings;
    };
    // Both vectors run parallel to the list and get their full size here, so index i is track i +
    // 1 in either, also for sources over the track limit, which still get their record.
    std::vector<Source> sources(static_cast<std::size_t>(n));
    std::vector<JovTrack> tracks(static_cast<std::size_t>(n));
    QList<int> refused;
    // A source's own refusal outweighs the container's outcome. When track 2 was refused and the
    // job is then cancelled, its record says "failed" with the message, while the others say
    // "cancelled".
    const auto finish = [&](FileOutcome outcome) {
        const char* status = outcome == FileOutcome::Converted ? "converted"
                             : outcome == FileOutcome::Skipped ? "skipped"
                             : outcome == FileOutcome::StopJob ? "cancelled"
                                                               : "failed";
        QJsonArray records;
        for (int i = 0; i < n; ++i) {
            const Source& source = sources[static_cast<std::size_t>(i)];
            QJsonObject record{{QStringLiteral("track"), i + 1},
                               {QStringLiteral("status"), source.refusal.isEmpty()
                                                              ? QLatin1StringView(status)
                                                              : QLatin1StringView("failed")}};
            if (!source.refusal.isEmpty()) record.insert(QStringLiteral("message"), source.refusal);
            if (!source.warnings.isEmpty())
                record.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(source.warnings));
            records.append(record);
        }
        host_.Fact(QStringLiteral("sources"), records);
        // Unlike ForEachFile, this removes them after a success too: the prepared tracks serve
        // only the encoder run, which is over by now.
        for (const QString& temporary : std::as_const(temporaryFiles_))
            QFile::remove(temporary);
        temporaryFiles_.clear();
        RemoveKeyFile();
        Count(outcome);
    };
    const auto fail = [&](const QString& why) {
        Log(u' ' + Quoted(container.shownName) + QStringLiteral(" could not be converted! (") + why + u')');
        finish(FileOutcome::Failed);
    };

    // Tested before any question or tool. Indices count from 0, so the first source too many has
    // index JOV_MAX_TRACKS and would be track JOV_MAX_TRACKS + 1.
    if (n > JOV_MAX_TRACKS) {
        for (int i = JOV_MAX_TRACKS; i < n; ++i)
            sources[static_cast<std::size_t>(i)].refusal =
                QStringLiteral("a container holds at most %1 tracks").arg(JOV_MAX_TRACKS);
        fail(QStringLiteral("%1 files, and a container holds at most %2 tracks: %3 would be track %4")
                 .arg(n)
                 .arg(JOV_MAX_TRACKS)
                 .arg(Quoted(shownNames_.value(JOV_MAX_TRACKS)))
                 .arg(JOV_MAX_TRACKS + 1));
        return;
    }
    // One output means one entry to ask for, the first.
    if (const QString problem = plan_.Problem(0); !problem.isEmpty()) {
        Log(problem);
        finish(FileOutcome::Failed);
        return;
    }
    // Both are needed long after this question: PlaceOutput looks up a Yes in mayReplace_, and
    // asks again in style_ if the container's path gets occupied during the run.
    mayReplace_.clear();
    style_ = style;
    if (!MayWrite(container, container.outputPath, style)) {
        finish(FileOutcome::Skipped);
        return;
    }
    temporaryFiles_.clear();
    warnings_.clear();
    keyProven_ = false;

    // Every source is checked, so that one run names every refusal; after the first, no
    // more work goes into making the others ready.
    const QString skipped = style.fullSkipTexts ? QStringLiteral(" -> Skiped!") : QString();
    for (int i = 0; i < n; ++i) {
        FileItem file;
        file.index = i;
        file.source = files[i];
        file.fileName = QFileInfo(NamedSource(settings_, i)).fileName();
        file.shownName = shownNames_.value(i, file.fileName);
        file.outputName = container.outputName;
        file.outputPath = container.outputPath;
        host_.SetLabel(Label::Tracks, QStringLiteral("%1 -> %2 (track %3 of %4)")
                                          .arg(file.fileName, container.outputName)
                                          .arg(i + 1)
                                          .arg(n));
        // Warnings from this position on belong to the source at hand. With two from earlier
        // tracks and one new, only index 2 is copied and given the name.
        const qsizetype warned = warnings_.size();
        // A bad source and a thrown error both leave this as it is and so count as refusals.
        FileOutcome outcome = FileOutcome::Failed;
        if (const QString problem = SourceProblem(file.source); !problem.isEmpty()) {
            Log(u' ' + Quoted(file.shownName) + u' ' + problem + skipped);
        } else {
            try {
                outcome = step(file, refused.isEmpty(), tracks[static_cast<std::size_t>(i)]);
            } catch (const std::exception& error) {
                LogThrown(file, files[i], error);
            }
        }
        // The record names the source: its warnings without its name, the log's with it.
        Source& source = sources[static_cast<std::size_t>(i)];
        for (qsizetype w = warned; w < warnings_.size(); ++w) {
            source.warnings.append(warnings_[w]);
            warnings_[w] = Quoted(file.shownName) + QStringLiteral(": ") + warnings_[w];
        }
        if (warnings_.size() > warned)
            host_.Fact(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings_));
        if (outcome == FileOutcome::StopJob) {
            finish(outcome);
            return;
        }
        if (outcome != FileOutcome::Converted) {
            // The reason is taken from the last line logged, so a step that does not convert its
            // source must log why as its final line. Trimming drops the blank that each line
            // starts with.
            source.refusal = lastLine_.trimmed();
            refused.append(i);
        }
        host_.PumpEvents();
        // Not asked after the last source: of 3 files, a cancel is seen here after the first and
        // second only.
        if (host_.CancelRequested() && i + 1 < n) {
            finish(FileOutcome::StopJob);
            return;
        }
    }
    // Refusals of tracks 2, 4 and 5 give "track 2, ..., could not be converted, nor 2 more"; the
    // lines of all three are in the log already.
    if (!refused.isEmpty()) {
        const int first = refused.front();
        fail(QStringLiteral("track %1, %2, could not be converted%3")
                 .arg(first + 1)
                 .arg(Quoted(shownNames_.value(first)))
                 .arg(refused.size() > 1 ? QStringLiteral(", nor %1 more").arg(refused.size() - 1)
                                         : QString()));
        return;
    }

    // The encoder's refusal of one input names the file as its list gave it: the log names the source.
    const auto failureText = [&](const QStringList& lastLines) {
        const InputRefusal refusal = Wav2JovRefusal(lastLines);
        for (int i = 0; i < n && !refusal.input.isEmpty(); ++i) {
            if (tracks[static_cast<std::size_t>(i)].wav != refusal.input) continue;
            Log(u' ' + Quoted(shownNames_.value(i)) + QStringLiteral(" could not be converted! (") +
                refusal.text + u')');
            sources[static_cast<std::size_t>(i)].refusal = lastLine_.trimmed();
            return QStringLiteral("track %1, %2: %3")
                .arg(i + 1)
                .arg(Quoted(shownNames_.value(i)), refusal.text);
        }
        return QString();
    };
    // The order of these lines is the order of the tracks.
    QStringList lines;
    for (const JovTrack& track : tracks)
        lines.append(Wav2JovListLine(track.wav));
    host_.SetLabel(Label::Tracks, QStringLiteral("%1 files -> %2").arg(n).arg(container.outputName));
    const FileOutcome outcome = ContainerStep(
        container, lines,
        [&](const QString& list, const QString& output) {
            QList<StreamLoop> loops;
            // Tracks without a loop add their entry too, else the loops would shift against the
            // lines of the list.
            for (const JovTrack& track : tracks)
                loops.append(track.loop);
            return Wav2Jov(list, output, JovPhrasing(tracks.front().markerSource),
                           Quality(settings_.jovQualityIndex), loops);
        },
        failureText,
        /*loopSeam=*/std::any_of(tracks.cbegin(), tracks.cend(), [](const JovTrack& t) {
            // One looped track is enough for the seam to be logged.
            return t.loop.kind == StreamLoop::Kind::Range;
        }));
    if (outcome != FileOutcome::Converted) {
        finish(outcome);
        return;
    }
    // wav2jov fills a shorter track up with silence to the first one's length. Said before the
    // container's line, which closes its record.
    const std::int64_t length = tracks.front().frames;
    for (int i = 1; i < n; ++i) {
        const std::int64_t frames = tracks[static_cast<std::size_t>(i)].frames;
        // A length of -1 is unknown and compares with nothing. With 48000 frames in track 1, a
        // track of 44100 is reported as "44100 of 48000 samples"; a longer one is not mentioned.
        if (frames >= 0 && length >= 0 && frames < length)
            Log(QStringLiteral(" %1: track %2, %3, is shorter than track 1 (%4 of %5 samples): silence fills "
                               "the rest")
                    .arg(Quoted(container.shownName))
                    .arg(i + 1)
                    .arg(Quoted(shownNames_.value(i)))
                    .arg(frames)
                    .arg(length));
    }
    QStringList named;
    for (int i = 0; i < n; ++i)
        named.append(Quoted(shownNames_.value(i)));
    // ForEachFile's closing step does not run for a container, so the bars are filled here.
    SetStep(100);
    SetOverall(100);
    Log(u' ' + Quoted(container.shownName) +
        QStringLiteral(" successfully converted! (%1 track%2: %3)")
            .arg(n)
            .arg(n == 1 ? "" : "s")
            .arg(named.join(QStringLiteral(", "))));
    finish(FileOutcome::Converted);
}

} // namespace sondrel
