// The command box: a window of its own that shows a launched tool's output live, the way a
// console would ("\r" rewrites the current line). It only shows text: closing it never
// touches the tool, and it stays open after the tool has ended.
#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace sondrel {

class CommandBox : public QWidget {
    Q_OBJECT
  public:
    explicit CommandBox(QWidget* parent = nullptr);

    // A new tool: title and empty text, shown without taking the focus from the job.
    void Begin(const QString& title);
    void Append(QStringView text);
    [[nodiscard]] QString Text() const;

  private:
    QPlainTextEdit* text_;
    bool pendingReturn_ = false;
};

} // namespace sondrel
