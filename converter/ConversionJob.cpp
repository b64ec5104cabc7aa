#include "ConversionJob.h"

#include "Funktionen.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cmath>
#include <exception>

namespace sondrel {

QString BassErrorText(int code) {
    switch (code) {
    case 1: return QStringLiteral("Memory error!");
    case 2: return QStringLiteral("File open error!");
    case 3: return QStringLiteral("Driver Error");
    case 4: return QStringLiteral("Lost buffer!");
    case 5: return QStringLiteral("Invalid handle");
    case 6: return QStringLiteral("Wrong format!");
    case 7: return QStringLiteral("Invalid position");
    case 8: return QStringLiteral("Not properly initialized");
    case 9: return QStringLiteral("Start error!");
    case 18: return QStringLiteral("No channel!");
    case 19: return QStringLiteral("Ill type!");
    case 20: return QStringLiteral("Ill parameter!");
    case 21: return QStringLiteral("No 3D!");
    case 22: return QStringLiteral("No EAX!");
    case 23: return QStringLiteral("Device error!");
    case 24: return QStringLiteral("No play!");
    case 25: return QStringLiteral("Frequency error");
    case 33: return QStringLiteral("Create file error!");
    case 37: return QStringLiteral("File not available!");
    case 38: return QStringLiteral("Decode error!");
    case 40: return QStringLiteral("Timeout error!");
    case 41: return QStringLiteral("Invalid fileform!");
    case 42: return QStringLiteral("Speaker error!");
    case 43: return QStringLiteral("Wrong version!");
    case 44: return QStringLiteral("Codec error!");
    default: return QStringLiteral("Unknown error!");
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

// Rates of the WAV page's sample-rate list; another index counts as 44100 Hz.
DWORD WavPageRate(int index) {
    static constexpr std::array<DWORD, 7> kRates{8000, 16000, 24000, 32000, 44100, 48000, 96000};
    return index >= 0 && index < static_cast<int>(kRates.size()) ? kRates[static_cast<std::size_t>(index)]
                                                                   : 44100;
}

// Writer formats of the WAV page's bit list; "32 Bit floating-point" keeps the mixer's floats.
DWORD WavPageFormat(int index) {
    switch (index) {
    case 0: return BASS_ENCODE_FP_8BIT;
    case 2: return BASS_ENCODE_FP_24BIT;
    case 3: return BASS_ENCODE_FP_32BIT;
    case 4: return 0;
    default: return BASS_ENCODE_FP_16BIT;
    }
}

} // namespace

ConversionJob::ConversionJob(JobHost& host, JobSettings settings, JobPaths paths)
    : host_(host), settings_(std::move(settings)), paths_(std::move(paths)),
      destination_(settings_.destinationFolder) {}

bool ConversionJob::Run() {
    const int source = settings_.sourceIndex;
    const QString& target = settings_.targetText;
    if (source == kSourceMp3 && target == QLatin1StringView("WAV")) {
        MP3_to_WAV();
        return true;
    }
    Log(QStringLiteral(" No conversion route from %1 to %2!").arg(settings_.sourceText, target));
    return false;
}

void ConversionJob::Error(const QString& text, int code) {
    Log(u' ' + (code == 0 ? text : text + BassErrorText(code)));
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

        if (!FileExists(file.source)) {
            Log(u' ' + Quoted(file.fileName) + QStringLiteral(" doesn't exist anymore!") + skipped);
            continue;
        }
        if (FileExists(file.outputPath)) {
            const QString shown = style.quotedOverwritePath ? Quoted(file.outputPath) : file.outputPath;
            if (!host_.AskYesNo(shown + QStringLiteral(" already exists!\n\rDo you want to overwrite it?"))) {
                Log(u' ' + Quoted(file.outputName) + QStringLiteral(" already exists!") + skipped);
                continue;
            }
        }

        temporaryFiles_.clear();
        FileOutcome outcome = FileOutcome::Failed;
        try {
            outcome = steps(file);
        } catch (const FileError& error) {
            Log(u' ' + Quoted(QFileInfo(error.path()).fileName()) + QStringLiteral(" can't be read! -> Skiped!"));
        } catch (const std::exception& error) {
            Log(u' ' + Quoted(file.fileName) + QStringLiteral(" could not be converted! (") +
                QString::fromLocal8Bit(error.what()) + u')');
        }
        if (outcome == FileOutcome::Failed) {
            // The next file may reuse these names; nothing of this one may leak into it.
            for (const QString& temporary : std::as_const(temporaryFiles_)) QFile::remove(temporary);
        }
        temporaryFiles_.clear();
        if (outcome == FileOutcome::StopJob) return;
        if (outcome == FileOutcome::Converted) {
            SetStep(100);
            SetOverall(OverallPercent(i + 1));
            Log(u' ' + Quoted(file.fileName) + QStringLiteral(" successfully converted!"));
        }
        if (host_.CancelRequested()) return;
    }
}

ConversionJob::PipelineResult ConversionJob::RunPipeline(const FileItem& file, const Pipeline& pipeline) {
    host_.SetLabel(Label::CurrentState, pipeline.stepText);
    if (pipeline.instancePerFile && !OpenInstance()) return PipelineResult::Failed;
    HSTREAM stream = 0;
    HSTREAM mixer = 0;
    const auto release = [&] {
        if (mixer != 0) (void)BASS_StreamFree(mixer); // completes and closes the WAV file
        if (stream != 0) (void)BASS_StreamFree(stream);
        if (pipeline.instancePerFile) CloseInstance();
    };
    const auto fail = [&](const char* call) {
        Error(QString::fromLatin1(call), BASS_ErrorGetCode());
        release();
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
                Error(QStringLiteral("BASS_ChannelGetData:"), code);
                release();
                return PipelineResult::Failed;
            }
        }
        host_.PumpEvents();
        if (host_.CancelRequested()) {
            release();
            return PipelineResult::Cancelled;
        }
        const QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
        int step = 0;
        if (length != BASS_POSITION_FAILED && length > 0 && position != BASS_POSITION_FAILED)
            step = static_cast<int>(std::min<QWORD>(100, 100 * position / length));
        SetStep(step);
        SetOverall(OverallPercent(file.index + step / share));
    }
    if (pipeline.toolFollows) SetOverall(OverallPercent(file.index + 0.5));
    release();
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
    launch.workingDirectory = step.workingDirectory;
    launch.show = step.show;
    const ToolRun run = host_.RunTool(launch);

    QString problem;
    if (run.outcome == ToolRun::Outcome::FailedToStart || run.outcome == ToolRun::Outcome::Crashed ||
        run.outcome == ToolRun::Outcome::Terminated) {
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
    Log(u' ' + Quoted(file.fileName) + QStringLiteral(" could not be converted! (") + problem + u')');
    if (!launch.show) {
        for (const QString& line : run.lastLines) Log(QStringLiteral(" > ") + line);
    }
    return false;
}

