// The command lines the job gives the tools, run through the tools the build makes: each
// tool must take every option as built and write what the job will look for under the name
// the job expects, so a tool whose command line changes fails here.
#include "ConversionJob.h"
#include "Funktionen.h"
#include "StreamSummary.h"
#include "TestSupport.h"
#include "ToolCommands.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace sondrel;
using namespace sondrel::test;

namespace {

constexpr unsigned kRate = 22050;

// A stereo 16-bit sine of `seconds` with cue points at the given frames.
QByteArray SineWave(double seconds, const std::vector<unsigned>& cues = {}) {
    const auto frames = static_cast<unsigned>(seconds * kRate);
    QByteArray data;
    for (unsigned i = 0; i < frames; ++i) {
        // The mask turns a negative sample into its 16-bit two's complement: -8000 becomes 57536.
        // Both channels get the same value.
        const auto v = static_cast<unsigned>(
            static_cast<int>(std::lround(8000 * std::sin(2 * M_PI * 440.0 * i / kRate))) & 0xffff);
        PutLe16(data, v);
        PutLe16(data, v);
    }
    QByteArray cue;
    PutLe32(cue, static_cast<unsigned>(cues.size()));
    // A cue record is 24 bytes: id from 1, position, the chunk it points into, two zero offsets,
    // and the sample offset. The frame goes in twice, as position and as sample offset.
    for (unsigned id = 0; id < cues.size(); ++id) {
        PutLe32(cue, id + 1);
        PutLe32(cue, cues[id]);
        cue += "data";
        PutLe32(cue, 0);
        PutLe32(cue, 0);
        PutLe32(cue, cues[id]);
    }
    std::vector<std::pair<QByteArray, QByteArray>> chunks{{"fmt ", FmtPayload(2, kRate, 16)}, {"data", data}};
    if (!cues.empty()) chunks.emplace_back("cue ", cue);
    return RiffWave(chunks);
}

class ToolCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(ToolsBuilt({"wav2voq", "voq2wav", "jov2voq", "wav2jov", "voq2jov"}));
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + '/';
        wav = folder + "tone.wav";
        // The cues lie at frames 11025 and 33075, that is 0.5 s and 1.5 s, which gives parts of
        // 0.5, 1 and 1 s.
        ASSERT_TRUE(WriteFile(wav, SineWave(2.5, {kRate / 2, 3 * kRate / 2})));
        keyFile = folder + "key";
        ASSERT_TRUE(WriteFile(keyFile, "Secret\n"));
    }

    // Runs the command as the job does, with the key file when `key`; its exit status, -1
    // when it did not run. The tool's output goes into `output`.
    int Run(const ToolCommand& command, bool key = false, const QStringList& extra = {}) {
        QProcess process;
        process.setProgram(BuiltTool(command.tool.toUtf8().constData()));
        QStringList arguments = command.arguments + extra;
        if (key) arguments.append(KeyFileArgument(keyFile));
        process.setArguments(arguments);
        if (!command.workingDirectory.isEmpty()) process.setWorkingDirectory(command.workingDirectory);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // A tool that reads its input gets the end at once instead of holding the test up.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start();
        // A tool that cannot start, crashes or takes more than two minutes gives -1; output then
        // still holds the text of the run before. One that is still running is killed when process
        // is destroyed.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return -1;
        output = QString::fromLocal8Bit(process.readAll());
        return process.exitCode();
    }

    // A list file of one line in the test folder.
    QString List(const QString& line) {
        // Each call overwrites the same file, so a command built from a list has to run before
        // List is called again.
        const QString path = folder + QLatin1StringView(kListFileName);
        EXPECT_TRUE(WriteFile(path, ListFileBytes(line)));
        return path;
    }

    QTemporaryDir dir;
    QString folder, wav, keyFile, output;
};

} // namespace

