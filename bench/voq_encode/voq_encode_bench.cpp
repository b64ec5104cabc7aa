// The encoder's side of the VOQ encode benchmark and its quality figures.
//   voq_encode_bench encode IN.wav OUT.voq [KEY]   16-bit PCM WAVE through channel pipes,
//                                                  one VOQQLE handle and an output pipe into a file
//   voq_encode_bench quality                       signal-to-noise ratio of encode -> decode for
//                                                  several kinds of material at 32000, 44100, 48000 Hz
//   voq_encode_bench material KIND RATE CH OUT.wav two seconds of one kind of material as a WAVE
//   voq_encode_bench snr SOURCE.wav DECODED.wav    the decoded file's signal-to-noise ratio in dB
// The pipes are shaped as the encode engine shapes them (64 KiB per channel, 256 KiB out,
// each with a 4096-byte mirror zone), and the channels are fed 16384 frames at a time.
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int32_t kChannelPipeSize = 0x10000;
constexpr std::int32_t kOutputPipeSize = 0x40000;
constexpr std::int32_t kMirror = 4096;
constexpr std::size_t kFramesPerPump = 16384;

using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;

// Encodes interleaved 16-bit PCM into one VOQ stream handed to `sink` piece by piece.
bool EncodeThroughPipes(const std::int16_t* pcm, std::size_t frames, int channels, std::uint32_t rate,
                        const std::string& key, const Sink& sink) {
    std::vector<std::uint8_t> in_mem[2], out_mem(kOutputPipeSize + kMirror);
    QlPipe* in[2] = {nullptr, nullptr};
    for (int c = 0; c < channels; ++c) {
        in_mem[c].resize(kChannelPipeSize + kMirror);
        in[c] = QLRBF_Create(in_mem[c].data(), kChannelPipeSize, kMirror);
    }
    QlPipe* out = QLRBF_Create(out_mem.data(), kOutputPipeSize, kMirror);
    VoqqleHandle* h = VOQQLE_Create(channels, in[0], in[1], out);
    bool ok = h != nullptr && VOQQLE_SetTotalSamples(h, static_cast<std::int32_t>(frames)) &&
              VOQQLE_SetSampleRate(h, rate) && VOQQLE_SetChannels(h, channels) &&
              VOQQLE_SetBitsPerSample(h, 4) && VOQQLE_SetKey(h, key) && VOQQLE_Rearm(h);
    std::size_t fed = 0;
    while (ok) {
        // Feed: as many frames as every channel pipe takes in one piece.
        std::size_t n = std::min(kFramesPerPump, frames - fed);
        QlChunk room[2];
        for (int c = 0; c < channels && n > 0; ++c) {
            room[c] = QL_TakeChunk(in[c], QL_LANE_FREE, static_cast<std::int32_t>(n * 2));
            n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(room[c].len, 0)) / 2);
        }
        for (int c = 0; c < channels; ++c) {
            if (QL_IsEmpty(room[c])) continue;
            const auto used = static_cast<std::int32_t>(n * 2);
            if (room[c].len > used) {
                QlChunk tail{room[c].ptr + used, room[c].len - used};
                QL_ReturnChunk(in[c], QL_LANE_FREE, tail);
                room[c].len = used;
            }
            auto* dst = reinterpret_cast<std::int16_t*>(room[c].ptr);
            const std::int16_t* src =
                pcm + fed * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
            if (channels == 2) { // a constant stride lets the compiler vectorise the split
                for (std::size_t i = 0; i < n; ++i)
                    dst[i] = src[i * 2];
            } else {
                std::memcpy(dst, src, n * 2);
            }
            QL_AppendChunk(in[c], QL_LANE_DATA, room[c]);
        }
        fed += n;
        VOQQLE_Execute(h);
        const bool finished = VOQQLE_GetState(h) == VOQQLE_STATE_FINISHED;
        // Drain what the encoder wrote.
        for (QlChunk d = QL_TakeChunk(out, QL_LANE_DATA, kOutputPipeSize); !QL_IsEmpty(d);
             d = QL_TakeChunk(out, QL_LANE_DATA, kOutputPipeSize)) {
            ok = sink(d.ptr, static_cast<std::size_t>(d.len));
            QL_AppendChunk(out, QL_LANE_FREE, d);
        }
        if (finished) break;
    }
    VOQQLE_Destroy(h);
    for (QlPipe* p : in) {
        if (p != nullptr) QL_Destroy(p);
    }
    QL_Destroy(out);
    return ok;
}

std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A 16-bit PCM WAVE file, mapped: its samples read in place.
struct MappedWave {
    const std::int16_t* pcm = nullptr; // interleaved
    std::size_t frames = 0;
    int channels = 0;
    std::uint32_t rate = 0;
};

