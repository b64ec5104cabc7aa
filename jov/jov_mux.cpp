// The multiplexer engine. Every step first takes what it needs from the inputs and
// only records where those bytes lie in the inputs' buffers (the header and footer
// steps in holding pipes: unified pipes in merging mode over fixed 64-byte node areas;
// the data step in its track scratch), checks that the output has room for everything
// the step writes, and only then copies. A step that cannot complete gives every piece
// back to the front of its input, last-taken piece first (a ring pipe accepts only that
// order), so the inputs are exactly as they were.
#include "jov/jov_mux.h"

#include "runtime/error_chain.h"
#include "runtime/slot_table.h"
#include "runtime/start_count.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// ---- Module state ---------------------------------------------------------------------

JovMuxContext g_contexts[JOVQLE_CONTEXTS];
ql::StartCount g_starts;
JovErrorCallback g_callback = nullptr;
void* g_callback_user = nullptr;

void DefaultCallback(void*, const char* text) {
    NUVERR_Post(text);
}

void Report(const char* text) {
    if (g_callback != nullptr) g_callback(g_callback_user, text);
}

// What the running step has used up of the inputs and given to the output.
std::int64_t g_taken = 0;
std::int64_t g_given = 0;

// Input bytes the step is through with: released to the input's free lane.
void UseUp(QlPipe* input, QlChunk c) {
    g_taken += c.len;
    QL_AppendChunk(input, QL_LANE_FREE, c);
}

// Output bytes the step has written: handed to the output's data lane.
void Give(QlPipe* output, QlChunk c) {
    g_given += c.len;
    QL_AppendChunk(output, QL_LANE_DATA, c);
}

// Node areas of the holding pipes of the header and footer steps, per track: 4 nodes each.
inline constexpr std::int32_t kWorkAreaSize = 64;
inline constexpr int kHoldNodes = kWorkAreaSize / QLUNI_NODE_SIZE;
// The packet head size in the signed arithmetic of the room checks.
inline constexpr auto kPacketHead = static_cast<std::int64_t>(JOV_PACKET_HEAD_SIZE);
enum StepKind { kHeaderWork, kFooterWork, kWorkKinds };
alignas(16) std::uint8_t g_work[kWorkKinds][JOV_MAX_TRACKS][kWorkAreaSize];

// Scratch of the current step, per track.
struct TrackScratch {
    std::int64_t samples = 0;       // header step: the stream header's total samples
    std::int32_t header_length = 0; // header step: stray bytes and stream header
    std::int32_t footer_length = 0; // footer step: stray bytes and end block
    std::int32_t data_bytes = 0;    // data step
    std::int32_t data_samples = 0;  // data step
    bool checked_in_copy = false;   // data step: a complete unit, its frame starts checked while copying
    // Per phrase: frames left over at the footer step (a stream longer than its units
    // carry) were reported; they are being dropped because the input pipe is full.
    bool leftover_reported = false;
    bool dropping = false;
};
TrackScratch g_scratch[JOV_MAX_TRACKS];

// The file header, built here and written in one piece.
std::uint8_t g_file_header[JOV_FILE_HEADER_SIZE];

inline constexpr std::int32_t kScanWindow =
    4096;                                     // bytes looked at per take while scanning for a control code
inline constexpr std::int32_t kLookBytes = 4; // a control code and the 16-bit value behind it
inline constexpr std::uint32_t kEndBlockLength = voq::kEndBlockSize;
inline constexpr std::int32_t kMonoFrame = voq::kBlockSize; // bytes of a frame: one block per channel
inline constexpr std::int32_t kStereoFrame = 2 * kMonoFrame;

// ---- Pieces taken from one lane ------------------------------------------------------------
// A ring pipe hands out at most up to its buffer end plus mirror zone; a second take
// continues at the buffer start.

struct Pieces {
    QlChunk c[2];
    int n = 0;
    std::int32_t total = 0;

    [[nodiscard]] std::uint8_t At(std::int32_t off) const {
        return off < c[0].len ? c[0].ptr[off] : c[1].ptr[off - c[0].len];
    }
    // A 16-bit field may straddle the two pieces.
    [[nodiscard]] std::uint16_t Be16(std::int32_t off) const {
        const std::uint8_t bytes[2] = {At(off), At(off + 1)};
        return voq::ReadBe16(bytes);
    }
};

Pieces TakeUpTo(QlPipe* pipe, std::int32_t lane, std::int32_t want) {
    Pieces p;
    while (p.n < 2 && p.total < want) {
        QlChunk c = QL_TakeChunk(pipe, lane, want - p.total);
        if (QL_IsEmpty(c)) break;
        p.c[p.n++] = c;
        p.total += c.len;
    }
    return p;
}

// Gives the bytes from `from` on back to the front of the lane, last-taken piece first.
void ReturnTail(QlPipe* pipe, std::int32_t lane, Pieces& p, std::int32_t from) {
    for (int i = p.n - 1; i >= 0; --i) {
        const std::int32_t start = i == 0 ? 0 : p.c[0].len; // offset of piece i in the pieces
        const std::int32_t cut = std::max(from - start, 0);
        if (cut >= p.c[i].len) break;
        QlChunk tail{p.c[i].ptr + cut, p.c[i].len - cut};
        QL_ReturnChunk(pipe, lane, tail);
        p.c[i].len = cut;
    }
    p.total = std::min(p.total, from);
    while (p.n > 0 && p.c[p.n - 1].len == 0)
        --p.n;
}

