// WAV2JOV: encodes the WAVE and AIFF files of a list, a track per file, into one JOV
// container, cut into phrases every N seconds, at the first file's markers, or not at
// all; then checks the written phrase table and corrects it where a phrase came out
// longer than the header's estimate.
//   wav2jov <input list file> <output file> [-sec=N | -a=N] [-marker] [-key=TEXT]
//           [-cuefile=FILE] [-loop=[T:]START-END] [-report=FILE]
// -loop gives a track's loop, which the stream of the phrase holding its start carries.
// -cuefile takes the markers from FILE instead of track 1, their positions converted from
// FILE's sample rate to track 1's: the converter passes the source of a resampled track 1.
// -report writes every stream's signal-to-noise figure to FILE (tools/common/quality_report.h).
#include "audio_input/audio_file.h"
#include "engine/encode_engine.h"
#include "jov/jov_fit.h"
#include "platform/os/standard_descriptors.h"
#include "runtime/player.h"
#include "tools/common/output_file.h"
#include "tools/common/outside_tool.h"
#include "tools/common/quality_report.h"
#include "tools/common/standard_options.h"
#include "tools/wav2jov/command_line.h"
#include "tools/wav2jov/marker_scan.h"
#include "tools/wav2jov/phrase_plan.h"
#include "tools/wav2jov/written_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace wav2jov;

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Wakes the progress loop as soon as the worker ends, so the run does not sit out the
// rest of a poll interval.
class WorkerEnd {
  public:
    static void OnEnd(void* self, std::int32_t) {
        auto* end = static_cast<WorkerEnd*>(self);
        {
            std::lock_guard<std::mutex> lock(end->mutex_);
            end->ended_ = true;
        }
        end->cv_.notify_all();
    }
    // Waits for the interval or the worker's end, whichever comes first.
    void WaitFor(std::chrono::milliseconds interval) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, interval, [this] { return ended_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A pipe or a device named as the output is opened by the engine and written into as it is
// (a FIFO without a reader is refused there instead of holding the run).
bool NamesPipeOrDevice(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// The list file or the input that a file written at `output` would take the place of, or null.
const std::string* InputAt(const std::string& output, const Settings& settings,
                           const std::vector<std::string>& paths) {
    if (outside_tool::OutputIsFile(output, settings.list_path)) return &settings.list_path;
    for (const std::string& path : paths) {
        if (outside_tool::OutputIsFile(output, path)) return &path;
    }
    return nullptr;
}

// Creates the file the engine writes: an unnamed one in the output's folder that takes the
// output's name only once it is whole and verified. False after printing why it cannot.
bool CreateOutput(engine::EncodeEngine& engine, const Settings& settings, outside_tool::OutputFile& output) {
    if (NamesPipeOrDevice(settings.output_path)) return true;
    int fd = -1;
    if (output.Create(settings.output_path, /*buffer_bytes=*/0, /*write_behind=*/false,
                      outside_tool::OutputFile::Naming::kUnnamed,
                      outside_tool::OutputFile::Access::kReadWrite)) {
        fd = ::fcntl(output.Descriptor(), F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0 || engine.SetOutputDescriptor(fd) != engine::kEncodeOk) {
        const int error_number = fd < 0 && output.ErrorNumber() == 0 ? errno : output.ErrorNumber();
        std::printf("Failed to start encoding.\n");
        std::printf("    %s: cannot be created (%s)\n", settings.output_path.c_str(),
                    std::strerror(error_number));
        return false;
    }
    return true;
}

void PrintError(const std::string& text) {
    std::printf("Error: %s\n", text.c_str());
}

// An engine failure with the engine's account of it, which names the file.
std::string EngineError(const engine::EncodeEngine& engine, std::int32_t code) {
    std::string text = engine::GetErrorText(code);
    if (!engine.ErrorDetail().empty()) text += " (" + engine.ErrorDetail() + ")";
    return text;
}

// The report of the run that has just ended well: every track's streams, phrase by phrase.
std::string Report(const engine::EncodeEngine& engine, int phrases) {
    std::vector<tools_common::TrackFigures> tracks(static_cast<std::size_t>(engine.GetInputCount()));
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        for (int p = 0; p < phrases; ++p) {
            const std::optional<voq::CodingEnergy> energy = engine.GetStreamEnergy(static_cast<int>(t), p);
            tracks[t].push_back(energy ? voq::SnrDb(*energy) : std::nullopt);
        }
    }
    return tools_common::ContainerReport(tracks);
}

// Adds every path line of the list as a track; gives kExitOk or kExitInput.
int AddInputs(engine::EncodeEngine& engine, const Settings& settings, std::vector<std::string>* paths) {
    std::printf("> Input files:\n");
    std::unique_ptr<std::FILE, FileCloser> list(std::fopen(settings.list_path.c_str(), "re"));
    if (list == nullptr) {
        const std::string why = std::string("The list file cannot be opened: ") + std::strerror(errno) + ".";
        std::printf("Error: %s  \"%s\"\n", why.c_str(), settings.list_path.c_str());
        return kExitInput;
    }
    ListReader reader(list.get());
    std::string path;
    while (reader.Next(&path)) {
        if (const std::int32_t r = engine.AddInputFile(path.c_str()); r != engine::kEncodeOk) {
            std::printf("Error: %s  \"%s\"\n", engine::GetErrorText(r), path.c_str());
            // The fixed text does not say that the header's rate is the fault.
            if (engine.InputOpenError() == audio_input::OpenErrorCode::kBadRate)
                std::printf("    %s\n", engine.ErrorDetail().c_str());
            return kExitInput;
        }
        // A phrase of no samples could never be completed, and a longer one than the
        // container counts could not be carried.
        const engine::InputInfo& info = *engine.GetInputInfo(engine.GetInputCount() - 1);
        if (info.total_samples <= 0) {
            std::printf("Error: %s  \"%s\"\n", "The file holds no samples.", path.c_str());
            return kExitInput;
        }
        if (info.total_samples > JOV_MAX_STREAM_SAMPLES) {
            std::printf("Error: %s  \"%s\"\n", "The file holds more samples than a JOV track can carry.",
                        path.c_str());
            return kExitInput;
        }
        std::printf("    %s\n", path.c_str());
        if (info.size_wrapped)
            std::printf("Warning: %s\n", audio_input::WrappedSizeNotice(path, info.total_samples).c_str());
        if (info.stated_samples > info.total_samples) {
            std::printf(
                "Warning: %s\n",
                audio_input::FewerFramesNotice(path, info.stated_samples, info.total_samples).c_str());
        }
        paths->push_back(path);
    }
    if (reader.ReadError() != 0) {
        const std::string why =
            std::string("The list file cannot be read: ") + std::strerror(reader.ReadError()) + ".";
        std::printf("Error: %s  \"%s\"\n", why.c_str(), settings.list_path.c_str());
        return kExitInput;
    }
    if (paths->empty()) {
        std::printf("Error: %s  \"%s\"\n", "The list names no input file.", settings.list_path.c_str());
        return kExitInput;
    }
    return kExitOk;
}

// Plans the phrases from track 1 and checks that every track can be carried; gives
// kExitOk, kExitCommandLine (too many phrases) or kExitInput.
int Plan(const engine::EncodeEngine& engine, const Settings& settings, const std::vector<std::string>& paths,
         PhrasePlan* plan) {
    const engine::InputInfo& first = *engine.GetInputInfo(0);
    const auto rate = static_cast<std::uint32_t>(first.sample_rate);
    const auto total = static_cast<std::uint32_t>(first.total_samples);
    PlanStatus status = PlanStatus::kOk;
    if (settings.seconds > 0) {
        status = PlanSeconds(rate, total, settings.seconds, stdout, plan);
    } else if (settings.marker) {
        auto markers = std::make_unique<MarkerTable>();
        const std::string& from = settings.marker_file.empty() ? paths.front() : settings.marker_file;
        ScanMarkerFile(from, *markers);
        if (!settings.marker_file.empty()) {
            // Only its rate is needed: a file whose samples the encoder would not read (a float
            // WAVE, an AIFF-C, the converter's source of a decoded copy) gives its markers too.
            audio_input::OpenError error;
            const auto source = audio_input::AudioFile::ReadHeader(from, &error);
            if (!source || source->sample_rate <= 0 || source->sample_rate > UINT32_MAX) {
                std::printf("Error: the marker file cannot be read: %s\n",
                            source ? (from + ": " + source->problem).c_str() : error.message.c_str());
                return kExitInput;
            }
            const auto source_rate = static_cast<std::uint32_t>(source->sample_rate);
            if (source_rate != rate) {
                markers->Rescale(source_rate, rate);
                std::printf("> Marker places converted from %u Hz to %u Hz\n", source_rate, rate);
            }
        }
        status = PlanMarkers(rate, total, from, *markers, stdout, plan);
    } else {
        PlanWholeFile(rate, total, plan);
    }
    if (status == PlanStatus::kTooManyPhrases) {
        PrintError("The plan has " + std::to_string(plan->count) + " phrases; a JOV file holds at most " +
                   std::to_string(kMaxPhrases) + ".");
        return kExitCommandLine;
    }

    std::vector<TrackFormat> tracks;
    for (int i = 0; i < engine.GetInputCount(); ++i) {
        const engine::InputInfo& info = *engine.GetInputInfo(i);
        tracks.push_back(
            {static_cast<std::uint8_t>(info.channels), static_cast<std::uint32_t>(info.sample_rate)});
    }
    if (const int t = FirstTrackNotCarried(tracks, *plan); t >= 0) {
        const char* why = t == 0
                              ? "The sample rate is too low for a JOV file."
                              : "The sample rate is lower than that of the first file; its phrases would not "
                                "fit in the container.";
        std::printf("Error: %s  \"%s\"\n", why, paths[static_cast<std::size_t>(t)].c_str());
        return kExitInput;
    }
    // Every track is cut into track 1's phrases, sample for sample: a longer track would lose
    // its end, a shorter one is filled up with silence.
    std::uint64_t plan_samples = 0;
    for (const std::uint32_t samples : plan->samples)
        plan_samples += samples;
    for (int i = 1; i < engine.GetInputCount(); ++i) {
        const auto samples = static_cast<std::uint64_t>(engine.GetInputInfo(i)->total_samples);
        if (samples == plan_samples) continue;
        const auto held = static_cast<unsigned long long>(samples);
        const auto first_file = static_cast<unsigned long long>(plan_samples);
        const char* path = paths[static_cast<std::size_t>(i)].c_str();
        if (samples > plan_samples) {
            std::printf(
                "Error: The file is longer than the first file (%llu samples, the first file %llu); its "
                "end would be cut off.  \"%s\"\n",
                held, first_file, path);
            return kExitInput;
        }
        std::printf("Warning: The file is shorter than the first file (%llu samples, the first file %llu); "
                    "silence fills the rest.  \"%s\"\n",
                    held, first_file, path);
    }
    return kExitOk;
}

// Puts every -loop on the stream of the phrase that holds its start; gives kExitOk,
// kExitCommandLine (a track the list does not have) or kExitInput (a loop past the file's end).
int PlaceLoops(engine::EncodeEngine& engine, const Settings& settings, const std::vector<std::string>& paths,
               const PhrasePlan& plan) {
    for (const Settings::TrackLoop& loop : settings.loops) {
        const std::string track = "track " + std::to_string(loop.track + 1);
        if (loop.track >= engine.GetInputCount()) {
            PrintError("-loop names " + track + "; the list has " + std::to_string(engine.GetInputCount()) +
                       (engine.GetInputCount() == 1 ? " file." : " files."));
            return kExitCommandLine;
        }
        const auto held = static_cast<std::uint64_t>(engine.GetInputInfo(loop.track)->total_samples);
        const char* path = paths[static_cast<std::size_t>(loop.track)].c_str();
        const std::optional<PlacedLoop> placed =
            loop.end <= held ? PlaceLoop(plan, loop.start, loop.end) : std::nullopt;
        if (!placed) {
            std::printf("Error: The loop end %llu lies past the end of the file (%llu samples).  \"%s\"\n",
                        static_cast<unsigned long long>(loop.end), static_cast<unsigned long long>(held),
                        path);
            return kExitInput;
        }
        if (const std::int32_t r =
                engine.SetTrackLoop(loop.track, {placed->phrase, placed->start, placed->end});
            r != engine::kEncodeOk) {
            PrintError(engine::GetErrorText(r));
            return kExitStart;
        }
        const std::string phrase = "phrase " + std::to_string(placed->phrase + 1);
        std::printf("> Loop:\n    %s, %s: samples %u to %u of the phrase\n", track.c_str(), phrase.c_str(),
                    placed->start, placed->end);
        if (placed->cut_from) {
            // A stream loops within itself: the loop keeps its start and ends with its phrase.
            outside_tool::PrintWarning(
                "wav2jov", track + "'s loop from sample " + std::to_string(loop.start) + " to " +
                               std::to_string(*placed->cut_from) + " runs past the end of " + phrase +
                               " at sample " + std::to_string(placed->phrase_start + placed->end) + ": " +
                               phrase + " keeps it, cut off at its end");
        }
    }
    return kExitOk;
}

int Run(int argc, char** argv, bool options_ended) {
    PrintBanner(stdout);
    WorkerEnd worker_end; // outlives the engine, whose worker calls it
    auto engine = std::make_unique<engine::EncodeEngine>();
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitOk;
    }
    if (!options_ended && tools_common::StandardOptionOf(argc, argv) == tools_common::StandardOption::kHelp) {
        PrintUsage(stdout); // asked for: the run's output, after the banner
        PrintFurtherOptions(stdout);
        return kExitOk;
    }
    Settings settings;
    if (const int r = ParseCommandLine(argc, argv, stdout, &settings); r != kExitOk) return r;

    voqt_SetSoundObject(nullptr);
    if (const std::int32_t r = engine->Initialize(); r != engine::kEncodeOk) {
        PrintError(engine::GetErrorText(r));
        engine->Finalize();
        return kExitInitialize;
    }

    std::vector<std::string> paths;
    if (const int r = AddInputs(*engine, settings, &paths); r != kExitOk) return r;
    if (const std::string* input = InputAt(settings.output_path, settings, paths)) {
        std::printf("Error: %s  \"%s\"\n",
                    input == &settings.list_path ? "The output file is the list file."
                                                 : "The output file is one of the input files.",
                    settings.output_path.c_str());
        engine->Finalize();
        return kExitOutput;
    }

    if (!settings.report_path.empty() &&
        (settings.report_path == settings.output_path ||
         InputAt(settings.report_path, settings, paths) != nullptr ||
         outside_tool::OutputIsFile(settings.report_path, settings.output_path))) {
        std::printf("Error: %s  \"%s\"\n",
                    "The report file is the output file, the list file or an input file.",
                    settings.report_path.c_str());
        engine->Finalize();
        return kExitOutput;
    }

    if (const std::int32_t r = engine->OpenOutputFile(settings.output_path.c_str()); r != engine::kEncodeOk) {
        PrintError(engine::GetErrorText(r));
        engine->Finalize();
        return kExitOutput;
    }
    std::printf("> Output file:\n    %s\n", settings.output_path.c_str());

    PhrasePlan plan;
    if (const int r = Plan(*engine, settings, paths, &plan); r != kExitOk) return r;
    for (const std::uint32_t samples : plan.samples) {
        if (const std::int32_t r = engine->AddPhrase({samples, plan.sample_rate}); r != engine::kEncodeOk) {
            PrintError(engine::GetErrorText(r));
            return kExitStart;
        }
    }
    if (const std::int32_t r = engine->AddAuxEntry({0, 1, 0, 1}); r != engine::kEncodeOk) {
        PrintError(engine::GetErrorText(r));
        return kExitStart;
    }
    if (const int r = PlaceLoops(*engine, settings, paths, plan); r != kExitOk) return r;

    // The key is a secret: the console shows only its length.
    if (!settings.key.empty()) {
        std::printf("> Key String:\n    %s\n", MaskedKey(settings.key).c_str());
        if (const std::int32_t r = engine->SetKeyString(settings.key.c_str()); r != engine::kEncodeOk) {
            PrintError(engine::GetErrorText(r));
            return kExitCommandLine;
        }
    }

    if (settings.quality.high || settings.quality.cutoff_choice != engine::CutoffChoice::kDefault) {
        const engine::EncodeQuality& q = settings.quality;
        const std::string cutoff = q.cutoff_choice == engine::CutoffChoice::kAuto ? "chosen per stream"
                                   : q.cutoff_choice == engine::CutoffChoice::kFixed
                                       ? std::to_string(q.cutoff) + " Hz"
                                       : std::to_string(voq::kDefaultCutoff) + " Hz";
        std::printf("> Quality:\n    %s, cutoff %s\n",
                    q.wide   ? "best"
                    : q.high ? "high"
                             : "standard",
                    cutoff.c_str());
    }
    // The streams are measured only for a report: a run without one costs nothing more.
    settings.quality.measure = !settings.report_path.empty();
    if (const std::int32_t r = engine->SetQuality(settings.quality); r != engine::kEncodeOk) {
        PrintError(engine::GetErrorText(r));
        return kExitCommandLine;
    }

    tools_common::ReportFile report;
    if (!settings.report_path.empty() && !report.Create(settings.report_path)) {
        std::printf("Failed to start encoding.\n");
        std::printf("    %s\n", report.Error().c_str());
        return kExitStart;
    }
    outside_tool::OutputFile output;
    if (!CreateOutput(*engine, settings, output)) return kExitStart;
    engine->SetThreads(settings.threads);
    engine->SetCompletionCallback(&WorkerEnd::OnEnd, &worker_end);
    if (engine->StartEncoding() != engine::kEncodeOk) {
        std::printf("Failed to start encoding.\n");
        if (!engine->ErrorDetail().empty()) std::printf("    %s\n", engine->ErrorDetail().c_str());
        return kExitStart;
    }
    std::printf("> Now encoding...\n");
    for (;;) {
        std::printf("%s\r", ProgressLine(engine->GetProgress()).c_str());
        if (!engine->IsEncoding()) break;
        worker_end.WaitFor(kPollInterval);
    }

    if (const std::int32_t r = engine->WorkerResult(); r != engine::kEncodeOk) {
        std::printf("\n");
        PrintError(EngineError(*engine, r));
        engine->Finalize();
        // A container cut short would pass for a whole one: nothing takes the output's name.
        output.Discard();
        return kExitEncoding;
    }
    // The worker has closed its descriptor: the file's phrase table can be checked now.
    if (const int r = CheckWrittenFile(output.Descriptor(), settings.output_path, stdout); r != kExitOk) {
        engine->Finalize();
        const std::string partial = settings.output_path + ".partial";
        if (output.Descriptor() >= 0 && output.CommitAs(partial))
            std::printf("    The file is kept as \"%s\".\n", partial.c_str());
        return r;
    }
    // The report first: a run whose report is lost leaves no container behind either.
    if (!settings.report_path.empty() &&
        !report.Write(Report(*engine, static_cast<int>(plan.samples.size())))) {
        PrintError(report.Error());
        engine->Finalize();
        return kExitEncoding;
    }
    if (output.Descriptor() >= 0 && !output.Commit()) {
        PrintError(output.Error());
        engine->Finalize();
        return kExitOutput;
    }
    std::printf("%s\n", ProgressLine(100).c_str());
    std::printf("> Encoding has finished.\n");
    engine->Finalize();
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed 1 would make the output file the console.
    if (!sondrel::os::OpenStandardDescriptors()) return kExitStart;
    // The converter shows this output live through a pipe: nothing may wait in a buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A write past the file-size limit fails like any other write, and the run says so.
    std::signal(SIGXFSZ, SIG_IGN);
    tools_common::Arguments arguments = tools_common::EndOfOptions(argc, argv);
    if (!arguments.ended && tools_common::PrintedVersion("wav2jov", argc, argv)) return kExitOk;
    return Run(arguments.argc, arguments.argv.data(), arguments.ended);
}
