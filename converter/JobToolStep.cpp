// The tool step: one run of a console tool with the key file, its success rule, the list
// file and the staged inputs and outputs a tool takes safely, and the encoder and decoder
// commands the routes share.
#include "ConversionJob.h"
#include "Descriptors.h"

#include "Funktionen.h"
#include "LoopShaping.h"

#include "loop/loop_seam.h"
#include "voq/key_fit.h"

#include "platform/os/fd_io.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sondrel {

// Runs one tool and judges the result by a fixed chain of tests: did it start, did it end by
// itself, is the exit status 0, is the output there, does a JOV have a plausible size. The first
// test that fails supplies the reason, so the order decides which text the log shows. True means
// the expected output, where one is named, exists and comes from this run. False means the failure
// has already been logged, so callers just pass it on.
bool ConversionJob::RunToolStep(const FileItem& file, const ToolStep& step) {
    host_.SetLabel(Label::CurrentState, step.stepText);
    // DecodeStream turns this off so that several runs share one bar: each run then starts where
    // the last one ended instead of jumping back to 0.
    if (step.resetStepBar) SetStep(0);
    // Only an output written by this run counts as the tool's result.
    if (!step.expectedOutput.isEmpty() && FileExists(step.expectedOutput)) QFile::remove(step.expectedOutput);

    ToolLaunch launch;
    launch.executable = ToolPath(step.command.tool);
    launch.arguments = step.command.arguments;
    // The key travels in a file and the argument names that file, so the key text itself does not
    // appear in the argument list.
    if (!settings_.key.isEmpty() && step.command.takesKey) {
        const QString keyFile = KeyFile(file);
        // KeyFile has logged the reason by now; a second line here would report the same failure
        // twice.
        if (keyFile.isEmpty()) return false;
        launch.arguments.append(KeyFileArgument(keyFile));
    }
    QString report;
    if (step.command.reportsQuality) {
        // Shared by the jobs of this process, and atomic so that two of them cannot draw the same
        // number. With the process id the name is also distinct between running processes: the
        // third report of process 4711 is quality-4711-2.json.
        static std::atomic<unsigned> counter{0};
        report = paths_.tempFolder +
                 QStringLiteral("quality-%1-%2.json").arg(QCoreApplication::applicationPid()).arg(counter++);
        // Registered before the run, because a failed run never reaches ReportQuality, which
        // otherwise deletes the report.
        AddTemporaryFile(report);
        launch.arguments.append(ReportArgument(report));
    }
    launch.workingDirectory = step.command.workingDirectory;
    launch.show = step.show;
    // The stretch of the step bar this run covers. The second of four streams, for instance, goes
    // from 25 to 50.
    launch.stepFrom = stepPercent_;
    launch.stepTo = step.stepBarAfter;
    const ToolRun run = host_.RunTool(launch);

    QString problem;
    if (run.outcome == ToolRun::Outcome::FailedToStart) {
        // The system's text alone ("No such file or directory") would read as if the source were gone.
        problem = Quoted(launch.executable) + QStringLiteral(": ") +
                  (DescriptorsExhausted() ? DescriptorsExhaustedText() : run.error);
    } else if (run.outcome == ToolRun::Outcome::Crashed || run.outcome == ToolRun::Outcome::Terminated) {
        problem = run.error;
    } else if (run.exitCode != 0) {
        // A nonzero status outranks the output tests below: even a complete-looking file is then
        // rejected and deleted.
        problem = QStringLiteral("exit status %1").arg(run.exitCode);
    } else if (!step.expectedOutput.isEmpty() && !FileExists(step.expectedOutput)) {
        // An exit status of 0 is not enough. The file of an earlier run was removed above, so its
        // absence here means that this run wrote nothing.
        problem = QStringLiteral("no output file");
    } else if (step.jovOutput) {
        // A container must reach the minimum size and consist of whole sectors. One of ten and a
        // half sectors is refused although the tool reported success.
        const std::int64_t size = FileSizeOf(step.expectedOutput);
        if (size < kJovMinimumBytes || size % kJovSectorBytes != 0)
            problem = QStringLiteral("incomplete output file");
    }
    if (problem.isEmpty()) {
        SetStep(step.stepBarAfter);
        const QLatin1StringView keyNotChecked(voq::kKeyNotCheckedText);
        bool keyWarned = false;
        // Warnings are passed on only for a successful run; a failed one logs the tool's last
        // lines or a better explanation instead.
        for (const QString& line : run.warnings) {
            const QString text = ToolWarningText(line, launch.arguments);
            const bool aboutKey = text.startsWith(keyNotChecked);
            // Noted before the duplicate test below, since a warning that is dropped from the log
            // must still keep the key from counting as proven.
            keyWarned = keyWarned || aboutKey;
            // The container's check counts all its streams; one of them alone says less. One
            // such warning per file is enough.
            if (aboutKey &&
                (keyProven_ || std::any_of(warnings_.cbegin(), warnings_.cend(),
                                           [&](const QString& w) { return w.startsWith(keyNotChecked); })))
                continue;
            // Warn adds the text to warnings_, which the test above searches, so a second key
            // warning in this same loop is already dropped.
            Warn(file, text);
        }
        // The appended arguments exist only in the launch, not in the step's command, so the
        // longer list shows that something was added.
        if (step.command.tool == QLatin1StringView("jov2voq") &&
            launch.arguments.size() > step.command.arguments.size())
            keyProven_ = !keyWarned; // it was given the key and checked every stream with it
        if (!report.isEmpty()) ReportQuality(file, report);
        return true;
    }
    // Whatever a failed run left under the expected name is its own half output.
    if (!step.expectedOutput.isEmpty()) QFile::remove(step.expectedOutput);
    // A scrambled source given no key: how this front end takes one, not the tool's option
    // (nor the temporary file the tool was given).
    const bool keyNeeded = settings_.key.isEmpty() && run.outcome == ToolRun::Outcome::Finished &&
                           std::any_of(run.lastLines.cbegin(), run.lastLines.cend(), [](const QString& line) {
                               // Matched anywhere in the line, because the tool may put its own
                               // name or a file name before the text.
                               return line.contains(QLatin1StringView(voq::kKeyNeededText));
                           });
    // Replaces the bare exit status with the cause, followed by the way this front end takes a
    // key.
    if (keyNeeded) problem = QLatin1StringView(voq::kKeyNeededText) + QStringLiteral("; ") + settings_.keyWay;
    // The route may translate the tool's last lines into a clearer reason. It is asked only when
    // the tool ended by itself and no key was missing; an empty answer keeps the general reason
    // found above.
    const QString told = step.failureText && run.outcome == ToolRun::Outcome::Finished && !keyNeeded
                             ? step.failureText(run.lastLines)
                             : QString();
    if (!told.isEmpty()) problem = told;
    Log(u' ' + Quoted(file.shownName) + QStringLiteral(" could not be converted! (") + problem + u')');
    // The raw lines help only if the user has not seen them in the tool's own display and nothing
    // clearer was found. Otherwise they would repeat or blur the reason just logged.
    if (!launch.show && !keyNeeded && told.isEmpty()) {
        for (const QString& line : run.lastLines)
            Log(QStringLiteral(" > ") + line);
    }
    return false;
}