TEST_F(ToolCommandsTest, Wav2VoqTakesEveryOptionAsBuilt) {
    struct Row {
        const char* name;
        int channel;
        StreamLoop loop;
        EncodeChoice quality;
        bool key;
        bool wantLoop;
        std::uint32_t wantStart, wantEnd;
    };
    // Loop positions are frame numbers, and the end may be one past the last frame: 2.5 s at 22050
    // Hz is 55125. The cue points in the tone do not make a loop by themselves; only the rows with
    // a Range expect one.
    const Row rows[] = {
        {"as the source is", -1, {}, {}, false, false, 0, 0},
        {"left channel, no loop", 1, {StreamLoop::Kind::None}, {}, false, false, 0, 0},
        {"mono mix, whole file", 3, {StreamLoop::Kind::Range, 0, 55125}, {}, false, true, 0, 55125},
        {"a range", 0, {StreamLoop::Kind::Range, 1000, 40000}, {}, false, true, 1000, 40000},
        {"high quality, auto cutoff", -1, {}, {true, "auto"}, false, false, 0, 0},
        {"a cutoff in Hz, scrambled", 2, {}, {false, "8000"}, true, false, 0, 0},
    };
    for (const Row& row : rows) {
        const QString voq = folder + "out.voq";
        // A file left by the row before would hide a tool that exits with 0 but writes nothing.
        QFile::remove(voq);
        const ToolCommand command = Wav2Voq(wav, voq, row.channel, row.loop, row.quality);
        EXPECT_TRUE(command.takesKey);
        ASSERT_EQ(Run(command, row.key), 0) << row.name << ": " << output.toStdString();
        ASSERT_EQ(command.written, voq) << row.name;
        const VoqSummary summary = ReadVoqSummary(command.written);
        EXPECT_EQ(summary.loop, row.wantLoop) << row.name;
        if (row.wantLoop) {
            EXPECT_EQ(summary.loopStart, row.wantStart) << row.name;
            EXPECT_EQ(summary.loopEnd, row.wantEnd) << row.name;
        }
        EXPECT_EQ(summary.scrambled, row.key) << row.name;
    }
    // The tool refuses what it does not know, so the runs above took every option as meant.
    EXPECT_NE(Run(Wav2Voq(wav, folder + "x.voq", -1, {}, {}), false, {"-nosuchoption"}), 0);
}

TEST_F(ToolCommandsTest, Voq2WavPlaysTheLoopOutAsBuilt) {
    const QString voq = folder + "looped.voq";
    // The loop runs from 0.5 s to 1.5 s, so one pass lasts 1 s. The stream is made with the key,
    // and so the runs that read it pass the key too.
    ASSERT_EQ(Run(Wav2Voq(wav, voq, -1, {StreamLoop::Kind::Range, 11025, 33075}, {}), true), 0)
        << output.toStdString();
    struct Row {
        const char* name;
        int passes;
        double fade;
        double wantSeconds; // of the WAVE written
    };
    // Lead-in, passes and ending add up: 0.5 + 2 + 1 = 3.5 s when the rest after the loop is
    // played, 0.5 + 2 + 1.25 = 3.75 s when the fade takes its place. The fade is longer than the 1
    // s left after the loop, so the length cannot come from that rest alone.
    const Row rows[] = {
        {"once", 0, 0, 2.5},
        {"twice through the loop", 2, 0, 0.5 + 2 * 1.0 + (2.5 - 1.5)},
        {"twice, then a fade-out", 2, 1.25, 0.5 + 2 * 1.0 + 1.25},
    };
    for (const Row& row : rows) {
        const QString out = folder + "back.wav";
        QFile::remove(out);
        const ToolCommand command = Voq2Wav(voq, out, row.passes, row.fade);
        ASSERT_EQ(Run(command, /*key=*/true), 0) << row.name << ": " << output.toStdString();
        ASSERT_EQ(command.written, out);
        EXPECT_NEAR(WavSampleCount(command.written) / kRate, row.wantSeconds, 0.05) << row.name;
    }
    EXPECT_NE(Run(Voq2Wav(voq, folder + "x.wav"), true, {"-nosuchoption"}), 0);
}

