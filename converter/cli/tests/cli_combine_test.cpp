// Many sources into one container through the real executables (--combine): sox-made WAVE
// files and lame-made MP3 files become the tracks of one container in the order given, each
// track the stream its own single-file conversion gives, and every refusal names its source.
#include "CliOptions.h"
#include "CliTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sndfile.h>

#include <cstdlib>
#include <vector>

namespace sondrel::cli::test {
namespace {

// The rate at which SetUp makes a.wav and b.wav, equal to the --sample 22050 of most runs, so
// those two sources keep their sample counts: 2.0 s is 44100 samples and 1.5 s is 33075, the
// numbers the expected log lines carry.
constexpr int kRate = 22050;

// The samples of a WAVE file as libsndfile reads them, interleaved; empty when it does not open.
std::vector<short> Samples(const QString& path) {
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading;
    // sf_open then fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (file == nullptr) return {};
    // A frame is one sample of every channel, so the buffer needs frames times channels values,
    // while sf_readf_short takes and returns plain frames.
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    // Cut to what was really read, so a short read shows as a smaller size instead of as zeros at
    // the end that would pass for silence.
    samples.resize(static_cast<std::size_t>(got * info.channels));
    return samples;
}

// Parses the one JSON line a run with --log json prints, for conversions and for --probe alike.
// Any other number of lines is a non-fatal failure and gives an empty object, so the caller goes
// on and its lookups return defaults.
QJsonObject OnlyRecord(const CliResult& result) {
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() != 1) {
        ADD_FAILURE() << "one record expected: " << result.out.toStdString();
        return {};
    }
    return QJsonDocument::fromJson(lines.front().toUtf8()).object();
}

// Googletest builds a new fixture for each test, so sources, outputs and the cache folder all lie
// in a temporary folder no other test sees. A test may therefore leave containers behind or add
// sources beside the common three.
class CliCombineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        for (const char* folder : {"combined", "single", "split-combined", "split-single"})
            ASSERT_TRUE(QDir().mkpath(dir.filePath(folder)));
        // After conversion to 22050 Hz, a.wav has 44100 samples, b.wav 33075, and c.wav 44100
        // (88200 at its own rate, halved). With a.wav first, no later track is longer than the
        // first, which the combined runs need.
        ASSERT_TRUE(SoxTone(Src("a.wav"), kRate, 2, 2.0, 440));
        ASSERT_TRUE(SoxTone(Src("b.wav"), kRate, 2, 1.5, 660)); // shorter: filled up with silence
        ASSERT_TRUE(SoxTone(Src("c.wav"), 44100, 1, 2.0, 330)); // resampled to the run's rate
    }
    QString Src(const QString& name) const { return dir.filePath(name); }
    // Without a name the result is the folder itself with a trailing slash, the form passed to
    // --dest; with one it is a file in that folder.
    QString In(const char* folder, const QString& name = {}) const {
        return dir.filePath(QLatin1StringView(folder) + u'/' + name);
    }
    // The cache folder lies inside dir, so TempFoldersLeft(dir.filePath("cache")) sees exactly
    // what this test's runs left.
    CliResult Cli(const QStringList& arguments) const {
        return RunCli(arguments, dir.filePath("cache"), dir.path());
    }
    // Sorted by name, so the list can be compared as a whole. A folder that doesn't exist also
    // gives an empty list.
    QStringList Files(const char* folder) const {
        return QDir(In(folder)).entryList(QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
};

TEST_F(CliCombineTest, EveryTrackIsTheStreamOfItsSourcesOwnConversion) {
    // Both the combined and the single conversions use this same route; the byte comparison
    // further down holds only while their settings are equal.
    const QStringList route{"--from", "wav", "--to", "jov", "--sample", "22050", "--phrases", "1"};
    const QStringList sources{Src("a.wav"), Src("b.wav"), Src("c.wav")};
    const CliResult combined =
        Cli(route + QStringList{"--combine", "level1", "--dest", In("combined")} + sources);
    ASSERT_EQ(combined.status, 0) << combined.out.toStdString() << combined.err.toStdString();
    // Rests() cuts a line right after the "]" of its time stamp, so each expected text starts with
    // the space that follows it.
    EXPECT_TRUE(combined.Rests().contains(
        " \"level1.jov\" successfully converted! (3 tracks: \"a.wav\", \"b.wav\", \"c.wav\")"))
        << combined.out.toStdString();
    EXPECT_TRUE(
        combined.Rests().contains(" \"level1.jov\": track 2, \"b.wav\", is shorter than track 1 (33075 "
                                  "of 44100 samples): silence fills the rest"))
        << combined.out.toStdString();
    EXPECT_TRUE(combined.Rests().contains(" 1 converted, 0 skipped, 0 failed"));
    // The whole list is compared, so a container of a single source left beside level1.jov would
    // fail here.
    ASSERT_EQ(Files("combined"), QStringList{"level1.jov"});
    EXPECT_TRUE(TempFoldersLeft(dir.filePath("cache")).isEmpty());

    // The same sources without --combine: each gets a container of its own, a.jov, b.jov and
    // c.jov, which are the reference for the tracks.
    const CliResult single = Cli(route + QStringList{"--dest", In("single")} + sources);
    ASSERT_EQ(single.status, 0) << single.out.toStdString();
    const QStringList split{"--from", "jov", "--to", "voq", "--streams", "each"};
    ASSERT_EQ(Cli(split + QStringList{"--dest", In("split-combined"), In("combined", "level1.jov")}).status,
              0);
    ASSERT_EQ(Cli(split + QStringList{"--dest", In("split-single"), In("single", "a.jov"),
                                      In("single", "b.jov"), In("single", "c.jov")})
                  .status,
              0);
    // Track t of the container against the single container of its source, phrase by phrase.
    const char* names[] = {"a", "b", "c"};
    // Track and phrase count from 0 in the file names, two digits and three. For t = 1 and p = 1
    // the pieces are "b00001.voq" from the single container, whose only track is 00, and
    // "level101001.voq" from the combined one.
    for (int t = 0; t < 3; ++t) {
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(QString::asprintf("track %d phrase %d", t + 1, p + 1).toStdString());
            const QByteArray own =
                ReadAll(In("split-single", QString::asprintf("%s00%03d.voq", names[t], p)));
            const QByteArray inside =
                ReadAll(In("split-combined", QString::asprintf("level1%02d%03d.voq", t, p)));
            // ReadAll returns an empty array for a file that can't be opened, so without these two
            // checks a pair of missing pieces would compare as equal.
            ASSERT_FALSE(own.isEmpty());
            ASSERT_FALSE(inside.isEmpty());
            // b's last phrase is longer in the container by the silence that fills it up.
            if (t != 1 || p != 1) {
                EXPECT_EQ(inside, own);
            }
        }
    }
    // So b's track decodes to its own samples, then silence.
    const QStringList tracks{"--from", "jov", "--to", "wav", "--streams", "tracks", "--overwrite"};
    ASSERT_EQ(Cli(tracks + QStringList{"--dest", In("split-combined"), In("combined", "level1.jov")}).status,
              0);
    ASSERT_EQ(Cli(tracks + QStringList{"--dest", In("split-single"), In("single", "b.jov")}).status, 0);
    // The only track of b.jov decodes to a plain "b.wav", while the container's tracks carry their
    // number: "level101.wav" is "level1" and track 01, the second.
    const std::vector<short> own = Samples(In("split-single", "b.wav"));
    const std::vector<short> inside = Samples(In("split-combined", "level101.wav"));
    // Sizes count interleaved stereo values, hence the factor 2. They must be fatal checks:
    // std::equal below reads own.size() values from inside without knowing where it ends.
    ASSERT_EQ(own.size(), 33075u * 2);
    ASSERT_EQ(inside.size(), 44100u * 2);
    EXPECT_TRUE(std::equal(own.begin(), own.end(), inside.begin()));
    // The decoder settles soon after the sound ends: then nothing.
    const auto silence = inside.begin() + static_cast<std::ptrdiff_t>(own.size());
    // The filled part is 11025 frames, 22050 values. Just after the tone the decoder may still
    // ring, so up to 1/64 of full scale passes here; the next check wants exact zeros in the last
    // 4000 values, 2000 frames.
    EXPECT_TRUE(std::all_of(silence, inside.end(), [](short s) { return std::abs(s) < 512; }));
    EXPECT_TRUE(std::all_of(inside.end() - 4000, inside.end(), [](short s) { return s == 0; }));
}

