#include "BatchRun.h"

#include "ConversionJob.h"
#include "Funktionen.h"
#include "JobHost.h"
#include "LongPaths.h"
#include "RunAndWait.h"

#include "platform/audio/bass.h"
#include "sondrel/version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace sondrel::cli {

// Both ends are non-blocking: Wake must not stall on a full pipe, and Wait reads until the pipe is
// empty.
WakePipe::WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_ = fds[0];
        write_ = fds[1];
    }
}

WakePipe::~WakePipe() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
}

void WakePipe::Wake() const {
    const char byte = 1;
    (void)!::write(write_, &byte, 1); // a full pipe already holds a wake-up
}

// Returns on a wake-up, after timeoutMs, or when a signal interrupts poll; a timeout of -1 sets no
// limit. The caller can't tell these apart and has to check its own conditions again. A byte
// written before the call stays in the pipe, so an early wake-up isn't lost.
void WakePipe::Wait(int timeoutMs) const {
    pollfd fd{read_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) return;
    // Drains all pending bytes, so that several wake-ups end one wait and not several.
    char sink[64];
    while (::read(read_, sink, sizeof sink) > 0) {
    }
}

namespace {

// The part of a log line after its time stamp.
QString Rest(const QString& line) {
    const qsizetype close = line.indexOf(u']');
    return close < 0 ? line : line.mid(close + 1);
}

// The machine-readable record of one finished file: its source, what it wrote, how it
// ended, the file's last log line without its time stamp, and how long it took.
QJsonObject FileRecord(const QString& source, const QStringList& outputs, FileResult result,
                       const QStringList& lines, double seconds, const QJsonObject& facts) {
    static constexpr const char* kStatus[] = {"converted", "skipped", "failed", "cancelled"};
    QString message;
    for (auto line = lines.crbegin(); line != lines.crend() && message.isEmpty(); ++line) {
        QString text = *line;
        if (text.startsWith(u'[') && text.indexOf(u']') > 0) text = text.mid(text.indexOf(u']') + 1);
        message = text.trimmed();
    }
    QStringList shownOutputs;
    for (const QString& output : outputs)
        shownOutputs.append(KeptBytesShown(output));
    QJsonObject record{{QStringLiteral("source"), KeptBytesShown(source)},
                       {QStringLiteral("outputs"), QJsonArray::fromStringList(shownOutputs)},
                       {QStringLiteral("status"), QLatin1StringView(kStatus[static_cast<int>(result)])},
                       {QStringLiteral("message"), KeptBytesShown(message)},
                       {QStringLiteral("seconds"), std::round(seconds * 1000) / 1000}};
    for (auto fact = facts.begin(); fact != facts.end(); ++fact)
        record.insert(fact.key(), fact.value());
    return record;
}

// The record of files combined into one container: the container's name instead of a
// source, and each source's path put into its entry of the "sources" fact (track order).
QJsonObject CombinedRecord(QJsonObject record, const QString& container, const QStringList& sources) {
    record.remove(QStringLiteral("source"));
    record.insert(QStringLiteral("container"), KeptBytesShown(container));
    QJsonArray entries = record.value(QStringLiteral("sources")).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        entry.insert(QStringLiteral("source"), KeptBytesShown(sources.value(i)));
        entries.replace(i, entry);
    }
    record.insert(QStringLiteral("sources"), entries);
    return record;
}

// How the one item of a combined run ended, from its job's counts.
FileResult CombinedResult(const JobCounts& counts, bool cancelled) {
    if (counts.converted > 0) return FileResult::Converted;
    if (counts.skipped > 0) return FileResult::Skipped;
    if (counts.stopped > 0 || (cancelled && counts.failed == 0)) return FileResult::Cancelled;
    return FileResult::Failed;
}

QString Quoted(const QString& text) {
    return u'"' + text + u'"';
}

} // namespace

FileResult ClassifyFile(const QStringList& lines, const QString& fileName, bool refused, bool cancelled) {
    const QString name = u' ' + Quoted(fileName);
    // Notes on what was written may follow the converted line.
    for (const QString& line : lines)
        if (Rest(line) == name + QStringLiteral(" successfully converted!")) return FileResult::Converted;
    if (refused) return FileResult::Skipped;
    // A source that does not exist is a failure: the file asked for was not converted.
    if (lines.size() == 1) {
        const QString rest = Rest(lines.first());
        for (const char* problem : {" is a folder!", " is not a regular file!"}) {
            const QString skipped = name + QLatin1StringView(problem);
            if (rest == skipped || rest == skipped + QStringLiteral(" -> Skiped!"))
                return FileResult::Skipped;
        }
    }
    return cancelled ? FileResult::Cancelled : FileResult::Failed;
}

