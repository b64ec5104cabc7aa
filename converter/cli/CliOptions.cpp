#include "CliOptions.h"

#include "Funktionen.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <bit>
#include <optional>

namespace sondrel::cli {

namespace {

constexpr unsigned kVoqTarget =
    kSettingSample | kSettingChannel | kSettingLoop | kSettingKey | kSettingQuality;
constexpr unsigned kJovTarget =
    kSettingSample | kSettingExt | kSettingPhrases | kSettingKey | kSettingQuality;
constexpr unsigned kWavPage = kSettingBits | kSettingChannels | kSettingRate;
constexpr unsigned kStreamToWav = kSettingRender | kSettingKey;

constexpr std::array<CliRoute, 9> kRoutes{{
    {"wav", "voq", kSourceWav, "VOQ", kVoqTarget, /*pipeline=*/true, "voq"},
    {"wav", "jov", kSourceWav, "JOV", kJovTarget, /*pipeline=*/true, nullptr},
    {"mp3", "wav", kSourceMp3, "WAV", kWavPage, /*pipeline=*/true, "wav"},
    {"mp3", "voq", kSourceMp3, "VOQ", kVoqTarget, /*pipeline=*/true, "voq"},
    {"mp3", "jov", kSourceMp3, "JOV", kJovTarget, /*pipeline=*/true, nullptr},
    {"voq", "wav", kSourceVoq, "WAV", kStreamToWav, /*pipeline=*/false, "wav"},
    {"voq", "jov", kSourceVoq, "JOV", kSettingExt, /*pipeline=*/false, nullptr},
    {"jov", "wav", kSourceJov, "WAV", kStreamToWav | kSettingStreams, /*pipeline=*/false, "wav"},
    {"jov", "voq", kSourceJov, "VOQ", kSettingStreams | kSettingKey, /*pipeline=*/false, "voq"},
}};

// The "Loop:" list's items as --loop names them.
constexpr std::array<const char*, 3> kLoopChoices{"none", "whole", "source"};
static_assert(kLoopNone == 0 && kLoopWhole == 1 && kLoopSource == 2);

std::optional<int> LoopChoice(const QString& text) {
    for (std::size_t i = 0; i < kLoopChoices.size(); ++i)
        if (text.compare(QLatin1StringView(kLoopChoices[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return std::nullopt;
}

// The key from the first line of `path` (its line end not included); empty with `error` set
// when the file cannot be read or the key does not have 3 to 254 characters. The key itself
// never goes into a message.
QString ReadKeyFile(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the key file \"%1\": %2").arg(path, file.errorString());
        return {};
    }
    QByteArray line = file.readLine(1024);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// What is wrong with a key of `where`, or empty.
QString KeyLengthError(const QString& key, const QString& where) {
    if (key.toUtf8().size() >= 3 && key.toUtf8().size() <= 254) return {};
    return QStringLiteral("the key in %1 is too %2 (3 to 254 characters)")
        .arg(where, key.toUtf8().size() < 3 ? QStringLiteral("short") : QStringLiteral("long"));
}

// The values of a list setting in the order of the window's list, so the position of a
// value is the item index the job reads.
struct ListSetting {
    const char* option;
    unsigned bit;
    std::array<const char*, 9> values; // nullptr after the last
};

constexpr std::array<ListSetting, 8> kLists{{
    {"--sample",
     kSettingSample,
     {"default", "8000", "12000", "16000", "24000", "32000", "44100", "48000", "96000"}},
    {"--channel", kSettingChannel, {"default", "left", "right", "exchange", "mono"}},
    {"--bits", kSettingBits, {"8", "16", "24", "32", "float"}},
    {"--channels", kSettingChannels, {"mono", "stereo"}},
    {"--rate", kSettingRate, {"8000", "16000", "24000", "32000", "44100", "48000", "96000"}},
    {"--ext", kSettingExt, {"jov", "bin"}},
    {"--streams", kSettingStreams, {"first", "each", "tracks"}},
    {"--quality", kSettingQuality, {"standard", "high"}},
}};
static_assert(kQualityStandard == 0 && kQualityHigh == 1);

// The most seconds --phrases takes: an hour per phrase is more than any game plays at once.
constexpr int kMaxPhraseSeconds = 3600;

QString RouteName(const CliRoute& route) {
    return QString::fromLatin1(route.from).toUpper() + QStringLiteral(" to ") +
           QString::fromLatin1(route.to).toUpper();
}

QString Choices(const ListSetting& list) {
    QStringList values;
    for (const char* value : list.values)
        if (value != nullptr) values.append(QString::fromLatin1(value));
    return values.join(QStringLiteral(", "));
}

std::optional<int> IndexOf(const ListSetting& list, const QString& value) {
    for (std::size_t i = 0; i < list.values.size() && list.values[i] != nullptr; ++i)
        if (value.compare(QLatin1StringView(list.values[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return std::nullopt;
}

const ListSetting* FindList(const QString& option) {
    for (const ListSetting& list : kLists)
        if (option == QLatin1StringView(list.option)) return &list;
    return nullptr;
}

bool IsKind(const QString& kind) {
    for (const char* known : {"wav", "mp3", "voq", "jov"})
        if (kind.compare(QLatin1StringView(known), Qt::CaseInsensitive) == 0) return true;
    return false;
}

ParsedCommandLine Fail(const QString& error) {
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Error;
    parsed.error = error;
    return parsed;
}

} // namespace

const CliRoute* FindRoute(const QString& from, const QString& to) {
    for (const CliRoute& route : kRoutes)
        if (from.compare(QLatin1StringView(route.from), Qt::CaseInsensitive) == 0 &&
            to.compare(QLatin1StringView(route.to), Qt::CaseInsensitive) == 0)
            return &route;
    return nullptr;
}

QString OutputExtension(const CliOptions& options) {
    return options.route->extension != nullptr ? QString::fromLatin1(options.route->extension)
                                               : options.settings.jovExtension.toLower();
}

ParsedCommandLine ParseCommandLine(const QStringList& arguments, int processors) {
    ParsedCommandLine parsed;
    CliOptions& options = parsed.options;
    options.jobs = std::clamp(processors, 1, kMaxJobs);
    QString from, to, destination;
    bool useSource = false, overwrite = false, skipExisting = false, probe = false;
    unsigned given = 0;
    std::array<QString, kSettingCount>
        firstGiven; // the option as typed, by setting bit, for the refusal text
    const auto note = [&](unsigned bit, const QString& name) {
        if ((given & bit) == 0) firstGiven[static_cast<std::size_t>(std::countr_zero(bit))] = name;
        given |= bit;
    };
    QString keyFile;
    bool fadeGiven = false;
    QStringList files;

    for (qsizetype at = 0; at < arguments.size(); ++at) {
        const QString& argument = arguments[at];
        if (argument == QLatin1StringView("--")) {
            files += arguments.mid(at + 1);
            break;
        }
        if (!argument.startsWith(u'-') || argument == QLatin1StringView("-")) {
            files.append(argument);
            continue;
        }
        QString name = argument;
        std::optional<QString> inlineValue;
        if (const qsizetype eq = argument.indexOf(u'=');
            argument.startsWith(QLatin1StringView("--")) && eq > 0) {
            name = argument.left(eq);
            inlineValue = argument.mid(eq + 1);
        }
        // A short option may carry its value joined to it (-j4), as option parsers take it.
        if (name.startsWith(QLatin1StringView("-j")) && name.size() > 2 &&
            !name.startsWith(QLatin1StringView("--"))) {
            inlineValue = name.mid(2);
            name = QStringLiteral("-j");
        }
        if (name == QLatin1StringView("-h")) name = QStringLiteral("--help");
        if (name == QLatin1StringView("-j")) name = QStringLiteral("--jobs");

        const auto flag = [&](bool& target) {
            if (inlineValue) return false;
            target = true;
            return true;
        };
        const auto value = [&]() -> std::optional<QString> {
            if (inlineValue) return inlineValue;
            if (at + 1 >= arguments.size()) return std::nullopt;
            return arguments[++at];
        };

        if (name == QLatin1StringView("--help") || name == QLatin1StringView("--version")) {
            if (inlineValue) return Fail(name + QStringLiteral(" takes no value"));
            parsed.action = name == QLatin1StringView("--help") ? ParsedCommandLine::Action::Help
                                                                : ParsedCommandLine::Action::Version;
            return parsed;
        }
        if (name == QLatin1StringView("--probe")) {
            if (!flag(probe)) return Fail(name + QStringLiteral(" takes no value"));
            continue;
        }
        if (name == QLatin1StringView("--log")) {
            const std::optional<QString> text = value();
            if (!text || (*text != QLatin1StringView("human") && *text != QLatin1StringView("json")))
                return Fail(QStringLiteral("--log takes human or json"));
            options.jsonLog = *text == QLatin1StringView("json");
            continue;
        }
        if (name == QLatin1StringView("--loop")) {
            // "--loop" alone is the whole file, as it always was; a choice may follow it.
            std::optional<int> choice = kLoopWhole;
            if (inlineValue) {
                choice = LoopChoice(*inlineValue);
            } else if (at + 1 < arguments.size() && LoopChoice(arguments[at + 1])) {
                choice = LoopChoice(arguments[++at]);
            }
            if (!choice)
                return Fail(
                    QStringLiteral("--loop takes none, whole or source, not \"%1\"").arg(*inlineValue));
            options.settings.voqLoopIndex = *choice;
            note(kSettingLoop, name);
            continue;
        }
        if (name == QLatin1StringView("--use-source-dir") || name == QLatin1StringView("--overwrite") ||
            name == QLatin1StringView("--skip-existing")) {
            bool& target = name == QLatin1StringView("--use-source-dir") ? useSource
                           : name == QLatin1StringView("--overwrite")    ? overwrite
                                                                         : skipExisting;
            if (!flag(target)) return Fail(name + QStringLiteral(" takes no value"));
            continue;
        }
        const bool known = name == QLatin1StringView("--from") || name == QLatin1StringView("--to") ||
                           name == QLatin1StringView("--dest") || name == QLatin1StringView("--jobs") ||
                           name == QLatin1StringView("--phrases") ||
                           name == QLatin1StringView("--render-loops") ||
                           name == QLatin1StringView("--fade") || name == QLatin1StringView("--key-file") ||
                           name == QLatin1StringView("--cutoff") || FindList(name) != nullptr;
        if (!known) return Fail(QStringLiteral("unknown option %1").arg(name));
        const std::optional<QString> text = value();
        if (!text) return Fail(name + QStringLiteral(" needs a value"));

        if (name == QLatin1StringView("--from") || name == QLatin1StringView("--to")) {
            if (!IsKind(*text))
                return Fail(QStringLiteral("%1 takes wav, mp3, voq or jov, not \"%2\"").arg(name, *text));
            (name == QLatin1StringView("--from") ? from : to) = text->toLower();
        } else if (name == QLatin1StringView("--dest")) {
            if (text->isEmpty()) return Fail(QStringLiteral("--dest needs a folder"));
            destination = *text;
        } else if (name == QLatin1StringView("--jobs") || name == QLatin1StringView("--render-loops")) {
            const bool jobs = name == QLatin1StringView("--jobs");
            const int most = jobs ? kMaxJobs : kMostLoopPasses;
            bool ok = false;
            const int count = text->toInt(&ok);
            if (!ok || count < 1 || count > most)
                return Fail(QStringLiteral("%1 takes a whole number from 1 to %2, not \"%3\"")
                                .arg(name)
                                .arg(most)
                                .arg(*text));
            if (jobs) {
                options.jobs = count;
            } else {
                options.settings.wavLoopPasses = count;
                note(kSettingRender, name);
            }
        } else if (name == QLatin1StringView("--fade")) {
            bool ok = false;
            const double seconds = text->toDouble(&ok);
            if (!ok || !(seconds >= 0) || seconds > kLongestFadeSeconds)
                return Fail(QStringLiteral("--fade takes seconds from 0 to %1, not \"%2\"")
                                .arg(kLongestFadeSeconds)
                                .arg(*text));
            options.settings.wavFadeSeconds = seconds;
            fadeGiven = true;
            note(kSettingRender, name);
        } else if (name == QLatin1StringView("--key-file")) {
            if (text->isEmpty()) return Fail(QStringLiteral("--key-file needs a file"));
            keyFile = *text;
            note(kSettingKey, name);
        } else if (name == QLatin1StringView("--cutoff")) {
            bool number = false;
            const uint hz = text->toUInt(&number);
            const bool digits = !text->isEmpty() && std::all_of(text->begin(), text->end(), [](QChar c) {
                return c >= u'0' && c <= u'9';
            });
            if (text->compare(QLatin1StringView("auto"), Qt::CaseInsensitive) == 0) {
                options.settings.encodeCutoff = QStringLiteral("auto");
            } else if (number && digits && hz <= 65535) {
                options.settings.encodeCutoff = QString::number(hz);
            } else {
                return Fail(
                    QStringLiteral("--cutoff takes auto or a number of Hz from 0 to 65535, not \"%1\"")
                        .arg(*text));
            }
            note(kSettingQuality, name);
        } else if (name == QLatin1StringView("--phrases")) {
            JobSettings& s = options.settings;
            bool number = false;
            const int seconds = text->toInt(&number);
            if (text->compare(QLatin1StringView("whole"), Qt::CaseInsensitive) == 0) {
                s.jovPhrasesIndex = kPhrasesWhole;
            } else if (text->compare(QLatin1StringView("markers"), Qt::CaseInsensitive) == 0) {
                s.jovPhrasesIndex = kPhrasesMarkers;
            } else if (number && seconds >= 1 && seconds <= kMaxPhraseSeconds) {
                s.jovPhrasesIndex = kPhrasesSeconds;
                s.jovPhraseSeconds = seconds;
            } else {
                return Fail(
                    QStringLiteral("--phrases takes whole, markers or a number of seconds from 1 to %1, "
                                   "not \"%2\"")
                        .arg(kMaxPhraseSeconds)
                        .arg(*text));
            }
            note(kSettingPhrases, name);
        } else {
            const ListSetting& list = *FindList(name);
            const std::optional<int> index = IndexOf(list, *text);
            if (!index)
                return Fail(QStringLiteral("%1 takes %2, not \"%3\"").arg(name, Choices(list), *text));
            note(list.bit, name);
            JobSettings& s = options.settings;
            if (list.bit == kSettingSample) s.voqSampleIndex = s.jovSampleIndex = *index;
            if (list.bit == kSettingChannel) s.voqChannelIndex = *index;
            if (list.bit == kSettingBits) s.wavBitIndex = *index;
            if (list.bit == kSettingChannels) s.wavChannelIndex = *index;
            if (list.bit == kSettingRate) s.wavRateIndex = *index;
            if (list.bit == kSettingExt) s.jovExtension = text->toUpper();
            if (list.bit == kSettingStreams) s.jovStreamsIndex = *index;
            if (list.bit == kSettingQuality) s.voqQualityIndex = s.jovQualityIndex = *index;
        }
    }

    if (probe) {
        // What the information panel knows of each file; no route, no outputs.
        if (!from.isEmpty() || !to.isEmpty() || given != 0 || !destination.isEmpty() || useSource)
            return Fail(
                QStringLiteral("--probe reads files only: it takes no route, setting or destination"));
        if (files.isEmpty()) return Fail(QStringLiteral("no files to probe"));
        for (const QString& file : std::as_const(files))
            options.settings.files.append(QFileInfo(file).absoluteFilePath());
        parsed.action = ParsedCommandLine::Action::Probe;
        return parsed;
    }
    if (from.isEmpty() || to.isEmpty()) return Fail(QStringLiteral("--from and --to name the route"));
    options.route = FindRoute(from, to);
    if (options.route == nullptr) {
        QStringList names;
        for (const CliRoute& route : kRoutes)
            names.append(RouteName(route));
        return Fail(QStringLiteral("there is no route from %1 to %2; the routes are %3")
                        .arg(from.toUpper(), to.toUpper(), names.join(QStringLiteral(", "))));
    }
    if (const unsigned unread = given & ~options.route->settings; unread != 0)
        return Fail(QStringLiteral("the route %1 does not read %2")
                        .arg(RouteName(*options.route),
                             firstGiven[static_cast<std::size_t>(std::countr_zero(unread))]));
    if (fadeGiven && options.settings.wavLoopPasses == 0)
        return Fail(QStringLiteral("--fade needs --render-loops N: the fade follows the loop played out"));
    // The key comes from a file or the environment, never from the command line, which every
    // local user can read.
    if (!keyFile.isEmpty()) {
        QString error;
        options.settings.key = ReadKeyFile(keyFile, error);
        if (!error.isEmpty()) return Fail(error);
        if (const QString wrong = KeyLengthError(options.settings.key, u'"' + keyFile + u'"');
            !wrong.isEmpty())
            return Fail(wrong);
    } else if ((options.route->settings & kSettingKey) != 0 && qEnvironmentVariableIsSet("SONDREL_KEY")) {
        options.settings.key = qEnvironmentVariable("SONDREL_KEY");
        parsed.keyFromEnvironment = true;
        if (const QString wrong = KeyLengthError(options.settings.key, QStringLiteral("SONDREL_KEY"));
            !wrong.isEmpty())
            return Fail(wrong);
    }
    const JobSettings& chosen = options.settings;
    if (chosen.jovStreamsIndex == kStreamsTracks && options.route->targetText != QLatin1StringView("WAV"))
        return Fail(
            QStringLiteral("--streams tracks joins phrases into WAVE files: the route %1 takes first or each")
                .arg(RouteName(*options.route)));
    if (chosen.jovPhrasesIndex == kPhrasesMarkers && options.route->sourceIndex == kSourceMp3)
        return Fail(
            QStringLiteral("an MP3 file holds no markers: the route %1 takes --phrases whole or a number of "
                           "seconds")
                .arg(RouteName(*options.route)));
    if (useSource == !destination.isEmpty())
        return Fail(useSource ? QStringLiteral("--dest and --use-source-dir exclude each other")
                              : QStringLiteral("give --dest DIR or --use-source-dir"));
    if (overwrite && skipExisting)
        return Fail(QStringLiteral("--overwrite and --skip-existing exclude each other"));
    if (files.isEmpty()) return Fail(QStringLiteral("no files to convert"));
    if (!useSource && !DirectoryExists(destination))
        return Fail(QStringLiteral("the destination folder \"%1\" does not exist!").arg(destination));

    JobSettings& s = options.settings;
    s.sourceIndex = options.route->sourceIndex;
    s.sourceText = QString::fromLatin1(options.route->from).toUpper();
    s.targetText = QString::fromLatin1(options.route->targetText);
    s.useSourceDirectory = useSource;
    s.destinationFolder =
        useSource ? QString() : WithTrailingBackslash(QFileInfo(destination).absoluteFilePath());
    // Absolute, because one tool runs in the temporary folder and would miss a relative path.
    for (const QString& file : std::as_const(files))
        s.files.append(QFileInfo(file).absoluteFilePath());
    options.existing = overwrite      ? Existing::Overwrite
                       : skipExisting ? Existing::Skip
                                      : Existing::KeepAndTell;
    parsed.action = ParsedCommandLine::Action::Run;
    return parsed;
}

QString HelpText() {
    return QStringLiteral(
        "Usage: sondrel-cli --from KIND --to KIND [settings] (--dest DIR | --use-source-dir)\n"
        "                   [--jobs N] [--overwrite | --skip-existing] [--log json] FILE...\n"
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
        "                     8000, 12000, 16000, 24000, 32000, 44100, 48000 or 96000\n"
        "  --channel WHICH    to voq: default, left, right, exchange (left and right swapped)\n"
        "                     or mono (left and right mixed)\n"
        "  --loop [WHICH]     to voq: none, whole (the whole file is one loop; also --loop alone)\n"
        "                     or source (default: the loop the source file carries, if any)\n"
        "  --rate RATE        mp3 to wav: 8000, 16000, 24000, 32000, 44100 (default), 48000\n"
        "                     or 96000\n"
        "  --channels WHICH   mp3 to wav: mono or stereo (default)\n"
        "  --bits N           mp3 to wav: 8, 16 (default), 24, 32 or float\n"
        "  --ext EXT          to jov: jov (default) or bin, the extension of the container\n"
        "  --quality WHICH    to voq, wav and mp3 to jov: standard (default) or high (a search for\n"
        "                     less noise in the same format; several times slower)\n"
        "  --cutoff HZ        to voq, wav and mp3 to jov: the streams' predictor cutoff, 0 to 65535\n"
        "                     (default 500), or auto (the one that suits each stream best)\n"
        "  --phrases HOW      wav to jov, mp3 to jov: whole (default, one phrase), markers (cut\n"
        "                     at the source's cue points and loops; wav only) or SECONDS (a\n"
        "                     phrase every SECONDS seconds)\n"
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