TEST_F(CliCombineTest, Mp3SourcesAndTheJsonRecordOfTheContainer) {
    ASSERT_TRUE(LameMp3(Src("a.wav"), Src("a.mp3")));
    ASSERT_TRUE(LameMp3(Src("c.wav"), Src("c.mp3")));
    // c.mp3 is given before a.mp3, so an order sorted by name would show in the sources checked
    // below.
    const CliResult result =
        Cli({"--from", "mp3", "--to", "jov", "--sample", "22050", "--ext", "bin", "--combine", "music",
             "--log", "json", "--dest", In("combined"), Src("c.mp3"), Src("a.mp3")});
    ASSERT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    const QJsonObject record = OnlyRecord(result);
    // "container" holds the bare file name with the extension from --ext, while "outputs" holds
    // the full path.
    EXPECT_EQ(record.value("container").toString(), "music.bin");
    EXPECT_EQ(record.value("status").toString(), "converted");
    EXPECT_EQ(record.value("outputs").toArray(), QJsonArray{In("combined", "music.bin")});
    const QJsonArray entries = record.value("sources").toArray();
    ASSERT_EQ(entries.size(), 2) << result.out.toStdString();
    EXPECT_EQ(entries[0].toObject().value("source").toString(), Src("c.mp3"));
    EXPECT_EQ(entries[1].toObject().value("source").toString(), Src("a.mp3"));
    for (int i = 0; i < 2; ++i) {
        // Tracks count from 1 in the record, unlike in the names of split files, where the first
        // is 00.
        EXPECT_EQ(entries[i].toObject().value("track").toInt(), i + 1);
        EXPECT_EQ(entries[i].toObject().value("status").toString(), "converted");
    }
    EXPECT_EQ(Files("combined"), QStringList{"music.bin"});
    EXPECT_TRUE(TempFoldersLeft(dir.filePath("cache")).isEmpty());
}

