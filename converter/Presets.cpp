/*
 * Keeps the presets: two built in, the user's own as INI files that are listed, found, saved and
 * removed by name. FileOf turns a name into its path, the same for any case of the name, and
 * ReadFile checks what a file holds for both AllPresets and FindPreset. Finding, saving and
 * deleting look at the built-in names first, so a user's file cannot take the place of a built-in
 * preset. Failures come back as sentences to show the user; an empty one means none.
 */
#include "Presets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>

#include <algorithm>

namespace sondrel {

namespace {

// Counted as QString counts, in UTF-16 units: a character outside the basic plane takes two.
constexpr qsizetype kLongestName = 64;
constexpr char kPresetGroup[] = "preset";
constexpr char kSettingsGroup[] = "settings";

// The values follow the order of kPresetSettings, as ReadFile also delivers them.
QList<Preset> BuiltIn() {
    Preset effect{QStringLiteral("Sound effect"),
                  QStringLiteral("wav"),
                  QStringLiteral("voq"),
                  {{"sample", "22050"}, {"channel", "mono"}, {"quality", "high"}, {"cutoff", "auto"}},
                  true};
    Preset music{QStringLiteral("Music loop"),
                 QStringLiteral("wav"),
                 QStringLiteral("voq"),
                 {{"sample", "32000"}, {"loop", "source"}, {"quality", "high"}},
                 true};
    return {effect, music};
}

// The file of a user's preset: its name percent-encoded, so any name is one file name.
QString FileOf(const QString& name) {
    // "Kick/Hat 1" becomes "kick%2Fhat 1.ini": lower case makes names that differ only in case
    // share a file, the encoded slash cannot lead into another folder, and spaces stay readable.
    return PresetFolder() + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(name.toLower(), " ")) +
           QStringLiteral(".ini");
}

// Gives the preset only when the whole file holds up; otherwise nothing, with the reason in
// problem, which must not be null.
std::optional<Preset> ReadFile(const QString& path, QString* problem) {
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        *problem = QStringLiteral("the preset file \"%1\" cannot be read").arg(path);
        return std::nullopt;
    }
    Preset preset;
    file.beginGroup(QLatin1StringView(kPresetGroup));
    preset.name = file.value(QStringLiteral("name")).toString();
    preset.from = file.value(QStringLiteral("from")).toString();
    preset.to = file.value(QStringLiteral("to")).toString();
    file.endGroup();
    // A missing name reads as an empty string and is refused here, as is a name that SavePreset
    // would not accept.
    if (preset.name.isEmpty() || !PresetNameError(preset.name).isEmpty()) {
        *problem = QStringLiteral("the preset file \"%1\" has no name").arg(path);
        return std::nullopt;
    }
    file.beginGroup(QLatin1StringView(kSettingsGroup));
    const QStringList keys = file.childKeys();
    // One unknown key refuses the whole preset, so a misspelt setting is reported instead of being
    // quietly left out of a conversion.
    for (const QString& key : keys)
        if (PresetSettingBit(key) == 0) {
            *problem =
                QStringLiteral("the preset file \"%1\" holds \"%2\", which is no setting").arg(path, key);
            return std::nullopt;
        }
    // Walking the table and not the file's keys puts the values in the table's order, whatever
    // order the file has. A setting that the file lacks gives an invalid value and is left out.
    for (const PresetSetting& setting : kPresetSettings)
        if (const QVariant value = file.value(QLatin1StringView(setting.name)); value.isValid())
            preset.values.append({QString::fromLatin1(setting.name), value.toString()});
    return preset;
}

} // namespace

// The match is exact, case included. Names may share a bit: "quality" and "cutoff" both give
// kSettingQuality.
unsigned PresetSettingBit(const QString& name) {
    for (const PresetSetting& setting : kPresetSettings)
        if (name == QLatin1StringView(setting.name)) return setting.setting;
    return 0;
}

QString PresetFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/sondrel/presets");
}

