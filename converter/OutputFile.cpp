#include "OutputFile.h"

#include "Funktionen.h"
#include "platform/os/fd_io.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel {

namespace {

constexpr int kNameAttempts = 100;

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

PlaceResult Placed() {
    return {PlaceResult::Outcome::Placed, {}};
}

PlaceResult Failure(int error) {
    if (error == EEXIST) return {PlaceResult::Outcome::Exists, {}};
    return {PlaceResult::Outcome::Failed, SystemText(error)};
}

// A hidden name beside path that nothing holds yet is found by trying.
QByteArray HiddenName(const QString& path) {
    const QFileInfo info(path);
    return NameBytes(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part-") +
                     QString::number(QRandomGenerator::system()->generate(), 36));
}

// Renames from to to, or fails with EEXIST when anything is at to; 0 or the errno.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link fails just as atomically on an existing name.
    if (::link(from.constData(), to.constData()) != 0) return errno;
    (void)::unlink(from.constData());
    return 0;
}

int CopyContents(int from, int to) {
    std::array<char, 64 * 1024> block;
    for (;;) {
        const ssize_t got = ::read(from, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        if (const int error = os::WriteAll(to, block.data(), static_cast<std::size_t>(got)); error != 0)
            return error;
    }
}

} // namespace

void ReportFileSizeLimitAsError() {
    // A handler, not SIG_IGN, so the tools the converter starts get the default again.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGXFSZ, &action, nullptr);
}

PlaceResult PlaceFile(const QString& finished, const QString& path, bool replace) {
    const QByteArray from = NameBytes(finished);
    const QByteArray to = NameBytes(path);
    const int error =
        replace ? (::rename(from.constData(), to.constData()) == 0 ? 0 : errno) : RenameNoReplace(from, to);
    if (error != EXDEV) return error == 0 ? Placed() : Failure(error);

    // Another file system: the copy is made whole beside path before it takes the name.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Failure(errno);
    PendingFile pending;
    const QString created = pending.Create(path);
    if (!created.isEmpty()) {
        ::close(in);
        return {PlaceResult::Outcome::Failed, created};
    }
    const int copied = CopyContents(in, pending.Descriptor());
    ::close(in);
    if (copied != 0) return Failure(copied);
    const PlaceResult result = pending.Commit(replace);
    if (result.placed()) (void)::unlink(from.constData());
    return result;
}

PendingFile::~PendingFile() {
    Discard();
}

QString PendingFile::Create(const QString& path) {
    Discard();
    path_ = path;
    const QByteArray folder = NameBytes(QFileInfo(path).absolutePath());
    fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // A writer and the link reach the unnamed file through /proc, which may be missing.
    if (fd_ >= 0 && ::access(NameBytes(WritePath()).constData(), W_OK) == 0) return {};
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        errno = EOPNOTSUPP;
    }
    // Only a file system without unnamed files gets a named one; other errors are the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return SystemText(errno);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray name = HiddenName(path);
        fd_ = ::open(name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0) {
            named_ = NameFromBytes(name);
            return {};
        }
        if (errno != EEXIST) break;
    }
    return SystemText(errno);
}

QString PendingFile::WritePath() const {
    if (!named_.isEmpty()) return named_;
    // The unnamed file is reachable only through its descriptor.
    return fd_ < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

PlaceResult PendingFile::Commit(bool replace) {
    if (fd_ < 0) return Failure(EBADF);
    const QByteArray to = NameBytes(path_);
    if (!named_.isEmpty()) {
        const QByteArray from = NameBytes(named_);
        const int error = replace ? (::rename(from.constData(), to.constData()) == 0 ? 0 : errno)
                                  : RenameNoReplace(from, to);
        if (error != 0) return Failure(error);
        named_.clear();
        Discard();
        return Placed();
    }
    const QByteArray self = NameBytes(WritePath());
    if (!replace) {
        // A link fails on an existing name: checked and created in one step.
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) != 0)
            return Failure(errno);
        Discard();
        return Placed();
    }
    // Replacing: a hidden name first, then one rename over the old file.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray hidden = HiddenName(path_);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, hidden.constData(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return Failure(errno);
        }
        if (::rename(hidden.constData(), to.constData()) != 0) {
            const int error = errno;
            (void)::unlink(hidden.constData());
            return Failure(error);
        }
        Discard();
        return Placed();
    }
    return Failure(EEXIST);
}

void PendingFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!named_.isEmpty()) (void)::unlink(NameBytes(named_).constData());
    named_.clear();
}

} // namespace sondrel
