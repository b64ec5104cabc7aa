// The routes from MP3 sources: to WAV through the pipeline alone, to VOQ and JOV through a
// temporary WAV and the encoder.
#include "ConversionJob.h"

#include "Funktionen.h"
#include "OutputFile.h"
#include "OutputPlan.h"
#include "WavHeader.h"

#include "platform/audio/mp3_reader.h"

namespace sondrel {

// The channels of the WAV an MP3 is decoded into: the choice, or the MP3's own.
DWORD ConversionJob::Mp3Channels(const audio::Mp3Info& info) const {
    const DWORD chosen = ListValue(kWavChannelList, settings_.wavChannelIndex);
    return chosen != 0 ? chosen : static_cast<DWORD>(info.channels == 1 ? 1 : 2);
}

bool ConversionJob::CheckMp3(const FileItem& file, audio::Mp3Info& info) {
    // The audio layer would decode other kinds too (a WAVE, an OGG file named .mp3): every MP3
    // route takes only what the MP3 reader accepts.
    info = audio::ReadMp3Info(file.source.toStdString());
    if (info.valid && info.cut) Warn(file, QStringLiteral("the file is cut off inside its MP3 stream"));
    if (info.valid) return true;
    Log(u' ' + Quoted(file.shownName) + QStringLiteral(" is not a valid MP3 file!"));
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
                         rate != 0 ? rate : static_cast<DWORD>(info.sample_rate), Mp3Channels(info),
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
        pipeline.channels = Mp3Channels(info);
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

ConversionJob::FileOutcome ConversionJob::Mp3Track(const FileItem& file, DWORD rate, bool prepare,
                                                   JovTrack& made) {
    if (ValueAt(kPhrasesList, settings_.jovPhrasesIndex) == kPhrasesMarkers && !HoldsMarkers(kSourceMp3)) {
        Log(u' ' + Quoted(file.shownName) +
            QStringLiteral(" could not be converted! (an MP3 file holds no markers to cut phrases at)"));
        return FileOutcome::Failed;
    }
    audio::Mp3Info info;
    if (!CheckMp3(file, info)) return FileOutcome::Failed;
    if (!prepare) return FileOutcome::Converted;
    // "Default" keeps the rate of this file.
    const DWORD sourceRate = rate != 0 ? rate : static_cast<DWORD>(info.sample_rate);
    const QString prefix = TrackPrefix(file);
    QString wav = paths_.tempFolder + prefix + ChangeExtension(file.fileName, QStringLiteral("wav"));
    if (UnsafeForTools(wav)) wav = paths_.tempFolder + prefix + QLatin1StringView(kStagedWav);
    const PipelineResult result =
        TemporaryWav(file, QStringLiteral("Start converting a temporary WAV-file..."), wav, sourceRate,
                     Mp3Channels(info), /*instancePerFile=*/false);
    if (result != PipelineResult::Done) return FromPipeline(result);
    made.wav = wav;
    made.frames = ReadWavFormat(wav).frames;
    // An MP3 holds no loop: only one the loop tools find.
    return ApplyLoopTools(file, made.wav, made.loop) ? FileOutcome::Converted : FileOutcome::Failed;
}

void ConversionJob::MP3_to_JOV() {
    const RouteStyle style;
    host_.OfferCommandBox();
    LogStartLines(style);
    const DWORD rate = ListValue(kSampleList, settings_.jovSampleIndex);
    const QString extension = settings_.jovExtension.toLower();
    (void)OpenInstance();
    if (CombinesFiles(settings_)) {
        CombineFiles(style, [&](const FileItem& file, bool prepare, JovTrack& made) {
            return Mp3Track(file, rate, prepare, made);
        });
    } else {
        ForEachFile(extension, style, [&](FileItem& file) {
            JovTrack made;
            if (const FileOutcome ready = Mp3Track(file, rate, /*prepare=*/true, made);
                ready != FileOutcome::Converted)
                return ready;
            return ContainerStep(
                file, Wav2JovListLine(made.wav),
                [&](const QString& list, const QString& output) {
                    return Wav2Jov(list, output, JovPhrasing(QString()), Quality(settings_.jovQualityIndex),
                                   {made.loop});
                },
                /*loopSeam=*/made.loop.kind == StreamLoop::Kind::Range);
        });
    }
    CloseInstance();
}

} // namespace sondrel
