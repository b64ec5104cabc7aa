#include "Waveform.h"

#include "FileProbe.h"

#include "audio_input/audio_file.h"
#include "jov/jov_format.h"
#include "jov/jov_reader.h"
#include "platform/audio/decoder.h"
#include "voq/voq_decoder.h"
#include "voq/voq_header.h"

#include <QFile>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <system_error>

namespace sondrel {

namespace {

// Folds frames into the columns as they are decoded.
class PeakFolder {
  public:
    PeakFolder(WavePeaks& peaks, int channels, std::int64_t frames, int columns) : peaks_(peaks) {
        peaks_.channels = channels;
        peaks_.columns = columns;
        peaks_.frames = frames;
        peaks_.low.assign(static_cast<std::size_t>(channels * columns), 0.0f);
        peaks_.high.assign(static_cast<std::size_t>(channels * columns), 0.0f);
    }
    template <typename Sample> void Add(const Sample* interleaved, std::size_t count, float scale) {
        const int channels = peaks_.channels;
        for (std::size_t f = 0; f < count; ++f, ++position_) {
            if (position_ >= peaks_.frames) return;
            const auto column = static_cast<int>(position_ * peaks_.columns / peaks_.frames);
            for (int c = 0; c < channels; ++c) {
                const float v =
                    static_cast<float>(
                        interleaved[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]) *
                    scale;
                const auto at = static_cast<std::size_t>(c * peaks_.columns + column);
                peaks_.low[at] = std::min(peaks_.low[at], v);
                peaks_.high[at] = std::max(peaks_.high[at], v);
            }
        }
    }

  private:
    WavePeaks& peaks_;
    std::int64_t position_ = 0;
};

constexpr float kShortScale = 1.0f / 32768.0f;

void PcmPeaks(WavePeaks& peaks, const QString& path, bool mp3, int columns, const std::atomic<bool>* stop) {
    audio::OpenResult opened = mp3 ? audio::OpenMpegDecoder(path.toStdString(), /*scan_length=*/true)
                                   : audio::OpenDecoder(path.toStdString(), 0, 0);
    if (!opened.decoder) {
        peaks.error = QString::fromStdString(opened.error_text);
        return;
    }
    audio::Decoder& decoder = *opened.decoder;
    if (decoder.frames() <= 0 || decoder.channels() <= 0) {
        peaks.error = QStringLiteral("no samples");
        return;
    }
    PeakFolder folder(peaks, decoder.channels(), decoder.frames(), columns);
    std::vector<float> buffer(static_cast<std::size_t>(4096 * decoder.channels()));
    for (;;) {
        if (stop->load(std::memory_order_relaxed)) return;
        const std::int64_t n = decoder.Read(buffer.data(), 4096);
        if (n <= 0) break;
        folder.Add(buffer.data(), static_cast<std::size_t>(n), 1.0f);
    }
}

// Feeds VOQ stream bytes, piece by piece, to a decoder whose samples go into the columns.
class VoqFeeder {
  public:
    VoqFeeder(WavePeaks& peaks, std::int64_t frames, int columns)
        : peaks_(peaks), frames_(frames), columns_(columns) {}
    // False once the stream cannot be decoded (error in the peaks).
    bool Feed(const std::uint8_t* data, std::size_t len) {
        // The stream's first bytes, where its loop entry lies.
        const std::size_t head = std::min(len, head_.size() - head_len_);
        std::copy(data, data + head, head_.begin() + static_cast<std::ptrdiff_t>(head_len_));
        head_len_ += head;
        carry_.insert(carry_.end(), data, data + len);
        std::size_t at = 0;
        for (;;) {
            const voq::DecodeResult r = decoder_.Decode({carry_.data() + at, carry_.size() - at}, out_);
            at += r.consumed;
            if (decoder_.header_done() && !folder_) {
                const int channels = decoder_.header().fields.channels;
                folder_.emplace(peaks_, channels,
                                frames_ > 0 ? frames_ : decoder_.header().fields.total_samples, columns_);
            }
            if (folder_ && r.frames > 0) folder_->Add(out_.data(), r.frames, kShortScale);
            if (r.status == voq::DecodeStatus::kOutputFull) continue;
            if (r.status == voq::DecodeStatus::kNeedInput || r.status == voq::DecodeStatus::kFinished) break;
            peaks_.scrambled = r.status == voq::DecodeStatus::kKeyRequired;
            peaks_.error = peaks_.scrambled ? QStringLiteral("scrambled: it needs its key")
                                            : QStringLiteral("not a stream it can decode");
            return false;
        }
        carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }
    // A new stream (the next phrase) follows; the columns go on.
    void NextStream() {
        decoder_ = voq::StreamDecoder();
        carry_.clear();
        head_len_ = 0;
    }
    // The loop of the stream being fed, as its header holds it.
    [[nodiscard]] std::optional<VoqLoopInfo> Loop() const {
        VoqLoopInfo loop;
        if (VOQ_GetLoopInfo(head_.data(), head_len_, &loop) != 0) return std::nullopt;
        return loop;
    }

