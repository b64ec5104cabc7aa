// The converter's private temporary folder: one per running converter, created with mode 0700
// under $XDG_CACHE_HOME/sondrel (default ~/.cache/sondrel) and held by a lock file, so that a
// starting converter removes only the folders of converters that no longer run.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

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
    [[nodiscard]] bool Create();
    // The folder with a trailing "/", or empty while there is none.
    [[nodiscard]] QString Path() const { return path_; }
    // Deletes the folder with all its content and releases the lock.
    void Remove();

    // Deletes the folders of converters that no longer run below base; returns how many.
    // The folder of a running converter, and this one's own, stay.
    static int RemoveStale(const QString& base, const QString& keep = {});

  private:
    QString base_;
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace sondrel
