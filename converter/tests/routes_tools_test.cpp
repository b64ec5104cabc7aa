// The routes through the job core with the real tools of the build: sox and lame make the
// sources, the tools convert, and the outputs are checked for format, length and sound. A
// route whose tool is not built yet is skipped with the reason.
#include "ConversionJob.h"
#include "Funktionen.h"
#include "TestSupport.h"
#include "WavHeader.h"

#include "platform/format/wave_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace sondrel;
using namespace sondrel::test;

namespace {

// The 16-bit samples of the first channel of a PCM WAV.
std::vector<double> FirstChannel(const QString& path) {
    QFile file(path);
    std::vector<double> samples;
    // Each early return hands back an empty vector. Correlation then gives 0, so a missing or
    // unsuitable output fails the 0.95 checks instead of slipping through them.
    if (!file.open(QIODevice::ReadOnly)) return samples;
    const WavFormat format = ReadWavFormat(path);
    // The read below starts wherever this search leaves the file, so nothing may move the position
    // between the two calls.
    const std::int64_t size = FindRiffChunk(file, "data");
    if (size <= 0 || format.fields.bitsPerSample != 16 || format.fields.channels == 0) return samples;
    const QByteArray data = file.read(size);
    // Bytes from one sample of the first channel to the next: 2 for mono, 4 for stereo, where the
    // samples start at bytes 0, 4, 8 and so on.
    const int frame = 2 * format.fields.channels;
    // The bound at + 1 keeps a cut-off last sample from being read past the end. The bytes join
    // low first, and the casts to unsigned stop a negative char from filling the high bits: 0x00
    // 0x80 gives -32768.
    for (qsizetype at = 0; at + 1 < data.size(); at += frame)
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(data[at]) |
                                                    (static_cast<std::uint8_t>(data[at + 1]) << 8)));
    return samples;
}

// Normalised correlation of two signals over their common length.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    // The signals are compared sample by sample from their starts, with no search for an offset. A
    // 440 Hz tone at 44100 Hz has a period of about 100 samples, so a delay of 6 samples already
    // brings the result down to about 0.93.
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    // Silence or an empty signal gives 0 instead of a division by zero. The result does not depend
    // on the volume, since scaling one signal scales both parts of the fraction alike.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Fixture of the round trips: sources go to in/, the job writes to out/, and its intermediate
// files belong in temp/. Convert drives one job through the member host, so a test can still look
// at the host afterwards.
class RoutesWithToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        for (const char* sub : {"in", "out", "temp"})
            ASSERT_TRUE(QDir().mkpath(dir.filePath(sub)));
        // The slash is joined to the macro at compile time, so both macros must expand to plain
        // string literals.
        paths.programFolder = QStringLiteral(SONDREL_BIN_DIR "/");
        paths.toolFolder = QStringLiteral(SONDREL_TOOL_DIR "/");
        paths.tempFolder = dir.filePath("temp/");
    }
    // Runs one route over the files into out/ and returns the log without the start lines.
    QStringList Convert(int source, const char* target, const QStringList& files,
                        const std::function<void(JobSettings&)>& set = {}) {
        // Fresh settings for each call, so an option set for one row of a table cannot leak into
        // the next.
        JobSettings settings;
        settings.sourceIndex = source;
        settings.targetText = target;
        settings.files = files;
        settings.destinationFolder = dir.filePath("out/");
        // Runs after the common fields are filled in, so a test can override them as well as add
        // options.
        if (set) set(settings);
        // Replacing the host clears the log of the previous call, but also drops callbacks a test
        // has set on it. A test that needs an answer or a pump callback therefore builds its
        // ConversionJob itself.
        host = RecordingHost{};
        ConversionJob job(host, settings, paths);
        // Run is expected to return true even when a file is refused or damaged: such failures
        // show in the log, not in this result.
        EXPECT_TRUE(job.Run());
        // The quality lines depend on the encoder: the tests of them read host.Rests().
        QStringList rests = host.Rests().mid(2);
        // The two start lines were dropped by position before this filter. A log shorter than that
        // gives an empty list, so a job that says nothing fails the comparison in the test.
        rests.removeIf([](const QString& line) { return IsQualityLine(line); });
        return rests;
    }
    // Writes a 16-bit 440 Hz sine at half volume into in/ and returns its path. sox takes the file
    // type from the extension of the name. The path is returned even if sox fails; the failure is
    // recorded by the EXPECT.
    QString Tone(const QString& name, int rate, int channels, double seconds) {
        const QString path = dir.filePath("in/" + name);
        EXPECT_EQ(
            RunProgram("sox", {"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b", "16",
                               path, "synth", QString::number(seconds), "sine", "440", "vol", "0.5"}),
            0);
        return path;
    }

    // Removed with its contents when the fixture is destroyed. Each test has a fixture of its own,
    // so no files pass from one test to another.
    QTemporaryDir dir;
    JobPaths paths;
    RecordingHost host;
};

} // namespace

