// Sondrel: the windowed batch converter.
#include "MainForm.h"
#include "OutputFile.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    sondrel::ReportFileSizeLimitAsError();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sondrel"));
    sondrel::TMain_Window window;
    window.show();
    return app.exec();
}
