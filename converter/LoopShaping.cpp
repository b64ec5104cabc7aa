/*
 * Finds, fits and crossfades the loop of a WAVE before it is encoded, and measures how well a loop
 * joins in a WAVE, a VOQ stream or a JOV container. ShapeLoop reads the whole WAVE and runs the
 * wanted stages in a fixed order, each working on the loop points the one before left. Only the
 * crossfade changes samples, so only it produces a new file. The measuring functions decode what
 * they need and hand the frames around the loop's start and end to a SeamWindows object. They
 * answer with an empty result, not an error, when there is no loop or the input cannot be read.
 */
#include "LoopShaping.h"

#include "SettingsTable.h"

#include "audio_input/audio_file.h"
#include "jov/jov_reader.h"
#include "loop/loop_fit.h"
#include "loop/loop_seam.h"
#include "platform/format/wave_format.h"
#include "playback/loop_audition.h"
#include "playback/source.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_header.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace sondrel {

namespace {

using loop::LoopPoints;

QString Db(double db) {
    return QString::fromStdString(loop::SeamFigureText(db));
}

// Facts carry one decimal, so -31.26 is recorded as -31.3.
double Rounded(double db) {
    return std::round(db * 10) / 10;
}

QJsonArray Points(LoopPoints p) {
    return {static_cast<qint64>(p.start), static_cast<qint64>(p.end)};
}

// The cast comes first, because dividing two integers would drop the fraction: 300000 frames at
// 44100 Hz are 6.803 s, not 6.
QString Seconds(std::int64_t frame, int rate) {
    return QString::number(static_cast<double>(frame) / rate, 'f', 3) + QStringLiteral(" s");
}

// "2.000 s to 6.803 s (frames 88200 to 300000)"
QString Span(LoopPoints p, int rate) {
    return QStringLiteral("%1 to %2 (frames %3 to %4)")
        .arg(Seconds(p.start, rate), Seconds(p.end, rate))
        .arg(p.start)
        .arg(p.end);
}

// Writes interleaved 16-bit samples with a plain header and no loop information. The caller has to
// pass the loop on separately.
bool WriteWave(const QString& path, const std::vector<std::int16_t>& pcm, unsigned channels,
               std::uint32_t rate) {
    const std::uint64_t bytes = pcm.size() * sizeof(std::int16_t);
    // Tested before the file is opened, so a refused size leaves no file behind, and the cast to
    // 32 bits in the header below cannot lose anything.
    if (bytes > wave::kMaxDataBytes) return false;
    const auto header = wave::MakeHeader({wave::kFormatPcm, static_cast<std::uint16_t>(channels), rate, 16},
                                         static_cast<std::uint32_t>(bytes));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray data(reinterpret_cast<const char*>(header.data()), static_cast<qsizetype>(header.size()));
    // Little-endian samples, written byte by byte so the layout does not depend on the host.
    data.reserve(data.size() + static_cast<qsizetype>(bytes));
    for (std::int16_t s : pcm) {
        // The unsigned form makes the shift well defined for negative samples: -2 becomes 0xFFFE
        // and is written as FE, then FF.
        const auto u = static_cast<std::uint16_t>(s);
        data.append(static_cast<char>(u & 0xFF));
        data.append(static_cast<char>(u >> 8));
    }
    return file.write(data) == data.size() && file.flush();
}

} // namespace

// Decides whether ApplyLoopTools calls ShapeLoop at all. Each setting that can start a stage there
// must be listed here, or it would have no effect when used alone.
bool LoopToolsAsked(const JobSettings& s) {
    return s.loopFind || s.loopFitIndex != kLoopFitOff || s.loopCrossfadeMs > 0;
}

