// The reading half of libsondrel. A VOQ file is one stream read through the file; a JOV
// container is walked once when it is opened (every phrase checked as jov2voq checks it, and
// the header of every track's stream of every phrase kept), and a selected phrase's stream is
// split out of its phrase into memory when reading reaches it. Decoding is the stream
// decoder's; a seek starts the stream again and decodes up to the frame, since every sample
// depends on the ones before.
#include "lib/library.h"

#include "jov/jov_reader.h"
#include "voq/key_fit.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using sondrel_lib::ByteSource;

// The most block bytes an early end block may leave out and still be padded with silence: one
// 2048-byte sector, as voq2wav allows.
constexpr std::uint64_t kMostMissingBlockBytes = 2048;
// Bytes of a VOQ file read at a time, and enough for any header (its length is 16 bits).
constexpr std::size_t kReadBytes = std::size_t{1} << 16;
constexpr std::size_t kLongestHeader = 0xFFFF + voq::kSignatureOffsetToData;
// Decoded frames kept between reads.
constexpr std::size_t kPcmFrames = 4096;
// A seek goes back to the last decoder state kept at least this many frames apart, not to the
// stream's start: a stream is decoded once, forward, whatever the seeks.
constexpr std::uint64_t kCheckpointFrames = std::uint64_t{1} << 16;

// One stream of the file: the VOQ file's only one, or a track's in one phrase of a container.
struct StreamEntry {
    std::uint64_t phrase_offset = 0; // a container's: where the phrase starts
    std::size_t stray = 0;           // bytes in front of its header in the header payload
    std::uint32_t frames = 0;
    std::uint32_t rate = 0;
    unsigned channels = 0;
    bool scrambled = false;
    std::int64_t loop_start = -1, loop_end = -1;
};

// The entry of a whole header at `bytes`; empty with `status` and `error` set when it is refused.
bool DescribeStream(const std::uint8_t* bytes, std::size_t len, StreamEntry& e, int& status,
                    std::string& error) {
    voq::ParsedHeader parsed;
    switch (voq::ParseHeader({bytes, len}, parsed)) {
    case voq::HeaderStatus::kOk:
        break;
    case voq::HeaderStatus::kNeedMore:
        status = SONDREL_ERR_DAMAGED;
        error = "the file is too short for a VOQ header";
        return false;
    case voq::HeaderStatus::kNotVoq:
        status = SONDREL_ERR_FORMAT;
        error = "not a VOQ stream (no header start marker)";
        return false;
    case voq::HeaderStatus::kUnsupported:
        status = SONDREL_ERR_UNSUPPORTED;
        error = voq::UnsupportedReason(bytes);
        return false;
    }
    const voq::HeaderFields& h = parsed.fields;
    if (h.sample_rate == 0 || h.sample_rate > 0x7FFFFFFF) {
        status = SONDREL_ERR_DAMAGED;
        error = "the stream is damaged: its header gives a sample rate of " + std::to_string(h.sample_rate) +
                " Hz";
        return false;
    }
    e.frames = h.total_samples;
    e.rate = h.sample_rate;
    e.channels = h.channels;
    e.scrambled = (h.flags & voq::kFlagScrambled) != 0;
    VoqLoopInfo loop;
    if (VOQ_GetLoopInfo(bytes, len, &loop) == 0 && loop.start_sample < loop.end_sample &&
        loop.end_sample <= h.total_samples) {
        e.loop_start = loop.start_sample;
        e.loop_end = loop.end_sample;
    }
    return true;
}

// The open walk over a container's phrase: each track's header payload, and the key's fit of
// each scrambled stream when there is a key.
class WalkSink final : public JovStreamSink {
  public:
    WalkSink(int tracks, const voq::ScrambleValues* scramble)
        : headers_(static_cast<std::size_t>(tracks)), fits_(static_cast<std::size_t>(tracks)),
          scramble_(scramble) {}

