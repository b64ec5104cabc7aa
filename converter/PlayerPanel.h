// Listening in the window: Play/Stop (Space) and a loop toggle under the information panel's
// waveform strip, and for a container its tracks (a box each: heard or muted) and its phrases
// (click: that phrase at the end of the current one; double-click: at once). Opening the file
// and reaching the sound server run on a thread of the panel's own, so the window never waits;
// the play position goes to the strip as the sound is heard.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace playback {
class Player;
class SoundOutput;
struct LoopShape;
struct Source;
} // namespace playback

namespace sondrel {

class WaveformStrip;

class PlayerPanel : public QWidget {
    Q_OBJECT
  public:
    // `strip` shows the position; `key` gives the key of a scrambled file when Play is pressed.
    PlayerPanel(WaveformStrip* strip, std::function<QString()> key, QWidget* parent = nullptr);
    ~PlayerPanel() override;

    // How Play shapes a lone stream's loop before it is heard (asked for when Play is pressed);
    // none: as the file holds it.
    void SetLoopShape(std::function<playback::LoopShape()> shape) { shape_ = std::move(shape); }
    // The file Play plays; another file stops what plays. An empty path disables Play.
    void SetFile(const QString& path);
    void Play();
    void Stop();
    [[nodiscard]] bool Playing() const { return output_ != nullptr; }
    // The frame being heard, in the source's frames (track 1's for a container); -1 when idle.
    [[nodiscard]] qint64 Position() const;

  signals:
    void PlayingChanged(bool playing);

  private:
    void Opened(std::shared_ptr<playback::Source> source, std::shared_ptr<playback::Player> player,
                std::shared_ptr<playback::SoundOutput> output, const QString& error, const QString& note,
                quint64 generation);
    void Tick();
    // A phrase list's line: a looped phrase says so, or gives its pass (from 1; 0: not heard).
    [[nodiscard]] QString PhraseText(std::size_t phrase, std::uint64_t pass) const;
    void Finish();
    void JoinOpener();

    QPointer<WaveformStrip> strip_; // a sibling, which may go first when the window closes
    std::function<QString()> key_;
    std::function<playback::LoopShape()> shape_;
    QPushButton* play_;
    QCheckBox* loop_;
    QLabel* status_;
    QListWidget* tracks_;
    QListWidget* phrases_;
    QTimer* timer_;
    QString path_;
    std::thread opener_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> opener_done_{true};
    bool play_when_opened_ = false; // Play pressed while an opening that was stopped still runs
    quint64 generation_ = 0;
    bool opening_ = false;
    int shown_phrase_ = -1; // the phrase whose line shows its pass
    std::uint64_t shown_pass_ = 0;
    std::shared_ptr<playback::Source> source_;
    std::shared_ptr<playback::Player> player_;
    std::shared_ptr<playback::SoundOutput> output_;
};

} // namespace sondrel
