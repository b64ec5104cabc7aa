// wav2voq IN OUT [-chN] [-lpsS -lpeE | -noloop] [-key=KEY | -keyfile=PATH] [-hq | -best] [-cutoff=N|auto]
//         [-report=FILE]:
// encodes one WAVE or AIFF file into one VOQ stream with the project's reader and encoder. Without -lps/-lpe
// the stream takes the source's own loop (the first forward loop of a WAVE sampler chunk, or
// an AIFF sustain loop between two markers); -noloop leaves it out. The reader fills one ring pipe per
// channel straight from its file buffer, the encoder turns them into the stream in an output pipe, and the
// stream goes from that pipe into the output file. The encoder writes a loop's header block and the end
// block that pads a looped stream; a high-quality stereo stream encodes its channels on two threads.
// -report=FILE writes the stream's signal-to-noise figure to FILE (tools/common/quality_report.h).
#include "audio_input/audio_file.h"
#include "platform/os/task_pool.h"
#include "runtime/stream_pipe.h"
#include "tools/common/outside_tool.h"
#include "tools/common/quality_report.h"
#include "voq/cutoff_choice.h"
#include "voq/voq_encoder.h"
#include "voq/voq_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTool = "wav2voq";

// Input pipes: room for several reads of kFeedFrames; each read takes at most the mirror
// zone, so every chunk the ring hands out is as long as asked for.
constexpr std::int32_t kFeedFrames = 8192;
constexpr std::int32_t kInputMirror = kFeedFrames * 2;
constexpr std::int32_t kInputSize = kInputMirror * 4;
constexpr std::int32_t kOutputMirror = 64 * 1024;
constexpr std::int32_t kOutputSize = kOutputMirror * 4;

constexpr std::string_view kUsage =
    "Usage: wav2voq <Input Audio File> <Output VOQ File> [Options]\n"
    "Encodes a WAVE or AIFF file (mono or stereo) into a VOQ stream.\n"
    "\n"
    "[Options]\n"
    "  -ch0             : left channel only (mono)\n"
    "  -ch1             : right channel only (mono)\n"
    "  -ch2             : left and right exchanged (stereo)\n"
    "  -ch3             : left and right mixed to mono\n"
    "  -lps<S> -lpe<E>  : loop from sample S to sample E (-lps0 -lpe<total> loops the whole file)\n"
    "                     without them, the source's own loop (smpl or INST chunk) is kept\n"
    "  -noloop          : no loop, not even the source's own\n"
    "  -key=<keystring> : scramble key (3 to 254 characters)\n"
    "  -keyfile=<path>  : the scramble key is the first line of this file\n"
    "  -hq              : high quality: search each block's scale and codes (slower, same format)\n"
    "  -best            : best quality: -hq searching wider, and -cutoff=auto unless a cutoff is given\n"
    "  -cutoff=<hz>     : the stream's predictor cutoff in Hz (0 to 65535, default 500)\n"
    "  -cutoff=auto     : the cutoff that suits the file best\n"
    "  -report=<path>   : writes the stream's signal-to-noise ratio to this file (JSON)\n"
    "  --               : ends the options: the paths follow, even one that starts with -\n";

enum class ChannelMode { kKeep = -1, kLeft = 0, kRight = 1, kExchange = 2, kMix = 3 };

struct Options {
    std::string in_path;
    std::string out_path;
    ChannelMode channels = ChannelMode::kKeep;
    std::optional<std::uint64_t> loop_start;
    std::optional<std::uint64_t> loop_end;
    bool no_loop = false;
    std::string key;
    bool high_quality = false;
    bool best = false;                   // with high_quality: the wider search
    std::optional<std::uint16_t> cutoff; // none: the default, or the choice of -cutoff=auto
    bool auto_cutoff = false;
    std::string report_path; // empty: no report
};

// A sample position as the converter writes it: the shortest decimal text of a count, which
// is a whole number for a well-formed file. A file whose data ends inside a sample frame
// gives a fraction; only whole frames exist, so the fraction is dropped.
std::optional<std::uint64_t> ParsePosition(std::string_view text) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 40; // far beyond any stream
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        if (whole > kLimit) return std::nullopt;
    }
    if (i == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        }
    }
    if (i != text.size()) return std::nullopt;
    return whole;
}