    void StartPhrase() {
        for (auto& h : headers_)
            h.clear();
        for (auto& f : fits_)
            f.reset();
    }
    bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* data, std::size_t len) override {
        const auto t = static_cast<std::size_t>(track);
        std::vector<std::uint8_t>& h = headers_[t];
        if (kind == JovElementKind::kStreamHeader) {
            if (h.size() + len > kLongestHeader + JOV_DEFAULT_ALIGNMENT) return false;
            h.insert(h.end(), data, data + len);
            return true;
        }
        if (scramble_ == nullptr) return true;
        if (!fits_[t]) {
            VoqHeaderInfo info;
            std::size_t start = 0;
            if (!JOV_FindStreamHeader(h.data(), h.size(), &info, &start) ||
                start + voq::kOffFlags >= h.size() || (h[start + voq::kOffFlags] & voq::kFlagScrambled) == 0)
                return true;
            fits_[t].emplace(*scramble_);
        }
        fits_[t]->Feed({data, len});
        return true;
    }
    [[nodiscard]] const std::vector<std::uint8_t>& header(int t) const {
        return headers_[static_cast<std::size_t>(t)];
    }
    [[nodiscard]] int Misfit() const {
        for (std::size_t t = 0; t < fits_.size(); ++t) {
            if (fits_[t] && !fits_[t]->Fits()) return static_cast<int>(t);
        }
        return -1;
    }

  private:
    std::vector<std::vector<std::uint8_t>> headers_;
    std::vector<std::optional<voq::KeyFit>> fits_;
    const voq::ScrambleValues* scramble_;
};

// Collects one track's stream of a phrase, less the bytes in front of its header.
class TrackSink final : public JovStreamSink {
  public:
    TrackSink(int track, std::size_t stray, std::vector<std::uint8_t>& out)
        : track_(track), skip_(stray), out_(out) {
        out_.clear();
    }
    bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* data, std::size_t len) override {
        if (track != track_) return true;
        if (kind == JovElementKind::kStreamHeader && skip_ > 0) {
            const std::size_t n = std::min(skip_, len);
            skip_ -= n;
            data += n;
            len -= n;
        }
        out_.insert(out_.end(), data, data + len);
        return true;
    }

  private:
    int track_;
    std::size_t skip_;
    std::vector<std::uint8_t>& out_;
};

} // namespace

// A decoder as it stood with the pcm buffer empty, `frames` into its stream, the next byte at
// `offset` (of the file for a VOQ file, of the phrase's stream for a container).
struct Checkpoint {
    std::uint64_t frames = 0;
    std::uint64_t offset = 0;
    voq::StreamDecoder decoder;
    std::optional<voq::KeyFit> fit;
};

struct sondrel_file {
    std::unique_ptr<ByteSource> source;
    bool container = false;
    std::optional<JovReader> jov;
    int tracks = 1, phrases = 1;
    std::vector<StreamEntry> streams; // [phrase * tracks + track]
    bool keyed = false;
    voq::ScrambleValues scramble;
    std::string error;

    // What is selected, and where reading stands in it.
    int track = 0;
    int phrase = -1; // -1: the whole track
    int current = 0; // the phrase being read
    std::int64_t position = 0;
    int sticky = SONDREL_OK; // a failure given after the frames before it

    // The stream being decoded: its bytes (a container's whole stream, or a window of the file).
    std::vector<std::uint8_t> bytes;
    std::size_t begin = 0, end = 0;
    std::uint64_t file_next = 0; // of a VOQ file: the next byte to read into `bytes`
    bool started = false;        // the current phrase's stream is loaded
    bool stream_done = false;
    std::optional<voq::StreamDecoder> decoder;
    std::optional<voq::KeyFit> fit;
    std::vector<std::int16_t> pcm;
    std::size_t pcm_begin = 0, pcm_end = 0;           // samples
    std::uint64_t silence = 0;                        // frames of an early-ended stream still to give
    std::vector<std::vector<Checkpoint>> checkpoints; // per phrase of the selected track, in order

