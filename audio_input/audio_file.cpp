// Parsing: one chunk walk with a handler table per file kind; each handler checks its chunk's
// minimum size (the walk already checked that it ends inside the file) and records what it needs.
// Reading: frames are converted straight out of the stream's block buffer; only a frame that
// straddles two blocks is copied first.
#include "audio_input/audio_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "audio_input/marker_chunks.h"
#include "platform/format/aiff_format.h"
#include "platform/format/chunk_walk.h"
#include "platform/format/sample_rate.h"
#include "platform/format/wave_format.h"

namespace audio_input {
namespace {

namespace aiff = sondrel::aiff;
namespace wave = sondrel::wave;
using sondrel::bytes::ByteOrder;
using sondrel::riff::Chunk;
using sondrel::riff::ChunkRole;
using sondrel::riff::ChunkStep;
using sondrel::riff::ChunkTag;
using sondrel::riff::TagText;
using sondrel::riff::WalkEnd;

constexpr int64_t kMinFileSize = 13; // the file must be longer than 12 bytes
// Below the suite's lowest rate a header is damaged or hostile; above 384000 Hz no track of a
// VOQ stream or JOV container can be encoded.
constexpr int64_t kMinSampleRate = sondrel::rates::kLowest;
constexpr int64_t kMaxSampleRate = 384000;
// 32 bits take four bytes, the widest sample GeneralReader has a reader for.
constexpr int kMaxBits = 32;

// `digits` is a minimum width filled with zeros, so Hex(3, 4) gives "0x0003". A 32-bit value has
// at most eight hex digits, which with the prefix fits the buffer as long as `digits` stays small.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The sample's 16 most significant bits. One-byte samples: WAVE stores them unsigned (128 is
// silence), AIFF signed; wider ones are two's complement in the kind's byte order.
template <FileKind kKind, int kBytes> inline int16_t Decode(const uint8_t* p) {
    // Multiplying by 256 moves the byte into the upper half of the 16-bit result. A WAVE byte of
    // 128 gives 0, 0 gives -32768 and 255 gives 127 * 256 = 32512; an AIFF byte of 0x80 is -128
    // and gives -32768.
    if constexpr (kBytes == 1) {
        if constexpr (kKind == FileKind::kWave)
            return static_cast<int16_t>((p[0] - 128) * 256);
        else
            return static_cast<int16_t>(static_cast<int8_t>(p[0]) * 256);
    } else if constexpr (kKind == FileKind::kWave) {
        // Little-endian samples keep their top bytes last: the 24-bit bytes 56 34 12 (hex) give
        // 0x1234. The lower bytes are dropped without rounding.
        return static_cast<int16_t>(static_cast<uint16_t>(p[kBytes - 1] << 8 | p[kBytes - 2]));
    } else {
        // Big-endian samples keep their top bytes first, so the same two positions serve every
        // width from two bytes up: 12 34 56 (hex) gives 0x1234.
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
    }
}

// Splits tightly packed stereo frames into two separate buffers. `__restrict` promises that source
// and outputs do not overlap, so the caller has to rule out equal output pointers before coming
// here.
template <FileKind kKind, int kBytes>
void SplitStereo(const uint8_t* __restrict src, size_t frames, int16_t* __restrict out0,
                 int16_t* __restrict out1) {
    for (size_t i = 0; i < frames; ++i) {
        out0[i] = Decode<kKind, kBytes>(src + 2 * kBytes * i);
        out1[i] = Decode<kKind, kBytes>(src + 2 * kBytes * i + kBytes);
    }
}

// kFixedAlign: the frame size when it is known at compile time (fast readers), 0 for the general
// reader, which takes it from the caller and skips channels beyond the second.
template <FileKind kKind, int kBytes, bool kStereo, size_t kFixedAlign>
void ReadFrames(const uint8_t* src, size_t frames, size_t block_align, const AudioFile::Outputs& out) {
    // A fixed size becomes a compile-time constant in the fast readers; the `block_align` argument
    // is then ignored.
    const size_t align = kFixedAlign ? kFixedAlign : block_align;
    // 16-bit little-endian PCM on a little-endian machine already has the layout of int16_t, so
    // the bytes can be copied unchanged. AIFF data and big-endian machines need Decode.
    if constexpr (kKind == FileKind::kWave && kBytes == 2 && kFixedAlign != 0 &&
                  std::endian::native == std::endian::little) {
        // The copy is right only if the output has the file's own layout: stereo as adjacent pairs
        // (step 2, out1 just after out0), mono as one dense buffer with no second output to fill.
        const bool interleaved =
            kStereo ? out.step == 2 && out.out1 == out.out0 + 1 : out.step == 1 && out.out1 == nullptr;
        if (interleaved) {
            std::memcpy(out.out0, src, frames * align);
            return;
        }
    }
    if constexpr (kStereo && kFixedAlign != 0) {
        // One buffer per channel, the engine's way: a loop the compiler can vectorise (its
        // pointers must not alias, which a caller passing one place for both channels would break).
        if (out.step == 1 && out.out0 != out.out1) {
            SplitStereo<kKind, kBytes>(src, frames, out.out0, out.out1);
            return;
        }
    }
    int16_t* out0 = out.out0;
    int16_t* out1 = out.out1;
    const size_t step = out.step;
    // Handles the layouts the shortcuts above did not take. `src` moves by the whole frame size,
    // not by the bytes decoded, which is how channels beyond the second are passed over: with six
    // 24-bit channels, 6 bytes are decoded and `src` moves by 18.
    for (size_t i = 0; i < frames; ++i, src += align) {
        const int16_t s0 = Decode<kKind, kBytes>(src);
        out0[i * step] = s0;
        if constexpr (kStereo) {
            // Written after channel 0, so when both outputs are the same place, channel 1's value
            // is the one that stays.
            out1[i * step] = Decode<kKind, kBytes>(src + kBytes);
        } else if (out1 != nullptr) {
            // Mono with a second buffer: both receive the same value.
            out1[i * step] = s0;
        }
    }
}

// Turns the runtime sample width into a template argument. The default case stands for four bytes;
// Validate has limited the width to 1 to 32 bits before this runs, so no other value reaches it.
template <FileKind kKind, bool kStereo> AudioFile::FrameReader GeneralReader(int bytes) {
    switch (bytes) {
    case 1:
        return &ReadFrames<kKind, 1, kStereo, 0>;
    case 2:
        return &ReadFrames<kKind, 2, kStereo, 0>;
    case 3:
        return &ReadFrames<kKind, 3, kStereo, 0>;
    default:
        return &ReadFrames<kKind, 4, kStereo, 0>;
    }
}

// Picks the converters once per file, so that reading needs no format checks per sample. `general`
// is set for every file; `fast` stays null unless one of the four common layouts matches.
template <FileKind kKind>
void ChooseReaders(int bits, int channels, AudioFile::FrameReader* fast, AudioFile::FrameReader* general) {
    // Rounds up to whole bytes: 12 bits take (12 + 7) / 8 = 2 bytes, 20 bits take 3.
    const int bytes = (bits + 7) / 8;
    *general = channels >= 2 ? GeneralReader<kKind, true>(bytes) : GeneralReader<kKind, false>(bytes);
    *fast = nullptr;
    // The tests compare bits, not bytes, so a 12-bit file stored in two bytes gets no fast reader
    // and goes through the general one. The last template argument must equal channels times bytes
    // per sample.
    if (bits == 8 && channels == 1) *fast = &ReadFrames<kKind, 1, false, 1>;
    if (bits == 8 && channels == 2) *fast = &ReadFrames<kKind, 1, true, 2>;
    if (bits == 16 && channels == 1) *fast = &ReadFrames<kKind, 2, false, 2>;
    if (bits == 16 && channels == 2) *fast = &ReadFrames<kKind, 2, true, 4>;
}

// The file as the chunk walk reads it.
struct StreamSource {
    // Borrowed, not owned: the stream has to outlive the walk.
    FileStream& stream;
    [[nodiscard]] int64_t Size() const { return stream.Size(); }
    [[nodiscard]] bool ReadAt(int64_t offset, void* out, size_t size) {
        // The qualified name is needed, because inside this struct a plain ReadAt would find the
        // member itself.
        return audio_input::ReadAt(stream, offset, out, size);
    }
};

} // namespace

// Walks the chunks and fills the object; every failure sets `error_` and ends the parse.
class AudioFileParser {
  public:
    // `lenient`: a header probe, which takes what a file's content is (not integer PCM, format values
    // that do not agree) as the problem it names instead of a failure.
    AudioFileParser(AudioFile& file, OpenError& error, bool lenient = false)
        : file_(file), stream_(*file.stream_), error_(error), lenient_(lenient) {}

