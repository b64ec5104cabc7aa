// sondrel-cli end to end with the real tools on loops and keys: a WAVE's sampler loop kept,
// moved with the rate, dropped or made the whole file on the way to VOQ, and kept or played out
// on the way back; a scrambled container converted with a key from a file or the environment,
// and a key that does not fit refused.
#include "CliOptions.h"
#include "CliTestSupport.h"

#include "tests/support/riff_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

using namespace sondrel::cli;
using namespace sondrel::cli::test;

namespace {

std::uint32_t Le32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
std::uint32_t Be32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
void PutLe32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

using Loop = std::pair<std::uint32_t, std::uint32_t>; // first frame, first frame after it

// The loop block of a VOQ stream (its version-4 form), or nothing.
std::optional<Loop> VoqLoop(const QString& path) {
    const QByteArray s = ReadAll(path);
    if (s.size() < 64 || ((std::uint8_t(s[2]) << 8) | std::uint8_t(s[3])) < 56) return std::nullopt;
    return Loop{Be32(s, 40), Be32(s, 48)};
}

// The sampler loop of a WAVE file (its inclusive end turned into the first frame after it), and
// the frames of its data chunk.
struct WaveLoop {
    std::optional<Loop> loop;
    std::uint32_t frames = 0;
};
WaveLoop ReadWaveLoop(const QString& path) {
    const QByteArray b = ReadAll(path);
    WaveLoop w;
    for (qsizetype at = 12; at + 8 <= b.size();) {
        const QByteArray id = b.mid(at, 4);
        const std::uint32_t size = Le32(b, at + 4);
        if (id == "data") w.frames = size / (Le32(b, 20 + 12) & 0xFFFF); // block align of "fmt "
        if (id == "smpl" && Le32(b, at + 8 + 28) >= 1)
            w.loop = Loop{Le32(b, at + 8 + 44), Le32(b, at + 8 + 48) + 1};
        at += 8 + size + (size & 1);
    }
    return w;
}

class CliLoopsKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(Out());
    }
    QString Out(const QString& name = {}) const { return dir.filePath("out/" + name); }
    QString Cache() const { return dir.filePath("cache"); }
    CliResult Cli(const QStringList& arguments) const { return RunCli(arguments, Cache(), dir.path()); }
    static QString Tool(const char* name) { return QStringLiteral(SONDREL_TOOL_DIR "/") + name; }

    // A two-second stereo tone at 44100 Hz made by sox, with a sampler loop over frames
    // 11025 to 66149 added behind its samples.
    // `floatSamples`: 32-bit float samples, which the encoder reads through a decoded copy.
    QString LoopedWave(bool floatSamples = false) {
        const QString path = dir.filePath(floatSamples ? "looped-float.wav" : "looped.wav");
        if (floatSamples)
            EXPECT_TRUE(RunProgram("sox", {"-n", "-r", "44100", "-c", "2", "-b", "32", "-e", "floating-point",
                                           path, "synth", "2", "sine", "440"}));
        else
            EXPECT_TRUE(SoxTone(path, 44100, 2, 2.0));
        QByteArray b = ReadAll(path);
        QByteArray smpl = "smpl";
        smpl.append(QByteArray(4 + 60, '\0'));
        PutLe32(smpl, 4, 60);
        PutLe32(smpl, 8 + 8, 22676); // nanoseconds per frame
        PutLe32(smpl, 8 + 28, 1);
        PutLe32(smpl, 8 + 44, 11025);
        PutLe32(smpl, 8 + 48, 66149);
        b.append(smpl);
        PutLe32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
        sondrel::test::WriteFixture(path, b);
        return path;
    }
    static bool WriteFile(const QString& path, const QByteArray& bytes) {
        return sondrel::test::WriteFile(path, bytes);
    }

    QTemporaryDir dir;
};

