// VOQQLE handles: the stream state machine over the pipes. Frames are encoded straight
// from the input pipes' windows into the output pipe's window, as many per pipe call
// as fit; a frame that straddles a ring's wrap, or the short last frame, goes through
// the handle's own buffers in pieces. Either way each piece is written whole or not at all.
#include "voq/voq_encoder.h"

#include "voq/scramble_key.h"
#include "voq/voq_encoder_block.h"
#include "voq/voq_encoder_hq.h"

#include "runtime/slot_table.h"
#include "runtime/start_count.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace voq;

// The squares a stream's channel has summed, in the lanes the block sums add into: a lane
// takes a quarter of a channel's samples at most (2^29 of them, each square below 2^32), so
// it never overflows.
struct EnergySums {
    alignas(32) std::uint64_t signal[4];
    alignas(32) std::uint64_t error[4];
};

struct VoqqleHandle {
    std::uint8_t in_use;
    std::uint8_t state;       // VOQQLE_STATE_*
    std::uint8_t channels;    // 1 or 2
    std::uint8_t end_reached; // the last frame is encoded
    std::uint8_t quality;     // VOQQLE_QUALITY_*
    std::uint8_t measure;     // the energies are summed
    QlPipe* inputs[2];
    QlPipe* output;
    std::int64_t bytes_written; // header and frames of the current stream
    std::int64_t position;      // samples per channel consumed, 32 per frame
    std::int32_t end_position;  // the stream's total samples per channel
    HeaderFields header;
    Coefficients coefficients;
    History history[2];                          // reconstruction of each channel, carried block to block
    std::int16_t samples[2][kSamplesPerBlock];   // the frame being encoded
    std::int32_t block_scale[2];                 // of the last encoded block
    std::uint8_t code_bytes[2][kBlockCodeBytes]; // of the last encoded block
    std::int16_t reconstruction[2][kSamplesPerBlock]; // what the decoder makes of the frame
    EnergySums energy[2];                             // of the current stream, per channel
    ScrambleValues scramble_values;                   // from the key; all 0 without one
    ScrambleSequence scramble;                        // at the start value when armed
    std::uint8_t staging[kLongestEndBlock];           // a header, frame or end block written in pieces
    VoqqleChannelRunner runner;                       // the owner's second thread for the channels, or null
    void* runner_context;
};