// Parses the options after the two paths. False with `error` set when one is not understood.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    o.in_path = argv[1];
    o.out_path = argv[2];
    bool cutoff_given = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const outside_tool::KeyOption key = outside_tool::ParseKeyOption(arg, o.key, error);
        if (key == outside_tool::KeyOption::kOk) continue;
        if (key == outside_tool::KeyOption::kBad) return false;
        if (arg == "-noloop") {
            o.no_loop = true;
            continue;
        }
        if (arg == "-hq" || arg == "-best") {
            o.high_quality = true;
            o.best = o.best || arg == "-best";
            continue;
        }
        if (outside_tool::StartsWith(arg, tools_common::kReportOption)) {
            o.report_path = arg.substr(tools_common::kReportOption.size());
            if (o.report_path.empty()) {
                error = "the report needs a file: -report=<path>";
                return false;
            }
            continue;
        }
        if (outside_tool::StartsWith(arg, "-cutoff=")) {
            const std::string_view value = arg.substr(8);
            o.auto_cutoff = value == "auto";
            o.cutoff.reset();
            cutoff_given = true;
            if (o.auto_cutoff) continue;
            const std::optional<std::uint64_t> hz = ParsePosition(value);
            if (!hz || value.find('.') != std::string_view::npos || *hz > 65535) {
                error =
                    "invalid cutoff (use -cutoff=0 to -cutoff=65535, or -cutoff=auto): " + std::string(arg);
                return false;
            }
            o.cutoff = static_cast<std::uint16_t>(*hz);
            continue;
        }
        if (outside_tool::StartsWith(arg, "-ch")) {
            if (arg.size() != 4 || arg[3] < '0' || arg[3] > '3') {
                error = "invalid channel option (use -ch0 to -ch3): " + std::string(arg);
                return false;
            }
            o.channels = static_cast<ChannelMode>(arg[3] - '0');
            continue;
        }
        if (outside_tool::StartsWith(arg, "-lps") || outside_tool::StartsWith(arg, "-lpe")) {
            // The number follows the option directly (-lpe1234) or as the next argument.
            std::string_view number = arg.substr(4);
            if (number.empty() && i + 1 < argc) number = argv[++i];
            const std::optional<std::uint64_t> value = ParsePosition(number);
            if (!value) {
                error = "invalid loop position: ";
                error += arg;
                if (arg.size() == 4) (error += ' ') += number;
                return false;
            }
            (arg[3] == 's' ? o.loop_start : o.loop_end) = *value;
            continue;
        }
        error = "invalid option: " + std::string(arg);
        return false;
    }
    if (o.best && !cutoff_given) o.auto_cutoff = true;
    if (o.loop_start.has_value() != o.loop_end.has_value()) {
        error = "a loop needs both its start (-lps<S>) and its end (-lpe<E>)";
        return false;
    }
    if (o.no_loop && o.loop_start) {
        error = "-noloop and a loop (-lps<S> -lpe<E>) exclude each other";
        return false;
    }
    if (!o.report_path.empty() &&
        (o.report_path == o.out_path || outside_tool::OutputIsFile(o.report_path, o.in_path) ||
         outside_tool::OutputIsFile(o.report_path, o.out_path))) {
        error = "the report file " + o.report_path + " is the input or the output";
        return false;
    }
    return true;
}

