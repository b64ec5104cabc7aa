#include "ThreadedJob.h"

#include "ConversionJob.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace sondrel {

// The job's host on its thread. Calls that show something are staged and published at the
// job's event pumps; Deliver, on the target's thread, hands what was published to the target.
class ThreadedJob::Relay : public JobHost {
  public:
    Relay(JobHost& target, QObject* context) : target_(target) {
        if (receiver_.thread() != context->thread()) receiver_.moveToThread(context->thread());
    }

    // On the job's thread.
    void LogLine(const QString& line) override { Stage(Change::Kind::Line, line); }
    void ReplaceLastLine(const QString& line) override { Stage(Change::Kind::ReplaceLine, line); }
    void SetBar(Bar bar, int value) override { StageValue(lastBars_, staged_.bars, bar, value); }
    void SetBarLabel(Bar bar, int percent) override {
        StageValue(lastBarLabels_, staged_.barLabels, bar, percent);
    }
    void SetLabel(Label label, const QString& text) override {
        staged_.labels[static_cast<std::size_t>(label)] = text;
        stagedAny_ = true;
    }
    bool AskYesNo(const QString& text) override {
        return Ask([this, text] { return target_.AskYesNo(text); });
    }
    void ShowMessage(const QString& text) override {
        (void)Ask([this, text] {
            target_.ShowMessage(text);
            return true;
        });
    }
    void PumpEvents() override {
        Publish();
        if (!Inline()) return;
        Deliver();
        QCoreApplication::processEvents();
    }
    bool CancelRequested() const override { return abandoned_ || target_.CancelRequested(); }
    bool ShowCommandBox() const override { return target_.ShowCommandBox(); }
    void OfferCommandBox() override { Stage(Change::Kind::OfferCommandBox); }
    void OutputPlaced(const QString& path) override { Stage(Change::Kind::OutputPlaced, path); }
    void Fact(const QString& name, const QJsonValue& value) override {
        staged_.changes.push_back({Change::Kind::Fact, name, {}, value});
        stagedAny_ = true;
    }
    void ToolStarted(const ToolLaunch& launch) override { Stage(Change::Kind::ToolStarted, {}, launch); }
    void ToolOutput(QStringView text) override { Stage(Change::Kind::ToolOutput, text.toString()); }
    bool MustTerminateTool() const override { return abandoned_ || target_.MustTerminateTool(); }
    QString ToolStopReason() const override { return target_.ToolStopReason(); }

    // Makes what was staged ready for Deliver, and has Deliver run on the target's thread.
    // Off the target's thread it first waits until the target has taken the batch before, as
    // the job used to wait for its own event pump: the target sees every state the job shows
    // at a pump, however busy its thread is, while the job goes on with the next piece.
    void Publish() {
        if (!stagedAny_) return;
        const bool inline_ = Inline();
        std::unique_lock lock(mutex_);
        if (!inline_) delivered_.wait(lock, [this] { return !deliveryPosted_ || abandoned_; });
        Merge(published_, std::move(staged_));
        staged_ = {};
        stagedAny_ = false;
        if (inline_ || deliveryPosted_) return;
        deliveryPosted_ = true;
        QMetaObject::invokeMethod(
            &receiver_, [this] { Deliver(); }, Qt::QueuedConnection);
    }

    // On the target's thread.
    void Deliver() {
        Shown shown;
        {
            const std::lock_guard lock(mutex_);
            shown = std::exchange(published_, {});
            deliveryPosted_ = false;
        }
        delivered_.notify_all();
        if (abandoned_) return;
        for (const Change& change : shown.changes) {
            switch (change.kind) {
            case Change::Kind::Line:
                target_.LogLine(change.text);
                break;
            case Change::Kind::ReplaceLine:
                target_.ReplaceLastLine(change.text);
                break;
            case Change::Kind::OfferCommandBox:
                target_.OfferCommandBox();
                break;
            case Change::Kind::OutputPlaced:
                target_.OutputPlaced(change.text);
                break;
            case Change::Kind::Fact:
                target_.Fact(change.text, change.value);
                break;
            case Change::Kind::ToolStarted:
                target_.ToolStarted(change.launch);
                break;
            case Change::Kind::ToolOutput:
                target_.ToolOutput(change.text);
                break;
            }
        }
        for (std::size_t i = 0; i < shown.labels.size(); ++i)
            if (shown.labels[i]) target_.SetLabel(static_cast<Label>(i), *shown.labels[i]);
        for (std::size_t i = 0; i < shown.bars.size(); ++i) {
            if (shown.bars[i] >= 0) target_.SetBar(static_cast<Bar>(i), shown.bars[i]);
            if (shown.barLabels[i] >= 0) target_.SetBarLabel(static_cast<Bar>(i), shown.barLabels[i]);
        }
    }

