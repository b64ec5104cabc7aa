#include "tools/voq2jov/multiplex.h"

#include "jov/jov_fit.h"
#include "jov/jov_mux.h"
#include "jov/jov_verify.h"
#include "jov/mux_plan.h"
#include "runtime/file_stack.h"
#include "runtime/player.h"
#include "runtime/stream_pipe.h"
#include "runtime/voqf.h"
#include "tools/common/output_file.h"
#include "tools/voq2jov/console.h"
#include "voq/voq_format.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

namespace voq2jov {

namespace {

constexpr std::int32_t kWholeChunk = 0x7FFFFFFF;
constexpr std::int32_t kSectorBytes = 2048;
constexpr int kProgressWidth = 40;
// Names reach the host driver with its device in front, so that no list entry can
// name another device of the file system.
constexpr const char* kHostDevice = "HOSTFS:";

constexpr std::size_t kPage = 4096;

struct PageFree {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPage}); }
};

// The output ring: the pipe's usual size, or the largest step the engine can write for
// these tracks when that is more (the engine writes a step only once all of it fits).
std::int32_t OutputRing(const RunTables& tables, int tracks) {
    JovHeaderInfo layout;
    JOV_SetDefaultHeaderInfo(&layout);
    layout.track_count = static_cast<std::int8_t>(tracks);
    for (int t = 0; t < tracks; ++t) {
        layout.tracks[t].channels = static_cast<std::uint8_t>(tables.At(0, t).channels);
        layout.tracks[t].sample_rate = tables.At(0, t).rate;
    }
    JOV_ComputeLayout(&layout);
    const auto page = static_cast<std::int64_t>(kPage);
    const std::int64_t bytes = (JOV_LargestStepBytes(layout) + page - 1) / page * page;
    return static_cast<std::int32_t>(std::max<std::int64_t>(bytes, kPipeRing));
}

// Pipes, readers and the engine context of one run; released in any case.
struct Run {
    int tracks = 0;
    // One 576 KiB buffer per track, then the output's; every buffer starts on a page, as
    // kernel copies into buffers off a cache-line boundary are several times slower.
    std::unique_ptr<std::uint8_t[], PageFree> memory;
    QlPipe* inputs[JOV_MAX_TRACKS] = {};
    QlPipe* output = nullptr;
    VoqFs* reading[JOV_MAX_TRACKS] = {};
    int next_phrase[JOV_MAX_TRACKS] = {};
    JovMuxContext* ctx = nullptr;

    ~Run() {
        for (VoqFs*& f : reading) {
            if (f != nullptr) voqf_Close(f);
        }
        if (ctx != nullptr) JOVQLE_Destroy(ctx);
        for (QlPipe* p : inputs) {
            if (p != nullptr) QL_Destroy(p);
        }
        if (output != nullptr) QL_Destroy(output);
    }
};

// What the readers of a pass can move; two equal snapshots around a pass in which the engine
// moved nothing either mean it moved nothing.
struct Snapshot {
    std::int32_t data[JOV_MAX_TRACKS] = {};
    std::int32_t status[JOV_MAX_TRACKS] = {};
    int next[JOV_MAX_TRACKS] = {};
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const Run& run, const std::int32_t* status) {
    Snapshot s;
    for (int t = 0; t < run.tracks; ++t) {
        s.data[t] = QL_LaneBytes(run.inputs[t], QL_LANE_DATA);
        s.status[t] = status[t];
        s.next[t] = run.next_phrase[t];
    }
    return s;
}

// A reader is served while its read runs, once this much room is free in its pipe, or
// once its data runs this low; in between its pipe is full enough, and serving it would
// only make it read a sector at a time.
constexpr std::int32_t kRefillRoom = 256 * 1024;
// Engine steps per pass at most: a few interleave units, far less than the output pipe holds.
constexpr int kEngineStepsPerPass = 8;
constexpr std::int32_t kLowWater = 64 * 1024;

bool WantsService(const Run& run, int t) {
    const std::int32_t free = QL_LaneBytes(run.inputs[t], QL_LANE_FREE);
    const std::int32_t data = QL_LaneBytes(run.inputs[t], QL_LANE_DATA);
    return kPipeRing - free - data > 0 || free >= kRefillRoom || data < kLowWater;
}