// Owns the runtime's pipes and the encoder handle for one run.
class Session {
  public:
    Session() {
        QLRBF_Init();
        VOQQLE_Init();
    }
    ~Session() {
        VOQQLE_Destroy(handle);
        for (QlPipe* p : {input[0], input[1], output}) {
            if (p != nullptr) QL_Destroy(p);
        }
        VOQQLE_Finish();
        QLRBF_Finish();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QlPipe* input[2] = {};
    QlPipe* output = nullptr;
    VoqqleHandle* handle = nullptr;
};

int Fail(const std::string& message) {
    outside_tool::PrintError(kTool, message);
    return outside_tool::kExitFailed;
}

// The input file and what the stream takes from it.
struct Source {
    std::unique_ptr<audio_input::AudioFile> file;
    std::uint32_t total = 0; // samples per channel
    std::int64_t stated = 0; // samples per channel as the file's header states them
    unsigned channels = 0;   // of the stream
    bool stereo_in = false;
};

// Opens the input and checks that a VOQ stream can carry it. Empty, or what is wrong.
std::string OpenSource(const Options& o, Source& src) {
    audio_input::OpenError open_error;
    src.file = audio_input::AudioFile::Open(o.in_path, &open_error);
    if (!src.file) return open_error.message;
    const audio_input::AudioFile& in = *src.file;
    if (in.Channels() > 2) {
        return o.in_path + ": " + std::to_string(in.Channels()) +
               " channels cannot be encoded (only mono or stereo files)";
    }
    // Without a sample chunk there is nothing to encode: an empty stream would pass for a converted file.
    if (!in.HasSampleChunk()) return o.in_path + ": the file holds no samples (no data chunk)";
    if (in.TotalFrames() > std::numeric_limits<std::int32_t>::max())
        return o.in_path + ": " + std::to_string(in.TotalFrames()) + " samples are too long for a VOQ stream";
    src.total = static_cast<std::uint32_t>(in.TotalFrames());
    src.stated = in.StatedFrames();
    if (in.SizeWrapped())
        outside_tool::PrintError(kTool, audio_input::WrappedSizeNotice(o.in_path, src.total));
    if (src.stated > in.TotalFrames())
        outside_tool::PrintError(kTool, audio_input::FewerFramesNotice(o.in_path, src.stated, src.total));
    src.stereo_in = in.Channels() == 2;
    src.channels = o.channels == ChannelMode::kKeep       ? static_cast<unsigned>(in.Channels())
                   : o.channels == ChannelMode::kExchange ? 2u
                                                          : 1u;
    return {};
}

// The loop of the options, or else the source's own unless -noloop, checked against the
// input. Empty, or what is wrong.
std::string MakeLoop(const Options& o, const Source& src, std::optional<audio_input::ForwardLoop>& wanted) {
    if (o.loop_start) {
        // A whole-file loop is given as the header's length: in a cut file it ends where the samples end.
        const std::uint64_t end =
            src.stated > src.total && *o.loop_end == static_cast<std::uint64_t>(src.stated) ? src.total
                                                                                            : *o.loop_end;
        wanted = audio_input::ForwardLoop{*o.loop_start, end, {}};
    } else if (!o.no_loop) {
        wanted = audio_input::FindForwardLoop(src.file->Markers());
    }
    if (!wanted) return {};
    const bool given = wanted->what.empty();
    if (wanted->end > src.total) {
        return o.in_path + ": " + (given ? "the loop end " : wanted->what + ": its end ") +
               std::to_string(wanted->end) + " lies past the end of the file (" + std::to_string(src.total) +
               " samples)";
    }
    if (wanted->start >= wanted->end) {
        return o.in_path + ": " + (given ? "the loop" : wanted->what) + " from " +
               std::to_string(wanted->start) + " to " + std::to_string(wanted->end) + " is empty";
    }
    return {};
}

// The session's pipes on `memory` and its encoder, armed for the stream. Empty, or what
// is wrong.
std::string StartEncoder(Session& s, const Options& o, const Source& src, std::optional<std::uint16_t> cutoff,
                         const std::optional<audio_input::ForwardLoop>& loop, sondrel::os::TaskPool* pool,
                         std::vector<std::uint8_t> (&in_memory)[2], std::vector<std::uint8_t>& out_memory) {
    for (unsigned ch = 0; ch < src.channels; ++ch) {
        in_memory[ch].resize(kInputSize + kInputMirror);
        s.input[ch] = QLRBF_Create(in_memory[ch].data(), kInputSize, kInputMirror);
    }
    out_memory.resize(kOutputSize + kOutputMirror);
    s.output = QLRBF_Create(out_memory.data(), kOutputSize, kOutputMirror);
    if (s.input[0] == nullptr || (src.channels == 2 && s.input[1] == nullptr) || s.output == nullptr)
        return "cannot create the encoder's pipes";
    s.handle = VOQQLE_Create(static_cast<int>(src.channels), s.input[0], s.input[1], s.output);
    if (s.handle == nullptr) return "cannot create the encoder";
    if (!VOQQLE_SetTotalSamples(s.handle, static_cast<std::int32_t>(src.total)) ||
        !VOQQLE_SetSampleRate(s.handle, static_cast<std::uint32_t>(src.file->SampleRate())) ||
        !VOQQLE_SetChannels(s.handle, static_cast<int>(src.channels)) ||
        !VOQQLE_SetBitsPerSample(s.handle, 4) || !VOQQLE_SetKey(s.handle, o.key) ||
        (o.high_quality &&
         !VOQQLE_SetQuality(s.handle, o.best ? VOQQLE_QUALITY_BEST : VOQQLE_QUALITY_HIGH)) ||
        (pool != nullptr && !VOQQLE_SetChannelRunner(s.handle, sondrel::os::TaskPool::RunPair, pool)) ||
        !VOQQLE_SetMeasure(s.handle, !o.report_path.empty()) ||
        (loop && !VOQQLE_SetLoop(s.handle, static_cast<std::uint32_t>(loop->start),
                                 static_cast<std::uint32_t>(loop->end))) ||
        (cutoff && !VOQQLE_SetCutoff(s.handle, *cutoff)) || !VOQQLE_Rearm(s.handle)) {
        return o.in_path + ": the encoder does not take the stream's values";
    }
    return {};
}

// Reads the input into the encoder's pipes, in the channel mode of the options.
class Feeder {
  public:
    Feeder(const Options& o, Source& src, Session& s) : o_(o), src_(src), s_(s), scratch_(kFeedFrames) {}

