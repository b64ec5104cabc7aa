/*
 * Opens a lone VOQ stream or a JOV container for playback. The file is first run through the
 * decoder once as a check, and readers later decode it again on demand. OpenVoq and OpenJov drive
 * VoqScan over the bytes and fill in the Source, whose data object keeps what a reader needs to
 * find its starting places: decoder snapshots for VOQ, phrase offsets for JOV. Each reader has its
 * own file descriptor and decoding state and only reads the shared data object. Frames that an
 * accepted early end leaves out are played as silence.
 */
#include "playback/voq_source.h"

#include "jov/jov_reader.h"
#include "voq/key_fit.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace playback {

namespace {

// The most block bytes an early end block may leave out and still be padded with silence: one
// 2048-byte sector, as voq2wav takes it.
constexpr std::uint64_t kMostMissingBlockBytes = 2048;
// Bytes read from a file at a time; more than any element of a stream (an end block is at most
// 64 KiB and a little).
constexpr std::size_t kFilePiece = 131072;
// Frames decoded at a time by a reader.
constexpr std::size_t kDecodedFrames = 2 * SourceReader::kMostFrames;

// The decoder's state at a frame that is a multiple of kVoqPointFrames, before the stream byte
// at `offset`.
struct VoqPoint {
    // Counted from the start of the stream: the first byte the copied decoder has not consumed.
    // The two only make sense together, so a seek must restore both.
    std::uint64_t offset = 0;
    voq::StreamDecoder decoder;
};

// One VOQ stream checked as its bytes come, the way voq2wav decodes it: the header's total of
// frames, a wrong key refused, a stream that ends up to a sector early filled up with silence.
class VoqScan {
  public:
    // The scan throws its samples away, so scratch_ only has to hold the output of one Decode call
    // at two channels. With points kept, one call may run from one point to the next, hence the
    // larger size.
    VoqScan(const voq::ScrambleValues& scramble, std::string name, bool keep_points)
        : decoder_(scramble), scramble_(scramble), name_(std::move(name)), keep_points_(keep_points),
          scratch_((keep_points ? kVoqPointFrames : SourceReader::kMostFrames) * 2) {}

    // The next bytes of the stream; false with `error` at the first fault.
    [[nodiscard]] bool Feed(std::span<const std::uint8_t> bytes, std::string& error);
    // After the last byte: false with `error` when the stream is cut, damaged or not unlocked.
    [[nodiscard]] bool Finish(std::string& error) const;

    [[nodiscard]] const voq::HeaderFields& Fields() const { return decoder_.header().fields; }
    [[nodiscard]] const std::optional<Loop>& StreamLoop() const { return loop_; }
    [[nodiscard]] bool KeyNeeded() const { return key_needed_; }
    // Empties points_, which Feed uses to work out its output room, so call it only once all the
    // bytes have been fed.
    [[nodiscard]] std::vector<VoqPoint> TakePoints() { return std::move(points_); }

  private:
    [[nodiscard]] bool Started(std::span<const std::uint8_t> head, std::string& error);

