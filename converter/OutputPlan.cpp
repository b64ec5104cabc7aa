/*
 * Works out which output paths a job's sources lead to and which sources must not run because an
 * output is their own source file or is claimed by an earlier file. The constructor does all the
 * work: it finds the route, builds the paths with the helpers here and records a path list and a
 * problem text per source. It reads the disk, file identities and container headers, but writes
 * nothing. Problem and Outputs then only look up that stored result by source index.
 */
#include "OutputPlan.h"

#include "Funktionen.h"
#include "SettingsTable.h"
#include "StreamSummary.h"
#include "ToolCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

#include <algorithm>

namespace sondrel {

namespace {

QString Quoted(const QString& text) {
    return u'"' + text + u'"';
}

// One name for one file whatever way a path reaches it: the folder resolved (links, "..")
// where it exists.
QString IdentityOf(const QString& path) {
    const QFileInfo info(path);
    // Only the folder is resolved, so the output itself need not exist yet: with /a/link leading
    // to /b, /a/link/x.voq becomes /b/x.voq. A folder that does not exist has no canonical path,
    // and the path is then only tidied as text.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + u'/' + info.fileName();
}

// Compares device and inode, so a symbolic or hard link to the source counts as the source. An
// output that does not exist yet fails its stat and is never the same file.
bool SameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(NameBytes(a).constData(), &sa) == 0 && ::stat(NameBytes(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// What the route writes for one source; a container whose header cannot be read writes at
// most its one output name (its job fails when it splits it).
QStringList OutputsOf(const JobSettings& settings, const Route& route, const QString& source,
                      const QString& named, const QString& folder) {
    // Names are built from named, while the header further down is read from source; the two paths
    // may differ.
    const QString fileName = QFileInfo(named).fileName();
    const QString extension =
        route.extension != nullptr ? QString::fromLatin1(route.extension) : settings.jovExtension.toLower();
    const QString outputName = ChangeExtension(fileName, extension);
    const QString outputPath = folder + outputName;
    const int streams = ValueAt(kStreamsList, settings.jovStreamsIndex);
    const bool fromJov = route.id == RouteId::JovToWav || route.id == RouteId::JovToVoq;
    if (!fromJov || streams == kStreamsFirst) return {outputPath};
    JovSummary summary;
    try {
        summary = ReadJovSummary(source);
    } catch (const FileError&) {
        return {outputPath};
    }
    QStringList outputs;
    if (route.id == RouteId::JovToWav && streams == kStreamsTracks) {
        // A single track keeps the plain output name; only two or more get numbers.
        if (summary.tracks == 1) return {outputPath};
        for (int t = 0; t < summary.tracks; ++t)
            outputs.append(TrackOutputPath(folder, outputName, t));
        return outputs;
    }
    // A VOQ target writes every stream for "tracks" too.
    for (int t = 0; t < summary.tracks; ++t)
        for (int p = 0; p < summary.phrases; ++p)
            outputs.append(StreamOutputPath(folder, fileName, t, p, extension));
    return outputs;
}

} // namespace

QString StreamOutputPath(const QString& folder, const QString& containerName, int track, int phrase,
                         const QString& extension) {
    return WithTrailingBackslash(folder) + StreamNameBase(containerName) + StreamNumber(track, phrase) +
           u'.' + extension;
}

// The four characters dropped are the ".wav" of outputName: "song.wav" and track 3 give
// "song03.wav".
QString TrackOutputPath(const QString& folder, const QString& outputName, int track) {
    return WithTrailingBackslash(folder) + DropLastChars(outputName, 4) +
           QString::asprintf("%02d.wav", track);
}

// A combine name has no effect on any other route.
bool CombinesFiles(const JobSettings& settings) {
    const Route* route = FindRoute(settings.sourceIndex, settings.targetText);
    return !settings.combineName.isEmpty() && route != nullptr &&
           (route->id == RouteId::WavToJov || route->id == RouteId::Mp3ToJov);
}

// Without a slash, and being neither "." nor "..", the name cannot lead out of the folder it is
// appended to.
bool IsCombineName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1StringView(".") &&
           name != QLatin1StringView("..") && std::none_of(name.begin(), name.end(), [](QChar c) {
               return c.category() == QChar::Other_Control;
           });
}

// An extension already typed is kept in its own case: with "jov" set, "Set.JOV" stays, while
// "Set.v2" becomes "Set.v2.jov".
QString CombinedOutputName(const JobSettings& settings) {
    const QString extension = u'.' + settings.jovExtension.toLower();
    return settings.combineName.endsWith(extension, Qt::CaseInsensitive) ? settings.combineName
                                                                         : settings.combineName + extension;
}

// Counting comes first, since a name's first holder must also know of later ones: /a/x.mp3,
// /b/x.mp3 and /b/y.mp3 show as two full paths and "y.mp3".
QStringList ShownNames(const QStringList& files) {
    QHash<QString, int> count;
    for (const QString& file : files)
        ++count[QFileInfo(file).fileName()];
    QStringList shown;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        shown.append(count.value(name) > 1 ? file : name);
    }
    return shown;
}

OutputPlan::OutputPlan(const JobSettings& settings, const QString& destination) {
    // Sized before the early returns, so every source has an entry, if an empty one.
    files_.resize(static_cast<std::size_t>(settings.files.size()));
    const Route* route = FindRoute(settings.sourceIndex, settings.targetText);
    if (route == nullptr) return;
    if (CombinesFiles(settings)) {
        if (files_.empty()) return;
        // One output for all: beside the first source with "Use source directory".
        const QString folder = settings.useSourceDirectory
                                   ? WithTrailingBackslash(QFileInfo(NamedSource(settings, 0)).absolutePath())
                                   : WithTrailingBackslash(destination);
        // The first entry stands for the whole container; the entries of the other sources stay
        // empty.
        File& container = files_.front();
        container.outputs = {folder + CombinedOutputName(settings)};
        // The container must not replace any of its sources; the loop ends at the first one it
        // would.
        for (int i = 0; i < static_cast<int>(settings.files.size()) && container.problem.isEmpty(); ++i)
            if (SameFile(container.outputs.front(), settings.files.at(i)))
                container.problem = u' ' + Quoted(CombinedOutputName(settings)) +
                                    QStringLiteral(" could not be converted! (its output ") +
                                    Quoted(container.outputs.front()) + QStringLiteral(" is the source ") +
                                    Quoted(NamedSource(settings, i)) + u')';
        return;
    }
    QHash<QString, int> writer; // output identity -> the file that writes it
    // Given names are used only when there is one per file, which keeps shown.at(i) below in
    // range.
    const QStringList shown = settings.shownNames.size() == settings.files.size()
                                  ? settings.shownNames
                                  : ShownNames(settings.files);
    for (int i = 0; i < static_cast<int>(settings.files.size()); ++i) {
        const QString& source = settings.files.at(i);
        if (!SourceProblem(source).isEmpty()) continue; // it writes nothing; its own line says why
        File& file = files_[static_cast<std::size_t>(i)];
        const QString named = NamedSource(settings, i);
        const QString folder = settings.useSourceDirectory
                                   ? WithTrailingBackslash(QFileInfo(named).absolutePath())
                                   : WithTrailingBackslash(destination);
        file.outputs = OutputsOf(settings, *route, source, named, folder);
        const QString lead = u' ' + Quoted(shown.at(i)) + QStringLiteral(" could not be converted! (");
        // Collected first and claimed only once every output has passed. Otherwise a container
        // stopped at its third output would already hold the first two and block later files.
        QStringList identities;
        for (const QString& output : std::as_const(file.outputs)) {
            if (SameFile(output, source)) {
                file.problem = lead + QStringLiteral("its output ") + Quoted(output) +
                               QStringLiteral(" is the source itself)");
                break;
            }
            const QString identity = IdentityOf(output);
            // The earlier file in the list wins: if files 0 and 1 both lead to /out/x.voq, file 0
            // keeps it and file 1 gets the problem.
            if (const auto earlier = writer.constFind(identity); earlier != writer.constEnd()) {
                file.problem = lead + QStringLiteral("it would write ") + Quoted(output) +
                               QStringLiteral(", which ") + Quoted(NamedSource(settings, earlier.value())) +
                               QStringLiteral(" writes in this run)");
                break;
            }
            identities.append(identity);
        }
        // A file that does not run claims nothing.
        if (!file.problem.isEmpty()) continue;
        for (const QString& identity : std::as_const(identities))
            writer.insert(identity, i);
    }
}

// An index out of range gives the same empty text as a file without a problem.
QString OutputPlan::Problem(int index) const {
    return index >= 0 && index < static_cast<int>(files_.size())
               ? files_[static_cast<std::size_t>(index)].problem
               : QString();
}

// A file with a problem still lists its planned paths, so a filled list does not mean that it may
// run. The reference points into the plan and must not outlive it.
const QStringList& OutputPlan::Outputs(int index) const {
    static const QStringList none;
    return index >= 0 && index < static_cast<int>(files_.size())
               ? files_[static_cast<std::size_t>(index)].outputs
               : none;
}

} // namespace sondrel
