// A game's container through the real executables: a WAVE with cue points and a sampler
// loop (written by libsndfile, not by us) as track 1 of three, cut at its markers by
// wav2jov, then split by sondrel-cli into every stream, into one WAVE per track with the
// phrases joined, and by default into the first stream with a word on what it left out.
#include "CliTestSupport.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace sondrel::cli::test {
namespace {

// The source lengths and the expected frame counts below rest on this rate.
constexpr int kRate = 44100;
constexpr std::int64_t kFrames = 132300; // 3 s
// Where wav2jov cuts: the two cue points and the loop start, in order.
const std::vector<std::uint32_t> kBoundaries{33075, 66150, 88200};
// The gaps between the boundaries, from 0 to the end: 66150 - 33075 = 33075, 88200 - 66150 =
// 22050, 132300 - 88200 = 44100. Together they give kFrames, so a change to a boundary or the
// length must be carried over here.
const std::vector<std::int64_t> kPhraseFrames{33075, 33075, 22050, 44100};

// A stereo tone with cue points at 33075 and 88200 and a forward loop from 66150.
bool WriteMarkedSource(const QString& path) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    SF_CUES cues{};
    cues.cue_count = 2;
    for (std::uint32_t i = 0; i < 2; ++i) {
        cues.cue_points[i].indx = static_cast<std::int32_t>(i + 1);
        // The loop start at 66150 lies between the two cue points, so the boundaries only come out
        // in order if both kinds of marker are merged and sorted.
        cues.cue_points[i].position = i == 0 ? 33075 : 88200;
        cues.cue_points[i].sample_offset = cues.cue_points[i].position;
    }
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.velocity_hi = instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = 66150;
    // The loop's end is not among kBoundaries: it must not cut the last phrase, which runs from
    // 88200 to the end.
    instrument.loops[0].end = 110250;
    // The markers are set before any sample is written, while the file's header can still take
    // them.
    bool ok = sf_command(file, SFC_SET_CUE, &cues, sizeof cues) == SF_TRUE &&
              sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE;
    // Two interleaved values a frame, 264600 in all. i / 2 is the frame number, so left and right
    // get the same value.
    std::vector<short> samples(static_cast<std::size_t>(kFrames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(8000 * std::sin(0.03 * static_cast<double>(i / 2)));
    // sf_writef_short counts frames, not single values, hence kFrames on both sides.
    ok = ok && sf_writef_short(file, samples.data(), kFrames) == kFrames;
    // sf_close stands first so that the file is closed even when an earlier step failed.
    return sf_close(file) == 0 && ok;
}

// The phrase lines of wav2jov's marker report.
QStringList PhraseLines(const QString& console) {
    // Trimmed, so the lists from two reports can be compared without regard to indentation.
    QStringList lines;
    for (const QString& line : console.split(u'\n'))
        if (line.trimmed().startsWith(QLatin1StringView("Phrase No."))) lines.append(line.trimmed());
    return lines;
}

// Gives each test a fresh folder with a new three-track container, and keeps the phrase lines
// wav2jov printed while making it.
class CliContainersTest : public ::testing::Test {
  protected:
    // The three sources share one rate and last 3 s, so the boundaries of the marked one fit the
    // other two, which are made without markers. An ASSERT that fails here keeps the test body
    // from running.
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
        ASSERT_TRUE(WriteMarkedSource(dir.filePath("one.wav")));
        ASSERT_TRUE(SoxTone(dir.filePath("two.wav"), kRate, 1, 3.0, 330));
        ASSERT_TRUE(SoxTone(dir.filePath("three.wav"), kRate, 2, 3.0, 550));
        const QString list = dir.filePath("game.lst");
        ASSERT_TRUE(
            WriteList(list, {dir.filePath("one.wav"), dir.filePath("two.wav"), dir.filePath("three.wav")}));
        QString console;
        ASSERT_EQ(sondrel::test::RunProgram(Tool("wav2jov"), {list, Container(), "-marker"}, &console), 0)
            << console.toStdString();
        phrases = PhraseLines(console);
        // Three boundaries make four phrases; with another count the expectations of both tests
        // would mean nothing.
        ASSERT_EQ(phrases.size(), 4) << console.toStdString();
    }
    static QString Tool(const char* name) {
        return QStringLiteral(SONDREL_TOOL_DIR "/") + QLatin1StringView(name);
    }
    QString Container() const { return dir.filePath("game.jov"); }
    QString Out(const QString& name = {}) const { return dir.filePath("out/" + name); }
    // One path a line, the last one ended by a newline too.
    static bool WriteList(const QString& path, const QStringList& files) {
        QFile list(path);
        return list.open(QIODevice::WriteOnly) && list.write((files.join("\n") + "\n").toUtf8()) > 0;
    }
    // streams holds the extra options, or nothing to get the default. The container goes last, as
    // the source file.
    CliResult Split(const QStringList& streams) const {
        QStringList arguments{"--from", "jov", "--to", "wav"};
        arguments += streams;
        arguments += QStringList{"--dest", Out(), Container()};
        return RunCli(arguments, dir.filePath("cache"), dir.path());
    }
    // Sorted by name, so the tests can compare with a list in fixed order.
    QStringList Outputs() const { return QDir(Out()).entryList(QDir::Files, QDir::Name); }
    void ClearOutputs() const {
        for (const QString& name : Outputs())
            QFile::remove(Out(name));
    }

    QTemporaryDir dir;
    QStringList phrases; // of the container
};

// Joining must lose no frame: 33075 + 33075 + 22050 + 44100 = 132300. The boundaries come back as
// cue points in all three tracks, also in the two whose sources had none.
TEST_F(CliContainersTest, TracksComeBackWithTheirPhrasesAsCuePoints) {
    const CliResult result = Split({"--streams", "tracks"});
    ASSERT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.Rests().contains(" \"game.jov\": 3 tracks written, each with its 4 phrases joined"))
        << result.out.toStdString();
    ASSERT_EQ(Outputs(), (QStringList{"game00.wav", "game01.wav", "game02.wav"}));
    for (const QString& name : Outputs()) {
        SCOPED_TRACE(name.toStdString());
        const sondrel::test::WaveCues wave = sondrel::test::ReadWaveCues(Out(name));
        EXPECT_EQ(wave.frames, kFrames);
        EXPECT_EQ(wave.positions, kBoundaries);
    }
    // Cut at its own markers, a track gives the container's phrases again.
    const QString list = dir.filePath("again.lst");
    ASSERT_TRUE(WriteList(list, {Out("game00.wav")}));
    QString console;
    ASSERT_EQ(
        sondrel::test::RunProgram(Tool("wav2jov"), {list, dir.filePath("again.jov"), "-marker"}, &console),
        0);
    // Compares the report's lines as text, so a difference in any phrase line or in their order
    // fails.
    EXPECT_EQ(PhraseLines(console), phrases);
}

