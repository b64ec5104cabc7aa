// Listening in the window: Play and Stop on a real sound server move the strip's play position
// and stop it again, a container lists its tracks and phrases; without a sound server Play says
// so and the window never waits for it. The first runs under playback/cli/tests/sound_server.sh
// (a private PipeWire server), the second with the server's address pointing nowhere.
#include "GuiSupport.h"
#include "PlayerPanel.h"
#include "TestSupport.h"
#include "Waveform.h"

#include "tests/support/instrument_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace sondrel;
using namespace sondrel::test;

namespace {

class PlayerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        GuiApp();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("program/convert")) && QDir().mkpath(dir.filePath("cache")));
        // A looped 48 kHz stream, two seconds, and a container of two tracks and two phrases, the
        // second looped (from its frame 12000 to 36000).
        ASSERT_EQ(Run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", dir.filePath("a.wav"), "synth", "2",
                              "sine", "440", "gain", "-6"}),
                  0);
        ASSERT_EQ(Run("sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", dir.filePath("b.wav"), "synth", "2",
                              "square", "110", "gain", "-12"}),
                  0);
        ASSERT_EQ(Run(QStringLiteral(SONDREL_TOOL_DIR "/wav2voq"),
                      {dir.filePath("a.wav"), voq, "-lps24000", "-lpe72000"}),
                  0);
        QFile list(dir.filePath("tracks.lst"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write((dir.filePath("a.wav") + "\n" + dir.filePath("b.wav") + "\n").toUtf8());
        list.close();
        ASSERT_EQ(Run(QStringLiteral(SONDREL_TOOL_DIR "/wav2jov"),
                      {list.fileName(), jov, "-sec=1", "-loop=60000-84000"}),
                  0);
        window = std::make_unique<TMain_Window>(dir.filePath("program"), dir.filePath("cache"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }

    static int Run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(60000)) return -1;
        return p.exitCode();
    }
    void Select(int kind, const QString& path) {
        window->combo_From->setCurrentIndex(kind);
        DropFiles(window->FileList->viewport(), {path});
        window->FileList->setCurrentRow(window->FileList->count() - 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return play()->isEnabled(); }, kWaitLimitMs));
    }
    QPushButton* play() { return Find<QPushButton>(window.get(), "btn_play"); }
    QLabel* status() { return Find<QLabel>(window.get(), "lb_play_status"); }

    QTemporaryDir dir;
    QString voq = dir.filePath("theme.voq");
    QString jov = dir.filePath("music.jov");
    std::unique_ptr<TMain_Window> window;
};

TEST_F(PlayerWindow, PlayStopOnASoundServer) {
    ASSERT_NO_FATAL_FAILURE(Select(kSourceVoq, voq));
    ASSERT_NE(play(), nullptr);
    auto* loop = Find<QCheckBox>(window.get(), "cb_play_loop");
    loop->setChecked(true); // for ever, so that the test sets the end
    QTest::mouseClick(play(), Qt::LeftButton);
    EXPECT_EQ(play()->text(), "Stop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Player->Playing(); }, kWaitLimitMs))
        << status()->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Waveform->PlayPosition() > 0; }, kWaitLimitMs));
    const qint64 first = window->Waveform->PlayPosition();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->Waveform->PlayPosition() > first + 4800; }, kWaitLimitMs))
        << "the position stays at " << first;
    // Past the loop's end (frame 72000) the position comes back into the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Waveform->PlayPosition() > 60000; }, kWaitLimitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Waveform->PlayPosition() < 50000; }, kWaitLimitMs))
        << "the loop is not played";
    QTest::keyClick(window.get(), Qt::Key_Space); // Space stops as the button does
    EXPECT_FALSE(window->Player->Playing());
    EXPECT_EQ(window->Waveform->PlayPosition(), -1);

    // Zoomed to the seam, Play starts 2 s before the loop end, here at the loop start (frame 24000,
    // the loop being shorter): the first frames heard are the loop's, not the intro's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Waveform->Busy(); }, kWaitLimitMs));
    QTest::mouseClick(window->Waveform, Qt::LeftButton);
    ASSERT_TRUE(window->Waveform->SeamShown());
    QTest::mouseClick(play(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Waveform->PlayPosition() > 0; }, kWaitLimitMs))
        << status()->text().toStdString();
    EXPECT_GE(window->Waveform->PlayPosition(), 24000 - 12000) << "the play did not start at the seam";
    QTest::mouseClick(play(), Qt::LeftButton);
    QTest::mouseClick(window->Waveform, Qt::LeftButton);
    EXPECT_FALSE(window->Waveform->SeamShown());

    // A WAVE file's loop, 3 ms past where its stretch repeats, heard as "Fit loop: Best match" on
    // the way to VOQ would write it: the panel says where the loop went.
    const QString twice = dir.filePath("twice.wav");
    std::vector<std::int16_t> pcm(16000);
    std::uint32_t seed = 5;
    for (auto& x : pcm)
        x = static_cast<std::int16_t>(static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 18000 -
                                      9000);
    pcm.insert(pcm.end(), pcm.begin() + 4000, pcm.end());
    pcm.insert(pcm.end(), pcm.begin() + 4000, pcm.begin() + 16000);
    tool_test::WriteLoopedFile(twice.toStdString(), false, 1, 32000, pcm,
                               {{tool_test::LoopMode::kForward, 4000, 16000 + 96}});
    window->Combo_To->setCurrentIndex(window->Combo_To->findText(QStringLiteral("VOQ")));
    window->combo_set_2voq_loopfit->setCurrentIndex(kLoopFitMatch);
    ASSERT_NO_FATAL_FAILURE(Select(kSourceWav, twice));
    QTest::mouseClick(play(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Player->Playing(); }, kWaitLimitMs))
        << status()->text().toStdString();
    EXPECT_TRUE(
        status()->text().startsWith("loop fitted to the best match: start 4000 -> 4000, end 16096 -> 16000"))
        << status()->text().toStdString();
    QTest::mouseClick(play(), Qt::LeftButton);
    EXPECT_FALSE(window->Player->Playing());
    EXPECT_EQ(play()->text(), "Play");

    // A container: its tracks with a box each, its phrases; a phrase double-clicked plays at once.
    ASSERT_NO_FATAL_FAILURE(Select(kSourceJov, jov));
    QTest::mouseClick(play(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Player->Playing(); }, kWaitLimitMs))
        << status()->text().toStdString();
    auto* tracks = Find<QListWidget>(window.get(), "lst_play_tracks");
    auto* phrases = Find<QListWidget>(window.get(), "lst_play_phrases");
    ASSERT_EQ(tracks->count(), 2);
    ASSERT_EQ(phrases->count(), 2);
    EXPECT_TRUE(tracks->isVisible() && phrases->isVisible());
    tracks->item(1)->setCheckState(Qt::Unchecked);
    // The list's own double-click detection is Qt's; what it starts is the panel's.
    emit phrases->itemDoubleClicked(phrases->item(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return phrases->currentRow() == 1; }, kWaitLimitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Waveform->PlayPosition() > 50000; }, kWaitLimitMs))
        << "phrase 2 is not heard";
    EXPECT_EQ(phrases->item(0)->text(), "Phrase 1");
    EXPECT_EQ(phrases->item(1)->text(), "Phrase 2: pass 1");
    const QString folder = QStringLiteral(SONDREL_BIN_DIR "/../screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + "/player-jov.png"));
    QTest::mouseClick(play(), Qt::LeftButton);
    EXPECT_FALSE(window->Player->Playing());
}