TEST_F(CliLoopsKeysTest, LoopChoiceOnTheWayToVoqAndBack) {
    const QString wav = LoopedWave();
    struct Row {
        const char* name;
        QStringList settings;
        std::optional<Loop> expected;
    };
    const Row rows[] = {
        {"the source's own loop by default", {}, Loop{11025, 66150}},
        {"source named", {"--loop", "source"}, Loop{11025, 66150}},
        {"moved with the rate", {"--sample", "24000"}, Loop{6000, 36000}},
        {"none", {"--loop=none"}, std::nullopt},
        {"the whole file, as --loop always did", {"--loop"}, Loop{0, 88200}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const CliResult result = Cli(QStringList{"--from", "wav", "--to", "voq"} + row.settings +
                                     QStringList{"--dest", Out(), wav});
        ASSERT_EQ(result.status, kExitConverted) << result.out.toStdString() << result.err.toStdString();
        EXPECT_EQ(VoqLoop(Out("looped.voq")), row.expected);
    }

    // A float source keeps its loop too (it was dropped: its samples are not read as they lie).
    const CliResult fromFloat =
        Cli({"--from", "wav", "--to", "voq", "--dest", Out(), LoopedWave(/*floatSamples=*/true)});
    ASSERT_EQ(fromFloat.status, kExitConverted) << fromFloat.out.toStdString();
    EXPECT_EQ(VoqLoop(Out("looped-float.voq")), (Loop{11025, 66150}));

    // Back to WAV: the loop as a sampler loop, or played out twice and faded over one second.
    QDir(Out()).removeRecursively();
    QDir().mkpath(Out());
    ASSERT_EQ(Cli({"--from", "wav", "--to", "voq", "--dest", Out(), wav}).status, kExitConverted);
    const QString voq = dir.filePath("looped.voq");
    ASSERT_TRUE(QFile::rename(Out("looped.voq"), voq));
    ASSERT_EQ(Cli({"--from", "voq", "--to", "wav", "--dest", Out(), voq}).status, kExitConverted);
    const WaveLoop kept = ReadWaveLoop(Out("looped.wav"));
    EXPECT_EQ(kept.loop, (Loop{11025, 66150}));
    EXPECT_EQ(kept.frames, 88200u);
    const CliResult played = Cli({"--from", "voq", "--to", "wav", "--render-loops", "2", "--fade", "1",
                                  "--overwrite", "--dest", Out(), voq});
    ASSERT_EQ(played.status, kExitConverted) << played.out.toStdString();
    const WaveLoop out = ReadWaveLoop(Out("looped.wav"));
    EXPECT_FALSE(out.loop);
    EXPECT_EQ(out.frames, 11025u + 2 * 55125u + 44100u);
}

TEST_F(CliLoopsKeysTest, ScrambledContainerWithAKeyFromAFileOrTheEnvironment) {
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(SoxTone(wav, 44100, 2, 1.0));
    ASSERT_TRUE(WriteFile(dir.filePath("list.lst"), (wav + "\r\n").toUtf8()));
    const QString jov = dir.filePath("tone.jov");
    ASSERT_TRUE(RunProgram(Tool("wav2jov"), {dir.filePath("list.lst"), jov, "-key=the team's key"}));
    ASSERT_TRUE(WriteFile(dir.filePath("key.txt"), "the team's key\n"));
    ASSERT_TRUE(WriteFile(dir.filePath("wrong.txt"), "someone else's\n"));
    // The reference: the tools themselves, given the key.
    const QString reference = dir.filePath("reference");
    QDir().mkpath(reference);
    QProcess split;
    split.setWorkingDirectory(reference);
    split.start(Tool("jov2voq"), {jov});
    ASSERT_TRUE(split.waitForFinished(30000));
    ASSERT_TRUE(RunProgram(Tool("voq2wav"),
                           {reference + "/tone00000.voq", reference + "/tone.wav", "-key=the team's key"}));

    const CliResult fromFile =
        Cli({"--from", "jov", "--to", "wav", "--key-file", dir.filePath("key.txt"), "--dest", Out(), jov});
    ASSERT_EQ(fromFile.status, kExitConverted) << fromFile.out.toStdString();
    EXPECT_FALSE(fromFile.out.contains("team's key"));
    EXPECT_EQ(ReadAll(Out("tone.wav")), ReadAll(reference + "/tone.wav"));
    ASSERT_TRUE(QFile::remove(Out("tone.wav")));

    qputenv("SONDREL_KEY", "the team's key");
    const CliResult fromEnvironment = Cli({"--from", "jov", "--to", "voq", "--dest", Out(), jov});
    qunsetenv("SONDREL_KEY");
    ASSERT_EQ(fromEnvironment.status, kExitConverted) << fromEnvironment.out.toStdString();
    EXPECT_EQ(fromEnvironment.err, "sondrel-cli: the key is taken from SONDREL_KEY\n");
    EXPECT_EQ(ReadAll(Out("tone.voq")), ReadAll(reference + "/tone00000.voq")) << "the stream as stored";

    const CliResult wrong =
        Cli({"--from", "jov", "--to", "wav", "--key-file", dir.filePath("wrong.txt"), "--dest", Out(), jov});
    EXPECT_EQ(wrong.status, kExitNotAll);
    EXPECT_TRUE(wrong.out.contains("\"tone.jov\" could not be converted!")) << wrong.out.toStdString();
    EXPECT_TRUE(wrong.out.contains("the key does not fit this stream")) << wrong.out.toStdString();
    EXPECT_FALSE(wrong.out.contains("someone else")) << wrong.out.toStdString();
    EXPECT_FALSE(QFile::exists(Out("tone.wav")));
    EXPECT_TRUE(TempFoldersLeft(Cache()).isEmpty());

    struct Row {
        const char* name;
        QStringList arguments;
        QString reason;
    };
    const Row refusals[] = {
        {"missing key file",
         {"--from", "jov", "--to", "wav", "--key-file", dir.filePath("none.txt")},
         "cannot read the key file \"" + dir.filePath("none.txt") + "\""},
        {"multiplexer takes no key",
         {"--from", "voq", "--to", "jov", "--key-file", dir.filePath("key.txt")},
         "the route VOQ to JOV does not read --key-file"},
        {"fade without the loop played out",
         {"--from", "voq", "--to", "wav", "--fade", "2"},
         "--fade needs --render-loops N"},
        {"render not read by wav to voq",
         {"--from", "wav", "--to", "voq", "--render-loops", "2"},
         "the route WAV to VOQ does not read --render-loops"},
    };
    for (const Row& row : refusals) {
        SCOPED_TRACE(row.name);
        const CliResult result = Cli(row.arguments + QStringList{"--dest", Out(), jov});
        EXPECT_EQ(result.status, kExitUsage);
        EXPECT_TRUE(result.err.startsWith("sondrel-cli: " + row.reason)) << result.err.toStdString();
    }
}

// A scrambled stream of 110 samples is too short to tell a wrong key by: it converts with a
// warning, in the log and the JSON record. A scrambled source given no key names this front
// end's ways to give one, not the tool's option or the temporary file the tool was given.
TEST_F(CliLoopsKeysTest, ShortScrambledStreamsAndMissingKeysAreSaidPlainly) {
    const QString wav = dir.filePath("short.wav");
    ASSERT_TRUE(RunProgram(
        "sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "0.005", "sine", "440"}));
    const QString voq = dir.filePath("short.voq");
    ASSERT_TRUE(RunProgram(Tool("wav2voq"), {wav, voq, "-key=the team's key"}));
    ASSERT_TRUE(WriteFile(dir.filePath("list.lst"), (wav + "\r\n").toUtf8()));
    const QString jov = dir.filePath("short.jov");
    ASSERT_TRUE(RunProgram(Tool("wav2jov"), {dir.filePath("list.lst"), jov, "-key=the team's key"}));
    ASSERT_TRUE(WriteFile(dir.filePath("key.txt"), "the team's key\n"));
    QFile::setPermissions(dir.filePath("key.txt"), QFile::ReadOwner | QFile::WriteOwner);
    const QString unchecked = "the key could not be checked: the stream holds 4 blocks with sound, 16 are "
                              "needed to tell a wrong key (which decodes to noise)";
    QString uncheckedStreams = unchecked;
    uncheckedStreams.replace("the stream holds", "its scrambled streams hold");
    const QString noKey = "could not be converted! (the stream is scrambled: a key is needed to decode it; "
                          "give it with --key-file FILE or in SONDREL_KEY)";
    struct Row {
        const char* name;
        QStringList arguments;
        int status;
        QStringList lines; // after " Start Converting...", before the counts
        QJsonValue warnings;
    };
    const QStringList withKey = {"--key-file", dir.filePath("key.txt")};
    const Row rows[] = {
        {"VOQ to WAV with its key",
         QStringList{"--from", "voq", "--to", "wav"} + withKey + QStringList{voq},
         kExitConverted,
         {" \"short.voq\": warning: " + unchecked, " \"short.voq\" successfully converted!"},
         QJsonArray{unchecked}},
        {"JOV to WAV with its key",
         QStringList{"--from", "jov", "--to", "wav"} + withKey + QStringList{jov},
         kExitConverted,
         {" \"short.jov\": warning: " + uncheckedStreams, " \"short.jov\" successfully converted!"},
         QJsonArray{uncheckedStreams}},
        {"VOQ to WAV without a key",
         {"--from", "voq", "--to", "wav", voq},
         kExitNotAll,
         {" \"short.voq\" " + noKey},
         QJsonValue::Undefined},
        {"JOV to WAV without a key",
         {"--from", "jov", "--to", "wav", jov},
         kExitNotAll,
         {" \"short.jov\" " + noKey},
         QJsonValue::Undefined},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const CliResult result = Cli(row.arguments + QStringList{"--dest", Out()});
        EXPECT_EQ(result.status, row.status) << result.out.toStdString();
        const QStringList rests = result.Rests();
        const qsizetype start = rests.indexOf(" Start Converting...");
        ASSERT_GE(start, 0) << result.out.toStdString();
        EXPECT_EQ(rests.mid(start + 1, rests.size() - start - 3), row.lines) << result.out.toStdString();

        const CliResult json =
            Cli(row.arguments + QStringList{"--dest", Out(), "--overwrite", "--log", "json"});
        const QJsonObject record = QJsonDocument::fromJson(json.out.toUtf8()).object();
        EXPECT_EQ(record.value("warnings"), row.warnings) << json.out.toStdString();
    }
}

} // namespace

// The loop tools before encoding, on a mono WAVE at 32000 Hz that is noise around a stretch of
// noise played twice, with a sampler loop 3 ms longer than that stretch: fitting moves the end
// back, finding finds the stretch, a crossfade smooths a jump; each is said in the JSON record.
TEST_F(CliLoopsKeysTest, LoopToolsFitFindAndCrossfadeBeforeEncoding) {
    constexpr std::uint32_t kRate = 32000, kIntro = 16000, kStretch = 32123, kOff = 96; // 3 ms
    const std::vector<std::int16_t> pcm = riff_fixture::NoiseAroundARepeat(7, kIntro, kStretch);
    const auto data = static_cast<std::uint32_t>(pcm.size() * 2);
    QByteArray b("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24);
    b.append(QByteArray(20, '\0'));
    PutLe32(b, 24, kRate);
    PutLe32(b, 28, kRate * 2);
    b[32] = 2;
    b[34] = 16;
    b.replace(36, 8, QByteArray("data\0\0\0\0", 8));
    PutLe32(b, 40, data);
    for (std::int16_t s : pcm) {
        b.append(static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF));
        b.append(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
    }
    QByteArray smpl = "smpl";
    smpl.append(QByteArray(4 + 60, '\0'));
    PutLe32(smpl, 4, 60);
    PutLe32(smpl, 8 + 28, 1);
    PutLe32(smpl, 8 + 44, kIntro);
    PutLe32(smpl, 8 + 48, kIntro + kStretch + kOff - 1); // inclusive
    b.append(smpl);
    PutLe32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    const QString wav = dir.filePath("twice.wav");
    ASSERT_TRUE(WriteFile(wav, b));

    const auto run = [&](const QStringList& tools) {
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const CliResult result = Cli(QStringList{"--from", "wav", "--to", "voq", "--log", "json"} + tools +
                                     QStringList{"--dest", Out(), wav});
        return std::pair{result, QJsonDocument::fromJson(result.out.toUtf8()).object()};
    };
    const std::uint32_t ms = kRate / 1000;
    {
        SCOPED_TRACE("fit to the best match");
        const auto [result, record] = run({"--loop-fit", "match"});
        ASSERT_EQ(result.status, kExitConverted) << result.out.toStdString();
        const QJsonObject fit = record["loop_fit"].toObject();
        EXPECT_TRUE(fit["moved"].toBool());
        EXPECT_EQ(fit["from"].toArray(), (QJsonArray{qint64{kIntro}, qint64{kIntro + kStretch + kOff}}));
        EXPECT_EQ(fit["to"].toArray(), (QJsonArray{qint64{kIntro}, qint64{kIntro + kStretch}}));
        EXPECT_GE(fit["seam_after_db"].toDouble(), 60);
        EXPECT_LT(fit["seam_before_db"].toDouble(), 10);
        EXPECT_EQ(VoqLoop(Out("twice.voq")), (Loop{kIntro, kIntro + kStretch}));
        // Measured on what the stream decodes to: the encoder's noise, no jump.
        EXPECT_GT(record["loop_seam_db"].toDouble(), fit["seam_before_db"].toDouble() + 5);
    }
    {
        SCOPED_TRACE("found in a region");
        const auto [result, record] = run({"--loop=none", "--loop-find", "0.2-3"});
        ASSERT_EQ(result.status, kExitConverted) << result.out.toStdString();
        const QJsonArray found = record["loop_found"].toObject()["loop"].toArray();
        EXPECT_LE(std::abs(found[0].toInt() - static_cast<int>(kIntro)), static_cast<int>(ms));
        EXPECT_LE(std::abs(found[1].toInt() - static_cast<int>(kIntro + kStretch)), static_cast<int>(ms));
        EXPECT_EQ(VoqLoop(Out("twice.voq")), (Loop{static_cast<std::uint32_t>(found[0].toInt()),
                                                   static_cast<std::uint32_t>(found[1].toInt())}));
    }
    {
        SCOPED_TRACE("a jump crossfaded");
        const auto [result, record] = run({"--loop-crossfade", "20"});
        ASSERT_EQ(result.status, kExitConverted) << result.out.toStdString();
        const QJsonObject fade = record["loop_crossfade"].toObject();
        EXPECT_EQ(fade["frames"].toInt(), static_cast<int>(20 * ms));
        EXPECT_GE(fade["seam_after_db"].toDouble(), fade["seam_before_db"].toDouble() + 20);
        EXPECT_EQ(VoqLoop(Out("twice.voq")), (Loop{kIntro, kIntro + kStretch + kOff}));
    }
    {
        SCOPED_TRACE("nothing to fit");
        const auto [result, record] = run({"--loop=none", "--loop-fit", "zero"});
        ASSERT_EQ(result.status, kExitConverted) << result.out.toStdString();
        EXPECT_FALSE(VoqLoop(Out("twice.voq")));
        EXPECT_FALSE(record.contains("loop_seam_db"));
    }
    {
        SCOPED_TRACE("a region too short to find a loop in");
        const auto [result, record] = run({"--loop-find=0-0.5"});
        EXPECT_EQ(result.status, kExitNotAll);
        EXPECT_EQ(record["status"].toString(), "failed");
        EXPECT_EQ(
            record["message"].toString(),
            "\"twice.wav\" could not be converted! (no loop of at least 1 s lies in 0.000 s to 0.500 s)");
        EXPECT_TRUE(QDir(Out()).isEmpty());
    }
}

// --probe gives a looped source's and a looped stream's seam figure: a tone looped over whole
// periods joins, the same loop half a period longer jumps; the stream made of it keeps the seam.
TEST_F(CliLoopsKeysTest, ProbeGivesTheSeamOfALoop) {
    // 400 Hz at 8000 Hz: a period of 20 frames.
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(SoxTone(tone, 8000, 1, 1.0, 400));
    const auto looped = [&](const char* name, std::uint32_t start, std::uint32_t end) {
        QByteArray b = ReadAll(tone);
        QByteArray smpl = "smpl";
        smpl.append(QByteArray(4 + 60, '\0'));
        PutLe32(smpl, 4, 60);
        PutLe32(smpl, 8 + 28, 1);
        PutLe32(smpl, 8 + 44, start);
        PutLe32(smpl, 8 + 48, end - 1); // inclusive
        b.append(smpl);
        PutLe32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(WriteFile(path, b));
        return path;
    };
    const QString joins = looped("joins.wav", 2000, 6000), jumps = looped("jumps.wav", 2000, 6010);
    ASSERT_EQ(Cli({"--from", "wav", "--to", "voq", "--dest", Out(), joins}).status, kExitConverted);
    const auto seam = [&](const QString& path) {
        const CliResult r = Cli({"--probe", "--log", "json", path});
        return QJsonDocument::fromJson(r.out.toUtf8()).object().value("loop_seam_db");
    };
    EXPECT_GE(seam(joins).toDouble(), 60);
    EXPECT_LT(seam(jumps).toDouble(), 10);
    EXPECT_GE(seam(Out("joins.voq")).toDouble(), 20); // the encoder's noise, no jump
    EXPECT_TRUE(seam(tone).isNull());                 // no loop
    EXPECT_TRUE(Cli({"--probe", joins}).out.contains("  loop seam: "));
}

namespace {

namespace fx = riff_fixture;

// Two seconds of a stereo tone at 44100 Hz (left 440 Hz, right 660 Hz), interleaved.
std::vector<std::int16_t> StereoTone() {
    std::vector<std::int16_t> pcm;
    for (int i = 0; i < 88200; ++i) {
        pcm.push_back(static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * i / 44100.0)));
        pcm.push_back(static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 660 * i / 44100.0)));
    }
    return pcm;
}