    const StreamEntry& Entry(int p, int t) const {
        return streams[static_cast<std::size_t>(p) * static_cast<std::size_t>(tracks) +
                       static_cast<std::size_t>(t)];
    }
    int First() const { return phrase < 0 ? 0 : phrase; }
    int Last() const { return phrase < 0 ? phrases - 1 : phrase; }
    std::int64_t SelectedFrames() const {
        std::int64_t n = 0;
        for (int p = First(); p <= Last(); ++p)
            n += Entry(p, track).frames;
        return n;
    }

    int Fail(int status, const std::string& text) {
        error = text;
        return status;
    }
    int FailNamed(int status, const std::string& text) { return Fail(status, source->name() + ": " + text); }

    void ForgetCheckpoints() { checkpoints.assign(static_cast<std::size_t>(phrases), {}); }
    void KeepCheckpoint();
    bool ResumeAt(std::uint64_t frames);
    int Open(const char* key);
    int WalkContainer();
    int CheckVoqKey();
    int Rewind();
    int StartPhrase();
    int Fill();
    int DecodeMore();
    std::int64_t Read(std::int16_t* out, std::int64_t count);
    int Seek(std::int64_t frame);
};

int sondrel_file::Open(const char* key) {
    if (key != nullptr) {
        if (const std::string wrong = sondrel_lib::CheckKey(key); !wrong.empty())
            return FailNamed(SONDREL_ERR_ARGUMENT, wrong);
        keyed = true;
        scramble = voq::DeriveScrambleValues(key);
    }
    const std::uint64_t size = source->Size();
    if (size == 0) return FailNamed(SONDREL_ERR_FORMAT, "the file is empty");
    std::uint8_t tag[JOV_TAG_SIZE] = {};
    const std::size_t tag_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof tag));
    if (!source->ReadAt(0, tag, tag_len)) return Fail(SONDREL_ERR_READ, source->error());
    container = tag_len == JOV_TAG_SIZE && std::equal(tag, tag + JOV_TAG_SIZE, JOV_TAG_FILE.begin());
    if (container) return WalkContainer();

    const std::size_t head_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLongestHeader));
    bytes.resize(std::max(head_len, kReadBytes));
    if (!source->ReadAt(0, bytes.data(), head_len)) return Fail(SONDREL_ERR_READ, source->error());
    if (head_len < 2 || voq::ReadBe16(bytes.data()) != voq::kHeaderCtrlCode)
        return FailNamed(SONDREL_ERR_FORMAT, "neither a VOQ stream (no header start marker) nor a JOV "
                                             "container (no \"JOVF\" tag)");
    StreamEntry e;
    int status = SONDREL_OK;
    std::string why;
    if (!DescribeStream(bytes.data(), head_len, e, status, why)) return FailNamed(status, why);
    streams.assign(1, e);
    return CheckVoqKey();
}

// A key given for a scrambled stream must fit it: the first blocks decide, as voq2wav's do.
int sondrel_file::CheckVoqKey() {
    const StreamEntry& e = streams[0];
    if (!keyed || !e.scrambled) return SONDREL_OK;
    voq::ParsedHeader parsed;
    // On the heap: a caller's thread may have a small stack.
    std::vector<std::uint8_t> piece(kLongestHeader);
    const std::size_t head_len =
        static_cast<std::size_t>(std::min<std::uint64_t>(source->Size(), piece.size()));
    if (!source->ReadAt(0, piece.data(), head_len)) return Fail(SONDREL_ERR_READ, source->error());
    if (voq::ParseHeader({piece.data(), head_len}, parsed) != voq::HeaderStatus::kOk)
        return FailNamed(SONDREL_ERR_DAMAGED, "the file is too short for a VOQ header");
    voq::KeyFit fits(scramble);
    for (std::uint64_t at = parsed.header_size; at < source->Size() && !fits.Decided();) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), source->Size() - at));
        if (!source->ReadAt(at, piece.data(), n)) return Fail(SONDREL_ERR_READ, source->error());
        fits.Feed({piece.data(), n});
        at += n;
    }
    if (!fits.Fits()) return FailNamed(SONDREL_ERR_KEY_MISFIT, "the key does not fit this stream");
    return SONDREL_OK;
}

