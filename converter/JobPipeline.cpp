// The temporary WAV pipeline: a source decoded through the audio layer's mixer into a WAV
// file at the route's rate, channels and sample format, with its progress and cancel checks.
#include "ConversionJob.h"
#include "Descriptors.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace sondrel {

// Renders one source file into a WAV through a BASS decoding chain and turns BASS failures into
// log text. TemporaryWav fills a Pipeline, registers the output as a temporary file and hands over
// to RunPipeline, which opens the source, feeds it to a mixer, checks the disk space, attaches an
// encoder and then pulls data until the mixer stops. BASS keeps a last-error code that later calls
// overwrite, so the code must be read before any cleanup call. The BASS instance is either shared
// by the job or opened and freed around each file, as sharedInstance_ and instancePerFile decide.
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

// The reason starts with a space so that it can be appended to the BassErrorText message; any code
// but BASS_ERROR_CREATE, and any other errno value, gives an empty string.
QString FileErrorReason(int code, int fileError) {
    if (code != BASS_ERROR_CREATE) return {};
    // The fixed texts, not the system's own, which follow the locale.
    switch (fileError) {
    case ENOSPC:
        return QStringLiteral(" (the disk is full)");
    case EDQUOT:
        return QStringLiteral(" (the disk quota is used up)");
    case EFBIG:
        return QStringLiteral(" (the file would be larger than the file-size limit)");
    default:
        return {};
    }
}

namespace {

// Bytes a sample takes in the file for a BASS_ENCODE_FP_* choice (none: the mixer's floats).
std::uint64_t FileSampleBytes(DWORD formatFlag) {
    constexpr DWORD kFormatField = 0xE; // the BASS_ENCODE_FP_* bits
    // The format is a field of values, not independent flags: 24 bit shares its bits with 8 and 16
    // bit, so the masked value is compared as a whole. The mask also drops unrelated encoder
    // flags.
    switch (formatFlag & kFormatField) {
    case BASS_ENCODE_FP_8BIT:
        return 1;
    case BASS_ENCODE_FP_16BIT:
        return 2;
    case BASS_ENCODE_FP_24BIT:
        return 3;
    default:
        return 4;
    }
}

} // namespace

// A step that would fill the disk fails before it writes: a damaged header can make a small
// source into gigabytes of resampled WAV.
bool ConversionJob::RoomForPipeline(const FileItem& file, const Pipeline& pipeline, DWORD stream) {
    // Without a source rate and channel count the duration can't be worked out, and the division
    // below would be by zero, so the check lets the file through.
    if (pipeline.sourceRate == 0 || pipeline.sourceChannels == 0) return true;
    const QWORD decoded = BASS_ChannelGetLength(stream, BASS_POS_BYTE); // the source's float frames
    if (decoded == BASS_POSITION_FAILED) return true;
    // The integer division counts whole source frames first. For 3,528,000 bytes of stereo floats
    // that is 441,000 frames, at 44,100 Hz 10 seconds; written as mono 16 bit at 22,050 Hz they
    // need 220,500 * 1 * 2 + 44 = 441,044 bytes.
    const double seconds =
        static_cast<double>(decoded / (sizeof(float) * pipeline.sourceChannels)) / pipeline.sourceRate;
    const auto frames = static_cast<std::uint64_t>(std::ceil(seconds * pipeline.sampleRate));
    const std::uint64_t needed = frames * pipeline.channels * FileSampleBytes(pipeline.formatFlag) + 44;
    const QString folder = QFileInfo(pipeline.output).absolutePath();
    struct statvfs room {};
    if (::statvfs(QFile::encodeName(folder).constData(), &room) != 0) return true; // the write will say
    // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize; widening
    // it first keeps the product in 64 bits.
    const std::uint64_t free = std::uint64_t{room.f_bavail} * room.f_frsize;
    if (needed <= free) return true;
    Log(u' ' + Quoted(file.shownName) +
        QStringLiteral(" could not be converted! (the WAV file would take %1 bytes, \"%2\" has %3 free)")
            .arg(needed)
            .arg(folder)
            .arg(free));
    return false;
}

// A shared instance is used as it is. Otherwise BASS is started on device 0, the "no sound"
// device, which is enough for decoding and needs no audio hardware.
bool ConversionJob::OpenInstance() {
    if (sharedInstance_) return true;
    if (BASS_Init(/*device=*/0, /*freq=*/44100, /*flags=*/0, /*win=*/nullptr, /*clsid=*/nullptr)) return true;
    Error(QStringLiteral("BASS_Init:"), BASS_ErrorGetCode());
    CloseInstance();
    return false;
}

// Leaves a shared instance alone, since other files of the job still depend on it.
void ConversionJob::CloseInstance() {
    if (!sharedInstance_) (void)BASS_Free();
}

