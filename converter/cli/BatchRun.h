// Runs one route over many files, several at once: every file is a job of its own on the
// shared job core, with its own temporary subfolder (its WAV files and its "JOVconv.lst"),
// and prints its log lines together when it finishes. The outputs of the whole run are worked
// out before the first file starts: a file that would write what an earlier file of the list
// writes fails, whatever --jobs is. Files combined into one container (--combine) are one
// item: one job over them all, one record.
#pragma once

#include "CliOptions.h"
#include "Console.h"
#include "JobSettings.h"
#include "LongPaths.h"
#include "OutputPlan.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace sondrel::cli {

inline constexpr int kProgressTickMs = 100; // redraw interval of the progress line

// A pipe that wakes the run's main thread: workers write to it when they end, the Ctrl-C
// handler when the user interrupts (a write is async-signal-safe).
class WakePipe {
  public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    [[nodiscard]] bool Valid() const { return read_ >= 0; }
    [[nodiscard]] int WriteFd() const { return write_; }
    void Wake() const;
    // Waits for a wake-up or the timeout (-1: none) and takes all pending wake-ups.
    void Wait(int timeoutMs) const;

  private:
    int read_ = -1;
    int write_ = -1;
};

// What the signal handlers tell the run; each handler also wakes it.
struct RunSignals {
    std::atomic<int> interrupts{0};     // Ctrl-C presses: the first cancels, the second stops the tools
    std::atomic<bool> terminate{false}; // SIGTERM or SIGHUP: cancel and stop the tools at once
};
// Signal handlers may only touch lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

enum class FileResult { Converted, Skipped, Failed, Cancelled };

// What a file's job made of it, from its log lines (the closing line of a converted file,
// the skip line of a folder or a source that is no regular file), whether its overwrite
// question was refused, and
// whether the run was being cancelled when it ended.
[[nodiscard]] FileResult ClassifyFile(const QStringList& lines, const QString& fileName, bool refused,
                                      bool cancelled);

struct BatchCounts {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    int cancelled = 0;
    int kept = 0; // outputs kept because neither --overwrite nor --skip-existing was given
};

class BatchRun {
  public:
    // The run reads runSignals whenever wake wakes it.
    BatchRun(CliOptions options, JobPaths paths, Console& console, const WakePipe& wake,
             const RunSignals& runSignals);
    ~BatchRun();

    // The whole run: header, start lines, the files, summary, " Done!". Returns the exit status.
    [[nodiscard]] int Run();
    [[nodiscard]] const BatchCounts& Counts() const { return counts_; }

  private:
    class FileHost;
    struct Slot;

    void Work(Slot& slot);
    void RunFile(int index, Slot& slot);
    // A source whose path is not UTF-8 is converted through a link with a clean name in the
    // temporary folder; its outputs are still named and placed after its own bytes.
    void StageByteNames();
    [[nodiscard]] ProgressState Progress() const;
    [[nodiscard]] QString Stamped(const QString& rest) const;

    CliOptions options_;
    JobPaths paths_;
    Console& console_;
    const WakePipe& wake_;
    const RunSignals& signals_;

    std::atomic<bool> cancel_{false};
    std::atomic<bool> stopTools_{false};
    std::atomic<int> next_{0}; // the next file to take
    std::atomic<int> workersLeft_{0};
    std::atomic<int> startOrder_{0};

    OutputPlan plan_;
    bool combine_ = false;   // every file a track of one container: one item, one job
    int items_ = 0;          // what the run converts: its files, or the one container
    QStringList shownNames_; // how the log names each file
    QStringList givenFiles_; // as the command line gave them; the job gets them shortened
    LongPaths longPaths_;
    std::vector<std::unique_ptr<Slot>> slots_;

    mutable std::mutex lock_; // counts_, done_
    BatchCounts counts_;
    int done_ = 0;
};

} // namespace sondrel::cli
