// A conversion job on a thread of its own for a host that lives on the thread of a user
// interface (the window): the interface keeps running while the job works, and the host
// never sees a call from another thread. What the job shows is gathered on its thread and
// handed over at the points where the job used to let the interface run (JobHost::PumpEvents),
// so the host shows the same states as before, a batch at a time; a question or message is
// handed over at once and the job waits for its answer. Cancel, the command box choice and
// the stop of a running tool are read from the host as they change.
#pragma once

#include "ConversionJob.h"
#include "JobHost.h"
#include "JobSettings.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

namespace sondrel {

class ThreadedJob {
  public:
    // target: the host whose calls must come from context's thread. finished: called on that
    // thread once the job's last line has reached the host (inside Start when the job ran
    // there); the object may be ended after Start has returned.
    ThreadedJob(JobHost& target, QObject* context, JobSettings settings, JobPaths paths,
                std::function<void()> finished);
    // Waits for the job's end. A job that still runs is given up: it stops after its running
    // tool (stopped too), a pending question is answered No, nothing more reaches the host.
    ~ThreadedJob();
    ThreadedJob(const ThreadedJob&) = delete;
    ThreadedJob& operator=(const ThreadedJob&) = delete;

    // Starts the job. Where the system refuses a thread the job runs inside this call as
    // before, letting the interface run at its event pumps.
    void Start();

    // After `finished`: the job's destination folder (see ConversionJob::DestinationFolder).
    [[nodiscard]] const QString& DestinationFolder() const { return destination_; }
    // After `finished`: how the job's files ended (see ConversionJob::Counts).
    [[nodiscard]] const JobCounts& Counts() const { return counts_; }

  private:
    class Relay;
    void Run();

    JobSettings settings_;
    JobPaths paths_;
    std::function<void()> finished_;
    QPointer<QObject> context_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<QThread> thread_;
    QString destination_;
    JobCounts counts_;
};

} // namespace sondrel