// Reduces a tool's warning to its message by cutting everything through the marker and then one
// leading file name. With the argument /tmp/1.voq, the line "tool: warning: /tmp/1.voq: loop
// ignored" becomes "loop ignored".
QString ToolWarningText(const QString& line, const QStringList& arguments) {
    const QLatin1StringView marker("warning: ");
    // The line must contain the marker: the cut is counted from the position where it is found.
    QString text = line.mid(line.indexOf(marker) + marker.size());
    // The tool names the file it was given, which may be a temporary one: the log names the source.
    for (const QString& argument : arguments) {
        // A name counts only together with its colon, plain or in quotes, so an argument that
        // merely begins like the message removes nothing.
        for (const QString& named :
             {argument + QStringLiteral(": "), u'"' + argument + QStringLiteral("\": ")}) {
            // An empty argument would turn the plain pattern into a bare ": " and could cut a
            // message that names no file.
            if (!argument.isEmpty() && text.startsWith(named)) return text.mid(named.size());
        }
    }
    return text;
}

namespace {

// "33.0 dB", or "silent" for a silent stream (or track).
QString FigureText(const std::optional<double>& db) {
    return db ? QString::number(*db, 'f', 1) + QStringLiteral(" dB") : QStringLiteral("silent");
}

// The same figure for the job's record: rounded to a tenth, so 33.04 becomes 33, and null for
// silence, which keeps it apart from a real 0 dB.
QJsonValue FigureValue(const std::optional<double>& db) {
    return db ? QJsonValue(std::round(*db * 10) / 10) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Builds the log text for one quality report. A container with four streams on two tracks can give
// "SNR 33.0 dB (the lowest of 4 streams; tracks 33.0 dB, silent)".
QString QualityLine(const QualityReport& report) {
    QString line =
        report.snrDb ? QStringLiteral("SNR ") + FigureText(report.snrDb) : QStringLiteral("silent, no SNR");
    // With one stream the lowest figure and the track figure would be the same number, so the
    // notes are left out.
    if (!report.container || report.streams <= 1) return line;
    QStringList notes;
    if (report.snrDb) notes.append(QStringLiteral("the lowest of %1 streams").arg(report.streams));
    if (report.tracks.size() > 1) {
        QStringList tracks;
        for (const std::optional<double>& track : report.tracks)
            tracks.append(FigureText(track));
        notes.append(QStringLiteral("tracks ") + tracks.join(QStringLiteral(", ")));
    }
    // A wholly silent container with a single track collects no notes; this avoids an empty pair
    // of brackets.
    return notes.isEmpty() ? line : line + QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + u')';
}

// Turns the report file of a successful run into one log line and the recorded facts. Any trouble
// with the report ends the method quietly and never changes the outcome of the step.
void ConversionJob::ReportQuality(const FileItem& file, const QString& reportPath) {
    QFile in(reportPath);
    // A report the tool did not write leaves the figure out; the conversion itself went well.
    if (!in.open(QIODevice::ReadOnly)) return;
    // The read is capped, so an unexpectedly large file cannot fill the memory; text cut off by
    // the cap goes to the parser as it is.
    const std::optional<QualityReport> report = ParseQualityReport(in.read(kReportBytes));
    in.close();
    // Deleted before the parse result is looked at, so an unreadable report does not stay behind
    // either.
    QFile::remove(reportPath);
    if (!report) return;
    Log(u' ' + Quoted(file.shownName) + QStringLiteral(": ") + QualityLine(*report));
    host_.Fact(QStringLiteral("snr_db"), FigureValue(report->snrDb));
    // A container gets the track list even with one track, so whoever reads the record finds the
    // same shape for each container.
    if (report->container) {
        QJsonArray tracks;
        for (const std::optional<double>& track : report->tracks)
            tracks.append(FigureValue(track));
        host_.Fact(QStringLiteral("track_snr_db"), tracks);
    }
}

// Keeps three places in step: the log, warnings_ and the recorded fact. The fact carries the whole
// list so far, not just the new text, and RunToolStep searches the same list for an earlier key
// warning.
void ConversionJob::Warn(const FileItem& file, const QString& text) {
    Log(u' ' + Quoted(file.shownName) + QStringLiteral(": warning: ") + text);
    warnings_.append(text);
    host_.Fact(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings_));
}

// Copies in blocks so that the bar and the window stay alive. Failures are thrown as FileError
// with the path of the side that failed. An empty source skips the loop and leaves an empty
// destination.
void ConversionJob::ProgressCopy(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw FileError(source, in.errorString());
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(destination, out.errorString());
    const std::int64_t size = in.size();
    std::array<char, kCopyBlockBytes> block;
    std::int64_t copied = 0;
    // Divides by the size, so it may be called only inside the loop, where the size is above 0.
    const auto percent = [&] {
        return static_cast<int>(
            RoundHalfEven(100.0 * static_cast<double>(copied) / static_cast<double>(size)));
    };
    while (copied < size) {
        host_.SetBarLabel(Bar::Step, percent());
        // The loop still expects bytes here, so a read of 0 means that the source became shorter
        // than the size taken at the start.
        const qint64 got = in.read(block.data(), block.size());
        if (got <= 0) {
            out.close();
            out.remove(); // a half copy must not pass for the whole file
            throw FileError(source, got < 0 ? in.errorString() : QStringLiteral("ended early"));
        }
        if (out.write(block.data(), got) != got) {
            // Fetched before close() and remove(), which can reset the error text of the file
            // object.
            const QString reason = out.errorString();
            out.close();
            out.remove();
            throw FileError(destination, reason);
        }
        copied += got;
        // Multiplied in 64 bits before dividing, so files of several gigabytes do not overflow an
        // int.
        host_.SetBar(Bar::Step, static_cast<int>(100 * copied / size));
        host_.PumpEvents(); // a long copy must not freeze the window
    }
    // QFile buffers its writes; a full disk may show up only when the last buffer goes out.
    if (!out.flush()) throw FileError(destination, out.errorString());
}

// Writes the list under one fixed name in the temporary folder and replaces the previous one. Only
// one list per folder can therefore be in use at a time. The caller registers it for removal.
QString ConversionJob::WriteListFile(const QStringList& lines) {
    const QString path = paths_.tempFolder + QLatin1StringView(kListFileName);
    QFile list(path);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw FileError(path, list.errorString());
    const QByteArray bytes = ListFileBytes(lines);
    // A short write or a failing flush would hand the tool a list with missing lines, so both
    // count as errors.
    if (list.write(bytes) != bytes.size() || !list.flush()) throw FileError(path, list.errorString());
    return path;
}

QString ConversionJob::SafeInput(const QString& path, const QString& stagedName) {
    if (!UnsafeForTools(path)) return path;
    const QString staged = paths_.tempFolder + stagedName;
    QFile::remove(staged); // an earlier file's link or copy of this name
    AddTemporaryFile(staged);
    // The link needs an absolute target, since a relative one would be resolved from the temporary
    // folder. Where no link can be made, the file is copied.
    if (!QFile::link(QFileInfo(path).absoluteFilePath(), staged)) ProgressCopy(path, staged);
    return staged;
}

// Only works out a name and creates nothing. Tools write into the temporary folder, under the
// target's own file name if that is acceptable and under the staged name if not. FinishOutput then
// takes the result on to the real target.
QString ConversionJob::ToolOutput(const QString& path, const QString& stagedName) const {
    const QString named = paths_.tempFolder + QFileInfo(path).fileName();
    return UnsafeForTools(named) ? paths_.tempFolder + stagedName : named;
}

StreamLoop ConversionJob::WholeFileLoop(const FileItem& file, double sampleCount) {
    // Written as a negated comparison so that NaN is caught too, because NaN >= 0 is false.
    // Infinity passes that half and is caught by the second.
    if (!(sampleCount >= 0) || !std::isfinite(sampleCount)) {
        Log(u' ' + Quoted(file.shownName) +
            QStringLiteral(" has no known sample count: saved without loop!"));
        return {};
    }
    return {StreamLoop::Kind::Range, /*start=*/0, /*end=*/sampleCount};
}

// Creates the key file on first use and hands the same path to later tool runs until
// RemoveKeyFile. An empty result means failure, already logged. The next call then tries again
// under a fresh number.
QString ConversionJob::KeyFile(const FileItem& file) {
    if (keyFile_.isEmpty()) {
        static std::atomic<unsigned> counter{0};
        const QString path =
            paths_.tempFolder +
            QStringLiteral("key-%1-%2").arg(QCoreApplication::applicationPid()).arg(counter++);
        const QByteArray name = QFile::encodeName(path);
        // Only this user may read it, and nothing that was there already is taken over.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Holds the first error met; errno is copied at once because later calls may overwrite it.
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            const QByteArray line = settings_.key.toUtf8() + '\n';
            error = sondrel::os::WriteAll(fd, line.constData(), static_cast<std::size_t>(line.size()));
            // Closing can report a delayed write error. An earlier error is kept, as it is nearer
            // the cause.
            if (::close(fd) != 0 && error == 0) error = errno;
            // A partly written key would look to a tool like a wrong key, so the file goes away
            // again.
            if (error != 0) ::unlink(name.constData());
        }
        if (error != 0) {
            Log(u' ' + Quoted(file.shownName) + QStringLiteral(" could not be converted! (the key file ") +
                Quoted(path) + QStringLiteral(" cannot be written: ") +
                QString::fromLocal8Bit(std::strerror(error)) + u')');
            return {};
        }
        // Set only after a complete write and close, so a non-empty path always stands for a whole
        // key file.
        keyFile_ = path;
    }
    return keyFile_;
}