// Per running file: what the progress line shows of it.
struct BatchRun::Slot {
    // Held by the worker's callbacks when they write and by Progress when it reads from the main
    // thread.
    mutable std::mutex lock;
    bool busy = false;
    int order = 0; // when its file started; the oldest running file fills the step bar
    int step = 0;
    int overall = 0; // of its one-file job: the file's own share
    QString tracks;
    QString state;
};

// The job host of one file: collects the file's lines, answers the overwrite question from
// the command line, reports progress into its slot and runs tools out of the terminal's reach.
class BatchRun::FileHost : public JobHost {
  public:
    // slot is null for the run over no file, which has no progress to show. keepStartLines true
    // records from the first line; false drops lines until the TrackCount label arrives.
    FileHost(BatchRun& run, Slot* slot, bool keepStartLines)
        : run_(run), slot_(slot), inFiles_(keepStartLines) {}

    QStringList lines;
    QStringList outputs; // final paths of what the file's job wrote
    QJsonObject facts;   // what its record says beyond the status and the message
    bool refused = false;

    void OutputPlaced(const QString& path) override { outputs.append(path); }
    void Fact(const QString& name, const QJsonValue& value) override { facts.insert(name, value); }

    // A tool names the link a source is converted through by the link's path: the lines say
    // which file it stands for.
    void StandsFor(const QString& link, const QString& named) {
        link_ = link;
        named_ = named;
    }

    void LogLine(const QString& line) override {
        // A one-file job repeats the route's start lines, which the run printed once already.
        if (inFiles_) lines.append(Named(line));
    }
    void ReplaceLastLine(const QString& line) override {
        if (!inFiles_) return;
        if (!lines.isEmpty()) lines.removeLast();
        lines.append(Named(line));
    }
    void SetBar(Bar bar, int value) override {
        if (slot_ == nullptr) return;
        const std::lock_guard hold(slot_->lock);
        (bar == Bar::Step ? slot_->step : slot_->overall) = value;
    }
    void SetBarLabel(Bar, int) override {} // the progress line prints the bars' values
    void SetLabel(Label label, const QString& text) override {
        if (label == Label::TrackCount) {
            inFiles_ = true; // the file loop has begun
            return;
        }
        if (slot_ == nullptr) return;
        const std::lock_guard hold(slot_->lock);
        (label == Label::Tracks ? slot_->tracks : slot_->state) = text;
    }
    bool AskYesNo(const QString&) override {
        if (run_.options_.existing == Existing::Overwrite) return true;
        refused = true;
        return false;
    }
    void ShowMessage(const QString& text) override {
        run_.console_.Message(QStringLiteral("sondrel-cli: ") + text);
    }
    void PumpEvents() override {}
    bool CancelRequested() const override { return run_.cancel_.load(); }
    bool ShowCommandBox() const override { return false; }
    void OfferCommandBox() override {}
    ToolRun RunTool(const ToolLaunch& launch) override {
        ToolLaunch own = launch;
        own.ownProcessGroup = true;
        return RunAndWait(own, *this);
    }
    bool MustTerminateTool() const override { return run_.stopTools_.load(); }
    QString ToolStopReason() const override {
        return run_.signals_.terminate.load() ? QStringLiteral("stopped by a termination signal")
                                              : QStringLiteral("stopped by Ctrl-C");
    }

  private:
    [[nodiscard]] QString Named(QString line) const {
        return link_.isEmpty() ? line : line.replace(link_, named_);
    }

    BatchRun& run_;
    Slot* slot_;
    bool inFiles_;
    QString link_, named_;
};

BatchRun::BatchRun(CliOptions options, JobPaths paths, Console& console, const WakePipe& wake,
                   const RunSignals& runSignals)
    : options_(std::move(options)), paths_(std::move(paths)), console_(console), wake_(wake),
      signals_(runSignals) {}

// Defined here, where Slot is a complete type, as destroying the slots requires.
BatchRun::~BatchRun() = default;

// rest brings its own leading space; Rest and ClassifyFile rely on this "[time] text" form.
QString BatchRun::Stamped(const QString& rest) const {
    return u'[' + LogTimeText() + u']' + rest;
}