// ---- Holding pipes --------------------------------------------------------------------------

struct Holding {
    QlPipe* pipe = nullptr;
    QlPipe* input = nullptr;
    const std::uint8_t* tail_end = nullptr; // where the last held piece ends: the next one merges there
    int nodes = 0;
    std::int32_t bytes = 0;
};

Holding g_hold[JOV_MAX_TRACKS];

// Appends pieces [0, upto) to the holding pipe. False, with nothing appended, when
// the node area has no room for them.
[[nodiscard]] bool Hold(Holding& h, const Pieces& p, std::int32_t upto) {
    QlChunk parts[2];
    int count = 0;
    int nodes = h.nodes;
    const std::uint8_t* end = h.tail_end;
    std::int32_t left = upto;
    for (int i = 0; i < p.n && left > 0; ++i) {
        const QlChunk part{p.c[i].ptr, std::min(p.c[i].len, left)};
        left -= part.len;
        if (part.ptr != end) ++nodes;
        end = part.ptr + part.len;
        parts[count++] = part;
    }
    if (nodes > kHoldNodes) return false;
    for (int i = 0; i < count; ++i) {
        QL_AppendChunk(h.pipe, QL_LANE_DATA, parts[i]);
        h.bytes += parts[i].len;
    }
    h.nodes = nodes;
    h.tail_end = end;
    return true;
}

// Takes every held piece out of the holding pipe, in order.
int TakeHeld(Holding& h, QlChunk (&out)[kHoldNodes]) {
    int n = 0;
    while (n < h.nodes) {
        QlChunk c = QL_TakeChunk(h.pipe, QL_LANE_DATA, std::numeric_limits<std::int32_t>::max());
        if (QL_IsEmpty(c)) break;
        out[n++] = c;
    }
    h.nodes = 0;
    h.bytes = 0;
    h.tail_end = nullptr;
    return n;
}

// Gives pieces back to the front of the input's data lane, the last-taken piece first,
// and checks that the input took each one.
void ReturnChecked(QlPipe* input, QlChunk* pieces, int n) {
    for (int i = n - 1; i >= 0; --i) {
        const std::int32_t before = QL_LaneBytes(input, QL_LANE_DATA);
        QL_ReturnChunk(input, QL_LANE_DATA, pieces[i]);
        // A producer only adds, so a piece the input refused shows as a count that did not grow by it.
        if (QL_LaneBytes(input, QL_LANE_DATA) - before < pieces[i].len) {
            Report("E03042419 jovqle_undo: Input pipe refused the bytes given back");
        }
    }
}

// Gives everything held back to the input.
void GiveBack(Holding& h) {
    if (h.pipe == nullptr || h.input == nullptr) return;
    QlChunk pieces[kHoldNodes];
    const int n = TakeHeld(h, pieces);
    ReturnChecked(h.input, pieces, n);
}

// Releases everything held to the input's free lane: the bytes are used up.
void Release(Holding& h) {
    QlChunk pieces[kHoldNodes];
    const int n = TakeHeld(h, pieces);
    for (int i = 0; i < n; ++i)
        UseUp(h.input, pieces[i]);
}

[[nodiscard]] bool CreateHolding(int tracks, StepKind kind, JovMuxContext& ctx, const char* failure) {
    bool ok = true;
    for (int t = 0; t < tracks; ++t) {
        g_hold[t] = Holding{};
        g_hold[t].input = ctx.inputs[t];
        g_hold[t].pipe = QLUNI_Create(QLUNI_MODE_MERGE, g_work[kind][t], kWorkAreaSize);
        if (g_hold[t].pipe == nullptr) {
            Report(failure);
            ok = false;
        }
    }
    return ok;
}

void DestroyHolding(int tracks) {
    for (int t = 0; t < tracks; ++t) {
        if (g_hold[t].pipe != nullptr) QL_Destroy(g_hold[t].pipe);
        g_hold[t] = Holding{};
    }
}

void GiveBackAll(int tracks) {
    for (int t = 0; t < tracks; ++t)
        GiveBack(g_hold[t]);
}

// ---- Output --------------------------------------------------------------------------------
// A step writes only after it has made sure that the output's free lane holds all it
// will write; the writer then fills output chunks in order and appends them.

class OutWriter {
  public:
    // Bytes set aside at one place of the output, filled in later (a packet head whose
    // payload length is known only once the payload is out); at most two pieces.
    struct Slot {
        std::uint8_t* part[2] = {};
        std::int32_t len[2] = {};
    };

    OutWriter(QlPipe* out, std::int64_t total) : out_(out), left_(total) {}
    ~OutWriter() { Close(); }

    [[nodiscard]] bool Write(const std::uint8_t* src, std::int32_t n) { return Put(src, n, nullptr); }
    [[nodiscard]] bool Zeros(std::int32_t n) { return Put(nullptr, n, nullptr); }
    [[nodiscard]] bool Reserve(std::int32_t n, Slot* slot) { return Put(nullptr, n, slot); }
    static void Fill(const Slot& slot, const std::uint8_t* src) {
        std::memcpy(slot.part[0], src, static_cast<std::size_t>(slot.len[0]));
        if (slot.len[1] > 0)
            std::memcpy(slot.part[1], src + slot.len[0], static_cast<std::size_t>(slot.len[1]));
    }
    [[nodiscard]] std::int64_t written() const { return written_; }

