// The window's two dialog routines: the message box wrapper and the folder chooser.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace sondrel {

// The application's message box with caption, text, buttons and icon; the pressed button.
[[nodiscard]] QMessageBox::StandardButton AskUser(QWidget* parent, const QString& caption,
                                                  const QString& text, QMessageBox::StandardButtons buttons,
                                                  QMessageBox::Icon icon = QMessageBox::NoIcon);

// A chooser for an existing folder starting at root (empty: the computer's top), with the
// title; the chosen folder, or empty when the user cancels.
[[nodiscard]] QString ChooseFolder(QWidget* parent, const QString& root, const QString& title);

} // namespace sondrel