namespace {

inline constexpr std::int32_t kSampleBytes = 2;
inline constexpr std::int32_t kBlockSampleBytes = kSamplesPerBlock * kSampleBytes;
// Samples per frame in the signed arithmetic of stream positions.
inline constexpr auto kFrameSamples = static_cast<std::int64_t>(kSamplesPerBlock);
inline constexpr std::uint32_t kDefaultSampleRate = 44100;
inline constexpr std::uint32_t kUnsetTotalSamples =
    0x7FFF0000; // in the header until the owner sets the total
static_assert(kBlockSize * 2 <= kLongestEndBlock && kLoopedHeaderSize <= kLongestEndBlock);

VoqqleHandle g_handles[VOQQLE_HANDLES];
ql::StartCount g_starts;

void ClearTable() {
    for (VoqqleHandle& h : g_handles)
        h = VoqqleHandle{};
}

[[nodiscard]] VoqqleHandle* Valid(VoqqleHandle* h) {
    // Only a record of the table counts; any other pointer is not a handle.
    VoqqleHandle* slot = ql::SlotAt(g_handles, h);
    return slot != nullptr && slot->in_use != 0 ? slot : nullptr;
}

// Up to this many pieces make one element; a ring pipe needs at most two.
inline constexpr int kMaxPieces = 4;

struct Pieces {
    QlChunk chunk[kMaxPieces];
    int count = 0;
};

// Gives the pieces back to the front of their lane, the last taken first.
void GiveBack(QlPipe* pipe, std::int32_t lane, Pieces& p) {
    while (p.count > 0)
        QL_ReturnChunk(pipe, lane, p.chunk[--p.count]);
}

// Takes exactly `bytes` from the lane, in pieces where the storage wraps; all or nothing.
[[nodiscard]] bool TakeExact(QlPipe* pipe, std::int32_t lane, std::int32_t bytes, Pieces& p) {
    std::int32_t got = 0;
    while (got < bytes && p.count < kMaxPieces) {
        QlChunk c = QL_TakeChunk(pipe, lane, bytes - got);
        if (QL_IsEmpty(c)) break;
        p.chunk[p.count++] = c;
        got += c.len;
    }
    if (got == bytes) return true;
    GiveBack(pipe, lane, p);
    return false;
}

void CopyFromPieces(const Pieces& p, std::uint8_t* dst) {
    for (int i = 0; i < p.count; ++i) {
        std::memcpy(dst, p.chunk[i].ptr, static_cast<std::size_t>(p.chunk[i].len));
        dst += p.chunk[i].len;
    }
}

void CopyToPieces(const std::uint8_t* src, Pieces& p) {
    for (int i = 0; i < p.count; ++i) {
        std::memcpy(p.chunk[i].ptr, src, static_cast<std::size_t>(p.chunk[i].len));
        src += p.chunk[i].len;
    }
}

void AppendAll(QlPipe* pipe, std::int32_t lane, Pieces& p) {
    for (int i = 0; i < p.count; ++i)
        QL_AppendChunk(pipe, lane, p.chunk[i]);
    p.count = 0;
}

// Writes `bytes` of the staging buffer into the output pipe, whole or not at all.
[[nodiscard]] bool WriteStaged(VoqqleHandle& h, std::int32_t bytes) {
    Pieces out;
    if (QL_LaneBytes(h.output, QL_LANE_FREE) < bytes || !TakeExact(h.output, QL_LANE_FREE, bytes, out))
        return false;
    CopyToPieces(h.staging, out);
    AppendAll(h.output, QL_LANE_DATA, out);
    return true;
}

#if defined(__x86_64__)
// A whole block's energies in 16-bit lanes, sixteen at a time where the processor has them,
// added to the lanes of the sums; false, with nothing added, where a difference does not fit
// 16 bits (the caller then counts the block sample by sample). Every pair of squares that one
// multiply-add gives is at most 2^31: unsigned 32 bits hold it, and the sums go on in 64-bit
// lanes.
[[nodiscard]] __attribute__((target("avx2"))) bool
AddBlockEnergyWide(EnergySums& sums, const std::int16_t* samples, const std::int16_t* reconstruction) {
    const __m256i low_half = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i signal = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums.signal));
    __m256i error = _mm256_load_si256(reinterpret_cast<const __m256i*>(sums.error));
    __m256i cut = _mm256_setzero_si256();
    for (std::size_t i = 0; i < kSamplesPerBlock; i += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reconstruction + i));
        const __m256i d = _mm256_subs_epi16(s, r);
        cut = _mm256_or_si256(cut, _mm256_xor_si256(d, _mm256_sub_epi16(s, r)));
        const __m256i s2 = _mm256_madd_epi16(s, s);
        const __m256i d2 = _mm256_madd_epi16(d, d);
        signal = _mm256_add_epi64(
            signal, _mm256_add_epi64(_mm256_and_si256(s2, low_half), _mm256_srli_epi64(s2, 32)));
        error = _mm256_add_epi64(error,
                                 _mm256_add_epi64(_mm256_and_si256(d2, low_half), _mm256_srli_epi64(d2, 32)));
    }
    if (_mm256_testz_si256(cut, cut) == 0) return false;
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums.signal), signal);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums.error), error);
    return true;
}

