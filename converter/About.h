// The about box: product, version and where to report bugs, and the tools and libraries
// the converter works with.
#pragma once

#include <QDialog>

class QLineEdit;

namespace sondrel {

inline constexpr int kAboutWidth = 505;
inline constexpr int kAboutHeight = 173;
inline constexpr char kProjectAddress[] = "https://sondrel.example.org/";
inline constexpr char kReleaseDate[] = "22.12.2026";

class TForm_About : public QDialog {
    Q_OBJECT
  public:
    explicit TForm_About(QWidget* parent = nullptr);
    QLineEdit* Edit1; // the web address: selectable and copyable, never changed

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace sondrel