TEST_F(RoutesWithToolsTest, WavToVoqAndBackSoundsLikeTheSource) {
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "voq2wav"}));
    const QString wav = Tone("tone.wav", 44100, 2, 1.0);
    ASSERT_EQ(Convert(kSourceWav, "VOQ", {wav}), QStringList{" \"tone.wav\" successfully converted!"});
    // The rename also proves that the output exists under the expected name, and it makes the
    // stream a source outside the destination folder.
    ASSERT_TRUE(QDir().rename(dir.filePath("out/tone.voq"), dir.filePath("in/tone.voq")));
    ASSERT_EQ(Convert(kSourceVoq, "WAV", {dir.filePath("in/tone.voq")}),
              QStringList{" \"tone.voq\" successfully converted!"});
    const WavFormat back = ReadWavFormat(dir.filePath("out/tone.wav"));
    EXPECT_EQ(back.fields.sampleRate, 44100u);
    EXPECT_EQ(back.fields.channels, 2);
    EXPECT_EQ(back.fields.bitsPerSample, 16);
    // One second of 44100 frames at 4 bytes each, 176400 bytes. The check is exact, so a decoder
    // that leaves padding at the end would fail here.
    EXPECT_EQ(back.fields.dataSize, 44100u * 4);
    // The round trip need not return the same samples, so the test asks for a close likeness
    // rather than equality.
    EXPECT_GT(Correlation(FirstChannel(wav), FirstChannel(dir.filePath("out/tone.wav"))), 0.95);
}

TEST_F(RoutesWithToolsTest, WavToVoqOptions) {
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "voq2wav"}));
    struct Row {
        const char* name;
        std::function<void(JobSettings&)> set;
        // Rate and channels expected of the WAV decoded from the stream, not those of the source.
        int rate;
        int channels;
        bool looped = false; // the log says the written loop's seam
    };
    const Row rows[] = {
        {"Right with loop",
         [](JobSettings& s) {
             s.voqChannelIndex = 2;
             s.voqLoopIndex = kLoopWhole;
         },
         32000, 1, true},
        {"32000 Hz chosen for 32000 Hz",
         [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 32000); }, 32000, 2},
        {"16000 Hz resampled", [](JobSettings& s) { s.voqSampleIndex = IndexOfValue(kSampleList, 16000); },
         16000, 2},
    };
    const QString wav = Tone("src.wav", 32000, 2, 0.5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows write the same names. A file left by the row before would make the job ask
        // about overwriting, or could be taken for the output of this row.
        QFile::remove(dir.filePath("out/src.voq"));
        const QStringList lines = Convert(kSourceWav, "VOQ", {wav}, row.set);
        ASSERT_EQ(WithoutFigureLines(lines), QStringList{" \"src.wav\" successfully converted!"});
        // Checked in both directions: the looped row must log the seam first, and the others must
        // not. value(0) gives an empty string for an empty log, where an index would be out of
        // range.
        EXPECT_EQ(IsSeamLine(lines.value(0)), row.looped) << lines.value(0).toStdString();
        QFile::remove(dir.filePath("out/src.wav"));
        ASSERT_EQ(Convert(kSourceVoq, "WAV", {dir.filePath("out/src.voq")}),
                  QStringList{" \"src.voq\" successfully converted!"});
        const WavFormat back = ReadWavFormat(dir.filePath("out/src.wav"));
        EXPECT_EQ(back.fields.sampleRate, static_cast<std::uint32_t>(row.rate));
        EXPECT_EQ(back.fields.channels, row.channels);
        // Data bytes over bytes per second give the length whatever the format: 16000 Hz stereo
        // has 32000 / 64000 = 0.5 s. The 10 ms of tolerance leave room for a resampler that gives
        // a few frames more or less.
        EXPECT_NEAR(static_cast<double>(back.fields.dataSize) / back.fields.byteRate, 0.5, 0.01);
    }
}