[[nodiscard]] bool AddBlockEnergy(EnergySums& sums, const std::int16_t* samples,
                                  const std::int16_t* reconstruction) {
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    if (wide) return AddBlockEnergyWide(sums, samples, reconstruction);
    const __m128i low_half = _mm_set1_epi64x(0xFFFFFFFF);
    __m128i signal = _mm_load_si128(reinterpret_cast<const __m128i*>(sums.signal));
    __m128i error = _mm_load_si128(reinterpret_cast<const __m128i*>(sums.error));
    __m128i cut = _mm_setzero_si128();
    const auto add = [&](__m128i& sum, __m128i pairs) {
        sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_and_si128(pairs, low_half), _mm_srli_epi64(pairs, 32)));
    };
    for (std::size_t i = 0; i < kSamplesPerBlock; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reconstruction + i));
        const __m128i d = _mm_subs_epi16(s, r);
        cut = _mm_or_si128(cut, _mm_xor_si128(d, _mm_sub_epi16(s, r)));
        add(signal, _mm_madd_epi16(s, s));
        add(error, _mm_madd_epi16(d, d));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(cut, _mm_setzero_si128())) != 0xFFFF) return false;
    _mm_store_si128(reinterpret_cast<__m128i*>(sums.signal), signal);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums.error), error);
    return true;
}
#endif

// Adds the first `n` samples of a block and of its reconstruction to a channel's sums. It
// runs for every block of the stream: a whole block goes many samples at a time.
void AddEnergy(EnergySums& sums, const std::int16_t* samples, const std::int16_t* reconstruction,
               std::int32_t n) {
#if defined(__x86_64__)
    if (n == kSamplesPerBlock && AddBlockEnergy(sums, samples, reconstruction)) return;
#endif
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t s = samples[i];
        // |s - r| < 2^16: the square fits 32 unsigned bits, whatever the sign.
        const auto d = static_cast<std::uint32_t>(s - reconstruction[i]);
        sums.signal[0] += static_cast<std::uint32_t>(s * s);
        sums.error[0] += d * d;
    }
}

// Whether the handle's blocks come from the search, and how widely it looks.
[[nodiscard]] bool Searched(const VoqqleHandle& h) {
    return h.quality == VOQQLE_QUALITY_HIGH || h.quality == VOQQLE_QUALITY_BEST;
}
[[nodiscard]] SearchWidth Width(const VoqqleHandle& h) {
    return h.quality == VOQQLE_QUALITY_BEST ? SearchWidth::kWide : SearchWidth::kHigh;
}

// Encodes the frame in h.samples into `dst` (one block per channel, channel 0 first); its
// first `n` samples count for the stream's energies.
void EncodeFrame(VoqqleHandle& h, std::uint8_t* dst, std::int32_t n = kSamplesPerBlock) {
    std::int16_t* const decoded0 = h.measure != 0 ? h.reconstruction[0] : nullptr;
    std::int16_t* const decoded1 = h.measure != 0 ? h.reconstruction[1] : nullptr;
    if (Searched(h) && h.channels == 2) {
        EncodeBlockPairSearched(h.coefficients, h.history[0], h.history[1], h.samples[0], h.samples[1],
                                h.code_bytes[0], h.code_bytes[1], h.block_scale[0], h.block_scale[1],
                                decoded0, decoded1, Width(h));
    } else if (Searched(h)) {
        h.block_scale[0] = EncodeBlockSearched(h.coefficients, h.history[0], h.samples[0], h.code_bytes[0],
                                               decoded0, Width(h));
    } else if (h.channels == 2) {
        EncodeBlockPair(h.coefficients, h.history[0], h.history[1], h.samples[0], h.samples[1],
                        h.code_bytes[0], h.code_bytes[1], h.block_scale[0], h.block_scale[1], decoded0,
                        decoded1);
    } else {
        h.block_scale[0] = EncodeBlock(h.coefficients, h.history[0], h.samples[0], h.code_bytes[0], decoded0);
    }
    for (std::size_t c = 0; c < h.channels; ++c) {
        if (h.measure != 0) AddEnergy(h.energy[c], h.samples[c], h.reconstruction[c], n);
        const std::uint16_t word = StoredScaleWord(h.block_scale[c], h.code_bytes[c], h.scramble);
        WriteBlock(dst + c * kBlockSize, word, h.code_bytes[c]);
    }
}