    // What the parse found, the markers aside (they stay with the file object).
    [[nodiscard]] FileHeader Header() const {
        FileHeader h;
        h.kind = container_;
        h.format_tag = file_.format_tag_;
        h.sub_format = container_ == FileKind::kWave ? sub_format_ : 0;
        h.sample_rate = sample_rate_;
        h.channels = static_cast<int>(channels_);
        h.bits = static_cast<int>(bits_);
        h.block_align = static_cast<int>(block_align_);
        h.byte_rate = byte_rate_;
        h.data_bytes = data_bytes_;
        h.stated_frames = file_.stated_frames_;
        h.total_frames = file_.total_frames_;
        h.size_wrapped = size_wrapped_;
        h.compression = compression_;
        h.problem = problem_;
        return h;
    }

    [[nodiscard]] bool Parse();

    // The walk's handlers: every chunk is checked to fit and then visited; the container is
    // entered by its handler once its form type matched.
    [[nodiscard]] ChunkRole Role(const ChunkTag&) const { return ChunkRole::kChunk; }
    // Parse sets this from the first four bytes before the walk starts.
    [[nodiscard]] ByteOrder Order() const { return order_; }
    ChunkStep Visit(const Chunk& chunk);

  private:
    using Handle = ChunkStep (AudioFileParser::*)(const Chunk&);
    // One row of a dispatch table: Visit looks a chunk up by `tag`, rejects it below `min_size`
    // body bytes, and then calls `handle`.
    struct Handler {
        ChunkTag tag;
        uint32_t min_size;
        Handle handle;
    };

    static const Handler kWaveHandlers[];
    static const Handler kAiffHandlers[];

