/*
 * Plays one sound file for the window without making it wait. Play copies what the widgets say and
 * starts a thread that builds the source, the player and the sound output; a queued call then
 * hands the three to Opened on the window's thread. While output_ is set the panel counts as
 * playing, and a timer runs Tick to move the strip and the lists and to notice the end. Stop does
 * not wait for an opening that still runs: generation_ tells its late result from a current one,
 * and opener_done_ tells Play whether the old thread is through.
 */
#include "PlayerPanel.h"

#include "Waveform.h"

#include "playback/loop_audition.h"
#include "playback/player.h"
#include "playback/sound_output.h"
#include "playback/source.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <system_error>
#include <utility>

namespace sondrel {

PlayerPanel::PlayerPanel(WaveformStrip* strip, std::function<QString()> key, QWidget* parent)
    : QWidget(parent), strip_(strip), key_(std::move(key)) {
    setObjectName(QStringLiteral("PlayerPanel"));
    play_ = new QPushButton(QStringLiteral("Play"), this);
    play_->setObjectName(QStringLiteral("btn_play"));
    play_->setEnabled(false);
    play_->setToolTip(QStringLiteral("Play or stop the selected file (Space)"));
    loop_ = new QCheckBox(QStringLiteral("Loop"), this);
    loop_->setObjectName(QStringLiteral("cb_play_loop"));
    loop_->setToolTip(QStringLiteral(
        "Play the loop for ever; a container's current phrase (its loop, when it has one) again and again"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lb_play_status"));
    status_->setWordWrap(true);
    tracks_ = new QListWidget(this);
    tracks_->setObjectName(QStringLiteral("lst_play_tracks"));
    tracks_->setToolTip(QStringLiteral("Tracks heard"));
    phrases_ = new QListWidget(this);
    phrases_->setObjectName(QStringLiteral("lst_play_phrases"));
    phrases_->setToolTip(
        QStringLiteral("Click: this phrase at the end of the current one; double-click: at once"));
    // Both lists stay hidden until Opened finds a container; a lone stream has no use for them.
    for (QListWidget* list : {tracks_, phrases_}) {
        list->setMaximumHeight(64);
        list->hide();
    }
    timer_ = new QTimer(this);
    // 40 ms is 25 looks a second at the position and at the state of the output.
    timer_->setInterval(40);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(play_);
    row->addWidget(loop_);
    row->addWidget(status_, 1);
    auto* lists = new QHBoxLayout;
    lists->setContentsMargins(0, 0, 0, 0);
    lists->addWidget(tracks_, 1);
    lists->addWidget(phrases_, 2); // room for a looped phrase's pass
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addLayout(lists);

    // The button stops in three states: sound is playing, a file is opening, or a play waits for a
    // stopped opening to end. In these it reads "Stop".
    connect(play_, &QPushButton::clicked, this,
            [this] { Playing() || opening_ || play_when_opened_ ? Stop() : Play(); });
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space->setContext(Qt::WindowShortcut);
    // Going through the button keeps one path for mouse and key, and a disabled Play ignores Space
    // too.
    connect(space, &QShortcut::activated, this, [this] {
        if (play_->isEnabled()) play_->click();
    });
    connect(loop_, &QCheckBox::toggled, this, [this](bool on) {
        if (!player_) return;
        if (source_->Container())
            player_->SetPhraseLoop(on);
        else
            player_->SetEndless(on);
    });
    // A row's number is its track's number in the player, so the rows must stay in the order
    // Opened adds them.
    connect(tracks_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (player_)
            player_->SetMuted(static_cast<unsigned>(tracks_->row(item)), item->checkState() != Qt::Checked);
    });
    connect(phrases_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (player_) player_->GoToPhrase(static_cast<unsigned>(phrases_->row(item)), false);
    });
    // The first click of a double-click has already sent itemClicked, so the phrase is queued
    // before this jumps to it.
    connect(phrases_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (player_) player_->GoToPhrase(static_cast<unsigned>(phrases_->row(item)), true);
    });
    connect(timer_, &QTimer::timeout, this, &PlayerPanel::Tick);
}

// The thread uses this panel's members, so it must have ended before they go; destroying a
// std::thread that is still joinable would also end the program.
PlayerPanel::~PlayerPanel() {
    Stop();
    JoinOpener();
}

// With cancel_ set, an opening that has not yet reached its check skips the player and the sound
// server, which shortens the wait. The flag is lowered only after the join, so that the old thread
// cannot miss it and the next one starts with it clear.
void PlayerPanel::JoinOpener() {
    cancel_.store(true, std::memory_order_release);
    if (opener_.joinable()) opener_.join();
    cancel_.store(false, std::memory_order_release);
}

