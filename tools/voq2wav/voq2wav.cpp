// voq2wav IN OUT [-key=KEY | -keyfile=PATH] [-loops=N [-fade=S]]: decodes one VOQ stream
// (header version 3 or 4, mono or stereo, plain or scrambled, looped or not) into a 16-bit PCM
// WAVE file with the canonical 44-byte header and exactly the header's total sample count per
// channel. A looped stream's loop follows the samples as a sampler chunk; with -loops the loop
// is played out into the samples instead (playback/loop_plan.h, which the player shares).
#include "platform/format/sample_rate.h"
#include "platform/format/wave_format.h"
#include "playback/loop_plan.h"
#include "tools/common/outside_tool.h"
#include "voq/key_fit.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTool = "voq2wav";

// The most block bytes an early end block may leave out and still be padded with silence:
// one 2048-byte sector, the unit in which streams are stored and read.
constexpr std::uint64_t kMostMissingBlockBytes = 2048;

constexpr std::string_view kUsage =
    "Usage: voq2wav <Input VOQ File> <Output WAV File> [Options]\n"
    "Decodes a VOQ stream into a 16-bit PCM WAVE file; a stream's loop becomes the file's\n"
    "sampler loop (smpl chunk).\n"
    "\n"
    "[Options]\n"
    "  -key=<keystring> : key of a scrambled stream (3 to 254 characters)\n"
    "  -keyfile=<path>  : the key is the first line of this file\n"
    "  -loops=<N>       : play the loop out: the intro, the loop N times in all, then the rest\n"
    "  -fade=<S>        : with -loops, end in a fade-out of S seconds over the loop instead\n"
    "  --               : ends the options: the paths follow, even one that starts with -\n";

// The most passes -loops takes, and the longest fade.
using playback::kLongestFadeSeconds;
constexpr std::uint32_t kMostPasses = playback::kMostLoopPasses;

struct Options {
    std::string in_path;
    std::string out_path;
    std::string key;
    std::uint32_t passes = 0; // 0: the loop is not played out
    double fade_seconds = 0;
};

// The stream's bytes, read in blocks into one buffer that the decoder reads in place: memory
// stays flat whatever the size of the file, and a file cut while it is read is an error, not
// a crash. The bytes the decoder has not taken yet move to the front before the next block.
class StreamInput {
  public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    ~StreamInput() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(const std::string& path, std::string& error) {
        path_ = path;
        // O_NONBLOCK: a FIFO without a writer must not hold the open; a regular file ignores it.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            error = path + ": cannot open the file: " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = path + ": not a regular file";
            return false;
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
        (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        buffer_.resize(kBlockBytes);
        return true;
    }
    [[nodiscard]] std::uint64_t Size() const { return size_; }
    // The bytes read and not yet taken.
    [[nodiscard]] std::span<const std::uint8_t> Bytes() const {
        return {buffer_.data() + begin_, end_ - begin_};
    }
    void Take(std::size_t n) { begin_ += n; }
    // True when every byte of the file has been read.
    [[nodiscard]] bool AtEnd() const { return offset_ == size_; }
    // Reads the next block behind the bytes not taken yet. False with `error` set when the file
    // cannot be read or has become shorter since it was opened.
    bool Fill(std::string& error) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < buffer_.size() && offset_ < size_) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, size_ - offset_));
            const ssize_t n = ::pread(fd_, buffer_.data() + end_, want, static_cast<off_t>(offset_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = path_ + ": cannot read the file: " + std::strerror(errno);
                return false;
            }
            if (n == 0) {
                struct stat st {};
                const std::string now =
                    ::fstat(fd_, &st) == 0 ? std::to_string(st.st_size) + " bytes" : "shorter";
                error = path_ + ": the file was cut while it was read (" + std::to_string(size_) +
                        " bytes when opened, " + now + " now)";
                return false;
            }
            end_ += static_cast<std::size_t>(n);
            offset_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0; // of the next byte to read
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0; // the bytes of buffer_ not taken yet
};

// Where decoded samples go: straight into the output file's buffer on a little-endian
// machine (the file's byte order), through a conversion buffer elsewhere; or, for a loop
// that is to be played out, into memory.
class SampleOutput {
  public:
    explicit SampleOutput(outside_tool::OutputFile& file, std::vector<std::int16_t>* memory = nullptr)
        : file_(file), memory_(memory) {}