    // Room left in the current chunk, and a direct copy into it.
    [[nodiscard]] std::int32_t Room() const { return QL_IsEmpty(cur_) ? 0 : cur_.len - used_; }
    template <std::int32_t N> void CopyIn(const std::uint8_t* src) {
        std::memcpy(cur_.ptr + used_, src, N);
        used_ += N;
        written_ += N;
    }

    // Appends everything written, in order; the unfilled rest of the last chunk goes
    // back first. Nothing is appended before, so a slot is always filled in time.
    void Close() {
        if (!QL_IsEmpty(cur_)) {
            if (used_ < cur_.len) {
                QlChunk rest{cur_.ptr + used_, cur_.len - used_};
                QL_ReturnChunk(out_, QL_LANE_FREE, rest);
            }
            cur_.len = used_;
            Park();
        }
        for (int i = 0; i < parked_; ++i)
            Give(out_, filled_[i]);
        parked_ = 0;
        cur_ = {};
        used_ = 0;
    }

  private:
    static constexpr int kParked = 4; // a ring output hands out a step's room in at most two pieces

    void Park() {
        if (parked_ == kParked) { // an output of many small pieces: let the oldest go
            Give(out_, filled_[0]);
            std::copy(filled_ + 1, filled_ + kParked, filled_);
            --parked_;
        }
        filled_[parked_++] = cur_;
    }

    bool Put(const std::uint8_t* src, std::int32_t n, Slot* slot) {
        int piece = 0;
        while (n > 0) {
            if (QL_IsEmpty(cur_) || used_ == cur_.len) {
                if (!QL_IsEmpty(cur_)) Park();
                used_ = 0;
                const auto want = static_cast<std::int32_t>(
                    std::min<std::int64_t>(left_, std::numeric_limits<std::int32_t>::max()));
                cur_ = QL_TakeChunk(out_, QL_LANE_FREE, want);
                if (QL_IsEmpty(cur_)) {
                    cur_ = {};
                    return false;
                }
                left_ -= cur_.len;
            }
            const std::int32_t k = std::min(n, cur_.len - used_);
            if (slot != nullptr) {
                if (piece == 2) return false;
                slot->part[piece] = cur_.ptr + used_;
                slot->len[piece++] = k;
            } else if (src != nullptr) {
                std::memcpy(cur_.ptr + used_, src, static_cast<std::size_t>(k));
                src += k;
            } else {
                std::memset(cur_.ptr + used_, 0, static_cast<std::size_t>(k));
            }
            used_ += k;
            written_ += k;
            n -= k;
        }
        return true;
    }

    QlPipe* out_;
    std::int64_t left_;
    QlChunk cur_{};
    std::int32_t used_ = 0;
    std::int64_t written_ = 0;
    QlChunk filled_[kParked];
    int parked_ = 0;
};

[[nodiscard]] bool HasRoom(QlPipe* out, std::int64_t bytes) {
    return QL_LaneBytes(out, QL_LANE_FREE) >= bytes;
}

[[nodiscard]] bool WriteHead(OutWriter& w, const JovMuxContext& ctx, std::int32_t payload, int track,
                             std::uint32_t number) {
    std::uint8_t head[JOV_PACKET_HEAD_SIZE];
    JOV_WritePacketHead(head, static_cast<std::uint32_t>(payload), static_cast<std::uint8_t>(track),
                        static_cast<std::uint8_t>(ctx.header.track_count), number);
    return w.Write(head, JOV_PACKET_HEAD_SIZE);
}

// Copies the held bytes of track t to the output, then releases them to the input's
// free lane. Reports `first_failure` or `second_failure` when the output took less of
// the first or a later piece.
void MoveHeld(OutWriter& w, Holding& h, const char* first_failure, const char* second_failure) {
    QlChunk pieces[kHoldNodes];
    const int n = TakeHeld(h, pieces);
    for (int i = 0; i < n; ++i) {
        if (!w.Write(pieces[i].ptr, pieces[i].len)) Report(i == 0 ? first_failure : second_failure);
        UseUp(h.input, pieces[i]);
    }
}

int TrackCount(const JovMuxContext& ctx) {
    return std::clamp<int>(ctx.header.track_count, 0, JOV_MAX_TRACKS);
}

// ---- Control-code scans ------------------------------------------------------------------------

enum class Scan { kFound, kNotReady };

// After the scan found stray bytes [0, upto) in the window: keep them with the held
// bytes (or drop them when the track is dropping), and give the rest back.
[[nodiscard]] bool KeepStray(Holding& h, Pieces& w, std::int32_t upto, bool drop) {
    ReturnTail(h.input, QL_LANE_DATA, w, upto);
    if (drop) {
        for (int i = 0; i < w.n; ++i)
            UseUp(h.input, w.c[i]);
        return true;
    }
    if (Hold(h, w, upto)) return true;
    ReturnTail(h.input, QL_LANE_DATA, w, 0);
    return false;
}