// Whether track t will receive nothing more: all its files are read, or its pipe has
// no room for a sector and no read is under way.
bool InputSettled(const Run& run, int t, int phrases) {
    if (run.reading[t] == nullptr) return run.next_phrase[t] >= phrases;
    const std::int32_t free = QL_LaneBytes(run.inputs[t], QL_LANE_FREE);
    const std::int32_t data = QL_LaneBytes(run.inputs[t], QL_LANE_DATA);
    const bool read_in_flight = kPipeRing - free - data > 0;
    return !read_in_flight && free < kSectorBytes;
}

// Whether the pipe's data holds, after stray bytes, a VOQ header the engine can read
// (voq::kHeaderCtrlCode) or an end block (voq::kEndCtrlCode).
bool Holds(QlPipe* pipe, std::uint16_t ctrl_code) {
    QlChunk c = QL_TakeChunk(pipe, QL_LANE_DATA, kWholeChunk);
    bool found = false;
    for (std::int32_t i = 0; !found && i + 1 < c.len; ++i) {
        found = voq::ReadBe16(c.ptr + i) == ctrl_code &&
                (ctrl_code != voq::kHeaderCtrlCode ||
                 JOV_CheckVoqHeader(c.ptr + i, static_cast<std::size_t>(c.len - i), 0, nullptr));
    }
    QL_ReturnChunk(pipe, QL_LANE_DATA, c);
    return found;
}

// The file the engine is stuck on, and what is wrong with it. Every file began with a
// header when it was measured, so a stream-header step that finds none in a track's
// pipe means the track's previous file lacked its end block and the engine took this
// header for stray bytes. Otherwise the track whose pipe lacks the frames of a unit
// (cut inside its data) or, in the footer step, its end block.
struct Stall {
    int phrase = 0;
    int track = 0;
    const char* what = "cannot complete its phrase";
};

Stall FindStall(const Run& run, int phrases) {
    const int phrase = std::clamp<int>(run.ctx->phrase_index, 0, phrases - 1);
    for (int t = 0; t < run.tracks; ++t) {
        switch (run.ctx->step) {
        case JOVQLE_STEP_HEADERS:
            if (!Holds(run.inputs[t], voq::kHeaderCtrlCode)) {
                if (phrase > 0) return {phrase - 1, t, "has no end block"};
                return {phrase, t, "is not a VOQ stream"};
            }
            break;
        case JOVQLE_STEP_DATA:
            if (QL_LaneBytes(run.inputs[t], QL_LANE_DATA) <
                static_cast<std::int32_t>(run.ctx->header.tracks[t].unit_bytes)) {
                return {phrase, t, "ends inside its data"};
            }
            break;
        default:
            if (!Holds(run.inputs[t], voq::kEndCtrlCode)) return {phrase, t, "has no end block"};
            break;
        }
    }
    return {phrase, 0, "cannot complete its phrase"};
}

// The progress line, redrawn when its figures change.
class ProgressLine {
  public:
    void Show(std::FILE* out, const Run& run, int phrases) {
        const std::int64_t total = JOVQLE_GetTotalSamples(run.ctx);
        const std::int64_t done = JOVQLE_GetDoneSamples(run.ctx);
        const int percent = total > 0 ? static_cast<int>(std::min<std::int64_t>(100, done * 100 / total)) : 0;
        if (percent == shown_percent_ && run.next_phrase[0] == shown_phrase_) return;
        char bar[kProgressWidth + 1];
        const int filled = percent * kProgressWidth / 100;
        for (int i = 0; i < kProgressWidth; ++i)
            bar[i] = i < filled ? '#' : '-';
        bar[kProgressWidth] = '\0';
        ConsolePrint(out, "  Ph.%3d/%3d %3d%% %s\r", run.next_phrase[0], phrases, percent, bar);
        shown_percent_ = percent;
        shown_phrase_ = run.next_phrase[0];
    }

  private:
    int shown_percent_ = -1;
    int shown_phrase_ = -1;
};

jov::MuxPlan PlanOf(const RunTables& tables, int tracks, int phrases) {
    jov::MuxPlan plan;
    for (int t = 0; t < tracks; ++t)
        plan.tracks.push_back({tables.At(0, t).channels, static_cast<std::int32_t>(tables.At(0, t).rate)});
    for (int p = 0; p < phrases; ++p)
        plan.phrases.push_back({tables.At(p, 0).samples, tables.At(p, 0).rate});
    return plan;
}