    voq::StreamDecoder decoder_;
    voq::ScrambleValues scramble_;
    std::string name_;
    bool keep_points_;
    // Stays empty for a stream that is not scrambled, and the key checks are then skipped.
    std::optional<voq::KeyFit> key_fit_;
    std::optional<Loop> loop_;
    std::vector<std::uint8_t> carry_; // bytes fed but not yet decoded
    std::vector<std::int16_t> scratch_;
    std::vector<VoqPoint> points_;
    std::uint64_t offset_ = 0; // stream bytes decoded
    bool finished_ = false;
    bool key_needed_ = false;
};

// Runs once, as soon as the decoder has the whole header. The loop is read from the raw header
// bytes in `head`, so this has to happen before Feed moves past them.
bool VoqScan::Started(std::span<const std::uint8_t> head, std::string& error) {
    const voq::HeaderFields& h = decoder_.header().fields;
    if (h.sample_rate == 0) {
        error = name_ + ": the stream is damaged: its header gives a sample rate of 0 Hz";
        return false;
    }
    VoqLoopInfo info;
    // A loop that is empty, reversed or runs past the end is ignored and the stream still plays,
    // without a loop. With 1000 samples, 200 to 1000 is kept, while 500 to 500 and 200 to 1001 are
    // dropped.
    if (VOQ_GetLoopInfo(head.data(), head.size(), &info) == 0 && info.start_sample < info.end_sample &&
        info.end_sample <= h.total_samples)
        loop_ = Loop{info.start_sample, info.end_sample};
    if ((h.flags & voq::kFlagScrambled) != 0) key_fit_.emplace(scramble_);
    return true;
}

// Bytes may come in pieces of any size. Whatever the decoder leaves unused stays in carry_ and is
// offered again in front of the next piece, so an element split between two calls is decoded
// whole. After a false return the scan cannot go on, as carry_ still holds bytes that were already
// decoded.
bool VoqScan::Feed(std::span<const std::uint8_t> bytes, std::string& error) {
    if (finished_) return true; // what follows the end block belongs to nothing
    carry_.insert(carry_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    for (;;) {
        const std::span<const std::uint8_t> in(carry_.data() + at, carry_.size() - at);
        if (!decoder_.header_done()) {
            // The output is empty because the channel count, and so the size of a frame, is known
            // only once the header is decoded.
            const voq::DecodeResult r = decoder_.Decode(in, {});
            switch (r.status) {
            case voq::DecodeStatus::kNotVoq:
                error = name_ + ": not a VOQ stream (no header start marker)";
                return false;
            case voq::DecodeStatus::kUnsupported:
                error =
                    name_ + ": a stream of this encoding, block layout or channel count cannot be decoded";
                return false;
            case voq::DecodeStatus::kKeyRequired:
                key_needed_ = true;
                error = name_ + ": the stream is scrambled: a key is needed to decode it (--key-file F)";
                return false;
            default:
                break;
            }
            // The header is still incomplete: leave its bytes in carry_ and wait for more.
            if (!decoder_.header_done()) break;
            if (!Started(in, error)) return false;
            at += r.consumed;
            offset_ += r.consumed;
            // Point 0, at frame 0 just after the header. It makes points_ non-empty, which the
            // room below and VoqReader::Seek both rely on.
            if (keep_points_) points_.push_back({offset_, decoder_});
            continue;
        }
        const std::size_t channels = Fields().channels;
        // With points kept, the room ends exactly at the next multiple of kVoqPointFrames, so the
        // decoder cannot step over the place where a point is due. With 2 points kept and 1.25 *
        // kVoqPointFrames frames decoded, the room is 0.75 * kVoqPointFrames. Without points, each
        // call gets the whole scratch buffer.
        const std::size_t room =
            keep_points_ ? static_cast<std::size_t>(points_.size() * kVoqPointFrames - decoder_.samples_out())
                         : scratch_.size() / 2;
        const voq::DecodeResult r = decoder_.Decode(in, {scratch_.data(), room * channels});
        if (key_fit_) {
            // Only the consumed bytes are passed on. The rest are offered to the decoder again,
            // and the key check would otherwise see them twice.
            key_fit_->Feed(in.first(r.consumed));
            // Stops at the first sure mismatch rather than decoding the whole file with a wrong
            // key. A check still undecided here is settled in Finish.
            if (key_fit_->Decided() && !key_fit_->Fits()) {
                error = name_ + ": the key does not fit this stream";
                return false;
            }
        }
        at += r.consumed;
        offset_ += r.consumed;
        if (r.status == voq::DecodeStatus::kFinished) {
            finished_ = true;
            break;
        }
        // This comes before the kNeedInput test: a piece of input may run out exactly on a point,
        // and leaving then would lose the point and make the next room 0.
        if (keep_points_ && decoder_.samples_out() == points_.size() * kVoqPointFrames)
            points_.push_back({offset_, decoder_});
        if (r.status == voq::DecodeStatus::kNeedInput) break;
        // A full output with no byte used and no frame made, although there was room, would repeat
        // for ever. It is reported as damage, as is any other status not handled above.
        if (r.status != voq::DecodeStatus::kOutputFull || (r.consumed == 0 && r.frames == 0 && room > 0)) {
            error = name_ + ": the stream is damaged: it holds more samples than its header counts";
            return false;
        }
    }
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// The checks go from the most basic to the finest, so the message names the first cause: no
// header, no end block, wrong key, then too few samples.
bool VoqScan::Finish(std::string& error) const {
    if (!decoder_.header_done()) {
        error = name_ + ": the file is too short for a VOQ header";
        return false;
    }
    const std::uint64_t frames = Fields().total_samples;
    const unsigned channels = Fields().channels;
    if (!finished_) {
        error = name_ + ": the stream is cut: the file ends after " + std::to_string(decoder_.samples_out()) +
                " of " + std::to_string(frames) + " samples, without its end block";
        return false;
    }
    // A short stream can end before the key check has decided, so the question is asked once more
    // with all the bytes seen.
    if (key_fit_ && !key_fit_->Fits()) {
        error = name_ + ": the key does not fit this stream";
        return false;
    }
    // The shortfall is measured in block bytes, not frames: 2048 missing bytes pass, 2049 do not.
    // Comparing the frame counts first keeps the unsigned subtraction from wrapping when nothing
    // is missing.
    if (decoder_.samples_out() < frames &&
        voq::DataAreaBytes(frames, channels) - voq::DataAreaBytes(decoder_.samples_out(), channels) >
            kMostMissingBlockBytes) {
        error = name_ + ": the stream is damaged: its header counts " + std::to_string(frames) +
                " samples per channel, but its blocks end after " + std::to_string(decoder_.samples_out()) +
                ", more than a sector short";
        return false;
    }
    return true; // the frames an early end leaves out stay silent
}

int OpenReadOnly(const std::string& path, std::string& error) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer, so that the check for a
    // regular file below gets to refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": cannot open the file: " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return -1;
    }
    return fd;
}

// Up to `len` bytes at `offset`; the count (0 at the end), -1 on a read error.
ssize_t ReadAt(int fd, std::uint8_t* out, std::size_t len, std::uint64_t offset) {
    for (;;) {
        // pread takes its own offset and leaves the descriptor's position alone. A signal that
        // interrupts it is no error, so the call is repeated. The count may be smaller than `len`.
        const ssize_t n = ::pread(fd, out, len, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Decoded frames waiting to be handed out, and the decoder that makes them.
struct Decoding {
    explicit Decoding(unsigned c, const voq::ScrambleValues& scramble = {})
        : decoder(scramble), channels(c), pcm(kDecodedFrames * c) {}
    [[nodiscard]] std::size_t Held() const { return held - taken; }
    // Moves the held frames to the front, for room after them.
    void Compact() {
        // With 5 frames held and 3 taken, frames 3 and 4 move to the front, leaving held at 2 and
        // taken at 0. The room for decoding is then everything from frame 2 on.
        std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(taken * channels),
                  pcm.begin() + static_cast<std::ptrdiff_t>(held * channels), pcm.begin());
        held -= taken;
        taken = 0;
    }
    // Decodes what `in` holds into the room; the bytes used. False for a stream that cannot be
    // decoded.
    [[nodiscard]] bool Decode(std::span<const std::uint8_t> in, std::size_t& used) {
        Compact();
        // The span runs from the last held frame to the end of pcm, so at most kDecodedFrames
        // frames wait at once. Input that finds no room is not counted in `used`, and the caller
        // must offer it again.
        const voq::DecodeResult r = decoder.Decode(in, std::span<std::int16_t>(pcm).subspan(held * channels));
        used = r.consumed;
        held += r.frames;
        if (r.status == voq::DecodeStatus::kFinished) finished = true;
        return r.status == voq::DecodeStatus::kNeedInput || r.status == voq::DecodeStatus::kOutputFull ||
               r.status == voq::DecodeStatus::kFinished;
    }
    // Hands out `frames` frames into `out`, silence for those it does not hold.
    void Take(std::size_t frames, std::int16_t* out) {
        // Only real frames advance taken. The padding is not counted, so taken never passes held
        // and Held() cannot wrap.
        const std::size_t n = std::min(frames, Held());
        std::copy_n(pcm.data() + taken * channels, n * channels, out);
        std::fill(out + n * channels, out + frames * channels, std::int16_t{0});
        taken += n;
    }
    void Drop(std::size_t frames) { taken += std::min(frames, Held()); }

    voq::StreamDecoder decoder;
    unsigned channels;
    std::vector<std::int16_t> pcm;
    std::size_t held = 0;  // frames in pcm
    std::size_t taken = 0; // of them, handed out
    bool finished = false;
};

// ---- A lone VOQ stream ----------------------------------------------------------------------

class VoqData final : public SourceData, public std::enable_shared_from_this<VoqData> {
  public:
    VoqData(std::string path, unsigned channels, std::vector<VoqPoint> points)
        : path_(std::move(path)), channels_(channels), points_(std::move(points)) {}
    [[nodiscard]] std::unique_ptr<SourceReader> Open(std::string& error) const override;

    std::string path_;
    unsigned channels_;
    // Point i stands at frame i * kVoqPointFrames, and there is at least one. The scan fills the
    // list before this object is made, and readers only read it.
    std::vector<VoqPoint> points_;
};

class VoqReader final : public SourceReader {
  public:
    // data_ is declared before decoding_, so it is already set when decoding_ reads the channel
    // count from it. The reader owns `fd` and closes it in its destructor.
    VoqReader(std::shared_ptr<const VoqData> data, int fd)
        : data_(std::move(data)), fd_(fd), in_(kFilePiece), decoding_(data_->channels_) {
        (void)Seek(0, 0);
    }
    ~VoqReader() override { ::close(fd_); }
    VoqReader(const VoqReader&) = delete;
    VoqReader& operator=(const VoqReader&) = delete;

    bool Seek(unsigned, std::uint64_t frame) override {
        // Picks the last point at or before the frame, or the last point of all for frames beyond
        // it. Frame 2 * kVoqPointFrames + 100 starts from point 2 if there is one, leaving 100
        // frames to decode and drop.
        const std::size_t point = static_cast<std::size_t>(
            std::min<std::uint64_t>(frame / kVoqPointFrames, data_->points_.size() - 1));
        decoding_.decoder = data_->points_[point].decoder;
        decoding_.held = decoding_.taken = 0;
        decoding_.finished = false;
        file_at_ = data_->points_[point].offset;
        // The buffered bytes belong to the old position; the next Decode must read from file_at_.
        in_at_ = in_len_ = 0;
        for (std::uint64_t skip = frame - std::min(frame, decoding_.decoder.samples_out()); skip > 0;) {
            if (decoding_.Held() == 0) {
                if (decoding_.finished) break; // the silence after an early end
                if (!Decode()) return false;
                continue;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip, decoding_.Held()));
            decoding_.Drop(n);
            skip -= n;
        }
        return true;
    }

    bool Read(std::size_t frames, std::span<std::int16_t* const> out) override {
        std::size_t done = 0;
        while (done < frames) {
            // More is decoded only when nothing is held, so the whole of pcm is free for it.
            if (decoding_.Held() == 0 && !decoding_.finished) {
                if (!Decode()) return false;
                continue;
            }
            // Once the stream has finished, everything still wanted is asked for in one go: Take
            // gives the frames left and fills the rest with silence. Before that, only held frames
            // are asked for, so no silence slips into the middle of the sound.
            const std::size_t n =
                decoding_.finished ? frames - done : std::min(frames - done, decoding_.Held());
            decoding_.Take(n, out[0] + done * data_->channels_);
            done += n;
        }
        return true;
    }

  private:
    // Decodes the next frames, reading the file as the decoder needs it.
    bool Decode() {
        // Returns true once there are new frames or the end block has been reached. File bytes are
        // read only when the decoder can do nothing more with those in in_.
        for (;;) {
            std::size_t used = 0;
            const std::size_t held = decoding_.Held();
            if (!decoding_.Decode({in_.data() + in_at_, in_len_ - in_at_}, used))
                return Fail(data_->path_ + ": the stream cannot be decoded (the file changed?)");
            in_at_ += used;
            if (decoding_.finished || decoding_.Held() > held) return true;
            if (used > 0) continue; // blocks past the stream's total of frames
            const std::size_t left = in_len_ - in_at_;
            // The unused tail moves to the front and the new bytes follow it, so an element cut by
            // the end of the buffer becomes whole. As kFilePiece is larger than any element, there
            // is room left to read into; a full buffer would make ReadAt return 0 and look like
            // the end of the file.
            std::copy(in_.begin() + static_cast<std::ptrdiff_t>(in_at_),
                      in_.begin() + static_cast<std::ptrdiff_t>(in_len_), in_.begin());
            const ssize_t n = ReadAt(fd_, in_.data() + left, in_.size() - left, file_at_);
            // The end of the file is an error here, because the scan accepted the file only after
            // finding its end block.
            if (n <= 0)
                return Fail(data_->path_ +
                            (n < 0 ? ": cannot read the file: " + std::string(std::strerror(errno))
                                   : ": the file was cut while it was played"));
            file_at_ += static_cast<std::uint64_t>(n);
            in_at_ = 0;
            in_len_ = left + static_cast<std::size_t>(n);
        }
    }

    std::shared_ptr<const VoqData> data_;
    int fd_;
    std::vector<std::uint8_t> in_;
    std::size_t in_at_ = 0, in_len_ = 0;
    std::uint64_t file_at_ = 0; // where the next read of the file starts
    Decoding decoding_;
};

std::unique_ptr<SourceReader> VoqData::Open(std::string& error) const {
    const int fd = OpenReadOnly(path_, error);
    if (fd < 0) return nullptr;
    // The reader shares ownership of the data, so it can outlive the Source it came from. This
    // needs the object to be held by a shared_ptr already.
    return std::make_unique<VoqReader>(shared_from_this(), fd);
}

// ---- A JOV container --------------------------------------------------------------------

class JovData final : public SourceData, public std::enable_shared_from_this<JovData> {
  public:
    [[nodiscard]] std::unique_ptr<SourceReader> Open(std::string& error) const override;

    std::string path_;
    voq::ScrambleValues scramble_;
    std::vector<unsigned> channels_;       // per track
    std::vector<std::uint64_t> phrase_at_; // where each phrase starts in the file
};

// Steps through a phrase element by element: the stream headers of every track, then one data
// packet per track and unit, then the footers. Each track decodes what its packets bring, so all
// tracks move on together and no more than a unit or two of each is held.
class JovPlayReader final : public SourceReader {
  public:
    JovPlayReader(std::shared_ptr<const JovData> data, int fd) : data_(std::move(data)), fd_(fd) {
        for (const unsigned c : data_->channels_)
            tracks_.emplace_back(c);
        (void)Seek(0, 0);
    }
    ~JovPlayReader() override { ::close(fd_); }
    JovPlayReader(const JovPlayReader&) = delete;
    JovPlayReader& operator=(const JovPlayReader&) = delete;

    bool Seek(unsigned phrase, std::uint64_t frame) override {
        if (!StartPhrase(phrase)) return false;
        // No decoder states are kept for a JOV, so a seek decodes from the start of the phrase and
        // takes longer the further in it goes. Going in steps of kMostFrames keeps each Fill
        // within what pcm can hold: 2.5 * kMostFrames takes three steps.
        for (std::uint64_t skip = frame; skip > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip, kMostFrames));
            if (!Fill(n)) return false;
            for (Track& t : tracks_)
                t.decoding.Drop(n);
            skip -= n;
        }
        return true;
    }