QList<Preset> AllPresets(QStringList* problems) {
    QList<Preset> presets = BuiltIn();
    QList<Preset> own;
    const QDir folder(PresetFolder());
    for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        QString problem;
        if (std::optional<Preset> preset = ReadFile(info.filePath(), &problem)) {
            own.append(*preset);
        } else if (problems != nullptr) {
            problems->append(problem);
        }
    }
    // The folder's order is that of the encoded file names, where an accented first letter starts
    // with "%" and comes before "a"; this sorts by the names the user sees.
    std::sort(own.begin(), own.end(), [](const Preset& a, const Preset& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return presets + own;
}

// Three results: the preset; nothing and an empty error when there is none of that name; nothing
// and a reason when its file exists but cannot be used.
std::optional<Preset> FindPreset(const QString& name, QString* error) {
    error->clear();
    for (const Preset& preset : BuiltIn())
        if (preset.name.compare(name, Qt::CaseInsensitive) == 0) return preset;
    const QString path = FileOf(name);
    if (!QFileInfo(path).isFile()) return std::nullopt;
    std::optional<Preset> preset = ReadFile(path, error);
    // The name inside the file counts too, so a file copied or renamed by hand is not taken for a
    // preset it does not hold.
    if (preset && preset->name.compare(name, Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("the preset file \"%1\" names another preset").arg(path);
        return std::nullopt;
    }
    return preset;
}

QString PresetNameError(const QString& name) {
    if (name.trimmed().isEmpty()) return QStringLiteral("a preset needs a name");
    // The length is that of the name as given, outer spaces included: 64 passes, 65 does not.
    if (name.size() > kLongestName)
        return QStringLiteral("a preset's name has at most %1 characters").arg(kLongestName);
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("a preset's name holds no control characters");
    return {};
}

QString SavePreset(const Preset& preset) {
    if (const QString wrong = PresetNameError(preset.name); !wrong.isEmpty()) return wrong;
    for (const Preset& builtIn : BuiltIn())
        if (builtIn.name.compare(preset.name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("\"%1\" is a built-in preset: save under another name").arg(builtIn.name);
    if (!QDir().mkpath(PresetFolder()))
        return QStringLiteral("the preset folder \"%1\" cannot be made").arg(PresetFolder());
    // Written whole under another name and renamed, so a full disk never leaves half a preset.
    const QString path = FileOf(preset.name);
    // A name ending in ".part" does not match "*.ini", so AllPresets passes over a leftover one.
    const QString part = path + QStringLiteral(".part");
    // QSettings loads a file that is already there and keeps its keys, so settings from an
    // interrupted save would end up in this preset.
    QFile::remove(part);
    {
        QSettings file(part, QSettings::IniFormat);
        file.beginGroup(QLatin1StringView(kPresetGroup));
        file.setValue(QStringLiteral("name"), preset.name);
        file.setValue(QStringLiteral("from"), preset.from);
        file.setValue(QStringLiteral("to"), preset.to);
        file.endGroup();
        file.beginGroup(QLatin1StringView(kSettingsGroup));
        for (const auto& [name, value] : preset.values)
            file.setValue(name, value);
        file.endGroup();
        // Writes now, so that status() can tell of a failed write before the rename replaces the
        // old preset.
        file.sync();
        if (file.status() != QSettings::NoError) {
            QFile::remove(part);
            return QStringLiteral("the preset \"%1\" cannot be written to \"%2\"").arg(preset.name, path);
        }
    }
    // std::rename replaces an existing file on POSIX systems, where QFile::rename would refuse;
    // saving over a preset depends on that. The block above has closed the settings object by now.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(part);
        return QStringLiteral("the preset \"%1\" cannot be written to \"%2\"").arg(preset.name, path);
    }
    return {};
}

// The file goes by its name alone and is not read, so a preset that ReadFile refuses can still be
// removed.
QString DeletePreset(const QString& name) {
    for (const Preset& builtIn : BuiltIn())
        if (builtIn.name.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("\"%1\" is a built-in preset and stays").arg(builtIn.name);
    const QString path = FileOf(name);
    if (!QFileInfo(path).isFile()) return QStringLiteral("there is no preset \"%1\"").arg(name);
    if (!QFile::remove(path)) return QStringLiteral("the preset file \"%1\" cannot be removed").arg(path);
    return {};
}

} // namespace sondrel
