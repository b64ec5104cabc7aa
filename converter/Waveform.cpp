/*
 * Decodes a sound file into minimum and maximum columns on a worker thread and paints them as a
 * strip, with marks for phrases, the loop and the play position. ShowFile stops the worker in
 * hand, clears the picture and starts a new one, which runs ComputePeaks and posts the result back
 * to the window's thread. The peaks are stored and painted on that thread alone; the worker shares
 * only the stop flag with it. A generation number tells a result that is still wanted from one
 * that a later file has overtaken. If the file has a loop, two short windows of raw samples are
 * kept as well, so that a click can switch to a close view of the seam.
 */
#include "Waveform.h"

#include "FileProbe.h"

#include "playback/source.h"

#include <QFile>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

namespace sondrel {

namespace {

// Maps 16-bit samples to -1.0 up to just under 1.0: -32768 gives exactly -1.0, 32767 gives
// 0.99997.
constexpr float kShortScale = 1.0f / 32768.0f;

// Frames shown on either side of the seam: 10 ms.
int SeamFramesAt(std::uint32_t rate) {
    // At 44100 Hz this gives 441 frames. The floor of 32 takes over below 3300 Hz, where 10 ms
    // would be too few points for a line: 2000 Hz would give 20.
    return std::max(32, static_cast<int>(rate / 100));
}

// Keeps the frames of [first, first + window frames) that pass by.
void Capture(std::vector<std::int16_t>& window, std::int64_t first, int channels, std::int64_t at,
             const std::int16_t* frames, std::size_t count) {
    // The window holds interleaved samples, so its length in frames is its size divided by the
    // channels. With first = 559 and 882 frames, a block of 1000 frames at 0 fills window frames 0
    // to 440, and the next block at 1000 carries on from 441. A negative first is allowed: the
    // frames before 0 never pass, and their places keep the zeros they were given.
    const std::int64_t size = static_cast<std::int64_t>(window.size()) / channels;
    const std::int64_t from = std::max(first, at),
                       to = std::min(first + size, at + static_cast<std::int64_t>(count));
    if (from >= to) return;
    std::copy(frames + (from - at) * channels, frames + (to - at) * channels,
              window.begin() + static_cast<std::ptrdiff_t>((from - first) * channels));
}

// Folds frames into the columns as they are decoded.
class PeakFolder {
  public:
    // Fills the caller's WavePeaks in place, which must outlive the folder. The frame count has to
    // be known beforehand, since it decides which column a frame falls in.
    PeakFolder(WavePeaks& peaks, int channels, std::int64_t frames, int columns) : peaks_(peaks) {
        peaks_.channels = channels;
        peaks_.columns = columns;
        peaks_.frames = frames;
        // Both arrays start at zero, so a column's range includes the middle line even where the
        // samples lie on one side of it.
        peaks_.low.assign(static_cast<std::size_t>(channels * columns), 0.0f);
        peaks_.high.assign(static_cast<std::size_t>(channels * columns), 0.0f);
    }
    void Add(const std::int16_t* interleaved, std::size_t count) {
        const int channels = peaks_.channels;
        for (std::size_t f = 0; f < count; ++f, ++position_) {
            // A frame past the stated total would give a column beyond the last one and write
            // outside the channel's row.
            if (position_ >= peaks_.frames) return;
            // The product is taken in 64 bits before the division. With 1000 frames and 400
            // columns, frame 999 lands in column 399, the last.
            const auto column = static_cast<int>(position_ * peaks_.columns / peaks_.frames);
            for (int c = 0; c < channels; ++c) {
                const float v =
                    static_cast<float>(
                        interleaved[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]) *
                    kShortScale;
                // The channels lie one after the other, not interleaved: with 400 columns, column
                // 5 of the second channel is at 405. paintEvent reads them by the same rule.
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

// Track 1 of the source, its phrases one after the other, through the player's table of sources.
void SourcePeaks(WavePeaks& peaks, const playback::Source& source, int columns,
                 const std::atomic<bool>* stop) {
    // The sum over the phrases comes first because the folder divides by it. The check below keeps
    // out a total of zero and a source without a track, whose first track is read further down.
    std::int64_t frames = 0;
    for (const playback::Source::Phrase& phrase : source.phrases)
        frames += static_cast<std::int64_t>(phrase.frames);
    if (frames <= 0 || source.Tracks() == 0) {
        peaks.error = QStringLiteral("no samples");
        return;
    }
    std::string error;
    const std::unique_ptr<playback::SourceReader> reader = source.OpenReader(error);
    if (!reader) {
        peaks.error = QString::fromStdString(error);
        return;
    }
    playback::ReadRoom room(source);
    const int channels = static_cast<int>(source.track_channels[0]);
    PeakFolder folder(peaks, channels, frames, columns);
    // A lone stream's loop: the VOQ loop block, a WAVE sampler loop or an AIFF sustain loop (the
    // one the player plays and wav2voq keeps).
    if (!source.Container() && source.loop) {
        // A loop's end is the first frame after it, and the seam windows rely on that: the half
        // before the end holds the loop's last frames.
        peaks.loopStart = static_cast<std::int64_t>(source.loop->start);
        peaks.loopEnd = static_cast<std::int64_t>(source.loop->end);
    }
    const int seam = SeamFramesAt(source.sample_rate);
    // Counted in samples, not frames: seam frames on either side of the point, for each channel.
    const auto seamWindow = static_cast<std::size_t>(2 * seam * channels);
    std::int64_t phraseStart = 0;
    for (unsigned p = 0; p < source.phrases.size(); ++p) {
        const playback::Source::Phrase& phrase = source.phrases[p];
        if (p > 0) peaks.phraseStarts.push_back(phraseStart);
        // The track's loop: the first phrase stream that carries one, at its place in the track.
        if (const auto& loop = phrase.tracks[0].loop; source.Container() && loop && peaks.loopStart < 0) {
            // Loop positions in a container count from their own phrase: a loop start of 1000 in a
            // phrase that begins at 50000 becomes 51000. This has to be set before the phrase's
            // blocks are read, because the capture below begins only once a loop is known.
            peaks.loopStart = phraseStart + static_cast<std::int64_t>(loop->start);
            peaks.loopEnd = phraseStart + static_cast<std::int64_t>(loop->end);
        }
        if (!reader->Seek(p, 0)) {
            peaks.error = QString::fromStdString(reader->Error());
            return;
        }
        for (std::uint64_t at = 0; at < phrase.frames;) {
            // Checked before each block, so that once decoding runs, StopWorker waits for no more
            // than the block in hand. The pointer is used unchecked here and must not be null.
            if (stop->load(std::memory_order_relaxed)) return;
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(playback::SourceReader::kMostFrames, phrase.frames - at));
            if (!reader->Read(n, room.to)) {
                peaks.error = QString::fromStdString(reader->Error());
                return;
            }
            folder.Add(room.tracks[0].data(), n);
            if (peaks.loopStart >= 0) {
                // The windows are made at the first block after a loop is known. A seamFrames
                // above 0 is what the strip later takes as the sign that there is a seam to show.
                if (peaks.aroundEnd.empty()) {
                    peaks.seamFrames = seam;
                    peaks.aroundEnd.assign(seamWindow, 0);
                    peaks.aroundStart.assign(seamWindow, 0);
                }
                // The block's place in the whole track, the count in which the loop points are
                // held.
                const std::int64_t g = phraseStart + static_cast<std::int64_t>(at);
                Capture(peaks.aroundEnd, peaks.loopEnd - seam, channels, g, room.tracks[0].data(), n);
                Capture(peaks.aroundStart, peaks.loopStart - seam, channels, g, room.tracks[0].data(), n);
            }
            at += n;
        }
        phraseStart += static_cast<std::int64_t>(phrase.frames);
    }
}

} // namespace

// Runs on the worker thread and touches no widget. A failure is told in the result's error text,
// and a read that fails halfway leaves the columns folded so far.
WavePeaks ComputePeaks(const QString& path, int columns, const std::atomic<bool>* stop) {
    WavePeaks peaks;
    const QString kind = KindOfPath(path);
    if (kind.isEmpty()) {
        peaks.error = QStringLiteral("no picture for this kind of file");
        return peaks;
    }
    playback::Source source;
    std::string error;
    if (!playback::OpenSource(QFile::encodeName(path).toStdString(), kind.toStdString(), {}, source, error)) {
        // Without the key there is nothing to draw: flat lines would say "silence".
        peaks.scrambled = source.key_needed;
        peaks.error =
            peaks.scrambled ? QStringLiteral("scrambled: it needs its key") : QString::fromStdString(error);
        return peaks;
    }
    SourcePeaks(peaks, source, columns, stop);
    // A stopped run returns an empty result, so that half a picture is not taken for a whole one.
    if (stop->load()) return {};
    return peaks;
}

WaveformStrip::WaveformStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Waveform"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The worker uses this object, so it must have ended before the members go; destroying a thread
// that is still joinable would also end the program.
WaveformStrip::~WaveformStrip() {
    StopWorker();
}

// Sets the flag, waits, then clears it, in that order: cleared before the join, the worker could
// miss it; left set, the next worker would give up at once. It must not be called from the worker
// itself, which cannot join its own thread.
void WaveformStrip::StopWorker() {
    stop_.store(true, std::memory_order_release);
    if (worker_.joinable()) worker_.join();
    stop_.store(false, std::memory_order_release);
}

void WaveformStrip::ShowFile(const QString& path) {
    StopWorker();
    peaks_ = WavePeaks{};
    seam_ = false;
    setToolTip({});
    // Joining the worker does not take back a result it has already queued. If file 1 has posted
    // its peaks and file 2 is then shown, the queued call carries 1, finds 2 here and does
    // nothing.
    const std::uint64_t generation = ++generation_;
    update();
    if (path.isEmpty()) {
        busy_.store(false, std::memory_order_release);
        return;
    }
    // Busy ends when a result is accepted, when no thread can be started or when the path is
    // empty. A worker that was stopped leaves it alone, as the ShowFile that stopped it sets it
    // anew.
    busy_.store(true, std::memory_order_release);
    try {
        StartWorker(path, generation);
    } catch (const std::system_error&) {
        busy_.store(false, std::memory_order_release); // no thread to spare: the strip stays empty
    }
}

void WaveformStrip::StartWorker(const QString& path, std::uint64_t generation) {
    // Path and generation are captured by value, since the caller's string may be gone while the
    // thread still runs.
    worker_ = std::thread([this, path, generation] {
        WavePeaks peaks = ComputePeaks(path, kColumns, &stop_);
        if (stop_.load(std::memory_order_acquire)) return;
        // Handed to the window's thread; a strip that is gone by then gets nothing.
        QMetaObject::invokeMethod(
            this,
            [this, generation, peaks = std::move(peaks)]() mutable {
                if (generation != generation_) return;
                peaks_ = std::move(peaks);
                if (peaks_.seamFrames > 0)
                    setToolTip(QStringLiteral("Click: the loop's seam, its end and its start side by side"));
                // The peaks are in place and busy is off before the signal goes out, so a slot
                // that asks for either finds the finished state.
                busy_.store(false, std::memory_order_release);
                update();
                emit PeaksReady();
            },
            Qt::QueuedConnection);
    });
}

void WaveformStrip::ShowSeam(bool on) {
    // A request for the seam is dropped when the file has none, so PaintSeam can count on filled
    // windows and a seam length above 0.
    on = on && peaks_.seamFrames > 0;
    if (on == seam_) return;
    seam_ = on;
    update();
}

void WaveformStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && peaks_.seamFrames > 0) {
        ShowSeam(!seam_);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// The splice as it plays, the loop's last frames then its first ones, with the material's own
// continuation on each side faint behind it (before the seam: the frames that lead into the loop
// start; after it: those that follow the loop end), so that a jump shows as the two lines parting.
void WaveformStrip::PaintSeam(QPainter& painter, const QRect& area) {
    const int channels = peaks_.channels, seam = peaks_.seamFrames;
    const int inner = width() - 2;
    const double rowHeight = static_cast<double>(height() - 2) / channels;
    const auto sampleAt = [&](const std::vector<std::int16_t>& window, int frame, int c) {
        return window[static_cast<std::size_t>(frame * channels + c)] * kShortScale;
    };
    // Draws one half of one line. The splice takes its left half from around the loop end and its
    // right half from around the loop start; the faint line takes the opposite windows, which is
    // what comparing left with splice selects.
    const auto line = [&](int c, bool splice, bool left) {
        const double mid = 1 + rowHeight * (c + 0.5), half = rowHeight / 2 - 1;
        // Left half: frames [point - seam, point); right half: [point, point + seam).
        const std::vector<std::int16_t>& window = left == splice ? peaks_.aroundEnd : peaks_.aroundStart;
        QPolygonF points;
        for (int k = 0; k < seam; ++k) {
            const int frame = left ? k : seam + k;
            // Points sit at the middle of their frame's share of the width. With seam 441 and an
            // inner width of 882, frame 440 is at 441.5 and frame 441 at 442.5, on either side of
            // the red line at 442.
            const double x = 1 + (frame + 0.5) * inner / (2.0 * seam);
            points.append(QPointF(x, mid - sampleAt(window, frame, c) * half));
        }
        painter.drawPolyline(points);
    };
    painter.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < channels; ++c) {
        // The faint lines go first, so that the splice stays on top where the two agree.
        painter.setPen(QPen(palette().mid().color(), 1));
        line(c, false, true);
        line(c, false, false);
        painter.setPen(QPen(palette().highlight().color(), 1.5));
        line(c, true, true);
        line(c, true, false);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0xd0, 0x40, 0x20), 1));
    const int x = 1 + inner / 2;
    painter.drawLine(x, 1, x, height() - 2);
    // Which frames meet: the loop end on the left, the loop start on the right.
    painter.setPen(palette().text().color());
    const QRect labels = area.adjusted(4, 1, -4, -1);
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("end %1").arg(peaks_.loopEnd));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, QStringLiteral("start %1").arg(peaks_.loopStart));
}

