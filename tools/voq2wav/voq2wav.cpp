// voq2wav IN OUT [-key=KEY]: decodes one VOQ stream (header version 3 or 4, mono or stereo,
// plain or scrambled, looped or not) into a 16-bit PCM WAVE file with the canonical 44-byte
// header and exactly the header's total sample count per channel.
#include "jov/voq_header.h"
#include "platform/audio/wav_format.h"
#include "tools/voq2wav/outside_tool.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_format.h"

#include <fcntl.h>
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
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
constexpr std::size_t kOutSamples = std::size_t{1} << 16; // interleaved values per write

constexpr std::string_view kUsage =
    "Usage: voq2wav <Input VOQ File> <Output WAV File> [-key=<keystring>]\n"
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
        return "a stream of " + std::to_string(channels) + " channels cannot be decoded (only mono or stereo)";
    }
    return "blocks of " + std::to_string(p[voq::kOffBlockSize]) + " bytes with " +
           std::to_string(p[voq::kOffBitsPerSample]) + " bits per sample cannot be decoded (only 18 and 4)";
}

class InputFile {
  public:
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(const std::string& path, std::string& error) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = path + ": cannot open the file: " + std::strerror(errno);
            return false;
        }
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        return true;
    }
    // Bytes read into `out`, 0 at the end of the file, -1 on a read failure.
    ssize_t Read(std::uint8_t* out, std::size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd_, out, size);
            if (n >= 0 || errno != EINTR) return n;
        }
    }

  private:
    int fd_ = -1;
};

[[nodiscard]] bool WriteSamples(outside_tool::OutputFile& out, const std::int16_t* samples, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        return out.Write(samples, count * sizeof(std::int16_t));
    } else {
        std::uint8_t bytes[4096];
        while (count > 0) {
            const std::size_t n = std::min(count, sizeof bytes / 2);
            for (std::size_t i = 0; i < n; ++i) {
                const auto v = static_cast<std::uint16_t>(samples[i]);
                bytes[2 * i] = static_cast<std::uint8_t>(v);
                bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            if (!out.Write(bytes, 2 * n)) return false;
            samples += n;
            count -= n;
        }
        return true;
    }
}

int Fail(const std::string& message) {
    outside_tool::PrintError(kTool, message);
    return outside_tool::kExitFailed;
}

int Run(const std::string& in_path, const std::string& out_path, const voq::ScrambleValues& scramble) {
    std::string error;
    InputFile in;
    if (!in.Open(in_path, error)) return Fail(error);

    std::vector<std::uint8_t> buffer(kReadBytes);
    std::vector<std::int16_t> samples(kOutSamples);
    std::size_t begin = 0; // first byte not consumed
    std::size_t end = 0;   // end of the bytes read
    bool at_eof = false;
    voq::StreamDecoder decoder(scramble);
    outside_tool::OutputFile out;
    std::uint32_t total = 0;
    unsigned channels = 0;

    for (;;) {
        const voq::DecodeResult r =
            decoder.Decode(std::span<const std::uint8_t>(buffer.data() + begin, end - begin), samples);
        if (r.status == voq::DecodeStatus::kNotVoq) return Fail(in_path + ": not a VOQ stream (no header start marker)");
        if (r.status == voq::DecodeStatus::kUnsupported) return Fail(in_path + ": " + UnsupportedReason(buffer.data() + begin));
        if (r.status == voq::DecodeStatus::kKeyRequired) {
            return Fail(in_path + ": the stream is scrambled: a key is needed to decode it (-key=<keystring>)");
        }
        if (channels == 0 && decoder.header_done()) {
            // The header has just been decoded: its bytes are still in front of `begin`.
            const voq::HeaderFields& h = decoder.header().fields;
            total = h.total_samples;
            channels = h.channels;
            const std::uint64_t data_bytes = std::uint64_t{total} * channels * sizeof(std::int16_t);
            if (data_bytes > sondrel::audio::wav::kMaxDataBytes) {
                return Fail(in_path + ": " + std::to_string(total) + " samples per channel do not fit into a WAVE file");
            }
            std::printf("%s: %u channel%s, %u Hz, %u samples per channel\n", in_path.c_str(), channels,
                        channels == 1 ? "" : "s", h.sample_rate, total);
            VoqLoopInfo loop;
            if (VOQ_GetLoopInfo(buffer.data() + begin, end - begin, &loop) == 0) {
                std::printf("Loop: samples %u to %u (stream bytes %u to %u); written once from start to end\n",
                            loop.start_sample, loop.end_sample, loop.start_byte, loop.end_byte);
            }
            if (!out.Create(out_path)) return Fail(out.Error());
            sondrel::audio::wav::Format format;
            format.channels = static_cast<std::uint16_t>(channels);
            format.sample_rate = h.sample_rate;
            format.bits_per_sample = 16;
            const auto header = sondrel::audio::wav::MakeHeader(format, static_cast<std::uint32_t>(data_bytes));
            if (!out.Write(header.data(), header.size())) return Fail(out.Error());
        }
        if (r.frames > 0 && !WriteSamples(out, samples.data(), r.frames * channels)) return Fail(out.Error());
        begin += r.consumed;
        if (r.status == voq::DecodeStatus::kFinished) break;
        if (r.status == voq::DecodeStatus::kOutputFull) continue;

        // kNeedInput: keep what was not consumed and read more behind it.
        if (at_eof) {
            if (!decoder.header_done()) {
                return Fail(in_path + (end == 0 ? ": the file is empty" : ": the file is too short for a VOQ header"));
            }
            return Fail(in_path + ": the stream is cut: the file ends after " + std::to_string(decoder.samples_out()) +
                        " of " + std::to_string(total) + " samples, without its end block");
        }
        const std::size_t left = end - begin;
        const std::size_t needed = std::max(decoder.bytes_needed(), left + 1);
        if (needed > buffer.size()) buffer.resize(needed); // a header longer than the read size
        std::memmove(buffer.data(), buffer.data() + begin, left);
        begin = 0;
        end = left;
        while (end < buffer.size()) {
            const ssize_t n = in.Read(buffer.data() + end, buffer.size() - end);
            if (n < 0) return Fail(in_path + ": cannot read the file: " + std::strerror(errno));
            if (n == 0) {
                at_eof = true;
                break;
            }
            end += static_cast<std::size_t>(n);
        }
    }

    if (decoder.samples_out() < total) {
        // The end block came early: the samples it leaves out are silence, so the file still
        // holds the count its header promises.
        std::printf("%s: the stream ends after %llu of %u samples; the rest is written as silence\n", in_path.c_str(),
                    static_cast<unsigned long long>(decoder.samples_out()), total);
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        std::uint64_t missing = (std::uint64_t{total} - decoder.samples_out()) * channels;
        while (missing > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(missing, samples.size()));
            if (!WriteSamples(out, samples.data(), n)) return Fail(out.Error());
            missing -= n;
        }
    }
    if (!out.Commit()) return Fail(out.Error());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = outside_tool::CheckUsage(argc, argv, /*paths=*/2, kUsage)) return *status;
    std::string key;
    for (int i = 3; i < argc; ++i) {
        const outside_tool::KeyOption r = outside_tool::ParseKeyOption(argv[i], key);
        if (r == outside_tool::KeyOption::kOk) continue;
        const std::string error = r == outside_tool::KeyOption::kNotKey ? std::string("invalid option: ") + argv[i]
                                                                        : outside_tool::KeyOptionError(r, argv[i]);
        outside_tool::PrintError(kTool, error);
        return outside_tool::kExitUsage;
    }
    return Run(argv[1], argv[2], voq::DeriveScrambleValues(key));
}
