/*
 * Makes fixtures for the converter's tests, stands in for its console tools and reads back the
 * calls they got. WriteRouteTools and ReadToolCalls are a pair joined by calls.log: the scripts
 * the first one writes append records there, and the second parses that same format, so a change
 * to either needs its match in the other. RunProgram runs outside programs to their end, and
 * MakeMp3 builds on it and turns a failure into an exception. The line filters at the end take out
 * log lines whose figures vary, so that the rest can be compared exactly.
 */
#include "TestSupport.h"

#include <QRegularExpression>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sndfile.h>

#include <stdexcept>

namespace sondrel::test {

// The flush counts towards the result because QFile buffers: a full disk may show only when the
// buffer is written out, after write has already reported every byte as taken.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

// Repeats the steps of WriteFile instead of calling it, because the reason for a failure is in the
// QFile object, which WriteFile destroys before it returns.
void WriteFixture(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error("cannot write the test file " + path.toStdString() + ": " +
                                 f.errorString().toStdString());
}

// SONDREL_TOOL_DIR must be a string literal, since it is joined to "/" at compile time. The path
// is returned whether or not a file is there.
QString BuiltTool(const char* name) {
    return QStringLiteral(SONDREL_TOOL_DIR "/") + QLatin1StringView(name);
}

::testing::AssertionResult ToolsBuilt(std::initializer_list<const char*> names) {
    QStringList missing;
    // A file that exists without execute permission is reported as missing too.
    for (const char* name : names)
        if (!QFileInfo(BuiltTool(name)).isExecutable()) missing.append(BuiltTool(name));
    if (missing.isEmpty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << missing.join(", ").toStdString() << (missing.size() == 1 ? " is" : " are")
           << " missing: the build makes the tools (build all its targets)";
}

// The result -1 stands for a program that did not start, did not end within 120 seconds, or
// crashed. In the first two cases the output text keeps its old value, while after a crash it
// holds what the program had printed.
int RunProgram(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(120000)) return -1;
    if (output != nullptr) *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The name carries its own extension: "a.mp3" is made by way of "a.mp3.source.wav", which is
// removed once lame has succeeded.
QString MakeMp3(const QString& folder, const QString& name, int seconds, int rate, int channels) {
    const QString wav = folder + u'/' + name + QStringLiteral(".source.wav");
    const QString mp3 = folder + u'/' + name;
    QString said;
    if (RunProgram("sox",
                   {"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b", "16", wav,
                    "synth", QString::number(seconds), "sine", "440", "vol", "0.5"},
                   &said) != 0)
        throw std::runtime_error("sox cannot make the test file " + wav.toStdString() + ": " +
                                 said.toStdString());
    if (RunProgram("lame", {"--quiet", wav, mp3}, &said) != 0)
        throw std::runtime_error("lame cannot make the test file " + mp3.toStdString() + ": " +
                                 said.toStdString());
    QFile::remove(wav);
    return mp3;
}

QString WriteFakeTool(const QString& folder, const QString& name) {
    const QString path = folder + u'/' + name;
    // The "#!" has to be the first two bytes of the file, so the text starts right behind the
    // bracket. The shell runs its TERM trap only between commands, hence the loop of 0.05 second
    // sleeps: one long sleep would delay the answer to a stop. Exit status 143 is 128 plus 15, the
    // number of SIGTERM.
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

// One script is written under five names and picks its behaviour from the name it was called by.
// It logs the call before it looks for "fail", so failed calls are recorded too. jov2voq writes
// into its working directory and replaces the last four characters of the input's name: "x.jov"
// gives "x00000.voq".
bool WriteRouteTools(const QString& folder) {
    // Records: "@tool", "cwd", one line per argument ("+" in front), the list file in hex, the
    // mode and first line of a key file ("~"), ".".
    const QByteArray script = R"SH(#!/bin/sh
here=$(dirname "$0")
tool=$(basename "$0")
{
  echo "@$tool"
  pwd
  for a in "$@"; do echo "+$a"; done
  case $tool in wav2jov|voq2jov) echo "=$(od -An -tx1 -v "$1" | tr -d ' \n')";; esac
  for a in "$@"; do case $a in -keyfile=*) f=${a#-keyfile=}; echo "~$(stat -c %a "$f") $(head -n 1 "$f")";; esac; done
  echo .
} >> "$here/calls.log"
echo "$tool working"
if [ -e "$here/fail" ]; then echo "$tool: cannot read the input"; exit 3; fi
case $tool in
  wav2voq|voq2wav) head -c 100 /dev/zero > "$2";;
  wav2jov) head -c 6144 /dev/zero > "$2";;
  voq2jov) head -c 6144 /dev/zero > "${2%.*}.jov";;
  jov2voq) name=$(basename "$1"); head -c 100 /dev/zero > "${name%????}00000.voq";;