TEST_F(RoutesWithToolsTest, Mp3ToVoqKeepsTheRateAndIsStereo) {
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "voq2wav"}));
    const QString mp3 = MakeMp3(dir.filePath("in"), "m.mp3", 1, 22050, 1);
    ASSERT_FALSE(mp3.isEmpty());
    const QString wave = dir.filePath("in/not-an.mp3"); // a WAVE file by another name
    ASSERT_TRUE(
        WriteFile(wave, RiffWave({{"fmt ", FmtPayload(1, 8000, 16)}, {"data", QByteArray(1600, '\0')}})));
    // Two files in one job: each gets its own line in the order of the list, and the refusal of
    // the second does not undo the first.
    ASSERT_EQ(
        Convert(kSourceMp3, "VOQ", {mp3, wave}),
        (QStringList{" \"m.mp3\" successfully converted!", " \"not-an.mp3\" is not a valid MP3 file!"}));
    ASSERT_EQ(Convert(kSourceVoq, "WAV", {dir.filePath("out/m.voq")}),
              QStringList{" \"m.voq\" successfully converted!"});
    const WavFormat back = ReadWavFormat(dir.filePath("out/m.wav"));
    EXPECT_EQ(back.fields.sampleRate, 22050u);
    EXPECT_EQ(back.fields.channels, 2);
}

TEST_F(RoutesWithToolsTest, VoqToJovAndBack) {
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "voq2jov", "jov2voq", "voq2wav"}));
    const QString wav = Tone("song.wav", 44100, 2, 1.0);
    ASSERT_EQ(Convert(kSourceWav, "VOQ", {wav}), QStringList{" \"song.wav\" successfully converted!"});
    const QString voq = dir.filePath("in/song.voq");
    ASSERT_TRUE(QDir().rename(dir.filePath("out/song.voq"), voq));
    // Stands where the container would be written under its usual extension. The job below is
    // asked for another extension, so this file must come through untouched.
    ASSERT_TRUE(WriteFile(dir.filePath("out/song.jov"), "the user's own file"));

    // The extension is given in upper case, while the output is looked up as song.bin, which
    // matters on a case-sensitive file system.
    ASSERT_EQ(Convert(kSourceVoq, "JOV", {voq}, [](JobSettings& s) { s.jovExtension = "BIN"; }),
              QStringList{" \"song.voq\" successfully converted!"});
    const qint64 size = QFileInfo(dir.filePath("out/song.bin")).size();
    // 6144 is three blocks of 2048 bytes. This bound is needed beside the next check, because a
    // missing file has size 0 and 0 % 2048 is 0 too.
    EXPECT_GE(size, 6144);
    EXPECT_EQ(size % 2048, 0);
    QFile own(dir.filePath("out/song.jov"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), "the user's own file"); // the tool wrote in the temporary folder

    const QString container = dir.filePath("in/song.bin");
    ASSERT_TRUE(QDir().rename(dir.filePath("out/song.bin"), container));
    // The container holds a single stream, so the log has no second line about streams left out,
    // unlike the containers of JovStreamsTest.
    ASSERT_EQ(Convert(kSourceJov, "VOQ", {container}), QStringList{" \"song.bin\" successfully converted!"});
    // The first song.voq was moved to in/ above, so this one can only come from the container.
    EXPECT_TRUE(FileExists(dir.filePath("out/song.voq")));
    EXPECT_FALSE(FileExists(dir.filePath("temp/song00000.voq"))); // moved, not copied

    ASSERT_EQ(Convert(kSourceJov, "WAV", {container}), QStringList{" \"song.bin\" successfully converted!"});
    const WavFormat back = ReadWavFormat(dir.filePath("out/song.wav"));
    EXPECT_EQ(back.fields.sampleRate, 44100u);
    EXPECT_EQ(back.fields.dataSize, 44100u * 4);
    EXPECT_GT(Correlation(FirstChannel(wav), FirstChannel(dir.filePath("out/song.wav"))), 0.95);
    // The route to WAV passes through a decoded-out stream in temp/, which must be gone once the
    // WAV is written.
    EXPECT_FALSE(FileExists(dir.filePath("temp/song00000.voq")));
}