// The searched blocks of `frames` frames, one channel per thread: each channel's blocks go
// straight into the output window, with the bare scale (minus 1) where its scale word goes;
// the scale words follow afterwards in stream order, as the scramble sequence needs them.
struct ChannelBatch {
    VoqqleHandle* h;
    const QlChunk* in;
    std::uint8_t* out;
    std::int32_t frames;
};

void EncodeChannelBatch(void* argument, int channel) {
    const auto& batch = *static_cast<const ChannelBatch*>(argument);
    VoqqleHandle& h = *batch.h;
    const auto c = static_cast<std::size_t>(channel);
    const std::int32_t frame_bytes = kBlockSize * h.channels;
    for (std::int32_t f = 0; f < batch.frames; ++f) {
        std::int16_t samples[kSamplesPerBlock];
        std::memcpy(samples, batch.in[c].ptr + f * kBlockSampleBytes, kBlockSampleBytes);
        std::uint8_t* block = batch.out + f * frame_bytes + c * kBlockSize;
        std::int16_t reconstruction[kSamplesPerBlock];
        const std::int32_t scale =
            EncodeBlockSearched(h.coefficients, h.history[c], samples, block + kBlockOffCodes,
                                h.measure != 0 ? reconstruction : nullptr, Width(h));
        // Each thread its own channel's sums.
        if (h.measure != 0) AddEnergy(h.energy[c], samples, reconstruction, kSamplesPerBlock);
        WriteBe16(block + kBlockOffScaleWord, static_cast<std::uint16_t>(scale - 1));
    }
}

void EncodeFramesBesideEachOther(VoqqleHandle& h, const QlChunk* in, std::uint8_t* out, std::int32_t frames) {
    ChannelBatch batch{&h, in, out, frames};
    h.runner(h.runner_context, EncodeChannelBatch, &batch);
    for (std::int32_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < h.channels; ++c) {
            std::uint8_t* block = out + (f * h.channels + static_cast<std::int32_t>(c)) * kBlockSize;
            const std::int32_t scale = ReadBe16(block + kBlockOffScaleWord) + 1;
            WriteBe16(block + kBlockOffScaleWord, StoredScaleWord(scale, block + kBlockOffCodes, h.scramble));
        }
    }
}

// Encodes up to `frames` whole frames straight between the pipes' windows. False when
// the windows do not hold one whole frame (a ring's wrap cuts it); nothing is taken then.
[[nodiscard]] bool EncodeWindowFrames(VoqqleHandle& h, std::int32_t frames) {
    const std::int32_t frame_bytes = kBlockSize * h.channels;
    QlChunk out = QL_TakeChunk(h.output, QL_LANE_FREE, frames * frame_bytes);
    std::int32_t n = QL_IsEmpty(out) ? 0 : out.len / frame_bytes;
    QlChunk in[2];
    for (std::size_t c = 0; c < h.channels && n > 0; ++c) {
        in[c] = QL_TakeChunk(h.inputs[c], QL_LANE_DATA, n * kBlockSampleBytes);
        n = std::min(n, QL_IsEmpty(in[c]) ? 0 : in[c].len / kBlockSampleBytes);
    }
    // Give back what lies beyond the n frames (all of it when n is 0), before anything
    // else is taken from those lanes.
    auto keep = [](QlPipe* pipe, std::int32_t lane, QlChunk& chunk, std::int32_t bytes) {
        if (QL_IsEmpty(chunk) || chunk.len <= bytes) return;
        QlChunk tail{chunk.ptr + bytes, chunk.len - bytes};
        QL_ReturnChunk(pipe, lane, tail);
        chunk.len = bytes;
    };
    for (std::size_t c = 0; c < h.channels; ++c)
        keep(h.inputs[c], QL_LANE_DATA, in[c], n * kBlockSampleBytes);
    keep(h.output, QL_LANE_FREE, out, n * frame_bytes);
    if (n == 0) return false;

    if (h.runner != nullptr && Searched(h) && h.channels == 2) {
        EncodeFramesBesideEachOther(h, in, out.ptr, n);
    } else {
        for (std::int32_t f = 0; f < n; ++f) {
            for (std::size_t c = 0; c < h.channels; ++c) {
                std::memcpy(h.samples[c], in[c].ptr + f * kBlockSampleBytes, kBlockSampleBytes);
            }
            EncodeFrame(h, out.ptr + f * frame_bytes);
        }
    }
    QL_AppendChunk(h.output, QL_LANE_DATA, out);
    for (std::size_t c = 0; c < h.channels; ++c)
        QL_AppendChunk(h.inputs[c], QL_LANE_FREE, in[c]);
    h.position += std::int64_t{n} * kFrameSamples;
    h.bytes_written += std::int64_t{n} * frame_bytes;
    return true;
}

