/*
 * Writes the state of the main window's controls to a QSettings store and puts it back into a
 * window that still shows its defaults. Save and Restore find the controls through the same Named
 * and Key helpers, so a control's object name ties it to its stored value. Restore checks a stored
 * number against the control's present range or list and otherwise leaves the control alone. Its
 * order matters, because some controls change others when they are set.
 */
#include "WindowSettings.h"

#include "MainForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>

namespace sondrel {

namespace {

constexpr char kGeometry[] = "window/geometry";
constexpr char kChoices[] = "choices/";

// The controls whose state is a choice: every named combo box, check box and number field
// of the window; the kinds first, because choosing a source kind refills the target list.
template <typename T> QList<T*> Named(const TMain_Window& window) {
    // Unnamed children have no key to be stored under, and names starting with "qt_" belong to
    // Qt's own inner widgets.
    QList<T*> named;
    for (T* w : window.findChildren<T*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1StringView("qt_")))
            named.append(w);
    return named;
}

// Gives for example "choices/combo_From". Renaming a control in the form therefore loses its
// stored choice.
QString Key(const QObject* w) {
    return QLatin1StringView(kChoices) + w->objectName();
}

void RestoreCombo(QComboBox* combo, const QSettings& settings) {
    bool ok = false;
    // A missing key makes toInt report failure, so the combo box keeps its current entry. What is
    // stored is a position, so reordering a list changes what an old file selects.
    const int index = settings.value(Key(combo)).toInt(&ok);
    if (ok && index >= 0 && index < combo->count()) combo->setCurrentIndex(index);
}

} // namespace

QString WindowSettings::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/sondrel/sondrel.ini");
}

void WindowSettings::Restore(TMain_Window& window, QSettings& settings) {
    if (settings.status() != QSettings::NoError) return; // a damaged file: the defaults
    if (settings.contains(QLatin1StringView(kGeometry)))
        (void)window.restoreGeometry(settings.value(QLatin1StringView(kGeometry)).toByteArray());
    // The source kind goes first, so that the target's stored index is checked against the list
    // belonging to that source.
    RestoreCombo(window.combo_From, settings);
    RestoreCombo(window.Combo_To, settings);
    for (QComboBox* combo : Named<QComboBox>(window))
        if (combo != window.combo_From && combo != window.Combo_To) RestoreCombo(combo, settings);
    for (QSpinBox* box : Named<QSpinBox>(window)) {
        bool ok = false;
        const int value = settings.value(Key(box)).toInt(&ok);
        // setValue would clamp a number out of range. The check keeps the default instead: 500 for
        // a box ending at 320 changes nothing.
        if (ok && value >= box->minimum() && value <= box->maximum()) box->setValue(value);
    }
    for (QDoubleSpinBox* box : Named<QDoubleSpinBox>(window)) {
        bool ok = false;
        const double value = settings.value(Key(box)).toDouble(&ok);
        if (ok && value >= box->minimum() && value <= box->maximum()) box->setValue(value);
    }
    for (QCheckBox* check : Named<QCheckBox>(window)) {
        // Compared as text, which works for a bool and for the string an ini file gives back. A
        // click happens when the stored state is the opposite of the shown one: a ticked box with
        // "false" stored is clicked once.
        const QVariant value = settings.value(Key(check));
        // Clicked rather than set, so that what the box switches follows it.
        if (value.isValid() &&
            value.toString() == (check->isChecked() ? QLatin1StringView("false") : QLatin1StringView("true")))
            check->click();
    }
    // Read after the check boxes, because the restored state of check_use_source decides whether
    // the stored folder is used.
    const QVariant folder = settings.value(Key(window.Edit_dest_folder));
    if (folder.isValid() && !window.check_use_source->isChecked())
        window.Edit_dest_folder->setText(folder.toString());
}

void WindowSettings::Save(const TMain_Window& window, QSettings& settings) {
    settings.setValue(QLatin1StringView(kGeometry), window.saveGeometry());
    for (const QComboBox* combo : Named<QComboBox>(window))
        settings.setValue(Key(combo), combo->currentIndex());
    for (const QSpinBox* box : Named<QSpinBox>(window))
        settings.setValue(Key(box), box->value());
    for (const QDoubleSpinBox* box : Named<QDoubleSpinBox>(window))
        settings.setValue(Key(box), box->value());
    for (const QCheckBox* check : Named<QCheckBox>(window))
        settings.setValue(Key(check), check->isChecked());
    // Of the text fields only the destination folder: a masked field holds a key.
    settings.setValue(Key(window.Edit_dest_folder), window.Edit_dest_folder->text());
    // Writes the values out now instead of leaving it to a later moment.
    settings.sync();
}

} // namespace sondrel
