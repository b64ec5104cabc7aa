// Measures how long the window goes without processing events while it converts a long MP3
// to WAV: a 1 ms timer notes the gap between two of its ticks, and the longest gap is printed.
// Usage: converter_responsiveness [--voq] [MP3 file] (without a file, a 5-minute MP3 is made with sox
// and lame). --voq converts MP3 to VOQ instead, which adds the wait for the encoder tool.
// --waveform instead selects a 10-minute WAVE file and measures until its waveform is drawn.
#include "GuiSupport.h"
#include "TestSupport.h"
#include "Waveform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

using namespace sondrel;
using namespace sondrel::test;

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    GuiApp();
    QApplication::setDoubleClickInterval(0); // Convert right after Next, as a script clicks
    QTemporaryDir dir;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const bool toVoq = args.removeAll(QStringLiteral("--voq")) > 0;
    if (args.removeAll(QStringLiteral("--waveform")) > 0) {
        const QString wav = dir.filePath(QStringLiteral("ten-minutes.wav"));
        if (RunProgram(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                                               "600", "sine", "200-2000", "pinknoise", "vol", "0.5"}) != 0) {
            std::fprintf(stderr, "could not make the WAVE file with sox\n");
            return 1;
        }
        TMain_Window window(QStringLiteral(SONDREL_BIN_DIR), dir.filePath(QStringLiteral("cache")));
        window.show();
        window.combo_From->setCurrentIndex(0);
        (void)window.AddDroppedFile(wav);
        window.FileList->setCurrentRow(0);
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer probe;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        probe.start();
        window.FileListClick();
        while (window.Waveform->Busy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        probe.stop();
        std::printf("waveform of a 10-minute WAVE: drawn after %lld ms, longest gap between two event pumps: "
                    "%lld ms\n",
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));
        return 0;
    }
    QString mp3 = args.isEmpty() ? QString() : QFileInfo(args.front()).absoluteFilePath();
    if (mp3.isEmpty()) {
        mp3 = MakeMp3(dir.path(), QStringLiteral("five-minutes.mp3"), 300, 44100, 2);
        if (mp3.isEmpty()) {
            std::fprintf(stderr, "could not make the MP3 with sox and lame\n");
            return 1;
        }
    }
    TMain_Window window(QStringLiteral(SONDREL_BIN_DIR), dir.filePath(QStringLiteral("cache")));
    window.show();
    window.Combo_To->setCurrentIndex(toVoq ? 1 : 0); // MP3 to VOQ or to WAV
    (void)window.AddDroppedFile(mp3);
    window.btn_next->click();
    window.Edit_dest_folder->setText(dir.path());

    QElapsedTimer clock;
    qint64 last = 0, longest = 0, longestAt = 0, ticks = 0, over100 = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 gap = now - last;
        if (gap > longest) {
            longest = gap;
            longestAt = last;
        }
        if (gap >= 100) ++over100;
        last = now;
        ++ticks;
    });
    clock.start();
    probe.start();
    window.btn_convert->click();
    if (!JobEnds(window)) std::printf("the job did not end in %d ms\n", kJobWaitLimitMs);
    probe.stop();
    const qint64 total = clock.elapsed();
    const QString lastLine =
        window.State->count() > 2 ? window.State->item(window.State->count() - 2)->text() : "";
    std::printf("job: %lld ms, %lld event pumps seen, longest gap between two: %lld ms (from %lld ms on), "
                "gaps of 100 ms or more: %lld\n",
                static_cast<long long>(total), static_cast<long long>(ticks), static_cast<long long>(longest),
                static_cast<long long>(longestAt), static_cast<long long>(over100));
    std::printf("last file line: %s\n", lastLine.toLocal8Bit().constData());
    return 0;
}
