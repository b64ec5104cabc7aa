// Named sets of a route's settings, for the work that comes back every day ("Sound effect",
// "Music loop"): a few built in, the user's own as one small INI file each under
// $XDG_CONFIG_HOME/sondrel/presets/. A preset holds the route and settings as the command
// line spells them, so the window and sondrel-cli read the same files; never a key.
#pragma once

#include "SettingsTable.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace sondrel {

struct Preset {
    QString name;
    QString from, to; // the route, as --from and --to spell it
    // Each setting once, by its option's name without the dashes ("sample") and its value
    // as the command line spells it ("22050"), in the order of kPresetSettings.
    QList<QPair<QString, QString>> values;
    bool builtIn = false;
};

// A setting a preset may hold: the option's name without its dashes and the setting bit
// that says which routes read it. The key is not among them.
struct PresetSetting {
    const char* name;
    unsigned setting;
};
inline constexpr PresetSetting kPresetSettings[] = {
    {"sample", kSettingSample},
    {"channel", kSettingChannel},
    {"loop", kSettingLoop},
    {"rate", kSettingRate},
    {"channels", kSettingChannels},
    {"bits", kSettingBits},
    {"ext", kSettingExt},
    {"quality", kSettingQuality},
    {"cutoff", kSettingQuality},
    {"phrases", kSettingPhrases},
    {"combine", kSettingCombine},
    {"streams", kSettingStreams},
    {"render-loops", kSettingRender},
    {"fade", kSettingRender},
    {"loop-fit", kSettingLoopTools},
    {"loop-fit-range", kSettingLoopTools},
    {"loop-crossfade", kSettingLoopTools},
};
// The setting bit of a preset setting's name; 0 for a name that is none.
[[nodiscard]] unsigned PresetSettingBit(const QString& name);

// $XDG_CONFIG_HOME/sondrel/presets
[[nodiscard]] QString PresetFolder();

// The built-in presets, then the user's by name; a file that cannot be read is left out and
// named in `problems` (when given).
[[nodiscard]] QList<Preset> AllPresets(QStringList* problems = nullptr);
// The preset of this name, in any case; an empty error and nothing when there is none.
[[nodiscard]] std::optional<Preset> FindPreset(const QString& name, QString* error);
// What is wrong with a name for a new preset, or empty.
[[nodiscard]] QString PresetNameError(const QString& name);
// Writes the user's preset (a new file or the one of that name); the error, or empty.
[[nodiscard]] QString SavePreset(const Preset& preset);
// Removes the user's preset of this name; the error, or empty.
[[nodiscard]] QString DeletePreset(const QString& name);

} // namespace sondrel
