/*
 * Turns a path and a kind into a Source, and a Source into readers of its frames. OpenSource finds
 * the kind in the table and calls its opener, which checks the file, fills in shape, rate and
 * loop, and leaves a SourceData holding what a later opening needs. OpenReader asks that data for
 * a reader; the readers defined here open the file again for themselves, so two of them share no
 * position. Integer WAVE and AIFF go through AudioFile, MP3 and the remaining PCM files through
 * the audio layer. OpenSource must succeed before OpenReader or ReadWholeStream has anything to
 * read.
 */
#include "playback/source.h"

#include "playback/voq_source.h"

#include "audio_input/audio_file.h"
#include "platform/audio/decoder.h"
#include "platform/audio/sample_format.h"

#include <algorithm>
#include <array>

namespace playback {

namespace {

// Gives the source its one-track, one-phrase shape. The rate, the loop and the reader data are
// left to the caller, and the returned reference points into source.phrases, so it lasts until
// that vector changes.
Source::Phrase& LoneStream(Source& source, const std::string& path, std::string_view kind, unsigned channels,
                           std::uint64_t frames) {
    source.path = path;
    source.kind = std::string(kind);
    source.track_channels = {channels};
    source.phrases.assign(1, {});
    source.phrases[0].frames = frames;
    source.phrases[0].tracks.assign(1, Stream{channels, frames, std::nullopt});
    return source.phrases[0];
}

// Silence for the frames of a piece that lie past the end of the stream.
void ZeroFrom(std::int16_t* out, std::size_t from, std::size_t frames, unsigned channels) {
    // Offsets are in samples, not frames: from 100 of 256 stereo frames, samples 200 to 511 are
    // cleared. With from equal to frames nothing is written; from must not exceed frames.
    std::fill(out + from * channels, out + frames * channels, std::int16_t{0});
}

// ---- WAVE and AIFF of integer samples: the converter's own reader --------------------------

class PcmData final : public SourceData {
  public:
    explicit PcmData(std::string path) : path_(std::move(path)) {}
    [[nodiscard]] std::unique_ptr<SourceReader> Open(std::string& error) const override;

  private:
    std::string path_;
};

// The position lives in the AudioFile, which this reader owns. The phrase number is ignored and
// out[0] is the one buffer filled, because these files are one track of one phrase.
class PcmReader final : public SourceReader {
  public:
    explicit PcmReader(std::unique_ptr<audio_input::AudioFile> file) : file_(std::move(file)) {}
    bool Seek(unsigned, std::uint64_t frame) override {
        if (!file_->SeekFrame(static_cast<std::int64_t>(frame))) return Fail(file_->Error());
        return true;
    }
    // Frames past the end read as 0 (the reader's promise).
    bool Read(std::size_t frames, std::span<std::int16_t* const> out) override {
        if (!file_->ReadFrames(out[0], frames)) return Fail(file_->Error());
        return true;
    }

  private:
    std::unique_ptr<audio_input::AudioFile> file_;
};

std::unique_ptr<SourceReader> PcmData::Open(std::string& error) const {
    audio_input::OpenError open_error;
    auto file = audio_input::AudioFile::Open(path_, &open_error);
    if (!file) {
        error = open_error.message;
        return nullptr;
    }
    return std::make_unique<PcmReader>(std::move(file));
}

// ---- MP3, and PCM files the converter reads through the audio layer -----------------------

class LayerData final : public SourceData {
  public:
    // The channels and frames are those found when the source was opened, so a reader keeps to the
    // length the Source declares.
    LayerData(std::string path, bool mpeg, unsigned channels, std::uint64_t frames)
        : path_(std::move(path)), mpeg_(mpeg), channels_(channels), frames_(frames) {}
    [[nodiscard]] std::unique_ptr<SourceReader> Open(std::string& error) const override;