// The run's pipes on page-aligned memory and its multiplexer context, described by the
// plan; false after printing why.
bool SetUp(Run& run, const RunTables& tables, int phrases, std::FILE* out) {
    const int tracks = run.tracks;
    const std::int32_t output_ring = OutputRing(tables, tracks);
    const std::size_t inputs_bytes = kPipeBuffer * static_cast<std::size_t>(tracks);
    run.memory.reset(static_cast<std::uint8_t*>(
        ::operator new[](inputs_bytes + static_cast<std::size_t>(output_ring) + kPipeMirror,
                         std::align_val_t{kPage}, std::nothrow)));
    if (!run.memory) {
        ConsolePrint(out, "JOVFED_Muliplex: not enough memory for %d tracks\n", tracks);
        return false;
    }
    for (int t = 0; t <= tracks; ++t) {
        QlPipe* p = QLRBF_Create(run.memory.get() + kPipeBuffer * static_cast<std::size_t>(t),
                                 t < tracks ? kPipeRing : output_ring, kPipeMirror);
        if (p == nullptr) {
            ConsolePrint(out, "JOVFED_Muliplex: no stream pipe left\n");
            return false;
        }
        (t < tracks ? run.inputs[t] : run.output) = p;
    }
    run.ctx = jov::CreateMux(PlanOf(tables, tracks, phrases), run.inputs, run.output);
    if (run.ctx == nullptr) {
        ConsolePrint(out, "JOVFED_Muliplex: no multiplexer context left\n");
        return false;
    }
    return true;
}

// Opens a track's next file once the previous one is read, and looks at the reads that
// want it (all of them with `serve_all`). Sets `serve` when the file services should run;
// false after printing why a file cannot be opened or read.
bool ServeReaders(Run& run, const VoqList& list, std::int32_t* status, bool serve_all, bool& serve,
                  std::FILE* out) {
    for (int t = 0; t < run.tracks; ++t) {
        if (run.reading[t] == nullptr) {
            if (run.next_phrase[t] >= list.phrases) continue;
            const std::string& name = list.Name(run.next_phrase[t], t);
            const std::string device_name = kHostDevice + name;
            run.reading[t] = voqf_Open(device_name.c_str(), nullptr);
            if (run.reading[t] == nullptr) {
                ConsolePrint(out, "JOVFED_Multiplex:can't open '%s'\n", name.c_str());
                return false;
            }
            (void)voqf_ReadQl32(run.reading[t], VOQF_READ_ALL, run.inputs[t]);
            status[t] = VOQF_STAT_READING;
            serve = true;
        } else if (serve_all || WantsService(run, t)) {
            serve = true;
            status[t] = voqf_GetStat(run.reading[t]);
            if (status[t] == VOQF_STAT_COMPLETE) {
                voqf_Close(run.reading[t]);
                run.reading[t] = nullptr;
                ++run.next_phrase[t];
            } else if (status[t] == VOQF_STAT_ERROR) {
                ConsolePrint(out, "\nJOVFED_Multiplex:can't read '%s'\n",
                             list.Name(run.next_phrase[t], t).c_str());
                return false;
            }
        }
    }
    return true;
}

// The engine takes one step per call; several per pass spread the file services over
// more bytes. It stops early when a step finds too little input. True when it moved.
bool StepEngine() {
    bool moved = false;
    for (int i = 0; i < kEngineStepsPerPass; ++i) {
        const JovMuxStep step = JOVQLE_ExecServer();
        moved = moved || step.moved();
        if (step.given == 0 && !step.advanced) break;
    }
    return moved;
}

// Writes what the engine has put out; sets `wrote` when there was something. False
// after printing that the file cannot be written.
bool WriteOutput(const Run& run, outside_tool::OutputFile& file, bool& wrote, std::FILE* out) {
    QlChunk c = QL_TakeChunk(run.output, QL_LANE_DATA, kWholeChunk);
    wrote = !QL_IsEmpty(c);
    if (!wrote) return true;
    const bool ok = file.Write(c.ptr, static_cast<std::size_t>(c.len));
    QL_AppendChunk(run.output, QL_LANE_FREE, c);
    if (!ok) ConsolePrint(out, "JOVFED_Muliplex:ERROR:can't write file\n");
    return ok;
}

// After a pass that moved nothing, following one that served every reader: when every
// input has settled, everything that can arrive is there and the engine cannot use it,
// so the run ends with a message naming the file. True when it is stalled.
bool ReportStall(const Run& run, const VoqList& list, std::FILE* out) {
    for (int t = 0; t < run.tracks; ++t) {
        if (!InputSettled(run, t, list.phrases)) return false;
    }
    const Stall stall = FindStall(run, list.phrases);
    ConsolePrint(out, "\nJOVFED_Multiplex: '%s' %s (phrase %d, track %d)\n",
                 list.Name(stall.phrase, stall.track).c_str(), stall.what, stall.phrase, stall.track);
    return true;
}

