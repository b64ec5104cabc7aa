/*
 * Shows a command's output in a read-only text window of its own. Begin empties it for a new run,
 * then Append adds the text piece by piece, letting a lone carriage return restart the current
 * line. pendingReturn_ carries a return that ends one piece over to the next.
 */
#include "CommandBox.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace sondrel {

inline constexpr int kCommandBoxLines = 5000; // older lines scroll away

CommandBox::CommandBox(QWidget* parent) : QWidget(parent, Qt::Window), text_(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("CommandBox"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    text_->setObjectName(QStringLiteral("CommandText"));
    text_->setReadOnly(true);
    text_->setMaximumBlockCount(kCommandBoxLines);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    resize(640, 320);
}

void CommandBox::Begin(const QString& title) {
    setWindowTitle(title);
    text_->clear();
    pendingReturn_ = false;
    show();
    raise();
}

void CommandBox::Append(QStringView text) {
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::End);
    QString run;
    const auto flush = [&] {
        if (!run.isEmpty()) cursor.insertText(run);
        run.clear();
    };
    for (const QChar c : text) {
        if (pendingReturn_) {
            pendingReturn_ = false;
            if (c != u'\n') { // a lone "\r": the line starts again
                // The held characters must enter the document first, or they would escape the
                // removal and appear in front of the new text.
                flush();
                cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            }
        }
        if (c == u'\r') {
            pendingReturn_ = true;
        } else if (c == u'\n') {
            flush();
            cursor.insertBlock();
        } else {
            run.append(c);
        }
    }
    flush();
    text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

QString CommandBox::Text() const {
    return text_->toPlainText();
}

} // namespace sondrel