// Choosing the same path again changes nothing, so a play in progress goes on. For another path
// Stop comes first: it drops the old play and makes the result of an opening for the old path
// stale.
void PlayerPanel::SetFile(const QString& path) {
    if (path == path_) return;
    Stop();
    path_ = path;
    play_->setEnabled(!path.isEmpty());
    status_->clear();
    tracks_->clear();
    phrases_->clear();
    tracks_->hide();
    phrases_->hide();
}

// The output counts the frames heard since it started; the player turns that into a place in the
// source, which jumps back at loops and seeks.
qint64 PlayerPanel::Position() const {
    if (!output_ || !player_) return -1;
    return static_cast<qint64>(player_->SourceFrame(output_->HeardPosition()));
}

void PlayerPanel::Play() {
    if (path_.isEmpty() || Playing() || opening_) return;
    // Joining here would block the window. The wish is kept in play_when_opened_ instead, and
    // Opened calls Play again when the stale result arrives.
    if (!opener_done_.load(std::memory_order_acquire)) {
        // A stopped opening may still wait for the sound server: this play starts after it.
        play_when_opened_ = true;
        play_->setText(QStringLiteral("Stop"));
        return;
    }
    // The old thread has nothing left but to post its result, so this wait is short. It is needed
    // because assigning to a std::thread that is still joinable ends the program.
    JoinOpener();
    opening_ = true;
    play_->setText(QStringLiteral("Stop"));
    status_->setText(QStringLiteral("opening..."));
    // From here to the thread's start, all that depends on widgets or callbacks is read on the
    // window's thread; the new thread gets copies.
    const quint64 generation = ++generation_;
    const std::string path = path_.toStdString();
    const std::string key = key_ ? key_().toStdString() : std::string();
    const bool loop = loop_->isChecked();
    // With the strip zoomed to the seam, the play starts shortly before it, so that it is heard at once.
    const bool from_seam = strip_ && strip_->SeamShown();
    const playback::LoopShape shape = shape_ ? shape_() : playback::LoopShape{};
    try {
        // Lowered before the thread exists: done afterwards, it could overwrite the true that a
        // quick thread has already stored, and later plays would wait for nothing.
        opener_done_.store(false, std::memory_order_release);
        opener_ = std::thread([this, path, key, loop, from_seam, shape, generation] {
            auto source = std::make_shared<playback::Source>();
            std::shared_ptr<playback::Player> player;
            std::shared_ptr<playback::SoundOutput> output;
            std::string error;
            std::vector<std::string> lines;
            bool opened = playback::OpenSource(path, playback::KindOfPath(path), {key}, *source, error);
            // A lone stream's loop as the settings would write it; a file without one plays as it is.
            if (opened && shape.Any() && !source->Container() && source->loop) {
                // The shaped loop goes into a second source, which replaces the first, so the
                // player and the strip's position both go by the shaped one. A failed shaping
                // leaves opened false and its reason in error.
                auto shaped = std::make_shared<playback::Source>();
                opened = playback::ShapeLoopForAudition(*source, shape, *shaped, lines, error);
                source = std::move(shaped);
            }
            if (opened && !cancel_.load(std::memory_order_acquire)) {
                player = std::make_shared<playback::Player>(*source, playback::PlayOptions{});
                if (source->Container())
                    player->SetPhraseLoop(loop);
                else
                    player->SetEndless(loop);
                // The seek comes before the output starts, so the first sound heard is already the
                // lead to the seam.
                if (const auto seam = playback::SeamLeadFrame(*source); from_seam && seam)
                    player->Seek(*seam);
                output = std::make_shared<playback::SoundOutput>();
                // A null output is how Opened knows that the play failed, whichever step it was;
                // error then says why.
                if (!output->Start(*player, {"sondrel"}, error)) output.reset();
            }
            const QString message = QString::fromStdString(error);
            QStringList said;
            for (const std::string& line : lines)
                said.append(QString::fromStdString(line));
            const QString note = said.join(QLatin1Char('\n'));
            // Raised before the call is posted: Opened may call Play at once, and Play must find
            // the opening done or it would only wait again.
            opener_done_.store(true, std::memory_order_release);
            QMetaObject::invokeMethod(
                this, [=, this] { Opened(source, player, output, message, note, generation); },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread was started, so none will raise the flag or call Opened. Left false, it would
        // make the next Play wait for ever.
        opener_done_.store(true, std::memory_order_release);
        opening_ = false;
        play_->setText(QStringLiteral("Play"));
        status_->setText(QStringLiteral("no thread to play on"));
    }
}

void PlayerPanel::Opened(std::shared_ptr<playback::Source> source, std::shared_ptr<playback::Player> player,
                         std::shared_ptr<playback::SoundOutput> output, const QString& error,
                         const QString& note, quint64 generation) {
    // If Play took number 5 and Stop made it 6, result 5 is stale when it arrives. opening_ is
    // left alone here, since a newer Play (number 7) may already be opening. The waiting flag is
    // cleared before Play runs, so one press gives one play.
    if (generation != generation_) {
        if (output) output->Stop(); // a play stopped or replaced while it opened
        if (std::exchange(play_when_opened_, false)) Play();
        return;
    }
    opening_ = false;
    if (!output) {
        play_->setText(QStringLiteral("Play"));
        status_->setText(error);
        status_->setToolTip(error);
        // Without a sound server there is nothing to play on until another file is chosen.
        if (error.startsWith(QLatin1StringView("no sound output"))) play_->setEnabled(false);
        return;
    }
    // Setting output_ makes Playing() true; the source and player are set along with it, and Tick
    // relies on having all three.
    source_ = std::move(source);
    player_ = std::move(player);
    output_ = std::move(output);
    // What the loop fit and the crossfade did, when they were asked for.
    status_->setText(note);
    status_->setToolTip(note);
    if (source_->Container()) {
        // Adding and ticking the boxes would send itemChanged, and the handler would take that for
        // the user muting or unmuting tracks.
        const QSignalBlocker quiet(tracks_);
        tracks_->clear();
        for (unsigned t = 0; t < source_->Tracks(); ++t) {
            auto* item = new QListWidgetItem(QStringLiteral("Track %1").arg(t + 1), tracks_);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        }
        phrases_->clear();
        for (std::size_t p = 0; p < source_->phrases.size(); ++p)
            phrases_->addItem(PhraseText(p, 0));
        // -1 is no row, so the first Tick writes the line of whichever phrase is heard.
        shown_phrase_ = -1;
        shown_pass_ = 0;
        tracks_->show();
        phrases_->show();
    }
    timer_->start();
    emit PlayingChanged(true);
}

// Phrases count from 0 here and from 1 on screen: phrase 2 with a loop reads "Phrase 3 (loop)" at
// pass 0 and "Phrase 3: pass 4" at pass 4. Without a loop it is "Phrase 3" at any pass.
QString PlayerPanel::PhraseText(std::size_t phrase, std::uint64_t pass) const {
    QString text = QStringLiteral("Phrase %1").arg(phrase + 1);
    if (!source_ || phrase >= source_->phrases.size() || !source_->phrases[phrase].loop) return text;
    return text + (pass > 0 ? QStringLiteral(": pass %1").arg(pass) : QStringLiteral(" (loop)"));
}

void PlayerPanel::Tick() {
    if (!output_) return;
    if (source_->Container()) {
        const int now = static_cast<int>(player_->CurrentPhrase());
        if (phrases_->currentRow() != now) {
            const QSignalBlocker quiet(phrases_);
            phrases_->setCurrentRow(now);
        }
        // The phrase being heard shows its loop's pass.
        const std::uint64_t pass = player_->CurrentPass();
        // Lines are rewritten only when the phrase or the pass changes. The old line loses its
        // pass first and the current one gets its own second; when only the pass moved on, both
        // are the same row and the second text stands. At the start item(-1) is null and there is
        // no old line.
        if (now != shown_phrase_ || pass != shown_pass_) {
            if (QListWidgetItem* before = phrases_->item(shown_phrase_))
                before->setText(PhraseText(static_cast<std::size_t>(shown_phrase_), 0));
            if (QListWidgetItem* item = phrases_->item(now))
                item->setText(PhraseText(static_cast<std::size_t>(now), pass));
            shown_phrase_ = now;
            shown_pass_ = pass;
        }
    }
    if (strip_) strip_->SetPlayPosition(Position());
    // The messages are taken before Finish, which drops the output and player that hold them.
    // Finish leaves the status text alone, so the reason stays readable after the play ends.
    if (output_->Failed()) {
        status_->setText(QStringLiteral("no sound output: ") + QString::fromStdString(output_->Error()));
        Finish();
    } else if (output_->Finished()) {
        if (player_->Failed()) status_->setText(QString::fromStdString(player_->Error()));
        Finish();
    } else if (const auto gaps = output_->Underruns(); gaps > 0) {
        status_->setText(QStringLiteral("%1 underrun(s)").arg(gaps));
    }
}

// This returns without waiting for the thread, so the window stays responsive even while the sound
// server is slow to answer.
void PlayerPanel::Stop() {
    ++generation_; // a play that is still opening is dropped when it arrives
    opening_ = false;
    play_when_opened_ = false;
    Finish();
}

void PlayerPanel::Finish() {
    timer_->stop();
    // Read before output_ is reset, as Playing() looks at it. PlayingChanged(false) thus follows
    // only a play that was really running, and it is sent last, when the panel is already idle.
    const bool was = Playing();
    if (output_) output_->Stop();
    // Taken down in the reverse of the order Play built them: output, player, source.
    output_.reset();
    player_.reset();
    source_.reset();
    play_->setText(QStringLiteral("Play"));
    if (strip_) strip_->SetPlayPosition(-1);
    if (was) emit PlayingChanged(false);
}

} // namespace sondrel