// Checks every phrase as jov2voq does and keeps each stream's header facts; with a key, every
// scrambled stream must fit it.
int sondrel_file::WalkContainer() {
    jov.emplace(*source, source->name());
    if (!jov->ReadHeader()) return Fail(SONDREL_ERR_FORMAT, jov->error());
    const JovHeaderInfo& info = jov->header();
    const int tracks_read = info.track_count, phrases_read = info.phrase_count;
    // Filled on the side: a walk that fails (a key that does not fit) leaves the handle as it was.
    std::vector<StreamEntry> walked(static_cast<std::size_t>(tracks_read) *
                                    static_cast<std::size_t>(phrases_read));
    const std::string in = "\"" + source->name() + "\": ";
    WalkSink sink(tracks_read, keyed ? &scramble : nullptr);
    std::uint64_t pos = JOV_FILE_HEADER_SIZE;
    for (int p = 0; p < phrases_read; ++p) {
        const std::uint64_t start = pos;
        sink.StartPhrase();
        if (!jov->ReadPhrase(p, pos, sink, &pos)) return Fail(SONDREL_ERR_DAMAGED, jov->error());
        const std::string where = in + "phrase " + std::to_string(p);
        for (int t = 0; t < tracks_read; ++t) {
            const std::vector<std::uint8_t>& h = sink.header(t);
            StreamEntry& e = walked[static_cast<std::size_t>(p * tracks_read + t)];
            VoqHeaderInfo head;
            if (!JOV_FindStreamHeader(h.data(), h.size(), &head, &e.stray))
                return Fail(SONDREL_ERR_DAMAGED,
                            where + ": the stream header of track " + std::to_string(t) + " is damaged");
            if (t == 0 && head.total_samples != info.phrases[p].samples) {
                return Fail(SONDREL_ERR_DAMAGED,
                            where + ": the phrase table gives " + std::to_string(info.phrases[p].samples) +
                                " samples, the stream of track 0 " + std::to_string(head.total_samples));
            }
            int status = SONDREL_OK;
            std::string why;
            if (!DescribeStream(h.data() + e.stray, h.size() - e.stray, e, status, why))
                return Fail(status, where + ", track " + std::to_string(t) + ": " + why);
            const StreamEntry& first = walked[static_cast<std::size_t>(t)];
            if (e.channels != first.channels || e.rate != first.rate)
                return Fail(SONDREL_ERR_DAMAGED, where + ", track " + std::to_string(t) +
                                                     ": the stream's rate or channels differ from the "
                                                     "track's first stream");
            e.phrase_offset = start;
        }
        if (const int t = sink.Misfit(); t >= 0) {
            return Fail(SONDREL_ERR_KEY_MISFIT,
                        where + ", track " + std::to_string(t) + ": the key does not fit this stream");
        }
    }
    if (pos != source->Size()) {
        return Fail(SONDREL_ERR_DAMAGED, in + std::to_string(source->Size() - pos) +
                                             " bytes follow the last phrase at offset " +
                                             std::to_string(pos) + ": the file is damaged");
    }
    tracks = tracks_read;
    phrases = phrases_read;
    streams = std::move(walked);
    return SONDREL_OK;
}

// Back to the first frame of the selection.
int sondrel_file::Rewind() {
    current = First();
    position = 0;
    sticky = SONDREL_OK;
    started = false;
    return SONDREL_OK;
}

