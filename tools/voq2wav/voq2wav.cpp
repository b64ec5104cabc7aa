// voq2wav IN OUT [-key=KEY]: decodes one VOQ stream (header version 3 or 4, mono or stereo,
// plain or scrambled, looped or not) into a 16-bit PCM WAVE file with the canonical 44-byte
// header and exactly the header's total sample count per channel.
#include "platform/format/wave_format.h"
#include "tools/common/outside_tool.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kTool = "voq2wav";

// The most block bytes an early end block may leave out and still be padded with silence:
// one 2048-byte sector, the unit in which streams are stored and read.
constexpr std::uint64_t kMostMissingBlockBytes = 2048;

constexpr std::string_view kUsage = "Usage: voq2wav <Input VOQ File> <Output WAV File> [-key=<keystring>]\n"
                                    "Decodes a VOQ stream into a 16-bit PCM WAVE file.\n"
                                    "\n"
                                    "[Options]\n"
                                    "  -key=<keystring> : key of a scrambled stream (3 to 254 characters)\n";

// Why a header was refused, from its own bytes (at least the 16 basic ones are there).
std::string UnsupportedReason(const std::uint8_t* p) {
    const unsigned type = p[voq::kOffEncodingType];
    if (type >= voq::kFirstForeignEncodingType) {
        return "encoding type " + std::to_string(type) +
               " is another codec; only VOQ ADPCM streams (encoding types below 5) can be decoded";
    }
    const unsigned channels = p[voq::kOffChannels];
    if (channels < 1 || channels > 2) {
        return "a stream of " + std::to_string(channels) +
               " channels cannot be decoded (only mono or stereo)";
    }
    return "blocks of " + std::to_string(p[voq::kOffBlockSize]) + " bytes with " +
           std::to_string(p[voq::kOffBitsPerSample]) + " bits per sample cannot be decoded (only 18 and 4)";
}

// The stream's bytes, mapped read-only: the decoder reads them in place.
class MappedInput {
  public:
    ~MappedInput() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    bool Open(const std::string& path, std::string& error) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = path + ": cannot open the file: " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = path + ": not a regular file";
            ::close(fd);
            return false;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ > 0) {
            data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data_ == MAP_FAILED) {
                data_ = nullptr;
                error = path + ": cannot read the file: " + std::strerror(errno);
                ::close(fd);
                return false;
            }
            madvise(data_, size_, MADV_SEQUENTIAL);
        }
        ::close(fd);
        return true;
    }
    [[nodiscard]] std::span<const std::uint8_t> Bytes() const {
        return {static_cast<const std::uint8_t*>(data_), data_ != nullptr ? size_ : 0};
    }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Where decoded samples go: straight into the output file's buffer on a little-endian
// machine (the file's byte order), through a conversion buffer elsewhere.
class SampleOutput {
  public:
    explicit SampleOutput(outside_tool::OutputFile& file) : file_(file) {}

    // Room for at least one frame of both channels.
    [[nodiscard]] std::span<std::int16_t> Room() {
        constexpr std::size_t kMinBytes = voq::kSamplesPerBlock * 2 * sizeof(std::int16_t);
        if constexpr (std::endian::native == std::endian::little) {
            const std::span<std::uint8_t> room = file_.Room(kMinBytes);
            return {reinterpret_cast<std::int16_t*>(room.data()), room.size() / sizeof(std::int16_t)};
        } else {
            return convert_;
        }
    }
    // Takes the first `count` samples of Room() as written.
    [[nodiscard]] bool Commit(std::size_t count) {
        if constexpr (std::endian::native == std::endian::little) {
            return file_.Advance(count * sizeof(std::int16_t));
        } else {
            std::uint8_t bytes[sizeof convert_];
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::uint16_t>(convert_[i]);
                bytes[2 * i] = static_cast<std::uint8_t>(v);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            return file_.Write(bytes, 2 * count);
        }
    }

  private:
    outside_tool::OutputFile& file_;
    std::int16_t convert_[4096] = {};
};

int Fail(const std::string& message) {
    outside_tool::PrintError(kTool, message);
    return outside_tool::kExitFailed;
}