// May be called repeatedly or without a key file. Clearing the path makes the next KeyFile call
// write a new file instead of naming a deleted one.
void ConversionJob::RemoveKeyFile() {
    if (keyFile_.isEmpty()) return;
    ::unlink(QFile::encodeName(keyFile_).constData());
    keyFile_.clear();
}

// The loop passes and the fade time from the settings count only when the loop is to be played;
// otherwise neither is handed on.
ToolCommand ConversionJob::DecodeCommand(const QString& voq, const QString& wav, bool playLoop) const {
    return playLoop ? Voq2Wav(voq, wav, settings_.wavLoopPasses, settings_.wavFadeSeconds)
                    : Voq2Wav(voq, wav);
}

// Translates the phrase setting for the encoder command. Any other choice leaves the Phrasing at
// its defaults. Staging the marker file may create a link or copy, which is why this method is not
// const.
Phrasing ConversionJob::JovPhrasing(const QString& markerSource) {
    Phrasing phrasing;
    const int phrases = ValueAt(kPhrasesList, settings_.jovPhrasesIndex);
    if (phrases == kPhrasesSeconds) {
        phrasing.kind = Phrasing::Kind::Seconds;
        phrasing.seconds = settings_.jovPhraseSeconds;
    } else if (phrases == kPhrasesMarkers) {
        phrasing.kind = Phrasing::Kind::Markers;
        if (!markerSource.isEmpty())
            phrasing.cueFile =
                SafeInput(markerSource, QStringLiteral("markers.") + QFileInfo(markerSource).suffix());
    }
    return phrasing;
}

