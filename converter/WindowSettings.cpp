#include "WindowSettings.h"

#include "MainForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>

namespace sondrel {

namespace {

// The window's size and place in device-independent pixels, the same at any scale factor.
constexpr char kSize[] = "window/size";
constexpr char kPosition[] = "window/position";
constexpr char kMaximized[] = "window/maximized";
// Earlier versions kept the bytes of QWidget::saveGeometry, which are refused when the screen's
// width in those pixels differs much, as between two scale factors: read once, then replaced.
constexpr char kOldGeometry[] = "window/geometry";
constexpr char kChoices[] = "choices/";

// The controls whose state is a choice: every named combo box, check box and number field
// of the window; the kinds first, because choosing a source kind refills the target list.
template <typename T> QList<T*> Named(const TMain_Window& window) {
    QList<T*> named;
    for (T* w : window.findChildren<T*>())
        // The preset list only sets the others: what it shows is no choice of its own.
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1StringView("qt_")) &&
            w->objectName() != QLatin1StringView("combo_preset"))
            named.append(w);
    return named;
}

// Gives for example "choices/combo_From". Renaming a control in the form therefore loses its
// stored choice.
QString Key(const QObject* w) {
    return QLatin1StringView(kChoices) + w->objectName();
}

// Earlier versions kept a list's position instead of its item; these are the items of the
// lists that have grown since, at the positions they had, so an old file reads right once.
struct OldRows {
    const char* combo;
    QStringList items;
};
const OldRows kOldRows[] = {
    {"combo_set_2voq_Sample",
     {"Default", "8000 Hz", "12000 Hz", "16000 Hz", "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz",
      "96000 Hz"}},
    {"combo_set_2jov_Sample",
     {"Default", "8000 Hz", "12000 Hz", "16000 Hz", "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz",
      "96000 Hz"}},
    {"Tab_2Wav_Sample_rate",
     {"8000 Hz", "16000 Hz", "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz", "96000 Hz"}},
};

// A choice is kept by its item text, so that a list that gains items keeps what was chosen.
void RestoreCombo(QComboBox* combo, const QSettings& settings) {
    const QVariant stored = settings.value(Key(combo));
    if (!stored.isValid()) return;
    QString text = stored.toString();
    bool isPosition = false;
    const int position = text.toInt(&isPosition);
    if (isPosition) { // a file of an earlier version
        text.clear();
        for (const OldRows& rows : kOldRows)
            if (combo->objectName() == QLatin1StringView(rows.combo) && position >= 0 &&
                position < rows.items.size())
                text = rows.items[position];
        if (text.isEmpty() && position >= 0 && position < combo->count()) text = combo->itemText(position);
    }
    const int index = combo->findText(text);
    if (index >= 0) combo->setCurrentIndex(index);
}

// The size never more than the screen the window comes back on, nor less than the window's
// least; a place off every screen is not taken (the window stays centred).
void RestorePlace(TMain_Window& window, const QSettings& settings) {
    const QVariant size = settings.value(QLatin1StringView(kSize));
    if (size.typeId() != QMetaType::QSize || !size.toSize().isValid()) {
        if (settings.contains(QLatin1StringView(kOldGeometry)))
            (void)window.restoreGeometry(settings.value(QLatin1StringView(kOldGeometry)).toByteArray());
        return;
    }
    const QVariant position = settings.value(QLatin1StringView(kPosition));
    const bool placed = position.typeId() == QMetaType::QPoint;
    const QScreen* screen = placed ? QGuiApplication::screenAt(position.toPoint()) : nullptr;
    const bool onScreen = screen != nullptr;
    if (screen == nullptr) screen = window.screen();
    QSize wanted = size.toSize();
    if (screen != nullptr) wanted = wanted.boundedTo(screen->availableGeometry().size());
    window.resize(wanted.expandedTo(window.minimumSize()));
    if (onScreen)
        window.move(position.toPoint());
    else if (screen != nullptr)
        window.move(screen->availableGeometry().center() - window.rect().center());
    if (settings.value(QLatin1StringView(kMaximized)).toBool())
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void SavePlace(const TMain_Window& window, QSettings& settings) {
    const bool maximized = window.isMaximized() || window.isFullScreen();
    // A maximized window comes back maximized, and at its size before when it is restored.
    settings.setValue(QLatin1StringView(kSize), maximized ? window.normalGeometry().size() : window.size());
    settings.setValue(QLatin1StringView(kPosition),
                      maximized ? window.normalGeometry().topLeft() : window.pos());
    settings.setValue(QLatin1StringView(kMaximized), maximized);
    settings.remove(QLatin1StringView(kOldGeometry));
}

} // namespace

QString WindowSettings::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/sondrel/sondrel.ini");
}

void WindowSettings::Restore(TMain_Window& window, QSettings& settings) {
    if (settings.status() != QSettings::NoError) return; // a damaged file: the defaults
    RestorePlace(window, settings);
    RestoreCombo(window.combo_From, settings);
    RestoreCombo(window.Combo_To, settings);
    for (QComboBox* combo : Named<QComboBox>(window))
        if (combo != window.combo_From && combo != window.Combo_To) RestoreCombo(combo, settings);
    for (QSpinBox* box : Named<QSpinBox>(window)) {
        bool ok = false;
        const int value = settings.value(Key(box)).toInt(&ok);
        if (ok && value >= box->minimum() && value <= box->maximum()) box->setValue(value);
    }
    for (QDoubleSpinBox* box : Named<QDoubleSpinBox>(window)) {
        bool ok = false;
        const double value = settings.value(Key(box)).toDouble(&ok);
        if (ok && value >= box->minimum() && value <= box->maximum()) box->setValue(value);
    }
    for (QCheckBox* check : Named<QCheckBox>(window)) {
        const QVariant value = settings.value(Key(check));
        // Clicked rather than set, so that what the box switches follows it.
        if (value.isValid() &&
            value.toString() == (check->isChecked() ? QLatin1StringView("false") : QLatin1StringView("true")))
            check->click();
    }
    if (const QVariant name = settings.value(Key(window.Edit_2jov_combine)); name.isValid())
        window.Edit_2jov_combine->setText(name.toString());
    const QVariant folder = settings.value(Key(window.Edit_dest_folder));
    if (folder.isValid() && !window.check_use_source->isChecked())
        window.Edit_dest_folder->setText(folder.toString());
}

void WindowSettings::Save(const TMain_Window& window, QSettings& settings) {
    SavePlace(window, settings);
    for (const QComboBox* combo : Named<QComboBox>(window))
        settings.setValue(Key(combo), combo->currentText());
    for (const QSpinBox* box : Named<QSpinBox>(window))
        settings.setValue(Key(box), box->value());
    for (const QDoubleSpinBox* box : Named<QDoubleSpinBox>(window))
        settings.setValue(Key(box), box->value());
    for (const QCheckBox* check : Named<QCheckBox>(window))
        settings.setValue(Key(check), check->isChecked());
    // Of the text fields only the destination folder and the container's name: a masked field
    // holds a key.
    settings.setValue(Key(window.Edit_dest_folder), window.Edit_dest_folder->text());
    settings.setValue(Key(window.Edit_2jov_combine), window.Edit_2jov_combine->text());
    settings.sync();
}

} // namespace sondrel