// Returns the loop and the WAVE the encoder should use, with log lines and facts about each stage.
// When error is set, the lines and facts gathered up to then are still filled in. The source file
// is only read; a crossfaded version goes to crossfadedWav.
ShapedLoop ShapeLoop(const QString& wav, const StreamLoop& given, const JobSettings& s,
                     const QString& crossfadedWav) {
    // Starts with the input handed straight through, so each early return gives the loop and path
    // as received unless a stage has replaced them.
    ShapedLoop shaped{given, wav, {}, {}, {}};
    playback::Source source;
    std::string error;
    std::vector<std::int16_t> pcm;
    if (!playback::OpenSource(QFile::encodeName(wav).toStdString(), "wav", {}, source, error) ||
        !playback::ReadWholeStream(source, pcm, error)) {
        shaped.error = QStringLiteral("its loop cannot be looked at: %1").arg(QString::fromStdString(error));
        return shaped;
    }
    const unsigned channels = source.track_channels[0];
    const int rate = static_cast<int>(source.sample_rate);
    const loop::Frames frames{pcm, static_cast<int>(channels), rate};
    // Converts to whole frames: 10 ms at 44100 Hz are 441.
    const auto ms = [rate](double milliseconds) { return std::llround(milliseconds * rate / 1000); };

    // Stays empty if the stream is to have no loop, or if the WAVE was to supply one and has none.
    // Range values are doubles and are rounded to whole frames here.
    std::optional<LoopPoints> points;
    if (given.kind == StreamLoop::Kind::Range) {
        points = LoopPoints{std::llround(given.start), std::llround(given.end)};
    } else if (given.kind == StreamLoop::Kind::FromWav && source.loop) {
        points = LoopPoints{static_cast<std::int64_t>(source.loop->start),
                            static_cast<std::int64_t>(source.loop->end)};
    }

    if (s.loopFind) {
        const std::int64_t from = std::llround(s.loopFindFrom * rate);
        // A negative end means the end of the file.
        const std::int64_t to = s.loopFindTo < 0 ? frames.count() : std::llround(s.loopFindTo * rate);
        const std::optional<loop::FitResult> found = loop::FindLoop(frames, from, to, rate); // at least 1 s
        if (!found) {
            // Unlike a missing loop further down, an unsuccessful search is an error: the user
            // asked for a loop to be found. The end is cut to the file's length so the message
            // names a span that exists.
            shaped.error = QStringLiteral("no loop of at least 1 s lies in %1 to %2")
                               .arg(Seconds(from, rate), Seconds(std::min(to, frames.count()), rate));
            return shaped;
        }
        // The found loop replaces any loop that was given or stored in the WAVE.
        points = found->loop;
        shaped.lines.append(
            QStringLiteral("loop found from %1, seam %2").arg(Span(*points, rate), Db(found->after_db)));
        shaped.facts.insert(QStringLiteral("loop_found"),
                            QJsonObject{{QStringLiteral("loop"), Points(*points)},
                                        {QStringLiteral("seam_db"), Rounded(found->after_db)}});
    }
    // Without a usable loop there is nothing to shape, which is no error. Points that exist but do
    // not fit the file are still handed back as an explicit range.
    if (!points || !loop::LoopFits(frames, *points)) {
        if (s.loopFitIndex != kLoopFitOff || s.loopCrossfadeMs > 0)
            shaped.lines.append(QStringLiteral("no loop to fit or crossfade"));
        if (points)
            shaped.loop = {StreamLoop::Kind::Range, static_cast<double>(points->start),
                           static_cast<double>(points->end)};
        return shaped;
    }
    // Fitting comes before the crossfade, because the fade is computed for the final loop points.
    if (s.loopFitIndex != kLoopFitOff) {
        const bool zero = s.loopFitIndex == kLoopFitZero;
        const loop::FitResult fit =
            loop::FitLoop(frames, *points, zero ? loop::FitMode::kZeroCrossing : loop::FitMode::kBestMatch,
                          ms(s.loopFitRangeMs));
        const QString how = zero ? QStringLiteral("zero crossings") : QStringLiteral("the best match");
        if (fit.moved) {
            shaped.lines.append(
                QStringLiteral("loop fitted to %1: start %2 -> %3, end %4 -> %5, seam %6 -> %7")
                    .arg(how)
                    .arg(points->start)
                    .arg(fit.loop.start)
                    .arg(points->end)
                    .arg(fit.loop.end)
                    .arg(Db(fit.before_db), Db(fit.after_db)));
        } else {
            // The fit found no reason to move the points; the line gives its reason and the seam
            // as it was.
            shaped.lines.append(
                QStringLiteral("loop kept at %1 (%2), seam %3")
                    .arg(Span(*points, rate), QLatin1StringView(fit.kept_because), Db(fit.before_db)));
        }
        shaped.facts.insert(
            QStringLiteral("loop_fit"),
            QJsonObject{{QStringLiteral("mode"), zero ? QStringLiteral("zero") : QStringLiteral("match")},
                        {QStringLiteral("moved"), fit.moved},
                        {QStringLiteral("from"), Points(*points)},
                        {QStringLiteral("to"), Points(fit.loop)},
                        {QStringLiteral("seam_before_db"), Rounded(fit.before_db)},
                        {QStringLiteral("seam_after_db"), Rounded(fit.after_db)}});
        if (!fit.moved) {
            // The map hands out the object by value, so it is fetched, extended and stored again.
            QJsonObject fact = shaped.facts.value(QStringLiteral("loop_fit")).toObject();
            fact.insert(QStringLiteral("kept_because"), QLatin1StringView(fit.kept_because));
            shaped.facts.insert(QStringLiteral("loop_fit"), fact);
        }
        points = fit.loop;
    }
    if (s.loopCrossfadeMs > 0) {
        // Works in place on the decoded samples, using the fitted points if there was a fit.
        const loop::CrossfadeResult fade =
            loop::CrossfadeLoop(pcm, static_cast<int>(channels), rate, *points, ms(s.loopCrossfadeMs));
        // With the loop starting at frame 0 there is no audio before it to blend in. The samples
        // are unchanged, so no copy is written.
        if (fade.fade_frames == 0) {
            shaped.lines.append(QStringLiteral("seam not crossfaded: the loop starts at the first frame"));
        } else {
            if (!WriteWave(crossfadedWav, pcm, channels, source.sample_rate)) {
                shaped.error =
                    QStringLiteral("the crossfaded copy \"%1\" could not be written").arg(crossfadedWav);
                return shaped;
            }
            // The changed path tells ApplyLoopTools that a temporary file was made.
            shaped.wav = crossfadedWav;
            // States the length really used, taken from the result and not from the setting.
            shaped.lines.append(
                QStringLiteral("seam crossfaded over %1 ms, seam %2 -> %3")
                    .arg(QString::number(static_cast<double>(fade.fade_frames) * 1000 / rate, 'f', 1),
                         Db(fade.before_db), Db(fade.after_db)));
            shaped.facts.insert(QStringLiteral("loop_crossfade"),
                                QJsonObject{{QStringLiteral("frames"), static_cast<qint64>(fade.fade_frames)},
                                            {QStringLiteral("seam_before_db"), Rounded(fade.before_db)},
                                            {QStringLiteral("seam_after_db"), Rounded(fade.after_db)}});
        }
    }
    // Handed back as an explicit range even if the loop came from the WAVE itself: fitted points
    // differ from the stored ones, and a crossfaded copy stores none.
    shaped.loop = {StreamLoop::Kind::Range, static_cast<double>(points->start),
                   static_cast<double>(points->end)};
    return shaped;
}

