#include "TempFolder.h"

#include "Funktionen.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>

namespace sondrel {

namespace fs = std::filesystem;

TempFolder::TempFolder(QString base) : base_(std::move(base)) {}

TempFolder::~TempFolder() {
    Remove();
}

QString TempFolder::DefaultBase() {
    // GenericCacheLocation honours XDG_CACHE_HOME and falls back to ~/.cache.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/sondrel");
}

bool TempFolder::Create() {
    if (!path_.isEmpty() && DirectoryExists(path_)) return true;
    Remove();
    if (base_.isEmpty() || !QDir().mkpath(base_)) return false;
    QByteArray templ = QFile::encodeName(base_ + u'/' + QLatin1StringView(kTempFolderPrefix) + "XXXXXX");
    if (::mkdtemp(templ.data()) == nullptr) return false; // mode 0700
    const QString folder = QFile::decodeName(templ);
    auto lock = std::make_unique<QLockFile>(folder + u'/' + QLatin1StringView(kTempLockName));
    lock->setStaleLockTime(0); // stale only when its owner no longer runs
    if (!lock->tryLock(0)) {
        (void)DeleteFolderTree(folder);
        return false;
    }
    lock_ = std::move(lock);
    path_ = folder + u'/';
    return true;
}

void TempFolder::Remove() {
    if (path_.isEmpty()) return;
    const QString folder = path_;
    path_.clear();
    lock_.reset(); // releases and deletes the lock file
    (void)DeleteFolderTree(folder);
}

int TempFolder::RemoveStale(const QString& base, const QString& keep) {
    if (base.isEmpty()) return 0;
    const QString own = QDir::cleanPath(keep);
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(base.toStdString()), ec)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (!name.startsWith(QLatin1StringView(kTempFolderPrefix))) continue;
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const QString folder = QString::fromStdString(entry.path().string());
        if (!own.isEmpty() && QDir::cleanPath(folder) == own) continue;
        const QString lockPath = folder + u'/' + QLatin1StringView(kTempLockName);
        if (!QFileInfo::exists(lockPath)) {
            const QDateTime made = QFileInfo(folder).lastModified();
            if (made.secsTo(QDateTime::currentDateTime()) < kUnlockedGraceSeconds) continue;
            removed += DeleteFolderTree(folder) ? 1 : 0;
            continue;
        }
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) continue; // its converter still runs
        lock.unlock();                  // the lock file goes with its folder
        removed += DeleteFolderTree(folder) ? 1 : 0;
    }
    return removed;
}

} // namespace sondrel
