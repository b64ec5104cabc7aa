// The picture of a file's audio in the information panel: the smallest and largest sample
// of every column, one row per channel, with the loop's start and end (and a container's
// phrase boundaries) marked. A click on a strip with a loop zooms to its seam: the frames before
// the loop end and those from the loop start side by side, as they play across it. The file is opened through
// the player's table of sources (the kind decided once, by the file probe) and its samples are decoded on a
// thread of the strip's own (a new file stops the one before), so the window never waits for a long file; the
// picture comes when it is ready.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace sondrel {

// Peaks of a file: per channel, the least and the greatest value of each column in -1..1.
struct WavePeaks {
    int channels = 0;
    int columns = 0;
    std::vector<float> low; // channels x columns, channel after channel
    std::vector<float> high;
    std::int64_t frames = 0; // frames the columns cover
    std::int64_t loopStart = -1;
    std::int64_t loopEnd = -1; // where the loop ends, as the stream holds it; -1 without a loop
    std::vector<std::int64_t>
        phraseStarts;       // a container's first track: where each phrase after the first starts
    bool scrambled = false; // a stream that needs its key: no picture, the word instead
    // Track 1's frames around the loop's two points, interleaved, for the seam view:
    // [loopEnd - seamFrames, loopEnd + seamFrames) and the same around loopStart (silence
    // outside the file, and in a container before the phrase whose stream holds the loop).
    int seamFrames = 0;
    std::vector<std::int16_t> aroundEnd, aroundStart;
    QString error; // why there is no picture
};

// Decodes the file at path (WAVE/AIFF, MP3, VOQ, or track 1 of a JOV) into `columns` columns;
// stops early and gives an empty result when *stop turns true.
[[nodiscard]] WavePeaks ComputePeaks(const QString& path, int columns, const std::atomic<bool>* stop);

class WaveformStrip : public QWidget {
    Q_OBJECT
  public:
    explicit WaveformStrip(QWidget* parent = nullptr);
    ~WaveformStrip() override;

    // Starts drawing the file; an empty path clears the strip.
    void ShowFile(const QString& path);
    // True while a file is being decoded.
    [[nodiscard]] bool Busy() const { return busy_.load(std::memory_order_acquire); }
    [[nodiscard]] const WavePeaks& Peaks() const { return peaks_; }
    // The frame being played, drawn as a line; -1 for none.
    void SetPlayPosition(std::int64_t frame);
    [[nodiscard]] std::int64_t PlayPosition() const { return play_position_; }
    // The seam view (only for a file with a loop; a new file shows the whole again).
    void ShowSeam(bool on);
    [[nodiscard]] bool SeamShown() const { return seam_; }

    QSize sizeHint() const override { return {200, 36}; }
    QSize minimumSizeHint() const override { return {40, 18}; }

  signals:
    void PeaksReady();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void StopWorker();
    void PaintSeam(QPainter& painter, const QRect& area);
    // Computes the peaks of path on the strip's thread; throws std::system_error when the
    // system gives no thread.
    void StartWorker(const QString& path, std::uint64_t generation);

    static constexpr int kColumns = 1024;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
    std::uint64_t generation_ = 0;
    WavePeaks peaks_;
    std::int64_t play_position_ = -1;
    bool seam_ = false;
};

} // namespace sondrel
