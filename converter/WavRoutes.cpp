// The routes from WAVE and AIFF sources: to VOQ and to JOV, through a resampled or copied
// temporary WAV where the encoder needs one.
#include "ConversionJob.h"

#include "Funktionen.h"
#include "OutputPlan.h"
#include "WavHeader.h"

#include "audio_input/audio_file.h"
#include "platform/format/sample_rate.h"
#include "platform/format/wave_format.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sondrel {

namespace {

qsizetype PathBytes(const QString& path) {
    return path.toUtf8().size();
}

// An AIFF source's markers as a WAVE of no samples with a cue point at each: wav2jov's own rule
// for a marker chunk takes its first two markers as a loop, the front ends cut at every marker.
void WriteMarkerWave(const QString& path, std::uint32_t rate, const std::vector<std::uint32_t>& positions) {
    std::vector<wave::CuePoint> points;
    for (const std::uint32_t position : positions)
        points.push_back({static_cast<std::uint32_t>(points.size() + 1), position,
                          "Marker " + std::to_string(points.size() + 1)});
    const std::vector<std::uint8_t> cues = wave::MakeCueChunks(points);
    const auto header = wave::MakeHeader({wave::kFormatPcm, 1, rate, 16}, /*data_bytes=*/0,
                                         static_cast<std::uint32_t>(cues.size()));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(reinterpret_cast<const char*>(header.data()), static_cast<qint64>(header.size())) !=
            static_cast<qint64>(header.size()) ||
        out.write(reinterpret_cast<const char*>(cues.data()), static_cast<qint64>(cues.size())) !=
            static_cast<qint64>(cues.size()) ||
        !out.flush())
        throw FileError(path, out.errorString());
}

} // namespace

StreamLoop ConversionJob::SourceLoop(const FileItem& file, double rate, double sampleCount) {
    // The header alone: a source the encoder does not read as it lies (a float WAVE, an AIFF-C)
    // keeps its loop through the decoded copy.
    const std::optional<audio_input::FileHeader> source =
        audio_input::AudioFile::ReadHeader(QFile::encodeName(file.source).toStdString());
    if (!source || source->sample_rate <= 0) return {};
    const std::optional<audio_input::ForwardLoop> loop = audio_input::FindForwardLoop(source->markers);
    if (!loop) return {};
    // The same instants at the new rate. A loop that lies outside the source is passed on as
    // it is, so that the encoder refuses it as it would in the source itself.
    const double ratio = rate / static_cast<double>(source->sample_rate);
    double start = std::round(static_cast<double>(loop->start) * ratio);
    double end = std::round(static_cast<double>(loop->end) * ratio);
    if (loop->end <= static_cast<std::uint64_t>(source->total_frames) && sampleCount >= 0)
        end = std::min(end, sampleCount);
    return {StreamLoop::Kind::Range, start, end};
}

StreamLoop ConversionJob::ContainerLoop(const FileItem& file, double rate, double sampleCount) {
    const StreamLoop loop = SourceLoop(file, rate, sampleCount);
    if (loop.kind != StreamLoop::Kind::Range) return {StreamLoop::Kind::None};
    if (loop.start < loop.end && loop.end <= sampleCount) return loop;
    // A container of a file whose loop lies outside it converts as it always did, without it.
    Warn(file, QStringLiteral("its loop from sample %1 to %2 does not lie in the file (%3 samples): the "
                              "container keeps no loop")
                   .arg(std::llround(loop.start))
                   .arg(std::llround(loop.end))
                   .arg(std::llround(sampleCount)));
    return {StreamLoop::Kind::None};
}