    [[nodiscard]] bool Fail(OpenErrorCode code, const std::string& what) {
        error_.code = code;
        error_.message = stream_.Path() + ": " + what;
        return false;
    }
    [[nodiscard]] ChunkStep FailChunk(OpenErrorCode code, const std::string& what) {
        (void)Fail(code, what);
        // The walk ends on this value, and Parse then returns false without touching the error,
        // which has to be set by this point.
        return ChunkStep::kFail;
    }
    // A content problem: a failure, or in a lenient parse the problem it names (the first one).
    [[nodiscard]] bool Refuse(OpenErrorCode code, const std::string& what) {
        if (!lenient_) return Fail(code, what);
        if (problem_.empty()) problem_ = what;
        return true;
    }
    // Reads `size` bytes `offset` bytes into the chunk's body.
    [[nodiscard]] bool ReadBody(const Chunk& chunk, uint32_t offset, void* out, size_t size) {
        // On failure the error is already recorded, so a handler only has to return kFail.
        if (ReadAt(stream_, chunk.Body() + offset, out, size)) return true;
        return Fail(OpenErrorCode::kReadFailed, stream_.Error());
    }
    // Both readers follow `order_`, which lets the same handler code serve little-endian RIFF and
    // big-endian FORM files.
    [[nodiscard]] uint32_t U32(const uint8_t* p) const { return sondrel::bytes::Read32(p, order_); }
    [[nodiscard]] uint16_t U16(const uint8_t* p) const { return sondrel::bytes::Read16(p, order_); }

    [[nodiscard]] bool Validate();

    ChunkStep ContainerChunk(const Chunk& chunk); // RIFF or FORM
    ChunkStep FmtChunk(const Chunk& chunk);
    ChunkStep DataChunk(const Chunk& chunk);
    ChunkStep CueChunk(const Chunk& chunk);
    ChunkStep SmplChunk(const Chunk& chunk);
    ChunkStep CommChunk(const Chunk& chunk);
    ChunkStep SsndChunk(const Chunk& chunk);
    ChunkStep MarkChunk(const Chunk& chunk);
    ChunkStep InstChunk(const Chunk& chunk);
    ChunkStep Skip(const Chunk&) { return ChunkStep::kNext; }