// The best quality sets both switches, the standard one neither, and any other value just the
// first.
EncodeChoice ConversionJob::Quality(int qualityIndex) const {
    const int quality = ValueAt(kQualityList, qualityIndex);
    return {quality != kQualityStandard, settings_.encodeCutoff, quality == kQualityBest};
}

// The form for a single source: its one line becomes a list, and failures keep the general reason
// because no translator is passed.
ConversionJob::FileOutcome ConversionJob::ContainerStep(
    const FileItem& file, const QString& listLine,
    const std::function<ToolCommand(const QString& list, const QString& output)>& command, bool loopSeam) {
    return ContainerStep(file, QStringList{listLine}, command, {}, loopSeam);
}

// Writes the list, lets the caller's function build the command from the list and output paths,
// and runs it as a JOV step. If loopSeam is set, the loops are measured in the written container
// before it is moved to its target.
ConversionJob::FileOutcome ConversionJob::ContainerStep(
    const FileItem& file, const QStringList& listLines,
    const std::function<ToolCommand(const QString& list, const QString& output)>& command,
    const std::function<QString(const QStringList& lastLines)>& failureText, bool loopSeam) {
    ToolStep step;
    step.stepText = QStringLiteral("Converting to JOV...");
    step.failureText = failureText;
    host_.SetLabel(Label::CurrentState, step.stepText);
    const QString list = WriteListFile(listLines);
    AddTemporaryFile(list);
    const QString toolOutput =
        ToolOutput(file.outputPath, QStringLiteral("1.") + QFileInfo(file.outputName).suffix());
    step.command = command(list, toolOutput);
    step.show = ShowTool();
    // Taken from the finished command, so the file checked is the one the command says it writes.
    step.expectedOutput = step.command.written;
    step.jovOutput = true;
    AddTemporaryFile(step.expectedOutput);
    if (!loopSeam) return OutputToolStep(file, step);
    if (!RunToolStep(file, step)) return FileOutcome::Failed;
    // Read while the container still lies at the tool's output path; FinishOutput below takes it
    // away from there.
    const std::vector<std::optional<ContainerSeam>> seams =
        ContainerSeamsOf(step.expectedOutput, settings_.key);
    // With one source the seam belongs to this file, so it is logged and recorded. Phrases count
    // from 0 inside and from 1 in the text: index 1 of 4 is shown as phrase 2. A container with
    // one phrase passes 0, which names none.
    if (listLines.size() == 1 && !seams.empty() && seams.front()) {
        LogLoopSeam(file, seams.front()->seam, seams.front()->phrases > 1 ? seams.front()->phrase + 1 : 0);
    } else {
        // A track per source: each looped one's line names its source; the record is the container's.
        for (std::size_t t = 0; t < seams.size(); ++t) {
            if (seams[t])
                Log(LoopSeamLine(shownNames_.value(static_cast<qsizetype>(t)), seams[t]->seam,
                                 seams[t]->phrases > 1 ? seams[t]->phrase + 1 : 0));
        }
    }
    return FinishOutput(file, step.expectedOutput, file.outputPath) ? FileOutcome::Converted
                                                                    : FileOutcome::Failed;
}

