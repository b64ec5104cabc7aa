// Paths longer than the system takes in one call (PATH_MAX, 4096 bytes: a source deep in a
// tree), and relative ones below a working folder too deep for the system to name, reach the
// job and the tools through a descriptor of their folder (a long one opened one name at a
// time): the job works on "/proc/PID/fd/N/NAME", which is short and means the same in the
// tools' working folder, and the run reports every path as it was given.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace sondrel::cli {

// True when path names a folder, however long it is.
[[nodiscard]] bool IsFolder(const QString& path);
// A path whose bytes are not UTF-8 cannot be opened by Qt or handed to a tool: a symbolic
// link to it in folder (ending in "/"), named number and its extension when that is clean.
// Empty when the link cannot be made.
[[nodiscard]] QString CleanLink(const QString& path, const QString& folder, int number);

class LongPaths {
  public:
    LongPaths() = default;
    ~LongPaths();
    LongPaths(const LongPaths&) = delete;
    LongPaths& operator=(const LongPaths&) = delete;

    // A path the system takes for path: path itself when it is short enough or its folder
    // cannot be opened (the job then names the problem), else the folder's descriptor path.
    [[nodiscard]] QString Shorten(const QString& path);
    // A path Shorten made, or one below such a folder, as the path it stands for.
    [[nodiscard]] QString Restore(const QString& path) const;
    [[nodiscard]] QStringList Restore(const QStringList& paths) const;

  private:
    // "/proc/PID/fd/N" of the folder, opened the first time; empty when it cannot be opened.
    [[nodiscard]] QString FolderPath(const QString& folder);

    QHash<QString, QString> byFolder_; // long folder -> "/proc/PID/fd/N"
    QHash<QString, QString> folders_;  // "/proc/PID/fd/N" -> long folder
    QList<int> fds_;
};

} // namespace sondrel::cli
