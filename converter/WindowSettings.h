// The window's choices kept between runs: source and target kinds, every choice of the
// settings pages, the destination folder with "Use source directory", "Show command box",
// and the window's size and place (in device-independent pixels, so that a change of scale
// factor keeps them). They live in the user's configuration folder
// ($XDG_CONFIG_HOME/sondrel/sondrel.ini); a missing or damaged file gives the defaults,
// and a value that no longer fits its control is left out. A masked field (a key) is a
// secret and is never stored.
#pragma once

#include <QString>

class QSettings;
class QWidget;

namespace sondrel {

class TMain_Window;

class WindowSettings {
  public:
    // The user's own settings file.
    [[nodiscard]] static QString DefaultPath();
    static void Restore(TMain_Window& window, QSettings& settings);
    static void Save(const TMain_Window& window, QSettings& settings);
};

} // namespace sondrel