TEST_F(ToolCommandsTest, Wav2JovCutsPhrasesAsBuilt) {
    const QString other = folder + "other.wav"; // markers of a source that was resampled
    ASSERT_TRUE(WriteFile(other, SineWave(2.5, {kRate / 4})));
    struct Row {
        const char* name;
        Phrasing phrasing;
        EncodeChoice quality;
        bool key;
        int wantPhrases;
    };
    // 2.5 s cut every second gives 1, 1 and 0.5 s, and a length of 0 gives the same three phrases
    // as 1. Two cue points cut three phrases, the single one in the other file cuts two, and
    // without phrasing the cues are ignored and one phrase remains.
    const Row rows[] = {
        {"whole", {}, {}, false, 1},
        {"every second", {Phrasing::Kind::Seconds, 1, {}}, {}, false, 3},
        {"at least a second", {Phrasing::Kind::Seconds, 0, {}}, {}, false, 3},
        {"at its markers", {Phrasing::Kind::Markers, 0, {}}, {}, false, 3},
        {"at another file's markers", {Phrasing::Kind::Markers, 0, other}, {}, false, 2},
        {"high quality, scrambled", {}, {true, "auto"}, true, 1},
        {"a cutoff in Hz", {}, {false, "8000"}, false, 1},
    };
    for (const Row& row : rows) {
        // The name has no .jov ending, and this tool must keep it as it is; voq2jov, tested below,
        // changes it.
        const QString jov = folder + "out.bin";
        QFile::remove(jov);
        const ToolCommand command = Wav2Jov(List(Wav2JovListLine(wav)), jov, row.phrasing, row.quality);
        EXPECT_TRUE(command.takesKey);
        ASSERT_EQ(Run(command, row.key), 0) << row.name << ": " << output.toStdString();
        ASSERT_EQ(command.written, jov) << row.name << ": written under the name it was given";
        const JovSummary summary = ReadJovSummary(command.written);
        EXPECT_EQ(summary.tracks, 1) << row.name;
        EXPECT_EQ(summary.phrases, row.wantPhrases) << row.name;
    }
    EXPECT_NE(Run(Wav2Jov(List(Wav2JovListLine(wav)), folder + "x.jov", {}, {}), false, {"-nosuchoption"}),
              0);
}

// A list of several files is a track each, in its order; a file the tool refuses comes back
// with the tool's reason and the path the list gave it.
TEST_F(ToolCommandsTest, Wav2JovTakesATrackPerListLineAndNamesTheFileItRefuses) {
    const QString shorter = folder + "short.wav", longer = folder + "long.wav", slower = folder + "slow.wav";
    ASSERT_TRUE(WriteFile(shorter, SineWave(1.5)));
    ASSERT_TRUE(WriteFile(longer, SineWave(3.0)));
    QByteArray slow = SineWave(2.5);
    // The fmt chunk comes first, so its rate field starts at 24: 12 bytes of RIFF header, 8 of
    // chunk header, 4 for format and channels. The byte rate is 11025 * 4 = 44100. The 55125
    // frames now last 5 s, longer than the first file, yet the rate is the reason the row below
    // expects.
    slow.replace(24, 8, QByteArray::fromHex("112b000044ac0000")); // 11025 Hz, its byte rate
    ASSERT_TRUE(WriteFile(slower, slow));
    const QString list = folder + QLatin1StringView(kListFileName);
    const QString jov = folder + "box.jov";
    struct Row {
        const char* name;
        QStringList inputs;
        int wantTracks; // 0: refused
        QString wantRefused;
        const char* wantText;
    };
    // The refused file stands second in some rows and third in another, so naming a fixed place in
    // the list would not pass.
    const Row rows[] = {
        {"three tracks, a shorter one filled up", {wav, shorter, wav}, 3, {}, ""},
        {"a longer later track", {wav, longer}, 0, longer, "longer than the first file"},
        {"a slower later track", {wav, shorter, slower}, 0, slower, "lower than that of the first file"},
        {"a file that is not there", {wav, folder + "none.wav"}, 0, folder + "none.wav", ""},
    };
    for (const Row& row : rows) {
        QStringList lines;
        for (const QString& input : row.inputs)
            lines.append(Wav2JovListLine(input));
        ASSERT_TRUE(WriteFile(list, ListFileBytes(lines)));
        QFile::remove(jov);
        const int status = Run(Wav2Jov(list, jov, {Phrasing::Kind::Seconds, 1, {}}, {}));
        // Parsed for successful runs too, so that ordinary output is shown not to look like a
        // refusal.
        const InputRefusal refusal = Wav2JovRefusal(output.split(u'\n'));
        if (row.wantTracks > 0) {
            ASSERT_EQ(status, 0) << row.name << ": " << output.toStdString();
            EXPECT_EQ(ReadJovSummary(jov).tracks, row.wantTracks) << row.name;
            EXPECT_TRUE(refusal.input.isEmpty()) << row.name;
            continue;
        }
        EXPECT_NE(status, 0) << row.name;
        EXPECT_EQ(refusal.input, row.wantRefused) << row.name << ": " << output.toStdString();
        EXPECT_TRUE(refusal.text.contains(QLatin1StringView(row.wantText))) << row.name;
        EXPECT_FALSE(refusal.text.isEmpty()) << row.name;
    }
    // An error line without a path names no file, so input stays empty even after the heading of
    // the file list.
    EXPECT_TRUE(Wav2JovRefusal({"> Input files:", "Error: no path here"}).input.isEmpty());
}