    // Fills the input pipes with as many frames as both have room for. Empty, or what is wrong.
    [[nodiscard]] std::string Fill() {
        const unsigned channels = src_.channels;
        while (fed_ < src_.total) {
            std::int32_t room = QL_LaneBytes(s_.input[0], QL_LANE_FREE);
            if (channels == 2) room = std::min(room, QL_LaneBytes(s_.input[1], QL_LANE_FREE));
            const auto frames = static_cast<std::int32_t>(std::min<std::uint64_t>(
                {static_cast<std::uint64_t>(room / 2), std::uint64_t{kFeedFrames}, src_.total - fed_}));
            if (frames == 0) break;
            QlChunk c[2];
            for (unsigned ch = 0; ch < channels; ++ch) {
                c[ch] = QL_TakeChunk(s_.input[ch], QL_LANE_FREE, frames * 2);
                // Never shorter: the request fits the mirror zone and the room counted above.
                if (c[ch].len != frames * 2) return "the encoder's input pipe gave less room than it has";
            }
            auto* w0 = reinterpret_cast<std::int16_t*>(c[0].ptr);
            auto* w1 = channels == 2 ? reinterpret_cast<std::int16_t*>(c[1].ptr) : nullptr;
            if (!Read(w0, w1, static_cast<std::size_t>(frames))) return src_.file->Error();
            for (unsigned ch = 0; ch < channels; ++ch)
                QL_AppendChunk(s_.input[ch], QL_LANE_DATA, c[ch]);
            fed_ += static_cast<std::uint64_t>(frames);
        }
        return {};
    }

    [[nodiscard]] std::uint64_t fed() const { return fed_; }

    // The cutoff of -cutoff=auto: one pass over the channels as they will be encoded, before
    // anything is fed; the file is then read again from its first frame. None when the file
    // cannot be read (its Error()).
    [[nodiscard]] std::optional<std::uint16_t> ChooseCutoff() {
        std::vector<std::int16_t> buffer(2 * static_cast<std::size_t>(kFeedFrames));
        std::int16_t* w[2] = {buffer.data(), buffer.data() + kFeedFrames};
        voq::CutoffSearch search(src_.total);
        for (std::uint64_t done = 0; done < src_.total;) {
            const auto frames =
                static_cast<std::size_t>(std::min<std::uint64_t>(kFeedFrames, src_.total - done));
            if (!Read(w[0], src_.channels == 2 ? w[1] : nullptr, frames)) return std::nullopt;
            for (unsigned ch = 0; ch < src_.channels; ++ch)
                search.Add(ch, w[ch], frames);
            done += frames;
        }
        if (!src_.file->SeekFrame(0)) return std::nullopt;
        // The trials run on every processor (one after the other where the system refuses threads).
        sondrel::os::TaskPool pool(sondrel::os::ProcessorCount());
        return search.Choose(static_cast<std::uint32_t>(src_.file->SampleRate()),
                             sondrel::os::TaskPool::RunEach, &pool);
    }

  private:
    // `frames` frames into the stream's channels w0 (and w1 for a stereo stream).
    [[nodiscard]] bool Read(std::int16_t* w0, std::int16_t* w1, std::size_t frames) {
        audio_input::AudioFile& in = *src_.file;
        // The channel that a mono mode leaves out, or mixes in.
        std::int16_t* other = src_.stereo_in ? scratch_.data() : nullptr;
        switch (o_.channels) {
        case ChannelMode::kKeep:
            return in.ReadFramesSplit(w0, w1, frames);
        case ChannelMode::kExchange:
            return in.ReadFramesSplit(w1, w0, frames);
        case ChannelMode::kLeft:
            return in.ReadFramesSplit(w0, other, frames);
        case ChannelMode::kRight:
            return in.ReadFramesSplit(src_.stereo_in ? scratch_.data() : w0, w0, frames);
        case ChannelMode::kMix:
            if (!in.ReadFramesSplit(w0, other, frames)) return false;
            if (src_.stereo_in) {
                for (std::size_t i = 0; i < frames; ++i)
                    w0[i] = static_cast<std::int16_t>((std::int32_t{w0[i]} + scratch_[i]) >> 1);
            }
            return true;
        }
        return true;
    }