TEST_F(RoutesWithToolsTest, WavAndMp3ToJov) {
    ASSERT_TRUE(ToolsBuilt({"wav2jov", "jov2voq", "voq2wav"}));
    const QString mp3 = MakeMp3(dir.filePath("in"), "m.mp3", 1, 44100, 2);
    ASSERT_EQ(Convert(kSourceWav, "JOV", {Tone("w.wav", 32000, 2, 1.0)},
                      [](JobSettings& s) { s.jovExtension = "BIN"; }),
              QStringList{" \"w.wav\" successfully converted!"});
    ASSERT_EQ(Convert(kSourceMp3, "JOV", {mp3},
                      [](JobSettings& s) { s.jovSampleIndex = IndexOfValue(kSampleList, 32000); }),
              QStringList{" \"m.mp3\" successfully converted!"});
    // The two jobs cover both extensions, and the MP3 also a changed sample rate; the block rule
    // of the container holds for each.
    for (const char* out : {"out/w.bin", "out/m.jov"}) {
        const qint64 size = QFileInfo(dir.filePath(out)).size();
        EXPECT_GE(size, 6144) << out;
        EXPECT_EQ(size % 2048, 0) << out;
    }
    // The container decodes back to the source's sound.
    const QString container = dir.filePath("in/w.bin");
    ASSERT_TRUE(QDir().rename(dir.filePath("out/w.bin"), container));
    ASSERT_EQ(Convert(kSourceJov, "WAV", {container}), QStringList{" \"w.bin\" successfully converted!"});
    const WavFormat back = ReadWavFormat(dir.filePath("out/w.wav"));
    EXPECT_EQ(back.fields.sampleRate, 32000u);
    EXPECT_EQ(back.fields.channels, 2);
    EXPECT_NEAR(static_cast<double>(back.fields.dataSize) / back.fields.byteRate, 1.0, 0.01);
    EXPECT_GT(Correlation(FirstChannel(dir.filePath("in/w.wav")), FirstChannel(dir.filePath("out/w.wav"))),
              0.95);
}

TEST_F(RoutesWithToolsTest, DamagedInputIsAFailure) {
    ASSERT_TRUE(ToolsBuilt({"voq2wav", "jov2voq"}));
    ASSERT_TRUE(WriteFile(dir.filePath("in/bad.voq"), QByteArray(4096, 'x')));
    ASSERT_TRUE(WriteFile(dir.filePath("in/bad.jov"), QByteArray(8192, 'x')));
    const QStringList voqLog = Convert(kSourceVoq, "WAV", {dir.filePath("in/bad.voq")});
    ASSERT_FALSE(voqLog.isEmpty());
    // Only the start is compared, because the text in the brackets gives the detailed reason and
    // is not fixed by this test.
    EXPECT_TRUE(voqLog[0].startsWith(" \"bad.voq\" could not be converted! ("))
        << voqLog.join('\n').toStdString();
    EXPECT_FALSE(voqLog.join('\n').contains("successfully"));
    const QStringList jovLog = Convert(kSourceJov, "WAV", {dir.filePath("in/bad.jov")});
    ASSERT_FALSE(jovLog.isEmpty());
    EXPECT_TRUE(jovLog[0].startsWith(" \"bad.jov\" could not be converted! ("))
        << jovLog.join('\n').toStdString();
    // Both sources would write this name, so one check shows that neither failure left a partial
    // output behind.
    EXPECT_FALSE(FileExists(dir.filePath("out/bad.wav")));
}

// A scrambled source given no key: the window's way to give one, never the tool's option nor
// the temporary stream the tool was given (a container's streams are split into one).
TEST_F(RoutesWithToolsTest, ScrambledSourceWithoutAKeyNamesTheKeyField) {
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "wav2jov", "jov2voq", "voq2wav"}));
    const QString wav = Tone("tone.wav", 22050, 1, 0.5);
    const QString voq = dir.filePath("in/tone.voq");
    // The tools are run directly to make the two scrambled sources. The jobs below then get
    // settings in which no key has been set.
    ASSERT_EQ(RunProgram(QStringLiteral(SONDREL_TOOL_DIR "/wav2voq"), {wav, voq, "-key=the key"}), 0);
    // The list ends its line with CR LF, while the other lists of these tests use LF alone; the
    // tool must not take the CR as part of the path.
    ASSERT_TRUE(WriteFile(dir.filePath("in/list.lst"), (wav + "\r\n").toUtf8()));
    const QString jov = dir.filePath("in/tone.jov");
    ASSERT_EQ(RunProgram(QStringLiteral(SONDREL_TOOL_DIR "/wav2jov"),
                         {dir.filePath("in/list.lst"), jov, "-key=the key"}),
              0);
    const QString reason =
        " could not be converted! (the stream is scrambled: a key is needed to decode it; give "
        "it in the Key field)";
    EXPECT_EQ(Convert(kSourceVoq, "WAV", {voq}), QStringList{" \"tone.voq\"" + reason});
    EXPECT_EQ(Convert(kSourceJov, "WAV", {jov}), QStringList{" \"tone.jov\"" + reason});
}

