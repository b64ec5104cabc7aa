// The private temporary folder: its mode, its lock, and the removal of folders left by
// converters that no longer run.
#include "TempFolder.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace sondrel;
using namespace sondrel::test;

TEST(TempFolder, CreateKeepRemove) {
    CoreApp();
    QTemporaryDir base;
    TempFolder folder(base.path());
    EXPECT_TRUE(folder.Path().isEmpty());
    ASSERT_TRUE(folder.Create());
    const QString path = folder.Path();
    EXPECT_TRUE(path.endsWith('/'));
    EXPECT_TRUE(QFileInfo(path).fileName().isEmpty() && path.contains("/Sondrelconv-"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(WriteFile(path + "1.wav", "x"));
    ASSERT_TRUE(folder.Create()); // an existing folder stays with its content
    EXPECT_EQ(folder.Path(), path);
    EXPECT_TRUE(QFileInfo::exists(path + "1.wav"));

    folder.Remove();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(folder.Path().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(base.path())); // never more than its own folder
    folder.Remove();                             // twice is harmless
}

TEST(TempFolder, NoBaseNoFolder) {
    TempFolder folder{QString()};
    EXPECT_FALSE(folder.Create());
    EXPECT_TRUE(folder.Path().isEmpty());
}

TEST(TempFolder, RemovesOnlyFoldersOfConvertersThatNoLongerRun) {
    CoreApp();
    QTemporaryDir base;
    TempFolder running(base.path()); // held by this live process
    ASSERT_TRUE(running.Create());
    TempFolder own(base.path());
    ASSERT_TRUE(own.Create());

    // A folder whose lock names a process that has ended.
    const QString dead = base.filePath("Sondrelconv-dead00");
    ASSERT_TRUE(QDir().mkpath(dead));
    ASSERT_TRUE(
        WriteFile(dead + "/.lock", "999999999\nsondrel\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
    ASSERT_TRUE(WriteFile(dead + "/1.wav", "x"));
    // A folder without a lock: old ones go, a fresh one may be just being created.
    const QString oldUnlocked = base.filePath("Sondrelconv-old000");
    const QString freshUnlocked = base.filePath("Sondrelconv-new000");
    ASSERT_TRUE(QDir().mkpath(oldUnlocked));
    ASSERT_TRUE(QDir().mkpath(freshUnlocked));
    utimbuf past{::time(nullptr) - 3600, ::time(nullptr) - 3600};
    ASSERT_EQ(::utime(QFile::encodeName(oldUnlocked).constData(), &past), 0);
    // Something else of the user's, and a link that only looks like ours.
    const QString other = base.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(QFile::link(other, base.filePath("Sondrelconv-link00")));

    EXPECT_EQ(TempFolder::RemoveStale(base.path(), own.Path()), 2);
    EXPECT_FALSE(QFileInfo::exists(dead));
    EXPECT_FALSE(QFileInfo::exists(oldUnlocked));
    EXPECT_TRUE(QFileInfo::exists(freshUnlocked));
    EXPECT_TRUE(QFileInfo::exists(running.Path()));
    EXPECT_TRUE(QFileInfo::exists(own.Path()));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_EQ(TempFolder::RemoveStale(QString()), 0);
}