// Loads the current phrase's stream and starts its decoder.
int sondrel_file::StartPhrase() {
    const StreamEntry& e = Entry(current, track);
    if (e.scrambled && !keyed) {
        return FailNamed(SONDREL_ERR_KEY_REQUIRED, "the stream is scrambled: a key is needed to decode it");
    }
    decoder.emplace(keyed ? scramble : voq::ScrambleValues{});
    fit.reset();
    if (e.scrambled) fit.emplace(scramble);
    pcm.resize(kPcmFrames * e.channels);
    pcm_begin = pcm_end = 0;
    silence = 0;
    stream_done = false;
    begin = end = 0;
    if (container) {
        TrackSink sink(track, e.stray, bytes);
        std::uint64_t after = 0;
        if (!jov->ReadPhrase(current, e.phrase_offset, sink, &after))
            return Fail(SONDREL_ERR_DAMAGED, jov->error());
        end = bytes.size();
        file_next = 0;
    } else {
        bytes.resize(std::max(bytes.size(), kReadBytes));
        file_next = 0;
    }
    started = true;
    return SONDREL_OK;
}

// More of a VOQ file's bytes behind the ones not decoded yet; 1 when there were none left.
int sondrel_file::Fill() {
    if (container || file_next >= source->Size()) return 1;
    if (begin > 0) {
        std::memmove(bytes.data(), bytes.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    if (end == bytes.size()) bytes.resize(bytes.size() * 2);
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - end, source->Size() - file_next));
    if (!source->ReadAt(file_next, bytes.data() + end, n)) return Fail(SONDREL_ERR_READ, source->error());
    end += n;
    file_next += n;
    return SONDREL_OK;
}

void sondrel_file::KeepCheckpoint() {
    if (!decoder->header_done()) return;
    std::vector<Checkpoint>& kept = checkpoints[static_cast<std::size_t>(current)];
    const std::uint64_t frames = decoder->samples_out();
    if (frames < (kept.empty() ? kCheckpointFrames : kept.back().frames + kCheckpointFrames)) return;
    const std::uint64_t offset = container ? begin : file_next - (end - begin);
    kept.push_back({frames, offset, *decoder, fit});
}

// The current phrase started at its last checkpoint at most `frames` into it; false when there
// is none.
bool sondrel_file::ResumeAt(std::uint64_t frames) {
    const std::vector<Checkpoint>& kept = checkpoints[static_cast<std::size_t>(current)];
    auto it = std::upper_bound(kept.begin(), kept.end(), frames,
                               [](std::uint64_t f, const Checkpoint& c) { return f < c.frames; });
    if (it == kept.begin()) return false;
    const Checkpoint& c = *--it;
    *decoder = c.decoder;
    fit = c.fit;
    if (container) {
        begin = static_cast<std::size_t>(c.offset);
    } else {
        begin = end = 0;
        file_next = c.offset;
    }
    position += static_cast<std::int64_t>(c.frames);
    return true;
}