    bool Read(std::size_t frames, std::span<std::int16_t* const> out) override {
        if (!Fill(frames)) return false;
        // out[t] receives the interleaved samples of track t, so `out` needs an entry for each
        // track. Fill leaves a track short only when its stream has no more, and Take pads that
        // with silence.
        for (std::size_t t = 0; t < tracks_.size(); ++t)
            tracks_[t].decoding.Take(frames, out[t]);
        return true;
    }

  private:
    struct Track {
        explicit Track(unsigned channels) : decoding(channels) {}
        Decoding decoding;
        std::vector<std::uint8_t> carry; // bytes of its packets not yet decoded
        std::size_t carry_at = 0;
    };

    bool Broken(const std::string& what) {
        return Fail(data_->path_ + ": phrase " + std::to_string(phrase_ + 1) + ": " + what + " at offset " +
                    std::to_string(at_) + " (the file changed?)");
    }

    // The next element's head and payload (into payload_).
    bool NextElement(JovElementHead& head) {
        std::uint8_t bytes[JOV_PACKET_HEAD_SIZE];
        // A short read counts as a failure, since the scan has already seen the element whole.
        if (ReadAt(fd_, bytes, sizeof bytes, at_) != static_cast<ssize_t>(sizeof bytes) ||
            JOV_ParseElementHead(bytes, sizeof bytes, &head) != 0 || head.track >= tracks_.size())
            return Broken("no packet");
        if (head.kind != JovElementKind::kEnd) {
            payload_.resize(head.payload);
            if (ReadAt(fd_, payload_.data(), payload_.size(), at_ + JOV_PACKET_HEAD_SIZE) !=
                static_cast<ssize_t>(payload_.size()))
                return Broken("a packet cut short");
        }
        // at_ moves on only after the element has been read in full, so an error raised in this
        // function gives the offset of the element that failed.
        at_ += head.size;
        return true;
    }