// Turns the same job settings into the form playback uses. With fitting off, neither test applies
// and fit keeps its default.
playback::LoopShape AuditionShape(const JobSettings& s) {
    playback::LoopShape shape;
    if (s.loopFitIndex == kLoopFitZero) shape.fit = loop::FitMode::kZeroCrossing;
    if (s.loopFitIndex == kLoopFitMatch) shape.fit = loop::FitMode::kBestMatch;
    shape.fit_range_ms = s.loopFitRangeMs;
    shape.crossfade_ms = s.loopCrossfadeMs;
    return shape;
}

// Measures the loop stored in a WAVE by reading just two short windows, one around each loop
// point, not the whole file.
std::optional<double> SourceSeamDb(const QString& wav) {
    const std::unique_ptr<audio_input::AudioFile> file =
        audio_input::AudioFile::Open(QFile::encodeName(wav).toStdString());
    if (!file) return std::nullopt;
    const std::optional<audio_input::ForwardLoop> found = audio_input::FindForwardLoop(file->Markers());
    const std::int64_t count = file->TotalFrames();
    // Rejects loops that are empty, reversed or reach past the last frame; the window arithmetic
    // below relies on this. An end equal to the frame count is accepted.
    if (!found || found->end > static_cast<std::uint64_t>(count) || found->start >= found->end)
        return std::nullopt;
    const int channels = file->OutputChannels();
    const LoopPoints points{static_cast<std::int64_t>(found->start), static_cast<std::int64_t>(found->end)};
    loop::SeamWindows windows(channels, file->SampleRate(), count, points);
    const std::int64_t w = loop::SeamWindowFrames(file->SampleRate());
    std::vector<std::int16_t> frames;
    for (const std::int64_t point : {points.start, points.end}) {
        // Both windows are clipped to the file. With a window of 100 frames and a loop start at
        // 30, frames 0 to 130 are read.
        const std::int64_t from = std::max<std::int64_t>(0, point - w);
        const std::int64_t to = std::min(count, point + w);
        // Sized in samples, not frames: the channels are interleaved.
        frames.assign(static_cast<std::size_t>((to - from) * channels), 0);
        if (!file->SeekFrame(from) || !file->ReadFrames(frames.data(), static_cast<std::size_t>(to - from)))
            return std::nullopt;
        windows.Take(from, frames);
    }
    return windows.FigureDb();
}