// Applies the loop settings to the WAVE that is about to be encoded. The path and the loop are
// in-out parameters and change only on success, when the caller must use the new values for both.
bool ConversionJob::ApplyLoopTools(const FileItem& file, QString& wav, StreamLoop& loop) {
    if (!LoopToolsAsked(settings_)) return true;
    const ShapedLoop shaped = ShapeLoop(wav, loop, settings_, paths_.tempFolder + QStringLiteral("loop.wav"));
    // Logged before the error test, so the steps that worked before a failure can still be read.
    for (const QString& line : shaped.lines)
        Log(u' ' + Quoted(file.shownName) + QStringLiteral(": ") + line);
    for (auto fact = shaped.facts.begin(); fact != shaped.facts.end(); ++fact)
        host_.Fact(fact.key(), fact.value());
    // Only a crossfade yields another path. The source itself must never be registered as
    // temporary.
    if (shaped.wav != wav) AddTemporaryFile(shaped.wav);
    if (!shaped.error.isEmpty()) {
        Log(u' ' + Quoted(file.shownName) + QStringLiteral(" could not be converted! (") + shaped.error +
            u')');
        return false;
    }
    loop = shaped.loop;
    wav = shaped.wav;
    return true;
}

// Frames are turned into seconds with the stream's own rate: 88200 to 300000 at 44100 Hz reads
// "2.000 s to 6.803 s". A phrase of 0 leaves the phrase out.
QString ConversionJob::LoopSeamLine(const QString& name, const StreamSeam& seam, int phrase) {
    return u' ' + Quoted(name) +
           QStringLiteral(": loop from %1 s to %2 s%3, seam %4")
               .arg(QString::number(static_cast<double>(seam.start) / seam.rate, 'f', 3),
                    QString::number(static_cast<double>(seam.end) / seam.rate, 'f', 3),
                    phrase > 0 ? QStringLiteral(" in phrase %1").arg(phrase) : QString(),
                    QString::fromStdString(loop::SeamFigureText(seam.db)));
}