// A negative frame hides the play line. An unchanged position asks for no repaint, which keeps
// frequent calls cheap.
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
    // Until a result arrives only the empty frame is drawn. The width check leaves at least one
    // pixel inside the border, as the code below divides by that inner width.
    if (peaks_.channels <= 0 || peaks_.columns <= 0 || width() < 3) return;
    if (seam_) {
        PaintSeam(painter, area);
        return;
    }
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
            // With 1000 columns on 300 pixels, pixel 0 covers columns 0 to 2 and pixel 2 covers 6
            // to 9. On a strip wider than the columns the division can give an empty range, and
            // the minimum of one column keeps such pixels from showing silence.
            const int last = std::max(first + 1, (x + 1) * peaks_.columns / inner);
            float low = 0, high = 0;
            for (int k = first; k < last && k < peaks_.columns; ++k) {
                low = std::min(low, peaks_.low[static_cast<std::size_t>(c * peaks_.columns + k)]);
                high = std::max(high, peaks_.high[static_cast<std::size_t>(c * peaks_.columns + k)]);
            }
            // Screen rows grow downwards, so the highest sample gives the top. Silence puts both
            // ends on the middle row and leaves a line one pixel high.
            const int top = static_cast<int>(std::lround(mid - high * half));
            const int bottom = static_cast<int>(std::lround(mid - low * half));
            painter.drawLine(1 + x, top, 1 + x, std::max(top, bottom));
        }
    }
    if (peaks_.frames > 0 && !peaks_.phraseStarts.empty()) {
        painter.setPen(QPen(palette().mid().color(), 1, Qt::DashLine));
        for (const std::int64_t at : peaks_.phraseStarts) {
            // Marks use the same scale as the columns: frame 60000 of 240000 on 800 inner pixels
            // is drawn at 201.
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
        // A position past the end is held at the right edge.
        const int x = 1 + static_cast<int>(std::min(play_position_, peaks_.frames) * inner / peaks_.frames);
        painter.drawLine(x, 1, x, height() - 2);
    }
}

} // namespace sondrel