    AudioFile& file_;
    FileStream& stream_;
    OpenError& error_;
    bool lenient_ = false;
    std::string problem_;
    int64_t byte_rate_ = 0;                // WAVE fmt chunk's, or an AIFF file's computed one
    int64_t data_bytes_ = 0;               // as the data chunk (or COMM's frame count) states them
    int sub_format_ = 0;                   // an extensible WAVE's sub-format tag, else the format tag
    bool aifc_ = false;                    // FORM type AIFC
    std::string compression_;              // AIFF-C: the sample type its COMM names
    FileKind container_ = FileKind::kWave; // RIFF or FORM, from the first four bytes
    ByteOrder order_ = ByteOrder::kLittle;
    bool have_form_ = false;   // the container's form type matched
    bool have_format_ = false; // fmt or COMM seen
    bool have_data_ = false;   // data or SSND seen
    int64_t sample_rate_ = 0;
    int64_t channels_ = 0;
    int64_t bits_ = 0;
    int64_t block_align_ = 0; // 0 until a fmt chunk gave it
    int64_t total_frames_ = 0;
    int64_t data_start_ = 0;
    int64_t data_end_ = 0;
    int64_t container_end_ = 0; // where the container's size field says the file ends
    bool size_wrapped_ = false;
};

// Rows that lead to Skip are not idle: Visit still enforces their minimum size, so a fact chunk
// that is too short fails the parse, while a chunk whose tag is not listed passes at any size.
const AudioFileParser::Handler AudioFileParser::kWaveHandlers[] = {
    {wave::kRiffTag, wave::kRiffMinSize, &AudioFileParser::ContainerChunk},
    {wave::kFmtTag, wave::kFmtMinSize, &AudioFileParser::FmtChunk},
    {wave::kDataTag, 0, &AudioFileParser::DataChunk},
    {wave::kCueTag, wave::kCueMinSize, &AudioFileParser::CueChunk},
    {wave::kSmplTag, wave::kSmplMinSize, &AudioFileParser::SmplChunk},
    {wave::kPadTag, 0, &AudioFileParser::Skip},
    {wave::kAdtlTag, 0, &AudioFileParser::Skip},
    {wave::kFactTag, wave::kShortChunkMinSize, &AudioFileParser::Skip},
    {wave::kPlstTag, wave::kShortChunkMinSize, &AudioFileParser::Skip},
    {wave::kTlstTag, wave::kShortChunkMinSize, &AudioFileParser::Skip},
    {wave::kLablTag, wave::kShortChunkMinSize, &AudioFileParser::Skip},
    {wave::kNoteTag, wave::kShortChunkMinSize, &AudioFileParser::Skip},
    {wave::kInstTag, wave::kInstMinSize, &AudioFileParser::Skip},
    {wave::kLtxtTag, wave::kLtxtMinSize, &AudioFileParser::Skip},
    {wave::kFileTag, wave::kFileMinSize, &AudioFileParser::Skip},
};

// The same scheme for AIFF. COMM and SSND may come in either order, since neither handler uses
// what the other recorded.
const AudioFileParser::Handler AudioFileParser::kAiffHandlers[] = {
    {aiff::kFormTag, aiff::kFormMinSize, &AudioFileParser::ContainerChunk},
    {aiff::kCommTag, aiff::kCommMinSize, &AudioFileParser::CommChunk},
    {aiff::kSsndTag, aiff::kSsndMinSize, &AudioFileParser::SsndChunk},
    {aiff::kMarkTag, aiff::kMarkMinSize, &AudioFileParser::MarkChunk},
    {aiff::kInstTag, aiff::kInstMinSize, &AudioFileParser::InstChunk},
    {aiff::kFverTag, 0, &AudioFileParser::Skip},
    {aiff::kMidiTag, 0, &AudioFileParser::Skip},
    {aiff::kAesdTag, 0, &AudioFileParser::Skip},
    {aiff::kApplTag, 0, &AudioFileParser::Skip},
    {aiff::kComtTag, 0, &AudioFileParser::Skip},
    {aiff::kNameTag, 0, &AudioFileParser::Skip},
    {aiff::kAuthTag, 0, &AudioFileParser::Skip},
    {aiff::kCopyrightTag, 0, &AudioFileParser::Skip},
    {aiff::kAnnoTag, 0, &AudioFileParser::Skip},
};

bool AudioFileParser::Parse() {
    uint8_t head[sondrel::riff::kChunkHeaderSize];
    if (!ReadAt(stream_, 0, head, sizeof head)) return Fail(OpenErrorCode::kReadFailed, stream_.Error());
    const ChunkTag tag = sondrel::riff::TagAt(head);
    if (tag == wave::kRiffTag) {
        container_ = FileKind::kWave;
        order_ = ByteOrder::kLittle;
    } else if (tag == aiff::kFormTag) {
        container_ = FileKind::kAiff;
        order_ = ByteOrder::kBig;
    } else if (tag == wave::kRf64Tag) {
        return Fail(
            OpenErrorCode::kNotAudio,
            "an RF64 file (a WAVE with 64-bit sizes), which is not read here: save it as WAVE or AIFF");
    } else {
        return Fail(OpenErrorCode::kNotAudio, "not a RIFF WAVE or AIFF file");
    }
    // The container's own size decides where the file ends, smaller or larger than the file.
    const int64_t file_size = int64_t{U32(head + 4)} + sondrel::riff::kChunkHeaderSize;
    container_end_ = file_size;

    StreamSource source{stream_};
    Chunk last;
    switch (sondrel::riff::WalkChunks(source, *this, /*start=*/0, file_size, &last)) {
    case WalkEnd::kEnd:
    case WalkEnd::kStopped:
    case WalkEnd::kTooDeep: // the parser has no container role: its container is entered flat
        break;
    case WalkEnd::kFailed:
        return false;
    case WalkEnd::kReadError:
        return Fail(OpenErrorCode::kReadFailed, stream_.Error());
    case WalkEnd::kPastEnd:
        return Fail(OpenErrorCode::kBadChunk,
                    "chunk '" + TagText(last.tag) + "' at offset " + std::to_string(last.offset) + " (" +
                        std::to_string(last.size) + " bytes) runs past the end of " +
                        (last.End() > stream_.Size()
                             ? "the file (" + std::to_string(stream_.Size()) + " bytes)"
                             : "its container (" + std::to_string(file_size) + " bytes; the file has " +
                                   std::to_string(stream_.Size()) + ")"));
    }
    return Validate();
}

// Called by the walk for each chunk. It finds the row for the tag in the table of the current
// container and passes the handler's result back, which tells the walk how to go on.
ChunkStep AudioFileParser::Visit(const Chunk& chunk) {
    const std::span<const Handler> table = container_ == FileKind::kWave
                                               ? std::span<const Handler>(kWaveHandlers)
                                               : std::span<const Handler>(kAiffHandlers);
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Handler& h) { return h.tag == chunk.tag; });
    if (found == table.end()) return ChunkStep::kNext; // unknown chunks are skipped by their size
    // Handlers depend on this check: SmplChunk and CommChunk read their full minimum size without
    // testing it again.
    if (chunk.size < found->min_size) {
        return FailChunk(OpenErrorCode::kBadChunk, "chunk '" + TagText(chunk.tag) + "' at offset " +
                                                       std::to_string(chunk.offset) + " is too small (" +
                                                       std::to_string(chunk.size) + " bytes, needs " +
                                                       std::to_string(found->min_size) + ")");
    }
    return (this->*found->handle)(chunk);
}

ChunkStep AudioFileParser::ContainerChunk(const Chunk& chunk) {
    const ChunkTag expected = container_ == FileKind::kWave ? wave::kWaveForm : aiff::kAiffForm;
    ChunkTag form;
    if (!ReadBody(chunk, 0, form.data(), form.size())) return ChunkStep::kFail;
    // An AIFF-C file is only probed (its sample type named); the encoders read AIFF.
    aifc_ = lenient_ && container_ == FileKind::kAiff && form == aiff::kAifcForm;
    if (form != expected && !aifc_) {
        return FailChunk(OpenErrorCode::kNotAudio, TagText(chunk.tag) + " form type '" + TagText(form) +
                                                       "' is not " + TagText(expected));
    }
    have_form_ = true;
    return ChunkStep::kEnter;
}