    const Options& o_;
    Source& src_;
    Session& s_;
    std::vector<std::int16_t> scratch_;
    std::uint64_t fed_ = 0;
};

// Writes what the encoder put out to the file; sets `drained` when there was something.
// False when the file refused it.
bool Drain(Session& s, outside_tool::OutputFile& file, bool& drained) {
    while (QL_LaneBytes(s.output, QL_LANE_DATA) > 0) {
        QlChunk c = QL_TakeChunk(s.output, QL_LANE_DATA, kOutputMirror);
        if (QL_IsEmpty(c)) break;
        const bool ok = file.Write(c.ptr, static_cast<std::size_t>(c.len));
        QL_AppendChunk(s.output, QL_LANE_FREE, c);
        if (!ok) return false;
        drained = true;
    }
    return true;
}

int Run(const Options& o) {
    Source src;
    if (const std::string error = OpenSource(o, src); !error.empty()) return Fail(error);
    std::optional<audio_input::ForwardLoop> loop;
    if (const std::string error = MakeLoop(o, src, loop); !error.empty()) return Fail(error);

    // The high-quality search is worth handing a stereo stream's second channel to another
    // thread; the standard encoder is not. A pool whose thread the system refuses runs both
    // channels on this one. It outlives the handle that uses it.
    std::optional<sondrel::os::TaskPool> pool;
    if (o.high_quality && src.channels == 2) pool.emplace(/*threads=*/2);
    Session s;
    Feeder feeder(o, src, s);
    std::optional<std::uint16_t> cutoff = o.cutoff;
    if (o.auto_cutoff) {
        cutoff = feeder.ChooseCutoff();
        if (!cutoff) return Fail(src.file->Error());
    }
    std::vector<std::uint8_t> in_memory[2];
    std::vector<std::uint8_t> out_memory;
    if (const std::string error =
            StartEncoder(s, o, src, cutoff, loop, pool ? &*pool : nullptr, in_memory, out_memory);
        !error.empty())
        return Fail(error);

    tools_common::ReportFile report;
    if (!o.report_path.empty() && !report.Create(o.report_path)) return Fail(report.Error());
    outside_tool::OutputFile out;
    if (!out.Create(o.out_path)) return Fail(out.Error());
    for (VoqqleStep step; !step.finished;) {
        const std::uint64_t fed_before = feeder.fed();
        if (const std::string error = feeder.Fill(); !error.empty()) return Fail(error);
        step = VOQQLE_Execute(s.handle);
        bool drained = false;
        if (!Drain(s, out, drained)) return Fail(out.Error());
        if (!drained && feeder.fed() == fed_before && !step.moved()) {
            // Input had room, output was empty, and still nothing moved: waiting would never end.
            return Fail(o.in_path + ": the encoder stopped before the end of the stream");
        }
    }
    // The report first: a run whose report is lost leaves no stream behind either.
    if (!o.report_path.empty() &&
        !report.Write(tools_common::StreamReport(voq::SnrDb(VOQQLE_GetEnergy(s.handle)))))
        return Fail(report.Error());
    if (!out.Commit()) return Fail(out.Error());

    // Written to standard output, the stream must be all that goes there.
    std::FILE* const console = out.WritesStandardOutput() ? stderr : stdout;
    std::fprintf(console, "%s -> %s: %u channel%s, %d Hz, %u samples per channel%s\n", o.in_path.c_str(),
                 o.out_path.c_str(), src.channels, src.channels == 1 ? "" : "s", src.file->SampleRate(),
                 src.total, o.key.empty() ? "" : ", scrambled");
    if (loop) {
        std::fprintf(console, "Loop: samples %u to %u%s%s\n", static_cast<unsigned>(loop->start),
                     static_cast<unsigned>(loop->end), loop->what.empty() ? "" : ", ", loop->what.c_str());
    }
    if (o.high_quality || cutoff)
        std::fprintf(console, "Quality: %s, cutoff %u Hz\n",
                     o.best           ? "best"
                     : o.high_quality ? "high"
                                      : "standard",
                     cutoff ? unsigned{*cutoff} : unsigned{voq::kDefaultCutoff});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return outside_tool::ToolMain(kTool, argc, argv, /*paths=*/2, kUsage, ParseOptions, Run);
}
