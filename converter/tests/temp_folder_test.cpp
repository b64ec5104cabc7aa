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

// A base that is a link or that others can write is refused with a reason, and a folder that
// was replaced by a link while the job ran is cleaned without touching the link's target.
TEST(TempFolder, UnsafeBasesAreRefused) {
    CoreApp();
    QTemporaryDir root;
    const QString real = root.filePath("real");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString linked = root.filePath("linked");
    ASSERT_TRUE(QFile::link(real, linked));
    const QString open = root.filePath("open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString group = root.filePath("group");
    ASSERT_TRUE(QDir().mkpath(group));
    ASSERT_EQ(::chmod(QFile::encodeName(group).constData(), 0770), 0);

    struct Row {
        const char* name;
        QString base;
        const char* reason;
    };
    for (const Row& row : {Row{"symbolic link", linked, "is a symbolic link"},
                           Row{"mode 0777", open, "is writable by others (mode 777)"},
                           Row{"mode 0770", group, "is writable by others (mode 770)"}}) {
        SCOPED_TRACE(row.name);
        TempFolder folder(row.base);
        EXPECT_FALSE(folder.Create());
        EXPECT_TRUE(folder.Path().isEmpty());
        EXPECT_TRUE(folder.Error().contains(QLatin1StringView(row.reason))) << folder.Error().toStdString();
        EXPECT_TRUE(
            QDir(row.base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        EXPECT_EQ(TempFolder::RemoveStale(row.base), 0);
    }
    // A base that is not there yet is made private.
    TempFolder fresh(root.filePath("new/sondrel"));
    ASSERT_TRUE(fresh.Create()) << fresh.Error().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root.filePath("new/sondrel")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TempFolder, CleanUpNeverFollowsALinkOut) {
    CoreApp();
    QTemporaryDir root;
    const QString victim = root.filePath("victim");
    ASSERT_TRUE(QDir().mkpath(victim + "/inner"));
    ASSERT_TRUE(WriteFile(victim + "/keep.wav", "x"));
    ASSERT_TRUE(WriteFile(victim + "/inner/keep.wav", "x"));
    const QString base = root.filePath("base");
    ASSERT_TRUE(QDir().mkdir(base));

    TempFolder folder(base);
    ASSERT_TRUE(folder.Create());
    const QString path = QDir::cleanPath(folder.Path());
    ASSERT_TRUE(QDir().mkpath(path + "/job1"));
    ASSERT_TRUE(WriteFile(path + "/job1/1.wav", "x"));
    ASSERT_TRUE(QFile::link(victim, path + "/job1/out")); // a link inside the folder
    // The folder itself moved away and a link to the victim put in its place.
    const QString moved = root.filePath("moved");
    ASSERT_TRUE(QDir().rename(path, moved));
    ASSERT_TRUE(QFile::link(victim, path));

    folder.Remove();
    EXPECT_TRUE(QFileInfo::exists(victim + "/keep.wav"));
    EXPECT_TRUE(QFileInfo::exists(victim + "/inner/keep.wav"));
    EXPECT_TRUE(QFileInfo(path).isSymLink()); // the link is not ours to delete
    // What was made inside the real folder is gone.
    EXPECT_FALSE(QFileInfo::exists(moved + "/job1/1.wav"));
}
