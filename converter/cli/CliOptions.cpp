/*
 * Turns the arguments of sondrel-cli into a ParsedCommandLine: an action to take, the settings for
 * it, or the text of a refusal. ParseCommandLine first replaces presets by plain options, then
 * reads the arguments from left to right against the table kOptions, whose entries write into the
 * job settings or into a Gathered. What depends on several options at once, such as the route, the
 * key, the destination and the combinations that exclude each other, is checked after the last
 * argument, so options may come in any order. The first refusal ends the parse. RouteBySpelling,
 * OptionSpellings and OutputExtension offer the same tables and rules to other callers.
 */
#include "CliOptions.h"

#include "LongPaths.h"
#include "LoopShaping.h"

#include "Funktionen.h"
#include "OutputPlan.h"
#include "Presets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel::cli {

namespace {

// "a, b or c"
QString OneOf(const QStringList& words) {
    // Fewer than two words have no "or" to place, and an empty list has no last word for back()
    // below. {"a"} gives "a", {"a", "b"} gives "a or b", and an empty list gives an empty text.
    if (words.size() < 2) return words.join(QString());
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + words.back();
}

// The spellings come from kSources, the table RouteBySpelling compares with, so the check and the
// refusal text of --from and --to follow that table.
QStringList KindSpellings() {
    QStringList kinds;
    for (const SourceInfo& source : kSources)
        kinds.append(QLatin1StringView(source.cli));
    return kinds;
}

// What the options gather before the route is known.
struct Gathered {
    // Holds a reference, so an option's apply writes straight into the CliOptions of the result;
    // that object must outlive this one. The fields below wait here because they can be judged or
    // used only once every argument has been read.
    explicit Gathered(CliOptions& o) : options(o) {}
    CliOptions& options;
    // Empty means not given. The apply functions of --key-file and --dest refuse an empty value,
    // so an empty text cannot come from the command line for those two.
    QString from, to, destination, keyFile, savePreset;
    bool useSource = false, overwrite = false, skipExisting = false, probe = false, fadeGiven = false,
         listPresets = false, strict = false;
    // Set by an apply function; the parse loop looks at it after each option and returns at once
    // when it has a value.
    std::optional<ParsedCommandLine::Action> finish; // --help and --version end the parse
};

// Decides whether the parse loop may take the next argument as the option's value. The last two
// kinds make a value optional: the next argument is looked at first and left alone when it does
// not fit, so it can still be a FILE.
enum class Takes {
    Nothing,
    Value,       // "--name VALUE" or "--name=VALUE"
    ListedValue, // as Value, but the next argument only when it is one of the list's spellings
    RegionValue, // as Value, but the next argument only when it is a region "FROM-TO"
};

// One option of the command line. A list option takes one of its list's spellings and puts
// the index of the item in its field where it has one; a flag option sets its flag. An option
// with a setting bit is refused on a route that does not read it. apply, where there is one,
// does the rest and returns the refusal, or an empty text; it gets the value and the item's
// index. A listed value's option refuses a spelling outside its list itself (index -1).
struct Option {
    // The long name with its dashes. Name() compares arguments with it, refusals quote it, and the
    // part after the dashes is the name under which a preset stores the setting.
    const char* name;            // "--sample"
    const char* alias = nullptr; // "-j": takes "-j VALUE" and "-jVALUE"
    Takes takes = Takes::Value;
    // At most one bit, because its position is the index into firstGiven; the static_assert below
    // the table holds every entry to that.
    unsigned setting = 0;              // kSetting bit, 0 for none
    const ListSetting* list = nullptr; // the values of a list option, nullptr for a free value
    int JobSettings::*field = nullptr; // where a list option puts the index of its item
    const char* missing = nullptr;  // Value: the refusal of a value left out; nullptr: "NAME needs a value"
    // Stays -1 where nothing stands for a missing value; apply then gets -1 as its index.
    int alone = -1;                 // ListedValue: the index of the item it means without a value
    bool Gathered::*flag = nullptr; // what a flag option sets
    // Runs after field and flag have been set, so it can add to them: --sample stores its index
    // through field and copies it to the second target page here.
    QString (*apply)(Gathered& g, const QString& value, int index) = nullptr;
};

// Stores the kind in lower case whatever the user typed, so "WAV" and "wav" give the same text to
// a saved preset. On a refusal the old value stays.
QString Kind(const char* option, const QString& value, QString* kind) {
    if (!KindSpellings().contains(value, Qt::CaseInsensitive))
        return QStringLiteral("%1 takes %2, not \"%3\"")
            .arg(QLatin1StringView(option), OneOf(KindSpellings()), value);
    *kind = value.toLower();
    return {};
}

// A whole number from 1 to most.
QString Count(const char* option, const QString& value, int most, int* count) {
    // toInt also reports failure for a number that does not fit an int, so an overflowing value
    // gets the same refusal as a word. The caller's count is written only after all checks have
    // passed.
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1 || n > most)
        return QStringLiteral("%1 takes a whole number from 1 to %2, not \"%3\"")
            .arg(QLatin1StringView(option))
            .arg(most)
            .arg(value);
    *count = n;
    return {};
}

