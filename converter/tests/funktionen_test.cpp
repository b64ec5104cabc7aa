// The utility routines: path and text helpers, the byte-size text, the RIFF chunk search,
// the folder delete and the replacing move.
#include "Funktionen.h"
#include "TestSupport.h"
#include "WavHeader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace sondrel;
using namespace sondrel::test;

// The calls run while the table is being built, so every row already holds its result when the
// loop starts and the loop only compares. A new case needs one more row and no new code.
TEST(Funktionen, PathAndTextRoutines) {
    struct Row {
        const char* name;
        QString got;
        QString want;
    };
    // ChangeExtension takes the new extension with or without its dot and replaces only what
    // follows the last dot of the last path part, so "/x.y/song" gains ".wav" and the folder keeps
    // its name. DropLastChars cuts only when the text is long enough: "128" less 3 is empty, but
    // "12" less 3 comes back whole.
    const Row rows[] = {
        {"extension replaced", ChangeExtension("a.WAV", "voq"), "a.voq"},
        {"extension added", ChangeExtension("b", ".jov"), "b.jov"},
        {"only the last extension", ChangeExtension("a.b.wav", "voq"), "a.b.voq"},
        {"dot in a folder name", ChangeExtension("/x.y/song", "wav"), "/x.y/song.wav"},
        {"backslash is part of the name", ChangeExtension("AC\\DC.wav", "voq"), "AC\\DC.voq"},
        {"delimiter appended", WithTrailingBackslash("/tmp"), "/tmp/"},
        {"delimiter kept", WithTrailingBackslash("/tmp/"), "/tmp/"},
        {"empty becomes the delimiter", WithTrailingBackslash(""), "/"},
        {"drop all", DropLastChars("128", 3), ""},
        {"drop too many", DropLastChars("12", 3), "12"},
        {"drop some", DropLastChars("song.jov", 4), "song"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.got, row.want) << row.name;
}

TEST(Funktionen, FormatByteSize) {
    struct Row {
        int style, system;
        std::int64_t size;
        const char* want;
    };
    // The number keeps two significant digits: 1764044 divided twice by 1024 is 1.68 and shows as
    // 1.7, while 500 needs three digits and turns into 5E02. Style 1 writes the unit out. System 0
    // divides by 1024 with KB names, 1 divides by 1024 with KiB names, and 2 divides by 1000.
    const Row rows[] = {
        {0, 0, 0, "0 B"},
        {0, 0, 50, "50 B"},
        {0, 0, 99, "99 B"},
        {0, 0, 500, "5E02 B"},
        {0, 0, 1000, "1E03 B"},
        {0, 0, 1024, "1E03 B"}, // not greater than the base: no division
        {0, 0, 1025, "1 KB"},
        {0, 0, 1536, "1.5 KB"},
        {0, 0, 1764044, "1.7 MB"},
        {0, 0, 1023 * 1024 + 1000, "1E03 KB"},
        {1, 0, 1764044, "1.7 Megabyte"},
        {0, 1, 1764044, "1.7 MiB"},
        {1, 1, 3 * 1024 * 1024 * 1024LL, "3 Gibibyte"},
        {0, 2, 1500, "1.5 KB"},
        {0, 2, 1000, "1E03 B"},
        {1, 2, 2'000'000'000'000LL, "2 Terabyte"},
        {0, 0, 5LL << 50, "5 PB"},
        {0, 1, INT64_MAX, "8 EiB"},
        {0, 0, 99 * 1024 + 1000, "1E02 KB"}, // rounds up into three digits
    };
    // The window's sizes take the user's decimal separator, and nothing else of the user's
    // language: the unit names stay as they are.
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const Row& row : rows) {
        const QString want = QString::fromLatin1(row.want);
        EXPECT_EQ(FormatByteSize(row.style, row.system, row.size, QLocale::c()), want)
            << row.size << " style " << row.style << " system " << row.system;
        // The German text is derived from the same row by swapping the point for a comma, so "1.7
        // MB" must become "1,7 MB". A row without a point, such as "5E02 B", must come out the
        // same in both locales.
        EXPECT_EQ(FormatByteSize(row.style, row.system, row.size, german), QString(want).replace(u'.', u','))
            << row.size << " style " << row.style << " system " << row.system;
    }
}

