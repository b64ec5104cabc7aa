// The job runner: the route of the chosen pair over every file, the per-file checks and
// log lines, the overwrite question, the cancel checkpoints and the placement of finished
// outputs under their final names.
#include "ConversionJob.h"
#include "Descriptors.h"

#include "Funktionen.h"
#include "OutputFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>

namespace sondrel {

namespace {

// The folder part of a path, with its trailing "/".
QString FolderOf(const QString& path) {
    // The path is made absolute first, so a bare file name gives the program's current folder and
    // not an empty text.
    return WithTrailingBackslash(QFileInfo(path).absolutePath());
}

} // namespace

// Quotes inside the text are not escaped: this is wording for people, not for a command line.
QString ConversionJob::Quoted(const QString& text) {
    return u'"' + text + u'"';
}

DWORD ConversionJob::ListValue(const ListSetting& list, int index) {
    return static_cast<DWORD>(ValueAt(list, index));
}

// The destination is read from the member settings_, as the parameter has been moved from by then.
// This relies on settings_ being declared before destination_ in the class. An empty folder stays
// empty instead of turning into the current one.
ConversionJob::ConversionJob(JobHost& host, JobSettings settings, JobPaths paths)
    : host_(host), settings_(std::move(settings)), paths_(std::move(paths)),
      // A relative folder would change its meaning with the tools' working folder.
      destination_(settings_.destinationFolder.isEmpty()
                       ? QString()
                       : WithTrailingBackslash(QFileInfo(settings_.destinationFolder).absoluteFilePath())) {}

// The loop removes the key file after each file; this covers a job left by an exception that the
// loop does not catch.
ConversionJob::~ConversionJob() {
    RemoveKeyFile();
}

// True means only that a route was found and run. Files that failed or a cancel show in Counts().
bool ConversionJob::Run() {
    const Route* route = FindRoute(settings_.sourceIndex, settings_.targetText);
    if (route == nullptr) {
        Log(QStringLiteral(" No conversion route from %1 to %2!")
                .arg(settings_.sourceText, settings_.targetText));
        return false;
    }
    // The routes need the plan and the names ready: ForEachFile and CombineFiles look up both by
    // the index of the file.
    plan_ = OutputPlan(settings_, destination_);
    // Given names count only when there is one for each file; 3 names for 4 files are dropped and
    // all are worked out anew.
    shownNames_ = settings_.shownNames.size() == settings_.files.size() ? settings_.shownNames
                                                                        : ShownNames(settings_.files);
    switch (route->id) {
    case RouteId::WavToVoq:
        WAV_to_VOQ();
        break;
    case RouteId::WavToJov:
        WAV_to_JOV();
        break;
    case RouteId::Mp3ToWav:
        MP3_to_WAV();
        break;
    case RouteId::Mp3ToVoq:
        MP3_to_VOQ();
        break;
    case RouteId::Mp3ToJov:
        MP3_to_JOV();
        break;
    case RouteId::VoqToWav:
        VOQ_to_WAV();
        break;
    case RouteId::VoqToJov:
        VOQ_to_JOV();
        break;
    case RouteId::JovToWav:
        JOV_to_WAV();
        break;
    case RouteId::JovToVoq:
        JOV_to_VOQ();
        break;
    }
    return true;
}

void ConversionJob::Error(const QString& text, int code) {
    Log(u' ' + (code == 0 ? text : text + BassErrorText(code)));
}

// With -1 the system's reason is fetched here, and it is that of the layer's last call. A caller
// that makes further audio calls after the failure has to save the number first and pass it.
void ConversionJob::Error(const QString& text, int code, const FileItem& file, int fileError) {
    const QString reason = FileErrorReason(code, fileError < 0 ? BASS_ErrorGetFileError() : fileError);
    // With several files, or several at once, the line must say which one failed.
    Log(u' ' + (code == 0 ? text : text + BassErrorText(code) + reason) + QStringLiteral(" (") +
        Quoted(file.shownName) + u')');
}

// Of 10 files with 4 converted, 1 skipped, 2 failed and 1 stopped, NotStarted() leaves 2, and all
// five counts are named. Parts that are zero are left out.
QString CancelledCountsText(const JobCounts& counts) {
    QString text = QStringLiteral(" Cancelled: %1 of %2 converted").arg(counts.converted).arg(counts.total);
    if (counts.skipped > 0) text += QStringLiteral(", %1 skipped").arg(counts.skipped);
    if (counts.failed > 0) text += QStringLiteral(", %1 failed").arg(counts.failed);
    if (counts.stopped > 0) text += QStringLiteral(", %1 stopped").arg(counts.stopped);
    if (counts.NotStarted() > 0) text += QStringLiteral(", %1 not started").arg(counts.NotStarted());
    return text;
}

// The text is kept without its time, because CombineFiles uses the last line as a refused source's
// message.
void ConversionJob::Log(const QString& rest) {
    lastLine_ = rest;
    host_.LogLine(u'[' + LogTimeText() + u']' + rest);
}

// The descriptors are asked about first: once they run out, opening the listed file fails as well,
// and the second test would blame the file.
void ConversionJob::LogThrown(const FileItem& file, const QString& listed, const std::exception& error) {
    const auto* fileError = dynamic_cast<const FileError*>(&error);
    // The listed file itself is unreadable; any other file is a step that failed. Out of
    // descriptors, nothing can be read: that is no fault of the file.
    if (fileError != nullptr && DescriptorsExhausted())
        Log(u' ' + Quoted(file.shownName) + QStringLiteral(" could not be converted! (") +
            DescriptorsExhaustedText() + u')');
    else if (fileError != nullptr && fileError->path() == listed)
        Log(u' ' + Quoted(file.shownName) + QStringLiteral(" can't be read! -> Skiped!"));
    else
        Log(u' ' + Quoted(file.shownName) + QStringLiteral(" could not be converted! (") +
            QString::fromLocal8Bit(error.what()) + u')');
}

void ConversionJob::LogStartLines(const RouteStyle& style) {
    if (style.startLine) {
        Log(QStringLiteral(" Initializing process..."));
        // This goes past Log, so lastLine_ keeps the text without "Done!".
        host_.ReplaceLastLine(u'[' + LogTimeText() + QStringLiteral("] Initializing process...Done!"));
    } else {
        Log(QStringLiteral(" Initializing process...Done!"));
    }
    Log(QStringLiteral(" Start Converting..."));
}

void ConversionJob::SetStep(int percent) {
    stepPercent_ = percent;
    host_.SetBar(Bar::Step, percent);
    host_.SetBarLabel(Bar::Step, percent);
}

void ConversionJob::SetOverall(int percent) {
    host_.SetBar(Bar::Overall, percent);
    host_.SetBarLabel(Bar::Overall, percent);
}

int ConversionJob::OverallPercent(double filesDone) const {
    return fileCount_ > 0 ? static_cast<int>(RoundHalfEven(100.0 * filesDone / fileCount_)) : 100;
}

void ConversionJob::AddTemporaryFile(const QString& path) {
    temporaryFiles_.append(path);
}

// Each file passes the source check, the plan's check and the overwrite question before steps
// runs, and a refusal at any of them counts the file and moves on. Then come the cleanup, the
// count and, for a converted file, the closing lines.
void ConversionJob::ForEachFile(const QString& outputExtension, const RouteStyle& style,
                                const std::function<FileOutcome(FileItem&)>& steps) {
    const QStringList files = settings_.files; // the snapshot the job iterates over
    fileCount_ = static_cast<int>(files.size());
    counts_ = JobCounts{};
    counts_.total = fileCount_;
    const QString skipped = style.fullSkipTexts ? QStringLiteral(" -> Skiped!") : QString();
    for (int i = 0; i < fileCount_; ++i) {
        FileItem file;
        file.index = i;
        file.source = files[i];
        const QString named = NamedSource(settings_, i);
        // Set before the output path is built from it. The last file's folder remains after the
        // loop, as DestinationFolder() promises.
        if (settings_.useSourceDirectory) destination_ = FolderOf(named);
        file.fileName = QFileInfo(named).fileName();
        file.shownName = shownNames_.value(i, file.fileName);
        file.outputName = ChangeExtension(file.fileName, outputExtension);
        file.outputPath = WithTrailingBackslash(destination_) + file.outputName;

        host_.SetLabel(Label::TrackCount, QStringLiteral("%1 of %2").arg(i + 1).arg(fileCount_));
        host_.SetLabel(Label::Tracks, file.fileName + QStringLiteral(" -> ") + file.outputName);
        host_.SetLabel(Label::CurrentState, QStringLiteral("Checking file..."));

        if (const QString problem = SourceProblem(file.source); !problem.isEmpty()) {
            Log(u' ' + Quoted(file.shownName) + u' ' + problem + skipped);
            // As sondrel-cli counts them: a folder or a device is no file of the kind; a file
            // that cannot be had is one asked for and not converted.
            const bool notAFile = problem == QLatin1StringView("is a folder!") ||
                                  problem == QLatin1StringView("is not a regular file!");
            // The test compares whole texts, so rewording them in SourceProblem would move folders
            // and devices from skipped to failed.
            ++(notAFile ? counts_.skipped : counts_.failed);
            continue;
        }
        if (const QString problem = plan_.Problem(i); !problem.isEmpty()) {
            Log(problem);
            ++counts_.failed;
            continue;
        }
        // Agreement to replace a file holds for the current source only. The style is kept because
        // PlaceOutput may have to ask later and gets none passed.
        mayReplace_.clear();
        style_ = style;
        if (style.checkOutputPath && !MayWrite(file, file.outputPath, style)) {
            ++counts_.skipped;
            continue;
        }

        temporaryFiles_.clear();
        warnings_.clear();
        keyProven_ = false;
        // Stays so when steps throws, which leads a thrown error into the same cleanup as a
        // reported failure.
        FileOutcome outcome = FileOutcome::Failed;
        try {
            outcome = steps(file);
        } catch (const std::exception& error) {
            // The original entry is passed, not file.source, which a step may have pointed at a
            // temporary file. Trouble with that file is then a failed step and not an unreadable
            // source.
            LogThrown(file, files[i], error);
        }
        if (outcome == FileOutcome::Failed || outcome == FileOutcome::Skipped) {
            // The next file may reuse these names; nothing of this one may leak into it.
            for (const QString& temporary : std::as_const(temporaryFiles_))
                QFile::remove(temporary);
        }
        // After Converted or StopJob the names are only forgotten here, not deleted;
        // LogStoppedAfter, for one, deletes them itself.
        temporaryFiles_.clear();
        RemoveKeyFile();
        Count(outcome);
        // Count has already marked the job as cancelled.
        if (outcome == FileOutcome::StopJob) return;
        if (outcome == FileOutcome::Converted) {
            SetStep(100);
            SetOverall(OverallPercent(i + 1));
            Log(u' ' + Quoted(file.shownName) + QStringLiteral(" successfully converted!"));
            for (const QString& note : std::as_const(file.notes))
                Log(note);
        }
        if (host_.CancelRequested()) {
            // A cancel that comes during the last file leaves nothing undone, so the job does not
            // count as cancelled: at index 2 of 3 files, 3 < 3 is false.
            counts_.cancelled = i + 1 < fileCount_;
            return;
        }
    }
}

void ConversionJob::Count(FileOutcome outcome) {
    switch (outcome) {
    case FileOutcome::Converted:
        ++counts_.converted;
        break;
    case FileOutcome::Failed:
        ++counts_.failed;
        break;
    case FileOutcome::Skipped:
        ++counts_.skipped;
        break;
    case FileOutcome::StopJob:
        ++counts_.stopped;
        counts_.cancelled = true;
        break;
    }
}

// A path that is free is not entered in mayReplace_, so a file that appears there during the
// conversion still leads to a question in PlaceOutput.
bool ConversionJob::MayWrite(const FileItem& /*file*/, const QString& path, const RouteStyle& style) {
    return !FileExists(path) || AskOverwrite(path, style);
}

// A Yes is remembered by path, which must be the same text PlaceOutput is later given.
bool ConversionJob::AskOverwrite(const QString& path, const RouteStyle& style) {
    const QString shown = style.quotedOverwritePath ? Quoted(path) : path;
    if (host_.AskYesNo(shown + QStringLiteral(" already exists!\n\rDo you want to overwrite it?"))) {
        mayReplace_.insert(path);
        return true;
    }
    Log(u' ' + Quoted(QFileInfo(path).fileName()) + QStringLiteral(" already exists!") +
        (style.fullSkipTexts ? QStringLiteral(" -> Skiped!") : QString()));
    return false;
}

// On false the finished file is still where it was written, and the caller has to remove it, as
// FinishOutput does.
bool ConversionJob::PlaceOutput(const FileItem& file, const QString& path,
                                const std::function<PlaceResult(bool replace)>& place) {
    // In strict mode a warning blocks the output before place is called, so whatever holds the
    // final name stays untouched. Only the first warning is quoted.
    if (settings_.strict && !warnings_.isEmpty()) {
        Log(u' ' + Quoted(file.shownName) + QStringLiteral(" could not be converted! (--strict: ") +
            warnings_.first() + u')');
        return false;
    }
    PlaceResult result = place(mayReplace_.contains(path));
    // A folder under that name is no matter for the overwrite question, so it is reported as an
    // error at once.
    if (result.outcome == PlaceResult::Outcome::Exists && DirectoryExists(path)) {
        result = {PlaceResult::Outcome::Failed, QString::fromLocal8Bit(std::strerror(EISDIR))};
    } else if (result.outcome == PlaceResult::Outcome::Exists) {
        // Another program made the output while this one was converted: the same question
        // as for an output that was there from the start.
        if (!AskOverwrite(path, style_)) return false;
        // Tried once more only; if this fails too, the line below is logged.
        result = place(/*replace=*/true);
    }
    if (result.placed()) {
        host_.OutputPlaced(path);
        return true;
    }
    Log(u' ' + Quoted(file.shownName) +
        QStringLiteral(" could not be converted! (the output could not be moved to ") + Quoted(path) +
        (result.error.isEmpty() ? QString() : QStringLiteral(": ") + result.error) + u')');
    return false;
}

// The written file goes whatever the reason was: a strict warning, a No or a failed move.
bool ConversionJob::FinishOutput(const FileItem& file, const QString& written, const QString& path) {
    const bool placed =
        PlaceOutput(file, path, [&](bool replace) { return PlaceFile(written, path, replace); });
    if (!placed) QFile::remove(written);
    return placed;
}

// Outputs already placed stay; only files still registered as temporary are deleted. With 2 of 5
// written, the line reads "cancelled after 2 of 5" and the unit.
void ConversionJob::LogStoppedAfter(const FileItem& file, int written, int total, const char* unit) {
    // The streams not reached yet are of no use to anybody.
    for (const QString& temporary : std::as_const(temporaryFiles_))
        QFile::remove(temporary);
    Log(QStringLiteral(" %1: cancelled after %2 of %3 %4")
            .arg(Quoted(file.shownName))
            .arg(written)
            .arg(total)
            .arg(QLatin1StringView(unit)));
}

} // namespace sondrel