namespace {

// The seam of a VOQ stream whose bytes `next` hands out piece by piece (an empty piece: there
// are no more), decoded as it comes with only the frames near the seam kept: a long stream
// costs no memory.
std::optional<StreamSeam> SeamOfStream(const std::function<QByteArray()>& next, const QString& key) {
    // The first piece must hold enough of the header for the loop information. A stream without a
    // loop leaves here, before any decoding.
    QByteArray bytes = next();
    VoqLoopInfo info;
    if (VOQ_GetLoopInfo(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size()), &info) != 0 ||
        info.start_sample >= info.end_sample)
        return std::nullopt;
    // The decoder needs the key values from the start, as it meets scrambled data in the order of
    // the stream.
    voq::StreamDecoder decoder(voq::DeriveScrambleValues(key.toUtf8().toStdString()));
    // Room for 4096 frames of two channels; the buffer is reused for each call.
    std::vector<std::int16_t> frames(4096 * 2);
    std::optional<loop::SeamWindows> windows;
    std::int64_t decoded = 0;
    // Position of the first unread byte in the current piece. It moves by what the decoder
    // consumed, which may be less than it was given.
    std::size_t at = 0;
    for (;;) {
        const voq::DecodeResult r = decoder.Decode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at,
                                          static_cast<std::size_t>(bytes.size()) - at),
            frames);
        at += r.consumed;
        // The windows can be set up only once the decoder has read the header, which supplies the
        // channels, rate and length they need.
        if (decoder.header_done() && !windows) {
            const voq::HeaderFields& h = decoder.header().fields;
            // A loop that ends after the stream's last sample cannot be measured.
            if (h.sample_rate == 0 || info.end_sample > h.total_samples) return std::nullopt;
            windows.emplace(h.channels, static_cast<int>(h.sample_rate),
                            static_cast<std::int64_t>(h.total_samples),
                            LoopPoints{info.start_sample, info.end_sample});
        }
        if (windows && r.frames > 0) {
            // Passes just the samples this call produced, along with the number of their first
            // frame, from which the windows tell which ones they need.
            windows->Take(decoded, std::span<const std::int16_t>(frames).first(
                                       r.frames * static_cast<std::size_t>(windows->channels)));
            decoded += static_cast<std::int64_t>(r.frames);
        }
        if (r.status == voq::DecodeStatus::kFinished) break;
        // The unread tail is kept and the next piece is joined to it: if 65500 of 65536 bytes were
        // used, the other 36 lead the new buffer. A full output buffer simply means another round.
        // A round that neither reads nor produces anything ends the function, as it would
        // otherwise repeat forever.
        if (r.status == voq::DecodeStatus::kNeedInput) {
            QByteArray more = next();
            if (more.isEmpty()) break; // a stream cut short: what there is
            bytes = bytes.mid(static_cast<qsizetype>(at)) + more;
            at = 0;
        } else if (r.status != voq::DecodeStatus::kOutputFull || (r.consumed == 0 && r.frames == 0)) {
            return std::nullopt; // not a stream, or scrambled without its key
        }
    }
    // The input ended before the header was complete.
    if (!windows) return std::nullopt;
    return StreamSeam{windows->loop.start, windows->loop.end, windows->rate, windows->FigureDb()};
}

