/*
 * Builds a modal, fixed-size dialog with one tab for version details and the documentation's
 * location, and another for tool and library versions. The constructor looks the README up once,
 * and that result decides both the text shown and whether the open button works. Key presses in
 * the location field pass through the dialog's event filter before the field sees them.
 */
#include "About.h"

#include "MainForm.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace sondrel {

// The path is taken relative to the program's folder: /opt/app/bin gives
// /opt/app/share/doc/sondrel/README.md once cleanPath has folded the "..". An empty result means
// no regular file is there, and the constructor relies on that.
QString TForm_About::Documentation(const QString& programFolder) {
    const QString readme = QDir::cleanPath(programFolder + QStringLiteral("/../share/doc/sondrel/README.md"));
    return QFileInfo(readme).isFile() ? readme : QString();
}

TForm_About::TForm_About(const QString& programFolder, QWidget* parent) : QDialog(parent, Qt::Tool) {
    setObjectName(QStringLiteral("Form_About"));
    setWindowTitle(QStringLiteral("About Sondrel"));
    setModal(true);
    setFixedSize(kAboutWidth, kAboutHeight);

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("About_Pages"));
    tabs->setDocumentMode(true);

    auto* about = new QWidget(tabs);
    about->setObjectName(QStringLiteral("Tab_About"));
    auto* product = new QLabel(QStringLiteral("Sondrel ") + QLatin1StringView(kVersion), about);
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    // Created without a parent; addLayout below hands it to the tab's layout, which then owns it.
    auto* rows = new QFormLayout;
    rows->setVerticalSpacing(1);
    rows->addRow(QStringLiteral("Author:"), new QLabel(QStringLiteral("The Sondrel developers"), about));
    rows->addRow(QStringLiteral("Version:"), new QLabel(QLatin1StringView(kVersion), about));
    rows->addRow(QStringLiteral("Release Date:"), new QLabel(QLatin1StringView(kReleaseDate), about));
    const QString documentation = Documentation(programFolder);
    // The fallback is a command to type, not a path, so the button below stays disabled with it.
    Edit1 = new QLineEdit(documentation.isEmpty() ? QStringLiteral("man sondrel") : documentation, about);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFrame(false);
    Edit1->setAlignment(Qt::AlignCenter);
    Edit1->setReadOnly(true);
    Edit1->installEventFilter(this);
    auto* aboutLayout = new QVBoxLayout(about);
    aboutLayout->setSpacing(2);
    aboutLayout->addWidget(product);
    aboutLayout->addLayout(rows);
    aboutLayout->addWidget(new QLabel(QStringLiteral("Documentation:"), about));
    btn_docs = new QPushButton(QStringLiteral("Open"), about);
    btn_docs->setObjectName(QStringLiteral("btn_docs"));
    btn_docs->setEnabled(!documentation.isEmpty());
    // The lambda keeps its own copy of the path, because the local is gone by the time a click
    // arrives.
    connect(btn_docs, &QPushButton::clicked, this,
            [documentation] { QDesktopServices::openUrl(QUrl::fromLocalFile(documentation)); });
    auto* where = new QHBoxLayout;
    where->addWidget(Edit1, 1);
    where->addWidget(btn_docs);
    aboutLayout->addLayout(where);
    tabs->addTab(about, QStringLiteral("About"));

    // One arg call with five strings fills all the places in a single pass, so a percent sign
    // inside a version string is not taken for another placeholder.
    auto* credits = new QLabel(
        QStringLiteral("Converter tools (convert/): wav2jov, voq2jov, wav2voq, voq2wav, jov2voq %1\n"
                       "Audio layer: libmpg123 %2, libsndfile %3, libsoxr %4\n"
                       "Window toolkit: Qt %5")
            .arg(QLatin1StringView(kVersion), QStringLiteral(SONDREL_MPG123_VERSION),
                 QStringLiteral(SONDREL_SNDFILE_VERSION), QStringLiteral(SONDREL_SOXR_VERSION),
                 QLatin1StringView(qVersion())),
        tabs);
    credits->setObjectName(QStringLiteral("Tab_Credits"));
    credits->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    credits->setMargin(8);
    credits->setWordWrap(true);
    tabs->addTab(credits, QStringLiteral("Credits"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(tabs);
}

// Edit1KeyPress: every key is dropped, so the address can be selected and copied only.
bool TForm_About::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning false lets the field carry out the copy or selection itself. Returning true
        // ends delivery, so Tab and Escape are swallowed too while the field has the focus.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) return false;
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace sondrel
