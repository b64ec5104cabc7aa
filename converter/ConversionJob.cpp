#include "ConversionJob.h"

#include "Funktionen.h"
#include "OutputFile.h"
#include "WavHeader.h"
#include "WaveJoin.h"

#include "audio_input/audio_file.h"
#include "platform/audio/mp3_reader.h"
#include "platform/os/fd_io.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

namespace sondrel {

QString BassErrorText(int code) {
    switch (code) {
    case 1:
        return QStringLiteral("Memory error!");
    case 2:
        return QStringLiteral("File open error!");
    case 3:
        return QStringLiteral("Driver Error");
    case 4:
        return QStringLiteral("Lost buffer!");
    case 5:
        return QStringLiteral("Invalid handle");
    case 6:
        return QStringLiteral("Wrong format!");
    case 7:
        return QStringLiteral("Invalid position");
    case 8:
        return QStringLiteral("Not properly initialized");
    case 9:
        return QStringLiteral("Start error!");
    case 18:
        return QStringLiteral("No channel!");
    case 19:
        return QStringLiteral("Ill type!");
    case 20:
        return QStringLiteral("Ill parameter!");
    case 21:
        return QStringLiteral("No 3D!");
    case 22:
        return QStringLiteral("No EAX!");
    case 23:
        return QStringLiteral("Device error!");
    case 24:
        return QStringLiteral("No play!");
    case 25:
        return QStringLiteral("Frequency error");
    case 33:
        return QStringLiteral("Create file error!");
    case 37:
        return QStringLiteral("File not available!");
    case 38:
        return QStringLiteral("Decode error!");
    case 40:
        return QStringLiteral("Timeout error!");
    case 41:
        return QStringLiteral("Invalid fileform!");
    case 42:
        return QStringLiteral("Speaker error!");
    case 43:
        return QStringLiteral("Wrong version!");
    case 44:
        return QStringLiteral("Codec error!");
    default:
        return QStringLiteral("Unknown error!");
    }
}

namespace {

QString Quoted(const QString& text) {
    return u'"' + text + u'"';
}

// The folder part of a path, with its trailing "/".
QString FolderOf(const QString& path) {
    return WithTrailingBackslash(QFileInfo(path).absolutePath());
}

// A list setting's value as the audio layer takes it: a rate, a channel count or a format flag.
DWORD ListValue(const ListSetting& list, int index) {
    return static_cast<DWORD>(ValueAt(list, index));
}

qsizetype PathBytes(const QString& path) {
    return path.toUtf8().size();
}

// A line break would add a track to a list file, a double quote ends a quoted list entry,
// and the tools take paths of fewer than 260 bytes.
bool UnsafeForTools(const QString& path) {
    return path.contains(u'\n') || path.contains(u'\r') || path.contains(u'"') ||
           PathBytes(path) >= kToolPathLimitBytes;
}

// The loop end as the VOQ encoder reads it: the shortest decimal text, up to 15 digits.
QString SampleCountText(double count) {
    return QString::number(count, 'g', 15);
}

// "3 tracks x 4 phrases"
QString StreamsText(const JovSummary& summary) {
    return QStringLiteral("%1 track%2 x %3 phrase%4")
        .arg(summary.tracks)
        .arg(summary.tracks == 1 ? "" : "s")
        .arg(summary.phrases)
        .arg(summary.phrases == 1 ? "" : "s");
}

} // namespace

ConversionJob::ConversionJob(JobHost& host, JobSettings settings, JobPaths paths)
    : host_(host), settings_(std::move(settings)), paths_(std::move(paths)),
      // A relative folder would change its meaning with the tools' working folder.
      destination_(settings_.destinationFolder.isEmpty()
                       ? QString()
                       : WithTrailingBackslash(QFileInfo(settings_.destinationFolder).absoluteFilePath())) {}

ConversionJob::~ConversionJob() {
    RemoveKeyFile();
}

bool ConversionJob::Run() {
    const Route* route = FindRoute(settings_.sourceIndex, settings_.targetText);
    if (route == nullptr) {
        Log(QStringLiteral(" No conversion route from %1 to %2!")
                .arg(settings_.sourceText, settings_.targetText));
        return false;
    }
    plan_ = OutputPlan(settings_, destination_);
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

void ConversionJob::Error(const QString& text, int code, const FileItem& file) {
    // With several files, or several at once, the line must say which one failed.
    Log(u' ' + (code == 0 ? text : text + BassErrorText(code)) + QStringLiteral(" (") +
        Quoted(file.fileName) + u')');
}

void ConversionJob::Log(const QString& rest) {
    host_.LogLine(u'[' + LogTimeText() + u']' + rest);
}

void ConversionJob::LogStartLines(const RouteStyle& style) {
    if (style.startLine) {
        Log(QStringLiteral(" Initializing process..."));
        host_.ReplaceLastLine(u'[' + LogTimeText() + QStringLiteral("] Initializing process...Done!"));
    } else {
        Log(QStringLiteral(" Initializing process...Done!"));
    }
    Log(QStringLiteral(" Start Converting..."));
}

bool ConversionJob::OpenInstance() {
    if (sharedInstance_) return true;
    if (BASS_Init(/*device=*/0, /*freq=*/44100, /*flags=*/0, /*win=*/nullptr, /*clsid=*/nullptr)) return true;
    Error(QStringLiteral("BASS_Init:"), BASS_ErrorGetCode());
    CloseInstance();
    return false;
}

void ConversionJob::CloseInstance() {
    if (!sharedInstance_) (void)BASS_Free();
}

void ConversionJob::SetStep(int percent) {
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

void ConversionJob::ForEachFile(const QString& outputExtension, const RouteStyle& style,
                                const std::function<FileOutcome(FileItem&)>& steps) {
    const QStringList files = settings_.files; // the snapshot the job iterates over
    fileCount_ = static_cast<int>(files.size());
    const QString skipped = style.fullSkipTexts ? QStringLiteral(" -> Skiped!") : QString();
    for (int i = 0; i < fileCount_; ++i) {
        FileItem file;
        file.index = i;
        file.source = files[i];
        if (settings_.useSourceDirectory) destination_ = FolderOf(file.source);
        file.fileName = QFileInfo(file.source).fileName();
        file.outputName = ChangeExtension(file.fileName, outputExtension);
        file.outputPath = WithTrailingBackslash(destination_) + file.outputName;

        host_.SetLabel(Label::TrackCount, QStringLiteral("%1 of %2").arg(i + 1).arg(fileCount_));
        host_.SetLabel(Label::Tracks, file.fileName + QStringLiteral(" -> ") + file.outputName);
        host_.SetLabel(Label::CurrentState, QStringLiteral("Checking file..."));

        if (const QString problem = SourceProblem(file.source); !problem.isEmpty()) {
            Log(u' ' + Quoted(file.fileName) + u' ' + problem + skipped);
            continue;
        }
        if (const QString problem = plan_.Problem(i); !problem.isEmpty()) {
            Log(problem);
            continue;
        }
        mayReplace_.clear();
        style_ = style;
        if (style.checkOutputPath && !MayWrite(file, file.outputPath, style)) continue;

        temporaryFiles_.clear();
        FileOutcome outcome = FileOutcome::Failed;
        try {
            outcome = steps(file);
        } catch (const FileError& error) {
            // The listed file itself is unreadable; any other file is a step that failed.
            if (error.path() == files[i])
                Log(u' ' + Quoted(file.fileName) + QStringLiteral(" can't be read! -> Skiped!"));
            else
                Log(u' ' + Quoted(file.fileName) + QStringLiteral(" could not be converted! (") +
                    QString::fromLocal8Bit(error.what()) + u')');
        } catch (const std::exception& error) {
            Log(u' ' + Quoted(file.fileName) + QStringLiteral(" could not be converted! (") +
                QString::fromLocal8Bit(error.what()) + u')');
        }
        if (outcome == FileOutcome::Failed || outcome == FileOutcome::Skipped) {
            // The next file may reuse these names; nothing of this one may leak into it.
            for (const QString& temporary : std::as_const(temporaryFiles_))
                QFile::remove(temporary);
        }
        temporaryFiles_.clear();
        RemoveKeyFile();
        if (outcome == FileOutcome::StopJob) return;
        if (outcome == FileOutcome::Converted) {
            SetStep(100);
            SetOverall(OverallPercent(i + 1));
            Log(u' ' + Quoted(file.fileName) + QStringLiteral(" successfully converted!"));
            for (const QString& note : std::as_const(file.notes))
                Log(note);
        }
        if (host_.CancelRequested()) return;
    }
}

bool ConversionJob::MayWrite(const FileItem& /*file*/, const QString& path, const RouteStyle& style) {
    return !FileExists(path) || AskOverwrite(path, style);
}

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

ConversionJob::PipelineResult ConversionJob::RunPipeline(const FileItem& file, const Pipeline& pipeline) {
    host_.SetLabel(Label::CurrentState, pipeline.stepText);
    if (pipeline.instancePerFile && !OpenInstance()) return PipelineResult::Failed;
    HSTREAM stream = 0;
    HSTREAM mixer = 0;
    // Freeing the mixer completes and closes the WAV file: the code of that write's failure.
    const auto release = [&] {
        const bool closed = mixer == 0 || BASS_StreamFree(mixer);
        const int code = BASS_ErrorGetCode();
        if (stream != 0) (void)BASS_StreamFree(stream);
        if (pipeline.instancePerFile) CloseInstance();
        return closed ? BASS_OK : code;
    };
    const auto fail = [&](const char* call) {
        Error(QString::fromLatin1(call), BASS_ErrorGetCode(), file);
        (void)release();
        return PipelineResult::Failed;
    };

    const std::wstring source = pipeline.source.toStdWString();
    stream = BASS_StreamCreateFile(/*mem=*/FALSE, source.c_str(), /*offset=*/0, /*length=*/0,
                                   BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_UNICODE);
    if (stream == 0) return fail("BASS_StreamCreateFile:");
    mixer = BASS_Mixer_StreamCreate(pipeline.sampleRate, pipeline.channels,
                                    BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    if (mixer == 0) return fail("BASS_Mixer_StreamCreate:");
    if (!BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_FILTER | BASS_MIXER_LIMIT))
        return fail("BASS_Mixer_StreamAddChannel:");
    const std::wstring output = pipeline.output.toStdWString();
    if (BASS_Encode_Start(mixer, output.c_str(),
                          BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE | BASS_UNICODE | pipeline.formatFlag,
                          /*proc=*/nullptr, /*user=*/nullptr) == 0)
        return fail("BASS_Encode_Start:");

    chunk_.resize(kPipelineChunkBytes);
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const double share = pipeline.toolFollows ? 200.0 : 100.0;
    while (BASS_ChannelIsActive(mixer) != BASS_ACTIVE_STOPPED) {
        if (BASS_ChannelGetData(mixer, chunk_.data(), kPipelineChunkBytes) == BASS_DATA_FAILED) {
            // A source that breaks off or a writer that cannot write is a failed file,
            // not a converted one.
            const int code = BASS_ErrorGetCode();
            if (code != BASS_ERROR_ENDED) {
                Error(QStringLiteral("BASS_ChannelGetData:"), code, file);
                (void)release();
                return PipelineResult::Failed;
            }
        }
        host_.PumpEvents();
        if (host_.CancelRequested()) {
            (void)release();
            return PipelineResult::Cancelled;
        }
        const QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
        int step = 0;
        if (length != BASS_POSITION_FAILED && length > 0 && position != BASS_POSITION_FAILED)
            step = static_cast<int>(std::min<QWORD>(100, 100 * position / length));
        SetStep(step);
        SetOverall(OverallPercent(file.index + step / share));
    }
    if (const int code = release(); code != BASS_OK) {
        // The end of the file (its header) could not be written: a full disk must not pass.
        Error(QStringLiteral("BASS_StreamFree:"), code, file);
        return PipelineResult::Failed;
    }
    if (pipeline.toolFollows) SetOverall(OverallPercent(file.index + 0.5));
    return PipelineResult::Done;
}

bool ConversionJob::RunToolStep(const FileItem& file, const ToolStep& step) {
    host_.SetLabel(Label::CurrentState, step.stepText);
    if (step.resetStepBar) SetStep(0);
    // Only an output written by this run counts as the tool's result.
    if (!step.expectedOutput.isEmpty() && FileExists(step.expectedOutput)) QFile::remove(step.expectedOutput);

    ToolLaunch launch;
    launch.executable = ToolPath(step.tool);
    launch.arguments = step.arguments;
    // Every tool but the multiplexer takes the key; it reads ready streams as they are.
    if (!settings_.key.isEmpty() && step.tool != QLatin1StringView("voq2jov")) {
        const QString option = KeyFileOption(file);
        if (option.isEmpty()) return false;
        launch.arguments.append(option);
    }
    launch.workingDirectory = step.workingDirectory;
    launch.show = step.show;
    const ToolRun run = host_.RunTool(launch);

    QString problem;
    if (run.outcome == ToolRun::Outcome::FailedToStart) {
        // The system's text alone ("No such file or directory") would read as if the source were gone.
        problem = Quoted(launch.executable) + QStringLiteral(": ") + run.error;
    } else if (run.outcome == ToolRun::Outcome::Crashed || run.outcome == ToolRun::Outcome::Terminated) {
        problem = run.error;
    } else if (run.exitCode != 0) {
        problem = QStringLiteral("exit status %1").arg(run.exitCode);
    } else if (!step.expectedOutput.isEmpty() && !FileExists(step.expectedOutput)) {
        problem = QStringLiteral("no output file");
    } else if (step.jovOutput) {
        const std::int64_t size = FileSizeOf(step.expectedOutput);
        if (size < kJovMinimumBytes || size % kJovSectorBytes != 0)
            problem = QStringLiteral("incomplete output file");
    }
    if (problem.isEmpty()) {
        SetStep(step.stepBarAfter);
        return true;
    }
    // Whatever a failed run left under the expected name is its own half output.
    if (!step.expectedOutput.isEmpty()) QFile::remove(step.expectedOutput);
    Log(u' ' + Quoted(file.fileName) + QStringLiteral(" could not be converted! (") + problem + u')');
    if (!launch.show) {
        for (const QString& line : run.lastLines)
            Log(QStringLiteral(" > ") + line);
    }
    return false;
}

void ConversionJob::ProgressCopy(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw FileError(source, in.errorString());
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(destination, out.errorString());
    const std::int64_t size = in.size();
    std::array<char, kCopyBlockBytes> block;
    std::int64_t copied = 0;
    const auto percent = [&] {
        return static_cast<int>(
            RoundHalfEven(100.0 * static_cast<double>(copied) / static_cast<double>(size)));
    };
    while (copied < size) {
        host_.SetBarLabel(Bar::Step, percent());
        const qint64 got = in.read(block.data(), block.size());
        if (got <= 0) {
            out.close();
            out.remove(); // a half copy must not pass for the whole file
            throw FileError(source, got < 0 ? in.errorString() : QStringLiteral("ended early"));
        }
        if (out.write(block.data(), got) != got) {
            const QString reason = out.errorString();
            out.close();
            out.remove();
            throw FileError(destination, reason);
        }
        copied += got;
        host_.SetBar(Bar::Step, static_cast<int>(100 * copied / size));
        host_.PumpEvents(); // a long copy must not freeze the window
    }
    if (!out.flush()) throw FileError(destination, out.errorString());
}

QString ConversionJob::WriteListFile(const QString& line) {
    const QString path = paths_.tempFolder + QLatin1StringView(kListFileName);
    QFile list(path);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw FileError(path, list.errorString());
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (list.write(bytes) != bytes.size() || !list.flush()) throw FileError(path, list.errorString());
    return path;
}

QString ConversionJob::SafeInput(const QString& path, const QString& stagedName) {
    if (!UnsafeForTools(path)) return path;
    const QString staged = paths_.tempFolder + stagedName;
    QFile::remove(staged); // an earlier file's link or copy of this name
    AddTemporaryFile(staged);
    if (!QFile::link(QFileInfo(path).absoluteFilePath(), staged)) ProgressCopy(path, staged);
    return staged;
}

QString ConversionJob::ToolOutput(const QString& path, const QString& stagedName) const {
    const QString named = paths_.tempFolder + QFileInfo(path).fileName();
    return UnsafeForTools(named) ? paths_.tempFolder + stagedName : named;
}

bool ConversionJob::PlaceOutput(const FileItem& file, const QString& path,
                                const std::function<PlaceResult(bool replace)>& place) {
    PlaceResult result = place(mayReplace_.contains(path));
    if (result.outcome == PlaceResult::Outcome::Exists && DirectoryExists(path)) {
        result = {PlaceResult::Outcome::Failed, QString::fromLocal8Bit(std::strerror(EISDIR))};
    } else if (result.outcome == PlaceResult::Outcome::Exists) {
        // Another program made the output while this one was converted: the same question
        // as for an output that was there from the start.
        if (!AskOverwrite(path, style_)) return false;
        result = place(/*replace=*/true);
    }
    if (result.placed()) {
        host_.OutputPlaced(path);
        return true;
    }
    Log(u' ' + Quoted(file.fileName) +
        QStringLiteral(" could not be converted! (the output could not be moved to ") + Quoted(path) +
        (result.error.isEmpty() ? QString() : QStringLiteral(": ") + result.error) + u')');
    return false;
}

bool ConversionJob::FinishOutput(const FileItem& file, const QString& written, const QString& path) {
    const bool placed =
        PlaceOutput(file, path, [&](bool replace) { return PlaceFile(written, path, replace); });
    if (!placed) QFile::remove(written);
    return placed;
}

QStringList ConversionJob::LoopOption(const FileItem& file, double sampleCount) {
    if (settings_.voqLoopIndex != kLoopWhole) return {};
    if (!(sampleCount >= 0) || !std::isfinite(sampleCount)) {
        Log(u' ' + Quoted(file.fileName) + QStringLiteral(" has no known sample count: saved without loop!"));
        return {};
    }
    return {QStringLiteral("-lps0"), QStringLiteral("-lpe") + SampleCountText(sampleCount)};
}

QStringList ConversionJob::SourceLoopOption(const FileItem& file, double rate, double sampleCount) {
    const std::unique_ptr<audio_input::AudioFile> source =
        audio_input::AudioFile::Open(QFile::encodeName(file.source).toStdString());
    if (!source) return {};
    const std::optional<audio_input::ForwardLoop> loop = audio_input::FindForwardLoop(source->Markers());
    if (!loop) return {};
    // The same instants at the new rate. A loop that lies outside the source is passed on as
    // it is, so that the encoder refuses it as it would in the source itself.
    const double ratio = rate / source->SampleRate();
    double start = std::round(static_cast<double>(loop->start) * ratio);
    double end = std::round(static_cast<double>(loop->end) * ratio);
    if (loop->end <= static_cast<std::uint64_t>(source->TotalFrames()) && sampleCount >= 0)
        end = std::min(end, sampleCount);
    return {QStringLiteral("-lps") + SampleCountText(start), QStringLiteral("-lpe") + SampleCountText(end)};
}

QString ConversionJob::KeyFileOption(const FileItem& file) {
    if (keyFile_.isEmpty()) {
        static std::atomic<unsigned> counter{0};
        const QString path =
            paths_.tempFolder +
            QStringLiteral("key-%1-%2").arg(QCoreApplication::applicationPid()).arg(counter++);
        const QByteArray name = QFile::encodeName(path);
        // Only this user may read it, and nothing that was there already is taken over.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            const QByteArray line = settings_.key.toUtf8() + '\n';
            error = sondrel::os::WriteAll(fd, line.constData(), static_cast<std::size_t>(line.size()));
            if (::close(fd) != 0 && error == 0) error = errno;
            if (error != 0) ::unlink(name.constData());
        }
        if (error != 0) {
            Log(u' ' + Quoted(file.fileName) + QStringLiteral(" could not be converted! (the key file ") +
                Quoted(path) + QStringLiteral(" cannot be written: ") +
                QString::fromLocal8Bit(std::strerror(error)) + u')');
            return {};
        }
        keyFile_ = path;
    }
    return QStringLiteral("-keyfile=") + keyFile_;
}

void ConversionJob::RemoveKeyFile() {
    if (keyFile_.isEmpty()) return;
    ::unlink(QFile::encodeName(keyFile_).constData());
    keyFile_.clear();
}

QStringList ConversionJob::RenderOptions() const {
    if (settings_.wavLoopPasses <= 0) return {};
    QStringList options{QStringLiteral("-loops=%1").arg(settings_.wavLoopPasses)};
    if (settings_.wavFadeSeconds > 0)
        options.append(QStringLiteral("-fade=") + QString::number(settings_.wavFadeSeconds, 'f', 3));
    return options;
}

ConversionJob::PipelineResult ConversionJob::TemporaryWav(const FileItem& file, const QString& stepText,
                                                          const QString& output, DWORD rate, DWORD channels,
                                                          bool instancePerFile) {
    Pipeline pipeline;
    pipeline.stepText = stepText;
    pipeline.source = file.source;
    pipeline.output = output;
    pipeline.sampleRate = rate;
    pipeline.channels = channels;
    pipeline.instancePerFile = instancePerFile;
    AddTemporaryFile(output);
    return RunPipeline(file, pipeline);
}

ConversionJob::FileOutcome ConversionJob::FromPipeline(PipelineResult result) {
    return result == PipelineResult::Cancelled ? FileOutcome::StopJob : FileOutcome::Failed;
}

QStringList ConversionJob::PhraseOptions(const QString& markerSource) {
    const int phrases = ValueAt(kPhrasesList, settings_.jovPhrasesIndex);
    if (phrases == kPhrasesSeconds)
        return {QStringLiteral("-sec=%1").arg(std::max(1, settings_.jovPhraseSeconds))};
    if (phrases != kPhrasesMarkers) return {};
    if (markerSource.isEmpty()) return {QStringLiteral("-marker")};
    return {QStringLiteral("-marker"),
            QStringLiteral("-cuefile=") +
                SafeInput(markerSource, QStringLiteral("markers.") + QFileInfo(markerSource).suffix())};
}

QStringList ConversionJob::QualityOptions(int qualityIndex) const {
    QStringList options;
    if (ValueAt(kQualityList, qualityIndex) == kQualityHigh) options.append(QStringLiteral("-hq"));
    if (!settings_.encodeCutoff.isEmpty())
        options.append(QStringLiteral("-cutoff=") + settings_.encodeCutoff);
    return options;
}

ConversionJob::FileOutcome ConversionJob::ContainerStep(const FileItem& file, const QString& tool,
                                                        const QString& listLine, const QStringList& options) {
    ToolStep step;
    step.stepText = QStringLiteral("Converting to JOV...");
    step.tool = tool;
    host_.SetLabel(Label::CurrentState, step.stepText);
    const QString list = WriteListFile(listLine);
    AddTemporaryFile(list);
    const QString toolOutput =
        ToolOutput(file.outputPath, QStringLiteral("1.") + QFileInfo(file.outputName).suffix());
    step.arguments = QStringList{list, toolOutput} + options;
    step.show = ShowTool();
    // VOQ2JOV always names its container ".jov"; WAV2JOV takes the name as given.
    step.expectedOutput = tool == QLatin1StringView("voq2jov")
                              ? ChangeExtension(toolOutput, QStringLiteral("jov"))
                              : toolOutput;
    step.jovOutput = true;
    AddTemporaryFile(step.expectedOutput);
    return OutputToolStep(file, step);
}

ConversionJob::FileOutcome ConversionJob::OutputToolStep(const FileItem& file, const ToolStep& step) {
    if (!RunToolStep(file, step)) return FileOutcome::Failed;
    return FinishOutput(file, step.expectedOutput, file.outputPath) ? FileOutcome::Converted
                                                                    : FileOutcome::Failed;
}

ConversionJob::FileOutcome ConversionJob::Wav2VoqStep(const FileItem& file, const QString& wav,
                                                      const std::function<double()>& sampleCount,
                                                      double resampledRate) {
    const QString output = ToolOutput(file.outputPath, QStringLiteral("1.voq"));
    AddTemporaryFile(output);
    ToolStep step;
    step.stepText = QStringLiteral("Converting to VOQ...");
    step.tool = QStringLiteral("wav2voq");
    step.arguments = {wav, output};
    const int channel = ValueAt(kVoqChannelList, settings_.voqChannelIndex);
    if (channel >= 0) step.arguments.append(QStringLiteral("-ch%1").arg(channel));
    switch (ValueAt(kVoqLoopList, settings_.voqLoopIndex)) {
    case kLoopNone:
        step.arguments.append(QStringLiteral("-noloop"));
        break;
    case kLoopWhole:
        step.arguments += LoopOption(file, sampleCount());
        break;
    default:
        // The encoder reads the source's own loop; a resampled copy has lost it.
        if (resampledRate > 0) step.arguments += SourceLoopOption(file, resampledRate, sampleCount());
        break;
    }
    step.arguments += QualityOptions(settings_.voqQualityIndex);
    step.show = ShowTool();
    step.expectedOutput = output;
    return OutputToolStep(file, step);
}

// A WAVE or AIFF source without a sample is refused on every route before anything runs.
bool ConversionJob::HoldsSamples(const FileItem& file, const WavFormat& format) {
    if (!format.fromChunks || format.fields.dataSize > 0) return true;
    Log(u' ' + Quoted(file.fileName) +
        QStringLiteral(" could not be converted! (the file holds no samples)"));
    return false;
}

QString ConversionJob::TemporaryWavName(const FileItem& file, const WavFormat& format) {
    // The resampled copy of an AIFF file is a WAVE: its name says so.
    return format.aiff ? ChangeExtension(file.fileName, QStringLiteral("wav")) : file.fileName;
}

void ConversionJob::WAV_to_VOQ() {
    const RouteStyle style;
    host_.OfferCommandBox();
    LogStartLines(style);
    const DWORD rate = ListValue(kSampleList, settings_.voqSampleIndex);
    ForEachFile(QStringLiteral("voq"), style, [&](FileItem& file) {
        const WavFormat format = ReadWavFormat(file.source);
        if (!HoldsSamples(file, format)) return FileOutcome::Failed;
        const QString staged = paths_.tempFolder + QLatin1StringView(kStagedWav);
        const QString named = paths_.tempFolder + TemporaryWavName(file, format);
        const QString resampled =
            PathBytes(named) > kShortTempPathBytes || UnsafeForTools(named) ? staged : named;
        const bool longPath = PathBytes(file.source) > kShortPathBytes;
        QString current = file.source;
        const auto copy = [&] {
            host_.SetLabel(Label::CurrentState, QStringLiteral("Copying WAV..."));
            AddTemporaryFile(staged);
            ProgressCopy(file.source, staged);
            current = staged;
        };
        const DWORD sourceRate = format.fields.sampleRate;
        // The encoder reads every WAVE as integer PCM: anything else is decoded to 16 bits first.
        if (!format.IntegerPcm() || (rate != 0 && sourceRate != rate)) {
            const PipelineResult result = TemporaryWav(file, QStringLiteral("Resampling WAV..."), resampled,
                                                       rate != 0 ? rate : sourceRate, format.fields.channels,
                                                       /*instancePerFile=*/true);
            if (result != PipelineResult::Done) return FromPipeline(result);
            current = resampled;
        } else if (longPath) {
            copy();
        }
        const double resampledRate = current == resampled ? (rate != 0 ? rate : sourceRate) : 0;
        current = SafeInput(current, QLatin1StringView(kStagedWav));
        return Wav2VoqStep(
            file, current,
            [&] {
                const WavFormat read = ReadWavFormat(current);
                return read.aiff ? SampleFrames(read.fields) : WavSampleCount(current);
            },
            resampledRate);
    });
}

bool ConversionJob::CheckMp3(const FileItem& file, audio::Mp3Info& info) {
    // The audio layer would decode other kinds too (a WAVE, an OGG file named .mp3): every MP3
    // route takes only what the MP3 reader accepts.
    info = audio::ReadMp3Info(file.source.toStdString());
    if (info.valid) return true;
    Log(u' ' + Quoted(file.fileName) + QStringLiteral(" is not a valid MP3 file!"));
    return false;
}

void ConversionJob::MP3_to_VOQ() {
    const RouteStyle style;
    host_.OfferCommandBox();
    LogStartLines(style);
    const DWORD rate = ListValue(kSampleList, settings_.voqSampleIndex);
    (void)OpenInstance();
    ForEachFile(QStringLiteral("voq"), style, [&](FileItem& file) {
        audio::Mp3Info info;
        if (!CheckMp3(file, info)) return FileOutcome::Failed;
        const QString wav = paths_.tempFolder + QLatin1StringView(kStagedWav);
        const PipelineResult result =
            TemporaryWav(file, QStringLiteral("Start converting a temporary WAV-file..."), wav,
                         rate != 0 ? rate : static_cast<DWORD>(info.sample_rate), 2,
                         /*instancePerFile=*/false);
        if (result != PipelineResult::Done) return FromPipeline(result);
        if (host_.CancelRequested()) return FileOutcome::StopJob;
        return Wav2VoqStep(file, wav, [&] { return SampleFrames(ReadWavFormat(wav).fields); });
    });
    CloseInstance();
}

void ConversionJob::MP3_to_WAV() {
    const RouteStyle style;
    LogStartLines(style);
    const DWORD rate = ListValue(kWavRateList, settings_.wavRateIndex);
    const DWORD channels = ListValue(kWavChannelList, settings_.wavChannelIndex);
    const DWORD format = ListValue(kWavBitList, settings_.wavBitIndex);
    (void)OpenInstance(); // on failure every file fails at its stream step
    ForEachFile(QStringLiteral("wav"), style, [&](FileItem& file) {
        audio::Mp3Info info;
        if (!CheckMp3(file, info)) return FileOutcome::Failed;
        // The WAV takes its name only once it is whole: a cancel, a full disk or a death
        // leaves nothing there, and a link at the name is replaced, never written through.
        PendingFile pending;
        if (DirectoryExists(file.outputPath) || !pending.Create(file.outputPath).isEmpty()) {
            host_.SetLabel(Label::CurrentState, QStringLiteral("Converting to WAV..."));
            Error(QStringLiteral("BASS_Encode_Start:"), BASS_ERROR_CREATE, file);
            return FileOutcome::Failed;
        }
        Pipeline pipeline;
        pipeline.stepText = QStringLiteral("Converting to WAV...");
        pipeline.source = file.source;
        pipeline.output = pending.WritePath();
        pipeline.sampleRate = rate;
        pipeline.channels = channels;
        pipeline.formatFlag = format;
        pipeline.toolFollows = false;
        const PipelineResult result = RunPipeline(file, pipeline);
        if (result != PipelineResult::Done) return FromPipeline(result);
        const bool placed =
            PlaceOutput(file, file.outputPath, [&](bool replace) { return pending.Commit(replace); });
        return placed ? FileOutcome::Converted : FileOutcome::Failed;
    });
    CloseInstance();
}

void ConversionJob::MP3_to_JOV() {
    const RouteStyle style;
    host_.OfferCommandBox();
    LogStartLines(style);
    const DWORD rate = ListValue(kSampleList, settings_.jovSampleIndex);
    const QString extension = settings_.jovExtension.toLower();
    (void)OpenInstance();
    ForEachFile(extension, style, [&](FileItem& file) {
        if (ValueAt(kPhrasesList, settings_.jovPhrasesIndex) == kPhrasesMarkers) {
            Log(u' ' + Quoted(file.fileName) +
                QStringLiteral(" could not be converted! (an MP3 file holds no markers to cut phrases at)"));
            return FileOutcome::Failed;
        }
        audio::Mp3Info info;
        if (!CheckMp3(file, info)) return FileOutcome::Failed;
        // "Default" keeps the rate of this file.
        const DWORD sourceRate = rate != 0 ? rate : static_cast<DWORD>(info.sample_rate);
        QString wav = paths_.tempFolder + ChangeExtension(file.fileName, QStringLiteral("wav"));
        if (UnsafeForTools(wav)) wav = paths_.tempFolder + QLatin1StringView(kStagedWav);
        const PipelineResult result =
            TemporaryWav(file, QStringLiteral("Start converting a temporary WAV-file..."), wav, sourceRate, 2,
                         /*instancePerFile=*/false);
        if (result != PipelineResult::Done) return FromPipeline(result);
        return ContainerStep(file, QStringLiteral("wav2jov"), wav,
                             PhraseOptions(QString()) + QualityOptions(settings_.jovQualityIndex));
    });
    CloseInstance();
}

void ConversionJob::WAV_to_JOV() {
    const RouteStyle style;
    host_.OfferCommandBox();
    LogStartLines(style);
    const DWORD rate = ListValue(kSampleList, settings_.jovSampleIndex);
    const QString extension = settings_.jovExtension.toLower();
    ForEachFile(extension, style, [&](FileItem& file) {
        const WavFormat format = ReadWavFormat(file.source);
        if (!HoldsSamples(file, format)) return FileOutcome::Failed;
        QString current = file.source;
        QString markerSource; // the source, when wav2jov encodes a resampled copy of it
        if (!format.IntegerPcm() || (rate != 0 && format.fields.sampleRate != rate)) {
            QString wav = paths_.tempFolder + TemporaryWavName(file, format);
            if (UnsafeForTools(wav)) wav = paths_.tempFolder + QLatin1StringView(kStagedWav);
            const PipelineResult result =
                TemporaryWav(file, QStringLiteral("Resampling WAV..."), wav,
                             rate != 0 ? rate : format.fields.sampleRate, format.fields.channels,
                             /*instancePerFile=*/true);
            if (result != PipelineResult::Done) return FromPipeline(result);
            current = wav;
            markerSource = file.source;
        }
        current = SafeInput(current, QLatin1StringView(kStagedWav));
        return ContainerStep(file, QStringLiteral("wav2jov"), current,
                             PhraseOptions(markerSource) + QualityOptions(settings_.jovQualityIndex));
    });
}

void ConversionJob::VOQ_to_WAV() {
    const RouteStyle style{/*startLine=*/false, /*fullSkipTexts=*/false, /*quotedOverwritePath=*/false};
    LogStartLines(style);
    ForEachFile(QStringLiteral("wav"), style, [&](FileItem& file) {
        const QString input = SafeInput(file.source, QStringLiteral("1.voq"));
        const QString output = ToolOutput(file.outputPath, QLatin1StringView(kStagedWav));
        AddTemporaryFile(output);
        ToolStep step;
        step.stepText = QStringLiteral("Converting...");
        step.tool = QStringLiteral("voq2wav");
        step.arguments = QStringList{input, output} + RenderOptions();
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
        return ContainerStep(file, QStringLiteral("voq2jov"), u'"' + input + u'"');
    });
}

// JOV2VOQ writes the container's streams into its working folder, the temporary folder,
// named after the container less its last four characters.
QString ConversionJob::Jov2VoqOutput(const QString& container, int track, int phrase) const {
    return paths_.tempFolder + DropLastChars(QFileInfo(container).fileName(), kJov2VoqNameCut) +
           QString::asprintf("%02d%03d.voq", track, phrase);
}

QString ConversionJob::Jov2VoqInput(const FileItem& file) {
    if (!UnsafeForTools(file.source) && !UnsafeForTools(Jov2VoqOutput(file.source))) return file.source;
    const QString staged = paths_.tempFolder + QStringLiteral("1.") + QFileInfo(file.source).suffix();
    QFile::remove(staged);
    AddTemporaryFile(staged);
    if (!QFile::link(QFileInfo(file.source).absoluteFilePath(), staged)) ProgressCopy(file.source, staged);
    return staged;
}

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
            .arg(Quoted(file.fileName))
            .arg(summary.Streams())
            .arg(StreamsText(summary))
            .arg(summary.Streams() - 1)
            .arg(toWav ? QStringLiteral("\"each\" or \"tracks\"") : QStringLiteral("\"each\"")));
}

