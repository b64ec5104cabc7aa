#include "TempFolder.h"

#include "platform/os/fd_io.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel {

namespace {

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Deletes everything inside the folder open as fd, relative to it, and closes fd: links are
// removed, not followed, and a subfolder is entered only through a descriptor opened without
// following. One descriptor a level, so that a process near its open-file limit still cleans up.
void RemoveContentsAndClose(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const int at = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(at, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
        const int sub = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        RemoveContentsAndClose(sub);
        (void)::unlinkat(at, name, AT_REMOVEDIR);
    }
    ::closedir(dir);
}

// The folder name of base (open as baseFd) with all it holds; true when it is gone.
bool RemoveFolderAt(int baseFd, const QByteArray& name) {
    const int fd = ::openat(baseFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    RemoveContentsAndClose(fd);
    return ::unlinkat(baseFd, name.constData(), AT_REMOVEDIR) == 0;
}

// Opens base as a folder that only its owner, this user, can change; else -1 and why.
int OpenSafeBase(const QString& base, QString* why) {
    const QByteArray path = QFile::encodeName(base);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const bool link = ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
        *why = QStringLiteral("\"%1\" is not a folder: %2")
                   .arg(base, link ? QStringLiteral("it is a symbolic link") : SystemText(error));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = QStringLiteral("\"%1\": %2").arg(base, SystemText(errno));
    } else if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("\"%1\" belongs to another user").arg(base);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = QStringLiteral("\"%1\" is writable by others (mode %2)")
                   .arg(base, QString::number(st.st_mode & 07777, 8));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// The path itself when it exists, else its nearest folder that does.
QString NearestExisting(const QString& path) {
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    while (::lstat(QFile::encodeName(at).constData(), &st) != 0 && at != QStringLiteral("/"))
        at = QFileInfo(at).absolutePath();
    return at;
}

bool OwnedByUs(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == ::geteuid();
}

// Makes and holds the lock file in the folder open as folderFd: held (flock) before its
// owner's process id, program and host are written into it, as other converters' locks are.
int MakeLock(int folderFd) {
    const int fd =
        ::openat(folderFd, kTempLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                            QCoreApplication::applicationName().toUtf8() + '\n' +
                            QSysInfo::machineHostName().toUtf8() + '\n';
    int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (error == 0)
        error = sondrel::os::WriteAll(fd, text.constData(), static_cast<std::size_t>(text.size()));
    if (error != 0) {
        ::close(fd);
        (void)::unlinkat(folderFd, kTempLockName, 0);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

TempFolder::TempFolder(QString base) : base_(std::move(base)) {}

TempFolder::~TempFolder() {
    Remove();
}

QString TempFolder::DefaultBase() {
    // GenericCacheLocation honours XDG_CACHE_HOME and falls back to ~/.cache.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return {};
    if (OwnedByUs(NearestExisting(cache))) return cache + QStringLiteral("/sondrel");
    // Another user's home (the superuser with a user's HOME): nothing is made in it, or the
    // user's own runs would meet folders they cannot use.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isAbsolute() && OwnedByUs(runtime) &&
        QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + QStringLiteral("/sondrel");
    return QDir::tempPath() + QStringLiteral("/sondrel-%1").arg(::geteuid());
}

bool TempFolder::Create() {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0) return true;
    Remove();
    error_.clear();
    if (base_.isEmpty()) {
        error_ = QStringLiteral("no cache folder is known");
        return false;
    }
    const QString parent = QFileInfo(base_).absolutePath();
    if (!QDir().mkpath(parent)) {
        error_ = QStringLiteral("\"%1\" cannot be made").arg(parent);
        return false;
    }
    if (::mkdir(QFile::encodeName(base_).constData(), 0700) != 0 && errno != EEXIST) {
        error_ = QStringLiteral("\"%1\": %2").arg(base_, SystemText(errno));
        return false;
    }
    baseFd_ = OpenSafeBase(base_, &error_);
    if (baseFd_ < 0) return false;

    QByteArray name;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        name = QByteArray(kTempFolderPrefix) +
               QByteArray::number(QRandomGenerator::system()->generate64(), 36).right(6);
        if (::mkdirat(baseFd_, name.constData(), 0700) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        fd_ = ::openat(baseFd_, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) (void)::unlinkat(baseFd_, name.constData(), AT_REMOVEDIR);
    }
    if (fd_ < 0) {
        error_ = QStringLiteral("\"%1\": %2").arg(base_, SystemText(errno));
        Remove();
        return false;
    }
    name_ = QFile::decodeName(name);
    // The lock is made relative to the folder's descriptor, so it stays inside whatever happens
    // to the folder's name.
    lockFd_ = MakeLock(fd_);
    if (lockFd_ < 0) {
        const int error = errno;
        // A full cache folder is the likeliest cause, and one the user can mend: say so plainly.
        error_ = error == ENOSPC || error == EDQUOT
                     ? QStringLiteral("its lock file cannot be made: the cache folder's disk is full (%1)")
                           .arg(SystemText(error))
                     : QStringLiteral("its lock file cannot be made: %1").arg(SystemText(error));
        Remove();
        return false;
    }
    path_ = base_ + u'/' + name_ + u'/';
    return true;
}

void TempFolder::Remove() {
    path_.clear();
    if (fd_ >= 0) {
        // The lock goes with the rest while it is still held: a converter starting meanwhile
        // finds it held or gone, never released and still there, so it never takes this folder
        // for one left behind.
        RemoveContentsAndClose(fd_);
        fd_ = -1;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
    // A link put in place of the folder is not a folder: it stays, and nothing behind it is touched.
    if (baseFd_ >= 0) {
        if (!name_.isEmpty()) (void)::unlinkat(baseFd_, QFile::encodeName(name_).constData(), AT_REMOVEDIR);
        ::close(baseFd_);
        baseFd_ = -1;
    }
    name_.clear();
}

int TempFolder::RemoveStale(const QString& base, const QString& keep) {
    if (base.isEmpty()) return 0;
    QString why;
    const int baseFd = OpenSafeBase(base, &why);
    if (baseFd < 0) return 0;
    const QString own = QFileInfo(QDir::cleanPath(keep)).fileName();
    int removed = 0;
    const int listFd = ::dup(baseFd);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr && listFd >= 0) ::close(listFd);
    while (const dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const QByteArray name(entry->d_name);
        const QString shown = QFile::decodeName(name);
        if (!shown.startsWith(QLatin1StringView(kTempFolderPrefix))) continue;
        if (!keep.isEmpty() && shown == own) continue;
        const int fd = ::openat(baseFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue; // not a real folder: a link or a file only named like ours
        struct stat lockStat {};
        bool stale = false;
        if (::fstatat(fd, kTempLockName, &lockStat, AT_SYMLINK_NOFOLLOW) != 0 || lockStat.st_size == 0) {
            // No lock, or one whose owner is just making it (it is held before it is written).
            struct stat st {};
            stale = ::fstat(fd, &st) == 0 &&
                    QDateTime::fromSecsSinceEpoch(st.st_mtime).secsTo(QDateTime::currentDateTime()) >=
                        kUnlockedGraceSeconds;
        } else {
            // Only tested, never made, taken over or removed here: a written lock that nobody
            // holds is one whose converter no longer runs.
            const int lockFd = ::openat(fd, kTempLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            stale = lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
            if (lockFd >= 0) ::close(lockFd);
        }
        ::close(fd);
        if (stale) removed += RemoveFolderAt(baseFd, name) ? 1 : 0;
    }
    if (dir != nullptr) ::closedir(dir);
    ::close(baseFd);
    return removed;
}

} // namespace sondrel
