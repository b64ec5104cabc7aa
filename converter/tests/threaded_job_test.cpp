// A job on its own thread for a host of the main thread: the host sees what the same job shows
// when it runs on the host's thread, every call on its own thread; a question holds the job
// until it is answered; a job given up ends without its host, its tool stopped.
#include "ConversionJob.h"
#include "TestSupport.h"
#include "ThreadedJob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace sondrel;
using namespace sondrel::test;

namespace {

// Records as RecordingHost does and counts the calls that come from another thread.
class MainThreadHost : public RecordingHost {
  public:
    int elsewhere = 0;
    void LogLine(const QString& line) override { Check(), RecordingHost::LogLine(line); }
    void ReplaceLastLine(const QString& line) override { Check(), RecordingHost::ReplaceLastLine(line); }
    void SetBar(Bar bar, int value) override { Check(), RecordingHost::SetBar(bar, value); }
    void SetBarLabel(Bar bar, int percent) override { Check(), RecordingHost::SetBarLabel(bar, percent); }
    void SetLabel(Label label, const QString& text) override {
        Check(), RecordingHost::SetLabel(label, text);
    }
    bool AskYesNo(const QString& text) override { return Check(), RecordingHost::AskYesNo(text); }
    void ShowMessage(const QString& text) override { Check(), RecordingHost::ShowMessage(text); }
    void OfferCommandBox() override { Check(), RecordingHost::OfferCommandBox(); }

  private:
    void Check() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++elsewhere;
    }
};

class ThreadedJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"in", "out", "convert", "temp"})
            ASSERT_TRUE(QDir().mkpath(dir.filePath(sub)));
        paths.programFolder = dir.path() + '/';
        paths.toolFolder = dir.filePath("convert/");
        paths.tempFolder = dir.filePath("temp/");
        ASSERT_TRUE(WriteRouteTools(dir.filePath("convert")));
        settings.sourceIndex = kSourceVoq;
        settings.sourceText = "VOQ";
        settings.targetText = "WAV";
        settings.destinationFolder = dir.filePath("out/");
        for (const char* name : {"a.voq", "b.voq", "c.voq"}) {
            settings.files.append(dir.filePath(QStringLiteral("in/") + QLatin1StringView(name)));
            ASSERT_TRUE(WriteFile(settings.files.constLast(), "stream"));
        }
    }
    // Fresh outputs: b.wav is there already, so its file asks.
    void Reset() {
        QDir(dir.filePath("out")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
        ASSERT_TRUE(WriteFile(dir.filePath("out/b.wav"), "mine"));
    }
    // Runs the job on its own thread and the host's events until it has finished.
    QString RunThreaded(MainThreadHost& host) {
        QEventLoop loop;
        bool finished = false;
        QObject context;
        ThreadedJob job(host, &context, settings, paths, [&] {
            finished = true;
            loop.quit();
        });
        job.Start();
        if (!finished) loop.exec();
        EXPECT_TRUE(finished);
        return job.DestinationFolder();
    }

    QTemporaryDir dir;
    JobSettings settings;
    JobPaths paths;
};

} // namespace

TEST_F(ThreadedJobTest, HostSeesWhatTheJobShowsOnItsOwnThread) {
    struct Row {
        const char* name;
        bool yes;            // the answer to the question about b.wav
        bool cancelOnAnswer; // Cancel pressed while the question is open
    };
    const Row rows[] = {{"kept", false, false}, {"replaced", true, false}, {"cancelled", true, true}};
    for (const Row& row : rows) {
        const auto answer = [&](RecordingHost& host) {
            return [&host, &row](const QString&) {
                host.cancel = row.cancelOnAnswer;
                return row.yes;
            };
        };
        Reset();
        RecordingHost direct;
        direct.answer = answer(direct);
        ConversionJob job(direct, settings, paths);
        ASSERT_TRUE(job.Run());
        const QStringList outputs = QDir(dir.filePath("out")).entryList(QDir::Files);

        Reset();
        MainThreadHost threaded;
        threaded.answer = answer(threaded);
        EXPECT_EQ(RunThreaded(threaded), job.DestinationFolder()) << row.name;
        EXPECT_EQ(threaded.elsewhere, 0) << row.name;
        EXPECT_EQ(threaded.Rests(), direct.Rests()) << row.name;
        EXPECT_EQ(threaded.questions, direct.questions) << row.name;
        EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files), outputs) << row.name;
        EXPECT_EQ(threaded.stepBar, direct.stepBar) << row.name;
        EXPECT_EQ(threaded.overallBar, direct.overallBar) << row.name;
        EXPECT_EQ(threaded.stepLabel, direct.stepLabel) << row.name;
        EXPECT_EQ(threaded.overallLabel, direct.overallLabel) << row.name;
        EXPECT_EQ(threaded.trackCount, direct.trackCount) << row.name;
        EXPECT_EQ(threaded.tracks, direct.tracks) << row.name;
        EXPECT_EQ(threaded.currentState, direct.currentState) << row.name;
        EXPECT_EQ(threaded.pumps, 0) << row.name << ": the host's events run on their own";
    }
}

TEST_F(ThreadedJobTest, AJobGivenUpStopsItsToolAndEnds) {
    // A decoder that says it started, then runs until it is stopped.
    const QString tool = dir.filePath("convert/voq2wav");
    ASSERT_TRUE(WriteFile(tool, "#!/bin/sh\n: > \"$(dirname \"$0\")/started\"\nexec sleep 600\n"));
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Reset();
    MainThreadHost host;
    QObject context;
    bool finished = false;
    {
        ThreadedJob job(host, &context, settings, paths, [&] { finished = true; });
        job.Start();
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(dir.filePath("convert/started")) && waited.elapsed() < 20000)
            QThread::msleep(5);
        ASSERT_TRUE(QFileInfo::exists(dir.filePath("convert/started")));
    } // given up while its tool runs: returns once the tool is stopped and the thread has ended
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(host.lines.isEmpty()) << "nothing reaches the host after it gave the job up";
    EXPECT_TRUE(host.questions.isEmpty());
    EXPECT_EQ(host.elsewhere, 0);
}