  private:
    WavePeaks& peaks_;
    std::int64_t frames_;
    int columns_;
    voq::StreamDecoder decoder_;
    std::vector<std::uint8_t> carry_;
    std::array<std::int16_t, 32768> out_{};
    std::optional<PeakFolder> folder_;
    std::array<std::uint8_t, JOV_DEFAULT_ALIGNMENT> head_{};
    std::size_t head_len_ = 0;
};

void VoqPeaks(WavePeaks& peaks, const QString& path, int columns, const std::atomic<bool>* stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        peaks.error = file.errorString();
        return;
    }
    VoqFeeder feeder(peaks, -1, columns);
    std::vector<std::uint8_t> block(65536);
    for (;;) {
        if (stop->load(std::memory_order_relaxed)) return;
        const qint64 n = file.read(reinterpret_cast<char*>(block.data()), static_cast<qint64>(block.size()));
        if (n <= 0) break;
        if (!feeder.Feed(block.data(), static_cast<std::size_t>(n))) return;
    }
}

// Track 1 of a container, its phrases one after the other.
void JovPeaks(WavePeaks& peaks, const QString& path, int columns, const std::atomic<bool>* stop) {
    JovFileSource source;
    std::string error;
    if (!source.Open(path.toStdString(), &error)) {
        peaks.error = QString::fromStdString(error);
        return;
    }
    JovReader reader(source, path.toStdString());
    if (!reader.ReadHeader()) {
        peaks.error = QString::fromStdString(reader.error());
        return;
    }
    const JovHeaderInfo& header = reader.header();
    std::int64_t frames = 0;
    for (int p = 0; p < header.phrase_count; ++p)
        frames += header.phrases[p].samples;
    VoqFeeder feeder(peaks, frames, columns);
    // A phrase's stream header element may hold bytes in front of the header (the multiplexer pads
    // a looped stream): the stream starts where its header does.
    struct Sink final : JovStreamSink {
        VoqFeeder& feeder;
        const std::atomic<bool>* stop;
        std::vector<std::uint8_t> header;
        explicit Sink(VoqFeeder& f, const std::atomic<bool>* s) : feeder(f), stop(s) {}
        bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* data,
                           std::size_t len) override {
            if (stop->load(std::memory_order_relaxed)) return false;
            if (track != 0) return true;
            if (kind == JovElementKind::kStreamHeader) {
                header.insert(header.end(), data, data + len);
                return true;
            }
            return FlushHeader() && feeder.Feed(data, len);
        }
        // Feeds the collected header from where it starts; true when there was none to feed.
        bool FlushHeader() {
            if (header.empty()) return true;
            VoqHeaderInfo info;
            std::size_t start = 0;
            if (!JOV_FindStreamHeader(header.data(), header.size(), &info, &start)) start = 0;
            const bool fed = feeder.Feed(header.data() + start, header.size() - start);
            header.clear();
            return fed;
        }
    } sink(feeder, stop);
    std::uint64_t offset = header.phrases[0].offset;
    std::int64_t phraseStart = 0;
    for (int p = 0; p < header.phrase_count; ++p) {
        if (p > 0) peaks.phraseStarts.push_back(phraseStart);
        std::uint64_t end = 0;
        if (!reader.ReadPhrase(p, offset, sink, &end) || !sink.FlushHeader()) {
            if (peaks.error.isEmpty() && !stop->load()) peaks.error = QString::fromStdString(reader.error());
            return;
        }
        // The track's loop: the first phrase stream that carries one, at its place in the track.
        if (const std::optional<VoqLoopInfo> loop = feeder.Loop(); loop && peaks.loopStart < 0) {
            peaks.loopStart = phraseStart + loop->start_sample;
            peaks.loopEnd = phraseStart + loop->end_sample;
        }
        feeder.NextStream();
        offset = end;
        phraseStart += header.phrases[p].samples;
    }
}

} // namespace

WavePeaks ComputePeaks(const QString& path, int columns, const std::atomic<bool>* stop) {
    WavePeaks peaks;
    const QString kind = KindOfPath(path);
    if (kind == QLatin1StringView("wav") || kind == QLatin1StringView("aiff") ||
        kind == QLatin1StringView("mp3"))
        PcmPeaks(peaks, path, kind == QLatin1StringView("mp3"), columns, stop);
    else if (kind == QLatin1StringView("voq"))
        VoqPeaks(peaks, path, columns, stop);
    else if (kind == QLatin1StringView("jov"))
        JovPeaks(peaks, path, columns, stop);
    else
        peaks.error = QStringLiteral("no picture for this kind of file");
    if (kind == QLatin1StringView("voq") && peaks.error.isEmpty()) {
        const FileProbe probe = ProbeFile(path);
        if (probe.loop) {
            peaks.loopStart = probe.loopStart;
            peaks.loopEnd = probe.loopEnd;
        }
    }
    // A WAVE sampler loop or an AIFF sustain loop: the one the player plays and wav2voq keeps.
    // The header alone: a float WAVE or an AIFF-C, which the encoders read through a copy, too.
    if ((kind == QLatin1StringView("wav") || kind == QLatin1StringView("aiff")) && peaks.error.isEmpty()) {
        if (const auto file = audio_input::AudioFile::ReadHeader(QFile::encodeName(path).toStdString())) {
            const auto loop = audio_input::FindForwardLoop(file->markers);
            if (loop && loop->start < loop->end && static_cast<std::int64_t>(loop->end) <= peaks.frames) {
                peaks.loopStart = static_cast<std::int64_t>(loop->start);
                peaks.loopEnd = static_cast<std::int64_t>(loop->end);
            }
        }
    }
    if (stop->load()) return {};
    return peaks;
}