// Decodes frames into `pcm`, or finds the stream's end (stream_done, maybe with silence to
// give). A status on failure.
int sondrel_file::DecodeMore() {
    const StreamEntry& e = Entry(current, track);
    const std::string cut_where = container
                                      ? "\"" + source->name() + "\": phrase " + std::to_string(current) +
                                            ", track " + std::to_string(track) + ": "
                                      : source->name() + ": ";
    KeepCheckpoint();
    for (;;) {
        const voq::DecodeResult r = decoder->Decode({bytes.data() + begin, end - begin}, pcm);
        if (fit) {
            fit->Feed({bytes.data() + begin, r.consumed});
            if (fit->Decided() && !fit->Fits())
                return Fail(SONDREL_ERR_KEY_MISFIT, cut_where + "the key does not fit this stream");
        }
        begin += r.consumed;
        pcm_begin = 0;
        pcm_end = r.frames * e.channels;
        switch (r.status) {
        case voq::DecodeStatus::kNotVoq:
            return Fail(SONDREL_ERR_FORMAT, cut_where + "not a VOQ stream (no header start marker)");
        case voq::DecodeStatus::kUnsupported:
            return Fail(SONDREL_ERR_UNSUPPORTED, cut_where + "a stream that cannot be decoded");
        case voq::DecodeStatus::kKeyRequired:
            return Fail(SONDREL_ERR_KEY_REQUIRED,
                        cut_where + "the stream is scrambled: a key is needed to decode it");
        case voq::DecodeStatus::kFinished: {
            stream_done = true;
            const std::uint64_t out = decoder->samples_out();
            if (out < e.frames) {
                if (voq::DataAreaBytes(e.frames, e.channels) - voq::DataAreaBytes(out, e.channels) >
                    kMostMissingBlockBytes) {
                    return Fail(SONDREL_ERR_DAMAGED, cut_where + "the stream is damaged: its header counts " +
                                                         std::to_string(e.frames) +
                                                         " samples per channel, but its blocks end after " +
                                                         std::to_string(out) + ", more than a sector short");
                }
                silence = e.frames - out;
            }
            if (fit && !fit->Fits())
                return Fail(SONDREL_ERR_KEY_MISFIT, cut_where + "the key does not fit this stream");
            return SONDREL_OK;
        }
        case voq::DecodeStatus::kOutputFull:
            if (r.frames > 0) return SONDREL_OK;
            return Fail(SONDREL_ERR_DAMAGED, cut_where + "the decoder takes no frames");
        case voq::DecodeStatus::kNeedInput:
            if (r.frames > 0) return SONDREL_OK;
            if (r.consumed > 0) break; // the header went: the frames follow
            const int filled = Fill();
            if (filled < 0) return filled;
            if (filled == 1) {
                if (!decoder->header_done())
                    return Fail(SONDREL_ERR_DAMAGED, cut_where + "the file is too short for a VOQ header");
                return Fail(SONDREL_ERR_DAMAGED, cut_where + "the stream is cut: the file ends after " +
                                                     std::to_string(decoder->samples_out()) + " of " +
                                                     std::to_string(e.frames) +
                                                     " samples, without its end block");
            }
            break;
        }
    }
}

std::int64_t sondrel_file::Read(std::int16_t* out, std::int64_t count) {
    if (sticky != SONDREL_OK) return sticky;
    const unsigned channels = Entry(First(), track).channels;
    std::int64_t got = 0;
    while (got < count) {
        if (!started) {
            if (const int s = StartPhrase(); s != SONDREL_OK) {
                sticky = s;
                break;
            }
        }
        const std::int64_t want = count - got;
        if (pcm_end > pcm_begin) {
            const auto n =
                std::min<std::int64_t>(want, static_cast<std::int64_t>((pcm_end - pcm_begin) / channels));
            const auto samples = static_cast<std::size_t>(n) * channels;
            if (out != nullptr) std::copy_n(pcm.data() + pcm_begin, samples, out + got * channels);
            pcm_begin += samples;
            got += n;
            continue;
        }
        if (stream_done) {
            if (silence > 0) {
                const auto n = std::min<std::int64_t>(want, static_cast<std::int64_t>(silence));
                if (out != nullptr)
                    std::fill_n(out + got * channels, static_cast<std::size_t>(n) * channels, 0);
                silence -= static_cast<std::uint64_t>(n);
                got += n;
                continue;
            }
            if (current >= Last()) break;
            ++current;
            started = false;
            continue;
        }
        if (const int s = DecodeMore(); s != SONDREL_OK) {
            sticky = s;
            break;
        }
    }
    position += got;
    if (got == 0 && sticky != SONDREL_OK) return sticky;
    return got;
}

int sondrel_file::Seek(std::int64_t frame) {
    if (frame < 0 || frame > SelectedFrames())
        return Fail(SONDREL_ERR_ARGUMENT, "frame " + std::to_string(frame) + " lies outside the " +
                                              std::to_string(SelectedFrames()) + " frames selected");
    Rewind();
    std::int64_t before = 0; // frames of the phrases before `current`
    while (current < Last() && before + Entry(current, track).frames <= frame) {
        before += Entry(current, track).frames;
        ++current;
    }
    position = before;
    std::int64_t skip = frame - before;
    if (skip > 0 && !checkpoints[static_cast<std::size_t>(current)].empty()) {
        if (const int s = StartPhrase(); s != SONDREL_OK) return sticky = s;
        if (ResumeAt(static_cast<std::uint64_t>(skip))) skip = frame - position;
    }
    // Decoded up to the frame and dropped; the frames are not copied anywhere.
    while (skip > 0) {
        const std::int64_t n = Read(nullptr, skip);
        if (n <= 0) return n < 0 ? static_cast<int>(n) : Fail(SONDREL_ERR_DAMAGED, "the stream ends early");
        skip -= n;
    }
    return SONDREL_OK;
}

