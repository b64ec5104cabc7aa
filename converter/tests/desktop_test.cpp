// How an installed converter finds its tools, and the files it lists when a file manager
// starts it with "Open with".
#include "GuiSupport.h"
#include "MainForm.h"
#include "TestSupport.h"
#include "ToolFolder.h"

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace sondrel;
using namespace sondrel::test;

TEST(ToolFolderTest, BuildTreeFolderElseBesideTheExecutable) {
    struct Row {
        const char* name;
        bool convertFolder; // a folder "convert/" beside the executable
        bool convertFile;   // a file named "convert" there instead
        const char* expected;
    };
    const Row rows[] = {
        {"build tree", true, false, "bin/convert/"},
        {"installed", false, false, "bin/"},
        {"another program named convert", false, true, "bin/"},
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")));
        if (row.convertFolder) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath("bin/convert")));
        }
        if (row.convertFile) {
            ASSERT_TRUE(WriteFile(dir.filePath("bin/convert"), "#!/bin/sh\n"));
        }
        EXPECT_EQ(ToolFolderFor(dir.filePath("bin")), dir.filePath(row.expected)) << row.name;
        EXPECT_EQ(ToolFolderFor(dir.filePath("bin") + '/'), dir.filePath(row.expected)) << row.name;
    }
}

TEST(OpenFilesTest, KindFromTheFirstFileThenTheDropRule) {
    GuiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
    const auto make = [&](const QString& name) {
        EXPECT_TRUE(WriteFile(dir.filePath(name), "x"));
        return dir.filePath(name);
    };
    struct Row {
        const char* name;
        QStringList files;
        QString from;         // the source kind chosen, "" when the list stays as it was
        QStringList expected; // listed files
    };
    const QString a = make("a.voq"), b = make("b.voq"), c = make("c.wav"), d = make("d.jov"),
                  e = make("e.bin"), f = make("f.txt");
    const Row rows[] = {
        {"streams", {a, b}, "VOQ", {a, b}},
        {"another kind after the first is left out", {a, c, b}, "VOQ", {a, b}},
        {"containers by both extensions", {d, e}, "JOV", {d, e}},
        {"WAVE", {c}, "WAV", {c}},
        {"missing files are left out", {dir.filePath("gone.voq"), a}, "VOQ", {a}},
        {"an unknown kind changes nothing", {f}, "", {}},
        {"no files", {}, "", {}},
    };
    for (const Row& row : rows) {
        TMain_Window window(dir.filePath("program"), dir.filePath("cache"));
        const QString before = window.combo_From->currentText();
        window.OpenFiles(row.files);
        EXPECT_EQ(window.combo_From->currentText(), row.from.isEmpty() ? before : row.from) << row.name;
        QStringList listed;
        for (int i = 0; i < window.FileList->count(); ++i)
            listed.append(window.FileList->item(i)->text());
        EXPECT_EQ(listed, row.expected) << row.name;
        EXPECT_EQ(window.btn_next->isEnabled(), !row.expected.isEmpty()) << row.name;
    }
}
