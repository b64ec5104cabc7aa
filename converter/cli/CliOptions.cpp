#include "CliOptions.h"

#include "Funktionen.h"

#include <QFileInfo>

#include <bit>
#include <optional>

namespace sondrel::cli {

namespace {

// What the options gather before the route is known.
struct Gathered {
    explicit Gathered(CliOptions& o) : options(o) {}
    CliOptions& options;
    QString from, to, destination;
    bool useSource = false, overwrite = false, skipExisting = false;
    std::optional<ParsedCommandLine::Action> finish; // --help and --version end the parse
};

// One option of the command line. A list option takes one of its list's spellings and
// stores the index of the item in its field; an option with a setting bit is refused on a
// route that does not read it. apply, where there is one, does the rest and returns the
// refusal, or an empty text.
struct Option {
    const char* name;  // "--sample"; takes "--name VALUE" and "--name=VALUE"
    const char* alias; // "-j": takes "-j VALUE" and "-jVALUE"; nullptr for none
    bool takesValue;
    unsigned setting;        // kSetting bit, 0 for none
    const ListSetting* list; // the values of a list option, nullptr for a free value
    int JobSettings::*field; // where a list option puts the index of its item
    QString (*apply)(Gathered& g, const QString& value, int index);
};

QString Kind(const char* option, const QString& value, QString* kind) {
    for (const SourceInfo& source : kSources) {
        if (value.compare(QLatin1StringView(source.cli), Qt::CaseInsensitive) == 0) {
            *kind = value.toLower();
            return {};
        }
    }
    return QStringLiteral("%1 takes wav, mp3, voq or jov, not \"%2\"").arg(QLatin1StringView(option), value);
}

QString SetFlag(bool* flag) {
    *flag = true;
    return {};
}

const Option kOptions[] = {
    {"--from", nullptr, true, 0, nullptr, nullptr,
     [](Gathered& g, const QString& v, int) { return Kind("--from", v, &g.from); }},
    {"--to", nullptr, true, 0, nullptr, nullptr,
     [](Gathered& g, const QString& v, int) { return Kind("--to", v, &g.to); }},
    {"--sample", nullptr, true, kSettingSample, &kSampleList, &JobSettings::voqSampleIndex,
     [](Gathered& g, const QString&, int i) {
         g.options.settings.jovSampleIndex = i; // one rate for both target pages
         return QString();
     }},
    {"--channel", nullptr, true, kSettingChannel, &kVoqChannelList, &JobSettings::voqChannelIndex, nullptr},
    {"--loop", nullptr, false, kSettingLoop, nullptr, nullptr,
     [](Gathered& g, const QString&, int) { return SetFlag(&g.options.settings.voqLoop); }},
    {"--bits", nullptr, true, kSettingBits, &kWavBitList, &JobSettings::wavBitIndex, nullptr},
    {"--channels", nullptr, true, kSettingChannels, &kWavChannelList, &JobSettings::wavChannelIndex, nullptr},
    {"--rate", nullptr, true, kSettingRate, &kWavRateList, &JobSettings::wavRateIndex, nullptr},
    {"--ext", nullptr, true, kSettingExt, &kJovExtList, nullptr,
     [](Gathered& g, const QString&, int i) {
         g.options.settings.jovExtension = ItemTexts(kJovExtList).at(i);
         return QString();
     }},
    {"--dest", nullptr, true, 0, nullptr, nullptr,
     [](Gathered& g, const QString& v, int) {
         g.destination = v;
         return v.isEmpty() ? QStringLiteral("--dest needs a folder") : QString();
     }},
    {"--use-source-dir", nullptr, false, 0, nullptr, nullptr,
     [](Gathered& g, const QString&, int) { return SetFlag(&g.useSource); }},
    {"--overwrite", nullptr, false, 0, nullptr, nullptr,
     [](Gathered& g, const QString&, int) { return SetFlag(&g.overwrite); }},
    {"--skip-existing", nullptr, false, 0, nullptr, nullptr,
     [](Gathered& g, const QString&, int) { return SetFlag(&g.skipExisting); }},
    {"--jobs", "-j", true, 0, nullptr, nullptr,
     [](Gathered& g, const QString& v, int) {
         bool ok = false;
         const int jobs = v.toInt(&ok);
         if (!ok || jobs < 1 || jobs > kMaxJobs)
             return QStringLiteral("--jobs takes a whole number from 1 to %1, not \"%2\"")
                 .arg(kMaxJobs)
                 .arg(v);
         g.options.jobs = jobs;
         return QString();
     }},
    {"--help", "-h", false, 0, nullptr, nullptr,
     [](Gathered& g, const QString&, int) {
         g.finish = ParsedCommandLine::Action::Help;
         return QString();
     }},
    {"--version", nullptr, false, 0, nullptr, nullptr,
     [](Gathered& g, const QString&, int) {
         g.finish = ParsedCommandLine::Action::Version;
         return QString();
     }},
};

// The option an argument names, and the value written into the argument itself.
struct Named {
    const Option* option = nullptr;
    std::optional<QString> inlineValue;
};

Named Name(const QString& argument) {
    for (const Option& option : kOptions) {
        const QLatin1StringView name(option.name);
        if (argument == name) return {&option, std::nullopt};
        if (argument.startsWith(name) && argument.at(name.size()) == u'=')
            return {&option, argument.mid(name.size() + 1)};
        if (option.alias == nullptr) continue;
        const QLatin1StringView alias(option.alias);
        if (argument == alias) return {&option, std::nullopt};
        if (option.takesValue && argument.startsWith(alias)) return {&option, argument.mid(alias.size())};
    }
    return {};
}

const Option& OptionOf(unsigned setting) {
    for (const Option& option : kOptions)
        if (option.setting == setting) return option;
    Q_UNREACHABLE();
}

ParsedCommandLine Fail(const QString& error) {
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Error;
    parsed.error = error;
    return parsed;
}

} // namespace

const Route* RouteBySpelling(const QString& from, const QString& to) {
    for (const Route& route : kRoutes)
        if (from.compare(QLatin1StringView(kSources[static_cast<std::size_t>(route.source)].cli),
                         Qt::CaseInsensitive) == 0 &&
            to.compare(QLatin1StringView(route.target), Qt::CaseInsensitive) == 0)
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
    Gathered g(options);
    unsigned given = 0; // the kSetting bits of the options given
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
        const auto [option, inlineValue] = Name(argument);
        if (option == nullptr) {
            const qsizetype eq = argument.indexOf(u'=');
            const bool longForm = argument.startsWith(QLatin1StringView("--")) && eq > 0;
            return Fail(QStringLiteral("unknown option %1").arg(longForm ? argument.left(eq) : argument));
        }
        const QLatin1StringView name(option->name);
        QString value;
        if (!option->takesValue) {
            if (inlineValue) return Fail(name + QStringLiteral(" takes no value"));
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (at + 1 < arguments.size()) {
            value = arguments[++at];
        } else {
            return Fail(name + QStringLiteral(" needs a value"));
        }
        int index = -1;
        if (option->list != nullptr) {
            const std::optional<int> found = IndexOfSpelling(*option->list, value);
            if (!found)
                return Fail(
                    QStringLiteral("%1 takes %2, not \"%3\"").arg(name, Spellings(*option->list), value));
            index = *found;
        }
        if (option->field != nullptr) options.settings.*option->field = index;
        if (option->apply != nullptr) {
            if (const QString refusal = option->apply(g, value, index); !refusal.isEmpty())
                return Fail(refusal);
        }
        if (g.finish) {
            parsed.action = *g.finish;
            return parsed;
        }
        given |= option->setting;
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
    if (const unsigned unread = given & ~options.route->settings; unread != 0)
        return Fail(QStringLiteral("the route %1 does not read %2")
                        .arg(RouteName(*options.route),
                             QLatin1StringView(OptionOf(1u << std::countr_zero(unread)).name)));
    if (g.useSource == !g.destination.isEmpty())
        return Fail(g.useSource ? QStringLiteral("--dest and --use-source-dir exclude each other")
                                : QStringLiteral("give --dest DIR or --use-source-dir"));
    if (g.overwrite && g.skipExisting)
        return Fail(QStringLiteral("--overwrite and --skip-existing exclude each other"));
    if (files.isEmpty()) return Fail(QStringLiteral("no files to convert"));
    if (!g.useSource && !DirectoryExists(g.destination))
        return Fail(QStringLiteral("the destination folder \"%1\" does not exist!").arg(g.destination));

    JobSettings& s = options.settings;
    s.sourceIndex = options.route->source;
    s.sourceText = QLatin1StringView(kSources[static_cast<std::size_t>(options.route->source)].text);
    s.targetText = QLatin1StringView(options.route->target);
    s.useSourceDirectory = g.useSource;
    s.destinationFolder =
        g.useSource ? QString() : WithTrailingBackslash(QFileInfo(g.destination).absoluteFilePath());
    // Absolute, because one tool runs in the temporary folder and would miss a relative path.
    for (const QString& file : std::as_const(files))
        s.files.append(QFileInfo(file).absoluteFilePath());
    options.existing = g.overwrite      ? Existing::Overwrite
                       : g.skipExisting ? Existing::Skip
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