void ConversionJob::LogStoppedAfter(const FileItem& file, int written, int total, const char* unit) {
    // The streams not reached yet are of no use to anybody.
    for (const QString& temporary : std::as_const(temporaryFiles_))
        QFile::remove(temporary);
    Log(QStringLiteral(" %1: cancelled after %2 of %3 %4")
            .arg(Quoted(file.fileName))
            .arg(written)
            .arg(total)
            .arg(QLatin1StringView(unit)));
}

ConversionJob::ToolStep ConversionJob::Jov2VoqStep(const QString& input, const QString& stepText) const {
    ToolStep step;
    step.stepText = stepText;
    step.tool = QStringLiteral("jov2voq");
    step.arguments = {input};
    step.workingDirectory = paths_.tempFolder;
    step.show = ShowTool();
    step.expectedOutput = Jov2VoqOutput(input);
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

bool ConversionJob::DecodeStream(const FileItem& file, const QString& voq, const QString& output,
                                 int stepAfter, bool playLoop) {
    ToolStep step;
    step.stepText = QStringLiteral("Converting to WAV...");
    step.tool = QStringLiteral("voq2wav");
    step.arguments = QStringList{voq, output} + (playLoop ? RenderOptions() : QStringList());
    step.show = false;
    step.expectedOutput = output;
    step.resetStepBar = false;
    step.stepBarAfter = stepAfter;
    return RunToolStep(file, step);
}

ConversionJob::FileOutcome ConversionJob::EachStream(FileItem& file, const RouteStyle& style, bool toWav) {
    QString input;
    JovSummary summary;
    if (!SplitContainer(file, input, summary)) return FileOutcome::Failed;

    const int total = summary.Streams();
    int written = 0, kept = 0, done = 0;
    for (int t = 0; t < summary.tracks; ++t) {
        for (int p = 0; p < summary.phrases; ++p) {
            const QString voq = Jov2VoqOutput(input, t, p);
            const QString target = StreamOutputPath(destination_, file.fileName, t, p,
                                                    toWav ? QStringLiteral("wav") : QStringLiteral("voq"));
            ++done;
            const int step = static_cast<int>(100 * done / total);
            if (!MayWrite(file, target, style)) {
                ++kept;
                QFile::remove(voq);
                continue;
            }
            if (toWav) {
                const QString output = ToolOutput(target, QLatin1StringView(kStagedWav));
                AddTemporaryFile(output);
                const bool converted =
                    DecodeStream(file, voq, output, step) && FinishOutput(file, output, target);
                QFile::remove(voq);
                if (!converted) return FileOutcome::Failed;
            } else {
                if (!FinishOutput(file, voq, target)) return FileOutcome::Failed;
                SetStep(step);
            }
            ++written;
            SetOverall(OverallPercent(file.index + 0.5 + 0.5 * done / total));
            host_.PumpEvents();
            if (done < total && host_.CancelRequested()) {
                LogStoppedAfter(file, written, total, "streams");
                return FileOutcome::StopJob;
            }
        }
    }
    if (written == 0) return FileOutcome::Skipped;
    file.notes.append(QStringLiteral(" %1: %2%3 streams written (%4)")
                          .arg(Quoted(file.fileName))
                          .arg(written)
                          .arg(kept > 0 ? QStringLiteral(" of %1").arg(total) : QString())
                          .arg(StreamsText(summary)));
    return FileOutcome::Converted;
}

ConversionJob::FileOutcome ConversionJob::TrackWaves(FileItem& file, const RouteStyle& style) {
    QString input;
    JovSummary summary;
    if (!SplitContainer(file, input, summary)) return FileOutcome::Failed;

    const int total = summary.Streams();
    int written = 0, kept = 0, done = 0;
    for (int t = 0; t < summary.tracks; ++t) {
        const QString target =
            summary.tracks == 1 ? file.outputPath : TrackOutputPath(destination_, file.outputName, t);
        if (!MayWrite(file, target, style)) {
            ++kept;
            done += summary.phrases;
            continue;
        }
        QStringList parts;
        for (int p = 0; p < summary.phrases; ++p) {
            const QString voq = Jov2VoqOutput(input, t, p);
            QString part = voq;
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
        const QString staged = paths_.tempFolder + QStringLiteral("track.wav");
        AddTemporaryFile(staged);
        const JoinedWave joined = JoinPhraseWaves(parts, staged, [this] { host_.PumpEvents(); });
        if (joined.loopsLeftOut > 0)
            file.notes.append(
                QStringLiteral(" %1 keeps the loop of its first looped phrase only: a WAVE file "
                               "holds one, %2 more left out")
                    .arg(Quoted(QFileInfo(target).fileName()))
                    .arg(joined.loopsLeftOut));
        for (const QString& part : std::as_const(parts))
            QFile::remove(part);
        if (!FinishOutput(file, staged, target)) return FileOutcome::Failed;
        ++written;
        SetOverall(OverallPercent(file.index + 0.5 + 0.5 * done / total));
        if (t + 1 < summary.tracks && host_.CancelRequested()) {
            LogStoppedAfter(file, written, summary.tracks, "tracks");
            return FileOutcome::StopJob;
        }
    }
    if (written == 0) return FileOutcome::Skipped;
    file.notes.append(QStringLiteral(" %1: %2%3 track%4 written%5 its %6 phrase%7 joined")
                          .arg(Quoted(file.fileName))
                          .arg(written)
                          .arg(kept > 0 ? QStringLiteral(" of %1").arg(summary.tracks) : QString())
                          .arg(summary.tracks == 1 ? "" : "s")
                          .arg(written == 1 ? " with" : ", each with")
                          .arg(summary.phrases)
                          .arg(summary.phrases == 1 ? "" : "s"));
    return FileOutcome::Converted;
}

void ConversionJob::JOV_to_VOQ() {
    RouteStyle style{/*startLine=*/false, /*fullSkipTexts=*/false, /*quotedOverwritePath=*/false};
    // "tracks" joins decoded samples, which a VOQ target cannot take: it writes every stream.
    const bool first = ValueAt(kStreamsList, settings_.jovStreamsIndex) == kStreamsFirst;
    style.checkOutputPath = first;
    host_.OfferCommandBox();
    LogStartLines(style);
    ForEachFile(QStringLiteral("voq"), style, [&](FileItem& file) {
        if (!first) return EachStream(file, style, /*toWav=*/false);
        const QString input = Jov2VoqInput(file);
        const ToolStep step = Jov2VoqStep(input, QStringLiteral("Converting..."));
        AddTemporaryFile(step.expectedOutput);
        const FileOutcome outcome = OutputToolStep(file, step);
        if (outcome == FileOutcome::Converted) NoteLeftOut(file, input, /*toWav=*/false);
        return outcome;
    });
}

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
        first.stepBarAfter = 50;
        if (!RunToolStep(file, first)) return FileOutcome::Failed;
        SetOverall(OverallPercent(file.index + 0.5));
        if (host_.CancelRequested()) return FileOutcome::StopJob;

        const QString output = ToolOutput(file.outputPath, QLatin1StringView(kStagedWav));
        AddTemporaryFile(output);
        const bool converted =
            DecodeStream(file, voq, output, /*stepAfter=*/100) && FinishOutput(file, output, file.outputPath);
        QFile::remove(voq);
        if (converted) NoteLeftOut(file, input, /*toWav=*/true);
        return converted ? FileOutcome::Converted : FileOutcome::Failed;
    });
}

} // namespace sondrel