// One frame through the handle's buffers: the short last frame (padded with zero
// samples) or a frame cut by a ring's wrap. False when the inputs or the room are short.
[[nodiscard]] bool EncodeStagedFrame(VoqqleHandle& h) {
    const auto n = static_cast<std::int32_t>(std::min(kFrameSamples, h.end_position - h.position));
    const std::int32_t frame_bytes = kBlockSize * h.channels;
    if (QL_LaneBytes(h.output, QL_LANE_FREE) < frame_bytes) return false;
    for (std::size_t c = 0; c < h.channels; ++c) {
        if (QL_LaneBytes(h.inputs[c], QL_LANE_DATA) / kSampleBytes < n) return false;
    }
    Pieces in[2];
    Pieces out;
    for (std::size_t c = 0; c < h.channels; ++c) {
        if (!TakeExact(h.inputs[c], QL_LANE_DATA, n * kSampleBytes, in[c])) {
            while (c-- > 0)
                GiveBack(h.inputs[c], QL_LANE_DATA, in[c]);
            return false;
        }
    }
    if (!TakeExact(h.output, QL_LANE_FREE, frame_bytes, out)) {
        for (std::size_t c = 0; c < h.channels; ++c)
            GiveBack(h.inputs[c], QL_LANE_DATA, in[c]);
        return false;
    }
    for (std::size_t c = 0; c < h.channels; ++c) {
        CopyFromPieces(in[c], reinterpret_cast<std::uint8_t*>(h.samples[c]));
        std::fill(h.samples[c] + n, h.samples[c] + kSamplesPerBlock, std::int16_t{0});
    }
    EncodeFrame(h, h.staging, n);
    CopyToPieces(h.staging, out);
    AppendAll(h.output, QL_LANE_DATA, out);
    for (std::size_t c = 0; c < h.channels; ++c)
        AppendAll(h.inputs[c], QL_LANE_FREE, in[c]);
    h.position += kFrameSamples;
    h.bytes_written += frame_bytes;
    return true;
}

// Encodes frames while the inputs and the room allow; sets end_reached at the end.
void EncodeFrames(VoqqleHandle& h) {
    while (h.position < h.end_position) {
        const std::int32_t fit = QL_LaneBytes(h.output, QL_LANE_FREE) / kBlockSize / h.channels;
        if (fit == 0) return;
        std::int64_t whole = std::min<std::int64_t>(fit, (h.end_position - h.position) / kFrameSamples);
        for (std::size_t c = 0; c < h.channels; ++c) {
            whole =
                std::min<std::int64_t>(whole, QL_LaneBytes(h.inputs[c], QL_LANE_DATA) / kBlockSampleBytes);
        }
        if (whole > 0 && EncodeWindowFrames(h, static_cast<std::int32_t>(whole))) continue;
        if (!EncodeStagedFrame(h)) return;
    }
    h.end_reached = 1;
}

// The first sample of a channel, left in the pipe. False while the pipe has none.
[[nodiscard]] bool PeekFirstSample(QlPipe* pipe, std::int16_t& sample) {
    Pieces p;
    if (!TakeExact(pipe, QL_LANE_DATA, kSampleBytes, p)) return false;
    std::uint8_t bytes[kSampleBytes] = {};
    CopyFromPieces(p, bytes);
    std::memcpy(&sample, bytes, kSampleBytes);
    GiveBack(pipe, QL_LANE_DATA, p);
    return true;
}

