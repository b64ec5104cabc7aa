// Starts a console tool with an argument list (standard input from the null device, standard
// error merged into standard output) and waits for its end, letting the host's user interface
// run every 50 ms. The output is always read: shown live when asked, and its last lines kept.
#pragma once

#include "JobHost.h"

#include <QLocale>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace sondrel {

inline constexpr int kToolPollMs = 50;          // slice between two event pumps while a tool runs
inline constexpr int kTailLines = 8;            // output lines kept for a failure log line
inline constexpr int kTerminateGraceMs = 2000;  // from terminate to kill
inline constexpr int kOrphanedToolStatus = 127; // a tool whose converter died while it started

// The last lines of a console output; "\r" rewrites the current line as a console does.
class OutputTail {
  public:
    void Feed(QStringView text);
    [[nodiscard]] QStringList Lines() const; // finished lines and a non-empty current one
    // Every finished "<tool>: warning: ..." line, the tail or not.
    [[nodiscard]] const QStringList& Warnings() const { return warnings_; }
    // The percentage of the latest progress line the tool redrew ("\r") or ended; -1 before one.
    [[nodiscard]] int Progress() const { return progress_; }

  private:
    void LineDone();

    QStringList lines_;
    QStringList warnings_;
    int progress_ = -1;
    QString current_;
    bool pendingReturn_ = false; // "\r" seen; a "\n" next makes it a line end
};

// The percentage of a tool's progress line, -1 for any other line.
[[nodiscard]] int ToolProgressPercent(const QString& line);

// The word before the system's text when a tool cannot start: "Fehler: " where the system
// speaks German (its text that follows does too), "Error: " in every other language.
[[nodiscard]] QString StartFailurePrefix(const QLocale& locale);

// Runs the tool to its end. A tool that cannot start is reported with the message box
// StartFailurePrefix and the system's text, and as Outcome::FailedToStart.
[[nodiscard]] ToolRun RunAndWait(const ToolLaunch& launch, JobHost& host);

} // namespace sondrel