// A container of two tracks (stereo and mono) in three phrases of 1 s, 1 s and 0.5 s.
class JovStreamsTest : public RoutesWithToolsTest {
  protected:
    void SetUp() override {
        // Must come first: it creates the folders that the list, the tones and the container below
        // are written to.
        RoutesWithToolsTest::SetUp();
        ASSERT_TRUE(ToolsBuilt({"wav2jov", "jov2voq", "voq2wav"}));
        const QString list = dir.filePath("in/c.lst");
        // Each line of the list becomes a track. Cut every second, 2.5 s gives phrases of 1, 1 and
        // 0.5 s, so the two lines make six streams.
        ASSERT_TRUE(WriteFile(
            list, (Tone("a.wav", 44100, 2, 2.5) + "\n" + Tone("b.wav", 44100, 1, 2.5) + "\n").toUtf8()));
        container = dir.filePath("in/c.jov");
        QString output;
        ASSERT_EQ(
            RunProgram(QStringLiteral(SONDREL_TOOL_DIR "/wav2jov"), {list, container, "-sec=1"}, &output), 0)
            << output.toStdString();
    }
    QStringList ConvertStreams(const char* target, int streams) {
        return Convert(kSourceJov, target, {container},
                       [streams](JobSettings& s) { s.jovStreamsIndex = streams; });
    }
    // Sorted by name, so tests can compare the whole folder with a fixed list and notice an extra
    // file as well as a missing one.
    QStringList Outputs() const { return QDir(dir.filePath("out")).entryList(QDir::Files, QDir::Name); }

    QString container;
};

TEST_F(JovStreamsTest, FirstNamesWhatItLeftOut) {
    EXPECT_EQ(ConvertStreams("WAV", kStreamsFirst),
              (QStringList{
                  " \"c.jov\" successfully converted!",
                  " \"c.jov\" holds 6 streams (2 tracks x 3 phrases): only the first was converted, 5 left "
                  "out (Streams: \"each\" or \"tracks\" converts them)"}));
    EXPECT_EQ(Outputs(), QStringList{"c.wav"});
    // One second at 44100 Hz: the first phrase of the first track, not the whole track of 110250
    // frames.
    EXPECT_EQ(ReadWaveCues(dir.filePath("out/c.wav")).frames, 44100);
    // For VOQ the hint offers only "each", as joined tracks are not named for this target.
    EXPECT_EQ(ConvertStreams("VOQ", kStreamsFirst).value(1),
              " \"c.jov\" holds 6 streams (2 tracks x 3 phrases): only the first was converted, 5 left out "
              "(Streams: \"each\" converts them)");
}

TEST_F(JovStreamsTest, EachWritesEveryStream) {
    // The names add two digits for the track and three for the phrase, both counted from 0: c01002
    // is the third phrase of the second track.
    const QStringList wavs{"c00000.wav", "c00001.wav", "c00002.wav",
                           "c01000.wav", "c01001.wav", "c01002.wav"};
    EXPECT_EQ(ConvertStreams("WAV", kStreamsEach),
              (QStringList{" \"c.jov\" successfully converted!",
                           " \"c.jov\": 6 streams written (2 tracks x 3 phrases)"}));
    EXPECT_EQ(Outputs(), wavs);
    const std::int64_t lengths[] = {44100, 44100, 22050};
    // The order is by track, then by phrase. Stream 5 has 5 % 3 = 2, the half-second phrase, and
    // belongs to the mono track because 5 is not below 3.
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        const WaveCues wave = ReadWaveCues(dir.filePath("out/" + wavs[s]));
        EXPECT_EQ(wave.frames, lengths[s % 3]);
        EXPECT_EQ(wave.channels, s < 3 ? 2 : 1);
    }
    EXPECT_TRUE(QDir(dir.filePath("temp")).entryList(QDir::Files).isEmpty());

    ASSERT_EQ(ConvertStreams("VOQ", kStreamsEach).value(1),
              " \"c.jov\": 6 streams written (2 tracks x 3 phrases)");
    // The WAV files of the first run are still in out/, so the list is narrowed to the new
    // extension.
    EXPECT_EQ(Outputs().filter(".voq"), (QStringList{"c00000.voq", "c00001.voq", "c00002.voq", "c01000.voq",
                                                     "c01001.voq", "c01002.voq"}));
}