TEST_F(PlayerWindow, NoSoundServerGivesTheMessage) {
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath("no-server-here")).toUtf8());
    ASSERT_NO_FATAL_FAILURE(Select(kSourceVoq, voq));
    QElapsedTimer clicked;
    clicked.start();
    QTest::mouseClick(play(), Qt::LeftButton); // Play, Stop while it opens, Play again
    QTest::mouseClick(play(), Qt::LeftButton);
    EXPECT_EQ(play()->text(), "Play");
    QTest::mouseClick(play(), Qt::LeftButton);
    EXPECT_LT(clicked.elapsed(), 1000) << "Play waits for the sound server";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status()->text().startsWith("no sound output: "); }, kWaitLimitMs))
        << status()->text().toStdString();
    EXPECT_FALSE(play()->isEnabled());
    EXPECT_FALSE(window->Player->Playing());
    EXPECT_EQ(play()->text(), "Play");
    qunsetenv("PULSE_SERVER");
}

// The strip marks a WAVE file's sampler loop, the loop Play plays; a click zooms to its seam,
// the frames before the loop end beside those from its start, and back. The loop of the tone
// does not end on a whole period: the seam view shows the jump.
TEST_F(PlayerWindow, TheStripMarksAWaveLoopAndZoomsToItsSeam) {
    const QString wav = dir.filePath("looped.wav");
    std::vector<std::int16_t> samples(22050);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(9000 * std::sin(static_cast<double>(i) * 0.04)));
    tool_test::WriteLoopedFile(wav.toStdString(), false, 1, 22050, samples,
                               {{tool_test::LoopMode::kForward, 100, 15000}});
    ASSERT_NO_FATAL_FAILURE(Select(kSourceWav, wav));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Waveform->Busy(); }, kWaitLimitMs));
    const WavePeaks& peaks = window->Waveform->Peaks();
    EXPECT_EQ(peaks.loopStart, 100);
    EXPECT_EQ(peaks.loopEnd, 15000);
    ASSERT_EQ(peaks.seamFrames, 220); // 10 ms
    ASSERT_EQ(peaks.aroundEnd.size(), 440u);
    ASSERT_EQ(peaks.aroundStart.size(), 440u);
    for (int k = 0; k < 440; ++k) {
        const int start = 100 - 220 + k; // before the file's first frame: silence
        EXPECT_EQ(peaks.aroundEnd[static_cast<std::size_t>(k)],
                  samples[static_cast<std::size_t>(15000 - 220 + k)]);
        EXPECT_EQ(peaks.aroundStart[static_cast<std::size_t>(k)],
                  start < 0 ? 0 : samples[static_cast<std::size_t>(start)]);
    }
    window->resize(700, 360);
    QTest::mouseClick(window->Waveform, Qt::LeftButton);
    EXPECT_TRUE(window->Waveform->SeamShown());
    QCoreApplication::processEvents();
    const QString folder = QStringLiteral(SONDREL_BIN_DIR "/../screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + "/waveform-seam.png"));
    QTest::mouseClick(window->Waveform, Qt::LeftButton);
    EXPECT_FALSE(window->Waveform->SeamShown());

    // Without a loop there is no seam to show.
    window->combo_From->setCurrentIndex(kSourceMp3); // a new list
    ASSERT_NO_FATAL_FAILURE(Select(kSourceWav, dir.filePath("b.wav")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window->Waveform->Busy() && window->Waveform->Peaks().frames == 2 * 48000; },
        kWaitLimitMs));
    QTest::mouseClick(window->Waveform, Qt::LeftButton);
    EXPECT_FALSE(window->Waveform->SeamShown());
}

} // namespace