ConversionJob::PipelineResult ConversionJob::RunPipeline(const FileItem& file, const Pipeline& pipeline) {
    host_.SetLabel(Label::CurrentState, pipeline.stepText);
    if (pipeline.instancePerFile && !OpenInstance()) return PipelineResult::Failed;
    HSTREAM stream = 0;
    HSTREAM mixer = 0;
    // Freeing the mixer completes and closes the WAV file: the code of that write's failure.
    int fileError = 0; // behind a failed close, taken before the other calls reset it
    // Every exit after the instance is open goes through here once. The mixer goes first because
    // freeing it ends the encoder, and its error codes are read before the source and the instance
    // are freed. Returns BASS_OK, or the code of the failed close.
    const auto release = [&] {
        const bool closed = mixer == 0 || BASS_StreamFree(mixer);
        const int code = BASS_ErrorGetCode();
        fileError = BASS_ErrorGetFileError();
        if (stream != 0) (void)BASS_StreamFree(stream);
        if (pipeline.instancePerFile) CloseInstance();
        return closed ? BASS_OK : code;
    };
    // Logs before it releases, because release makes BASS calls that would replace the error code
    // being reported.
    const auto fail = [&](const char* call) {
        Error(QString::fromLatin1(call), BASS_ErrorGetCode(), file);
        if (DescriptorsExhausted())
            Log(u' ' + Quoted(file.shownName) + QStringLiteral(": ") + DescriptorsExhaustedText());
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
    // BASS_MIXER_LIMIT holds the mixer to the data this source can give and BASS_MIXER_END stops
    // it when the source ends, so the loop below terminates.
    if (!BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_FILTER | BASS_MIXER_LIMIT))
        return fail("BASS_Mixer_StreamAddChannel:");
    // Checked before the encoder starts, so a refused file creates no output. RoomForPipeline has
    // already logged the reason, hence no call to fail.
    if (!RoomForPipeline(file, pipeline, stream)) {
        (void)release();
        return PipelineResult::Failed;
    }
    const std::wstring output = pipeline.output.toStdWString();
    if (BASS_Encode_Start(mixer, output.c_str(),
                          BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE | BASS_UNICODE | pipeline.formatFlag,
                          /*proc=*/nullptr, /*user=*/nullptr) == 0)
        return fail("BASS_Encode_Start:");

    chunk_.resize(kPipelineChunkBytes);
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const double share = pipeline.toolFollows ? 200.0 : 100.0;
    while (BASS_ChannelIsActive(mixer) != BASS_ACTIVE_STOPPED) {
        // Pulling data from the mixer is what drives the encoder; the bytes in chunk_ themselves
        // are not used.
        if (BASS_ChannelGetData(mixer, chunk_.data(), kPipelineChunkBytes) == BASS_DATA_FAILED) {
            // A source that breaks off or a writer that cannot write is a failed file,
            // not a converted one.
            const int code = BASS_ErrorGetCode();
            // BASS_ERROR_ENDED is the normal end of the data, and the loop condition then sees the
            // mixer stopped.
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
        // Position and length are both taken from the source stream, so their ratio doesn't depend
        // on the output rate or format. With an unknown or zero length the step stays at 0.
        const QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
        int step = 0;
        if (length != BASS_POSITION_FAILED && length > 0 && position != BASS_POSITION_FAILED)
            step = static_cast<int>(std::min<QWORD>(100, 100 * position / length));
        SetStep(step);
        // When a tool follows, this step fills only half of the file's share: at step 50 the file
        // with index 2 counts as 2 + 50 / 200 = 2.25, without a tool as 2.5.
        SetOverall(OverallPercent(file.index + step / share));
    }
    if (const int code = release(); code != BASS_OK) {
        // The end of the file (its header) could not be written: a full disk must not pass.
        Error(QStringLiteral("BASS_StreamFree:"), code, file, fileError);
        return PipelineResult::Failed;
    }
    // Puts the bar at exactly the half where the tool takes over, even if the last reported step
    // was below 100.
    if (pipeline.toolFollows) SetOverall(OverallPercent(file.index + 0.5));
    return PipelineResult::Done;
}

ConversionJob::PipelineResult ConversionJob::TemporaryWav(const FileItem& file, const QString& stepText,
                                                          const QString& output, DWORD rate, DWORD channels,
                                                          bool instancePerFile, const WavFormat* format) {
    Pipeline pipeline;
    // RoomForPipeline needs these two fields to estimate the size; they are filled in only from a
    // format marked fromChunks.
    if (format != nullptr && format->fromChunks) {
        pipeline.sourceRate = format->fields.sampleRate;
        pipeline.sourceChannels = format->fields.channels;
    }
    pipeline.stepText = stepText;
    pipeline.source = file.source;
    pipeline.output = output;
    pipeline.sampleRate = rate;
    pipeline.channels = channels;
    pipeline.instancePerFile = instancePerFile;
    // Registered before anything is written, so a partial file left by a failure or a cancel is on
    // the list too.
    AddTemporaryFile(output);
    return RunPipeline(file, pipeline);
}

// For results other than Done: a cancel ends the whole job, a failure only this file. Done would
// also come out as Failed, so callers must handle success first.
ConversionJob::FileOutcome ConversionJob::FromPipeline(PipelineResult result) {
    return result == PipelineResult::Cancelled ? FileOutcome::StopJob : FileOutcome::Failed;
}

} // namespace sondrel
