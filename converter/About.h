// The about box: product, version and where its documentation is (the README installed beside
// the programs, which it opens), and the tools and libraries the converter works with.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace sondrel {

inline constexpr int kAboutWidth = 505;
inline constexpr int kAboutHeight = 173;
inline constexpr char kReleaseDate[] = "22.12.2026";

class TForm_About : public QDialog {
    Q_OBJECT
  public:
    // programFolder: the folder of the converter; its documentation lies in
    // ../share/doc/sondrel/ from there, installed or in the build folder.
    explicit TForm_About(const QString& programFolder, QWidget* parent = nullptr);
    QLineEdit* Edit1;      // where the documentation is: selectable and copyable, never changed
    QPushButton* btn_docs; // opens it; off when it is not there

    // The README beside the programs, or empty when there is none.
    [[nodiscard]] static QString Documentation(const QString& programFolder);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace sondrel