TEST_F(ToolCommandsTest, Voq2JovNamesItsContainerJov) {
    ASSERT_EQ(Run(Wav2Voq(wav, folder + "stream one.voq", -1, {}, {})), 0) << output.toStdString();
    for (const char* name : {"box.bin", "box.jov", "box"}) {
        QDir(folder).remove("box.jov");
        const ToolCommand command =
            Voq2Jov(List(Voq2JovListLine(folder + "stream one.voq")), folder + QLatin1StringView(name));
        EXPECT_FALSE(command.takesKey);
        ASSERT_EQ(Run(command), 0) << name << ": " << output.toStdString();
        EXPECT_EQ(command.written, folder + "box.jov") << name;
        EXPECT_EQ(ReadJovSummary(command.written).phrases, 1) << name;
        if (QLatin1StringView(name) == QLatin1StringView("box.bin")) {
            EXPECT_FALSE(QFile::exists(folder + "box.bin"));
        }
    }
}

TEST_F(ToolCommandsTest, Jov2VoqWritesTheStreamsUnderTheNamesTheJobExpects) {
    // Made once and copied under each name below, because the stream names derive from the
    // container's name. The two cue points give the three streams counted there.
    const QString made = folder + "made.jov";
    ASSERT_EQ(Run(Wav2Jov(List(Wav2JovListLine(wav)), made, {Phrasing::Kind::Markers, 0, {}}, {}), true), 0)
        << output.toStdString();
    // Names shorter than the cut, with characters of several bytes and beyond 16 bits, one
    // whose cut would fall inside such a character.
    const QString names[] = {QStringLiteral("song.jov"), QStringLiteral("abc"), QStringLiteral("Grüße.bin"),
                             QStringLiteral("x\U0001F600jov"), QStringLiteral("\U0001F600\U0001F600.jov")};
    for (const QString& name : names) {
        const QString streams = folder + "streams/";
        QDir(streams).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(streams));
        const QString container = folder + name;
        QFile::remove(container);
        ASSERT_TRUE(QFile::copy(made, container));
        const ToolCommand command = Jov2Voq(container, streams);
        EXPECT_TRUE(command.takesKey);
        ASSERT_EQ(Run(command, /*key=*/true), 0) << name.toStdString() << ": " << output.toStdString();
        QStringList expected;
        for (int p = 0; p < 3; ++p)
            expected.append(Jov2VoqStreamName(name, 0, p));
        // written names only the first stream, so this has to be compared before expected is
        // sorted.
        EXPECT_EQ(command.written, streams + expected[0]) << name.toStdString();
        QStringList found = QDir(streams).entryList(QDir::Files);
        found.sort();
        expected.sort();
        EXPECT_EQ(found, expected) << name.toStdString();
    }
    EXPECT_NE(Run(Jov2Voq(made, folder), true, {"-nosuchoption"}), 0);
}