int BatchRun::Run() {
    const QStringList& files = options_.settings.files;
    const int n = static_cast<int>(files.size());
    console_.Lines({QStringLiteral("------- Sondrel %1 -------").arg(QLatin1StringView(sondrel::kVersion)) +
                        QString(10, u' ') + ShortDateText(),
                    QString()});

    // The route's start lines, once: the route run over no file.
    {
        FileHost host(*this, nullptr, /*keepStartLines=*/true);
        JobSettings none = options_.settings;
        none.files.clear();
        ConversionJob job(host, none, paths_);
        job.UseSharedAudioInstance();
        (void)job.Run();
        console_.Lines(host.lines);
    }
    // One audio-library instance for all parallel files; when it fails every decoding
    // file fails at its stream step, as in the window.
    bool instance = false;
    if (options_.route->pipeline) {
        instance = BASS_Init(/*device=*/0, /*freq=*/44100, /*flags=*/0, /*win=*/nullptr, /*clsid=*/nullptr);
        if (!instance)
            console_.Line(Stamped(QStringLiteral(" BASS_Init:") + BassErrorText(BASS_ErrorGetCode())));
    }

    shownNames_ = ShownNames(options_.settings.files);
    options_.settings.shownNames = shownNames_;
    givenFiles_ = options_.settings.files;
    for (QString& file : options_.settings.files)
        file = longPaths_.Shorten(file);
    if (!options_.settings.destinationFolder.isEmpty())
        options_.settings.destinationFolder =
            WithTrailingBackslash(longPaths_.Shorten(QDir::cleanPath(options_.settings.destinationFolder)));
    StageByteNames();
    plan_ = OutputPlan(options_.settings, options_.settings.destinationFolder);
    // Files combined into one container are one item, converted by one job.
    combine_ = CombinesFiles(options_.settings);
    items_ = combine_ ? std::min(n, 1) : n;

    const int workers = std::max(1, std::min(options_.jobs, items_));
    std::vector<std::unique_ptr<QThread>> threads;
    workersLeft_ = workers;
    for (int k = 0; k < workers; ++k) {
        slots_.push_back(std::make_unique<Slot>());
        Slot& slot = *slots_.back();
        threads.emplace_back(QThread::create([this, &slot] { Work(slot); }));
        threads.back()->start();
        // A thread the system refuses (a process limit) only warns: the others take its files.
        if (!threads.back()->isRunning() && !threads.back()->isFinished()) {
            threads.pop_back();
            slots_.pop_back();
            --workersLeft_;
        }
    }
    if (threads.empty())
        console_.Message(QStringLiteral("sondrel-cli: no thread could be started to convert the files"));

    int interruptsSeen = 0;
    bool terminated = false;
    if (console_.ShowsProgress()) console_.DrawProgress(Progress());
    while (workersLeft_.load() > 0) {
        wake_.Wait(console_.ShowsProgress() ? kProgressTickMs : -1);
        const int interrupts = signals_.interrupts.load();
        if (interrupts > interruptsSeen) {
            if (interruptsSeen == 0 && !terminated) {
                cancel_ = true;
                console_.Message(QStringLiteral(
                    "sondrel-cli: cancelling; running tools finish (Ctrl-C again stops them)"));
            }
            if (interrupts >= 2 && !stopTools_.exchange(true))
                console_.Message(QStringLiteral("sondrel-cli: stopping the running tools"));
            interruptsSeen = interrupts;
        }
        if (signals_.terminate.load() && !terminated) {
            terminated = true;
            cancel_ = true;
            if (!stopTools_.exchange(true))
                console_.Message(QStringLiteral("sondrel-cli: stopping the running tools"));
        }
        if (console_.ShowsProgress()) console_.DrawProgress(Progress());
    }
    for (auto& thread : threads)
        thread->wait();
    console_.ClearProgress();
    if (instance) (void)BASS_Free();

    counts_.cancelled = items_ - counts_.converted - counts_.skipped - counts_.failed;
    QStringList closing;
    if (counts_.kept > 0)
        closing.append(
            Stamped(QStringLiteral(" %1 of the outputs already existed and were kept: add --overwrite "
                                   "to replace them.")
                        .arg(counts_.kept)));
    if (cancel_.load() && counts_.cancelled > 0) {
        JobCounts counts;
        counts.total = items_;
        counts.converted = counts_.converted;
        counts.skipped = counts_.skipped;
        counts.failed = counts_.failed;
        counts.stopped = done_ - counts_.converted - counts_.skipped - counts_.failed;
        closing.append(Stamped(CancelledCountsText(counts)));
    } else {
        QString summary = QStringLiteral(" %1 converted, %2 skipped, %3 failed")
                              .arg(counts_.converted)
                              .arg(counts_.skipped)
                              .arg(counts_.failed);
        // Files no worker could take (no thread started).
        if (counts_.cancelled > 0) summary += QStringLiteral(", %1 cancelled").arg(counts_.cancelled);
        closing.append(Stamped(summary));
    }
    closing.append(Stamped(QStringLiteral(" Done!")));
    console_.Lines(closing);

    if (terminated || signals_.terminate.load()) return kExitTerminated;
    if (interruptsSeen > 0 || signals_.interrupts.load() > 0) return kExitInterrupted;
    return counts_.converted == items_ ? kExitConverted : kExitNotAll;
}