namespace {

sondrel_file* OpenSource(std::unique_ptr<ByteSource> source, const std::string& error, const char* key,
                         int* status) {
    if (!source) return sondrel_lib::FailOpen<sondrel_file>(status, SONDREL_ERR_OPEN, error);
    sondrel_file* f = new (std::nothrow) sondrel_file;
    if (f == nullptr)
        return sondrel_lib::FailOpen<sondrel_file>(status, SONDREL_ERR_MEMORY, "no memory left");
    f->source = std::move(source);
    int s = SONDREL_OK;
    try {
        s = f->Open(key);
    } catch (const std::bad_alloc&) {
        s = f->Fail(SONDREL_ERR_MEMORY, f->source->name() + ": no memory left");
    }
    if (s != SONDREL_OK) {
        const std::string text = f->error;
        delete f;
        return sondrel_lib::FailOpen<sondrel_file>(status, s, text);
    }
    f->ForgetCheckpoints();
    f->Rewind();
    if (status != nullptr) *status = SONDREL_OK;
    return f;
}

// Runs a call on a handle, turning an exhausted memory into a status.
template <class F> auto Guarded(sondrel_file* f, F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        f->started = false;
        return f->Fail(SONDREL_ERR_MEMORY, f->source->name() + ": no memory left");
    }
}

} // namespace

