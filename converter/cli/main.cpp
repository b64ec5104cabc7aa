// sondrel-cli: the converter's nine routes from a terminal or a script, several files at once.
#include "BatchRun.h"
#include "CliOptions.h"
#include "Console.h"
#include "Descriptors.h"
#include "FileProbe.h"
#include "Funktionen.h"
#include "LongPaths.h"
#include "OutputFile.h"
#include "TempFolder.h"
#include "ToolFolder.h"
#include "platform/os/standard_descriptors.h"
#include "sondrel/version.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

sondrel::cli::RunSignals gSignals;
int gWakeFd = -1;

void WakeRun() {
    if (gWakeFd >= 0) {
        const char byte = 1;
        (void)!::write(gWakeFd, &byte, 1);
    }
}

// A reader that stops reading the log (a pipe into head) must not end the run half-way with
// tools still running: writes then fail with EPIPE and the files are still converted. A
// handler, not SIG_IGN, so the tools start with the default again.
extern "C" void OnBrokenPipe(int) {}

extern "C" void OnInterrupt(int) {
    const int saved = errno;
    gSignals.interrupts.fetch_add(1);
    WakeRun();
    errno = saved;
}

// The tools run in process groups of their own, so a stop of the front end must stop them.
extern "C" void OnTerminate(int) {
    const int saved = errno;
    gSignals.terminate.store(true);
    WakeRun();
    errno = saved;
}

// --probe: what the information panel knows of each file, as text or one JSON object a
// file; status 1 when a file could not be read.
int Probe(const sondrel::cli::CliOptions& options) {
    int status = sondrel::cli::kExitConverted;
    bool first = true;
    std::optional<QTemporaryDir> links; // for names that are not UTF-8
    int linked = 0;
    for (const QString& file : options.settings.files) {
        QString read = file;
        if (sondrel::HasKeptBytes(file)) {
            if (!links) links.emplace();
            const QString link =
                links->isValid() ? sondrel::cli::CleanLink(file, links->path() + u'/', ++linked) : QString();
            if (!link.isEmpty()) read = link;
        }
        sondrel::FileProbe probe = sondrel::ProbeFile(read);
        probe.path = file;
        if (!probe.Readable()) status = sondrel::cli::kExitNotAll;
        QJsonObject json = sondrel::ProbeJson(probe);
        json[QStringLiteral("file")] = sondrel::KeptBytesShown(file);
        QByteArray text = options.jsonLog ? QJsonDocument(json).toJson(QJsonDocument::Compact)
                                          : sondrel::ProbeText(probe).toUtf8();
        if (!options.jsonLog && !first) std::fputc('\n', stdout);
        first = false;
        text += '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    }
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything is opened: a closed 1 would make the first file opened the report.
    if (!sondrel::os::OpenStandardDescriptors()) return 1;
    using namespace sondrel;
    using namespace sondrel::cli;
    // Before anything opens a file: every file converted at once holds several.
    const int descriptors = RaiseDescriptorLimit();
    // From the bytes, before Qt turns a name that is not UTF-8 into one that names no file.
    QStringList arguments;
    for (int k = 1; k < argc; ++k)
        arguments.append(NameFromBytes(QByteArray(argv[k])));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sondrel"));

    const ParsedCommandLine parsed = ParseCommandLine(arguments, QThread::idealThreadCount());
    switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return kExitConverted;
    case ParsedCommandLine::Action::Version:
        std::printf("sondrel-cli %s\n", sondrel::kVersion);
        return kExitConverted;
    case ParsedCommandLine::Action::Error:
        std::fprintf(stderr, "sondrel-cli: %s\nTry 'sondrel-cli --help'.\n",
                     PrintableText(parsed.error).toUtf8().constData());
        return kExitUsage;
    case ParsedCommandLine::Action::Probe:
        return Probe(parsed.options);
    case ParsedCommandLine::Action::ListPresets: {
        QStringList problems;
        for (const Preset& preset : AllPresets(&problems))
            std::printf("%s\n", preset.name.toUtf8().constData());
        for (const QString& problem : problems)
            std::fprintf(stderr, "sondrel-cli: %s\n", problem.toUtf8().constData());
        return problems.isEmpty() ? kExitConverted : kExitNotAll;
    }
    case ParsedCommandLine::Action::SavePreset:
    case ParsedCommandLine::Action::Run:
        break;
    }
    if (parsed.presetToSave) {
        if (const QString error = SavePreset(*parsed.presetToSave); !error.isEmpty()) {
            std::fprintf(stderr, "sondrel-cli: %s\n", error.toUtf8().constData());
            return kExitNotAll;
        }
        std::fprintf(parsed.options.jsonLog ? stderr : stdout, "sondrel-cli: preset \"%s\" saved\n",
                     parsed.presetToSave->name.toUtf8().constData());
        if (parsed.action == ParsedCommandLine::Action::SavePreset) return kExitConverted;
    }

    Console console(stdout, stderr, ::isatty(STDERR_FILENO) == 1);
    console.SetRecordsOnly(parsed.options.jsonLog);
    CliOptions options = parsed.options;
    // More files at once than the open-file limit holds would fail files (or the event loop).
    const int wanted = std::min(options.jobs, static_cast<int>(options.settings.files.size()));
    if (const int fitted = JobsForDescriptors(wanted, descriptors); fitted < wanted) {
        console.Message(
            QStringLiteral("sondrel-cli: %1 file%2 at once instead of %3: only %4 files may be open "
                           "(ulimit -n)")
                .arg(fitted)
                .arg(fitted == 1 ? "" : "s")
                .arg(wanted)
                .arg(descriptors));
        options.jobs = fitted;
    }
    for (const QString& warning : parsed.warnings)
        console.Message(QStringLiteral("sondrel-cli: ") + warning);
    // A key set for other runs would otherwise scramble new streams without a word.
    if (parsed.keyFromEnvironment)
        console.Message(QStringLiteral("sondrel-cli: the key is taken from SONDREL_KEY"));
    WakePipe wake;
    if (!wake.Valid()) {
        console.Message(QStringLiteral("sondrel-cli: no pipe for the run's wake-ups: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kExitNotAll;
    }
    gWakeFd = wake.WriteFd();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = OnBrokenPipe;
    sigaction(SIGPIPE, &action, nullptr);
    ReportFileSizeLimitAsError();

    const QString base = TempFolder::DefaultBase();
    (void)TempFolder::RemoveStale(base);
    TempFolder temp(base);
    if (!temp.Create()) {
        console.Message(
            QStringLiteral("sondrel-cli: the temporary folder could not be created in \"%1\"! (%2)")
                .arg(base, temp.Error()));
        return kExitNotAll;
    }

    JobPaths paths;
    paths.programFolder = QCoreApplication::applicationDirPath() + u'/';
    paths.toolFolder = ToolFolderFor(paths.programFolder);
    paths.tempFolder = temp.Path();
    BatchRun run(options, paths, console, wake, gSignals);
    const int status = run.Run();
    temp.Remove();
    return status;
}