    bool StartPhrase(unsigned phrase) {
        phrase_ = phrase;
        at_ = data_->phrase_at_[phrase];
        data_done_ = false;
        // Elements are given to tracks by their order in the file, one for each track; head.track
        // is only checked for range.
        for (Track& t : tracks_) {
            JovElementHead head;
            if (!NextElement(head)) return false;
            if (head.kind != JovElementKind::kStreamHeader) return Broken("no stream header");
            VoqHeaderInfo info;
            std::size_t start = 0;
            // Bytes in front of the header are skipped, as ScanSink does, so playback decodes the
            // same bytes as the scan. If no header is found, the payload is used from its first
            // byte.
            if (!JOV_FindStreamHeader(payload_.data(), payload_.size(), &info, &start)) start = 0;
            // A new decoder drops all state from the phrase before, since each phrase brings its
            // own stream headers.
            t.decoding.decoder = voq::StreamDecoder(data_->scramble_);
            t.decoding.held = t.decoding.taken = 0;
            t.decoding.finished = false;
            t.carry.assign(payload_.begin() + static_cast<std::ptrdiff_t>(start), payload_.end());
            t.carry_at = 0;
        }
        return true;
    }

    // The next unit of every track (or their footers) after the bytes each holds.
    bool NextUnit() {
        for (Track& t : tracks_) {
            JovElementHead head;
            if (!NextElement(head)) return false;
            if (head.kind == JovElementKind::kEnd) {
                data_done_ = true;
                return true;
            }
            // The loop goes on after the first footer so that the other tracks get theirs too. The
            // footer's payload is added to the carry like a packet's, so the decoder still sees
            // it.
            if (head.kind == JovElementKind::kStreamFooter) data_done_ = true;
            t.carry.erase(t.carry.begin(), t.carry.begin() + static_cast<std::ptrdiff_t>(t.carry_at));
            t.carry_at = 0;
            t.carry.insert(t.carry.end(), payload_.begin(), payload_.end());
        }
        return true;
    }