void BatchRun::Work(Slot& slot) {
    for (;;) {
        if (cancel_.load()) break; // the files not taken count as cancelled
        const int index = next_.fetch_add(1);
        if (index >= items_) break;
        RunFile(index, slot);
    }
    --workersLeft_;
    wake_.Wake();
}

void BatchRun::RunFile(int index, Slot& slot) {
    // at(): a non-const [] would detach the list that the other workers share.
    const QString file = options_.settings.files.at(index);
    // As the file's lines name it; a combined run's one item is its container.
    const QString fileName = combine_ ? CombinedOutputName(options_.settings) : shownNames_.at(index);
    {
        const std::lock_guard hold(slot.lock);
        slot.busy = true;
        slot.order = startOrder_.fetch_add(1);
        slot.step = slot.overall = 0;
        slot.tracks.clear();
        slot.state.clear();
    }

    FileHost host(*this, &slot, /*keepStartLines=*/false);
    if (const QString named = options_.settings.standsFor.value(index); !named.isEmpty() && !combine_)
        host.StandsFor(file, givenFiles_.at(index));
    QElapsedTimer clock;
    clock.start();
    JobCounts counts; // of the file's job, when it ran
    // Parallel files must not share temporary names ("1.wav", "JOVconv.lst", ...).
    const QString temp = paths_.tempFolder + QString::number(index + 1) + u'/';
    if (const QString problem = plan_.Problem(index); !problem.isEmpty()) {
        host.lines.append(Stamped(problem));
    } else if (QDir().mkdir(temp)) {
        JobSettings one = options_.settings;
        if (!combine_) {
            one.files = QStringList{file};
            one.shownNames = QStringList{fileName};
            one.standsFor = QStringList{options_.settings.standsFor.value(index)};
        }
        JobPaths paths = paths_;
        paths.tempFolder = temp;
        {
            ConversionJob job(host, std::move(one), std::move(paths));
            job.UseSharedAudioInstance();
            (void)job.Run();
            counts = job.Counts();
        }
        (void)DeleteFolderTree(temp);
    } else {
        host.lines.append(
            Stamped(u' ' + Quoted(fileName) +
                    QStringLiteral(" could not be converted! (the temporary folder \"%1\" could "
                                   "not be created)")
                        .arg(temp)));
    }

    const FileResult result = combine_ ? CombinedResult(counts, cancel_.load())
                                       : ClassifyFile(host.lines, fileName, host.refused, cancel_.load());
    {
        const std::lock_guard hold(slot.lock);
        slot.busy = false;
    }
    {
        const std::lock_guard hold(lock_);
        switch (result) {
        case FileResult::Converted:
            ++counts_.converted;
            break;
        case FileResult::Skipped:
            ++counts_.skipped;
            if (host.refused && options_.existing == Existing::KeepAndTell) ++counts_.kept;
            break;
        case FileResult::Failed:
            ++counts_.failed;
            break;
        case FileResult::Cancelled:
            break;
        }
        ++done_;
        // Printed while holding the count lock, so the lines come in the order files finish.
        console_.Lines(host.lines);
        if (options_.jsonLog) {
            QJsonObject record =
                FileRecord(givenFiles_.at(index), longPaths_.Restore(host.outputs), result, host.lines,
                           static_cast<double>(clock.elapsed()) / 1000.0, host.facts);
            if (combine_) record = CombinedRecord(record, fileName, givenFiles_);
            console_.Record(QJsonDocument(record).toJson(QJsonDocument::Compact));
        }
    }
}

void BatchRun::StageByteNames() {
    QStringList& files = options_.settings.files;
    const QString folder = paths_.tempFolder + QStringLiteral("sources/");
    bool made = false;
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        const QString file = files.at(i);
        if (!HasKeptBytes(file)) continue;
        if (!made) made = QDir().mkdir(folder);
        // Without the link the job names the file as one it cannot read.
        const QString link = made ? CleanLink(file, folder, i + 1) : QString();
        if (link.isEmpty()) continue;
        options_.settings.standsFor.resize(files.size());
        options_.settings.standsFor[i] = file;
        files[i] = link;
    }
}

ProgressState BatchRun::Progress() const {
    ProgressState state;
    state.total = items_;
    {
        const std::lock_guard hold(lock_);
        state.done = done_;
    }
    int running = 0, share = 0, oldest = -1;
    for (const auto& slot : slots_) {
        const std::lock_guard hold(slot->lock);
        if (!slot->busy) continue;
        ++running;
        share += std::clamp(slot->overall, 0, 100);
        if (oldest < 0 || slot->order < oldest) {
            oldest = slot->order;
            state.step = slot->step;
            state.tracks = slot->tracks;
            state.state = slot->state;
        }
    }
    state.running = running;
    state.overall = state.total > 0 ? (100 * state.done + share) / state.total : 100;
    return state;
}

} // namespace sondrel::cli