int Run(const std::string& in_path, const std::string& out_path, const voq::ScrambleValues& scramble) {
    std::string error;
    MappedInput in;
    if (!in.Open(in_path, error)) return Fail(error);
    const std::span<const std::uint8_t> bytes = in.Bytes();
    if (bytes.empty()) return Fail(in_path + ": the file is empty");

    voq::StreamDecoder decoder(scramble);
    const std::span<std::int16_t> no_room;
    voq::DecodeResult r = decoder.Decode(bytes, no_room);
    if (r.status == voq::DecodeStatus::kNotVoq)
        return Fail(in_path + ": not a VOQ stream (no header start marker)");
    if (r.status == voq::DecodeStatus::kUnsupported)
        return Fail(in_path + ": " + UnsupportedReason(bytes.data()));
    if (r.status == voq::DecodeStatus::kKeyRequired) {
        return Fail(in_path + ": the stream is scrambled: a key is needed to decode it (-key=<keystring>)");
    }
    if (!decoder.header_done()) return Fail(in_path + ": the file is too short for a VOQ header");

    const voq::HeaderFields& h = decoder.header().fields;
    // A WAVE file of 0 Hz cannot be played: the header is damaged.
    if (h.sample_rate == 0)
        return Fail(in_path + ": the stream is damaged: its header gives a sample rate of 0 Hz");
    const std::uint32_t total = h.total_samples;
    const unsigned channels = h.channels;
    const std::uint64_t data_bytes = std::uint64_t{total} * channels * sizeof(std::int16_t);
    if (data_bytes > sondrel::wave::kMaxDataBytes) {
        return Fail(in_path + ": " + std::to_string(total) +
                    " samples per channel do not fit into a WAVE file");
    }
    std::printf("%s: %u channel%s, %u Hz, %u samples per channel\n", in_path.c_str(), channels,
                channels == 1 ? "" : "s", h.sample_rate, total);
    VoqLoopInfo loop;
    if (VOQ_GetLoopInfo(bytes.data(), bytes.size(), &loop) == 0) {
        std::printf("Loop: samples %u to %u (stream bytes %u to %u); written once from start to end\n",
                    loop.start_sample, loop.end_sample, loop.start_byte, loop.end_byte);
    }

    outside_tool::OutputFile out;
    // Decoding and writing overlap: the writer thread takes each full megabyte.
    if (!out.Create(out_path, std::size_t{1} << 20, /*write_behind=*/true)) return Fail(out.Error());
    sondrel::wave::Format format;
    format.channels = static_cast<std::uint16_t>(channels);
    format.sample_rate = h.sample_rate;
    format.bits_per_sample = 16;
    const auto header = sondrel::wave::MakeHeader(format, static_cast<std::uint32_t>(data_bytes));
    if (!out.Write(header.data(), header.size())) return Fail(out.Error());

    SampleOutput samples(out);
    std::size_t pos = r.consumed;
    while (r.status != voq::DecodeStatus::kFinished) {
        const std::span<std::int16_t> room = samples.Room();
        if (room.empty()) return Fail(out.Error());
        r = decoder.Decode(bytes.subspan(pos), room);
        pos += r.consumed;
        if (!samples.Commit(r.frames * channels)) return Fail(out.Error());
        if (r.status == voq::DecodeStatus::kNeedInput) {
            // The whole file was given: what the decoder still waits for is not there.
            return Fail(in_path + ": the stream is cut: the file ends after " +
                        std::to_string(decoder.samples_out()) + " of " + std::to_string(total) +
                        " samples, without its end block");
        }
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
        std::printf("%s: the stream ends after %llu of %u samples; the rest is written as silence\n",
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
    if (!out.Commit()) return Fail(out.Error());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = outside_tool::CheckUsage(argc, argv, /*paths=*/2, kUsage))
        return *status;
    std::string key;
    for (int i = 3; i < argc; ++i) {
        const outside_tool::KeyOption r = outside_tool::ParseKeyOption(argv[i], key);
        if (r == outside_tool::KeyOption::kOk) continue;
        const std::string error = r == outside_tool::KeyOption::kNotKey
                                      ? std::string("invalid option: ") + argv[i]
                                      : outside_tool::KeyOptionError(r, argv[i]);
        outside_tool::PrintError(kTool, error);
        return outside_tool::kExitUsage;
    }
    return Run(argv[1], argv[2], voq::DeriveScrambleValues(key));
}