WaveformStrip::WaveformStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Waveform"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

WaveformStrip::~WaveformStrip() {
    StopWorker();
}

void WaveformStrip::StopWorker() {
    stop_.store(true, std::memory_order_release);
    if (worker_.joinable()) worker_.join();
    stop_.store(false, std::memory_order_release);
}

void WaveformStrip::ShowFile(const QString& path) {
    StopWorker();
    peaks_ = WavePeaks{};
    const std::uint64_t generation = ++generation_;
    update();
    if (path.isEmpty()) {
        busy_.store(false, std::memory_order_release);
        return;
    }
    busy_.store(true, std::memory_order_release);
    try {
        StartWorker(path, generation);
    } catch (const std::system_error&) {
        busy_.store(false, std::memory_order_release); // no thread to spare: the strip stays empty
    }
}

void WaveformStrip::StartWorker(const QString& path, std::uint64_t generation) {
    worker_ = std::thread([this, path, generation] {
        WavePeaks peaks = ComputePeaks(path, kColumns, &stop_);
        if (stop_.load(std::memory_order_acquire)) return;
        // Handed to the window's thread; a strip that is gone by then gets nothing.
        QMetaObject::invokeMethod(
            this,
            [this, generation, peaks = std::move(peaks)]() mutable {
                if (generation != generation_) return;
                peaks_ = std::move(peaks);
                busy_.store(false, std::memory_order_release);
                update();
                emit PeaksReady();
            },
            Qt::QueuedConnection);
    });
}

void WaveformStrip::SetPlayPosition(std::int64_t frame) {
    if (frame == play_position_) return;
    play_position_ = frame;
    update();
}

void WaveformStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(area, palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(area);
    if (peaks_.scrambled) {
        // Without the key there is nothing to draw: flat lines would say "silence".
        painter.setPen(palette().text().color());
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("scrambled"));
        return;
    }
    if (peaks_.channels <= 0 || peaks_.columns <= 0 || width() < 3) return;
    const int rows = peaks_.channels;
    const int inner = width() - 2;
    const double rowHeight = static_cast<double>(height() - 2) / rows;
    painter.setPen(palette().highlight().color());
    for (int c = 0; c < rows; ++c) {
        const double mid = 1 + rowHeight * (c + 0.5);
        const double half = rowHeight / 2 - 1;
        for (int x = 0; x < inner; ++x) {
            // The columns that fall on this pixel, as one.
            const int first = x * peaks_.columns / inner;
            const int last = std::max(first + 1, (x + 1) * peaks_.columns / inner);
            float low = 0, high = 0;
            for (int k = first; k < last && k < peaks_.columns; ++k) {
                low = std::min(low, peaks_.low[static_cast<std::size_t>(c * peaks_.columns + k)]);
                high = std::max(high, peaks_.high[static_cast<std::size_t>(c * peaks_.columns + k)]);
            }
            const int top = static_cast<int>(std::lround(mid - high * half));
            const int bottom = static_cast<int>(std::lround(mid - low * half));
            painter.drawLine(1 + x, top, 1 + x, std::max(top, bottom));
        }
    }
    if (peaks_.frames > 0 && !peaks_.phraseStarts.empty()) {
        painter.setPen(QPen(palette().mid().color(), 1, Qt::DashLine));
        for (const std::int64_t at : peaks_.phraseStarts) {
            const int x = 1 + static_cast<int>(at * inner / peaks_.frames);
            painter.drawLine(x, 1, x, height() - 2);
        }
    }
    if (peaks_.loopStart >= 0 && peaks_.frames > 0) {
        painter.setPen(QPen(QColor(0xd0, 0x40, 0x20), 1));
        for (const std::int64_t at : {peaks_.loopStart, peaks_.loopEnd}) {
            const int x = 1 + static_cast<int>(at * inner / peaks_.frames);
            painter.drawLine(x, 1, x, height() - 2);
        }
    }
    if (play_position_ >= 0 && peaks_.frames > 0) {
        painter.setPen(QPen(palette().text().color(), 1));
        const int x = 1 + static_cast<int>(std::min(play_position_, peaks_.frames) * inner / peaks_.frames);
        painter.drawLine(x, 1, x, height() - 2);
    }
}

} // namespace sondrel