esac
exit 0
)SH";
    for (const char* tool : {"wav2voq", "voq2wav", "wav2jov", "voq2jov", "jov2voq"}) {
        const QString path = folder + u'/' + QLatin1StringView(tool);
        if (!WriteFile(path, script)) return false;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return true;
}

QList<ToolCall> ReadToolCalls(const QString& folder) {
    QFile log(folder + QStringLiteral("/calls.log"));
    QList<ToolCall> calls;
    // No log means that no tool was called, which gives an empty list and not an error.
    if (!log.open(QIODevice::ReadOnly)) return calls;
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
    ToolCall call;
    bool wantCwd = false;
    for (const QString& line : lines) {
        if (line.startsWith(u'@')) {
            // Starts from empty fields, so that a key file or report of the previous call is not
            // carried over.
            call = ToolCall{line.mid(1), {}, {}, {}, {}, {}};
            wantCwd = true;
        } else if (wantCwd) {
            // The line after "@" is taken as the folder whatever it starts with, so this test
            // comes before those for the other marks.
            call.workingDirectory = line;
            wantCwd = false;
        } else if (line.startsWith(u'+')) {
            // The "+" keeps an argument such as "." or "@x" from being read as a mark. "-report="
            // has 8 characters, so "-report=r.txt" leaves "r.txt".
            const QString argument = line.mid(1);
            if (argument.startsWith(QLatin1StringView("-report=")))
                call.report = argument.mid(8);
            else
                call.arguments.append(argument);
        } else if (line.startsWith(u'~')) {
            call.keyFile = line.mid(1);
        } else if (line.startsWith(u'=')) {
            call.listFile = QByteArray::fromHex(line.mid(1).toLatin1());
        } else if (line == u'.') {
            // A call counts only once its closing "." is read; a record cut short is dropped.
            calls.append(call);
        }
    }
    return calls;
}

WaveCues ReadWaveCues(const QString& path) {
    WaveCues wave;
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (file == nullptr) return wave;
    wave.frames = info.frames;
    wave.channels = info.channels;
    SF_CUES cues{};
    // A file without cue points is no error: the positions stay empty while frames and channels
    // are set.
    if (sf_command(file, SFC_GET_CUE, &cues, sizeof cues) == SF_TRUE)
        for (std::uint32_t i = 0; i < cues.cue_count; ++i)
            wave.positions.push_back(cues.cue_points[i].sample_offset);
    sf_close(file);
    return wave;
}

// The whole line has to match from its leading space on, so a line that still has its time stamp
// does not; Rests in RecordingHost takes the stamps off.
bool IsSeamLine(const QString& line) {
    static const QRegularExpression form(QStringLiteral(
        "^ \".*\": loop from [0-9]+\\.[0-9]{3} s to [0-9]+\\.[0-9]{3} s, seam -?[0-9]+\\.[0-9] dB$"));
    return form.match(line).hasMatch();
}

bool IsQualityLine(const QString& line) {
    static const QRegularExpression form(
        QStringLiteral("^ \".*\": (SNR -?[0-9]+\\.[0-9] dB( \\(.*\\))?|silent, no SNR)$"));
    return form.match(line).hasMatch();
}

QStringList WithoutFigureLines(QStringList lines) {
    // The list was passed by value, so the caller's lines stay as they were, and the remaining
    // ones keep their order.
    lines.removeIf([](const QString& line) { return IsSeamLine(line) || IsQualityLine(line); });
    return lines;
}

} // namespace sondrel::test