// Looks for `code` at the front of the input, holding the bytes in front of it, then
// holds the element that starts there: its length is the 16-bit value after the code,
// plus 4. With `blocks`, whole 18-byte blocks in front of the code (frames a stream
// has beyond what its units carried) are stepped over as such, so that bytes inside
// them are never taken for a control code; `blocks_seen` tells whether there were any.
// The first bytes of the element (up to `head_size`) are copied to `head`.
Scan ScanAndHold(Holding& h, std::uint16_t code, bool blocks, bool drop, bool* blocks_seen,
                 std::int32_t* element_length, std::uint8_t* head, std::int32_t head_size) {
    bool in_blocks = blocks;
    for (;;) {
        Pieces w = TakeUpTo(h.input, QL_LANE_DATA, kScanWindow);
        if (w.total < kLookBytes) {
            ReturnTail(h.input, QL_LANE_DATA, w, 0);
            return Scan::kNotReady;
        }
        std::int32_t i = 0;
        bool found = false;
        while (i + kLookBytes <= w.total) {
            if (w.Be16(i) == code) {
                found = true;
                break;
            }
            if (in_blocks && (w.At(i) & 0x80) == 0) {
                if (i + static_cast<std::int32_t>(voq::kBlockSize) > w.total)
                    break; // the block is not all here yet
                *blocks_seen = true;
                i += static_cast<std::int32_t>(voq::kBlockSize);
                continue;
            }
            in_blocks = false;
            ++i;
        }
        if (!found) {
            if (i == 0) { // nothing decided in this window: more input is needed
                ReturnTail(h.input, QL_LANE_DATA, w, 0);
                return Scan::kNotReady;
            }
            if (!KeepStray(h, w, i, drop)) return Scan::kNotReady;
            continue;
        }
        const std::int32_t n =
            std::int32_t{w.Be16(i + 2)} + static_cast<std::int32_t>(voq::kEndBlockHeadSize);
        if (i + n <= w.total) { // the whole element is in the window
            if (i > 0 && drop) {
                if (!KeepStray(h, w, i, true)) return Scan::kNotReady;
                continue; // the element now starts the input
            }
            for (std::int32_t k = 0; k < std::min(n, head_size); ++k)
                head[k] = w.At(i + k);
            ReturnTail(h.input, QL_LANE_DATA, w, i + n);
            if (!Hold(h, w, i + n)) {
                ReturnTail(h.input, QL_LANE_DATA, w, 0);
                return Scan::kNotReady;
            }
            *element_length = n;
            return Scan::kFound;
        }
        if (i > 0) {
            if (!KeepStray(h, w, i, drop)) return Scan::kNotReady;
        } else {
            ReturnTail(h.input, QL_LANE_DATA, w, 0);
        }
        Pieces e = TakeUpTo(h.input, QL_LANE_DATA, n);
        if (e.total < n || !Hold(h, e, n)) {
            ReturnTail(h.input, QL_LANE_DATA, e, 0);
            return Scan::kNotReady;
        }
        for (std::int32_t k = 0; k < std::min(n, head_size); ++k)
            head[k] = e.At(k);
        *element_length = n;
        return Scan::kFound;
    }
}

// An input cannot go on when its free lane is empty while the step holds some of its
// bytes: nothing more can arrive until they are released.
[[nodiscard]] bool InputStuck(const Holding& h) {
    return h.bytes > 0 && QL_LaneBytes(h.input, QL_LANE_FREE) == 0;
}

// Stream header of input t into its holding pipe; the header's total samples and the
// held length (stray bytes and header) go to the track's scratch.
[[nodiscard]] bool ExtractHeader(int t) {
    Holding& h = g_hold[t];
    TrackScratch& s = g_scratch[t];
    bool blocks_seen = false;
    std::int32_t n = 0;
    std::uint8_t head[voq::kBasicFieldsSize];
    if (ScanAndHold(h, voq::kHeaderCtrlCode, /*blocks=*/false, /*drop=*/false, &blocks_seen, &n, head,
                    static_cast<std::int32_t>(sizeof head)) == Scan::kFound) {
        VoqHeaderInfo info;
        if (VOQ_DecodeHeaderInfo(head, static_cast<std::size_t>(std::min<std::int32_t>(n, sizeof head)),
                                 &info) == 0) {
            s.samples = info.total_samples;
            s.header_length = h.bytes;
            return true;
        }
    }
    GiveBack(h);
    Report("E03042402 jovqle_extract_header: can't find CTRL_CODE");
    s.samples = 0;
    s.header_length = 0;
    return false;
}

// End block of input t into its holding pipe; the held length goes to the scratch.
[[nodiscard]] bool ExtractFooter(int t) {
    Holding& h = g_hold[t];
    TrackScratch& s = g_scratch[t];
    bool blocks_seen = false;
    std::int32_t n = 0;
    std::uint8_t head[voq::kEndBlockHeadSize];
    const Scan r = ScanAndHold(h, voq::kEndCtrlCode, /*blocks=*/true, s.dropping, &blocks_seen, &n, head,
                               static_cast<std::int32_t>(sizeof head));
    if (blocks_seen && !s.leftover_reported) {
        s.leftover_reported = true;
        Report("E03042416 jovqle_mux_voqft: Stream has more frames than its units carry");
    }
    if (r == Scan::kFound) {
        s.footer_length = h.bytes;
        return true;
    }
    if (InputStuck(h)) {
        // The end block can never arrive behind the frames held: drop them and the
        // rest of the frames of this phrase, so the run goes on.
        if (!s.dropping) Report("E03042417 jovqle_mux_voqft: Input pipe is full; frames dropped");
        s.dropping = true;
        Release(h);
    }
    GiveBack(h);
    Report("E03042403 jovqle_extract_footer: can't find CTRL_CODE");
    s.footer_length = 0;
    return false;
}

// ---- Steps ----------------------------------------------------------------------------------------