// Logs the seam and records it in the job's facts, with the loop in frames rather than seconds so
// that no precision is lost.
void ConversionJob::LogLoopSeam(const FileItem& file, const StreamSeam& seam, int phrase) {
    Log(LoopSeamLine(file.shownName, seam, phrase));
    host_.Fact(QStringLiteral("loop_seam_db"), std::round(seam.db * 10) / 10);
    host_.Fact(QStringLiteral("loop"),
               QJsonArray{static_cast<qint64>(seam.start), static_cast<qint64>(seam.end)});
    if (phrase > 0) host_.Fact(QStringLiteral("loop_phrase"), phrase);
}

// The common ending of a route: the result is moved to its target only if the tool step succeeded.
ConversionJob::FileOutcome ConversionJob::OutputToolStep(const FileItem& file, const ToolStep& step) {
    if (!RunToolStep(file, step)) return FileOutcome::Failed;
    return FinishOutput(file, step.expectedOutput, file.outputPath) ? FileOutcome::Converted
                                                                    : FileOutcome::Failed;
}

// Settles the loop, applies the loop tools, encodes, and reports the seam of what was written. The
// sample count comes as a function because only the whole-file loop and a resampled copy need it;
// the other choices never call it. A resampledRate of 0 means that the WAVE was not resampled.
ConversionJob::FileOutcome ConversionJob::Wav2VoqStep(const FileItem& file, const QString& wav,
                                                      const std::function<double()>& sampleCount,
                                                      double resampledRate) {
    const QString output = ToolOutput(file.outputPath, QStringLiteral("1.voq"));
    AddTemporaryFile(output);
    StreamLoop loop;
    switch (ValueAt(kVoqLoopList, settings_.voqLoopIndex)) {
    case kLoopNone:
        loop.kind = StreamLoop::Kind::None;
        break;
    case kLoopWhole:
        loop = WholeFileLoop(file, sampleCount());
        break;
    default:
        // The encoder reads the source's own loop; a resampled copy has lost it.
        if (resampledRate > 0) loop = SourceLoop(file, resampledRate, sampleCount());
        break;
    }
    // A copy of the path, since a crossfade replaces it while the caller's own stays as it was.
    QString encoded = wav;
    if (!ApplyLoopTools(file, encoded, loop)) return FileOutcome::Failed;
    ToolStep step;
    step.stepText = QStringLiteral("Converting to VOQ...");
    step.command = Wav2Voq(encoded, output, ValueAt(kVoqChannelList, settings_.voqChannelIndex), loop,
                           Quality(settings_.voqQualityIndex));
    step.show = ShowTool();
    step.expectedOutput = step.command.written;
    if (!RunToolStep(file, step)) return FileOutcome::Failed;
    // A looped stream's seam as the game will play it: on the frames the written stream decodes to.
    if (const std::optional<StreamSeam> seam = StreamSeamOf(step.expectedOutput, settings_.key))
        LogLoopSeam(file, *seam);
    return FinishOutput(file, step.expectedOutput, file.outputPath) ? FileOutcome::Converted
                                                                    : FileOutcome::Failed;
}

} // namespace sondrel