// State 1: the header, once every channel has its first sample and the room is there.
// A stream of 0 samples has no first sample: its history is 0 and nothing is awaited.
[[nodiscard]] bool WriteStreamHeader(VoqqleHandle& h) {
    std::int16_t first[2] = {0, 0};
    if (h.end_position > 0) {
        for (std::size_t c = 0; c < h.channels; ++c) {
            if (!PeekFirstSample(h.inputs[c], first[c])) return false;
        }
    }
    h.header.channels = h.channels;
    h.header.flags = h.scramble_values.start != 0 ? kFlagScrambled : 0;
    if (h.header.has_loop) {
        h.header.loop.start_byte = LoopByteOffset(h.header.loop.start_sample, h.channels);
        h.header.loop.end_byte = LoopByteOffset(h.header.loop.end_sample, h.channels);
    }
    for (std::size_t c = 0; c < 2; ++c)
        h.header.history[c][0] = h.header.history[c][1] = first[c];
    const std::size_t size = WriteHeader(h.header, h.staging);
    if (!WriteStaged(h, static_cast<std::int32_t>(size))) return false;
    for (std::size_t c = 0; c < 2; ++c)
        h.history[c] = {first[c], first[c]};
    h.bytes_written += static_cast<std::int64_t>(size);
    h.coefficients = ComputeCoefficients(h.header.cutoff, h.header.sample_rate);
    return true;
}

} // namespace

void VOQQLE_Init() {
    g_starts.Start(ClearTable);
}

void VOQQLE_Finish() {
    g_starts.Stop(ClearTable);
}

VoqqleHandle* VOQQLE_Create(int channels, QlPipe* input0, QlPipe* input1, QlPipe* output) {
    if (!g_starts.Started() || channels < 1 || channels > 2 || input0 == nullptr || output == nullptr ||
        (channels == 2 && input1 == nullptr)) {
        return nullptr;
    }
    VoqqleHandle* h = ql::FirstFreeSlot(g_handles);
    if (h == nullptr) return nullptr;
    *h = VoqqleHandle{};
    h->in_use = 1;
    h->state = VOQQLE_STATE_CREATED;
    h->channels = static_cast<std::uint8_t>(channels);
    h->inputs[0] = input0;
    h->inputs[1] = input1;
    h->output = output;
    h->header.channels = h->channels;
    h->header.sample_rate = kDefaultSampleRate;
    h->header.total_samples = kUnsetTotalSamples;
    return h;
}

void VOQQLE_Destroy(VoqqleHandle* handle) {
    if (VoqqleHandle* h = Valid(handle)) *h = VoqqleHandle{};
}

bool VOQQLE_SetTotalSamples(VoqqleHandle* handle, std::int32_t samples) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr || samples < 0) return false;
    h->end_position = samples;
    h->header.total_samples = static_cast<std::uint32_t>(samples);
    return true;
}

bool VOQQLE_SetSampleRate(VoqqleHandle* handle, std::uint32_t hz) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return false;
    h->header.sample_rate = hz;
    return true;
}

bool VOQQLE_SetChannels(VoqqleHandle* handle, int channels) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr || channels < 1 || channels > 2 || (channels == 2 && h->inputs[1] == nullptr))
        return false;
    h->channels = static_cast<std::uint8_t>(channels);
    h->header.channels = h->channels;
    return true;
}

bool VOQQLE_SetBitsPerSample(VoqqleHandle* handle, int bits) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr || bits != kBitsPerSample) return false;
    h->header.bits_per_sample = kBitsPerSample;
    return true;
}

bool VOQQLE_SetKey(VoqqleHandle* handle, std::string_view key) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return false;
    h->scramble_values = DeriveScrambleValues(key);
    h->scramble = ScrambleSequence(h->scramble_values);
    return true;
}

bool VOQQLE_SetQuality(VoqqleHandle* handle, int quality) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr || quality < VOQQLE_QUALITY_STANDARD || quality > VOQQLE_QUALITY_BEST) return false;
    h->quality = static_cast<std::uint8_t>(quality);
    return true;
}