// Stream headers of the phrase: the sample count of track 0, or -1 when not ready.
std::int64_t MuxHeaders(JovMuxContext& ctx) {
    const int tracks = TrackCount(ctx);
    if (!CreateHolding(tracks, kHeaderWork, ctx, "E03042404 jovqle_mux_voqhd: Failed to create QL")) {
        DestroyHolding(tracks);
        return -1;
    }
    for (int t = 0; t < tracks; ++t) {
        if (!ExtractHeader(t)) {
            GiveBackAll(tracks);
            DestroyHolding(tracks);
            return -1;
        }
    }
    for (int t = 1; t < tracks; ++t) {
        if (g_scratch[t].samples != g_scratch[0].samples)
            Report("E03042405 jovqle_mux_voqhd: Number of samples is not same");
    }
    std::int64_t needed = 0;
    for (int t = 0; t < tracks; ++t)
        needed += kPacketHead + g_scratch[t].header_length;
    if (!HasRoom(ctx.output, needed)) {
        GiveBackAll(tracks);
        DestroyHolding(tracks);
        return -1;
    }
    OutWriter w(ctx.output, needed);
    for (int t = 0; t < tracks; ++t) {
        if (!WriteHead(w, ctx, g_scratch[t].header_length, t, JOV_PACKET_STREAM_HEADER)) {
            Report("E03042407 jovqle_mux_voqhd: Internal Error");
        }
        MoveHeld(w, g_hold[t], "E03042407 jovqle_mux_voqhd: Internal Error",
                 "E06062701 jovqle_mux_voqhd: Internal Error");
    }
    w.Close();
    DestroyHolding(tracks);
    ctx.bytes_written += w.written();
    for (int t = 0; t < tracks; ++t) {
        g_scratch[t].leftover_reported = false;
        g_scratch[t].dropping = false;
    }
    return tracks > 0 ? g_scratch[0].samples : 0;
}

struct DataResult {
    std::int64_t samples = -1; // of track 0; -1 when not ready
    bool track0_ended = false; // track 0's stream reached its end block in this unit
};

// The data step runs once per unit and track: it keeps the pieces it took in the
// track's scratch (pointers and lengths, as a holding pipe would) instead of a holding
// pipe, which would cost five operations under the pipe lock per track and unit.
Pieces g_frames[JOV_MAX_TRACKS];

// The frames of input t for one unit: whole frames up to the unit's count or the
// stream's end block. False, with nothing kept, when a frame is not all there yet.
[[nodiscard]] bool CollectFrames(const JovMuxContext& ctx, int t, bool* ended) {
    const JovTrackInfo& tr = ctx.header.tracks[t];
    TrackScratch& s = g_scratch[t];
    Pieces& w = g_frames[t];
    QlPipe* input = ctx.inputs[t];
    const std::int32_t frames = static_cast<std::int32_t>(tr.unit_samples / JOV_FRAME_SAMPLES);
    const std::int32_t frame_bytes = static_cast<std::int32_t>(JOV_BLOCK_BYTES * tr.channels);
    s.data_bytes = 0;
    s.data_samples = 0;
    *ended = false;
    w = Pieces{};
    s.checked_in_copy = false;
    if (frames == 0 || frame_bytes == 0) return true;
    w = TakeUpTo(input, QL_LANE_DATA, frames * frame_bytes);
    if (w.total == frames * frame_bytes && (frame_bytes == kMonoFrame || frame_bytes == kStereoFrame)) {
        // Every frame is here, so the step is ready whatever the frames hold: the frame
        // starts are checked for the end block while they are copied, in one pass.
        s.checked_in_copy = true;
        s.data_bytes = w.total; // at most
        return true;
    }
    std::int32_t k = 0;
    for (int i = 0, base = 0; i < w.n && k < frames; base += w.c[i].len, ++i) {
        // Frame starts that lie in this piece; a frame may run on into the next one.
        for (std::int32_t off = k * frame_bytes - base; off < w.c[i].len && k < frames; off += frame_bytes) {
            if (w.total - (base + off) < 2) break; // a control code needs its two bytes
            if ((w.c[i].ptr[off] & 0x80) != 0) {   // a control code: the stream's end block
                *ended = true;
                break;
            }
            if (w.total - (base + off) < frame_bytes) break; // a frame is taken only whole
            ++k;
        }
        if (*ended) break;
    }
    if (k < frames && !*ended) {
        ReturnTail(input, QL_LANE_DATA, w, 0);
        w = Pieces{};
        return false;
    }
    const std::int32_t held = k * frame_bytes;
    ReturnTail(input, QL_LANE_DATA, w, held);
    s.data_bytes = held;
    s.data_samples = k * static_cast<std::int32_t>(JOV_FRAME_SAMPLES);
    return true;
}

// Copies the frames of a complete unit to the output up to the first frame that starts
// with a control code (the stream's end block; *ended is then set). Result: the frames
// copied, or -1 when the output took less.
template <std::int32_t FrameBytes> std::int32_t CopyFrames(OutWriter& w, const Pieces& p, bool* ended) {
    const std::int32_t frames = p.total / FrameBytes;
    std::int32_t k = 0;
    for (int i = 0, base = 0; i < p.n && k < frames; base += p.c[i].len, ++i) {
        const std::uint8_t* src = p.c[i].ptr;
        std::int32_t off = k * FrameBytes - base;
        for (; k < frames && off + FrameBytes <= p.c[i].len; ++k, off += FrameBytes) {
            if ((src[off] & 0x80) != 0) {
                *ended = true;
                return k;
            }
            if (w.Room() >= FrameBytes) {
                w.CopyIn<FrameBytes>(src + off);
            } else if (!w.Write(src + off, FrameBytes)) {
                return -1;
            }
        }
        if (k < frames && off < p.c[i].len) { // a frame that runs on into the next piece
            if ((p.At(base + off) & 0x80) != 0) {
                *ended = true;
                return k;
            }
            const std::int32_t first = p.c[i].len - off;
            if (!w.Write(src + off, first) || !w.Write(p.c[i + 1].ptr, FrameBytes - first)) return -1;
            ++k;
        }
    }
    return k;
}