TEST_F(JovStreamsTest, EachAsksAndChecksCancelPerFile) {
    ASSERT_TRUE(WriteFile(dir.filePath("out/c00001.wav"), "the user's own file"));
    host.answer = [](const QString&) { return false; };
    // Filled in by hand because Convert would replace the host and lose the answer that refuses to
    // overwrite.
    JobSettings settings;
    settings.sourceIndex = kSourceJov;
    settings.targetText = "WAV";
    settings.files = {container};
    settings.destinationFolder = dir.filePath("out/");
    settings.jovStreamsIndex = kStreamsEach;
    {
        // The new host has no callbacks, so the answer is set on it before the job starts.
        host = RecordingHost{};
        host.answer = [](const QString&) { return false; };
        ConversionJob job(host, settings, paths);
        ASSERT_TRUE(job.Run());
    }
    // Five of the six names are free, so the one existing file raises the one question. Refusing
    // it skips that stream alone and the rest are still written.
    EXPECT_EQ(host.questions.size(), 1);
    EXPECT_EQ(host.Rests().mid(2),
              (QStringList{" \"c00001.wav\" already exists!", " \"c.jov\" successfully converted!",
                           " \"c.jov\": 5 of 6 streams written (2 tracks x 3 phrases)"}));

    // The folder must be empty before the second job: a c00001.wav left here would set cancel at
    // the first pump.
    for (const QString& name : Outputs())
        QFile::remove(dir.filePath("out/" + name));
    host = RecordingHost{};
    // Cancel turns true once the second stream is in out/. The job is thus stopped at a known
    // point, after two of six, without relying on timing.
    host.onPump = [this] { host.cancel = FileExists(dir.filePath("out/c00001.wav")); };
    {
        ConversionJob job(host, settings, paths);
        ASSERT_TRUE(job.Run());
    }
    EXPECT_EQ(host.Rests().mid(2), QStringList{" \"c.jov\": cancelled after 2 of 6 streams"});
    // What was finished before the cancel stays, and no third file is begun.
    EXPECT_EQ(Outputs(), (QStringList{"c00000.wav", "c00001.wav"}));
    EXPECT_TRUE(QDir(dir.filePath("temp")).entryList(QDir::Files).isEmpty());
}

TEST_F(JovStreamsTest, TracksJoinPhrasesWithCuePoints) {
    EXPECT_EQ(ConvertStreams("WAV", kStreamsTracks),
              (QStringList{" \"c.jov\" successfully converted!",
                           " \"c.jov\": 2 tracks written, each with its 3 phrases joined"}));
    EXPECT_EQ(Outputs(), (QStringList{"c00.wav", "c01.wav"}));
    for (const char* name : {"out/c00.wav", "out/c01.wav"}) {
        SCOPED_TRACE(name);
        const WaveCues wave = ReadWaveCues(dir.filePath(name));
        // 44100 + 44100 + 22050 frames: the phrases are joined with no gap and no loss.
        EXPECT_EQ(wave.frames, 110250);
        // One cue where the second and the third phrase begin. The start of the track gets none,
        // so three phrases give two cues.
        EXPECT_EQ(wave.positions, (std::vector<std::uint32_t>{44100, 88200}));
    }
    // Compared with the uncut source, so phrases in the wrong order or shifted at a seam would
    // lower the result.
    EXPECT_GT(Correlation(FirstChannel(dir.filePath("in/a.wav")), FirstChannel(dir.filePath("out/c00.wav"))),
              0.95);
    EXPECT_TRUE(QDir(dir.filePath("temp")).entryList(QDir::Files).isEmpty());
}