constexpr qsizetype kPiece = 1 << 16;

// Keeps the stream bytes of every track of the phrase read.
class PhraseStreams final : public JovStreamSink {
  public:
    // Must be given one entry per track before reading starts, because OnStreamBytes indexes it
    // without a check.
    std::vector<std::vector<std::uint8_t>> tracks;
    bool OnStreamBytes(int track, JovElementKind, const std::uint8_t* data, std::size_t len) override {
        auto& bytes = tracks[static_cast<std::size_t>(track)];
        // Copied, since the bytes are needed after the call. A track's data may arrive in several
        // parts, which are appended in order.
        bytes.insert(bytes.end(), data, data + len);
        return true;
    }
};

} // namespace

// Feeds the file to SeamOfStream in pieces. A read at the end, or one that fails, returns an empty
// array, which counts as the end of the stream.
std::optional<StreamSeam> StreamSeamOf(const QString& voq, const QString& key) {
    QFile file(voq);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return SeamOfStream([&file] { return file.read(kPiece); }, key);
}

// Gives one entry per track, filled with the track's first looped phrase or left empty if none
// loops. The whole vector is empty if the container cannot be opened or read to its last phrase.
std::vector<std::optional<ContainerSeam>> ContainerSeamsOf(const QString& jov, const QString& key) {
    JovFileSource file;
    std::string error;
    if (!file.Open(QFile::encodeName(jov).toStdString(), &error)) return {};
    JovReader reader(file, jov.toStdString());
    if (!reader.ReadHeader()) return {};
    const JovHeaderInfo& header = reader.header();
    const int phrases = std::min(header.phrase_count, JOV_MAX_PHRASES);
    // Limited to the range the format allows, so a damaged header cannot cause a huge allocation.
    const auto tracks = static_cast<std::size_t>(std::clamp<int>(header.track_count, 0, JOV_MAX_TRACKS));
    std::vector<std::optional<ContainerSeam>> seams(tracks);
    PhraseStreams streams;
    streams.tracks.resize(tracks);
    // Only the first offset comes from the header; each phrase read supplies the offset of the
    // next, so the phrases must be read in order.
    std::uint64_t offset = header.phrases[0].offset;
    std::int64_t first = 0; // the phrase's first frame in the track
    // Phrase by phrase, only one phrase's streams in memory at a time.
    for (int p = 0; p < phrases; ++p) {
        for (auto& bytes : streams.tracks)
            bytes.clear();
        std::uint64_t end = 0;
        // One unreadable phrase discards the seams found so far as well, so callers never see a
        // partial result.
        if (!reader.ReadPhrase(p, offset, streams, &end)) return {};
        offset = end;
        for (std::size_t t = 0; t < tracks; ++t) {
            // A track reports its first loop only; its later phrases are not decoded.
            if (seams[t]) continue;
            const std::vector<std::uint8_t>& bytes = streams.tracks[t];
            std::size_t at = 0;
            const std::optional<StreamSeam> seam = SeamOfStream(
                [&] {
                    // Once the bytes are used up, the size is 0 and the empty piece ends the
                    // stream.
                    const std::size_t n = std::min(static_cast<std::size_t>(kPiece), bytes.size() - at);
                    const QByteArray piece(reinterpret_cast<const char*>(bytes.data() + at),
                                           static_cast<qsizetype>(n));
                    at += n;
                    return piece;
                },
                key);
            // The stream counts frames from its own start, so the phrase's position is added. A
            // loop from 88200 to 300000 in a phrase that begins at frame 441000 becomes 529200 to
            // 741000 in the track.
            if (seam)
                seams[t] =
                    ContainerSeam{{first + seam->start, first + seam->end, seam->rate, seam->db}, p, phrases};
        }
        // Added for each phrase, looped or not, as the next phrase's position depends on the
        // lengths of those before it.
        first += header.phrases[p].samples;
    }
    return seams;
}

} // namespace sondrel