// Maps `path` (kept mapped until the process ends). False after saying why.
bool MapWave(const char* path, MappedWave& wave) {
    // Mapped, as a file reader would hand the bytes over without a copy.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        return false;
    }
    const auto file_size = static_cast<std::size_t>(info.st_size);
    void* map =
        file_size > 0 ? ::mmap(nullptr, file_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot read\n", path);
        return false;
    }
    const std::span<const std::uint8_t> file(static_cast<const std::uint8_t*>(map), file_size);
    // RIFF walk for "fmt " and "data"; each chunk must lie inside the file.
    int channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const std::uint8_t* data = nullptr;
    std::size_t data_bytes = 0;
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "%s: not a RIFF WAVE file\n", path);
        return false;
    }
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint8_t* c = file.data() + at;
        const std::size_t size = Le32(c + 4);
        if (size > file.size() - at - 8) break;
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16 && Le16(c + 8) == 1) {
            channels = Le16(c + 10);
            rate = Le32(c + 12);
            bits = Le16(c + 22);
        } else if (std::memcmp(c, "data", 4) == 0) {
            data = c + 8;
            data_bytes = size;
        }
        at += 8 + size + (size & 1);
    }
    if (data == nullptr || (data - file.data()) % 2 != 0 || bits != 16 || channels < 1 || channels > 2) {
        std::fprintf(stderr, "%s: needs 16-bit PCM, mono or stereo\n", path);
        return false;
    }
    wave.frames = data_bytes / (2 * static_cast<std::size_t>(channels));
    // Little-endian samples on a little-endian host, 2-byte aligned in every chunk walk above.
    wave.pcm = reinterpret_cast<const std::int16_t*>(data);
    wave.channels = channels;
    wave.rate = rate;
    return true;
}

int Encode(const char* in_path, const char* out_path, const std::string& key) {
    MappedWave wave;
    if (!MapWave(in_path, wave)) return 1;
    const std::size_t frames = wave.frames;
    const int channels = wave.channels;
    const std::uint32_t rate = wave.rate;
    const std::int16_t* pcm = wave.pcm;
    std::FILE* o = std::fopen(out_path, "wb");
    if (o == nullptr) {
        std::fprintf(stderr, "%s: cannot create\n", out_path);
        return 1;
    }
    const bool ok =
        EncodeThroughPipes(pcm, frames, channels, rate, key, [o](const std::uint8_t* p, std::size_t n) {
            return std::fwrite(p, 1, n, o) == n;
        });
    if (std::fclose(o) != 0 || !ok) {
        std::fprintf(stderr, "%s: write failed\n", out_path);
        return 1;
    }
    return 0;
}

// ---- Quality --------------------------------------------------------------------------

// Two seconds of one kind of material, stereo, the channels a little apart.
std::vector<std::int16_t> Material(const std::string& kind, std::uint32_t rate) {
    const std::size_t n = 2 * static_cast<std::size_t>(rate);
    std::vector<std::int16_t> pcm(2 * n);
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    double lp[2] = {0, 0}, bp[2][2] = {}, pink[2][3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            if (kind == "speech-like") {
                // A voiced buzz at a gliding pitch through two formant resonators, in syllables.
                const double f0 = 120 + 30 * std::sin(2 * M_PI * 0.7 * t) + 10 * c;
                const double buzz = std::fmod(t * f0, 1.0) < 0.1 ? 1.0 : 0.0;
                const double formants[2] = {700 + 200 * std::sin(2 * M_PI * 3 * t),
                                            1800 - 400 * std::sin(2 * M_PI * 2 * t)};
                for (int k = 0; k < 2; ++k) {
                    const double w = 2 * M_PI * formants[k] / rate, r = 0.97;
                    const double y = buzz + 2 * r * std::cos(w) * bp[c][0] - r * r * bp[c][1];
                    bp[c][1] = bp[c][0];
                    bp[c][0] = y;
                    v += y * 0.05;
                }
                v *= 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t) * std::sin(2 * M_PI * 4 * t);
            } else if (kind == "music-like") {
                // A chord with harmonics and a plucked envelope, plus a bass line.
                const double notes[3] = {261.63, 329.63, 392.0};
                const double env = std::exp(-3 * std::fmod(t, 0.5));
                for (double f : notes) {
                    for (int h = 1; h <= 5; ++h)
                        v += env * std::sin(2 * M_PI * f * h * t + c) / (h * 4.0);
                }
                v += 0.3 * std::sin(2 * M_PI * (t < 1 ? 65.4 : 98.0) * t);
                v *= 0.35;
            } else if (kind == "noise") {
                lp[c] = 0.5 * lp[c] + 0.5 * gauss(rng); // gently coloured white noise
                v = 0.25 * lp[c];
            } else if (kind == "white-noise") {
                v = 0.2 * gauss(rng);
            } else if (kind == "pink-noise") {
                // Three first-order sections whose sum falls by about 3 dB per octave.
                const double w = gauss(rng);
                pink[c][0] = 0.99765 * pink[c][0] + w * 0.0990460;
                pink[c][1] = 0.96300 * pink[c][1] + w * 0.2965164;
                pink[c][2] = 0.57000 * pink[c][2] + w * 1.0526913;
                v = 0.05 * (pink[c][0] + pink[c][1] + pink[c][2] + w * 0.1848);
            } else { // sweep, 20 Hz to the Nyquist frequency, exponentially
                const double f_end = rate / 2.0, k = std::log(f_end / 20.0) / 2.0;
                v = 0.7 * std::sin(2 * M_PI * 20.0 * (std::exp(k * t) - 1) / k + c);
            }
            pcm[2 * i + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::clamp(std::lround(v * 32767), -32768L, 32767L));
        }
    }
    return pcm;
}

