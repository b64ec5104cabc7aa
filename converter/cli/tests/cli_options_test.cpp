// The command line: which wizard setting each option sets, and every refusal, the latter
// through the real executable (exit status 2, the reason on standard error, nothing run).
#include "CliOptions.h"
#include "CliTestSupport.h"
#include "sondrel/version.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <functional>

using namespace sondrel;
using namespace sondrel::cli;
using namespace sondrel::cli::test;

namespace {

// The folder is new for every test and removed with its contents when the fixture goes. It exists,
// so a test can pass it as --dest without being refused for a missing destination.
class CliOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // folder that could not be made.
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

// Parses in this process through ParseCommandLine and starts no conversion, so the sources named
// in the rows need not exist.
TEST_F(CliOptionsTest, SettingsReachTheJobAsTheWindowsListIndices) {
    const QString d = dir.path();
    // The check is a function so that a row can look at the few settings it is about. What must
    // hold for all rows is tested in the loop below.
    struct Row {
        const char* name;
        QStringList arguments;
        std::function<void(const CliOptions&)> check;
    };
    const std::vector<Row> rows = {
        {"voq page",
         {"--from", "wav", "--to", "voq", "--sample", "32000", "--channel", "right", "--loop", "--dest", d,
          "a.wav"},
         [](const CliOptions& o) {
             EXPECT_EQ(o.settings.sourceIndex, kSourceWav);
             EXPECT_EQ(o.settings.targetText, "VOQ");
             // The index is looked up in the list itself, so a rate added to the list does not
             // break the row. The 2 on the next line instead pins the position of "right" among
             // the channel choices.
             EXPECT_EQ(o.settings.voqSampleIndex, IndexOfValue(kSampleList, 32000));
             EXPECT_EQ(o.settings.voqChannelIndex, 2);
             // A bare --loop means the whole file. It takes a value only when joined with "=", so
             // the --dest that follows it in this row is read as an option of its own.
             EXPECT_EQ(o.settings.voqLoopIndex, kLoopWhole);
         }},
        {"wav page lowest",
         {"--from", "mp3", "--to", "wav", "--rate", "8000", "--channels", "mono", "--bits", "8", "--dest", d,
          "a.mp3"},
         [](const CliOptions& o) {
             // The three zeros pin the lowest choices as the first list entries: 8000 Hz, mono and
             // 8 bits.
             EXPECT_EQ(o.settings.wavRateIndex, 0);
             EXPECT_EQ(o.settings.wavChannelIndex, 0);
             EXPECT_EQ(o.settings.wavBitIndex, 0);
         }},
        {"wav page highest",
         {"--from", "MP3", "--to", "Wav", "--rate", "96000", "--channels", "stereo", "--bits", "float",
          "--dest", d, "a.mp3"},
         [](const CliOptions& o) {
             // The row also writes its kinds as "MP3" and "Wav": they are matched whatever their
             // case. Float has index 4 and 8 bits has index 0, so a bit depth put before float
             // would move the last expectation.
             EXPECT_EQ(o.settings.wavRateIndex, IndexOfValue(kWavRateList, 96000));
             EXPECT_EQ(o.settings.wavChannelIndex, 1);
             EXPECT_EQ(o.settings.wavBitIndex, 4);
         }},
        {"window defaults",
         {"--from", "mp3", "--to", "wav", "--dest", d, "a.mp3"},
         [](const CliOptions& o) {
             // None of the setting options is given here, so these are the values a user gets
             // without asking: 44100 Hz, stereo, 16 bits.
             EXPECT_EQ(ValueAt(kWavRateList, o.settings.wavRateIndex), 44100);
             EXPECT_EQ(o.settings.wavChannelIndex, 1);
             EXPECT_EQ(o.settings.wavBitIndex, 1); // 16 bits
             // The default number of jobs is the processor count handed to ParseCommandLine below,
             // 7 here, and not the count of the machine running the test.
             EXPECT_EQ(o.jobs, 7);
             EXPECT_EQ(o.existing, Existing::KeepAndTell);
         }},
        {"jov page, inline values",
         {"--from=mp3", "--to=jov", "--ext=BIN", "--sample=default", "-j", "3", "--skip-existing",
          "--dest=" + d, "a.mp3"},
         [](const CliOptions& o) {
             // The setting keeps the extension as typed, "BIN", while OutputExtension gives the
             // lower-case "bin" that names the file.
             EXPECT_EQ(o.settings.jovExtension, "BIN");
             // "default" is itself an entry of the sample list, the first one, so index 0 means
             // that no rate was chosen.
             EXPECT_EQ(o.settings.jovSampleIndex, 0);
             EXPECT_EQ(OutputExtension(o), "bin");
             EXPECT_EQ(o.jobs, 3);
             EXPECT_EQ(o.existing, Existing::Skip);
         }},
        {"-j with its value joined",
         {"--from", "voq", "--to", "wav", "-j1", "--dest", d, "a.voq"},
         [](const CliOptions& o) { EXPECT_EQ(o.jobs, 1); }},
        {"--jobs=N",
         {"--from", "voq", "--to", "wav", "--jobs=4", "--dest", d, "a.voq"},
         [](const CliOptions& o) { EXPECT_EQ(o.jobs, 4); }},
        {"container streams and phrases",
         {"--from", "jov", "--to", "wav", "--streams", "tracks", "--dest", d, "a.jov"},
         [](const CliOptions& o) { EXPECT_EQ(o.settings.jovStreamsIndex, kStreamsTracks); }},
        {"every stream of a container to voq, phrases by default",
         {"--from", "jov", "--to", "voq", "--streams=each", "--dest", d, "a.jov"},
         [](const CliOptions& o) {
             // Streams and phrases are separate settings: choosing one leaves the other at its
             // default, here whole phrases, and first stream in the next row.
             EXPECT_EQ(o.settings.jovStreamsIndex, kStreamsEach);
             EXPECT_EQ(o.settings.jovPhrasesIndex, kPhrasesWhole);
         }},
        {"phrases at markers",
         {"--from", "wav", "--to", "jov", "--phrases", "Markers", "--dest", d, "a.wav"},
         [](const CliOptions& o) {
             EXPECT_EQ(o.settings.jovPhrasesIndex, kPhrasesMarkers);
             EXPECT_EQ(o.settings.jovStreamsIndex, kStreamsFirst);
         }},
        {"phrases by seconds",
         {"--from", "mp3", "--to", "jov", "--phrases=15", "--dest", d, "a.mp3"},
         [](const CliOptions& o) {
             // A number as the value sets two fields: the index says that phrases are cut by
             // seconds, and the length itself, 15, is kept beside it.
             EXPECT_EQ(o.settings.jovPhrasesIndex, kPhrasesSeconds);
             EXPECT_EQ(o.settings.jovPhraseSeconds, 15);
         }},
        {"quality and cutoff reach both encoding pages",
         {"--from", "wav", "--to", "jov", "--quality", "High", "--cutoff=auto", "--dest", d, "a.wav"},
         [](const CliOptions& o) {
             // One --quality sets the index of both the VOQ and the JOV page, whichever the route
             // uses, so the two pages must agree after parsing.
             EXPECT_EQ(o.settings.voqQualityIndex, kQualityHigh);
             EXPECT_EQ(o.settings.jovQualityIndex, kQualityHigh);
             EXPECT_EQ(o.settings.encodeCutoff, "auto");
         }},
        {"a cutoff in Hz, standard quality by default",
         {"--from", "mp3", "--to", "voq", "--cutoff", "0800", "--dest", d, "a.mp3"},
         [](const CliOptions& o) {
             EXPECT_EQ(o.settings.voqQualityIndex, kQualityStandard);
             // The cutoff is kept as text, since it can also be "auto". A number is normalised on
             // the way: "0800" loses its leading zero and is read as decimal 800.
             EXPECT_EQ(o.settings.encodeCutoff, "800");
         }},
        {"source folder, files after --",
         {"--from", "jov", "--to", "wav", "--use-source-dir", "--overwrite", "--", "--odd.jov", "x/b.bin"},
         [](const CliOptions& o) {
             EXPECT_TRUE(o.settings.useSourceDirectory);
             EXPECT_EQ(o.existing, Existing::Overwrite);
             // After "--" a word with leading dashes is a file name, not an unknown option.
             // Relative names are made absolute against the current folder, and the test creates
             // neither file: a missing source is left to the run.
             EXPECT_EQ(o.settings.files,
                       QStringList({QDir::currentPath() + "/--odd.jov", QDir::currentPath() + "/x/b.bin"}));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ParsedCommandLine parsed = ParseCommandLine(row.arguments, /*processors=*/7);
        // A refused row ends the whole test here and prints the parser's reason, since its options
        // would not be worth checking.
        ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error.toStdString();
        row.check(parsed.options);
        // Exactly one of the two must say where outputs go: the destination folder is empty when
        // the source folders are used, and filled otherwise.
        EXPECT_EQ(parsed.options.settings.destinationFolder.isEmpty(),
                  parsed.options.settings.useSourceDirectory);
    }
}

// Runs the real executable once per row, so that the exit status and both output streams are
// tested along with the parser's message.
TEST_F(CliOptionsTest, WrongCommandLinesEndWithStatusTwoAndTheReason) {
    const QString d = dir.path();
    // Four kinds make 16 pairs; the four from a kind to itself and the three from another kind to
    // MP3 are no routes, which leaves these nine. A new route must be added here in the order the
    // program lists it.
    const QString kRoutes = QStringLiteral("; the routes are WAV to VOQ, WAV to JOV, MP3 to WAV, MP3 to VOQ, "
                                           "MP3 to JOV, VOQ to WAV, VOQ to JOV, JOV to WAV, JOV to VOQ");
    // The reason is the bare message. The program's name before it and the hint after it are the
    // same for all rows and are added in the comparison below.
    struct Row {
        const char* name;
        QStringList arguments;
        QString reason;
    };
    // The first row lacks everything and shows that the route is asked for first. Each other row
    // is a full command line with one thing wrong, so its message does not depend on the order of
    // the checks. The two rate lists differ: 12000 is refused for --rate although --sample offers
    // it. In the "value missing" row --dest stands last, so that no word follows it.
    const std::vector<Row> rows = {
        {"nothing", {}, "--from and --to name the route"},
        {"unknown option",
         {"--from", "wav", "--to", "voq", "--frobnicate", "--dest", d, "a.wav"},
         "unknown option --frobnicate"},
        {"unknown kind",
         {"--from", "flac", "--to", "voq", "--dest", d, "a"},
         "--from takes wav, mp3, voq or jov, not \"flac\""},
        {"no such route",
         {"--from", "mp3", "--to", "mp3", "--dest", d, "a.mp3"},
         "there is no route from MP3 to MP3" + kRoutes},
        {"wav to wav",
         {"--from", "wav", "--to", "wav", "--dest", d, "a.wav"},
         "there is no route from WAV to WAV" + kRoutes},
        {"sample not read",
         {"--from", "voq", "--to", "jov", "--sample", "8000", "--dest", d, "a.voq"},
         "the route VOQ to JOV does not read --sample"},
        {"bits not read",
         {"--from", "mp3", "--to", "jov", "--bits", "8", "--dest", d, "a.mp3"},
         "the route MP3 to JOV does not read --bits"},
        {"loop not read",
         {"--from", "jov", "--to", "wav", "--loop", "--dest", d, "a.jov"},
         "the route JOV to WAV does not read --loop"},
        {"ext not read",
         {"--from", "wav", "--to", "voq", "--ext", "bin", "--dest", d, "a.wav"},
         "the route WAV to VOQ does not read --ext"},
        {"channels not read",
         {"--from", "wav", "--to", "voq", "--channels", "mono", "--dest", d, "a.wav"},
         "the route WAV to VOQ does not read --channels"},
        {"rate not in list",
         {"--from", "wav", "--to", "voq", "--sample", "11000", "--dest", d, "a.wav"},
         "--sample takes default, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 96000, not "
         "\"11000\""},
        {"wav rate not in list",
         {"--from", "mp3", "--to", "wav", "--rate", "12000", "--dest", d, "a.mp3"},
         "--rate takes 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000, not \"12000\""},
        {"streams not read",
         {"--from", "voq", "--to", "wav", "--streams", "each", "--dest", d, "a.voq"},
         "the route VOQ to WAV does not read --streams"},
        {"tracks to voq",
         {"--from", "jov", "--to", "voq", "--streams", "tracks", "--dest", d, "a.jov"},
         "--streams tracks joins phrases into WAVE files: the route JOV to VOQ takes first or each"},
        {"quality not read",
         {"--from", "voq", "--to", "jov", "--quality", "high", "--dest", d, "a.voq"},
         "the route VOQ to JOV does not read --quality"},
        {"cutoff not read",
         {"--from", "jov", "--to", "wav", "--cutoff", "auto", "--dest", d, "a.jov"},
         "the route JOV to WAV does not read --cutoff"},
        {"quality unknown",
         {"--from", "wav", "--to", "voq", "--quality", "finest", "--dest", d, "a.wav"},
         "--quality takes standard, high, best, not \"finest\""},
        {"cutoff too high",
         {"--from", "wav", "--to", "voq", "--cutoff", "65536", "--dest", d, "a.wav"},
         "--cutoff takes auto or a number of Hz from 0 to 65535, not \"65536\""},
        {"cutoff with a sign",
         {"--from", "wav", "--to", "voq", "--cutoff=+500", "--dest", d, "a.wav"},
         "--cutoff takes auto or a number of Hz from 0 to 65535, not \"+500\""},
        {"phrases not read",
         {"--from", "voq", "--to", "jov", "--phrases", "10", "--dest", d, "a.voq"},
         "the route VOQ to JOV does not read --phrases"},
        {"phrases of no seconds",
         {"--from", "wav", "--to", "jov", "--phrases", "0", "--dest", d, "a.wav"},
         "--phrases takes whole, markers or a number of seconds from 1 to 3600, not \"0\""},
        {"markers of an mp3",
         {"--from", "mp3", "--to", "jov", "--phrases", "markers", "--dest", d, "a.mp3"},
         "an MP3 file holds no markers: the route MP3 to JOV takes --phrases whole or a number of seconds"},
        {"jobs zero",
         {"--from", "voq", "--to", "wav", "--jobs", "0", "--dest", d, "a.voq"},
         "--jobs takes a whole number from 1 to 256, not \"0\""},
        {"jobs text",
         {"--from", "voq", "--to", "wav", "--jobs", "many", "--dest", d, "a.voq"},
         "--jobs takes a whole number from 1 to 256, not \"many\""},
        {"-j with a joined word",
         {"--from", "voq", "--to", "wav", "-jx", "--dest", d, "a.voq"},
         "--jobs takes a whole number from 1 to 256, not \"x\""},
        {"value missing", {"--from", "voq", "--to", "wav", "a.voq", "--dest"}, "--dest needs a value"},
        {"flag with value",
         {"--from", "wav", "--to", "voq", "--overwrite=yes", "--dest", d, "a.wav"},
         "--overwrite takes no value"},
        {"loop choice unknown",
         {"--from", "wav", "--to", "voq", "--loop=yes", "--dest", d, "a.wav"},
         "--loop takes none, whole or source, not \"yes\""},
        {"no destination", {"--from", "voq", "--to", "wav", "a.voq"}, "give --dest DIR or --use-source-dir"},
        {"two destinations",
         {"--from", "voq", "--to", "wav", "--dest", d, "--use-source-dir", "a.voq"},
         "--dest and --use-source-dir exclude each other"},
        {"overwrite and skip",
         {"--from", "voq", "--to", "wav", "--dest", d, "--overwrite", "--skip-existing", "a.voq"},
         "--overwrite and --skip-existing exclude each other"},
        {"no files", {"--from", "voq", "--to", "wav", "--dest", d}, "no files to convert"},
        {"destination missing",
         {"--from", "voq", "--to", "wav", "--dest", d + "/none", "a.voq"},
         "the destination folder \"" + d + "/none\" does not exist!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult result = RunCli(row.arguments, dir.filePath("cache"), d);
        EXPECT_EQ(result.status, kExitUsage);
        // The whole of standard error is compared, so one extra line, such as a library warning,
        // fails the row as well.
        EXPECT_EQ(result.err, "sondrel-cli: " + row.reason + "\nTry 'sondrel-cli --help'.\n");
        // Standard output stays empty on a refusal, so a script that reads the log from it does
        // not take the message for a record.
        EXPECT_EQ(result.out, "");
        // A refused command line must leave no temporary folder behind in the cache.
        EXPECT_TRUE(TempFoldersLeft(dir.filePath("cache")).isEmpty());
    }
}

// Checks by a fixed list that the options are mentioned. The next test goes through the parser's
// own table and looks at the values too.
TEST_F(CliOptionsTest, HelpDocumentsEveryOption) {
    const CliResult result = RunCli({"--help"}, dir.filePath("cache"), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.startsWith("Usage: sondrel-cli --from KIND --to KIND"));
    // "--channel " carries a trailing space because "--channels" contains "--channel": without it
    // the longer option alone would satisfy the check.
    for (const char* option : {"--sample", "--channel ", "--loop", "--rate", "--channels", "--bits", "--ext",
                               "--phrases", "--streams", "--quality", "--cutoff", "--dest",
                               "--use-source-dir", "--overwrite", "--skip-existing", "--jobs", "--version"})
        EXPECT_TRUE(result.out.contains(QLatin1StringView(option))) << option;
    const CliResult version = RunCli({"--version"}, dir.filePath("cache"), dir.path());
    EXPECT_EQ(version.status, 0);
    // The version comes from the same header the test is compiled with, so the executable must be
    // built from the same sources. The trailing newline is part of the comparison.
    EXPECT_EQ(version.out, QStringLiteral("sondrel-cli ") + QLatin1StringView(sondrel::kVersion) + u'\n');
}

// An option or a list value added to the table is named once and documented: in the help
// text (the bash completion offers the options the help names) and among the completion's
// values of its option.
TEST_F(CliOptionsTest, EveryOptionAndValueIsSpeltOnceInTheHelpAndTheCompletion) {
    const QString help = HelpText();
    // The macro is a string literal joined to the path at compile time: the completion is read
    // from the source tree, not from an installed copy.
    QFile file(QStringLiteral(SONDREL_SOURCE_DIR "/data/sondrel-cli.bash-completion"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString completion = QString::fromUtf8(file.readAll());
    // "  --bits N           mp3 to wav: 8, 16 (default), ..." up to the next option
    const auto paragraph = [&](const QString& name) {
        // An option's entry starts on a new line after two spaces, with an optional short alias,
        // as in "  -j, --jobs ". The space after the name keeps "--channel" from finding the entry
        // of "--channels".
        const QRegularExpression start(
            QStringLiteral("\n  (-[a-z], )?%1 ").arg(QRegularExpression::escape(name)));
        const QRegularExpressionMatch at = start.match(help);
        // An option without an entry gives an empty text, in which none of its values is found, so
        // the value checks below report it.
        if (!at.hasMatch()) return QString();
        // The entry ends at the next line that has a dash after exactly two spaces, or at a blank
        // line. Continuation lines are indented deeper and so stay part of it.
        const qsizetype end =
            help.indexOf(QRegularExpression(QStringLiteral("\n  (-|\n)|\n\n")), at.capturedEnd());
        return help.mid(at.capturedEnd(), end - at.capturedEnd());
    };
    // the words of the completion's "--bits) COMPREPLY=($(compgen -W "8 16 ..." line
    const auto offered = [&](const QString& name) {
        // A case label may join several names with "|", before or after the one looked for, so
        // options that share a list of values are each found by it. The group captures the words
        // between the quotes after compgen -W.
        const QRegularExpression line(
            QStringLiteral(
                "\n *(?:[^\n)]*\\|)?%1(?:\\|[^\n)]*)?\\) COMPREPLY=\\(\\$\\(compgen -W \"([^\"]*)\"")
                .arg(QRegularExpression::escape(name)));
        // Without a matching line the capture is empty and so is the list, and each value is then
        // reported as not offered.
        return line.match(completion).captured(1).split(u' ', Qt::SkipEmptyParts);
    };

    // Long names and aliases go into one list, so that an alias that repeats another option's name
    // is caught at the end as well.
    QStringList names;
    for (const OptionSpelling& option : OptionSpellings()) {
        SCOPED_TRACE(option.name.toStdString());
        names.append(option.name);
        // The name must be followed by a space, a comma or a line end, or else "--channels" would
        // pass for "--channel".
        EXPECT_TRUE(help.contains(QRegularExpression(QRegularExpression::escape(option.name) + "[ ,\n]")));
        if (!option.alias.isEmpty()) {
            names.append(option.alias);
            EXPECT_TRUE(help.contains(option.alias + ", " + option.name));
        }
        // Options that take free text, a number or nothing have no list of values to compare.
        if (option.values.isEmpty()) continue;
        const QString text = paragraph(option.name);
        const QStringList words = offered(option.name);
        for (const QString& value : option.values) {
            // A value must stand alone, with no letter, digit or hyphen next to it: the "8" of
            // --bits is not found inside "48000".
            EXPECT_TRUE(text.contains(
                QRegularExpression("(^|[^\\w-])" + QRegularExpression::escape(value) + "($|[^\\w-])")))
                << value.toStdString() << " in:" << text.toStdString();
            EXPECT_TRUE(words.contains(value)) << value.toStdString();
        }
    }
    // Counts each collected name over the whole list; a name used twice is reported once for each
    // of its places. as_const keeps the loop from detaching the shared list.
    for (const QString& name : std::as_const(names))
        EXPECT_EQ(names.count(name), 1) << name.toStdString();
}

} // namespace

// A preset gives its route and settings as if they were typed in its place: options after it
// override it, a setting the route does not read is left out, and --save-preset keeps the
// settings given (never the key) for the next run.
TEST_F(CliOptionsTest, PresetsGiveTheirSettingsAndLaterOptionsOverrideThem) {
    // A variable that is not set gives a null array, one set to nothing an empty one. The end of
    // the test relies on that difference to put the old state back.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Moves the configuration folder into the temporary one, so that presets of the user running
    // the tests neither appear in the lists below nor are touched.
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    const QString d = dir.path();
    // Adds a destination and a source, so the rows hold only what concerns presets. The list is
    // taken by value because the helper appends to it.
    const auto parse = [&](QStringList arguments) {
        return ParseCommandLine(arguments << "--dest" << d << "a.wav", 4);
    };
    // The sample is the rate in Hz, not an index, and an empty cutoff means that none was set.
    struct Row {
        const char* name;
        QStringList arguments;
        RouteId route;
        int sample;
        int quality;
        QString cutoff;
    };
    // "Sound effect" stands for WAV to VOQ at 22050 Hz, high quality and an automatic cutoff. The
    // last two rows show that order decides: --to after the preset changes its route, while --from
    // and --to before "Music loop" are replaced by the preset's own.
    const Row rows[] = {
        {"built in", {"--preset", "Sound effect"}, RouteId::WavToVoq, 22050, kQualityHigh, "auto"},
        {"any case, a later option overrides",
         {"--preset", "sound EFFECT", "--sample", "44100"},
         RouteId::WavToVoq,
         44100,
         kQualityHigh,
         "auto"},
        {"another route: what it does not read is left out",
         {"--preset=Sound effect", "--to", "jov"},
         RouteId::WavToJov,
         22050,
         kQualityHigh,
         "auto"},
        {"the preset's route overrides one before it",
         {"--from", "mp3", "--to", "jov", "--preset", "Music loop"},
         RouteId::WavToVoq,
         32000,
         kQualityHigh,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ParsedCommandLine parsed = parse(row.arguments);
        ASSERT_EQ(parsed.action, ParsedCommandLine::Action::Run) << parsed.error.toStdString();
        EXPECT_EQ(parsed.options.route->id, row.route);
        // The VOQ and JOV pages keep separate indices, so sample and quality are read from the
        // page that the row's route uses.
        const bool voq = row.route == RouteId::WavToVoq;
        EXPECT_EQ(ValueAt(kSampleList, voq ? parsed.options.settings.voqSampleIndex
                                           : parsed.options.settings.jovSampleIndex),
                  row.sample);
        EXPECT_EQ(voq ? parsed.options.settings.voqQualityIndex : parsed.options.settings.jovQualityIndex,
                  row.quality);
        EXPECT_EQ(parsed.options.settings.encodeCutoff, row.cutoff);
    }
    // The preset also sets mono, a setting of the VOQ page that the rows above do not compare.
    EXPECT_EQ(parse({"--preset", "Sound effect"}).options.settings.voqChannelIndex,
              IndexOfSpelling(kVoqChannelList, u"mono").value());

    // Saved with what was given, the key left out, and read back the same.
    const QString keyFile = dir.filePath("k.key");
    ASSERT_TRUE(sondrel::test::WriteFile(keyFile, "NeverInAPreset\n"));
    // Calls the parser directly, not through the helper: saving a preset is accepted without a
    // source or a destination, as nothing is converted.
    const ParsedCommandLine save = ParseCommandLine(
        {"--preset", "Sound effect", "--sample", "11025", "--key-file", keyFile, "--save-preset", "Tiny sfx"},
        4);
    ASSERT_EQ(save.action, ParsedCommandLine::Action::SavePreset) << save.error.toStdString();
    ASSERT_TRUE(save.presetToSave.has_value());
    // SavePreset returns the reason for a failure, so an empty text means that the preset was
    // written.
    EXPECT_EQ(SavePreset(*save.presetToSave), "");
    // The test finds the file by listing the folder and does not rely on how a preset's name
    // becomes a file name.
    const QStringList files = QDir(PresetFolder()).entryList({"*.ini"});
    ASSERT_EQ(files.size(), 1);
    // Searches the raw bytes of the file, so the key would be found under whatever entry it had
    // been stored.
    EXPECT_FALSE(ReadAll(PresetFolder() + "/" + files[0]).contains("NeverInAPreset"));
    const ParsedCommandLine again = parse({"--preset", "tiny SFX"});
    ASSERT_EQ(again.action, ParsedCommandLine::Action::Run) << again.error.toStdString();
    // The file holds the merged settings: 11025 Hz typed after the preset instead of its 22050,
    // and the mono that came from the preset itself.
    EXPECT_EQ(ValueAt(kSampleList, again.options.settings.voqSampleIndex), 11025);
    EXPECT_EQ(again.options.settings.voqChannelIndex, IndexOfSpelling(kVoqChannelList, u"mono").value());
    EXPECT_TRUE(again.options.settings.key.isEmpty());

    // Refusals name the preset or its file.
    ASSERT_TRUE(sondrel::test::WriteFile(PresetFolder() + "/odd.ini",
                                         "[preset]\nname=odd\nfrom=wav\nto=voq\n[settings]\nkey=abc\n"));
    // This file has the right form but a rate that is not in the list. It therefore counts as a
    // preset, and its value is refused when it is used.
    ASSERT_TRUE(sondrel::test::WriteFile(PresetFolder() + "/wrong.ini",
                                         "[preset]\nname=wrong\nfrom=wav\nto=voq\n[settings]\nsample=99\n"));
    // The list names the built-in presets first and the saved ones after them. "wrong" is offered,
    // "odd" is not.
    EXPECT_EQ(
        parse({"--preset", "none"}).error, // a damaged file is no preset to offer
        "there is no preset \"none\"; the presets are \"Sound effect\", \"Music loop\", \"Tiny sfx\" or "
        "\"wrong\"");
    // Asked for by name, the damaged file is not reported as a missing preset: the message gives
    // its path and the entry at fault.
    EXPECT_EQ(parse({"--preset", "odd"}).error,
              "the preset file \"" + PresetFolder() + "/odd.ini\" holds \"key\", which is no setting");
    // A bad value from a preset gets the same message as one typed after the option.
    EXPECT_TRUE(parse({"--preset", "wrong"}).error.startsWith("--sample takes default, 8000,"));
    // Only the name is filled in, in another case than the built-in one: that alone must be enough
    // for the refusal.
    Preset builtIn;
    builtIn.name = "music LOOP";
    EXPECT_EQ(SavePreset(builtIn), "\"Music loop\" is a built-in preset: save under another name");
    EXPECT_EQ(DeletePreset("Music loop"), "\"Music loop\" is a built-in preset and stays");
    // As with SavePreset an empty text is success. The next line shows that the name is unknown
    // from then on.
    EXPECT_EQ(DeletePreset("Tiny sfx"), "");
    EXPECT_EQ(parse({"--preset", "Tiny sfx"}).action, ParsedCommandLine::Action::Error);

    // Setting an empty value would not be the same as having no variable, so one that was not set
    // before is removed again.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}