QString ConversionJob::LoopMarkerWave(const FileItem& file, double rate, const StreamLoop& given,
                                      const StreamLoop& loop) {
    const std::optional<audio_input::FileHeader> source =
        audio_input::AudioFile::ReadHeader(QFile::encodeName(file.source).toStdString());
    std::vector<double> marks;
    if (source) {
        for (const audio_input::CuePoint& point : source->markers.cue_points)
            marks.push_back(point.position);
        for (const audio_input::SampleLoop& sampled : source->markers.sample_loops)
            marks.push_back(sampled.start);
        for (const audio_input::AiffMarker& marker : source->markers.aiff_markers)
            marks.push_back(marker.position);
    }
    const double ratio =
        source && source->sample_rate > 0 ? rate / static_cast<double>(source->sample_rate) : 1;
    const bool moved = given.kind == StreamLoop::Kind::Range;
    std::vector<std::uint32_t> positions;
    bool endMarked = false;
    for (const double mark : marks) {
        const double at = std::round(mark * ratio);
        if (moved && at == given.start) continue;
        if (moved && at == given.end) {
            endMarked = true;
            continue;
        }
        positions.push_back(static_cast<std::uint32_t>(at));
    }
    positions.push_back(static_cast<std::uint32_t>(std::llround(loop.start)));
    if (endMarked) positions.push_back(static_cast<std::uint32_t>(std::llround(loop.end)));
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const QString path = paths_.tempFolder + QStringLiteral("loop-markers.wav");
    AddTemporaryFile(path);
    WriteMarkerWave(path, static_cast<std::uint32_t>(rate), positions);
    return path;
}

// A source that cannot become a stream is refused on every route before anything runs: a file
// that is no WAVE or AIFF the converter reads (an MP3 named .wav, a compressed AIFF-C), a kind of
// file the encoders do not read, a rate no recording has (converted, a small file would become an
// enormous one), a WAVE or AIFF file without a sample.
bool ConversionJob::UsableSource(const FileItem& file, const WavFormat& format) {
    QString why;
    if (!format.problem.isEmpty()) {
        why = PrintableText(format.problem);
    } else if (!format.foreignKind.isEmpty()) {
        why = format.foreignKind + QStringLiteral(", which is not read here");
    } else if (format.fromChunks && !rates::InRange(format.fields.sampleRate)) {
        why = QString::fromStdString(rates::OutOfRangeText(format.fields.sampleRate));
    } else if (format.fromChunks && format.fields.dataSize == 0) {
        why = QStringLiteral("the file holds no samples");
    } else {
        return true;
    }
    Log(u' ' + Quoted(file.shownName) + QStringLiteral(" could not be converted! (") + why + u')');
    return false;
}

void ConversionJob::WarnIfCut(const FileItem& file, const WavFormat& format) {
    if (format.statedFrames > format.frames)
        Warn(file, QStringLiteral("the file is cut off: it holds %1 of the %2 samples its header says")
                       .arg(format.frames)
                       .arg(format.statedFrames));
}