// An exact half goes to the even neighbour, so 0.5 gives 0 while both 1.5 and 2.5 give 2. 2.51 is
// no tie and goes up to 3.
TEST(Funktionen, RoundHalfEven) {
    EXPECT_EQ(RoundHalfEven(0.5), 0);
    EXPECT_EQ(RoundHalfEven(1.5), 2);
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(2.51), 3);
    EXPECT_EQ(RoundHalfEven(100.0 * 1 / 3), 33);
}

TEST(Funktionen, WavSampleCountAndChunkSearch) {
    QTemporaryDir dir;
    const QByteArray fmt = FmtPayload(2, 44100, 16);
    const QByteArray data(176400, '\0'); // one second
    QByteArray zeroRate = fmt;
    // Bytes 8 to 11 of a fmt payload hold the bytes per second. With 0 there no playing time can
    // be worked out from the data size, and the row expects -1.
    zeroRate[8] = zeroRate[9] = zeroRate[10] = zeroRate[11] = 0;
    struct Row {
        const char* name;
        QByteArray bytes;
        double want;
    };
    // At 44100 Hz, stereo, 16 bits, one second takes 44100 * 2 * 2 = 176400 bytes, hence the count
    // of 44100. A chunk of odd size is followed by one pad byte, and a search that did not skip it
    // would read the next id one byte off.
    const Row rows[] = {
        {"canonical", RiffWave({{"fmt ", fmt}, {"data", data}}), 44100},
        {"LIST before data", RiffWave({{"fmt ", fmt}, {"LIST", QByteArray(26, 'x')}, {"data", data}}), 44100},
        {"odd LIST with its pad byte",
         RiffWave({{"fmt ", fmt}, {"LIST", QByteArray(3, 'x')}, {"data", data}}), 44100},
        {"data before fmt", RiffWave({{"data", data}, {"fmt ", fmt}}), 44100},
        {"no data chunk", RiffWave({{"fmt ", fmt}}), -1},
        {"no fmt chunk", RiffWave({{"data", data}}), -1},
        {"byte rate 0", RiffWave({{"fmt ", zeroRate}, {"data", data}}), -1},
        {"not RIFF", QByteArray("RIFX") + RiffWave({{"fmt ", fmt}}).mid(4), -1},
        {"too short", QByteArray("RIFF"), -1},
        {"chunk header cut off", RiffWave({{"fmt ", fmt}}) + QByteArray("dat"), -1},
        {"size runs past the end", RiffWave({{"fmt ", fmt}, {"LIST", QByteArray(4, 'x')}}).chopped(2), -1},
    };
    for (const Row& row : rows) {
        const QString path = dir.filePath(QString::fromLatin1(row.name) + ".wav");
        ASSERT_TRUE(WriteFile(path, row.bytes));
        EXPECT_DOUBLE_EQ(WavSampleCount(path), row.want) << row.name;
    }
    // A file that is not there throws, while a file that is there but malformed gives -1, so
    // callers have two cases to handle.
    EXPECT_THROW((void)WavSampleCount(dir.filePath("missing.wav")), FileError);
}

TEST(Funktionen, FindRiffChunkLeavesTheStreamAfterTheSize) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.wav");
    ASSERT_TRUE(WriteFile(path, RiffWave({{"fmt ", FmtPayload(1, 8000, 8)}, {"data", "abcd"}})));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The search returns the payload size and leaves the stream on the first payload byte, so a
    // caller can read straight on without a seek.
    EXPECT_EQ(FindRiffChunk(f, "data"), 4);
    EXPECT_EQ(f.read(4), QByteArray("abcd"));
    EXPECT_EQ(FindRiffChunk(f, "DATA"), -1); // ids are case-sensitive
}