// The encoders' -report files as the job reads them, and the log's words for them.
TEST_F(ToolCommandsTest, EncodersReportTheirStreamsAsTheJobReadsThem) {
    const QString report = folder + "report.json";
    const auto ReadAll = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_EQ(Run(Wav2Voq(wav, folder + "r.voq", -1, {}, {}), false, {ReportArgument(report)}), 0)
        << output.toStdString();
    std::optional<QualityReport> read = ParseQualityReport(ReadAll(report));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->container);
    ASSERT_TRUE(read->snrDb);
    EXPECT_GT(*read->snrDb, 20);
    EXPECT_EQ(QualityLine(*read), "SNR " + QString::number(*read->snrDb, 'f', 1) + " dB");

    ASSERT_EQ(Run(Wav2Jov(List(Wav2JovListLine(wav)), folder + "r.jov", {Phrasing::Kind::Markers, 0, {}}, {}),
                  false, {ReportArgument(report)}),
              0)
        << output.toStdString();
    read = ParseQualityReport(ReadAll(report));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->container);
    EXPECT_EQ(read->streams, 3); // the two cue points cut three phrases
    ASSERT_EQ(read->tracks.size(), 1);
    // With one track, the lowest value overall is that track's own.
    EXPECT_EQ(read->tracks[0], read->snrDb);

    struct Row {
        const char* bytes;
        const char* line; // null: no report
    };
    // snr_db is the lowest stream, and null means silence. Silent phrases still count as streams:
    // 18.2, 40 and null make 3, and three tracks of two phrases make 6. One stream alone gets no
    // bracket, and track values are listed only from two tracks on. Values are rounded to one
    // decimal, 31.25 to 31.3. A number given as text, a missing snr_db or a track value of true
    // makes the whole report unreadable.
    const Row rows[] = {
        {R"({"snr_db":23.4567})", "SNR 23.5 dB"},
        {R"({"snr_db":-3.04})", "SNR -3.0 dB"},
        {R"({"snr_db":null})", "silent, no SNR"},
        {R"({"snr_db":31.25,"tracks":[{"snr_db":31.25,"phrases":[31.25]}]})", "SNR 31.3 dB"},
        {R"({"snr_db":18.2,"tracks":[{"snr_db":18.2,"phrases":[18.2,40,null]}]})",
         "SNR 18.2 dB (the lowest of 3 streams)"},
        {R"({"snr_db":18.2,"tracks":[{"snr_db":21,"phrases":[21,22]},{"snr_db":null,"phrases":[null,null]},)"
         R"({"snr_db":18.2,"phrases":[30,18.2]}]})",
         "SNR 18.2 dB (the lowest of 6 streams; tracks 21.0 dB, silent, 18.2 dB)"},
        {R"({"snr_db":null,"tracks":[{"snr_db":null,"phrases":[null]},{"snr_db":null,"phrases":[null]}]})",
         "silent, no SNR (tracks silent, silent)"},
        {R"({"snr_db":"23"})", nullptr},
        {R"({"tracks":[]})", nullptr},
        {R"({"snr_db":1,"tracks":[{"snr_db":true}]})", nullptr},
        {"not a report", nullptr},
        {"", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        const std::optional<QualityReport> parsed = ParseQualityReport(row.bytes);
        // Fatal on a mismatch, so a report that should have been refused is not compared with a
        // null line.
        ASSERT_EQ(parsed.has_value(), row.line != nullptr);
        if (parsed) {
            EXPECT_EQ(QualityLine(*parsed), QLatin1StringView(row.line));
        }
    }
}