int Quality() {
    std::printf("%-12s %8s %10s\n", "material", "rate", "SNR dB");
    for (const char* kind : {"speech-like", "music-like", "noise", "sweep"}) {
        for (std::uint32_t rate : {32000u, 44100u, 48000u}) {
            const std::vector<std::int16_t> pcm = Material(kind, rate);
            std::vector<std::uint8_t> stream;
            if (!EncodeThroughPipes(pcm.data(), pcm.size() / 2, 2, rate, {},
                                    [&](const std::uint8_t* p, std::size_t n) {
                                        stream.insert(stream.end(), p, p + n);
                                        return true;
                                    })) {
                return 1;
            }
            voq::StreamDecoder dec;
            std::vector<std::int16_t> out(pcm.size());
            const voq::DecodeResult r = dec.Decode(stream, out);
            if (r.status != voq::DecodeStatus::kFinished || r.frames * 2 != pcm.size()) return 1;
            double signal = 0, noise = 0;
            for (std::size_t i = 0; i < pcm.size(); ++i) {
                const double a = pcm[i], e = a - out[i];
                signal += a * a;
                noise += e * e;
            }
            std::printf("%-12s %8u %10.2f\n", kind, rate, 10 * std::log10(signal / std::max(noise, 1.0)));
        }
    }
    return 0;
}

void PutLe(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Channel 0 of the material for mono, both for stereo, as a 44-byte-header WAVE.
int WriteMaterial(const std::string& kind, std::uint32_t rate, int channels, const char* out_path) {
    const std::vector<std::int16_t> stereo = Material(kind, rate);
    const std::size_t frames = stereo.size() / 2;
    const auto data_bytes = static_cast<std::uint32_t>(frames * 2 * static_cast<std::size_t>(channels));
    std::vector<std::uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    PutLe(b, 36 + data_bytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(b, 16, 4);
    PutLe(b, 1, 2); // PCM
    PutLe(b, static_cast<std::uint32_t>(channels), 2);
    PutLe(b, rate, 4);
    PutLe(b, rate * 2 * static_cast<std::uint32_t>(channels), 4);
    PutLe(b, 2 * static_cast<std::uint32_t>(channels), 2);
    PutLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    PutLe(b, data_bytes, 4);
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            PutLe(b, static_cast<std::uint16_t>(stereo[2 * i + static_cast<std::size_t>(c)]), 2);
    }
    std::FILE* o = std::fopen(out_path, "wb");
    const bool ok = o != nullptr && std::fwrite(b.data(), 1, b.size(), o) == b.size();
    if (o == nullptr || std::fclose(o) != 0 || !ok) {
        std::fprintf(stderr, "%s: cannot write\n", out_path);
        return 1;
    }
    return 0;
}

// SNR of `decoded` against `source` over the frames both have, all channels together.
int Snr(const char* source_path, const char* decoded_path) {
    MappedWave a, b;
    if (!MapWave(source_path, a) || !MapWave(decoded_path, b)) return 1;
    if (a.channels != b.channels) {
        std::fprintf(stderr, "%s, %s: different channel counts\n", source_path, decoded_path);
        return 1;
    }
    const std::size_t n = std::min(a.frames, b.frames) * static_cast<std::size_t>(a.channels);
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a.pcm[i], e = x - b.pcm[i];
        signal += x * x;
        noise += e * e;
    }
    std::printf("%.2f\n", 10 * std::log10(signal / std::max(noise, 1.0)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QLRBF_Init();
    VOQQLE_Init();
    int rc = 2;
    if (argc >= 4 && std::strcmp(argv[1], "encode") == 0) {
        rc = Encode(argv[2], argv[3], argc >= 5 ? argv[4] : "");
    } else if (argc == 2 && std::strcmp(argv[1], "quality") == 0) {
        rc = Quality();
    } else if (argc == 6 && std::strcmp(argv[1], "material") == 0) {
        rc = WriteMaterial(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])), std::atoi(argv[4]),
                           argv[5]);
    } else if (argc == 4 && std::strcmp(argv[1], "snr") == 0) {
        rc = Snr(argv[2], argv[3]);
    } else {
        std::fprintf(stderr, "usage: voq_encode_bench encode IN.wav OUT.voq [KEY] | quality | "
                             "material KIND RATE CHANNELS OUT.wav | snr SOURCE.wav DECODED.wav\n");
    }
    VOQQLE_Finish();
    QLRBF_Finish();
    return rc;
}