    // Decodes until every track holds `frames` frames or has ended.
    bool Fill(std::size_t frames) {
        // `frames` must not exceed kDecodedFrames, the most a track can hold. If 512 are wanted
        // and two tracks hold 1000 and 200, the second is short and both get another unit; the
        // first keeps in its carry what finds no room.
        for (;;) {
            bool short_of = false;
            for (Track& t : tracks_) {
                std::size_t used = 0;
                if (!t.decoding.Decode({t.carry.data() + t.carry_at, t.carry.size() - t.carry_at}, used))
                    return Broken("a stream that cannot be decoded");
                t.carry_at += used;
                if (!t.decoding.finished && t.decoding.Held() < frames) short_of = true;
            }
            // data_done_ is tested after the decoding above, so bytes brought by the last NextUnit
            // are decoded before the loop gives up on a short track.
            if (!short_of || data_done_) return true; // a stream that ends early ends in silence
            if (!NextUnit()) return false;
        }
    }

    std::shared_ptr<const JovData> data_;
    int fd_;
    std::vector<Track> tracks_;
    std::vector<std::uint8_t> payload_;
    unsigned phrase_ = 0;
    std::uint64_t at_ = 0; // the next element
    bool data_done_ = false;
};

std::unique_ptr<SourceReader> JovData::Open(std::string& error) const {
    const int fd = OpenReadOnly(path_, error);
    if (fd < 0) return nullptr;
    return std::make_unique<JovPlayReader>(shared_from_this(), fd);
}