  private:
    std::string path_;
    bool mpeg_;
    unsigned channels_;
    std::uint64_t frames_;
};

// The opening check and the later readers both come through here, so the frames are decoded with
// the same settings that gave the Source its frame count.
sondrel::audio::OpenResult OpenLayer(const std::string& path, bool mpeg) {
    return mpeg ? sondrel::audio::OpenMpegDecoder(path, /*scan_length=*/true)
                : sondrel::audio::OpenDecoder(path, 0, 0);
}

// The layer's float frames turned into 16-bit samples as the converter turns them.
class LayerReader final : public SourceReader {
  public:
    // Both buffers hold one Read() of kMostFrames, which is why a larger read is not allowed.
    // floats_ is declared before bytes_, so its size is known when bytes_ takes two bytes per
    // sample from it.
    LayerReader(std::string path, std::unique_ptr<sondrel::audio::Decoder> decoder, unsigned channels,
                std::uint64_t frames)
        : path_(std::move(path)), decoder_(std::move(decoder)), channels_(channels), frames_(frames),
          floats_(kMostFrames * channels), bytes_(floats_.size() * 2) {}
    bool Seek(unsigned, std::uint64_t frame) override {
        // A frame past the end is held at the end, where Read() gives silence.
        at_ = std::min(frame, frames_);
        if (!decoder_->Seek(static_cast<std::int64_t>(at_)))
            return Fail(path_ + ": cannot move in the file: " + decoder_->error_text());
        return true;
    }
    // Loops because the decoder may give fewer frames than asked for. The request is cut both to
    // what the caller still wants and to what is left of the declared length, so a decoder that
    // runs on past that length is not followed.
    bool Read(std::size_t frames, std::span<std::int16_t* const> out) override {
        std::int16_t* to = out[0];
        std::size_t done = 0;
        while (done < frames && at_ < frames_) {
            const auto want =
                static_cast<std::int64_t>(std::min<std::uint64_t>(frames - done, frames_ - at_));
            const std::int64_t n = decoder_->Read(floats_.data(), want);
            if (n < 0) return Fail(path_ + ": cannot decode the file: " + decoder_->error_text());
            // The decoder ended before the declared length: the rest of the piece becomes silence,
            // not an error.
            if (n == 0) break;
            const auto count = static_cast<std::size_t>(n) * channels_;
            sondrel::audio::ConvertSamples(floats_.data(), count, sondrel::audio::SampleFormat::kS16,
                                           bytes_.data());
            // The samples come as byte pairs, low byte first: 0x34, 0x12 gives 0x1234, and 0xFF,
            // 0xFF gives 65535, which the cast turns into -1.
            for (std::size_t i = 0; i < count; ++i)
                to[done * channels_ + i] = static_cast<std::int16_t>(bytes_[2 * i] | bytes_[2 * i + 1] << 8);
            done += static_cast<std::size_t>(n);
            at_ += static_cast<std::uint64_t>(n);
        }
        ZeroFrom(to, done, frames, channels_);
        return true;
    }

