// Sondrel: the windowed batch converter.
#include "MainForm.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sondrel"));
    sondrel::TMain_Window window;
    window.show();
    return app.exec();
}
