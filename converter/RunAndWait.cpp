#include "RunAndWait.h"

#include "JobSettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel {

ToolRun JobHost::RunTool(const ToolLaunch& launch) {
    return RunAndWait(launch, *this);
}

namespace {

bool IsToolWarning(const QString& line) {
    static const QRegularExpression warning(QStringLiteral("^[a-z0-9]+: warning: "));
    return warning.match(line).hasMatch();
}

} // namespace

int ToolProgressPercent(const QString& line) {
    if (!line.contains(u'%')) return -1; // most lines: no pattern to try
    static const QRegularExpression progress(
        QStringLiteral("^ *(?:Progress :|Ph\\. *[0-9]+/ *[0-9]+) +([0-9]{1,3})% [#-]*$"));
    const QRegularExpressionMatch match = progress.match(line);
    if (!match.hasMatch()) return -1;
    const int percent = match.captured(1).toInt();
    return percent <= 100 ? percent : -1;
}

void OutputTail::LineDone() {
    if (const int percent = ToolProgressPercent(current_); percent >= 0) progress_ = percent;
}

void OutputTail::Feed(QStringView text) {
    for (const QChar c : text) {
        if (pendingReturn_) {
            pendingReturn_ = false;
            if (c != u'\n') current_.clear(); // a lone "\r" starts the line again
        }
        if (c == u'\r') {
            LineDone(); // a progress line is redrawn after its "\r"
            pendingReturn_ = true;
        } else if (c == u'\n') {
            LineDone();
            if (IsToolWarning(current_)) warnings_.append(current_);
            lines_.append(current_);
            current_.clear();
            if (lines_.size() > kTailLines) lines_.removeFirst();
        } else {
            current_.append(c);
        }
    }
}

QString StartFailurePrefix(const QLocale& locale) {
    return locale.language() == QLocale::German ? QStringLiteral("Fehler: ") : QStringLiteral("Error: ");
}

QStringList OutputTail::Lines() const {
    QStringList all = lines_;
    if (!current_.isEmpty()) all.append(current_);
    while (all.size() > kTailLines)
        all.removeFirst();
    return all;
}

namespace {

// The system's own text for why the tool did not start, as the shell would report it.
QString StartFailureText(const ToolLaunch& launch, const QProcess& process) {
    // Asked of the system itself: out of descriptors, a file that is there must not read as gone.
    const QByteArray path = QFile::encodeName(launch.executable);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(st.st_mode) || ::access(path.constData(), X_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(EACCES));
    return process.errorString();
}

} // namespace

ToolRun RunAndWait(const ToolLaunch& launch, JobHost& host) {
    ToolRun run;
    QProcess process;
    process.setProgram(launch.executable);
    process.setArguments(launch.arguments);
    if (!launch.workingDirectory.isEmpty()) process.setWorkingDirectory(launch.workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice()); // a tool waiting for a key must not hang us
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QLatin1StringView(kKeyEnvironmentVariable));
    process.setProcessEnvironment(environment);
    const pid_t converter = ::getpid();
    process.setChildProcessModifier([converter, ownGroup = launch.ownProcessGroup] {
        if (ownGroup) (void)::setpgid(0, 0);
        // A tool must not run on and write its output after the converter died (kill -9, a
        // crash): it is stopped with it. A converter that died before this line is not waited for.
        (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != converter) ::_exit(kOrphanedToolStatus);
    });

    process.start();
    if (!process.waitForStarted(-1)) {
        run.outcome = ToolRun::Outcome::FailedToStart;
        run.error = StartFailureText(launch, process);
        host.ShowMessage(StartFailurePrefix(QLocale::system()) + run.error);
        return run;
    }
    host.ToolStarted(launch);

    OutputTail tail;
    QStringDecoder decoder(QStringDecoder::System);
    int shownProgress = -1;
    const auto drain = [&] {
        const QByteArray bytes = process.readAllStandardOutput();
        if (bytes.isEmpty()) return;
        const QString text = decoder(bytes);
        tail.Feed(text);
        if (launch.show) host.ToolOutput(text);
        // The tool's own progress moves the step bar across its span.
        if (launch.stepTo > launch.stepFrom && tail.Progress() != shownProgress) {
            shownProgress = tail.Progress();
            const int value = launch.stepFrom + (launch.stepTo - launch.stepFrom) * shownProgress / 100;
            host.SetBar(Bar::Step, value);
            host.SetBarLabel(Bar::Step, value);
        }
    };

    bool terminating = false;
    QElapsedTimer sinceTerminate;
    // waitForFinished() returns false at once for a process that already ended inside the
    // event pump, so the loop watches the state, not that result.
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(kToolPollMs);
        drain();
        host.PumpEvents();
        if (!terminating && host.MustTerminateTool()) {
            process.terminate();
            terminating = true;
            sinceTerminate.start();
        } else if (terminating && sinceTerminate.elapsed() > kTerminateGraceMs) {
            process.kill();
        }
    }
    drain();
    run.lastLines = tail.Lines();
    run.warnings = tail.Warnings();
    if (terminating) {
        run.outcome = ToolRun::Outcome::Terminated;
        run.error = host.ToolStopReason();
    } else if (process.exitStatus() == QProcess::CrashExit) {
        run.outcome = ToolRun::Outcome::Crashed;
        run.error = QStringLiteral("the tool crashed");
    } else {
        run.outcome = ToolRun::Outcome::Finished;
        run.exitCode = process.exitCode();
    }
    return run;
}

} // namespace sondrel