// Checks every track's stream of a phrase as the reader splits it.
class ScanSink final : public JovStreamSink {
  public:
    explicit ScanSink(std::vector<VoqScan>& scans) : scans_(scans), headers_(scans.size()) {}
    bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* data, std::size_t len) override {
        const auto t = static_cast<std::size_t>(track);
        if (kind == JovElementKind::kStreamHeader) {
            // Header bytes are gathered until the track's first bytes of another kind, as they may
            // come in several calls and the header can only be looked for in the whole payload.
            headers_[t].insert(headers_[t].end(), data, data + len);
            return true;
        }
        return FlushHeader(t) && scans_[t].Feed({data, len}, error);
    }
    // A stream-header payload may hold bytes in front of the header (the multiplexer pads a
    // looped stream): the stream starts where its header does.
    bool FlushHeader(std::size_t t) {
        // Already passed on, or none came. This lets OnStreamBytes call it before each packet.
        if (headers_[t].empty()) return true;
        VoqHeaderInfo info;
        std::size_t start = 0;
        if (!JOV_FindStreamHeader(headers_[t].data(), headers_[t].size(), &info, &start)) start = 0;
        const bool fed = scans_[t].Feed(std::span<const std::uint8_t>(headers_[t]).subspan(start), error);
        headers_[t].clear();
        return fed;
    }
    std::string error;

  private:
    std::vector<VoqScan>& scans_;
    std::vector<std::vector<std::uint8_t>> headers_;
};

} // namespace

