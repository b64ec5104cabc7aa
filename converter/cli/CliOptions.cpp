#include "CliOptions.h"

#include "Funktionen.h"

#include <QFileInfo>

#include <array>
#include <bit>
#include <optional>

namespace sondrel::cli {

namespace {

constexpr unsigned kVoqTarget = kSettingSample | kSettingChannel | kSettingLoop;
constexpr unsigned kJovTarget = kSettingSample | kSettingExt;
constexpr unsigned kWavPage = kSettingBits | kSettingChannels | kSettingRate;

constexpr std::array<CliRoute, 9> kRoutes{{
    {"wav", "voq", kSourceWav, "VOQ", kVoqTarget, /*pipeline=*/true, "voq"},
    {"wav", "jov", kSourceWav, "JOV", kJovTarget, /*pipeline=*/true, nullptr},
    {"mp3", "wav", kSourceMp3, "WAV", kWavPage, /*pipeline=*/true, "wav"},
    {"mp3", "voq", kSourceMp3, "VOQ", kVoqTarget, /*pipeline=*/true, "voq"},
    {"mp3", "jov", kSourceMp3, "JOV", kJovTarget, /*pipeline=*/true, nullptr},
    {"voq", "wav", kSourceVoq, "WAV", 0, /*pipeline=*/false, "wav"},
    {"voq", "jov", kSourceVoq, "JOV", kSettingExt, /*pipeline=*/false, nullptr},
    {"jov", "wav", kSourceJov, "WAV", 0, /*pipeline=*/false, "wav"},
    {"jov", "voq", kSourceJov, "VOQ", 0, /*pipeline=*/false, "voq"},
}};

// The values of a list setting in the order of the window's list, so the position of a
// value is the item index the job reads.
struct ListSetting {
    const char* option;
    unsigned bit;
    std::array<const char*, 9> values; // nullptr after the last
};

constexpr std::array<ListSetting, 6> kLists{{
    {"--sample",
     kSettingSample,
     {"default", "8000", "12000", "16000", "24000", "32000", "44100", "48000", "96000"}},
    {"--channel", kSettingChannel, {"default", "left", "right", "exchange", "mono"}},
    {"--bits", kSettingBits, {"8", "16", "24", "32", "float"}},
    {"--channels", kSettingChannels, {"mono", "stereo"}},
    {"--rate", kSettingRate, {"8000", "16000", "24000", "32000", "44100", "48000", "96000"}},
    {"--ext", kSettingExt, {"jov", "bin"}},
}};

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
    bool useSource = false, overwrite = false, skipExisting = false;
    unsigned given = 0;
    std::array<QString, 8> firstGiven; // the option as typed, by setting bit, for the refusal text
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
        if (name == QLatin1StringView("--loop") || name == QLatin1StringView("--use-source-dir") ||
            name == QLatin1StringView("--overwrite") || name == QLatin1StringView("--skip-existing")) {
            bool& target = name == QLatin1StringView("--loop")             ? options.settings.voqLoop
                           : name == QLatin1StringView("--use-source-dir") ? useSource
                           : name == QLatin1StringView("--overwrite")      ? overwrite
                                                                           : skipExisting;
            if (!flag(target)) return Fail(name + QStringLiteral(" takes no value"));
            if (name == QLatin1StringView("--loop")) {
                given |= kSettingLoop;
                firstGiven[std::countr_zero(kSettingLoop)] = name;
            }
            continue;
        }
        const bool known = name == QLatin1StringView("--from") || name == QLatin1StringView("--to") ||
                           name == QLatin1StringView("--dest") || name == QLatin1StringView("--jobs") ||
                           FindList(name) != nullptr;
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
        } else if (name == QLatin1StringView("--jobs")) {
            bool ok = false;
            const int jobs = text->toInt(&ok);
            if (!ok || jobs < 1 || jobs > kMaxJobs)
                return Fail(QStringLiteral("--jobs takes a whole number from 1 to %1, not \"%2\"")
                                .arg(kMaxJobs)
                                .arg(*text));
            options.jobs = jobs;
        } else {
            const ListSetting& list = *FindList(name);
            const std::optional<int> index = IndexOf(list, *text);
            if (!index)
                return Fail(QStringLiteral("%1 takes %2, not \"%3\"").arg(name, Choices(list), *text));
            given |= list.bit;
            firstGiven[static_cast<std::size_t>(std::countr_zero(list.bit))] = name;
            JobSettings& s = options.settings;
            if (list.bit == kSettingSample) s.voqSampleIndex = s.jovSampleIndex = *index;
            if (list.bit == kSettingChannel) s.voqChannelIndex = *index;
            if (list.bit == kSettingBits) s.wavBitIndex = *index;
            if (list.bit == kSettingChannels) s.wavChannelIndex = *index;
            if (list.bit == kSettingRate) s.wavRateIndex = *index;
            if (list.bit == kSettingExt) s.jovExtension = text->toUpper();
        }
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
        "                   [--jobs N] [--overwrite | --skip-existing] FILE...\n"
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
        "  --loop             to voq: the whole file is one loop\n"
        "  --rate RATE        mp3 to wav: 8000, 16000, 24000, 32000, 44100 (default), 48000\n"
        "                     or 96000\n"
        "  --channels WHICH   mp3 to wav: mono or stereo (default)\n"
        "  --bits N           mp3 to wav: 8, 16 (default), 24, 32 or float\n"
        "  --ext EXT          to jov: jov (default) or bin, the extension of the container\n"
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