void GiveBackFrames(const JovMuxContext& ctx, int tracks) {
    for (int t = 0; t < tracks; ++t) {
        ReturnChecked(ctx.inputs[t], g_frames[t].c, g_frames[t].n);
        g_frames[t] = Pieces{};
    }
}

// One interleave unit: one data packet per track.
DataResult MuxData(JovMuxContext& ctx) {
    const int tracks = TrackCount(ctx);
    DataResult r;
    for (int t = 0; t < tracks; ++t) {
        bool ended = false;
        if (!CollectFrames(ctx, t, &ended)) {
            GiveBackFrames(ctx, t);
            return r;
        }
        if (t == 0) r.track0_ended = ended;
    }
    std::int64_t needed = 0;
    for (int t = 0; t < tracks; ++t)
        needed += kPacketHead + g_scratch[t].data_bytes;
    if (!HasRoom(ctx.output, needed)) {
        GiveBackFrames(ctx, tracks);
        return r;
    }
    OutWriter w(ctx.output, needed);
    for (int t = 0; t < tracks; ++t) {
        TrackScratch& s = g_scratch[t];
        Pieces& p = g_frames[t];
        bool ok = true;
        if (s.checked_in_copy) {
            OutWriter::Slot head;
            ok = w.Reserve(JOV_PACKET_HEAD_SIZE, &head);
            const std::int32_t frame_bytes =
                static_cast<std::int32_t>(JOV_BLOCK_BYTES * ctx.header.tracks[t].channels);
            bool ended = false;
            std::int32_t k = frame_bytes == kStereoFrame ? CopyFrames<kStereoFrame>(w, p, &ended)
                                                         : CopyFrames<kMonoFrame>(w, p, &ended);
            if (k < 0) {
                ok = false;
                k = 0;
            }
            ReturnTail(ctx.inputs[t], QL_LANE_DATA, p, k * frame_bytes);
            s.data_bytes = k * frame_bytes;
            s.data_samples = k * static_cast<std::int32_t>(JOV_FRAME_SAMPLES);
            if (t == 0) r.track0_ended = ended;
            std::uint8_t bytes[JOV_PACKET_HEAD_SIZE];
            JOV_WritePacketHead(bytes, static_cast<std::uint32_t>(s.data_bytes), static_cast<std::uint8_t>(t),
                                static_cast<std::uint8_t>(ctx.header.track_count),
                                static_cast<std::uint32_t>(ctx.unit_number));
            if (ok) OutWriter::Fill(head, bytes);
        } else {
            ok = WriteHead(w, ctx, s.data_bytes, t, static_cast<std::uint32_t>(ctx.unit_number));
            for (int i = 0; i < p.n; ++i)
                ok = w.Write(p.c[i].ptr, p.c[i].len) && ok;
        }
        for (int i = 0; i < p.n; ++i)
            UseUp(ctx.inputs[t], p.c[i]);
        p = Pieces{};
        if (!ok) Report("E03042408 jovqle_mux_voqdata: Internal Error");
    }
    w.Close();
    ctx.bytes_written += w.written();
    ++ctx.unit_number;
    r.samples = tracks > 0 ? g_scratch[0].data_samples : 0;
    return r;
}

// Footers of the phrase and room for its end chunk: 1 when written, 0 when not ready.
int MuxFooters(JovMuxContext& ctx) {
    const int tracks = TrackCount(ctx);
    if (!CreateHolding(tracks, kFooterWork, ctx, "E03042410 jovqle_mux_voqft: Failed to create QL")) {
        DestroyHolding(tracks);
        return 0;
    }
    for (int t = 0; t < tracks; ++t) {
        if (!ExtractFooter(t)) {
            // Missing input is a retry: everything held goes back.
            GiveBackAll(tracks);
            DestroyHolding(tracks);
            return 0;
        }
    }
    std::int64_t footers = 0;
    for (int t = 0; t < tracks; ++t)
        footers += kPacketHead + g_scratch[t].footer_length;
    const std::int64_t end = static_cast<std::int64_t>(
        JOV_PhraseEnd(static_cast<std::uint64_t>(ctx.bytes_written + footers), ctx.header.alignment));
    if (!HasRoom(ctx.output, end - ctx.bytes_written)) {
        GiveBackAll(tracks);
        DestroyHolding(tracks);
        return 0;
    }
    for (int t = 1; t < tracks; ++t) {
        if (g_scratch[t].footer_length != g_scratch[0].footer_length)
            Report("E03042411 jovqle_mux_voqft: Footer length is not same");
    }
    OutWriter w(ctx.output, footers);
    for (int t = 0; t < tracks; ++t) {
        if (!WriteHead(w, ctx, g_scratch[t].footer_length, t, JOV_PACKET_STREAM_FOOTER)) {
            Report("E03042413 jovqle_mux_voqft: Internal Error");
        }
        if (g_scratch[t].footer_length != static_cast<std::int32_t>(kEndBlockLength)) {
            Report("E03042412 jovqle_mux_voqft: Footer length is not same");
        }
        MoveHeld(w, g_hold[t], "E03042413 jovqle_mux_voqft: Internal Error",
                 "E03042413 jovqle_mux_voqft: Internal Error");
    }
    w.Close();
    DestroyHolding(tracks);
    ctx.bytes_written += w.written();
    return 1;
}