extern "C" {

sondrel_file* sondrel_open(const char* path, const char* key, int* status) {
    if (path == nullptr)
        return sondrel_lib::FailOpen<sondrel_file>(status, SONDREL_ERR_ARGUMENT, "no path given");
    std::string error;
    std::unique_ptr<ByteSource> source = ByteSource::FromPath(path, error);
    return OpenSource(std::move(source), error, key, status);
}

sondrel_file* sondrel_open_fd(int fd, const char* key, int* status) {
    std::string error;
    std::unique_ptr<ByteSource> source = ByteSource::FromFd(fd, error);
    return OpenSource(std::move(source), error, key, status);
}

sondrel_file* sondrel_open_io(const sondrel_io* io, void* user, const char* key, int* status) {
    if (io == nullptr)
        return sondrel_lib::FailOpen<sondrel_file>(status, SONDREL_ERR_ARGUMENT, "no callbacks given");
    std::string error;
    std::unique_ptr<ByteSource> source = ByteSource::FromIo(*io, user, error);
    return OpenSource(std::move(source), error, key, status);
}

int sondrel_set_key(sondrel_file* f, const char* key) {
    if (f == nullptr) return SONDREL_ERR_ARGUMENT;
    return Guarded(f, [&]() -> int {
        if (key != nullptr) {
            if (const std::string wrong = sondrel_lib::CheckKey(key); !wrong.empty())
                return f->FailNamed(SONDREL_ERR_ARGUMENT, wrong);
        }
        const bool was_keyed = f->keyed;
        const voq::ScrambleValues was = f->scramble;
        f->keyed = key != nullptr;
        f->scramble = key != nullptr ? voq::DeriveScrambleValues(key) : voq::ScrambleValues{};
        int s = SONDREL_OK;
        if (f->keyed) s = f->container ? f->WalkContainer() : f->CheckVoqKey();
        if (s != SONDREL_OK) {
            f->keyed = was_keyed;
            f->scramble = was;
        }
        f->ForgetCheckpoints();
        f->Rewind();
        return s;
    });
}

int sondrel_get_info(sondrel_file* f, sondrel_info* info) {
    if (f == nullptr || info == nullptr) return SONDREL_ERR_ARGUMENT;
    const StreamEntry& e = f->Entry(f->First(), f->track);
    info->rate = static_cast<int>(e.rate);
    info->channels = static_cast<int>(e.channels);
    info->frames = f->SelectedFrames();
    info->loop_start = info->loop_end = -1;
    if (f->First() == f->Last()) {
        info->loop_start = e.loop_start;
        info->loop_end = e.loop_end;
    }
    info->tracks = f->tracks;
    info->phrases = f->phrases;
    info->scrambled = 0;
    for (int p = f->First(); p <= f->Last(); ++p)
        info->scrambled |= f->Entry(p, f->track).scrambled ? 1 : 0;
    return SONDREL_OK;
}

int sondrel_get_track_info(sondrel_file* f, int track, sondrel_info* info) {
    if (f == nullptr || info == nullptr) return SONDREL_ERR_ARGUMENT;
    if (track < 0 || track >= f->tracks)
        return f->Fail(SONDREL_ERR_ARGUMENT, "track " + std::to_string(track) + " is not one of the " +
                                                 std::to_string(f->tracks) + " tracks");
    const int was_track = f->track, was_phrase = f->phrase;
    f->track = track;
    f->phrase = -1;
    const int s = sondrel_get_info(f, info);
    f->track = was_track;
    f->phrase = was_phrase;
    return s;
}

int64_t sondrel_get_phrase_frames(sondrel_file* f, int track, int phrase) {
    if (f == nullptr) return SONDREL_ERR_ARGUMENT;
    if (track < 0 || track >= f->tracks || phrase < 0 || phrase >= f->phrases)
        return f->Fail(SONDREL_ERR_ARGUMENT, "there is no stream of track " + std::to_string(track) +
                                                 " and phrase " + std::to_string(phrase));
    return f->Entry(phrase, track).frames;
}

int sondrel_select(sondrel_file* f, int track, int phrase) {
    if (f == nullptr) return SONDREL_ERR_ARGUMENT;
    if (track < 0 || track >= f->tracks || phrase < -1 || phrase >= f->phrases)
        return f->Fail(SONDREL_ERR_ARGUMENT, "there is no stream of track " + std::to_string(track) +
                                                 " and phrase " + std::to_string(phrase));
    f->track = track;
    f->phrase = phrase;
    f->ForgetCheckpoints();
    return f->Rewind();
}

int64_t sondrel_read_s16(sondrel_file* f, int16_t* frames, int64_t count) {
    if (f == nullptr || frames == nullptr || count < 0) return SONDREL_ERR_ARGUMENT;
    return Guarded(f, [&]() -> std::int64_t { return f->Read(frames, count); });
}

int64_t sondrel_read_float(sondrel_file* f, float* frames, int64_t count) {
    if (f == nullptr || frames == nullptr || count < 0) return SONDREL_ERR_ARGUMENT;
    const auto channels = static_cast<std::int64_t>(f->Entry(f->First(), f->track).channels);
    // Decoded into the back of the caller's buffer (16-bit samples take half the room of
    // floats), then widened from the front, so no buffer of our own is needed.
    auto* half = reinterpret_cast<std::int16_t*>(frames + count * channels) - count * channels;
    const std::int64_t got = Guarded(f, [&]() -> std::int64_t { return f->Read(half, count); });
    for (std::int64_t i = 0; i < got * channels; ++i)
        frames[i] = static_cast<float>(half[i]) / 32768.0f;
    return got;
}

int sondrel_seek(sondrel_file* f, int64_t frame) {
    if (f == nullptr) return SONDREL_ERR_ARGUMENT;
    return Guarded(f, [&]() -> int { return f->Seek(frame); });
}

int64_t sondrel_tell(sondrel_file* f) {
    if (f == nullptr) return SONDREL_ERR_ARGUMENT;
    return f->position;
}

const char* sondrel_last_error(const sondrel_file* f) {
    return f == nullptr ? sondrel_lib::OpenError().c_str() : f->error.c_str();
}

void sondrel_close(sondrel_file* f) {
    delete f;
}

} // extern "C"