// The decoder that resamples reads a WAVE over 4 GiB only as far as its wrapped sizes say: such a
// file is refused where it would be resampled, never cut short (the encoders read it whole).
bool ConversionJob::ResamplableSource(const FileItem& file, const WavFormat& format) {
    if (!format.sizeWrapped) return true;
    Log(u' ' + Quoted(file.shownName) +
        QStringLiteral(
            " could not be converted! (the file is larger than 4 GiB and its header's sizes wrapped: "
            "it converts only at its own rate)"));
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
        if (!UsableSource(file, format)) return FileOutcome::Failed;
        WarnIfCut(file, format);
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
            if (!ResamplableSource(file, format)) return FileOutcome::Failed;
            const PipelineResult result = TemporaryWav(file, QStringLiteral("Resampling WAV..."), resampled,
                                                       rate != 0 ? rate : sourceRate, format.fields.channels,
                                                       /*instancePerFile=*/true, &format);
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

ConversionJob::FileOutcome ConversionJob::WavTrack(const FileItem& file, DWORD rate, bool prepare,
                                                   JovTrack& made) {
    const WavFormat format = ReadWavFormat(file.source);
    if (!UsableSource(file, format)) return FileOutcome::Failed;
    WarnIfCut(file, format);
    const bool resample = !format.IntegerPcm() || (rate != 0 && format.fields.sampleRate != rate);
    if (resample && !ResamplableSource(file, format)) return FileOutcome::Failed;
    if (!prepare) return FileOutcome::Converted;
    const QString prefix = TrackPrefix(file);
    made.wav = file.source;
    made.frames = format.frames;
    if (resample) {
        QString wav = paths_.tempFolder + prefix + TemporaryWavName(file, format);
        if (UnsafeForTools(wav)) wav = paths_.tempFolder + prefix + QLatin1StringView(kStagedWav);
        const PipelineResult result = TemporaryWav(file, QStringLiteral("Resampling WAV..."), wav,
                                                   rate != 0 ? rate : format.fields.sampleRate,
                                                   format.fields.channels, /*instancePerFile=*/true, &format);
        if (result != PipelineResult::Done) return FromPipeline(result);
        made.wav = wav;
        made.markerSource = file.source;
        made.frames = ReadWavFormat(wav).frames;
    }
    // Only track 1's markers cut a container.
    if (format.aiff && !format.cuePoints.empty() && (file.index == 0 || !CombinesFiles(settings_)) &&
        ValueAt(kPhrasesList, settings_.jovPhrasesIndex) == kPhrasesMarkers) {
        made.markerSource = paths_.tempFolder + prefix + QStringLiteral("markers.wav");
        AddTemporaryFile(made.markerSource);
        WriteMarkerWave(made.markerSource, format.fields.sampleRate, format.cuePoints);
    }
    made.wav = SafeInput(made.wav, prefix + QLatin1StringView(kStagedWav));
    // The stream of the phrase that holds the source's loop carries it, at the rate encoded.
    const double encodedRate = rate != 0 ? rate : format.fields.sampleRate;
    const StreamLoop given = ContainerLoop(file, encodedRate, static_cast<double>(made.frames));
    made.loop = given;
    const QString staged = made.wav;
    if (!ApplyLoopTools(file, made.wav, made.loop)) return FileOutcome::Failed;
    if (ValueAt(kPhrasesList, settings_.jovPhrasesIndex) == kPhrasesMarkers) {
        const StreamLoop& loop = made.loop;
        const bool moved =
            loop.kind == StreamLoop::Kind::Range &&
            (given.kind != StreamLoop::Kind::Range || loop.start != given.start || loop.end != given.end);
        if (moved) {
            made.markerSource = LoopMarkerWave(file, encodedRate, given, loop);
        } else if (made.wav != staged && made.markerSource.isEmpty()) {
            made.markerSource = file.source; // the crossfaded copy holds no markers
        }
    }
    return FileOutcome::Converted;
}

void ConversionJob::WAV_to_JOV() {
    const RouteStyle style;
    host_.OfferCommandBox();
    LogStartLines(style);
    const DWORD rate = ListValue(kSampleList, settings_.jovSampleIndex);
    if (CombinesFiles(settings_)) {
        CombineFiles(style, [&](const FileItem& file, bool prepare, JovTrack& made) {
            return WavTrack(file, rate, prepare, made);
        });
        return;
    }
    const QString extension = settings_.jovExtension.toLower();
    ForEachFile(extension, style, [&](FileItem& file) {
        JovTrack made;
        if (const FileOutcome ready = WavTrack(file, rate, /*prepare=*/true, made);
            ready != FileOutcome::Converted)
            return ready;
        return ContainerStep(
            file, Wav2JovListLine(made.wav),
            [&](const QString& list, const QString& output) {
                return Wav2Jov(list, output, JovPhrasing(made.markerSource),
                               Quality(settings_.jovQualityIndex), {made.loop});
            },
            /*loopSeam=*/made.loop.kind == StreamLoop::Kind::Range);
    });
}

} // namespace sondrel