ChunkStep AudioFileParser::FmtChunk(const Chunk& chunk) {
    uint8_t body[wave::kFmtExtensibleMinSize];
    const uint32_t have = std::min<uint32_t>(chunk.size, sizeof body);
    if (!ReadBody(chunk, 0, body, have)) return ChunkStep::kFail;
    const uint16_t format_tag = U16(body + wave::kFmtFormatTag);
    file_.format_tag_ = format_tag;
    sub_format_ = format_tag;
    // Anything but integer PCM would be read as noise.
    if (format_tag == wave::kFormatExtensible) {
        if (have < wave::kFmtExtensibleMinSize) {
            if (lenient_) {
                sub_format_ = 0;
            } else {
                return FailChunk(OpenErrorCode::kBadChunk,
                                 "extensible fmt chunk is too small (" + std::to_string(chunk.size) +
                                     " bytes, needs " + std::to_string(wave::kFmtExtensibleMinSize) + ")");
            }
        } else {
            sub_format_ = U16(body + wave::kFmtSubFormat);
            if (std::memcmp(body + wave::kFmtSubFormat, wave::kPcmSubFormat.data(),
                            wave::kPcmSubFormat.size()) != 0 &&
                !Refuse(OpenErrorCode::kUnknownFormat, "unknown audio format (extensible WAVE sub-format " +
                                                           Hex(static_cast<uint32_t>(sub_format_), 4) +
                                                           " is not integer PCM)")) {
                return ChunkStep::kFail;
            }
        }
    } else if (format_tag != wave::kFormatPcm &&
               !Refuse(OpenErrorCode::kUnknownFormat, "unknown audio format (WAVE format tag " +
                                                          Hex(format_tag, 4) + " is not integer PCM)")) {
        return ChunkStep::kFail;
    }
    const int64_t channels = U16(body + wave::kFmtChannels);
    const int64_t sample_rate = U32(body + wave::kFmtSampleRate);
    const int64_t byte_rate = U32(body + wave::kFmtByteRate);
    const int64_t block_align = U16(body + wave::kFmtBlockAlign);
    const int64_t bits = U16(body + wave::kFmtBitsPerSample);
    // Every sample takes whole bytes: a 12-bit sample is stored in two.
    const int64_t expected_align = channels * ((bits + 7) / 8);
    if ((block_align == 0 || block_align != expected_align || byte_rate != block_align * sample_rate) &&
        !Refuse(OpenErrorCode::kBadFormat,
                "inconsistent fmt chunk (" + std::to_string(channels) + " channels, " + std::to_string(bits) +
                    " bits, block align " + std::to_string(block_align) + ", " + std::to_string(sample_rate) +
                    " Hz, byte rate " + std::to_string(byte_rate) + ")")) {
        return ChunkStep::kFail;
    }
    channels_ = channels;
    sample_rate_ = sample_rate;
    block_align_ = block_align;
    byte_rate_ = byte_rate;
    bits_ = bits;
    have_format_ = true;
    return ChunkStep::kNext;
}

ChunkStep AudioFileParser::DataChunk(const Chunk& chunk) {
    if (!have_format_) return FailChunk(OpenErrorCode::kBadChunk, "data chunk comes before the fmt chunk");
    data_start_ = chunk.Body();
    data_end_ = chunk.End();
    data_bytes_ = chunk.size;
    // A WAVE over 4 GiB keeps only the low 32 bits of its sizes. When data is the last chunk and
    // the file holds more than it says by whole multiples of 4 GiB, those bytes are its samples.
    constexpr int64_t k4GiB = int64_t{1} << 32;
    const int64_t beyond = stream_.Size() - data_end_ - (chunk.size & 1);
    if (chunk.Next() >= container_end_ && beyond >= k4GiB && beyond % k4GiB == 0) {
        data_end_ += beyond;
        data_bytes_ += beyond;
        size_wrapped_ = true;
    }
    // A block align of 0 (a lenient parse's fmt) names no frames.
    total_frames_ = block_align_ == 0 ? 0 : (data_end_ - data_start_) / block_align_;
    have_data_ = true;
    return ChunkStep::kNext;
}

ChunkStep AudioFileParser::CueChunk(const Chunk& chunk) {
    auto& points = file_.markers_.cue_points;
    points.clear();
    StreamSource source{stream_};
    uint32_t count = 0;
    if (!marker_chunks::ReadCuePoints(source, chunk, order_, wave::kMaxCuePoints, &count,
                                      [&](const CuePoint& point) { points.push_back(point); }))
        return FailChunk(OpenErrorCode::kReadFailed, stream_.Error());
    return ChunkStep::kNext;
}

ChunkStep AudioFileParser::SmplChunk(const Chunk& chunk) {
    StreamSource source{stream_};
    marker_chunks::SamplerHead head;
    if (!marker_chunks::ReadSamplerHead(source, chunk, order_, &head))
        return FailChunk(OpenErrorCode::kReadFailed, stream_.Error());
    auto& markers = file_.markers_;
    markers.sample_loop_count = head.loop_count;
    markers.sample_loops.clear();
    if (!head.sizes_agree) return ChunkStep::kNext; // the loop table's sizes do not agree: read none
    if (!marker_chunks::ReadSampleLoops(
            source, chunk, order_, std::min(head.loop_count, wave::kMaxSampleLoops),
            [&](const SampleLoop& loop) { markers.sample_loops.push_back(loop); }))
        return FailChunk(OpenErrorCode::kReadFailed, stream_.Error());
    return ChunkStep::kNext;
}