// The first source's phrase plan cuts every track: its cue points (kept through resampling),
// and the key scrambles every stream as for one file.
TEST_F(CliCombineTest, TheFirstSourcesMarkersCutEveryTrackAndTheKeyScramblesThem) {
    // Written with libsndfile because SoxTone makes files without cue points. For writing, rate,
    // channels and format must be set before sf_open.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(Src("marked.wav").toLocal8Bit().constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    SF_CUES cues{};
    cues.cue_count = 2;
    // The cue points stand at frames 22050 and 44100 of a 44100 Hz file, so at 0.5 s and 1.0 s.
    // Two cuts make the three phrases expected of the probe.
    for (std::uint32_t i = 0; i < 2; ++i) {
        cues.cue_points[i].indx = static_cast<std::int32_t>(i + 1);
        cues.cue_points[i].position = cues.cue_points[i].sample_offset = (i + 1) * 22050;
    }
    ASSERT_EQ(sf_command(file, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
    // 88200 stereo frames are 2.0 s, as long as other.wav, so the second track isn't refused for
    // being longer than the first.
    std::vector<short> samples(88200 * 2, 1000);
    ASSERT_EQ(sf_writef_short(file, samples.data(), 88200), 88200);
    // The file is complete only once it is closed, so this must succeed before the converter reads
    // it.
    ASSERT_EQ(sf_close(file), 0);
    ASSERT_TRUE(SoxTone(Src("other.wav"), 44100, 2, 2.0, 550));
    ASSERT_TRUE(sondrel::test::WriteFile(Src("key"), "Secret key\n"));
    ASSERT_TRUE(QFile::setPermissions(Src("key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    const CliResult result = Cli({"--from", "wav", "--to", "jov", "--sample", "22050", "--phrases", "markers",
                                  "--key-file", Src("key"), "--combine", "marked", "--dest", In("combined"),
                                  Src("marked.wav"), Src("other.wav")});
    ASSERT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    const QJsonObject probe = OnlyRecord(Cli({"--probe", "--log", "json", In("combined", "marked.jov")}));
    EXPECT_EQ(probe.value("tracks").toInt(), 2);
    EXPECT_EQ(probe.value("phrases").toInt(), 3);
    EXPECT_EQ(probe.value("sample_rate").toInt(), 22050);
    EXPECT_TRUE(probe.value("scrambled").toBool());
    EXPECT_FALSE(ReadAll(In("combined", "marked.jov")).contains("Secret key"));
}

// Each refusal names its source in the log and in the source's entry of the container's record.
TEST_F(CliCombineTest, ARefusedSourceIsNamedAndNoContainerIsWritten) {
    ASSERT_TRUE(SoxTone(Src("long.wav"), kRate, 2, 3.0, 550));
    // WAVE data under an .mp3 name: the name fits the route, so the refusal has to come from the
    // content.
    ASSERT_TRUE(QFile::copy(Src("a.wav"), Src("fake.mp3")));
    ASSERT_TRUE(LameMp3(Src("a.wav"), Src("a.mp3")));
    // One more than the 32 tracks a container holds. The same file may stand in the list
    // repeatedly, so only the count is refused.
    QStringList many;
    for (int i = 0; i < 33; ++i)
        many.append(Src("a.wav"));
    // One refused run. A null wantSourceLine skips the checks of the source's log line and record
    // message, and an empty wantContainerLine skips that of the container's line; the remaining
    // checks apply to every row.
    struct Row {
        const char* name;
        QStringList arguments;
        int refusedTrack; // 1-based
        const char* wantSourceLine;
        QString wantContainerLine;
    };
    const QStringList wavRoute{"--from", "wav", "--to", "jov", "--sample", "22050"};
    // Lengths are compared at the output rate. The first row has 3.0 s at 22050 Hz, 66150 samples,
    // against 44100. The second leaves out --sample, so c.wav keeps 88200 samples and is too long,
    // though it fits when resampled to 22050 Hz.
    const Row rows[] = {
        {"a later track longer than the first", wavRoute + QStringList{Src("a.wav"), Src("long.wav")}, 2,
         " \"long.wav\" could not be converted! (The file is longer than the first file (66150 samples, the "
         "first file 44100); its end would be cut off.)",
         " \"box.jov\" could not be converted! (track 2, \"long.wav\": The file is longer than the first "
         "file "
         "(66150 samples, the first file 44100); its end would be cut off.)"},
        {"a later track at a higher rate (more samples)",
         QStringList{"--from", "wav", "--to", "jov", Src("a.wav"), Src("c.wav")},
         2,
         " \"c.wav\" could not be converted! (The file is longer than the first file (88200 samples, the "
         "first file 44100); its end would be cut off.)",
         {}},
        {"a source that is not there", wavRoute + QStringList{Src("a.wav"), Src("b.wav"), Src("gone.wav")}, 3,
         " \"gone.wav\" doesn't exist anymore! -> Skiped!",
         " \"box.jov\" could not be converted! (track 3, \"gone.wav\", could not be converted)"},
        {"an MP3 that is none", QStringList{"--from", "mp3", "--to", "jov", Src("fake.mp3"), Src("a.mp3")}, 1,
         " \"fake.mp3\" is not a valid MP3 file!",
         " \"box.jov\" could not be converted! (track 1, \"fake.mp3\", could not be converted)"},
        {"more tracks than a container holds", wavRoute + many, 33, nullptr,
         " \"box.jov\" could not be converted! (33 files, and a container holds at most 32 tracks: \"" +
             Src("a.wav") + "\" would be track 33)"},
    };
    // Each row runs twice, with the readable log and with JSON records. All rows share one
    // destination, which has to stay empty: a container left by one row would also fail the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList options{"--combine", "box", "--dest", In("combined")};
        const CliResult human = Cli(options + row.arguments);
        EXPECT_EQ(human.status, kExitNotAll) << human.out.toStdString();
        if (row.wantSourceLine != nullptr) {
            EXPECT_TRUE(human.Rests().contains(QLatin1StringView(row.wantSourceLine)))
                << human.out.toStdString();
        }
        if (!row.wantContainerLine.isEmpty()) {
            EXPECT_TRUE(human.Rests().contains(row.wantContainerLine)) << human.out.toStdString();
        }
        // The container is the unit that is counted, so a refused source gives one failure however
        // many sources were listed.
        EXPECT_TRUE(human.Rests().contains(" 0 converted, 0 skipped, 1 failed")) << human.out.toStdString();
        EXPECT_TRUE(Files("combined").isEmpty());

        const CliResult json = Cli(options + QStringList{"--log", "json"} + row.arguments);
        const QJsonObject record = OnlyRecord(json);
        EXPECT_EQ(record.value("status").toString(), "failed");
        EXPECT_TRUE(record.value("outputs").toArray().isEmpty());
        // The array index is one below the track number. If the entry is missing, at() gives an
        // undefined value and the status check fails instead of the test crashing.
        const QJsonObject refused = record.value("sources").toArray().at(row.refusedTrack - 1).toObject();
        EXPECT_EQ(refused.value("status").toString(), "failed") << json.out.toStdString();
        EXPECT_EQ(refused.value("track").toInt(), row.refusedTrack);
        if (row.wantSourceLine != nullptr) {
            // The record's message is the log line's text without its leading space, hence the
            // trim.
            EXPECT_EQ(refused.value("message").toString(), QString::fromLatin1(row.wantSourceLine).trimmed());
        }
        // Checked after both runs of the row: a refusal must clean up its temporary folder just as
        // a success does.
        EXPECT_TRUE(TempFoldersLeft(dir.filePath("cache")).isEmpty());
    }
}

// One output as any other: kept unless --overwrite, beside the first source with
// --use-source-dir, never the source itself.
TEST_F(CliCombineTest, TheContainerIsPlacedAndAskedAboutAsOneOutput) {
    const QStringList route{"--from", "wav", "--to", "jov", "--sample", "22050", "--combine", "a"};
    ASSERT_EQ(Cli(route + QStringList{"--use-source-dir", Src("a.wav"), Src("b.wav")}).status, 0);
    // These bytes are the reference for both runs that follow: the first must leave them as they
    // are, the second must change them.
    const QByteArray first = ReadAll(Src("a.jov"));
    ASSERT_FALSE(first.isEmpty());

    // The name comes from --combine and both sources lie in one folder, so swapping them still
    // leads to the same a.jov, which now exists.
    const CliResult kept = Cli(route + QStringList{"--use-source-dir", Src("b.wav"), Src("a.wav")});
    EXPECT_EQ(kept.status, kExitNotAll);
    EXPECT_TRUE(kept.Rests().contains(" \"a.jov\" already exists! -> Skiped!")) << kept.out.toStdString();
    EXPECT_EQ(ReadAll(Src("a.jov")), first);

    // The sources are the same as in the first run, so --phrases 1 is there to make the content
    // differ; otherwise equal bytes couldn't tell a replaced file from a kept one.
    const CliResult replaced = Cli(
        route + QStringList{"--use-source-dir", "--overwrite", "--phrases", "1", Src("a.wav"), Src("b.wav")});
    EXPECT_EQ(replaced.status, 0) << replaced.out.toStdString();
    EXPECT_NE(ReadAll(Src("a.jov")), first);

    // A source named as the container would be replaced by it.
    ASSERT_TRUE(QFile::copy(Src("a.wav"), In("combined", "x.jov")));
    // The clash is with the second source, not the first: --dest and --combine together give the
    // path of x.jov, which is also in the source list.
    const CliResult itself = Cli({"--from", "wav", "--to", "jov", "--combine", "x", "--dest", In("combined"),
                                  Src("a.wav"), In("combined", "x.jov")});
    EXPECT_EQ(itself.status, kExitNotAll);
    EXPECT_TRUE(itself.Rests().contains(" \"x.jov\" could not be converted! (its output \"" +
                                        In("combined", "x.jov") + "\" is the source \"" +
                                        In("combined", "x.jov") + "\")"))
        << itself.out.toStdString();
}

} // namespace
} // namespace sondrel::cli::test
