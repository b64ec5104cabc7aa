#include "playback/source.h"

#include "audio_input/audio_file.h"
#include "jov/jov_reader.h"
#include "platform/audio/decoder.h"
#include "platform/audio/sample_format.h"
#include "voq/key_fit.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace playback {

namespace {

// The most block bytes an early end block may leave out and still be padded with silence: one
// 2048-byte sector, as voq2wav takes it.
constexpr std::uint64_t kMostMissingBlockBytes = 2048;

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": cannot open the file: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = path + (n < 0 ? ": cannot read the file: " + std::string(std::strerror(errno))
                                  : ": the file was cut while it was read");
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

// One VOQ stream's bytes decoded as voq2wav decodes them: the header's total of frames, a wrong
// key refused, a stream that ends up to a sector early filled up with silence.
bool DecodeVoq(std::span<const std::uint8_t> bytes, const voq::ScrambleValues& scramble,
               const std::string& name, Stream& stream, std::uint32_t& rate, std::optional<Loop>* loop,
               std::string& error) {
    voq::StreamDecoder decoder(scramble);
    voq::DecodeResult r = decoder.Decode(bytes, {});
    switch (r.status) {
    case voq::DecodeStatus::kNotVoq:
        error = name + ": not a VOQ stream (no header start marker)";
        return false;
    case voq::DecodeStatus::kUnsupported:
        error = name + ": a stream of this encoding, block layout or channel count cannot be decoded";
        return false;
    case voq::DecodeStatus::kKeyRequired:
        error = name + ": the stream is scrambled: a key is needed to decode it (--key-file F)";
        return false;
    default:
        break;
    }
    if (!decoder.header_done()) {
        error = name + ": the file is too short for a VOQ header";
        return false;
    }
    const voq::HeaderFields& h = decoder.header().fields;
    if (h.sample_rate == 0) {
        error = name + ": the stream is damaged: its header gives a sample rate of 0 Hz";
        return false;
    }
    rate = h.sample_rate;
    stream.channels = h.channels;
    stream.frames = h.total_samples;
    stream.pcm.assign(static_cast<std::size_t>(stream.frames * stream.channels), 0);
    if (loop != nullptr) {
        VoqLoopInfo info;
        if (VOQ_GetLoopInfo(bytes.data(), bytes.size(), &info) == 0 && info.start_sample < info.end_sample &&
            info.end_sample <= h.total_samples)
            *loop = Loop{info.start_sample, info.end_sample};
    }
    std::optional<voq::KeyFit> key_fit;
    if ((h.flags & voq::kFlagScrambled) != 0) key_fit.emplace(scramble);
    std::size_t at = r.consumed;
    std::size_t written = 0;
    while (r.status != voq::DecodeStatus::kFinished) {
        r = decoder.Decode(bytes.subspan(at), std::span<std::int16_t>(stream.pcm).subspan(written));
        if (key_fit) {
            key_fit->Feed(bytes.subspan(at, r.consumed));
            if (key_fit->Decided() && !key_fit->Fits()) break;
        }
        at += r.consumed;
        written += r.frames * stream.channels;
        if (r.status == voq::DecodeStatus::kNeedInput) {
            error = name + ": the stream is cut: the file ends after " +
                    std::to_string(decoder.samples_out()) + " of " + std::to_string(stream.frames) +
                    " samples, without its end block";
            return false;
        }
        if (r.status == voq::DecodeStatus::kOutputFull && r.consumed == 0 && r.frames == 0) {
            error = name + ": the stream is damaged: it holds more samples than its header counts";
            return false;
        }
    }
    if (key_fit && !key_fit->Fits()) {
        error = name + ": the key does not fit this stream";
        return false;
    }
    if (decoder.samples_out() < stream.frames &&
        voq::DataAreaBytes(stream.frames, stream.channels) -
                voq::DataAreaBytes(decoder.samples_out(), stream.channels) >
            kMostMissingBlockBytes) {
        error = name + ": the stream is damaged: its header counts " + std::to_string(stream.frames) +
                " samples per channel, but its blocks end after " + std::to_string(decoder.samples_out()) +
                ", more than a sector short";
        return false;
    }
    return true; // the frames an early end leaves out stay silent
}