    // Room for at least one frame of both channels.
    [[nodiscard]] std::span<std::int16_t> Room() {
        constexpr std::size_t kMinBytes = voq::kSamplesPerBlock * 2 * sizeof(std::int16_t);
        if (memory_ != nullptr) {
            constexpr std::size_t kStep = std::size_t{1} << 16;
            if (memory_->size() - used_ < kStep) memory_->resize(used_ + kStep);
            return {memory_->data() + used_, memory_->size() - used_};
        }
        if constexpr (std::endian::native == std::endian::little) {
            const std::span<std::uint8_t> room = file_.Room(kMinBytes);
            return {reinterpret_cast<std::int16_t*>(room.data()), room.size() / sizeof(std::int16_t)};
        } else {
            return convert_;
        }
    }
    // Takes the first `count` samples of Room() as written.
    [[nodiscard]] bool Commit(std::size_t count) {
        if (memory_ != nullptr) {
            used_ += count;
            return true;
        }
        if constexpr (std::endian::native == std::endian::little) {
            return file_.Advance(count * sizeof(std::int16_t));
        } else {
            return WriteLittleEndian(convert_, count);
        }
    }
    // The samples in memory, once all were committed.
    [[nodiscard]] std::span<const std::int16_t> Kept() const { return {memory_->data(), used_}; }

    // Writes samples from elsewhere into the file.
    [[nodiscard]] bool Write(std::span<const std::int16_t> samples) {
        if constexpr (std::endian::native == std::endian::little) {
            return file_.Write(samples.data(), samples.size_bytes());
        } else {
            for (std::size_t at = 0; at < samples.size(); at += std::size(convert_)) {
                if (!WriteLittleEndian(samples.data() + at,
                                       std::min(samples.size() - at, std::size(convert_))))
                    return false;
            }
            return true;
        }
    }

  private:
    // At most std::size(convert_) samples.
    [[nodiscard]] bool WriteLittleEndian(const std::int16_t* samples, std::size_t count) {
        std::uint8_t bytes[sizeof convert_];
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(v);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return file_.Write(bytes, 2 * count);
    }

    outside_tool::OutputFile& file_;
    std::vector<std::int16_t>* memory_;
    std::size_t used_ = 0;
    std::int16_t convert_[4096] = {};
};

int Fail(const std::string& message) {
    outside_tool::PrintError(kTool, message);
    return outside_tool::kExitFailed;
}

// Whether the stream's loop can be kept or played out: it must lie inside the samples.
bool UsableLoop(const VoqLoopInfo& loop, std::uint32_t total) {
    return loop.start_sample < loop.end_sample && loop.end_sample <= total;
}

