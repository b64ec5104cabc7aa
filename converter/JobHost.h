// What a conversion job needs from the program that runs it: the window is one host, a
// console front end another, the tests a third. Every call comes from the job's own thread;
// through ThreadedJob (the window) the host is called on its own thread instead, and only
// CancelRequested, ShowCommandBox, MustTerminateTool and ToolStopReason come from the job's.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace sondrel {

// One launch of a console tool: an argument list, never a shell command line.
struct ToolLaunch {
    QString executable; // program folder + "convert/" + tool file name
    QStringList arguments;
    QString workingDirectory; // empty: the converter's own current folder
    bool show = false;        // output shown live in the command box
    // In a process group of its own, so a terminal's Ctrl-C reaches only the front end,
    // which then cancels the job as Cancel does instead of killing the tool mid-file.
    bool ownProcessGroup = false;
    // The step bar's span that the progress the tool prints moves it across (wav2jov's
    // "Progress :  40%", voq2jov's "Ph.  2/  5  40%"); none when they are equal.
    int stepFrom = 0;
    int stepTo = 0;
};

// How a launched tool ended. Success is a normal exit with status 0; the job also checks
// the tool's output file before it logs a conversion as done.
struct ToolRun {
    enum class Outcome { Finished, FailedToStart, Crashed, Terminated };
    Outcome outcome = Outcome::FailedToStart;
    int exitCode = -1;
    QString error;         // start failure or crash text
    QStringList lastLines; // the end of the tool's merged output, for a failure line
    QStringList warnings;  // its "<tool>: warning: ..." lines
    [[nodiscard]] bool succeeded() const { return outcome == Outcome::Finished && exitCode == 0; }
};

enum class Bar { Step, Overall };
enum class Label { TrackCount, Tracks, CurrentState };

class JobHost {
  public:
    virtual ~JobHost() = default;

    virtual void LogLine(const QString& line) = 0;
    virtual void ReplaceLastLine(const QString& line) = 0;
    virtual void SetBar(Bar bar, int value) = 0;
    // The percentage label beside a bar: value followed by " %".
    virtual void SetBarLabel(Bar bar, int percent) = 0;
    virtual void SetLabel(Label label, const QString& text) = 0;

    // Yes/No question with the warning icon; true for Yes.
    [[nodiscard]] virtual bool AskYesNo(const QString& text) = 0;
    // Plain message box (a tool that cannot start).
    virtual void ShowMessage(const QString& text) = 0;

    // Lets the user interface run between two pieces of work; a host without one does nothing.
    virtual void PumpEvents() = 0;
    [[nodiscard]] virtual bool CancelRequested() const = 0;

    // The "Show command box" choice at this moment (it may change during a job).
    [[nodiscard]] virtual bool ShowCommandBox() const = 0;
    // A route that launches a tool whose output can be shown offers the choice.
    virtual void OfferCommandBox() = 0;

    // An output of the job has its final name (a log of what was written).
    virtual void OutputPlaced(const QString& path) {}
    // A fact of the current file for a machine-readable record ("loop_seam_db": 23.4); the log
    // line says the same in words.
    virtual void Fact(const QString& name, const QJsonValue& value) {}

    // Runs a tool to its end. The default runs it through RunAndWait with this host.
    [[nodiscard]] virtual ToolRun RunTool(const ToolLaunch& launch);

    // RunAndWait reports through these: the start of a tool, its output (shown tools only)
    // and whether a tool that still runs must be stopped (the window is being closed).
    virtual void ToolStarted(const ToolLaunch& launch) {}
    virtual void ToolOutput(QStringView text) {}
    [[nodiscard]] virtual bool MustTerminateTool() const { return false; }
    // Why a tool was stopped, for the file's failure line.
    [[nodiscard]] virtual QString ToolStopReason() const {
        return QStringLiteral("stopped because the window was closed");
    }
};

} // namespace sondrel