TEST_F(CliContainersTest, EachGivesEveryStreamAndTheDefaultNamesWhatItLeftOut) {
    const CliResult each = Split({"--streams", "each"});
    ASSERT_EQ(each.status, 0) << each.out.toStdString() << each.err.toStdString();
    EXPECT_TRUE(each.Rests().contains(" \"game.jov\": 12 streams written (3 tracks x 4 phrases)"));
    QStringList streams;
    // Two digits for the track and three for the phrase, both from 0: track 2, phrase 3 is
    // game02003.wav. Track outside and phrase inside gives the same order as the sorted names.
    for (int t = 0; t < 3; ++t)
        for (int p = 0; p < 4; ++p)
            streams.append(QString::asprintf("game%02d%03d.wav", t, p));
    ASSERT_EQ(Outputs(), streams);
    // s % 4 is the phrase within its track: s = 7 is game01003.wav, phrase 3, with 44100 frames.
    for (int s = 0; s < 12; ++s)
        EXPECT_EQ(sondrel::test::ReadWaveCues(Out(streams[s])).frames,
                  kPhraseFrames[static_cast<std::size_t>(s % 4)])
            << s;

    // Without this the twelve files of the first run would still be there when the outputs are
    // compared with the single game.wav.
    ClearOutputs();
    const CliResult first = Split({});
    ASSERT_EQ(first.status, 0) << first.out.toStdString();
    EXPECT_TRUE(
        first.Rests().contains(" \"game.jov\" holds 12 streams (3 tracks x 4 phrases): only the first "
                               "was converted, 11 left out (Streams: \"each\" or \"tracks\" converts them)"))
        << first.out.toStdString();
    // The 11 streams left out count neither as skipped nor as failed: the summary counts the
    // container as one file, and the status stays 0.
    EXPECT_TRUE(first.Rests().contains(" 1 converted, 0 skipped, 0 failed")) << first.out.toStdString();
    ASSERT_EQ(Outputs(), QStringList{"game.wav"});
    // The frame count shows that game.wav holds the first phrase alone, 33075 frames, and not the
    // joined track of 132300.
    EXPECT_EQ(sondrel::test::ReadWaveCues(Out("game.wav")).frames, kPhraseFrames[0]);
}

} // namespace
} // namespace sondrel::cli::test
