// Pieces of the window tests: the application, a window with its own tool and temporary
// folders, an answerer for message boxes, and simulated drops.
#pragma once

#include "MainForm.h"
#include "sondrel/version.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace sondrel::test {

QApplication& GuiApp();

// "Sondrel " and the project's one version number, as the window's captions show it.
inline QString Product() {
    return QStringLiteral("Sondrel ") + QLatin1StringView(kVersion);
}

// How long a window test waits, with QTest::qWaitFor, for what the window does after a
// signal, on a timer or on another thread: far more than that takes, so that a loaded machine
// cannot fail a test. (QTRY_* report to a QtTest run, not to GoogleTest: a miss would pass.)
inline constexpr int kWaitLimitMs = 20000;
// The same for a job through the window, which runs real tools on its own thread.
inline constexpr int kJobWaitLimitMs = 120000;

// Waits, with the window's events running, until the job Convert started has ended and the
// window's closing step is done; false when it did not within kJobWaitLimitMs.
[[nodiscard]] bool JobEnds(const TMain_Window& window);

// Answers every message box that opens while it lives, and keeps their texts.
class MessageBoxAnswerer : public QObject {
  public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer);
    QStringList texts;
    QMessageBox::StandardButton answer;

  private:
    QTimer timer_;
};

// Drops the paths on a widget as a file manager would.
void DropFiles(QWidget* target, const QStringList& paths);

template <typename T> T* Find(QWidget* root, const char* name) {
    return root->findChild<T*>(QLatin1StringView(name));
}

} // namespace sondrel::test