    [[nodiscard]] QObject* Receiver() { return &receiver_; }

    // The job is given up: it stops at its next checkpoint, a question waits no longer.
    void Abandon() {
        {
            const std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        answered_.notify_all();
        delivered_.notify_all();
    }

  private:
    struct Change {
        enum class Kind { Line, ReplaceLine, OfferCommandBox, OutputPlaced, Fact, ToolStarted, ToolOutput };
        Kind kind;
        QString text; // a fact's name
        ToolLaunch launch;
        QJsonValue value;
    };
    // What the target is to show: the changes in their order, the latest of each value
    // (-1 or none: unchanged).
    struct Shown {
        std::vector<Change> changes;
        std::array<int, 2> bars{-1, -1};
        std::array<int, 2> barLabels{-1, -1};
        std::array<std::optional<QString>, 3> labels;
    };

    static void Merge(Shown& into, Shown&& from) {
        for (Change& change : from.changes)
            into.changes.push_back(std::move(change));
        for (std::size_t i = 0; i < into.bars.size(); ++i) {
            if (from.bars[i] >= 0) into.bars[i] = from.bars[i];
            if (from.barLabels[i] >= 0) into.barLabels[i] = from.barLabels[i];
        }
        for (std::size_t i = 0; i < into.labels.size(); ++i)
            if (from.labels[i]) into.labels[i] = std::move(from.labels[i]);
    }

    [[nodiscard]] bool Inline() const { return QThread::currentThread() == receiver_.thread(); }

    void Stage(Change::Kind kind, const QString& text = {}, const ToolLaunch& launch = {}) {
        staged_.changes.push_back({kind, text, launch, {}});
        stagedAny_ = true;
    }
    // A bar moves far less often than the pipeline reports it: only a new value is staged.
    void StageValue(std::array<int, 2>& last, std::array<int, 2>& staged, Bar bar, int value) {
        const auto i = static_cast<std::size_t>(bar);
        if (last[i] == value) return;
        last[i] = value;
        staged[i] = value;
        stagedAny_ = true;
    }

    // Everything shown so far reaches the target first; then `ask` runs on its thread while
    // the job waits. No, when the job is given up before the answer.
    bool Ask(const std::function<bool()>& ask) {
        Publish();
        if (Inline()) {
            Deliver();
            return ask();
        }
        auto answer = std::make_shared<std::optional<bool>>();
        QMetaObject::invokeMethod(
            &receiver_,
            [this, answer, ask] {
                Deliver();
                const bool yes = !abandoned_ && ask();
                {
                    const std::lock_guard lock(mutex_);
                    *answer = yes;
                }
                answered_.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(mutex_);
        answered_.wait(lock, [&] { return answer->has_value() || abandoned_; });
        return answer->value_or(false);
    }

    JobHost& target_;
    QObject receiver_; // on the target's thread: what is posted to it dies with the relay
    // The job's thread only.
    Shown staged_;
    bool stagedAny_ = false;
    std::array<int, 2> lastBars_{-1, -1};
    std::array<int, 2> lastBarLabels_{-1, -1};
    // Shared by both threads.
    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable delivered_; // published_ was taken
    Shown published_;
    bool deliveryPosted_ = false;
    std::atomic<bool> abandoned_{false};
};

ThreadedJob::ThreadedJob(JobHost& target, QObject* context, JobSettings settings, JobPaths paths,
                         std::function<void()> finished)
    : settings_(std::move(settings)), paths_(std::move(paths)), finished_(std::move(finished)),
      context_(context), relay_(std::make_unique<Relay>(target, context)) {}

ThreadedJob::~ThreadedJob() {
    if (!thread_) return;
    relay_->Abandon();
    thread_->wait();
}

void ThreadedJob::Start() {
    thread_.reset(QThread::create([this] { Run(); }));
    // The last lines reach the host before it hears of the end, in an event of its own.
    QObject::connect(
        thread_.get(), &QThread::finished, relay_->Receiver(),
        [this] {
            relay_->Deliver();
            thread_->wait();
            QMetaObject::invokeMethod(context_, finished_, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    thread_->start();
    if (thread_->isRunning() || thread_->isFinished()) return;
    // A thread the system refuses (a process limit): the job runs here, as it did before.
    thread_.reset();
    Run();
    relay_->Deliver();
    finished_();
}

void ThreadedJob::Run() {
    ConversionJob job(*relay_, settings_, paths_);
    (void)job.Run();
    destination_ = job.DestinationFolder();
    counts_ = job.Counts();
    relay_->Publish();
}

} // namespace sondrel
