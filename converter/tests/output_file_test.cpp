// Outputs take their name in one step: a finished file is moved (on one file system or across
// two) only where nothing is, unless it may replace; a link at the name is replaced, never
// followed; a pending file is nothing under any name until it is committed.
#include "OutputFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace sondrel;
using namespace sondrel::test;

namespace {

QStringList EntriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(OutputFile, PlaceFileTakesTheNameInOneStep) {
    enum class There { Nothing, File, Link };
    struct Row {
        const char* name;
        There there;
        bool replace;
        PlaceResult::Outcome outcome;
    };
    const Row rows[] = {
        {"nothing there", There::Nothing, false, PlaceResult::Outcome::Placed},
        {"a file, kept", There::File, false, PlaceResult::Outcome::Exists},
        {"a file, replaced", There::File, true, PlaceResult::Outcome::Placed},
        {"a link, kept", There::Link, false, PlaceResult::Outcome::Exists},
        {"a link, replaced by the file", There::Link, true, PlaceResult::Outcome::Placed},
    };
    QTemporaryDir here;
    // Another file system, where the machine has one: the move becomes a copy.
    QTemporaryDir other(QStringLiteral("/dev/shm/output-file-test-XXXXXX"));
    for (const bool across : {false, true}) {
        if (across && !other.isValid()) continue;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (across ? ", across file systems" : ""));
            QTemporaryDir from(across ? other.path() + QStringLiteral("/from-XXXXXX") : QString());
            QTemporaryDir to(here.path() + QStringLiteral("/to-XXXXXX"));
            const QString finished = from.filePath("finished.wav");
            const QString target = to.filePath("out.wav");
            const QString victim = here.filePath("victim.wav");
            ASSERT_TRUE(WriteFile(finished, "new"));
            ASSERT_TRUE(WriteFile(victim, "victim"));
            if (row.there == There::File) {
                ASSERT_TRUE(WriteFile(target, "old"));
            } else if (row.there == There::Link) {
                ASSERT_TRUE(QFile::link(victim, target));
            }

            const PlaceResult result = PlaceFile(finished, target, row.replace);
            EXPECT_EQ(result.outcome, row.outcome) << result.error.toStdString();
            EXPECT_EQ(Contents(victim), "victim");
            EXPECT_EQ(EntriesOf(to.path()), QStringList{"out.wav"}); // nothing beside it
            if (row.outcome == PlaceResult::Outcome::Placed) {
                EXPECT_EQ(Contents(target), "new");
                EXPECT_FALSE(QFileInfo(target).isSymLink());
                EXPECT_FALSE(QFileInfo::exists(finished));
            } else {
                EXPECT_EQ(QFileInfo(target).isSymLink(), row.there == There::Link);
                EXPECT_TRUE(QFileInfo::exists(finished)); // the caller decides what becomes of it
            }
        }
    }
}

TEST(OutputFile, APendingFileIsNothingUntilCommitted) {
    QTemporaryDir dir;
    const QString target = dir.filePath("out.wav");
    {
        PendingFile pending;
        ASSERT_EQ(pending.Create(target), QString());
        // A writer opens it by its path, as the WAV writer does, and closes it again.
        const int fd =
            ::open(QFile::encodeName(pending.WritePath()).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "whole", 5), 5);
        ::close(fd);
        EXPECT_TRUE(EntriesOf(dir.path()).isEmpty());
        ASSERT_TRUE(WriteFile(target, "old"));
        EXPECT_EQ(pending.Commit(/*replace=*/false).outcome, PlaceResult::Outcome::Exists);
        EXPECT_EQ(Contents(target), "old");
        EXPECT_TRUE(pending.Commit(/*replace=*/true).placed());
        EXPECT_EQ(Contents(target), "whole");
    }
    EXPECT_EQ(EntriesOf(dir.path()), QStringList{"out.wav"});
    {
        PendingFile dropped; // never committed: it leaves nothing
        ASSERT_EQ(dropped.Create(dir.filePath("dropped.wav")), QString());
    }
    EXPECT_EQ(EntriesOf(dir.path()), QStringList{"out.wav"});
    PendingFile nowhere;
    EXPECT_FALSE(nowhere.Create(dir.filePath("gone/out.wav")).isEmpty());
}
