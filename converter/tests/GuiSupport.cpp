#include "GuiSupport.h"

#include <QAbstractButton>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

// The system's font configuration library keeps caches for the whole process; Qt's offscreen
// platform loads it in every window test, and the leak checker must not count them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace sondrel::test {

namespace {

// A message box no test answers would wait for ever (a fixture a full disk cut short makes
// the window complain): one that stays open far longer than any test lets it is a failure
// that names its text, and it is closed.
void WatchForForgottenMessageBoxes(QApplication* app) {
    auto* timer = new QTimer(app);
    auto* box = new QPointer<QMessageBox>();
    auto* since = new QElapsedTimer();
    QObject::connect(timer, &QTimer::timeout, [box, since] {
        auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (open != box->data()) {
            *box = open;
            since->start();
            return;
        }
        if (open == nullptr || since->elapsed() < kWaitLimitMs) return;
        ADD_FAILURE() << "a message box nobody answers: " << open->text().toStdString();
        open->reject();
        *box = nullptr;
    });
    timer->start(100);
}

} // namespace

QApplication& GuiApp() {
    static int argc = 1;
    static char name[] = "sondrel_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        WatchForForgottenMessageBoxes(made);
        return made;
    }();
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