Source::Phrase& LoneStream(Source& source, const std::string& path, std::string_view kind,
                           unsigned channels) {
    source.path = path;
    source.kind = std::string(kind);
    source.track_channels = {channels};
    source.phrases.assign(1, {});
    source.phrases[0].tracks.resize(1);
    return source.phrases[0];
}

bool OpenPcm(const std::string& path, const OpenOptions&, Source& source, std::string& error) {
    audio_input::OpenError open_error;
    const auto file = audio_input::AudioFile::Open(path, &open_error);
    if (!file) {
        error = open_error.message;
        return false;
    }
    const auto channels = static_cast<unsigned>(file->OutputChannels());
    Source::Phrase& phrase =
        LoneStream(source, path, file->Kind() == audio_input::FileKind::kAiff ? "aiff" : "wav", channels);
    Stream& stream = phrase.tracks[0];
    stream.channels = channels;
    stream.frames = static_cast<std::uint64_t>(file->TotalFrames());
    stream.pcm.resize(static_cast<std::size_t>(stream.frames * channels));
    if (!file->ReadFrames(stream.pcm.data(), static_cast<std::size_t>(stream.frames))) {
        error = file->Error();
        return false;
    }
    phrase.frames = stream.frames;
    source.sample_rate = static_cast<std::uint32_t>(file->SampleRate());
    if (const auto loop = audio_input::FindForwardLoop(file->Markers());
        loop && loop->start < loop->end && loop->end <= stream.frames)
        source.loop = Loop{loop->start, loop->end};
    return true;
}

bool OpenMp3(const std::string& path, const OpenOptions&, Source& source, std::string& error) {
    sondrel::audio::OpenResult opened = sondrel::audio::OpenMpegDecoder(path, /*scan_length=*/true);
    if (!opened.decoder) {
        error = path + ": " + (opened.error_text.empty() ? "not an MPEG audio file" : opened.error_text);
        return false;
    }
    sondrel::audio::Decoder& decoder = *opened.decoder;
    const auto channels = static_cast<unsigned>(std::min(decoder.channels(), 2));
    if (channels == 0 || decoder.sample_rate() <= 0 || decoder.channels() > 2) {
        error = path + ": not a mono or stereo MPEG audio stream";
        return false;
    }
    Source::Phrase& phrase = LoneStream(source, path, "mp3", channels);
    Stream& stream = phrase.tracks[0];
    stream.channels = channels;
    if (decoder.frames() > 0) stream.pcm.reserve(static_cast<std::size_t>(decoder.frames()) * channels);
    constexpr std::int64_t kPiece = 4096;
    std::vector<float> floats(static_cast<std::size_t>(kPiece) * channels);
    std::vector<std::uint8_t> bytes(floats.size() * 2);
    for (;;) {
        const std::int64_t n = decoder.Read(floats.data(), kPiece);
        if (n < 0) {
            error = path + ": cannot decode the file: " + decoder.error_text();
            return false;
        }
        if (n == 0) break;
        const auto count = static_cast<std::size_t>(n) * channels;
        sondrel::audio::ConvertSamples(floats.data(), count, sondrel::audio::SampleFormat::kS16,
                                       bytes.data());
        for (std::size_t i = 0; i < count; ++i)
            stream.pcm.push_back(static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    stream.frames = stream.pcm.size() / channels;
    phrase.frames = stream.frames;
    source.sample_rate = static_cast<std::uint32_t>(decoder.sample_rate());
    return true;
}

bool OpenVoq(const std::string& path, const OpenOptions& options, Source& source, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, error)) return false;
    if (bytes.empty()) {
        error = path + ": the file is empty";
        return false;
    }
    Source::Phrase& phrase = LoneStream(source, path, "voq", 0);
    Stream& stream = phrase.tracks[0];
    if (!DecodeVoq(bytes, voq::DeriveScrambleValues(options.key), path, stream, source.sample_rate,
                   &source.loop, error))
        return false;
    source.track_channels = {stream.channels};
    phrase.frames = stream.frames;
    return true;
}