namespace {

// Puts a cue chunk with labels behind the samples of a WAVE file.
void AppendCues(const QString& path, const std::vector<std::uint32_t>& positions) {
    std::vector<wave::CuePoint> points;
    for (std::size_t i = 0; i < positions.size(); ++i)
        points.push_back({static_cast<std::uint32_t>(i + 1), positions[i], std::to_string(i + 1)});
    const std::vector<std::uint8_t> chunks = wave::MakeCueChunks(points);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.append(reinterpret_cast<const char*>(chunks.data()), static_cast<qsizetype>(chunks.size()));
    // The RIFF size counts all bytes after the first 8. Without the new value a reader that trusts
    // it would stop before the added cue chunk.
    sondrel::bytes::WriteLe32(reinterpret_cast<std::uint8_t*>(bytes.data()) + wave::kRiffSizeOffset,
                              static_cast<std::uint32_t>(bytes.size() - 8));
    // readAll left the position at the end, where the write would append a second copy. From the
    // start it covers the old bytes, and as the file has only grown, nothing old remains behind
    // it.
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST_F(RoutesWithToolsTest, PhrasesOfWavToJov) {
    ASSERT_TRUE(ToolsBuilt({"wav2jov", "jov2voq", "voq2wav"}));
    struct Row {
        const char* name;
        int phrases;
        int sampleRate;                  // 0: the source's
        std::vector<std::uint32_t> cues; // of the track written back
    };
    // A cue read back marks the start of a phrase, so the cues show where the encoder cut.
    // Resampled from 44100 to 16000 Hz, the marker at 11025 moves to 11025 * 16000 / 44100 = 4000,
    // and 22050 to 8000.
    const Row rows[] = {
        {"whole file", kPhrasesWhole, 0, {}},
        {"every second", kPhrasesSeconds, 0, {44100, 88200}},
        {"at the markers", kPhrasesMarkers, 0, {11025, 22050}},
        // The markers of the source, at the resampled copy's rate.
        {"at the markers, resampled", kPhrasesMarkers, 16000, {4000, 8000}},
    };
    const QString wav = Tone("p.wav", 44100, 2, 2.5);
    // Given in descending order, while the rows expect the cuts in ascending order.
    AppendCues(wav, {22050, 11025});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* name : {"out/p.jov", "out/p.wav"})
            QFile::remove(dir.filePath(name));
        ASSERT_EQ(Convert(kSourceWav, "JOV", {wav},
                          [&](JobSettings& s) {
                              s.jovPhrasesIndex = row.phrases;
                              // Set for every row, yet it must have an effect in the row that cuts
                              // by seconds only; the other rows would show extra cues otherwise.
                              s.jovPhraseSeconds = 1;
                              s.jovSampleIndex = IndexOfValue(kSampleList, row.sampleRate);
                          }),
                  QStringList{" \"p.wav\" successfully converted!"});
        const QString container = dir.filePath("in/p.jov");
        // The container of the row before has this name, and the rename can fail when its target
        // exists.
        QFile::remove(container);
        ASSERT_TRUE(QDir().rename(dir.filePath("out/p.jov"), container));
        ASSERT_EQ(Convert(kSourceJov, "WAV", {container},
                          [](JobSettings& s) { s.jovStreamsIndex = kStreamsTracks; })
                      .value(0),
                  " \"p.jov\" successfully converted!");
        EXPECT_EQ(ReadWaveCues(dir.filePath("out/p.wav")).positions, row.cues);
    }

    // At the markers of sources the encoder reads through a decoded copy (a float WAVE: wav2jov
    // refused its markers file), and at every marker of an AIFF file (wav2jov's own rule takes
    // the first two as a loop and cuts at the first only).
    const QString floatWav = dir.filePath("in/f.wav");
    ASSERT_EQ(RunProgram("sox", {"-n", "-r", "44100", "-c", "1", "-b", "32", "-e", "floating-point", floatWav,
                                 "synth", "1", "sine", "440"}),
              0);
    AppendCues(floatWav, {22050, 11025});
    const QString aiff = dir.filePath("in/a.aiff");
    ASSERT_EQ(
        RunProgram("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", aiff, "synth", "1", "sine", "440"}),
        0);
    {
        QByteArray mark;
        // AIFF stores its numbers high byte first, the reverse of the WAVE helper above.
        const auto be16 = [&](unsigned v) { mark.append(char(v >> 8)).append(char(v & 0xff)); };
        be16(3);
        // The markers are out of order on purpose of the check below: 6000, 2000 and 15000 must
        // come back as 2000, 6000 and 15000.
        for (const auto& [id, position] : {std::pair{1u, 6000u}, {2u, 2000u}, {3u, 15000u}}) {
            be16(id);
            be16(position >> 16);
            be16(position & 0xffff);
            be16(0); // an empty name, padded
        }
        QFile file(aiff);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes += "MARK";
        // The chunk size as four bytes, high byte first. The payload is 2 + 3 * 8 = 26 bytes, so
        // the last byte holds all of it, and being even it needs no pad byte.
        bytes.append(char(0)).append(char(0)).append(char(0)).append(char(mark.size()));
        bytes += mark;
        // Like the RIFF size, the size in the FORM header leaves out the first 8 bytes; the loop
        // writes it into bytes 4 to 7, high byte first.
        const auto size = static_cast<std::uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = char((size >> (24 - 8 * i)) & 0xff);
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    const std::pair<QString, std::vector<std::uint32_t>> sources[] = {{floatWav, {11025, 22050}},
                                                                      {aiff, {2000, 6000, 15000}}};
    for (const auto& [source, cues] : sources) {
        SCOPED_TRACE(source.toStdString());
        const QString name = QFileInfo(source).completeBaseName();
        ASSERT_EQ(
            Convert(kSourceWav, "JOV", {source}, [](JobSettings& s) { s.jovPhrasesIndex = kPhrasesMarkers; }),
            QStringList{" \"" + QFileInfo(source).fileName() + "\" successfully converted!"});
        const QString container = dir.filePath("in/" + name + ".jov");
        QFile::remove(container);
        ASSERT_TRUE(QDir().rename(dir.filePath("out/" + name + ".jov"), container));
        ASSERT_EQ(Convert(kSourceJov, "WAV", {container},
                          [](JobSettings& s) { s.jovStreamsIndex = kStreamsTracks; })
                      .value(0),
                  " \"" + name + ".jov\" successfully converted!");
        EXPECT_EQ(ReadWaveCues(dir.filePath("out/" + name + ".wav")).positions, cues);
    }

    const QString mp3 = MakeMp3(dir.filePath("in"), "m.mp3", 1, 44100, 2);
    // Markers are asked of a source that cannot have them: the file is refused with the reason,
    // not silently converted as one phrase.
    EXPECT_EQ(
        Convert(kSourceMp3, "JOV", {mp3}, [](JobSettings& s) { s.jovPhrasesIndex = kPhrasesMarkers; }),
        QStringList{" \"m.mp3\" could not be converted! (an MP3 file holds no markers to cut phrases at)"});
}

