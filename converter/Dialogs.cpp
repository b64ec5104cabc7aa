/*
 * Wraps Qt's message box and folder chooser in two functions that block until the user answers and
 * keep nothing afterwards.
 */
#include "Dialogs.h"

#include <QFileDialog>

namespace sondrel {

QMessageBox::StandardButton AskUser(QWidget* parent, const QString& caption, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setObjectName(QStringLiteral("AskUser"));
    // exec() returns the pressed standard button as a plain int, hence the cast.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString ChooseFolder(QWidget* parent, const QString& root, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title, root.isEmpty() ? QStringLiteral("/") : root,
                                             QFileDialog::ShowDirsOnly);
}

} // namespace sondrel