int Run(const Options& o) {
    const std::string& in_path = o.in_path;
    const std::string& out_path = o.out_path;
    const voq::ScrambleValues scramble = voq::DeriveScrambleValues(o.key);
    std::string error;
    StreamInput in;
    if (!in.Open(in_path, error)) return Fail(error);
    if (in.Size() == 0) return Fail(in_path + ": the file is empty");
    // The first block holds every header: its signature offset is a 16-bit value.
    if (!in.Fill(error)) return Fail(error);
    const std::span<const std::uint8_t> bytes = in.Bytes();

    voq::StreamDecoder decoder(scramble);
    const std::span<std::int16_t> no_room;
    voq::DecodeResult r = decoder.Decode(bytes, no_room);
    if (r.status == voq::DecodeStatus::kNotVoq)
        return Fail(in_path + ": not a VOQ stream (no header start marker)");
    if (r.status == voq::DecodeStatus::kUnsupported)
        return Fail(in_path + ": " + voq::UnsupportedReason(bytes.data()));
    if (r.status == voq::DecodeStatus::kKeyRequired) {
        return Fail(in_path + ": " + voq::kKeyNeededText + " (-key=<keystring>)");
    }
    if (!decoder.header_done()) return Fail(in_path + ": the file is too short for a VOQ header");

    const voq::HeaderFields& h = decoder.header().fields;
    // A WAVE file of 0 Hz cannot be played: the header is damaged.
    if (h.sample_rate == 0)
        return Fail(in_path + ": the stream is damaged: its header gives a sample rate of 0 Hz");
    // Nor one at a rate no recording has: played out and faded at it, 150 KB became 4 GB.
    if (!sondrel::rates::InRange(h.sample_rate))
        return Fail(in_path + ": the stream is damaged: its header's " +
                    sondrel::rates::OutOfRangeText(h.sample_rate));
    const std::uint32_t total = h.total_samples;
    const unsigned channels = h.channels;
    VoqLoopInfo loop;
    const bool has_loop = VOQ_GetLoopInfo(bytes.data(), bytes.size(), &loop) == 0;
    const bool loop_usable = has_loop && UsableLoop(loop, total);
    std::optional<playback::LoopPlan> plan;
    if (o.passes > 0 && loop_usable) {
        plan = playback::LoopPlan{total, loop.start_sample, loop.end_sample, o.passes,
                                  playback::FadeFrames(o.fade_seconds, h.sample_rate)};
    }
    const std::uint64_t frames_out = plan ? plan->Frames() : total;
    const std::uint64_t data_bytes = frames_out * channels * sizeof(std::int16_t);
    if (data_bytes > sondrel::wave::kMaxDataBytes) {
        return Fail(in_path + ": " + std::to_string(frames_out) +
                    " samples per channel do not fit into a WAVE file");
    }
    outside_tool::OutputFile out;
    // Decoding and writing overlap: the writer thread takes each full megabyte.
    if (!out.Create(out_path, std::size_t{1} << 20, /*write_behind=*/true)) return Fail(out.Error());
    // Written to standard output, the WAVE file must be all that goes there.
    std::FILE* const console = out.WritesStandardOutput() ? stderr : stdout;
    std::fprintf(console, "%s: %u channel%s, %u Hz, %u samples per channel\n", in_path.c_str(), channels,
                 channels == 1 ? "" : "s", h.sample_rate, total);
    const bool smpl = loop_usable && !plan;
    if (has_loop) {
        std::fprintf(console, "Loop: samples %u to %u (stream bytes %u to %u); %s\n", loop.start_sample,
                     loop.end_sample, loop.start_byte, loop.end_byte,
                     plan          ? "played out"
                     : loop_usable ? "kept as the WAVE file's sampler loop"
                                   : "it lies outside the stream's samples and is left out");
    }
    if (plan) {
        std::fprintf(console, "Written: the intro, the loop %u time%s, then %s: %llu samples per channel\n",
                     plan->passes, plan->passes == 1 ? "" : "s",
                     plan->fade_frames > 0
                         ? ("a fade-out of " + std::to_string(plan->fade_frames) + " samples").c_str()
                         : "the rest of the stream",
                     static_cast<unsigned long long>(frames_out));
    } else if (o.passes > 0) {
        std::fprintf(console, "%s: the stream has no loop to play out: written once\n", in_path.c_str());
    }

    sondrel::wave::Format format;
    format.channels = static_cast<std::uint16_t>(channels);
    format.sample_rate = h.sample_rate;
    format.bits_per_sample = 16;
    const auto header = sondrel::wave::MakeHeader(
        format, static_cast<std::uint32_t>(data_bytes),
        smpl ? static_cast<std::uint32_t>(sondrel::wave::kSmplOneLoopChunkBytes) : 0);
    if (!out.Write(header.data(), header.size())) return Fail(out.Error());

    // Only a scrambled stream has a key to check: a right one restores every scale in range.
    std::optional<voq::KeyFit> key_fit;
    if ((h.flags & voq::kFlagScrambled) != 0) key_fit.emplace(scramble);
    const auto key_misfit = [&] { return Fail(in_path + ": the key does not fit this stream"); };

    std::vector<std::int16_t> memory; // the whole stream, when its loop is played out
    SampleOutput samples(out, plan ? &memory : nullptr);
    in.Take(r.consumed);
    while (r.status != voq::DecodeStatus::kFinished) {
        const std::span<std::int16_t> room = samples.Room();
        if (room.empty()) return Fail(out.Error());
        r = decoder.Decode(in.Bytes(), room);
        if (key_fit) {
            key_fit->Feed(in.Bytes().first(r.consumed));
            if (key_fit->Decided() && !key_fit->Fits()) return key_misfit();
        }
        in.Take(r.consumed);
        if (!samples.Commit(r.frames * channels)) return Fail(out.Error());
        if (r.status != voq::DecodeStatus::kNeedInput) continue;
        if (in.AtEnd() || decoder.bytes_needed() > StreamInput::kBlockBytes) {
            // The whole file was given: what the decoder still waits for is not there.
            return Fail(in_path + ": the stream is cut: the file ends after " +
                        std::to_string(decoder.samples_out()) + " of " + std::to_string(total) +
                        " samples, without its end block");
        }
        if (!in.Fill(error)) return Fail(error);
    }

    if (decoder.samples_out() < total) {
        // The end block came early. A stream that lacks up to a sector of blocks is taken as
        // one whose writer ended it short, and the samples it leaves out are silence, so the
        // file still holds the count its header promises. More than that, and the count does
        // not describe these blocks: a damaged header would otherwise turn a short stream
        // into up to 4 GB of silence.
        if (voq::DataAreaBytes(total, channels) - voq::DataAreaBytes(decoder.samples_out(), channels) >
            kMostMissingBlockBytes) {
            return Fail(in_path + ": the stream is damaged: its header counts " + std::to_string(total) +
                        " samples per channel, but its blocks end after " +
                        std::to_string(decoder.samples_out()) + ", more than a sector short");
        }
        std::fprintf(console,
                     "%s: the stream ends after %llu of %u samples; the rest is written as silence\n",
                     in_path.c_str(), static_cast<unsigned long long>(decoder.samples_out()), total);
        std::uint64_t missing = (std::uint64_t{total} - decoder.samples_out()) * channels;
        while (missing > 0) {
            const std::span<std::int16_t> room = samples.Room();
            if (room.empty()) return Fail(out.Error());
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(missing, room.size()));
            std::fill_n(room.data(), n, std::int16_t{0});
            if (!samples.Commit(n)) return Fail(out.Error());
            missing -= n;
        }
    }
    if (key_fit && !key_fit->Fits()) return key_misfit();
    if (key_fit && !key_fit->Checked())
        outside_tool::PrintWarning(kTool,
                                   in_path + ": " +
                                       outside_tool::KeyNotCheckedText("the stream holds", key_fit->counted(),
                                                                       voq::kLeastCheckedBlocks));
    if (plan &&
        !playback::RenderLoops(samples.Kept(), channels, *plan,
                               [&](std::span<const std::int16_t> piece) { return samples.Write(piece); }))
        return Fail(out.Error());
    if (smpl) {
        // The chunk's loop end is the last frame played.
        const auto chunk =
            sondrel::wave::MakeSmplChunk(h.sample_rate, loop.start_sample, loop.end_sample - 1);
        if (!out.Write(chunk.data(), chunk.size())) return Fail(out.Error());
    }
    if (!out.Commit()) return Fail(out.Error());
    return 0;
}