TEST(Funktionen, HeaderBlock) {
    QTemporaryDir dir;
    const QString path = dir.filePath("h.wav");
    ASSERT_TRUE(
        WriteFile(path, RiffWave({{"fmt ", FmtPayload(2, 44100, 16)}, {"data", QByteArray(1000, 0)}})));
    // The fixture has the plain layout of 12 + 8 + 16 + 8 = 44 bytes before the samples. That is
    // why the file of 43 bytes further down is one byte too short and must throw.
    const WavHeaderFields h = ParseWavHeader(ReadHeaderBlock(path));
    EXPECT_EQ(h.formatTag, 1);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.byteRate, 176400u);
    EXPECT_EQ(h.bitsPerSample, 16);
    EXPECT_EQ(h.dataSize, 1000u);
    ASSERT_TRUE(WriteFile(dir.filePath("short.wav"), QByteArray(43, 'x')));
    EXPECT_THROW((void)ReadHeaderBlock(dir.filePath("short.wav")), FileError);
    EXPECT_THROW((void)ReadHeaderBlock(dir.filePath("none.wav")), FileError);
}

TEST(Funktionen, FileSizeAndExistence) {
    QTemporaryDir dir;
    ASSERT_TRUE(WriteFile(dir.filePath("f"), QByteArray(50, 'x')));
    // A size of 0 also stands for a missing file and for a folder, so it cannot tell an empty file
    // from an absent one. FileExists and DirectoryExists answer that question.
    EXPECT_EQ(FileSizeOf(dir.filePath("f")), 50);
    EXPECT_EQ(FileSizeOf(dir.filePath("missing")), 0);
    EXPECT_EQ(FileSizeOf(dir.path()), 0);
    EXPECT_TRUE(FileExists(dir.filePath("f")));
    EXPECT_FALSE(FileExists(dir.path())); // a folder is not a file
    EXPECT_TRUE(DirectoryExists(dir.path()));
    EXPECT_FALSE(DirectoryExists(dir.filePath("f")));
}