// Reads and checks the whole file before anything plays, including what follows the end block,
// which Feed ignores. On failure only `error` and, for a missing key, source.key_needed are set.
bool OpenVoq(const std::string& path, const OpenOptions& options, Source& source, std::string& error) {
    const int fd = OpenReadOnly(path, error);
    if (fd < 0) return false;
    VoqScan scan(voq::DeriveScrambleValues(options.key), path, /*keep_points=*/true);
    std::vector<std::uint8_t> piece(kFilePiece);
    std::uint64_t at = 0;
    for (;;) {
        const ssize_t n = ReadAt(fd, piece.data(), piece.size(), at);
        if (n < 0) {
            // The message is built before the close, which could change errno.
            error = path + ": cannot read the file: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        at += static_cast<std::uint64_t>(n);
        if (!scan.Feed({piece.data(), static_cast<std::size_t>(n)}, error)) {
            source.key_needed = scan.KeyNeeded();
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    if (at == 0) {
        error = path + ": the file is empty";
        return false;
    }
    if (!scan.Finish(error)) return false;
    const voq::HeaderFields& h = scan.Fields();
    source.path = path;
    source.kind = "voq";
    source.sample_rate = h.sample_rate;
    source.track_channels = {h.channels};
    source.phrases.assign(1, {});
    source.phrases[0].frames = h.total_samples;
    source.phrases[0].tracks.assign(1, Stream{h.channels, h.total_samples, scan.StreamLoop()});
    source.loop = scan.StreamLoop();
    // The points are moved out of the scan last, when it has nothing more to decode.
    source.data = std::make_shared<VoqData>(path, h.channels, scan.TakePoints());
    return true;
}

// Checks every track of every phrase before returning. `source` is filled in along the way, so
// after false it may be partly set.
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
    auto data = std::make_shared<JovData>();
    data->path_ = path;
    data->scramble_ = voq::DeriveScrambleValues(options.key);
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
    data->channels_ = source.track_channels;
    const auto tracks = static_cast<std::size_t>(header.track_count);
    source.phrases.assign(static_cast<std::size_t>(header.phrase_count), {});
    // Only the first phrase's offset comes from the header. Each later phrase starts where
    // ReadPhrase says the one before it ended.
    std::uint64_t offset = header.phrases[0].offset;
    for (int p = 0; p < header.phrase_count; ++p) {
        // Fresh scans for each phrase, as every track starts a new stream there. The sink keeps a
        // reference to this vector, so it must not grow once the sink exists.
        std::vector<VoqScan> scans;
        for (std::size_t t = 0; t < tracks; ++t)
            scans.emplace_back(data->scramble_,
                               path + ": track " + std::to_string(t + 1) + ", phrase " +
                                   std::to_string(p + 1),
                               /*keep_points=*/false);
        ScanSink sink(scans);
        data->phrase_at_.push_back(offset);
        std::uint64_t end = 0;
        if (!reader.ReadPhrase(p, offset, sink, &end)) {
            // A fault found in a stream is kept in the sink; if it has none, the container itself
            // could not be read and the reader has the message.
            error = sink.error.empty() ? reader.error() : sink.error;
            source.key_needed =
                std::any_of(scans.begin(), scans.end(), [](const VoqScan& s) { return s.KeyNeeded(); });
            return false;
        }
        offset = end;
        Source::Phrase& phrase = source.phrases[static_cast<std::size_t>(p)];
        for (std::size_t t = 0; t < tracks; ++t) {
            // A track that had no bytes after its header still has them waiting in the sink. They
            // must reach the scan before Finish judges it.
            if (!sink.FlushHeader(t)) {
                error = sink.error;
                source.key_needed = scans[t].KeyNeeded();
                return false;
            }
            if (!scans[t].Finish(error)) return false;
            const voq::HeaderFields& h = scans[t].Fields();
            // The playing reader sizes its buffers and counts its frames by the channel counts in
            // the file header, so a stream that disagrees cannot be let through.
            if (h.channels != source.track_channels[t] || h.sample_rate != source.sample_rate) {
                error = path + ": track " + std::to_string(t + 1) + ", phrase " + std::to_string(p + 1) +
                        ": the stream's format differs from the track's in the file header";
                return false;
            }
            phrase.tracks.push_back(Stream{h.channels, h.total_samples, scans[t].StreamLoop()});
            // The phrase takes the loop of the first track that has one and the length of its
            // longest track. With tracks of 48000 and 47000 frames it lasts 48000, and the second
            // is silent for the last 1000.
            if (!phrase.loop) phrase.loop = scans[t].StreamLoop();
            phrase.frames = std::max<std::uint64_t>(phrase.frames, h.total_samples);
        }
    }
    source.data = std::move(data);
    return true;
}

} // namespace playback