// Accepts "auto" in any case, or plain digits up to 65535, and stores either one as text in
// encodeCutoff. 0 is a valid number here, not a sign for "not given".
QString Cutoff(Gathered& g, const QString& value, int) {
    bool number = false;
    const uint hz = value.toUInt(&number);
    // toUInt alone is too lenient, since it skips spaces around the number: " 500" would parse.
    // The digit check refuses it.
    const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                        [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (value.compare(QLatin1StringView("auto"), Qt::CaseInsensitive) == 0) {
        g.options.settings.encodeCutoff = QStringLiteral("auto");
    } else if (number && digits && hz <= 65535) {
        // Written back from the number, so leading zeros go: "00500" is stored as "500".
        g.options.settings.encodeCutoff = QString::number(hz);
    } else {
        return QStringLiteral("--cutoff takes auto or a number of Hz from 0 to 65535, not \"%1\"").arg(value);
    }
    return {};
}

// A word of the "Phrases:" list, or the seconds of its last item.
QString Phrases(Gathered& g, const QString& value, int) {
    JobSettings& s = g.options.settings;
    bool number = false;
    const int seconds = value.toInt(&number);
    // The words of the list are tried before the number. A word sets only the index; a number in
    // range sets the index to kPhrasesSeconds and keeps the length beside it, and both are needed
    // to describe that choice.
    if (const std::optional<int> index = IndexOfSpelling(kPhrasesList, value)) {
        s.jovPhrasesIndex = *index;
    } else if (number && seconds >= 1 && seconds <= kMostPhraseSeconds) {
        s.jovPhrasesIndex = kPhrasesSeconds;
        s.jovPhraseSeconds = seconds;
    } else {
        return QStringLiteral("--phrases takes %1, not \"%2\"")
            .arg(OneOf(
                     Spellings(kPhrasesList) +
                     QStringList{QStringLiteral("a number of seconds from 1 to %1").arg(kMostPhraseSeconds)}),
                 value);
    }
    return {};
}

// "FROM-TO" in seconds, FROM below TO.
std::optional<std::pair<double, double>> Region(const QString& text) {
    // Anchored at both ends and without signs or exponents, so that "song.wav" or "--overwrite"
    // does not pass for a region. This matters because the parse loop uses this function to decide
    // whether the argument after --loop-find belongs to it.
    static const QRegularExpression form(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)-([0-9]+(?:\\.[0-9]+)?)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const double from = m.captured(1).toDouble(), to = m.captured(2).toDouble();
    // An empty or reversed region is no region: "2-10.5" gives 2 and 10.5, while "3-3" and "10-2"
    // give nothing.
    if (!(from < to)) return std::nullopt;
    return std::pair{from, to};
}

// Milliseconds from 0 to most, for the loop tools.
QString Milliseconds(const char* option, const QString& value, double most, double* ms) {
    bool ok = false;
    const double n = value.toDouble(&ok);
    if (!ok || !(n >= 0) || n > most)
        return QStringLiteral("%1 takes milliseconds from 0 to %2, not \"%3\"")
            .arg(QLatin1StringView(option))
            .arg(most)
            .arg(value);
    *ms = n;
    return {};
}

QString Fade(Gathered& g, const QString& value, int) {
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // The negated comparison refuses "nan" as well, as in Milliseconds.
    if (!ok || !(seconds >= 0) || seconds > kLongestFadeSeconds)
        return QStringLiteral("--fade takes seconds from 0 to %1, not \"%2\"")
            .arg(kLongestFadeSeconds)
            .arg(value);
    g.options.settings.wavFadeSeconds = seconds;
    // Remembered apart from the seconds, because --render-loops may still follow on the command
    // line; ParseCommandLine checks that the two go together once all arguments are read, and
    // "--fade 0" counts as given too.
    g.fadeGiven = true;
    return {};
}

// Every option, in the order of the help text.
constexpr Option kOptions[] = {
    {.name = "--from",
     .apply = [](Gathered& g, const QString& v, int) { return Kind("--from", v, &g.from); }},
    {.name = "--to", .apply = [](Gathered& g, const QString& v, int) { return Kind("--to", v, &g.to); }},
    {.name = "--sample",
     .setting = kSettingSample,
     .list = &kSampleList,
     .field = &JobSettings::voqSampleIndex,
     .apply =
         [](Gathered& g, const QString&, int i) {
             g.options.settings.jovSampleIndex = i; // one rate for both target pages
             return QString();
         }},
    {.name = "--channel",
     .setting = kSettingChannel,
     .list = &kVoqChannelList,
     .field = &JobSettings::voqChannelIndex},
    // "--loop" alone is the whole file, as it always was; a choice may follow it.
    {.name = "--loop",
     .takes = Takes::ListedValue,
     .setting = kSettingLoop,
     .list = &kVoqLoopList,
     .alone = kLoopWhole,
     .apply =
         [](Gathered& g, const QString& v, int i) {
             // Reached for "--loop=WORD" with a word outside the list. A separate argument is
             // taken only when it fits the list, so "--loop song.wav" leaves the file alone and
             // arrives here with the index of "whole".
             if (i < 0)
                 return QStringLiteral("--loop takes %1, not \"%2\"").arg(OneOf(Spellings(kVoqLoopList)), v);
             g.options.settings.voqLoopIndex = i;
             return QString();
         }},
    {.name = "--loop-fit",
     .setting = kSettingLoopTools,
     .list = &kLoopFitList,
     .field = &JobSettings::loopFitIndex},
    {.name = "--loop-fit-range",
     .setting = kSettingLoopTools,
     .apply =
         [](Gathered& g, const QString& v, int) {
             return Milliseconds("--loop-fit-range", v, kMostLoopFitRangeMs,
                                 &g.options.settings.loopFitRangeMs);
         }},
    {.name = "--loop-crossfade",
     .setting = kSettingLoopTools,
     .apply =
         [](Gathered& g, const QString& v, int) {
             return Milliseconds("--loop-crossfade", v, kMostLoopCrossfadeMs,
                                 &g.options.settings.loopCrossfadeMs);
         }},
    // Alone it searches the whole file.
    {.name = "--loop-find",
     .takes = Takes::RegionValue,
     .setting = kSettingLoopTools,
     .apply =
         [](Gathered& g, const QString& v, int) {
             JobSettings& s = g.options.settings;
             s.loopFind = true;
             // Both "--loop-find" and "--loop-find=" arrive with an empty value and leave the
             // region fields untouched. The second form is how a preset writes the option without
             // a region.
             if (v.isEmpty()) return QString();
             const std::optional<std::pair<double, double>> region = Region(v);
             if (!region)
                 return QStringLiteral(
                            "--loop-find takes a region FROM-TO in seconds (as 2-10.5), not \"%1\"")
                     .arg(v);
             s.loopFindFrom = region->first;
             s.loopFindTo = region->second;
             return QString();
         }},
    {.name = "--rate", .setting = kSettingRate, .list = &kWavRateList, .field = &JobSettings::wavRateIndex},
    {.name = "--channels",
     .setting = kSettingChannels,
     .list = &kWavChannelList,
     .field = &JobSettings::wavChannelIndex},
    {.name = "--bits", .setting = kSettingBits, .list = &kWavBitList, .field = &JobSettings::wavBitIndex},
    {.name = "--ext",
     .setting = kSettingExt,
     .list = &kJovExtList,
     .apply =
         [](Gathered& g, const QString&, int i) {
             // The settings hold the extension as text, not as an index, so the item's text is
             // looked up here instead of using field.
             g.options.settings.jovExtension = ItemText(kJovExtList, i);
             return QString();
         }},
    {.name = "--quality",
     .setting = kSettingQuality,
     .list = &kQualityList,
     .field = &JobSettings::voqQualityIndex,
     .apply =
         [](Gathered& g, const QString&, int i) {
             g.options.settings.jovQualityIndex = i; // one choice for both target pages
             return QString();
         }},
    {.name = "--cutoff", .setting = kSettingQuality, .apply = Cutoff},
    {.name = "--phrases", .setting = kSettingPhrases, .apply = Phrases},
    {.name = "--combine",
     .setting = kSettingCombine,
     .apply =
         [](Gathered& g, const QString& v, int) {
             // A name: where it goes is --dest's or the first file's folder.
             if (!IsCombineName(v))
                 return QStringLiteral(
                            "--combine takes the container's file name, without a folder, not \"%1\"")
                     .arg(v);
             g.options.settings.combineName = v;
             return QString();
         }},
    {.name = "--streams",
     .setting = kSettingStreams,
     .list = &kStreamsList,
     .field = &JobSettings::jovStreamsIndex},
    {.name = "--render-loops",
     .setting = kSettingRender,
     .apply =
         [](Gathered& g, const QString& v, int) {
             return Count("--render-loops", v, kMostLoopPasses, &g.options.settings.wavLoopPasses);
         }},
    {.name = "--fade", .setting = kSettingRender, .apply = Fade},
    {.name = "--key-file",
     .setting = kSettingKey,
     .apply =
         [](Gathered& g, const QString& v, int) {
             // Only the path is noted. The file is read once the route is known to take a key, so
             // a refused route is reported without touching it.
             g.keyFile = v;
             return v.isEmpty() ? QStringLiteral("--key-file needs a file") : QString();
         }},
    {.name = "--dest",
     .apply =
         [](Gathered& g, const QString& v, int) {
             // Whether the folder exists is checked at the end of the parse, since listing
             // presets, probing and saving a preset need no destination.
             g.destination = v;
             return v.isEmpty() ? QStringLiteral("--dest needs a folder") : QString();
         }},
    {.name = "--use-source-dir", .takes = Takes::Nothing, .flag = &Gathered::useSource},
    {.name = "--overwrite", .takes = Takes::Nothing, .flag = &Gathered::overwrite},
    {.name = "--skip-existing", .takes = Takes::Nothing, .flag = &Gathered::skipExisting},
    {.name = "--strict", .takes = Takes::Nothing, .flag = &Gathered::strict},
    {.name = "--jobs",
     .alias = "-j",
     .apply = [](Gathered& g, const QString& v,
                 int) { return Count("--jobs", v, kMaxJobs, &g.options.jobs); }},
    {.name = "--log",
     .missing = "--log takes human or json",
     .apply =
         [](Gathered& g, const QString& v, int) {
             // Compared exactly, unlike the kinds and "auto": "JSON" is refused.
             if (v != QLatin1StringView("human") && v != QLatin1StringView("json"))
                 return QStringLiteral("--log takes human or json");
             g.options.jsonLog = v == QLatin1StringView("json");
             return QString();
         }},
    {.name = "--probe", .takes = Takes::Nothing, .flag = &Gathered::probe},
    // --preset is replaced by the preset's options before the others are read.
    {.name = "--preset"},
    {.name = "--save-preset",
     .apply =
         [](Gathered& g, const QString& v, int) {
             g.savePreset = v;
             // PresetNameError's text is the refusal, so an empty text lets the name through. The
             // preset itself is put together after the loop, when all settings are known.
             return PresetNameError(v);
         }},
    {.name = "--list-presets", .takes = Takes::Nothing, .flag = &Gathered::listPresets},
    {.name = "--help",
     .alias = "-h",
     .takes = Takes::Nothing,
     .apply =
         [](Gathered& g, const QString&, int) {
             // Ends the parse at this argument: a mistake before --help is still reported, while
             // one after it is not looked at.
             g.finish = ParsedCommandLine::Action::Help;
             return QString();
         }},
    {.name = "--version",
     .takes = Takes::Nothing,
     .apply =
         [](Gathered& g, const QString&, int) {
             g.finish = ParsedCommandLine::Action::Version;
             return QString();
         }},
};

// The refusal of a setting a route does not read names the option by its bit.
static_assert(std::all_of(std::begin(kOptions), std::end(kOptions), [](const Option& option) {
    // An entry with two bits, or with a bit at kSettingCount or above, would make countr_zero name
    // the wrong slot of firstGiven or one past its end. The build stops instead.
    return option.setting == 0 ||
           (std::has_single_bit(option.setting) && option.setting < (1u << kSettingCount));
}));

// The option an argument names (nullptr for none), the name as typed, and the value written
// into the argument itself.
struct Named {
    // Points into the constant table kOptions, so it stays valid for the whole program.
    const Option* option = nullptr;
    QString name;
    std::optional<QString> inlineValue;
};

// Matches one argument against the table without judging whether a value is allowed or missing;
// the parse loop does that. For an unknown option the name comes back without its "=VALUE", so
// that the refusal quotes the name alone.
Named Name(const QString& argument) {
    Named named{nullptr, argument, std::nullopt};
    // Splits at the first "=", so "--dest=a=b" is the option --dest with the value "a=b". A short
    // option is not split: "-j=4" gives the value "=4", which Count refuses.
    if (const qsizetype eq = argument.indexOf(u'='); argument.startsWith(QLatin1StringView("--")) && eq > 0) {
        named.name = argument.left(eq);
        named.inlineValue = argument.mid(eq + 1);
    }
    for (const Option& option : kOptions) {
        if (named.name == QLatin1StringView(option.name)) {
            named.option = &option;
            return named;
        }
        if (option.alias == nullptr || argument.startsWith(QLatin1StringView("--"))) continue;
        // A short option may carry its value joined to it (-j4), as option parsers take it.
        const QLatin1StringView alias(option.alias);
        // An alias whose option takes no value must match exactly, so "-hx" is an unknown option
        // and not -h.
        if (argument == alias || (option.takes != Takes::Nothing && argument.startsWith(alias))) {
            named.option = &option;
            // "-j4" leaves "4" as the inline value. A bare "-j" leaves it unset, and the parse
            // loop then takes the next argument.
            if (argument != alias) named.inlineValue = argument.mid(alias.size());
            return named;
        }
    }
    return named;
}

// QFileInfo goes through the system's encoding, which loses a byte of a name (or of the
// working folder's path) that is not UTF-8.
QString AbsolutePath(const QString& path) {
    QString folder; // the working folder with its bytes kept, where path is relative
    // An absolute path needs no working folder, so folder stays empty; the return at the end
    // relies on that to tell the two cases apart.
    if (!path.startsWith(u'/')) {
        // A working folder too deep to name stays unnamed: LongPaths reaches it.
        if (char* cwd = ::getcwd(nullptr, 0)) {
            folder = NameFromBytes(QByteArray(cwd));
            // getcwd(nullptr, 0) allocates the buffer with malloc, so it has to be released with
            // free after the bytes are copied.
            std::free(cwd);
        }
    }
    // Ordinary names take Qt's way. The folder is tested too, because a clean relative name still
    // becomes a path with kept bytes when the working folder has some.
    if (!HasKeptBytes(path) && !HasKeptBytes(folder)) return QFileInfo(path).absoluteFilePath();
    // Joins the two by hand and lets cleanPath take out "." and "..", a step that works on the
    // text alone and does not go through the system's encoding. An empty folder would put a false
    // "/" in front of the path, hence the test.
    return QDir::cleanPath(folder.isEmpty() ? path : folder + u'/' + path);
}

// The key from the first line of `path` (its line end not included); empty with `error` set
// when the file cannot be read or the key does not have 3 to 254 characters. The key itself
// never goes into a message.
QString ReadKeyFile(const QString& path, QString& error) {
    // The length is not judged here: an empty file gives an empty key without an error, and the
    // caller passes the result to KeyLengthError.
    QFile file(path);
    // Qt cannot open a name that is not UTF-8: the file's own descriptor then.
    const int fd = HasKeptBytes(path) ? ::open(NameBytes(path).constData(), O_RDONLY | O_CLOEXEC) : -1;
    // errno is read right after the failed open, before another system call can replace it.
    if (HasKeptBytes(path) && fd < 0) {
        error = QStringLiteral("cannot read the key file \"%1\": %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // AutoCloseHandle hands the descriptor over to the QFile, which closes it when it goes out of
    // scope. Without the flag the descriptor would stay open.
    if (!(fd >= 0 ? file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                  : file.open(QIODevice::ReadOnly))) {
        error = QStringLiteral("cannot read the key file \"%1\": %2").arg(path, file.errorString());
        return {};
    }
    // The limit keeps a file without line ends from being read whole. A longer first line is cut
    // to 1024 bytes, which is still far above the longest key, so the length check refuses it as
    // too long.
    QByteArray line = file.readLine(1024);
    // Removes "\n" as well as the "\r\n" of a file written on Windows; a "\r" left behind would
    // silently become part of the key. Spaces at the end stay and count.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// A warning when others than the owner may read the key file (as for a private key), or empty.
QString KeyFileOpenness(const QString& path) {
    struct stat st {};
    // A file that stat cannot examine gives no warning: this check only advises, and reading
    // errors are ReadKeyFile's to report.
    if (::stat(NameBytes(path).constData(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return {};
    // Prints the permission bits in octal, padded to four digits: 0644 is reported as readable by
    // every user, 0640 as readable by its group.
    return QStringLiteral("warning: the key file \"%1\" can be read by %2 (mode %3): only its owner "
                          "should read it (chmod 600)")
        .arg(path, (st.st_mode & S_IROTH) != 0 ? QStringLiteral("every user") : QStringLiteral("its group"),
             QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
}

// What is wrong with a key of `where`, or empty.
QString KeyLengthError(const QString& key, const QString& where) {
    // Measured in UTF-8 bytes, so a letter such as "é" counts as two. The text names the place the
    // key came from and the limits, but not the key.
    const auto length = key.toUtf8().size();
    if (length >= kKeyMinLength && length <= kKeyMaxLength) return {};
    return QStringLiteral("the key in %1 is too %2 (%3 to %4 characters)")
        .arg(where, length < kKeyMinLength ? QStringLiteral("short") : QStringLiteral("long"),
             QString::number(kKeyMinLength), QString::number(kKeyMaxLength));
}

// Carries nothing but the error: the options gathered so far are dropped, so a caller cannot run
// on half a command line.
ParsedCommandLine Fail(const QString& error) {
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Error;
    parsed.error = error;
    return parsed;
}

} // namespace

// Returns a pointer into kRoutes, or nullptr when the pair is no route or one of the two is empty.
// Both names are compared without regard to case. ParseCommandLine calls it twice: early, to know
// which preset settings to drop, and again for the final route.
const Route* RouteBySpelling(const QString& from, const QString& to) {
    for (const Route& route : kRoutes)
        if (from.compare(QLatin1StringView(kSources[static_cast<std::size_t>(route.source)].cli),
                         Qt::CaseInsensitive) == 0 &&
            to.compare(QLatin1StringView(route.target), Qt::CaseInsensitive) == 0)
            return &route;
    return nullptr;
}

// Built from the same table the parser reads, so an option added there shows up here. An option
// without a value list comes with an empty list, also when it takes a free value.
QList<OptionSpelling> OptionSpellings() {
    QList<OptionSpelling> spellings;
    for (const Option& option : kOptions)
        spellings.append({QString::fromLatin1(option.name),
                          option.alias != nullptr ? QString::fromLatin1(option.alias) : QString(),
                          option.list != nullptr ? Spellings(*option.list) : QStringList()});
    return spellings;
}

// Dereferences options.route, so the route must have been resolved first. A route with a fixed
// extension ignores --ext; the others use the chosen one in lower case.
QString OutputExtension(const CliOptions& options) {
    return options.route->extension != nullptr ? QString::fromLatin1(options.route->extension)
                                               : options.settings.jovExtension.toLower();
}

namespace {

// The arguments with every --preset NAME replaced by the preset's route and settings as
// options, in its place, so that options after it override it; `fromPreset` says which
// arguments came from one. A preset's setting that the route does not read is left out
// then (a preset made for VOQ targets may serve a JOV one too).
struct Expanded {
    // The two lists run in step: fromPreset[i] belongs to arguments[i]. The parse loop indexes
    // both with the same position, so whatever adds to one has to add as much to the other.
    QStringList arguments;
    QList<bool> fromPreset;
    QString error;
};

Expanded ExpandPresets(const QStringList& arguments) {
    Expanded out;
    for (qsizetype at = 0; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        QString name;
        if (argument == QLatin1StringView("--")) {
            // Copies "--" itself and all that follows unchanged, so a file named "--preset" after
            // it stays a file and the parse loop still sees where the options end.
            out.arguments += arguments.mid(at);
            out.fromPreset += QList<bool>(arguments.size() - at, false);
            break;
        }
        if (argument == QLatin1StringView("--preset")) {
            if (at + 1 >= arguments.size()) {
                out.error = QStringLiteral("--preset needs a name");
                return out;
            }
            name = arguments[++at];
        } else if (argument.startsWith(QLatin1StringView("--preset="))) {
            // "--preset=" is 9 characters long.
            name = argument.mid(9);
        } else {
            out.arguments.append(argument);
            out.fromPreset.append(false);
            continue;
        }
        QString error;
        const std::optional<Preset> preset = FindPreset(name, &error);
        if (!preset) {
            // No preset and no error text means the name is unknown, and the message then lists
            // the known ones. Otherwise FindPreset has said what went wrong and its text is kept.
            if (error.isEmpty()) {
                QStringList names;
                for (const Preset& known : AllPresets())
                    names.append(u'"' + known.name + u'"');
                error =
                    QStringLiteral("there is no preset \"%1\"; the presets are %2").arg(name, OneOf(names));
            }
            out.error = error;
            return out;
        }
        // The "--name=value" form keeps each setting in one argument. The parse loop counts on it:
        // it drops a setting the route does not read by skipping a single argument, with no stray
        // value left to be taken for a file.
        QStringList options{QStringLiteral("--from=") + preset->from, QStringLiteral("--to=") + preset->to};
        for (const auto& [setting, value] : preset->values)
            options.append(QStringLiteral("--%1=%2").arg(setting, value));
        out.arguments += options;
        // One mark for each option just added, which keeps the lists in step: a preset with three
        // values adds five arguments and five marks.
        out.fromPreset += QList<bool>(options.size(), true);
    }
    return out;
}

// The last value given of --from or --to among the arguments, empty for none.
QString LastValue(const QStringList& arguments, QLatin1StringView option) {
    // The last one wins, as in the parse loop. With "--preset X --to jov", where X names voq, this
    // finds "jov", so settings of X that only a VOQ target reads can be dropped before they count
    // as given.
    QString value;
    for (qsizetype at = 0; at < arguments.size() && arguments[at] != QLatin1StringView("--"); ++at) {
        if (arguments[at] == option && at + 1 < arguments.size()) value = arguments[at + 1];
        // option.size() + 1 steps over the name and its "=": for "--to=jov" that is 5, which
        // leaves "jov".
        if (arguments[at].startsWith(option + u'=')) value = arguments[at].mid(option.size() + 1);
    }
    return value;
}

} // namespace

// Works in phases whose order matters: expand presets, read every argument, settle the actions
// that need no route, resolve the route, check the settings against it, read the key, check
// combinations, and last fill in the paths. Each check may rely on those before it; past the route
// check, options.route is not null.
ParsedCommandLine ParseCommandLine(const QStringList& given_arguments, int processors) {
    const Expanded expanded = ExpandPresets(given_arguments);
    if (!expanded.error.isEmpty()) return Fail(expanded.error);
    const QStringList& arguments = expanded.arguments;
    // May be nullptr when the route is incomplete or unknown. No preset setting is dropped then,
    // and the route check after the loop reports the actual mistake.
    const Route* presetRoute = RouteBySpelling(LastValue(arguments, QLatin1StringView("--from")),
                                               LastValue(arguments, QLatin1StringView("--to")));
    ParsedCommandLine parsed;
    CliOptions& options = parsed.options;
    // The default until --jobs replaces it. The clamp turns a processor count of 0, which a system
    // may report when it cannot tell, into one job.
    options.jobs = std::clamp(processors, 1, kMaxJobs);
    Gathered g(options);
    // The setting bits of all options read so far, compared with the bits of the route after the
    // loop.
    unsigned given = 0;
    std::array<QString, kSettingCount> firstGiven; // the first option given of each setting, for the refusal
    QStringList files;
    Preset toSave; // the settings given, each its last value, for --save-preset

    for (qsizetype at = 0; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        // Everything after "--" is a file, even when it starts with a dash.
        if (argument == QLatin1StringView("--")) {
            files += arguments.mid(at + 1);
            break;
        }
        // Files and options may be mixed. A lone "-" has no option name, so it counts as a file
        // name.
        if (!argument.startsWith(u'-') || argument == QLatin1StringView("-")) {
            files.append(argument);
            continue;
        }
        const auto [option, typed, inlineValue] = Name(argument);
        if (option == nullptr) return Fail(QStringLiteral("unknown option %1").arg(typed));
        // A setting the user typed is not skipped here and is refused later if the route does not
        // read it; the same setting from a preset passes silently. Skipping it before its bit is
        // set in `given` is what keeps the later check from refusing it.
        if (expanded.fromPreset[at] && option->setting != 0 && presetRoute != nullptr &&
            (presetRoute->settings & option->setting) == 0)
            continue;
        const QLatin1StringView name(option->name);
        std::optional<QString> value = inlineValue;
        switch (option->takes) {
        case Takes::Nothing:
            // Refuses "--overwrite=no" instead of reading it as --overwrite.
            if (value) return Fail(name + QStringLiteral(" takes no value"));
            break;
        case Takes::Value:
            if (!value && at + 1 >= arguments.size())
                return Fail(option->missing != nullptr ? QString::fromLatin1(option->missing)
                                                       : name + QStringLiteral(" needs a value"));
            // Takes the next argument whatever it looks like, also one that starts with a dash.
            if (!value) value = arguments[++at];
            break;
        case Takes::ListedValue:
            // The test comes before the step forward: "--loop source a.wav" takes "source", while
            // "--loop a.wav" leaves a.wav for the next round as a file.
            if (!value && at + 1 < arguments.size() && IndexOfSpelling(*option->list, arguments[at + 1]))
                value = arguments[++at];
            break;
        case Takes::RegionValue:
            if (!value && at + 1 < arguments.size() && Region(arguments[at + 1])) value = arguments[++at];
            break;
        }
        int index = -1;
        if (option->list != nullptr) {
            // Without a value the option means its `alone` item. For Takes::Value a value is
            // present by now, so `alone` serves the bare --loop.
            const std::optional<int> found = value ? IndexOfSpelling(*option->list, *value) : option->alone;
            // An option of kind ListedValue goes on with index -1 instead, and its apply words the
            // refusal.
            if (!found && option->takes == Takes::Value)
                return Fail(QStringLiteral("%1 takes %2, not \"%3\"")
                                .arg(name, Spellings(*option->list).join(QStringLiteral(", ")), *value));
            index = found.value_or(-1);
        }
        // Safe from an index of -1 for options that must have a value, because a spelling outside
        // the list has already returned above.
        if (option->field != nullptr) options.settings.*option->field = index;
        if (option->flag != nullptr) g.*option->flag = true;
        if (option->apply != nullptr) {
            if (const QString refusal = option->apply(g, value.value_or(QString()), index);
                !refusal.isEmpty())
                return Fail(refusal);
        }
        if (g.finish) {
            parsed.action = *g.finish;
            return parsed;
        }
        // Several options can share one bit, as --loop-fit and --loop-crossfade do; the first one
        // typed is kept for the refusal. A bit value of 8 goes to slot 3, the number of zeros
        // below it.
        if (option->setting != 0 && (given & option->setting) == 0)
            firstGiven[static_cast<std::size_t>(std::countr_zero(option->setting))] = name;
        given |= option->setting;
        // Drops the two dashes, so "--loop" becomes "loop". Options taken from a preset pass
        // through here as well, so --preset with overrides and --save-preset stores the merged
        // settings.
        if (const QString setting = name.mid(2); PresetSettingBit(setting) != 0) {
            // "--loop" alone keeps what it means; a later option replaces an earlier one.
            const QString spelt = value                     ? *value
                                  : option->list != nullptr ? Spellings(*option->list).value(index)
                                                            : QString();
            // Removes the earlier value before adding the new one, so each setting appears once
            // with its last value.
            toSave.values.removeIf([&](const auto& v) { return v.first == setting; });
            toSave.values.append({setting, spelt});
        }
    }

    // Judged after the whole line has been read, so a mistake anywhere on it is reported first.
    // Listing comes before probing when both are given.
    if (g.listPresets) {
        parsed.action = ParsedCommandLine::Action::ListPresets;
        return parsed;
    }
    if (g.probe) {
        // What the information panel knows of each file; no route, no outputs.
        if (!g.from.isEmpty() || !g.to.isEmpty() || given != 0 || !g.destination.isEmpty() || g.useSource)
            return Fail(
                QStringLiteral("--probe reads files only: it takes no route, setting or destination"));
        if (files.isEmpty()) return Fail(QStringLiteral("no files to probe"));
        for (const QString& file : std::as_const(files))
            options.settings.files.append(AbsolutePath(file));
        parsed.action = ParsedCommandLine::Action::Probe;
        return parsed;
    }
    if (g.from.isEmpty() || g.to.isEmpty()) return Fail(QStringLiteral("--from and --to name the route"));
    options.route = RouteBySpelling(g.from, g.to);
    if (options.route == nullptr) {
        QStringList names;
        for (const Route& route : kRoutes)
            names.append(RouteName(route));
        return Fail(QStringLiteral("there is no route from %1 to %2; the routes are %3")
                        .arg(g.from.toUpper(), g.to.toUpper(), names.join(QStringLiteral(", "))));
    }
    // Leaves the bits that were given but that the route does not read. Given 0110 and a route
    // reading 0010, 0100 remains, and slot 2 names the option. With several left, the lowest bit
    // is reported.
    if (const unsigned unread = given & ~options.route->settings; unread != 0)
        return Fail(QStringLiteral("the route %1 does not read %2")
                        .arg(RouteName(*options.route),
                             firstGiven[static_cast<std::size_t>(std::countr_zero(unread))]));
    if (!g.savePreset.isEmpty()) {
        toSave.name = g.savePreset;
        toSave.from = g.from;
        toSave.to = g.to;
        // Puts the settings into the order of kPresetSettings, so the same choices give the same
        // preset whatever order they were typed in.
        std::sort(toSave.values.begin(), toSave.values.end(), [](const auto& a, const auto& b) {
            auto place = [](const QString& n) {
                return std::find_if(std::begin(kPresetSettings), std::end(kPresetSettings),
                                    [&](const PresetSetting& s) { return n == QLatin1StringView(s.name); }) -
                       std::begin(kPresetSettings);
            };
            return place(a.first) < place(b.first);
        });
        // Only handed to the caller; nothing is written here. With files and a destination the
        // action is still Run, and the preset travels along with it.
        parsed.presetToSave = toSave;
    }
    // 0 passes means the loop is not played out. Tested here and not in Fade, because
    // --render-loops may come after --fade.
    if (g.fadeGiven && options.settings.wavLoopPasses == 0)
        return Fail(QStringLiteral("--fade needs --render-loops N: the fade follows the loop played out"));
    // The key comes from a file or the environment, never from the command line, which every
    // local user can read.
    options.settings.keyWay = QStringLiteral("give it with --key-file FILE or in SONDREL_KEY");
    // A key file comes first: the environment variable is not looked at when --key-file is given.
    // On a route that reads no key, --key-file has been refused above, while the variable is
    // simply ignored.
    if (!g.keyFile.isEmpty()) {
        QString error;
        options.settings.key = ReadKeyFile(g.keyFile, error);
        if (!error.isEmpty()) return Fail(error);
        if (const QString wrong = KeyLengthError(options.settings.key, u'"' + g.keyFile + u'"');
            !wrong.isEmpty())
            return Fail(wrong);
        // A warning and not a refusal: the parse goes on and the caller gets the text in
        // parsed.warnings.
        if (const QString open = KeyFileOpenness(g.keyFile); !open.isEmpty()) parsed.warnings.append(open);
    } else if ((options.route->settings & kSettingKey) != 0 &&
               qEnvironmentVariableIsSet(kKeyEnvironmentVariable)) {
        // A variable that is set but empty also comes here, and its key is refused as too short
        // rather than taken as no key.
        options.settings.key = qEnvironmentVariable(kKeyEnvironmentVariable);
        parsed.keyFromEnvironment = true;
        if (const QString wrong = KeyLengthError(options.settings.key, QStringLiteral("SONDREL_KEY"));
            !wrong.isEmpty())
            return Fail(wrong);
    }
    const JobSettings& chosen = options.settings;
    // Several routes read --streams, so the setting bit alone cannot refuse this one value; the
    // target has to be checked as well.
    if (chosen.jovStreamsIndex == kStreamsTracks && options.route->target != QLatin1StringView("WAV"))
        return Fail(
            QStringLiteral("--streams tracks joins phrases into WAVE files: the route %1 takes first or each")
                .arg(RouteName(*options.route)));
    // Each tool shapes one file's loop from what it finds in that file, and says so in that file's record.
    if (!chosen.combineName.isEmpty() && LoopToolsAsked(chosen))
        return Fail(QStringLiteral(
            "--loop-fit, --loop-crossfade and --loop-find shape the loop of one file: they do not go with "
            "--combine (each source keeps its own loop)"));
    // The same kind of check: the route reads --phrases, but this value needs a source that can
    // hold markers.
    if (chosen.jovPhrasesIndex == kPhrasesMarkers && !HoldsMarkers(options.route->source))
        return Fail(
            QStringLiteral("an MP3 file holds no markers: the route %1 takes --phrases whole or a number of "
                           "seconds")
                .arg(RouteName(*options.route)));
    // Only saving a preset: no outputs to place.
    if (parsed.presetToSave && files.isEmpty() && g.destination.isEmpty() && !g.useSource) {
        // Returned after the route, key and combination checks, so a preset is handed over for
        // saving only if its settings passed them.
        parsed.action = ParsedCommandLine::Action::SavePreset;
        return parsed;
    }
    // True when both or neither are given: the left side says whether --use-source-dir is there,
    // the right side whether --dest is. Exactly one of them has to be.
    if (g.useSource == !g.destination.isEmpty())
        return Fail(g.useSource ? QStringLiteral("--dest and --use-source-dir exclude each other")
                                : QStringLiteral("give --dest DIR or --use-source-dir"));
    if (g.overwrite && g.skipExisting)
        return Fail(QStringLiteral("--overwrite and --skip-existing exclude each other"));
    if (files.isEmpty()) return Fail(QStringLiteral("no files to convert"));
    // The message shows the folder as typed, while the test uses its absolute path, the same one
    // that is stored below.
    if (!g.useSource && !IsFolder(AbsolutePath(g.destination)))
        return Fail(QStringLiteral("the destination folder \"%1\" does not exist!").arg(g.destination));

    JobSettings& s = options.settings;
    s.sourceIndex = options.route->source;
    s.sourceText = QLatin1StringView(kSources[static_cast<std::size_t>(options.route->source)].text);
    s.targetText = QLatin1StringView(options.route->target);
    s.useSourceDirectory = g.useSource;
    s.strict = g.strict;
    // Empty with --use-source-dir, where useSourceDirectory decides the place instead.
    s.destinationFolder = g.useSource ? QString() : WithTrailingBackslash(AbsolutePath(g.destination));
    // Absolute, because one tool runs in the temporary folder and would miss a relative path.
    for (const QString& file : std::as_const(files))
        s.files.append(AbsolutePath(file));
    // The two flags cannot both be set here. With neither, existing outputs are kept as with
    // --skip-existing, but the run tells of them.
    options.existing = g.overwrite      ? Existing::Overwrite
                       : g.skipExisting ? Existing::Skip
                                        : Existing::KeepAndTell;
    parsed.action = ParsedCommandLine::Action::Run;
    return parsed;
}

// Written by hand and not built from kOptions: a new option, list item, limit or default needs its
// line here too. The text keeps to a narrow width because it is printed as it stands.
QString HelpText() {
    return QStringLiteral(
        "Usage: sondrel-cli --from KIND --to KIND [settings] (--dest DIR | --use-source-dir)\n"
        "                   [--jobs N] [--overwrite | --skip-existing] [--strict] [--log json] FILE...\n"
        "       sondrel-cli --probe [--log json] FILE...\n"
        "\n"
        "Converts every FILE on the route from one kind to another, several files at once,\n"
        "with the converter's own log on standard output.\n"
        "\n"
        "Kinds and routes (--from to --to):\n"
        "  wav to voq, wav to jov\n"
        "  mp3 to wav, mp3 to voq, mp3 to jov\n"
        "  voq to wav, voq to jov\n"
        "  jov to wav, jov to voq      (a jov source may also be named .bin)\n"
        "\n"
        "Settings (a route refuses a setting it does not read):\n"
        "  --sample RATE      to voq and to jov from wav or mp3: default (keep the source's rate),\n"
        "                     8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 or\n"
        "                     96000\n"
        "  --channel WHICH    to voq: default, left, right, exchange (left and right swapped)\n"
        "                     or mono (left and right mixed)\n"
        "  --loop [WHICH]     to voq: none, whole (the whole file is one loop; also --loop alone)\n"
        "                     or source (default: the loop the source file carries, if any)\n"
        "  --loop-find [FROM-TO]  to voq and jov: use the loop of at least 1 s with the best seam\n"
        "                     inside FROM-TO seconds (default the whole file)\n"
        "  --loop-fit WHICH   to voq and jov: off (default), zero (start and end to the nearest\n"
        "                     zero crossings of every channel) or match (to where the waveforms\n"
        "                     around them agree best); never a seam worse than before\n"
        "  --loop-fit-range MS  how far --loop-fit moves each point (default 20 ms)\n"
        "  --loop-crossfade MS  to voq and jov: blend the loop's last MS into the frames before\n"
        "                     its start (equal power), so the seam is continuous\n"
        "  --rate RATE        mp3 to wav: 8000, 11025, 16000, 22050, 24000, 32000, 44100 (default),\n"
        "                     48000 or 96000\n"
        "  --channels WHICH   from mp3: mono, stereo (default) or source (as the MP3 is)\n"
        "  --bits N           mp3 to wav: 8, 16 (default), 24, 32 or float\n"
        "  --ext EXT          to jov: jov (default) or bin, the extension of the container\n"
        "  --quality WHICH    to voq, wav and mp3 to jov: standard (default), high (a search for\n"
        "                     less noise in the same format; several times slower) or best (high\n"
        "                     searching wider, with the auto cutoff unless --cutoff is given)\n"
        "  --cutoff HZ        to voq, wav and mp3 to jov: the streams' predictor cutoff, 0 to 65535\n"
        "                     (default 500), or auto (the one that suits each stream best)\n"
        "  --phrases HOW      wav to jov, mp3 to jov: whole (default, one phrase), markers (cut\n"
        "                     at the source's cue points and loops; wav only) or SECONDS (a\n"
        "                     phrase every SECONDS seconds)\n"
        "  --combine NAME     wav to jov, mp3 to jov: every FILE a track of one container NAME.jov\n"
        "                     (NAME.bin with --ext bin), in the order given, cut into the phrases\n"
        "                     of the first FILE\n"
        "  --streams WHICH    from jov: first (default: track 1 phrase 1 as NAME.wav or .voq),\n"
        "                     each (every track and phrase as NAMEttppp) or tracks (to wav:\n"
        "                     one WAVE per track, its phrases joined, a cue point at each)\n"
        "  --render-loops N   voq and jov to wav: play a stream's loop out, N times in all, then\n"
        "                     the rest of the stream (without it the loop is kept as a sampler loop)\n"
        "  --fade S           with --render-loops: end in a fade-out of S seconds instead\n"
        "  --key-file FILE    the scramble key, the first line of FILE: to voq and to jov it\n"
        "                     scrambles, from voq and from jov it decodes (not voq to jov); without\n"
        "                     it the environment variable SONDREL_KEY is read. A key that does not\n"
        "                     fit a stream is refused.\n"
        "\n"
        "Presets (named sets of a route and its settings):\n"
        "  --preset NAME      take the route and settings of the preset NAME; options after it\n"
        "                     override it, and a setting the route does not read is left out.\n"
        "                     Built in: \"Sound effect\" (wav to voq, mono, 22050 Hz, high\n"
        "                     quality, auto cutoff) and \"Music loop\" (wav to voq, 32000 Hz,\n"
        "                     the source's loop, high quality)\n"
        "  --save-preset NAME save the route and the settings given as the preset NAME (never the\n"
        "                     key), in $XDG_CONFIG_HOME/sondrel/presets/; without files and\n"
        "                     destination it only saves\n"
        "  --list-presets     name every preset, one a line\n"
        "\n"
        "Outputs:\n"
        "  --dest DIR         write every output into the folder DIR\n"
        "  --use-source-dir   write each output beside its source\n"
        "  --overwrite        replace an output that is already there\n"
        "  --skip-existing    keep an output that is already there (the default, without\n"
        "                     the note at the end)\n"
        "\n"
        "Run:\n"
        "  -j, --jobs N       convert N files at once (default: the number of processors)\n"
        "      --log FORMAT   human (default): the job log; json: one JSON object per finished\n"
        "                     file (source, outputs, status, message, seconds), nothing else\n"
        "      --strict       a file converted with a warning (a source cut short, a key too\n"
        "                     short a stream to check) fails instead, and writes no output\n"
        "      --probe        instead of converting, tell what is known of each FILE (kind,\n"
        "                     format, length, loop, tracks and phrases, scrambling); with\n"
        "                     --log json one JSON object per file; status 1 if one is unreadable\n"
        "  -h, --help         show this text\n"
        "      --version      show the version\n"
        "\n"
        "A progress line is drawn on standard error when it is a terminal. Ctrl-C cancels:\n"
        "running tools finish (a second Ctrl-C stops them), temporary files are removed.\n"
        "\n"
        "Exit status: 0 every file converted, 1 a file was skipped or failed, 2 wrong command\n"
        "line, 130 cancelled with Ctrl-C, 143 stopped by SIGTERM or SIGHUP (running tools too).\n");
}

} // namespace sondrel::cli