void ConversionJob::ProgressCopy(const QString& source, const QString& destination) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw FileError(source, in.errorString());
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw FileError(destination, out.errorString());
    const std::int64_t size = in.size();
    std::array<char, kCopyBlockBytes> block;
    std::int64_t copied = 0;
    const auto percent = [&] { return static_cast<int>(RoundHalfEven(100.0 * copied / size)); };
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

void ConversionJob::MP3_to_WAV() {
    const RouteStyle style;
    LogStartLines(style);
    const DWORD rate = WavPageRate(settings_.wavRateIndex);
    const DWORD channels = settings_.wavChannelIndex == 0 ? 1 : 2;
    const DWORD format = WavPageFormat(settings_.wavBitIndex);
    (void)OpenInstance(); // on failure every file fails at its stream step
    ForEachFile(QStringLiteral("wav"), style, [&](FileItem& file) {
        Pipeline pipeline;
        pipeline.stepText = QStringLiteral("Converting to WAV...");
        pipeline.source = file.source;
        pipeline.output = file.outputPath;
        pipeline.sampleRate = rate;
        pipeline.channels = channels;
        pipeline.formatFlag = format;
        pipeline.toolFollows = false;
        switch (RunPipeline(file, pipeline)) {
        case PipelineResult::Done: return FileOutcome::Converted;
        case PipelineResult::Cancelled: return FileOutcome::StopJob;
        case PipelineResult::Failed: break;
        }
        return FileOutcome::Failed;
    });
    CloseInstance();
}

} // namespace sondrel
