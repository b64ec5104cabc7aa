// Sondrel: the windowed batch converter.
#include "MainForm.h"
#include "OutputFile.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    sondrel::ReportFileSizeLimitAsError();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sondrel"));
    sondrel::TMain_Window window;
    // "Open with" from a file manager: the files to list come as arguments.
    window.OpenFiles(QApplication::arguments().mid(1));
    window.show();
    return app.exec();
}