// The options after the two paths; false with `error` set when one is not understood.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    o.in_path = argv[1];
    o.out_path = argv[2];
    bool fade_given = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const outside_tool::KeyOption key = outside_tool::ParseKeyOption(arg, o.key, error);
        if (key == outside_tool::KeyOption::kOk) continue;
        if (key == outside_tool::KeyOption::kBad) return false;
        if (outside_tool::StartsWith(arg, "-loops=")) {
            const std::optional<std::uint32_t> n = outside_tool::Count(arg.substr(7), kMostPasses);
            if (!n) {
                error = "invalid loop count (1 to " + std::to_string(kMostPasses) + "): " + std::string(arg);
                return false;
            }
            o.passes = *n;
        } else if (outside_tool::StartsWith(arg, "-fade=")) {
            const std::optional<double> seconds = outside_tool::Seconds(arg.substr(6), kLongestFadeSeconds);
            if (!seconds) {
                error = "invalid fade length (0 to 3600 seconds): " + std::string(arg);
                return false;
            }
            o.fade_seconds = *seconds;
            fade_given = true;
        } else {
            error = "invalid option: " + std::string(arg);
            return false;
        }
    }
    if (fade_given && o.passes == 0) {
        error = "a fade-out (-fade=<S>) needs the loop played out (-loops=<N>)";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    return outside_tool::ToolMain(kTool, argc, argv, /*paths=*/2, kUsage, ParseOptions, Run);
}