namespace {

// The first loop as libsndfile reads a WAVE's instrument data: start and end.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ReadLoop(const QString& path) {
    // libsndfile wants the format field to be zero when a file is opened for reading, so the
    // structure is cleared first.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    SF_INSTRUMENT instrument{};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
    // Instrument data can be present without a loop, so the count is checked before the first
    // entry is used.
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
        instrument.loop_count > 0)
        loop = std::pair{instrument.loops[0].start, instrument.loops[0].end};
    sf_close(file);
    return loop;
}

} // namespace

TEST_F(RoutesWithToolsTest, TrackKeepsTheLoopOfItsLoopedPhrase) {
    ASSERT_TRUE(ToolsBuilt({"wav2voq", "voq2jov", "jov2voq", "voq2wav"}));
    const QString tools = QStringLiteral(SONDREL_TOOL_DIR "/");
    const QString intro = dir.filePath("in/intro.voq"), body = dir.filePath("in/body.voq");
    ASSERT_EQ(RunProgram(tools + "wav2voq", {Tone("intro.wav", 44100, 2, 0.5), intro}), 0);
    ASSERT_EQ(RunProgram(tools + "wav2voq", {Tone("body.wav", 44100, 2, 1.0), body, "-lps1000", "-lpe40000"}),
              0);
    // The looped stream alone, as the decoder writes it.
    ASSERT_EQ(RunProgram(tools + "voq2wav", {body, dir.filePath("in/body-back.wav")}), 0);
    // The expected loop is measured on the decoded body rather than taken as 1000 and 40000, so
    // the test still holds if encoding moves the points.
    const auto own = ReadLoop(dir.filePath("in/body-back.wav"));
    ASSERT_TRUE(own.has_value());

    const QString list = dir.filePath("in/song.lst");
    // Both streams stand on one line, which makes them two phrases of one track. The quotes keep a
    // path with spaces in one piece.
    ASSERT_TRUE(WriteFile(list, ("\"" + intro + "\" \"" + body + "\"\n").toUtf8()));
    const QString container = dir.filePath("in/song.jov");
    QString console;
    ASSERT_EQ(RunProgram(tools + "voq2jov", {list, container}, &console), 0) << console.toStdString();
    ASSERT_EQ(
        Convert(kSourceJov, "WAV", {container}, [](JobSettings& s) { s.jovStreamsIndex = kStreamsTracks; }),
        (QStringList{" \"song.jov\" successfully converted!",
                     " \"song.jov\": 1 track written with its 2 phrases joined"}));
    const WaveCues joined = ReadWaveCues(dir.filePath("out/song.wav"));
    // The one cue is the start of the second phrase; the loop must not show up as a cue of its
    // own.
    ASSERT_EQ(joined.positions.size(), 1u);
    const std::uint32_t start = joined.positions[0]; // where the looped phrase begins
    EXPECT_EQ(start, 22050u);
    // The intro of 22050 frames now lies before the body, so both loop points move by that much: a
    // start of 1000 would become 23050. A file without a loop gives an empty optional, which
    // equals no pair and fails here.
    EXPECT_EQ(ReadLoop(dir.filePath("out/song.wav")), std::pair(own->first + start, own->second + start));
}