ChunkStep AudioFileParser::CommChunk(const Chunk& chunk) {
    uint8_t body[aiff::kCommMinSize];
    if (!ReadBody(chunk, 0, body, sizeof body)) return ChunkStep::kFail;
    channels_ = static_cast<int16_t>(U16(body + aiff::kCommChannels));
    total_frames_ = static_cast<int32_t>(U32(body + aiff::kCommFrames));
    bits_ = static_cast<int16_t>(U16(body + aiff::kCommBits));
    sample_rate_ = aiff::ExtendedToSampleRate(body + aiff::kCommSampleRate);
    if (aifc_) {
        // AIFF-C names its sample type; a COMM too short to name one holds plain samples.
        ChunkTag type = aiff::kCompressionNone;
        if (chunk.size >= aiff::kAifcCommMinSize &&
            !ReadBody(chunk, aiff::kCommCompression, type.data(), type.size()))
            return ChunkStep::kFail;
        compression_ = TagText(type);
    }
    have_format_ = true;
    return ChunkStep::kNext;
}

// Only locates the sample bytes. The number of frames comes from COMM, so nothing here depends on
// whether COMM was seen.
ChunkStep AudioFileParser::SsndChunk(const Chunk& chunk) {
    uint8_t offset[4];
    if (!ReadBody(chunk, aiff::kSsndOffset, offset, sizeof offset)) return ChunkStep::kFail;
    // The samples begin after the chunk's fixed fields plus an offset that the file states. An
    // offset past the chunk's end puts the start behind `data_end_`, which Validate turns into
    // zero frames.
    data_start_ = chunk.Body() + aiff::kSsndData + U32(offset);
    data_end_ = chunk.End();
    have_data_ = true;
    return ChunkStep::kNext;
}

ChunkStep AudioFileParser::MarkChunk(const Chunk& chunk) {
    auto& markers = file_.markers_;
    markers.aiff_markers.clear();
    StreamSource source{stream_};
    if (!marker_chunks::ReadAiffMarkers(
            source, chunk, order_, aiff::kMaxMarkers, &markers.aiff_marker_count,
            [&](const AiffMarker& marker) { markers.aiff_markers.push_back(marker); }))
        return FailChunk(OpenErrorCode::kReadFailed, stream_.Error());
    return ChunkStep::kNext;
}

ChunkStep AudioFileParser::InstChunk(const Chunk& chunk) {
    StreamSource source{stream_};
    std::optional<AiffLoop> sustain, release;
    if (!marker_chunks::ReadInstrumentLoops(source, chunk, order_, &sustain, &release))
        return FailChunk(OpenErrorCode::kReadFailed, stream_.Error());
    auto& markers = file_.markers_;
    if (sustain) markers.sustain_loop = *sustain;
    if (release) markers.release_loop = *release;
    return ChunkStep::kNext;
}

bool AudioFileParser::Validate() {
    if (!have_form_) return Fail(OpenErrorCode::kNotAudio, "not a RIFF WAVE or AIFF file");
    const bool wave = container_ == FileKind::kWave;
    if (!have_format_) return Fail(OpenErrorCode::kBadChunk, wave ? "no fmt chunk" : "no COMM chunk");
    if ((sample_rate_ < kMinSampleRate || sample_rate_ > kMaxSampleRate) &&
        !Refuse(OpenErrorCode::kBadRate, "sample rate " + std::to_string(sample_rate_) +
                                             " Hz is out of range (" + std::to_string(kMinSampleRate) +
                                             " to " + std::to_string(kMaxSampleRate) + " Hz)")) {
        return false;
    }
    if (channels_ < 1 && !Refuse(OpenErrorCode::kBadFormat, "channel count " + std::to_string(channels_)))
        return false;
    if ((bits_ < 1 || bits_ > kMaxBits) &&
        !Refuse(OpenErrorCode::kBadFormat, std::to_string(bits_) + " bits per sample (1 to 32)")) {
        return false;
    }
    if (total_frames_ < 0 && !Refuse(OpenErrorCode::kBadFormat, "negative sample frame count")) return false;
    if (aifc_) {
        // What Open would say of it, and what a decoder must make of its samples first.
        const bool plain = compression_ == TagText(aiff::kCompressionNone) ||
                           compression_ == TagText(aiff::kCompressionSowt) ||
                           compression_ == TagText(aiff::kCompressionFl32) ||
                           compression_ == TagText(aiff::kCompressionFL32);
        (void)Refuse(OpenErrorCode::kNotAudio,
                     plain ? "FORM form type 'AIFC' is not AIFF"
                           : "compressed AIFF-C (" + compression_ + ") is not supported");
    }
    if (!wave) {
        block_align_ = std::max<int64_t>(0, (bits_ + 7) / 8 * channels_);
        total_frames_ = std::max<int64_t>(0, total_frames_);
        byte_rate_ = block_align_ * std::max<int64_t>(0, sample_rate_);
        data_bytes_ = total_frames_ * block_align_;
        // Without SSND the frames would be read from the header bytes.
        if (!have_data_ && total_frames_ > 0) {
            return Fail(OpenErrorCode::kBadChunk,
                        "no SSND chunk for " + std::to_string(total_frames_) + " sample frames");
        }
    }

    file_.kind_ = container_;
    file_.sample_rate_ = static_cast<int>(sample_rate_);
    file_.channels_ = static_cast<int>(channels_);
    file_.bits_ = static_cast<int>(bits_);
    file_.block_align_ = static_cast<int>(block_align_);
    file_.stated_frames_ = total_frames_;
    file_.has_sample_chunk_ = have_data_;
    file_.size_wrapped_ = size_wrapped_;
    file_.data_start_ = data_start_;
    // Frames beyond the sample chunk (or beyond the bytes the file really has) are not the file's:
    // a cut file is as long as what it holds, and reads past that give silence, not whatever follows.
    const int64_t data_end = std::min(data_end_, stream_.Size());
    file_.total_frames_ = have_data_ && block_align_ > 0
                              ? std::clamp<int64_t>((data_end - data_start_) / block_align_, 0, total_frames_)
                              : 0;
    if (wave) {
        ChooseReaders<FileKind::kWave>(file_.bits_, file_.channels_, &file_.fast_reader_,
                                       &file_.general_reader_);
    } else {
        ChooseReaders<FileKind::kAiff>(file_.bits_, file_.channels_, &file_.fast_reader_,
                                       &file_.general_reader_);
    }
    file_.straddle_.resize(static_cast<size_t>(block_align_));
    return true;
}