// Collects the bytes of every track of one phrase.
class PhraseBytes final : public JovStreamSink {
  public:
    explicit PhraseBytes(std::size_t tracks) : bytes_(tracks) {}
    void Clear() {
        for (auto& b : bytes_)
            b.clear();
    }
    [[nodiscard]] std::span<const std::uint8_t> Track(std::size_t t) const { return bytes_[t]; }
    bool OnStreamBytes(int track, JovElementKind, const std::uint8_t* data, std::size_t len) override {
        auto& b = bytes_[static_cast<std::size_t>(track)];
        b.insert(b.end(), data, data + len);
        return true;
    }

  private:
    std::vector<std::vector<std::uint8_t>> bytes_;
};

bool OpenJov(const std::string& path, const OpenOptions& options, Source& source, std::string& error) {
    JovFileSource file;
    std::string why;
    if (!file.Open(path, &why)) {
        error = path + ": cannot open the file: " + why;
        return false;
    }
    JovReader reader(file, path);
    if (!reader.ReadHeader()) {
        error = reader.error();
        return false;
    }
    const JovHeaderInfo& header = reader.header();
    source.path = path;
    source.kind = "jov";
    source.sample_rate = header.tracks[0].sample_rate;
    source.track_channels.clear();
    for (int t = 0; t < header.track_count; ++t) {
        const JovTrackInfo& track = header.tracks[t];
        if (track.sample_rate != source.sample_rate) {
            error = path + ": track " + std::to_string(t + 1) + " runs at " +
                    std::to_string(track.sample_rate) + " Hz, track 1 at " +
                    std::to_string(source.sample_rate) +
                    " Hz: tracks of different rates cannot be played together";
            return false;
        }
        source.track_channels.push_back(track.channels);
    }
    const voq::ScrambleValues scramble = voq::DeriveScrambleValues(options.key);
    PhraseBytes bytes(static_cast<std::size_t>(header.track_count));
    source.phrases.assign(static_cast<std::size_t>(header.phrase_count), {});
    std::uint64_t offset = header.phrases[0].offset;
    for (int p = 0; p < header.phrase_count; ++p) {
        bytes.Clear();
        std::uint64_t end = 0;
        if (!reader.ReadPhrase(p, offset, bytes, &end)) {
            error = reader.error();
            return false;
        }
        offset = end;
        Source::Phrase& phrase = source.phrases[static_cast<std::size_t>(p)];
        phrase.tracks.resize(static_cast<std::size_t>(header.track_count));
        for (int t = 0; t < header.track_count; ++t) {
            const std::string name =
                path + ": track " + std::to_string(t + 1) + ", phrase " + std::to_string(p + 1);
            Stream& stream = phrase.tracks[static_cast<std::size_t>(t)];
            std::uint32_t rate = 0;
            if (!DecodeVoq(bytes.Track(static_cast<std::size_t>(t)), scramble, name, stream, rate, nullptr,
                           error))
                return false;
            if (stream.channels != source.track_channels[static_cast<std::size_t>(t)] ||
                rate != source.sample_rate) {
                error = name + ": the stream's format differs from the track's in the file header";
                return false;
            }
            phrase.frames = std::max(phrase.frames, stream.frames);
        }
    }
    return true;
}

constexpr std::array kKinds = {
    SourceKind{"wav", OpenPcm}, SourceKind{"aiff", OpenPcm}, SourceKind{"mp3", OpenMp3},
    SourceKind{"voq", OpenVoq}, SourceKind{"jov", OpenJov},
};

} // namespace

std::span<const SourceKind> SourceKinds() {
    return kKinds;
}

std::string KindOfPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "wav") return "wav";
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return "aiff";
    if (ext == "mp3") return "mp3";
    if (ext == "voq") return "voq";
    if (ext == "jov" || ext == "bin") return "jov";
    return {};
}

bool OpenSource(const std::string& path, std::string_view kind, const OpenOptions& options, Source& source,
                std::string& error) {
    for (const SourceKind& k : kKinds) {
        if (k.kind == kind) {
            source = Source{};
            return k.open(path, options, source, error);
        }
    }
    error = path + ": is of no kind the player reads (.wav, .aif, .mp3, .voq, .jov)";
    return false;
}

} // namespace playback