// The end chunk that pads the phrase to the alignment.
void WriteEndChunk(JovMuxContext& ctx) {
    const auto p = static_cast<std::uint64_t>(ctx.bytes_written);
    const std::uint64_t end = JOV_PhraseEnd(p, ctx.header.alignment);
    const auto fill = static_cast<std::uint32_t>(end - p - JOV_END_HEAD_SIZE);
    std::uint8_t head[JOV_END_HEAD_SIZE];
    JOV_WriteEndHead(head, fill);
    OutWriter w(ctx.output, static_cast<std::int64_t>(end - p));
    if (!HasRoom(ctx.output, static_cast<std::int64_t>(end - p)) || !w.Write(head, JOV_END_HEAD_SIZE) ||
        !w.Zeros(static_cast<std::int32_t>(fill))) {
        Report("E03042415 jovqle_mux_exec: can't output footer");
    }
    w.Close();
    ctx.bytes_written = static_cast<std::int64_t>(end);
}

void MuxExec(JovMuxContext& ctx) {
    if (ctx.stop_request) {
        ctx.state = JOVQLE_STAT_FINISHED;
        return;
    }
    switch (ctx.step) {
    case JOVQLE_STEP_HEADERS: {
        const std::int64_t r = MuxHeaders(ctx);
        if (r >= 0) {
            ctx.phrase_samples = r;
            ctx.phrase_samples_done = 0;
            ctx.step = JOVQLE_STEP_DATA;
        }
        break;
    }
    case JOVQLE_STEP_DATA: {
        const DataResult r = MuxData(ctx);
        if (r.samples < 0) break;
        ctx.phrase_samples_done += r.samples;
        ctx.samples_done += r.samples;
        if (ctx.phrase_samples_done >= ctx.phrase_samples) {
            ctx.step = JOVQLE_STEP_FOOTERS;
        } else if (r.track0_ended) {
            // Track 0's stream ended before its header's sample count: the phrase's
            // data ends here rather than waiting for frames that never come.
            Report("E03042414 jovqle_mux_voqdata: Stream ended before its sample count");
            ctx.step = JOVQLE_STEP_FOOTERS;
        }
        break;
    }
    case JOVQLE_STEP_FOOTERS:
        if (MuxFooters(ctx) == 1) {
            WriteEndChunk(ctx);
            ctx.step = JOVQLE_STEP_HEADERS;
            ++ctx.phrase_index;
            if (ctx.phrase_index >= ctx.header.phrase_count) ctx.state = JOVQLE_STAT_FINISHED;
        }
        break;
    default:
        break;
    }
}

void WriteFileHeader(JovMuxContext& ctx) {
    if (!HasRoom(ctx.output, JOV_FILE_HEADER_SIZE)) return; // tried again on the next call
    JOV_WriteFileHeader(ctx.header, g_file_header);
    OutWriter w(ctx.output, JOV_FILE_HEADER_SIZE);
    const bool ok = w.Write(g_file_header, JOV_FILE_HEADER_SIZE);
    w.Close();
    if (!ok) return;
    ctx.bytes_written = JOV_FILE_HEADER_SIZE;
    ctx.state = JOVQLE_STAT_RUNNING;
}

[[nodiscard]] bool InRange(int value, int limit, const char* failure) {
    if (value >= 0 && value < limit) return true;
    Report(failure);
    return false;
}

} // namespace

// ---- Public operations ---------------------------------------------------------------------------

void JOVQLE_Init() {
    g_starts.Start([] {
        for (JovMuxContext& c : g_contexts)
            c = JovMuxContext{};
        g_callback = DefaultCallback;
        g_callback_user = nullptr;
    });
}

void JOVQLE_Finish() {
    g_starts.Stop([] {
        for (JovMuxContext& c : g_contexts)
            c = JovMuxContext{};
        g_callback = nullptr;
        g_callback_user = nullptr;
    });
}

JovMuxContext* JOVQLE_Create(int count, QlPipe* const* inputs, QlPipe* output) {
    JovMuxContext* c = ql::FirstFreeSlot(g_contexts);
    if (c == nullptr) return nullptr;
    *c = JovMuxContext{};
    const int n = std::clamp(count, 0, JOV_MAX_TRACKS);
    for (int t = 0; t < n; ++t)
        c->inputs[t] = inputs[t];
    c->output = output;
    JOV_SetDefaultHeaderInfo(&c->header);
    c->state = JOVQLE_STAT_CREATED;
    c->in_use = 1;
    return c;
}

void JOVQLE_Destroy(JovMuxContext* ctx) {
    if (ctx == nullptr) return;
    ctx->in_use = 0;
    ctx->state = JOVQLE_STAT_CREATED;
    ctx->stop_request = 0;
    ctx->step = JOVQLE_STEP_HEADERS;
}

void JOVQLE_SetTrackNch(JovMuxContext* ctx, int track, int channels) {
    if (ctx == nullptr ||
        !InRange(track, JOV_MAX_TRACKS, "E03042420 JOVQLE_SetTrackNch: Track index is out of range"))
        return;
    ctx->header.tracks[track].channels = static_cast<std::uint8_t>(channels);
    JOV_ComputeLayout(&ctx->header);
}

