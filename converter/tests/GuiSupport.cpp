#include "GuiSupport.h"

#include <QAbstractButton>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QUrl>

// The system's font configuration library keeps caches for the whole process; Qt's offscreen
// platform loads it in every window test, and the leak checker must not count them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace sondrel::test {

QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "sondrel_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton a) : answer(a) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        texts.append(box->text());
        QAbstractButton* button = box->button(answer);
        if (button == nullptr) button = box->buttons().value(0);
        button->click();
    });
    timer_.start();
}

bool JobEnds(const TMain_Window& window) {
    // An event loop of its own rather than qWaitFor, which sleeps between its turns: a test's
    // timers see the job's states as the user would.
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.JobRunning()) loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    limit.setSingleShot(true);
    limit.start(kJobWaitLimitMs);
    if (window.JobRunning()) loop.exec();
    return !window.JobRunning();
}

void DropFiles(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    data.setUrls(urls);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace sondrel::test
