// The converter's private temporary folder: one per running converter, created with mode 0700
// under $XDG_CACHE_HOME/sondrel (default ~/.cache/sondrel) and held by a lock file, so that a
// starting converter removes only the folders of converters that no longer run. When that
// cache folder (or, while it is missing, the folder it would be made in) is another user's,
// the base is $XDG_RUNTIME_DIR/sondrel, or $TMPDIR/sondrel-UID without a runtime folder.
// The base must be a real folder of the user's that nobody else can write, and every deletion
// runs relative to a descriptor opened when the folder was made: a link put in place of the
// folder (or of anything in it) is removed as a link, never followed.
#pragma once

#include <QString>

namespace sondrel {

inline constexpr char kTempFolderPrefix[] = "Sondrelconv-";
inline constexpr char kTempLockName[] = ".lock";
inline constexpr int kUnlockedGraceSeconds = 60; // a folder that another converter is just creating

class TempFolder {
  public:
    explicit TempFolder(QString base = DefaultBase());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] static QString DefaultBase();

    // Creates the folder with its lock, or keeps the existing one with its content.
    // False, with Error() saying why, when the base is unsafe or the folder cannot be made.
    [[nodiscard]] bool Create();
    // The folder with a trailing "/", or empty while there is none.
    [[nodiscard]] QString Path() const { return path_; }
    // Why the last Create failed.
    [[nodiscard]] const QString& Error() const { return error_; }
    // Deletes the folder with all its content and releases the lock.
    void Remove();

    // Deletes the folders of converters that no longer run below base; returns how many.
    // The folder of a running converter, and this one's own, stay.
    static int RemoveStale(const QString& base, const QString& keep = {});

  private:
    QString base_;
    QString path_;
    QString name_;    // the folder's name in the base
    int baseFd_ = -1; // the base as it was checked
    int fd_ = -1;     // the folder as it was made
    QString error_;
    int lockFd_ = -1; // the lock file, held while the folder is in use
};

} // namespace sondrel
