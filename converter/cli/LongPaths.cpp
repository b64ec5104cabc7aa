#include "LongPaths.h"

#include "Funktionen.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel::cli {

namespace {

// Opens an absolute folder one name at a time, so that no call sees more than one name.
int OpenFolderByNames(const QByteArray& folder) {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& name : folder.split('/')) {
        if (fd < 0 || name.isEmpty()) continue;
        const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

} // namespace

bool IsFolder(const QString& path) {
    const QByteArray bytes = NameBytes(path);
    if (bytes.size() < PATH_MAX || !path.startsWith(u'/')) {
        struct stat st {};
        return ::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    const int fd = OpenFolderByNames(bytes);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

QString CleanLink(const QString& path, const QString& folder, int number) {
    // The extension stays: the kind of a file may go by it.
    const QString suffix = QFileInfo(path).suffix();
    const QString link = folder + QString::number(number) +
                         (suffix.isEmpty() || HasKeptBytes(suffix) ? QString() : u'.' + suffix);
    if (::symlink(NameBytes(path).constData(), QFile::encodeName(link).constData()) != 0) return {};
    return link;
}

LongPaths::~LongPaths() {
    for (const int fd : std::as_const(fds_))
        ::close(fd);
}

QString LongPaths::Shorten(const QString& path) {
    // A path that stayed relative: the working folder is too deep for the system to name it.
    if (!path.startsWith(u'/')) {
        const QString folder = FolderPath(QStringLiteral("."));
        return folder.isEmpty() ? path : folder + u'/' + path;
    }
    if (NameBytes(path).size() < PATH_MAX) return path;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = FolderPath(path.left(slash));
    return folder.isEmpty() ? path : folder + path.mid(slash);
}

QString LongPaths::FolderPath(const QString& folder) {
    if (const auto known = byFolder_.constFind(folder); known != byFolder_.constEnd()) return known.value();
    const int fd = folder == QLatin1StringView(".") ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                                    : OpenFolderByNames(NameBytes(folder));
    if (fd < 0) return {};
    fds_.append(fd);
    // The tools are other processes: the front end's own descriptors by its process id.
    const QString shortFolder =
        QStringLiteral("/proc/%1/fd/%2").arg(QCoreApplication::applicationPid()).arg(fd);
    byFolder_.insert(folder, shortFolder);
    folders_.insert(shortFolder, folder);
    return shortFolder;
}

QString LongPaths::Restore(const QString& path) const {
    for (auto folder = folders_.constBegin(); folder != folders_.constEnd(); ++folder)
        if (path.startsWith(folder.key() + u'/')) return folder.value() + path.mid(folder.key().size());
    return path;
}

QStringList LongPaths::Restore(const QStringList& paths) const {
    QStringList restored;
    for (const QString& path : paths)
        restored.append(Restore(path));
    return restored;
}

} // namespace sondrel::cli