// A source the system will not look up is named for why: only one that is not there is gone.
TEST(Funktionen, SourceProblemNamesWhyASourceCannotBeRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(WriteFile(dir.filePath("f"), QByteArray(50, 'x')));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("locked")));
    ASSERT_TRUE(WriteFile(dir.filePath("locked/x.wav"), QByteArray(50, 'x')));
    // Without the owner's execute bit nothing inside the folder can be looked up, although the
    // folder itself is still found. The file has to be written before this, since afterwards it
    // could not be created.
    ASSERT_TRUE(
        QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    struct Row {
        const char* name;
        QString path;
        QString problem;
    };
    // An empty problem text means that the source can be read. A path below a regular file counts
    // as gone, just like a missing one.
    std::vector<Row> rows = {
        {"a regular file", dir.filePath("f"), QString()},
        {"missing", dir.filePath("missing.wav"), "doesn't exist anymore!"},
        {"below a file", dir.filePath("f/x.wav"), "doesn't exist anymore!"},
        {"a path of more than 4096 bytes", dir.filePath(QString(5000, u'a')),
         "can't be read! (its path is too long)"},
    };
    // A name whose bytes are not UTF-8, as the program gets it.
    const QByteArray bad = QFile::encodeName(dir.path()) + "/bad\xff.wav";
    // The plain system call takes the name as raw bytes, so the 0xff reaches the disk unchanged.
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Decoding replaces the invalid byte, so the resulting text no longer leads to the file.
    // NameFromBytes in the next row keeps the byte, and the same file is then found.
    rows.push_back(
        {"a name that is not UTF-8", QFile::decodeName(bad), "can't be read! (its name is not valid UTF-8)"});
    rows.push_back({"that name with its bytes kept", NameFromBytes(bad), QString()});
    // The superuser searches every folder.
    if (::geteuid() != 0)
        rows.push_back({"in a folder the user cannot search", dir.filePath("locked/x.wav"),
                        "can't be read! (permission denied)"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SourceProblem(row.path), row.problem);
    }
    // The search bit has to come back before the test ends, or the temporary folder could not
    // remove the file inside "locked".
    ASSERT_TRUE(QFile::setPermissions(
        dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // QTemporaryDir cannot remove what it cannot name.
    EXPECT_EQ(::unlink(bad.constData()), 0);
}

// A name that is not UTF-8 keeps its bytes through the program and is shown with them escaped.
TEST(Funktionen, NamesKeepTheirBytes) {
    struct Row {
        const char* name;
        QByteArray bytes;
        QString shown;
    };
    // Each byte of a malformed sequence is escaped on its own, so a sequence cut short after two
    // bytes shows two escapes. U+1F480 is the pair D83D DC80 in UTF-16. Its second half must be
    // read as part of the pair and not as a lone kept byte.
    const Row rows[] = {
        {"ASCII", "plain.wav", "plain.wav"},
        {"valid UTF-8 of every length", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", QString::fromUtf8("é€😀")},
        {"a pair whose second half looks like a kept byte", "\xf0\x9f\x92\x80", QString::fromUtf8("💀")},
        {"a byte that is never UTF-8", "bad\xff.wav", "bad\\xFF.wav"},
        {"an overlong form", "a\xc0\x80", "a\\xC0\\x80"},
        {"an encoded surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a sequence cut short", "x\xe2\x82", "x\\xE2\\x82"},
        {"valid after invalid", "\xff\xc3\xa9", QString::fromUtf8("\\xFFé")},
        {"invalid after a pair", "\xf0\x9f\x92\x80\xfe", QString::fromUtf8("💀\\xFE")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = NameFromBytes(row.bytes);
        // The round trip must give back the exact bytes, since these are what opens the file. The
        // escaped form is for display and differs from the name only when bytes were kept.
        EXPECT_EQ(NameBytes(name), row.bytes);
        EXPECT_EQ(KeptBytesShown(name), row.shown);
        EXPECT_EQ(HasKeptBytes(name), name != row.shown);
        if (!HasKeptBytes(name)) {
            EXPECT_EQ(name, QString::fromUtf8(row.bytes));
        }
    }
    EXPECT_EQ(PrintableText(NameFromBytes("a\n\xff")), "a?\\xFF");
}

TEST(Funktionen, DeleteFolderTree) {
    QTemporaryDir dir;
    const QString tree = dir.filePath("tree");
    ASSERT_TRUE(QDir().mkpath(tree + "/sub"));
    ASSERT_TRUE(WriteFile(tree + "/sub/x", "x"));
    const QString outside = dir.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(WriteFile(outside + "/keep", "k"));
    // The link points out of the tree at a folder holding a file, which shows whether the delete
    // follows links.
    ASSERT_TRUE(QFile::link(outside, tree + "/link"));

    EXPECT_TRUE(DeleteFolderTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep")); // the link was removed, not followed
    EXPECT_FALSE(DeleteFolderTree(tree));              // nothing there any more
    EXPECT_FALSE(DeleteFolderTree(""));
    EXPECT_FALSE(DeleteFolderTree("/"));
    EXPECT_FALSE(DeleteFolderTree("//"));
}

TEST(Funktionen, MoveFileQuietlyReplaces) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QString sourceFolder;
    };
    // /dev/shm is another file system than the build folder's: the move copies there.
    const Row rows[] = {{"same file system", dir.path()}, {"across file systems", "/dev/shm"}};
    for (const Row& row : rows) {
        // On a machine without a writable /dev/shm the second row is skipped and does not fail.
        if (!QFileInfo(row.sourceFolder).isWritable()) continue;
        QTemporaryDir sourceDir(row.sourceFolder + "/sondrel-move-XXXXXX");
        const QString source = sourceDir.filePath("a.jov");
        const QString target = dir.filePath("b.bin");
        ASSERT_TRUE(WriteFile(source, "new content"));
        ASSERT_TRUE(WriteFile(target, "old"));
        EXPECT_TRUE(MoveFileQuietly(source, target)) << row.name;
        EXPECT_FALSE(QFileInfo::exists(source)) << row.name;
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::ReadOnly));
        EXPECT_EQ(t.readAll(), QByteArray("new content")) << row.name;
        // The hidden filter is needed because the name looked for begins with a dot. A leftover
        // under that name would mean that the move did not clean up its intermediate file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(".sondrel-move").size(), 0)
            << row.name;
    }
    EXPECT_FALSE(MoveFileQuietly(dir.filePath("missing"), dir.filePath("x")));
    ASSERT_TRUE(WriteFile(dir.filePath("s"), "s"));
    EXPECT_FALSE(MoveFileQuietly(dir.filePath("s"), dir.path())); // a folder is not replaced
    // A refused move must leave the source where it was.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("s")));
}