bool VOQQLE_SetCutoff(VoqqleHandle* handle, std::uint16_t hz) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return false;
    h->header.cutoff = hz;
    return true;
}

bool VOQQLE_SetChannelRunner(VoqqleHandle* handle, VoqqleChannelRunner runner, void* context) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return false;
    h->runner = runner;
    h->runner_context = runner != nullptr ? context : nullptr;
    return true;
}

bool VOQQLE_SetLoop(VoqqleHandle* handle, std::uint32_t start_sample, std::uint32_t end_sample) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr || start_sample >= end_sample) return false;
    h->header.has_loop = true;
    h->header.leading_pad = 0;
    h->header.loop = LoopEntry{start_sample, 0, end_sample, 0};
    return true;
}

bool VOQQLE_SetMeasure(VoqqleHandle* handle, bool measure) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return false;
    h->measure = measure ? 1 : 0;
    return true;
}

bool VOQQLE_ClearLoop(VoqqleHandle* handle) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return false;
    h->header.has_loop = false;
    h->header.loop = LoopEntry{};
    return true;
}

bool VOQQLE_Rearm(VoqqleHandle* handle) {
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return false;
    if (h->header.has_loop && h->header.loop.end_sample > static_cast<std::uint32_t>(h->end_position))
        return false;
    h->bytes_written = 0;
    h->position = 0;
    h->end_reached = 0;
    h->energy[0] = h->energy[1] = EnergySums{};
    h->scramble = ScrambleSequence(h->scramble_values);
    h->state = VOQQLE_STATE_HEADER;
    return true;
}

VoqqleStep VOQQLE_Execute(VoqqleHandle* handle) {
    VoqqleStep step;
    VoqqleHandle* h = Valid(handle);
    if (h == nullptr) return step;
    // The short last frame takes fewer samples than its position moves on.
    const auto consumed = [h] { return std::min<std::int64_t>(h->position, h->end_position); };
    const std::int64_t consumed_before = consumed();
    const std::int64_t written_before = h->bytes_written;
    const auto turn = [&] {
        step.taken = (consumed() - consumed_before) * kSampleBytes * h->channels;
        step.given += h->bytes_written - written_before;
        step.finished = h->state == VOQQLE_STATE_FINISHED;
        return step;
    };
    if (h->state == VOQQLE_STATE_HEADER) {
        if (!WriteStreamHeader(*h)) return turn();
        h->state = VOQQLE_STATE_ENCODING;
    }
    if (h->state != VOQQLE_STATE_ENCODING) return turn();
    if (h->end_reached == 0) EncodeFrames(*h);
    if (h->end_reached == 0) return turn();
    const std::size_t end = EndBlockLength(static_cast<std::uint64_t>(h->bytes_written), h->header.has_loop);
    WriteEndBlock(h->staging, end);
    if (!WriteStaged(*h, static_cast<std::int32_t>(end))) return turn();
    h->state = VOQQLE_STATE_FINISHED;
    step.given = static_cast<std::int64_t>(end);
    return turn();
}

int VOQQLE_GetState(VoqqleHandle* handle) {
    const VoqqleHandle* h = Valid(handle);
    return h != nullptr ? h->state : VOQQLE_STATE_CREATED;
}

std::int64_t VOQQLE_GetPosition(VoqqleHandle* handle) {
    const VoqqleHandle* h = Valid(handle);
    return h != nullptr ? h->position : 0;
}

std::int64_t VOQQLE_GetBytesWritten(VoqqleHandle* handle) {
    const VoqqleHandle* h = Valid(handle);
    return h != nullptr ? h->bytes_written : 0;
}

CodingEnergy VOQQLE_GetEnergy(VoqqleHandle* handle) {
    const VoqqleHandle* h = Valid(handle);
    CodingEnergy energy;
    if (h == nullptr) return energy;
    for (const EnergySums& sums : h->energy) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            energy.signal += static_cast<double>(sums.signal[lane]);
            energy.error += static_cast<double>(sums.error[lane]);
        }
    }
    return energy;
}