void JOVQLE_SetTrackSfreq(JovMuxContext* ctx, int track, std::uint32_t sample_rate) {
    if (ctx == nullptr ||
        !InRange(track, JOV_MAX_TRACKS, "E03042421 JOVQLE_SetTrackSfreq: Track index is out of range"))
        return;
    ctx->header.tracks[track].sample_rate = sample_rate;
    JOV_ComputeLayout(&ctx->header);
}

void JOVQLE_SetNumTracks(JovMuxContext* ctx, int count) {
    if (ctx == nullptr || !InRange(count, JOV_MAX_TRACKS + 1,
                                   "E03042422 JOVQLE_SetNumTracks: Number of tracks is out of range"))
        return;
    ctx->header.track_count = static_cast<std::int8_t>(count);
    JOV_ComputeLayout(&ctx->header);
}

void JOVQLE_SetPhraseInfo(JovMuxContext* ctx, int phrase, std::uint32_t samples, std::uint32_t sample_rate) {
    if (ctx == nullptr ||
        !InRange(phrase, JOV_MAX_PHRASES, "E03042423 JOVQLE_SetPhraseInfo: Phrase index is out of range"))
        return;
    ctx->header.phrases[phrase].samples = samples;
    ctx->header.phrases[phrase].sample_rate = sample_rate;
    JOV_ComputeLayout(&ctx->header);
}

void JOVQLE_SetNumPhrases(JovMuxContext* ctx, int count) {
    if (ctx == nullptr || !InRange(count, JOV_MAX_PHRASES + 1,
                                   "E03042424 JOVQLE_SetNumPhrases: Number of phrases is out of range"))
        return;
    ctx->header.phrase_count = count;
    JOV_ComputeLayout(&ctx->header);
}

void JOVQLE_SetAuxEntry(JovMuxContext* ctx, int entry, std::uint16_t v0, std::uint16_t v1, std::uint16_t v2,
                        std::uint16_t v3) {
    if (ctx == nullptr ||
        !InRange(entry, JOV_MAX_AUX, "E03042425 JOVQLE_SetAuxEntry: Entry index is out of range"))
        return;
    ctx->header.aux[entry] = JovAuxEntry{{v0, v1, v2, v3}};
    JOV_ComputeLayout(&ctx->header);
}

void JOVQLE_SetNumAuxEntries(JovMuxContext* ctx, int count) {
    if (ctx == nullptr || !InRange(count, JOV_MAX_AUX + 1,
                                   "E03042426 JOVQLE_SetNumAuxEntries: Number of entries is out of range"))
        return;
    ctx->header.aux_count = count;
    JOV_ComputeLayout(&ctx->header);
}

void JOVQLE_Start(JovMuxContext* ctx) {
    if (ctx == nullptr) return;
    ctx->phrase_index = 0;
    ctx->bytes_written = 0;
    ctx->unit_number = 0;
    ctx->stop_request = 0;
    ctx->step = JOVQLE_STEP_HEADERS;
    ctx->samples_done = 0;
    ctx->total_samples = 0;
    const int phrases = std::clamp<int>(ctx->header.phrase_count, 0, JOV_MAX_PHRASES);
    for (int p = 0; p < phrases; ++p)
        ctx->total_samples += ctx->header.phrases[p].samples;
    ctx->state = JOVQLE_STAT_HEADER;
}

void JOVQLE_Stop(JovMuxContext* ctx) {
    if (ctx != nullptr) ctx->stop_request = 1;
}

std::int8_t JOVQLE_GetStat(const JovMuxContext* ctx) {
    return ctx == nullptr ? 0 : ctx->state;
}
std::int64_t JOVQLE_GetTotalSamples(const JovMuxContext* ctx) {
    return ctx == nullptr ? 0 : ctx->total_samples;
}
std::int64_t JOVQLE_GetDoneSamples(const JovMuxContext* ctx) {
    return ctx == nullptr ? 0 : ctx->samples_done;
}

JovMuxStep JOVQLE_ExecHndl(JovMuxContext* ctx) {
    JovMuxStep step;
    if (ctx == nullptr) {
        step.finished = false;
        return step;
    }
    g_taken = 0;
    g_given = 0;
    const std::int8_t state = ctx->state;
    const std::uint8_t phase = ctx->step;
    const std::int32_t unit = ctx->unit_number;
    const std::int32_t phrase = ctx->phrase_index;
    if (ctx->state == JOVQLE_STAT_HEADER) {
        WriteFileHeader(*ctx);
    } else if (ctx->state == JOVQLE_STAT_RUNNING) {
        MuxExec(*ctx);
    }
    step.taken = g_taken;
    step.given = g_given;
    step.advanced =
        state != ctx->state || phase != ctx->step || unit != ctx->unit_number || phrase != ctx->phrase_index;
    step.finished = ctx->state == JOVQLE_STAT_FINISHED;
    return step;
}

JovMuxStep JOVQLE_ExecServer() {
    JovMuxStep all;
    ql::ForEachUsedSlot(g_contexts, [&all](JovMuxContext& c) {
        const JovMuxStep step = JOVQLE_ExecHndl(&c);
        all.taken += step.taken;
        all.given += step.given;
        all.advanced = all.advanced || step.advanced;
        all.finished = all.finished && step.finished;
    });
    return all;
}
