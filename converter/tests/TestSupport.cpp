#include "TestSupport.h"

#include <QFile>
#include <QProcess>

namespace sondrel::test {

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

int RunProgram(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(120000)) return -1;
    if (output != nullptr) *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString MakeMp3(const QString& folder, const QString& name, int seconds, int rate, int channels) {
    const QString wav = folder + u'/' + name + QStringLiteral(".source.wav");
    const QString mp3 = folder + u'/' + name;
    if (RunProgram("sox", {"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b", "16", wav,
                           "synth", QString::number(seconds), "sine", "440", "vol", "0.5"}) != 0)
        return {};
    if (RunProgram("lame", {"--quiet", wav, mp3}) != 0) return {};
    QFile::remove(wav);
    return mp3;
}

QString WriteFakeTool(const QString& folder, const QString& name) {
    const QString path = folder + u'/' + name;
    const QByteArray script = R"(#!/bin/sh
echo "fake tool $*"
printf 'progress 10%%\rprogress 100%%\n'
echo "warning: on standard error" >&2
if [ "$1" = sleep ]; then
  trap 'echo terminated; exit 143' TERM
  while :; do sleep 0.05; done
fi
if [ "$2" != "-" ]; then head -c "$3" /dev/zero > "$2"; fi
exit "$1"
)";
    if (!WriteFile(path, script)) return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace sondrel::test
