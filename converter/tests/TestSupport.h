// Shared pieces of the converter's tests: a recording job host, small WAV fixtures, a fake
// console tool, and the applications Qt needs.
#pragma once

#include "JobHost.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace sondrel::test {

// A job host that records what the job shows and answers questions as told.
class RecordingHost : public JobHost {
  public:
    QStringList lines;
    QStringList messages;
    QStringList questions;
    std::function<bool(const QString&)> answer = [](const QString&) { return true; };
    std::function<void()> onPump;
    int stepBar = 0, overallBar = 0, stepLabel = -1, overallLabel = -1;
    QString trackCount, tracks, currentState;
    QStringList states; // every text of the current-state label, in order
    bool cancel = false;
    bool show = false;
    bool offered = false;
    bool terminate = false;
    int pumps = 0;
    QString toolOutput;

    void LogLine(const QString& line) override { lines.append(line); }
    void ReplaceLastLine(const QString& line) override {
        if (!lines.isEmpty()) lines.removeLast();
        lines.append(line);
    }
    void SetBar(Bar bar, int value) override { (bar == Bar::Step ? stepBar : overallBar) = value; }
    void SetBarLabel(Bar bar, int percent) override {
        (bar == Bar::Step ? stepLabel : overallLabel) = percent;
    }
    void SetLabel(Label label, const QString& text) override {
        (label == Label::TrackCount ? trackCount : label == Label::Tracks ? tracks : currentState) = text;
        if (label == Label::CurrentState) states.append(text);
    }
    bool AskYesNo(const QString& text) override {
        questions.append(text);
        return answer(text);
    }
    void ShowMessage(const QString& text) override { messages.append(text); }
    void PumpEvents() override {
        ++pumps;
        if (onPump) onPump();
    }
    bool CancelRequested() const override { return cancel; }
    bool ShowCommandBox() const override { return show; }
    void OfferCommandBox() override { offered = true; }
    void ToolOutput(QStringView text) override { toolOutput += text; }
    bool MustTerminateTool() const override { return terminate; }

    // The log lines without their time stamps; each stamp is checked to be "[hh:mm:ss]".
    QStringList Rests() const {
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]"));
        QStringList rests;
        for (const QString& line : lines) {
            const auto m = stamp.match(line);
            rests.append(m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("<no stamp>") + line);
        }
        return rests;
    }
};

inline QCoreApplication& CoreApp() {
    static int argc = 1;
    static char name[] = "converter_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Little-endian helpers for hand-made RIFF files.
inline void PutLe16(QByteArray& b, unsigned v) {
    b.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
inline void PutLe32(QByteArray& b, unsigned v) {
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

// A "fmt " payload of a PCM file.
inline QByteArray FmtPayload(unsigned channels, unsigned rate, unsigned bits) {
    QByteArray f;
    PutLe16(f, 1);
    PutLe16(f, channels);
    PutLe32(f, rate);
    PutLe32(f, rate * channels * bits / 8);
    PutLe16(f, channels * bits / 8);
    PutLe16(f, bits);
    return f;
}

// RIFF/WAVE bytes of the given chunks; an odd chunk gets its pad byte unless padOdd is false.
inline QByteArray RiffWave(const std::vector<std::pair<QByteArray, QByteArray>>& chunks, bool padOdd = true) {
    QByteArray body = "WAVE";
    for (const auto& [id, payload] : chunks) {
        body += id;
        PutLe32(body, static_cast<unsigned>(payload.size()));
        body += payload;
        if (padOdd && (payload.size() & 1)) body.append('\0');
    }
    QByteArray file = "RIFF";
    PutLe32(file, static_cast<unsigned>(body.size()));
    return file + body;
}

bool WriteFile(const QString& path, const QByteArray& bytes);
// Writes a file a test needs, or fails the test at once (an exception GoogleTest reports)
// with the file and the reason: a test must not go on with a fixture a full disk cut short.
void WriteFixture(const QString& path, const QByteArray& bytes);

// Runs an outside program to its end; its exit status, or -1 when it did not run.
int RunProgram(const QString& program, const QStringList& arguments, QString* output = nullptr);

// The path of the build's console tool `name` (in bin/convert/).
QString BuiltTool(const char* name);
// Success when the build's tools are there to run, else a failure that names the missing files:
// the build makes every tool, so a test that runs one fails without it instead of skipping.
::testing::AssertionResult ToolsBuilt(std::initializer_list<const char*> names);

// An MP3 made by sox (a sine tone) and lame; when either fails, the test fails at once with
// what the program said (an exception GoogleTest reports).
QString MakeMp3(const QString& folder, const QString& name, int seconds, int rate, int channels);

// A fake console tool: "fake-tool STATUS OUTPUT SIZE" prints a few lines (one rewritten
// with "\r", one on standard error), writes SIZE zero bytes to OUTPUT unless it is "-",
// and exits with STATUS. "sleep" as STATUS makes it run until it is stopped.
QString WriteFakeTool(const QString& folder, const QString& name);

// Stand-ins for the five tools that write what the real ones would (a container of 6144
// zero bytes, a VOQ or WAV of a few bytes) and log every call into calls.log beside them.
// A file "fail" beside them makes every tool exit with status 3 without output.
bool WriteRouteTools(const QString& folder);

// A WAVE file as libsndfile reads it, a reader that is not ours: its frames (-1 when it does
// not open), channels and cue points (their sample offsets, in file order).
struct WaveCues {
    std::int64_t frames = -1;
    int channels = 0;
    std::vector<std::uint32_t> positions;
};
WaveCues ReadWaveCues(const QString& path);

struct ToolCall {
    QString tool;
    QString workingDirectory;
    QStringList arguments;
    QByteArray listFile; // the list file's bytes, for the container tools
    QString keyFile;     // "<mode> <first line>" of the file a -keyfile= argument names, at the call
    QString report;      // the file a -report= argument names (not among the arguments)
};
QList<ToolCall> ReadToolCalls(const QString& folder);

// A converted looped stream's seam line (' "x.wav": loop from 0.000 s to 2.000 s, seam 34.2 dB'):
// its figure depends on the encoder, so tests of other things take the lines without it.
[[nodiscard]] bool IsSeamLine(const QString& line);
// A converted VOQ or JOV's quality line (' "x.wav": SNR 33.0 dB', a container's with its
// streams and tracks in brackets, ' "x.wav": silent, no SNR').
[[nodiscard]] bool IsQualityLine(const QString& line);
// The lines less the seam and quality lines.
[[nodiscard]] QStringList WithoutFigureLines(QStringList lines);

} // namespace sondrel::test