  private:
    std::string path_;
    std::unique_ptr<sondrel::audio::Decoder> decoder_;
    unsigned channels_;
    std::uint64_t frames_;
    std::uint64_t at_ = 0;
    std::vector<float> floats_;
    std::vector<std::uint8_t> bytes_;
};

std::unique_ptr<SourceReader> LayerData::Open(std::string& error) const {
    sondrel::audio::OpenResult opened = OpenLayer(path_, mpeg_);
    if (!opened.decoder) {
        error = path_ + ": " + (opened.error_text.empty() ? "cannot open the file" : opened.error_text);
        return nullptr;
    }
    return std::make_unique<LayerReader>(path_, std::move(opened.decoder), channels_, frames_);
}

// Opens `path` through the audio layer as one stream of `kind`.
bool OpenThroughLayer(const std::string& path, std::string_view kind, Source& source, std::string& error) {
    const bool mpeg = kind == "mp3";
    sondrel::audio::OpenResult opened = OpenLayer(path, mpeg);
    if (!opened.decoder) {
        error = path + ": " + (opened.error_text.empty() ? "not an MPEG audio file" : opened.error_text);
        return false;
    }
    const sondrel::audio::Decoder& decoder = *opened.decoder;
    // Checked before the source is filled in, and before the casts below, which would turn a
    // negative rate or length into a huge unsigned number.
    if (decoder.channels() < 1 || decoder.channels() > 2 || decoder.sample_rate() <= 0) {
        error = path + ": not a mono or stereo " + (mpeg ? "MPEG audio stream" : "file");
        return false;
    }
    if (decoder.frames() < 0) {
        error = path + ": the length of the stream cannot be found";
        return false;
    }
    const auto channels = static_cast<unsigned>(decoder.channels());
    const auto frames = static_cast<std::uint64_t>(decoder.frames());
    LoneStream(source, path, kind, channels, frames);
    source.sample_rate = static_cast<std::uint32_t>(decoder.sample_rate());
    source.data = std::make_shared<LayerData>(path, mpeg, channels, frames);
    return true;
}

// A sampler loop (WAVE) or a sustain loop (AIFF) that lies within the stream.
std::optional<Loop> PcmLoop(const audio_input::FileMarkers& markers, std::uint64_t frames) {
    // The end is the first frame after the loop, so it may equal the stream's length. A loop that
    // is empty, reversed or runs past the end is dropped and the file still plays, without a loop.
    if (const auto loop = audio_input::FindForwardLoop(markers);
        loop && loop->start < loop->end && loop->end <= frames)
        return Loop{loop->start, loop->end};
    return std::nullopt;
}

bool OpenPcm(const std::string& path, const OpenOptions&, Source& source, std::string& error) {
    audio_input::OpenError open_error;
    const auto file = audio_input::AudioFile::Open(path, &open_error);
    if (!file) {
        // A float WAVE or an AIFF-C: samples the converter reads through the audio layer.
        const auto header = audio_input::AudioFile::ReadHeader(path);
        // The layer is tried when the header can be read and names a problem. Otherwise the first
        // error stands, since it says why the file could not be opened.
        if (!header || header->problem.empty()) {
            error = open_error.message;
            return false;
        }
        if (!OpenThroughLayer(path, header->kind == audio_input::FileKind::kAiff ? "aiff" : "wav", source,
                              error))
            return false;
        // Set after the layer has opened the file, because the loop is checked against the frame
        // count that LoneStream stored. The loop points themselves come from the header's markers.
        source.loop = PcmLoop(header->markers, source.phrases[0].frames);
        return true;
    }
    const auto channels = static_cast<unsigned>(file->OutputChannels());
    const auto frames = static_cast<std::uint64_t>(file->TotalFrames());
    LoneStream(source, path, file->Kind() == audio_input::FileKind::kAiff ? "aiff" : "wav", channels, frames);
    source.sample_rate = static_cast<std::uint32_t>(file->SampleRate());
    source.loop = PcmLoop(file->Markers(), frames);
    // The AudioFile opened here served the checks and is closed on return; a reader opens its own
    // from the path.
    source.data = std::make_shared<PcmData>(path);
    return true;
}

bool OpenMp3(const std::string& path, const OpenOptions&, Source& source, std::string& error) {
    return OpenThroughLayer(path, "mp3", source, error);
}

constexpr std::array kKinds = {
    SourceKind{"wav", OpenPcm}, SourceKind{"aiff", OpenPcm}, SourceKind{"mp3", OpenMp3},
    SourceKind{"voq", OpenVoq}, SourceKind{"jov", OpenJov},
};

} // namespace

std::unique_ptr<SourceReader> Source::OpenReader(std::string& error) const {
    if (!data) {
        error = path + ": the file is not open";
        return nullptr;
    }
    return data->Open(error);
}

// The pointers in to aim at the buffers in tracks, so those buffers must not be resized once this
// is built.
ReadRoom::ReadRoom(const Source& source) : tracks(source.Tracks()) {
    for (unsigned t = 0; t < source.Tracks(); ++t) {
        tracks[t].resize(SourceReader::kMostFrames * source.track_channels[t]);
        to.push_back(tracks[t].data());
    }
}

std::span<const SourceKind> SourceKinds() {
    return kKinds;
}

std::string KindOfPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searched after the last slash, so a dot in a directory name does not count: "/a.wav/tone"
    // has no kind, "/a/TONE.WAV" is "wav".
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
            // Clears what an earlier file left. An unknown kind does not get this far and leaves
            // the source as it was.
            source = Source{};
            return k.open(path, options, source, error);
        }
    }
    error = path + ": is of no kind the player reads (.wav, .aif, .mp3, .voq, .jov)";
    return false;
}

// A new reader stands at frame 0, so no Seek is needed. 10000 frames are read as 4096, 4096 and
// 1808. After a failed read pcm already has its full size but not all its frames, so callers must
// go by the return value.
bool ReadWholeStream(const Source& source, std::vector<std::int16_t>& pcm, std::string& error) {
    if (source.phrases.empty() || source.Tracks() == 0) {
        error = source.path + ": the file holds no stream";
        return false;
    }
    const unsigned channels = source.track_channels[0];
    const std::uint64_t frames = source.phrases[0].tracks[0].frames;
    std::unique_ptr<SourceReader> reader = source.OpenReader(error);
    if (!reader) return false;
    ReadRoom room(source); // every track is read, the first one kept
    pcm.resize(static_cast<std::size_t>(frames * channels));
    for (std::uint64_t at = 0; at < frames;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(SourceReader::kMostFrames, frames - at));
        if (!reader->Read(n, room.to)) {
            error = reader->Error();
            return false;
        }
        std::copy_n(room.tracks[0].data(), n * channels, pcm.data() + at * channels);
        at += n;
    }
    return true;
}

} // namespace playback