// Passes until the engine has finished and its output is written; false after printing
// why the run cannot go on.
bool Pump(Run& run, const VoqList& list, outside_tool::OutputFile& file, std::FILE* out) {
    std::int32_t status[JOV_MAX_TRACKS] = {};
    ProgressLine progress;
    bool serve_all = true; // on the first pass and after a pass that moved nothing
    do {
        const Snapshot before = Take(run, status);
        bool serve = serve_all;
        if (!ServeReaders(run, list, status, serve_all, serve, out)) return false;
        for (int i = 0; serve && i < kServiceRunsPerPass; ++i) {
            voqt_exec_tsvr(nullptr);
            voqt_exec_fssvr(nullptr);
        }
        const bool stepped = StepEngine();
        bool wrote = false;
        if (!WriteOutput(run, file, wrote, out)) return false;
        progress.Show(out, run, list.phrases);

        const bool moved = wrote || stepped || !(Take(run, status) == before) ||
                           JOVQLE_GetStat(run.ctx) == JOVQLE_STAT_FINISHED;
        const bool served_all = serve_all;
        serve_all = !moved;
        if (!moved) {
            if (served_all && ReportStall(run, list, out)) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100)); // the file workers are busy
        }
    } while (QL_LaneBytes(run.output, QL_LANE_DATA) > 0 || JOVQLE_GetStat(run.ctx) != JOVQLE_STAT_FINISHED);
    return true;
}

// The run into the open file, up to its verified and repaired table; false after printing why.
bool MultiplexInto(const VoqList& list, const RunTables& tables, outside_tool::OutputFile& file,
                   std::FILE* out) {
    Run run;
    run.tracks = list.tracks;
    if (!SetUp(run, tables, list.phrases, out)) return false;
    JOVQLE_Start(run.ctx);
    ConsolePrint(out, "\nNow encoding...\n");
    if (!Pump(run, list, file, out)) return false;

    JOVQLE_Destroy(run.ctx);
    run.ctx = nullptr;
    if (!file.FlushAll()) {
        ConsolePrint(out, "JOVFED_Muliplex:ERROR:can't write file\n");
        return false;
    }

    ConsolePrint(out, "\n\nChecking JOV file.");
    if (JOV_VerifyAndRepairOpen(file.Descriptor(), out) != JovVerifyResult::kOk) {
        ConsolePrint(out, "Error, Invalidate JOV file.\n");
        return false;
    }
    return true;
}

// The input the output would take the place of, or null.
const std::string* InputAtOutput(const std::string& list_path, const VoqList& list,
                                 const std::string& output) {
    if (outside_tool::OutputIsFile(output, list_path)) return &list_path;
    for (int t = 0; t < list.tracks; ++t) {
        for (int p = 0; p < list.phrases; ++p) {
            if (outside_tool::OutputIsFile(output, list.Name(p, t))) return &list.Name(p, t);
        }
    }
    return nullptr;
}

} // namespace

bool Multiplex(const std::string& list_path, const VoqList& list, const RunTables& tables,
               const std::string& output_name, std::FILE* out) {
    if (const std::string* input = InputAtOutput(list_path, list, output_name)) {
        ConsolePrint(out, "can't open '%s': it is the %s '%s'\n", output_name.c_str(),
                     input == &list_path ? "VOQ list file" : "input file", input->c_str());
        return false;
    }
    // Written where nothing has its name until the file is whole and its table checked: a
    // failed or killed run leaves the old file (or nothing) under the name.
    outside_tool::OutputFile file;
    if (!file.Create(output_name, /*buffer_bytes=*/0, /*write_behind=*/false,
                     outside_tool::OutputFile::Naming::kUnnamed,
                     outside_tool::OutputFile::Access::kReadWrite)) {
        ConsolePrint(out, "can't open '%s'\n", output_name.c_str());
        return false;
    }
    if (!MultiplexInto(list, tables, file, out)) {
        // What was written stays for a look, under a name that says it is not whole.
        const std::string partial = output_name + ".partial";
        if (!file.WritesDirectly() && file.CommitAs(partial))
            ConsolePrint(out, "The partial JOV file is kept as '%s'\n", partial.c_str());
        return false;
    }
    if (!file.Commit()) {
        ConsolePrint(out, "\n%s\n", file.Error().c_str());
        return false;
    }
    ConsolePrint(out, " done.\n");
    ConsolePrint(out, "\nFinished.\n");
    return true;
}

} // namespace voq2jov