// Takes ownership of the stream. The object is not usable until AudioFileParser has filled in the
// format and the readers.
AudioFile::AudioFile(std::unique_ptr<FileStream> stream) : stream_(std::move(stream)) {}

AudioFile::~AudioFile() = default;

// Opens the stream, parses it and moves to frame 0. Each failure returns null with the reason in
// `error`; the stream and a half-filled object are released by their owners on the way out.
std::unique_ptr<AudioFile> AudioFile::Open(const std::string& path, OpenError* error,
                                           size_t read_block_size) {
    OpenError local;
    OpenError& e = error ? *error : local;
    // Clears whatever an earlier call left in the caller's object, so success leaves kNone and an
    // empty message.
    e = {};
    std::string stream_error;
    auto stream = FileStream::Open(path, &stream_error, read_block_size);
    if (!stream) {
        e = {OpenErrorCode::kCannotOpen, stream_error};
        return nullptr;
    }
    if (stream->Size() < kMinFileSize) {
        e = {OpenErrorCode::kTooShort,
             path + ": file is too short (" + std::to_string(stream->Size()) + " bytes)"};
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not call.
    std::unique_ptr<AudioFile> file(new AudioFile(std::move(stream)));
    AudioFileParser parser(*file, e);
    if (!parser.Parse()) return nullptr;
    // Parsing leaves the stream wherever the last chunk was read, so it has to be placed at the
    // first sample before any frame is read.
    if (!file->SeekFrame(0)) {
        e = {OpenErrorCode::kReadFailed, file->error_};
        return nullptr;
    }
    return file;
}

std::optional<FileHeader> AudioFile::ReadHeader(const std::string& path, OpenError* error) {
    OpenError local;
    OpenError& e = error ? *error : local;
    e = {};
    std::string stream_error;
    auto stream = FileStream::Open(path, &stream_error, FileStream::kMinBlockSize);
    if (!stream) {
        e = {OpenErrorCode::kCannotOpen, stream_error};
        return std::nullopt;
    }
    if (stream->Size() < kMinFileSize) {
        e = {OpenErrorCode::kTooShort,
             path + ": file is too short (" + std::to_string(stream->Size()) + " bytes)"};
        return std::nullopt;
    }
    AudioFile file(std::move(stream));
    AudioFileParser parser(file, e, /*lenient=*/true);
    if (!parser.Parse()) return std::nullopt;
    FileHeader h = parser.Header();
    h.markers = std::move(file.markers_);
    return h;
}

// Keeps two positions in step: `frame_position_` and, for frames the file holds, the byte position
// of the stream. ReadInto relies on their agreement.
bool AudioFile::SeekFrame(int64_t frame) {
    if (frame < 0) {
        error_ = Path() + ": cannot seek to frame " + std::to_string(frame);
        return false;
    }
    frame_position_ = frame;
    // At or past the last frame the stream is left where it is, since ReadInto takes nothing from
    // it there and only writes zeros.
    if (frame < total_frames_ &&
        !stream_->Seek(data_start_ + frame * block_align_, FileStream::Origin::kStart)) {
        error_ = Path() + ": cannot seek to frame " + std::to_string(frame);
        return false;
    }
    return true;
}

// With a single frame the step has no effect, so two separate variables can serve as the two
// channel buffers.
bool AudioFile::ReadFrame(int16_t* out0, int16_t* out1) {
    return ReadFramesSplit(out0, out1, 1);
}

bool AudioFile::ReadFrames(int16_t* interleaved, size_t frames) {
    // Stereo uses step 2 with channel 1 one place after channel 0; mono uses step 1 and no second
    // output. Files with more channels are delivered as stereo, so the buffer needs `frames` times
    // OutputChannels() values.
    return ReadInto(
        {interleaved, channels_ >= 2 ? interleaved + 1 : nullptr, static_cast<size_t>(OutputChannels())},
        frames);
}

bool AudioFile::ReadFramesSplit(int16_t* ch0, int16_t* ch1, size_t frames) {
    // Refused at the start, because the stereo converters write channel 1 without testing the
    // pointer.
    if (channels_ >= 2 && ch1 == nullptr) {
        error_ = Path() + ": no buffer for channel 1";
        return false;
    }
    // A mono sample is stored once when both outputs are the same place.
    return ReadInto({ch0, channels_ < 2 && ch1 == ch0 ? nullptr : ch1, 1}, frames);
}

// The common path of all reads. It converts whole frames directly from the stream's current block,
// goes through `straddle_` for a frame split between blocks, and fills the rest with zeros once
// the file's frames are used up.
bool AudioFile::ReadInto(const Outputs& out, size_t frames) {
    const size_t align = static_cast<size_t>(block_align_);
    // Frames still to come from the file. Past the end the difference is negative and becomes 0,
    // so the loop below is skipped.
    const size_t from_file = static_cast<size_t>(
        std::clamp<int64_t>(total_frames_ - frame_position_, 0, static_cast<int64_t>(frames)));
    size_t done = 0;
    while (done < from_file) {
        const std::span<const uint8_t> window = stream_->Window();
        // `total_frames_` was limited to the bytes the file had when opened, so running out of
        // data here counts as a read failure and not as a normal end.
        if (window.empty()) {
            error_ = stream_->Error();
            return false;
        }
        // Whole frames in the window: 10 bytes at 4 per frame give 2. The 2 bytes left over make
        // this 0 on the next turn, which leads to the straddling branch.
        size_t n = std::min(window.size() / align, from_file - done);
        if (n > 0) {
            (fast_reader_ ? fast_reader_ : general_reader_)(window.data(), n, align, out.From(done));
            // Advances past the converted frames only, so a partial frame at the end of the block
            // is still unread for the next turn.
            if (!stream_->Seek(static_cast<int64_t>(n * align), FileStream::Origin::kCurrent)) {
                error_ = Path() + ": cannot advance the read position";
                return false;
            }
        } else {
            // The frame straddles two blocks.
            if (!stream_->Read(straddle_.data(), align)) {
                error_ = stream_->Error();
                return false;
            }
            n = 1;
            general_reader_(straddle_.data(), n, align, out.From(done));
        }
        done += n;
        // Updated on each turn, so after a failure it counts the frames already delivered.
        frame_position_ += static_cast<int64_t>(n);
    }
    // Frames beyond the file's last one become silence, in the second output too if there is one.
    for (size_t i = done; i < frames; ++i) {
        out.out0[i * out.step] = 0;
        if (out.out1) out.out1[i * out.step] = 0;
    }
    // Silent frames count as read, so the position can run past `total_frames_`, and later reads
    // go on giving zeros.
    frame_position_ += static_cast<int64_t>(frames - done);
    return true;
}

// Looks through the sampler loops first and turns to the AIFF sustain loop only if none of them
// plays forward. The result is a half-open range of frames.
std::optional<ForwardLoop> FindForwardLoop(const FileMarkers& m) {
    for (std::size_t i = 0; i < m.sample_loops.size(); ++i) {
        const SampleLoop& l = m.sample_loops[i];
        if (l.type != wave::kSmplLoopForward) continue;
        // The file's end is inclusive, so frames 100 to 199 become start 100 and end 200. Widening
        // before the addition keeps an end of 0xFFFFFFFF from wrapping to 0. The text counts loops
        // from 1, out of those recorded.
        return ForwardLoop{l.start, uint64_t{l.end} + 1,
                           "the source's sampler loop " + std::to_string(i + 1) + " of " +
                               std::to_string(m.sample_loops.size()) + " (smpl)"};
    }
    const AiffLoop& sustain = m.sustain_loop;
    if (sustain.play_mode != aiff::kPlayForward) return std::nullopt;
    // Finds a marker's frame by its id, since the instrument chunk names markers and not
    // positions. If an id occurs twice, the first one recorded is used.
    const auto position = [&](uint16_t id) -> std::optional<uint32_t> {
        for (const AiffMarker& marker : m.aiff_markers) {
            if (marker.id == id) return marker.position;
        }
        return std::nullopt;
    };
    const std::optional<uint32_t> begin = position(sustain.begin_marker);
    const std::optional<uint32_t> end = position(sustain.end_marker);
    // A loop may name a marker that the file lacks or that lay beyond the recorded ones; without
    // both positions there is no range to give.
    if (!begin || !end) return std::nullopt;
    // The end marker's position is used as the exclusive end directly, without the + 1 of the
    // sampler loop.
    return ForwardLoop{*begin, *end,
                       "the source's sustain loop (INST) from marker " +
                           std::to_string(sustain.begin_marker) + " to marker " +
                           std::to_string(sustain.end_marker)};
}

// Only builds the text. Whether `held` really is below `stated` is for the caller to test, for
// example with TotalFrames() and StatedFrames().
std::string FewerFramesNotice(const std::string& path, int64_t stated, int64_t held) {
    return "\"" + path + "\": header says " + std::to_string(stated) + " samples, the file holds " +
           std::to_string(held) + "; encoding those";
}

std::string WrappedSizeNotice(const std::string& path, int64_t held) {
    return "\"" + path + "\": the file is larger than 4 GiB and its header's sizes wrapped; reading the " +
           std::to_string(held) + " samples it holds";
}

} // namespace audio_input
