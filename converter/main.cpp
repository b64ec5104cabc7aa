// Sondrel: the windowed batch converter.
#include "Descriptors.h"
#include "MainForm.h"
#include "OutputFile.h"
#include "WindowSettings.h"
#include "platform/os/standard_descriptors.h"
#include "sondrel/version.h"

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    // Before anything is opened: a file must never take the place of a closed 0, 1 or 2.
    if (!sondrel::os::OpenStandardDescriptors()) return 1;
    // Answered without a window, so that they work without a display too.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("sondrel %s\n", sondrel::kVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: sondrel [FILE...]\n"
                    "Opens the converter's window; the FILEs are put on its list.\n");
        return 0;
    }
    sondrel::ReportFileSizeLimitAsError();
    (void)sondrel::RaiseDescriptorLimit();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sondrel"));
    sondrel::TMain_Window window;
    // The choices of the last run; a missing or damaged file leaves the defaults.
    QSettings settings(sondrel::WindowSettings::DefaultPath(), QSettings::IniFormat);
    sondrel::WindowSettings::Restore(window, settings);
    // "Open with" from a file manager: the files to list come as arguments.
    const QStringList leftOut = window.OpenFiles(QApplication::arguments().mid(1));
    window.show();
    // What could not be listed is said once the window is there, not dropped without a word.
    if (!leftOut.isEmpty())
        QTimer::singleShot(0, &window, [&window, leftOut] {
            window.ShowMessage(QStringLiteral("Not listed:\n") + leftOut.join(u'\n'));
        });
    const int status = app.exec();
    sondrel::WindowSettings::Save(window, settings);
    return status;
}