// The loop of every stream that jov2voq split out of `container` into `folder`, by phrase
// (track 1's streams, named as jov2voq names them).
std::vector<std::optional<Loop>> StreamLoops(const QString& folder, const QString& base, int phrases) {
    std::vector<std::optional<Loop>> loops;
    for (int p = 0; p < phrases; ++p)
        loops.push_back(VoqLoop(folder + base + QString::asprintf("00%03d.voq", p)));
    return loops;
}

} // namespace

// A WAVE sampler loop and an AIFF sustain loop go into the container's stream of the phrase
// that holds them, as VOQ to JOV keeps a stream's loop, and come back out with JOV to VOQ: the
// whole file one phrase, phrases cut at the markers (the loop's start among them), and phrases
// of a second, across whose boundary the loop runs (kept on its start's phrase, cut off there).
TEST_F(CliLoopsKeysTest, LoopsGoIntoContainersAndComeBack) {
    const std::vector<std::int16_t> pcm = StereoTone();
    const QString wave = dir.filePath("wave.wav"), aiff = dir.filePath("sustain.aiff");
    ASSERT_TRUE(fx::WriteFile(wave.toStdString(), fx::RiffFile({fx::WaveFmt(2, 44100), fx::WaveData(pcm),
                                                                fx::SmplChunk({{0, 11025, 66149}})})));
    ASSERT_TRUE(fx::WriteFile(
        aiff.toStdString(),
        fx::AiffFile({fx::AiffComm(2, 88200, 44100), fx::AiffSsnd(pcm),
                      fx::MarkChunk({{1, 11025, "begin"}, {2, 66150, "end"}}), fx::InstChunk(1)})));
    struct Row {
        const char* name;
        QString source;
        QStringList settings;
        std::vector<std::optional<Loop>> streams; // the loop of each phrase's stream
        std::uint32_t phraseStart;                // of the looped phrase, in the track
        bool warned = false;
    };
    const Row rows[] = {
        {"WAVE, one phrase", wave, {}, {Loop{11025, 66150}}, 0},
        {"AIFF, one phrase", aiff, {}, {Loop{11025, 66150}}, 0},
        {"WAVE, cut at its loop start",
         wave,
         {"--phrases", "markers"},
         {std::nullopt, Loop{0, 55125}},
         11025},
        {"AIFF, cut at both markers",
         aiff,
         {"--phrases", "markers"},
         {std::nullopt, Loop{0, 55125}, std::nullopt},
         11025},
        {"moved with the rate", wave, {"--sample", "22050"}, {Loop{5513, 33075}}, 0},
        {"across a boundary", wave, {"--phrases", "1"}, {Loop{11025, 44100}, std::nullopt}, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const CliResult made = Cli(QStringList{"--from", "wav", "--to", "jov", "--log", "json"} +
                                   row.settings + QStringList{"--dest", Out(), row.source});
        ASSERT_EQ(made.status, kExitConverted) << made.out.toStdString() << made.err.toStdString();
        const QJsonObject record = QJsonDocument::fromJson(made.out.toUtf8()).object();
        const std::size_t looped =
            static_cast<std::size_t>(std::find_if(row.streams.begin(), row.streams.end(),
                                                  [](const auto& l) { return l.has_value(); }) -
                                     row.streams.begin());
        const Loop loop = *row.streams[looped];
        // The record names the loop in frames of the track, and the seam of what was written.
        EXPECT_EQ(record["loop"].toArray(),
                  (QJsonArray{qint64{loop.first + row.phraseStart}, qint64{loop.second + row.phraseStart}}));
        EXPECT_TRUE(record.contains("loop_seam_db"));
        EXPECT_EQ(record.contains("loop_phrase"), row.streams.size() > 1);
        EXPECT_EQ(record["warnings"].toArray().size(), row.warned ? 1 : 0)
            << QJsonDocument(record).toJson().toStdString();

        const QString base = QFileInfo(row.source).completeBaseName();
        const QString container = Out(base + ".jov");
        const QString split = dir.filePath("split/");
        QDir(split).removeRecursively();
        QDir().mkpath(split);
        const CliResult back =
            Cli({"--from", "jov", "--to", "voq", "--streams", "each", "--dest", split, container});
        ASSERT_EQ(back.status, kExitConverted) << back.out.toStdString();
        EXPECT_EQ(StreamLoops(split, base, static_cast<int>(row.streams.size())), row.streams);
    }

    // The same loop as the way to VOQ keeps, resampled or not.
    for (const QStringList& settings : {QStringList{}, QStringList{"--sample", "22050"}}) {
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        ASSERT_EQ(Cli(QStringList{"--from", "wav", "--to", "voq"} + settings +
                      QStringList{"--dest", Out(), wave, aiff})
                      .status,
                  kExitConverted);
        const Loop expected = settings.isEmpty() ? Loop{11025, 66150} : Loop{5513, 33075};
        EXPECT_EQ(VoqLoop(Out("wave.voq")), expected);
        EXPECT_EQ(VoqLoop(Out("sustain.voq")), expected);
    }

    // A looped stream multiplexed into a container keeps its loop and its seam, and says both.
    QDir(Out()).removeRecursively();
    QDir().mkpath(Out());
    const CliResult voq = Cli({"--from", "wav", "--to", "voq", "--log", "json", "--dest", Out(), wave});
    ASSERT_EQ(voq.status, kExitConverted);
    const QString stream = dir.filePath("wave.voq");
    ASSERT_TRUE(QFile::rename(Out("wave.voq"), stream));
    const CliResult jov = Cli({"--from", "voq", "--to", "jov", "--log", "json", "--dest", Out(), stream});
    ASSERT_EQ(jov.status, kExitConverted) << jov.out.toStdString();
    const QJsonObject streamRecord = QJsonDocument::fromJson(voq.out.toUtf8()).object();
    const QJsonObject containerRecord = QJsonDocument::fromJson(jov.out.toUtf8()).object();
    EXPECT_EQ(containerRecord["loop"].toArray(), (QJsonArray{qint64{11025}, qint64{66150}}));
    EXPECT_EQ(containerRecord["loop_seam_db"], streamRecord["loop_seam_db"]);
}

// The loop tools on the way to JOV do what they do on the way to VOQ: the same points moved,
// the same seam crossfaded, and the stream that carries the loop carries those points. With
// phrases cut at markers a loop whose start moved takes its phrase boundary along.
TEST_F(CliLoopsKeysTest, LoopToolsOnTheWayToJovAsToVoq) {
    // Mono at 32000 Hz: noise, a stretch of noise played twice, noise; the sampler loop starts
    // 3 ms early and ends 3 ms late.
    constexpr std::uint32_t kIntro = 16000, kStretch = 32123, kOff = 96;
    const std::vector<std::int16_t> pcm = fx::NoiseAroundARepeat(11, kIntro, kStretch);
    const QString wav = dir.filePath("twice.wav");
    ASSERT_TRUE(
        fx::WriteFile(wav.toStdString(),
                      fx::RiffFile({fx::WaveFmt(1, 32000), fx::WaveData(pcm),
                                    fx::SmplChunk({{0, kIntro - kOff, kIntro + kStretch + kOff - 1}})})));

    const auto run = [&](const char* to, const QStringList& settings, const QString& source = {}) {
        QDir(Out()).removeRecursively();
        QDir().mkpath(Out());
        const char* from = source.isEmpty() ? "wav" : "mp3";
        const CliResult result = Cli(QStringList{"--from", from, "--to", to, "--log", "json"} + settings +
                                     QStringList{"--dest", Out(), source.isEmpty() ? wav : source});
        EXPECT_EQ(result.status, kExitConverted) << result.out.toStdString();
        return QJsonDocument::fromJson(result.out.toUtf8()).object();
    };
    // The loop of the container's stream of `phrase`, split out.
    const auto containerLoop = [&](int phrase) {
        const QString split = dir.filePath("split/");
        QDir(split).removeRecursively();
        QDir().mkpath(split);
        EXPECT_EQ(
            Cli({"--from", "jov", "--to", "voq", "--streams", "each", "--dest", split, Out("twice.jov")})
                .status,
            kExitConverted);
        return VoqLoop(split + QString::asprintf("twice00%03d.voq", phrase));
    };
    for (const QStringList& tools : {QStringList{"--loop-fit", "match"}, QStringList{"--loop-fit", "zero"},
                                     QStringList{"--loop-crossfade", "20"}}) {
        SCOPED_TRACE(tools.join(' ').toStdString());
        const QJsonObject toVoq = run("voq", tools);
        const std::optional<Loop> voqLoop = VoqLoop(Out("twice.voq"));
        ASSERT_TRUE(voqLoop);
        const QJsonObject toJov = run("jov", tools);
        for (const char* fact : {"loop_fit", "loop_crossfade", "loop"})
            EXPECT_EQ(toJov[fact], toVoq[fact]) << fact;
        EXPECT_TRUE(toJov.contains("loop_seam_db"));
        EXPECT_EQ(containerLoop(0), voqLoop);
    }

    // Cut at the markers (here the loop start alone): the fitted start begins the looped phrase.
    const QJsonObject fitted = run("jov", {"--loop-fit", "match", "--phrases", "markers"});
    const QJsonArray to = fitted["loop_fit"].toObject()["to"].toArray();
    ASSERT_EQ(to.size(), 2);
    EXPECT_NE(to[0].toInt(), static_cast<int>(kIntro - kOff)); // the start moved
    EXPECT_EQ(fitted["loop"].toArray(), to);
    EXPECT_EQ(fitted["loop_phrase"].toInt(), 2);
    EXPECT_EQ(containerLoop(1), (Loop{0, static_cast<std::uint32_t>(to[1].toInt() - to[0].toInt())}));

    // An MP3 holds no loop; one found in it goes into the container as into a stream.
    const QString mp3 = dir.filePath("twice.mp3");
    ASSERT_TRUE(LameMp3(wav, mp3));
    const QJsonObject foundVoq = run("voq", {"--loop-find", "0.2-3"}, mp3);
    const std::optional<Loop> mp3Loop = VoqLoop(Out("twice.voq"));
    ASSERT_TRUE(mp3Loop);
    const QJsonObject foundJov = run("jov", {"--loop-find", "0.2-3"}, mp3);
    EXPECT_EQ(foundJov["loop_found"], foundVoq["loop_found"]);
    EXPECT_EQ(foundJov["loop"], foundVoq["loop"]);
    EXPECT_EQ(containerLoop(0), mp3Loop);
}

// Combined into one container, each source's loop goes with its track, and the log names each
// looped source; the loop tools, which shape one file's loop, are refused with --combine.
TEST_F(CliLoopsKeysTest, CombinedSourcesKeepTheirOwnLoops) {
    const std::vector<std::int16_t> pcm = StereoTone();
    const QString first = dir.filePath("first.wav"), second = dir.filePath("second.wav"),
                  plain = dir.filePath("plain.wav");
    ASSERT_TRUE(fx::WriteFile(first.toStdString(), fx::RiffFile({fx::WaveFmt(2, 44100), fx::WaveData(pcm),
                                                                 fx::SmplChunk({{0, 1000, 40999}})})));
    ASSERT_TRUE(fx::WriteFile(plain.toStdString(), fx::RiffFile({fx::WaveFmt(2, 44100), fx::WaveData(pcm)})));
    ASSERT_TRUE(fx::WriteFile(second.toStdString(), fx::RiffFile({fx::WaveFmt(2, 44100), fx::WaveData(pcm),
                                                                  fx::SmplChunk({{0, 22050, 88199}})})));
    const CliResult made =
        Cli({"--from", "wav", "--to", "jov", "--combine", "all", "--dest", Out(), first, plain, second});
    ASSERT_EQ(made.status, kExitConverted) << made.out.toStdString();
    const QStringList seams = made.Rests().filter(": loop from ");
    ASSERT_EQ(seams.size(), 2) << made.out.toStdString();
    EXPECT_TRUE(seams[0].startsWith(" \"first.wav\": loop from 0.023 s to 0.930 s, seam "))
        << seams[0].toStdString();
    EXPECT_TRUE(seams[1].startsWith(" \"second.wav\": loop from 0.500 s to 2.000 s, seam "))
        << seams[1].toStdString();
    const QString split = dir.filePath("split/");
    QDir().mkpath(split);
    ASSERT_EQ(
        Cli({"--from", "jov", "--to", "voq", "--streams", "each", "--dest", split, Out("all.jov")}).status,
        kExitConverted);
    EXPECT_EQ(VoqLoop(split + "all00000.voq"), (Loop{1000, 41000}));
    EXPECT_EQ(VoqLoop(split + "all01000.voq"), std::nullopt);
    EXPECT_EQ(VoqLoop(split + "all02000.voq"), (Loop{22050, 88200}));

    const CliResult refused = Cli({"--from", "wav", "--to", "jov", "--combine", "all", "--loop-fit", "zero",
                                   "--dest", Out(), first, second});
    EXPECT_NE(refused.status, kExitConverted);
    EXPECT_TRUE(refused.err.contains("they do not go with --combine")) << refused.err.toStdString();
}
