// Runs the real sondrel-cli with a private cache folder (so its temporary folder can be
// checked), and makes source files with sox and lame, the independent side; the Qt pieces
// come from the converter's own test support.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace sondrel::cli::test {

using sondrel::test::CoreApp;

inline QString CliPath() {
    return QStringLiteral(SONDREL_BIN_DIR "/sondrel-cli");
}

struct CliResult {
    int status = -1; // exit status; -1 when it did not run or crashed
    QString out;
    QString err;
    // The log lines without their time stamps ("[hh:mm:ss]").
    [[nodiscard]] QStringList Rests() const {
        QStringList rests;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(u'[') && line.indexOf(u']') > 0)
                rests.append(line.mid(line.indexOf(u']') + 1));
            else
                rests.append(line);
        }
        return rests;
    }
};

// A process of sondrel-cli whose cache folder (and so its temporary folder) is cache.
inline void PrepareCli(QProcess& process, const QStringList& arguments, const QString& cache,
                       const QString& workingDirectory) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    process.setProcessEnvironment(env);
    process.setProgram(CliPath());
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
}

// Starts a prepared process and waits for its end.
inline CliResult RunPrepared(QProcess& process) {
    process.start();
    CliResult result;
    if (!process.waitForStarted(-1) || !process.waitForFinished(60000)) return result;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit) result.status = process.exitCode();
    return result;
}

inline CliResult RunCli(const QStringList& arguments, const QString& cache, const QString& workingDirectory) {
    QProcess process;
    PrepareCli(process, arguments, cache, workingDirectory);
    return RunPrepared(process);
}

// Runs a helper program; true when it exited with 0.
inline bool RunProgram(const QString& program, const QStringList& arguments) {
    return sondrel::test::RunProgram(program, arguments) == 0;
}

// A tone WAV made by sox.
inline bool SoxTone(const QString& path, int rate, int channels, double seconds, int frequency = 440) {
    return RunProgram(QStringLiteral("sox"),
                      {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                       QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                       QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
                       QStringLiteral("sine"), QString::number(frequency)});
}

inline bool LameMp3(const QString& wav, const QString& mp3) {
    return RunProgram(QStringLiteral("lame"),
                      {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wav, mp3});
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folders sondrel-cli left below its cache: none once it has ended.
inline QStringList TempFoldersLeft(const QString& cache) {
    return QDir(cache + QStringLiteral("/sondrel")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// A copy of sondrel-cli beside a stand-in tool (a shell script, $1 and $2 its arguments),
// for runs that must control what the tool does and when.
struct StandInProgram {
    QTemporaryDir folder;
    QString cli;
    QString tool;
    // The script should write its process id into "$0.started" first.
    [[nodiscard]] bool Make(const QString& toolName, const QByteArray& script) {
        cli = folder.filePath(QStringLiteral("sondrel-cli"));
        tool = folder.filePath(QStringLiteral("convert/") + toolName);
        if (!QDir().mkpath(folder.filePath(QStringLiteral("convert"))) || !QFile::copy(CliPath(), cli))
            return false;
        QFile file(tool);
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + script) < 0) return false;
        file.close();
        for (const QString& path : {cli, tool})
            if (!QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner))
                return false;
        return true;
    }
    // The stand-in's process id once it has started, or 0 after ten seconds.
    [[nodiscard]] int WaitForStart() const {
        const QString started = tool + QStringLiteral(".started");
        QElapsedTimer waited;
        waited.start();
        while (ReadAll(started).trimmed().isEmpty() && waited.elapsed() < 10000)
            QThread::msleep(10);
        return ReadAll(started).trimmed().toInt();
    }
};

} // namespace sondrel::cli::test
