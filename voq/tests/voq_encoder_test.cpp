// The VOQQLE encoder checks itself: every stream it writes through real ring pipes is
// compared byte for byte with a plain transcription of the encoding rules, and decoded
// with the stream decoder, which must give the transcription's reconstruction sample
// for sample. Pipes of odd shapes (no mirror zone, tiny rings, trickling input, a
// slowly drained output) must not change a byte.
#include "tests/support/test_seed.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_encoder.h"
#include "voq/voq_encoder_block.h"
#include "voq/voq_encoder_hq.h"
#include "voq/voq_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using voq::Coefficients;
using voq::History;
using voq::ScrambleValues;
using Pcm = std::vector<std::vector<std::int16_t>>; // [channel][sample]

// ---- The rules, written out plainly -------------------------------------------------

std::int32_t Sat16(std::int32_t v) {
    // Saturates instead of wrapping, and stays in 32 bits, so std::abs of a result of -32768 is
    // still defined. For the same reason M below can reach 32768, one more than the largest
    // positive sample.
    return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

// The code of a closed-loop residual, with F the block's normalising factor.
std::int32_t ReferenceCode(std::int32_t residual, double f) {
    // Clamping before scaling bounds the product for every factor used here: at most 32768 times
    // 32767, which fits in 32 bits. The cast that follows drops the fraction towards zero and does
    // not round, and the encoder's quantiser has to reproduce that.
    const std::int32_t r = Sat16(residual);
    std::int32_t v = Sat16(static_cast<std::int32_t>(r * f));
    // Rounds to the nearest multiple of 4681 symmetrically about zero, since 2340 is half of 4681
    // rounded down and the division truncates. With M = 100 the factor is 327.67: a residual of 50
    // scales to 16383, plus 2340 is 18723, code 3; a residual of 51 scales to 16711, plus 2340 is
    // 19051, code 4.
    v = v >= 0 ? v + 2340 : v - 2340;
    // 7 * 4681 is 32767, so a residual as large as M lands on code 7. The lowest scaled value,
    // -32768, gives -35108 / 4681 = -7, so the codes stay within -7 to 7.
    return std::clamp(v / 4681, -8, 7);
}

// One block; `hist` (previous, before previous) moves on to the reconstruction.
std::int32_t ReferenceBlock(Coefficients k, std::int32_t* hist, const std::int16_t* s, std::uint8_t* codes,
                            std::int16_t* decoded) {
    // Open loop over the source for M.
    std::int32_t h1 = hist[0], h2 = hist[1], m = 0;
    // The history here is made of source samples, so M depends on the history at entry and on the
    // input, not on any code. That lets the scale be fixed before the first sample is quantised.
    for (std::size_t i = 0; i < 32; ++i) {
        // Each product is shifted on its own, so two fractions are dropped. The reconstruction
        // further down shifts the sum once, and the two forms can differ by one: products of 4095
        // and 4095 give 0 here but 8190 >> 12 = 1 there. Merging them into one form would change
        // the stream.
        const std::int32_t p = ((k.c2 * h2) >> 12) + ((k.c1 * h1) >> 12);
        m = std::max(m, std::abs(Sat16(s[i] - p)));
        h2 = h1;
        h1 = s[i];
    }
    // For a positive M this is M / 7 rounded up, so that code 7 times the scale covers the largest
    // residual: M = 12 gives 11 / 7 + 1 = 2. For M = 0 the integer division -1 / 7 is 0 and the
    // result is 1.
    std::int32_t q = (m - 1) / 7 + 1;
    // The cap keeps scale - 1, the value the stream stores, within 0 to 4095. It takes effect for
    // the loudest blocks: M = 32768 gives 32767 / 7 + 1 = 4682, which becomes 4096.
    const std::int32_t scale = q <= 1 ? 1 : q >= 4096 ? 4096 : q;
    // M = 0 needs a factor of its own to avoid dividing by zero. With 32767 even a closed-loop
    // residual of 1, which the differing shifts can produce, scales to full range and gets code 7.
    const double f = m == 0 ? 32767.0 : 32767.0 / m;
    // Closed loop over the reconstruction.
    h1 = hist[0];
    // Both history values go back to those at entry, because the measuring loop above has
    // overwritten them with source samples.
    h2 = hist[1];
    // The codes are ORed in one nibble at a time, so the bytes must start at zero; callers pass
    // uninitialised arrays.
    std::fill(codes, codes + 16, 0);
    for (std::size_t i = 0; i < 32; ++i) {
        // The residual is taken against a prediction from reconstructed samples, the ones a
        // decoder will have too. Quantising errors are therefore seen and corrected by the next
        // codes and do not build up unseen.
        const std::int32_t code = ReferenceCode(s[i] - (((k.c2 * h2) >> 12) + ((k.c1 * h1) >> 12)), f);
        // These are the decoder's own steps: predict with one shift of the sum, add the scaled
        // code, saturate. The clamped result goes into the history, so a sample that hits a rail
        // predicts the next one from the rail.
        const std::int32_t o = Sat16(((k.c1 * h1 + k.c2 * h2) >> 12) + Sat16(scale * code));
        h2 = h1;
        h1 = o;
        decoded[i] = static_cast<std::int16_t>(o);
        // The even sample takes the high nibble and the odd one the low nibble, each as four-bit
        // two's complement. Codes 3 and -2 become 0x30 | 0x0E = 0x3E.
        codes[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? (code & 0xF) << 4 : code & 0xF);
    }
    // Handing the reconstruction's last two samples back is what joins blocks together: the next
    // block of the same channel must start from them, not from the source.
    hist[0] = h1;
    hist[1] = h2;
    return scale;
}

// Holds the expected output of both directions: what the encoder should write, and what a decoder
// should return for it, without the zeros that fill up the last frame.
struct ReferenceStream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> decoded; // interleaved, the total samples per channel
};

// How one block is chosen: the rules above by default.
using BlockRule = std::int32_t (*)(Coefficients, std::int32_t* hist, const std::int16_t*, std::uint8_t*,
                                   std::int16_t*);

// Builds the whole expected stream in memory: header, then one block per channel for each frame of
// 32 samples, then the end block. The block rule is a parameter, so the searched encoder can be
// checked against the same layout, with the caller supplying its blocks.
ReferenceStream ReferenceEncode(const Pcm& pcm, std::uint32_t rate, const ScrambleValues& key,
                                BlockRule block = ReferenceBlock,
                                std::uint16_t cutoff = voq::kDefaultCutoff) {
    const std::size_t channels = pcm.size();
    const std::size_t total = pcm[0].size();
    voq::HeaderFields h;
    h.channels = static_cast<std::uint8_t>(channels);
    h.sample_rate = rate;
    h.total_samples = static_cast<std::uint32_t>(total);
    // The flag follows the start value alone. The scramble sequence further down runs in either
    // case; with a start and increment of 0 it stays 0 and the XOR leaves the words as they are.
    h.flags = key.start != 0 ? voq::kFlagScrambled : 0;
    h.cutoff = cutoff;
    std::int32_t hist[2][2] = {}; // [channel] previous, before previous
    for (std::size_t c = 0; c < channels; ++c) {
        // Both history entries are the channel's first sample, in the header as well as in the
        // working state, so encoder and decoder predict from the same point. An empty channel has
        // no first sample to read and uses 0.
        const std::int16_t first = total > 0 ? pcm[c][0] : 0;
        h.history[c][0] = h.history[c][1] = first;
        hist[c][0] = hist[c][1] = first;
    }
    ReferenceStream out;
    // The size is asked for before writing, and the check then requires the header to fill exactly
    // that many bytes, since the blocks are appended straight after it.
    out.bytes.resize(voq::HeaderSize(h));
    EXPECT_EQ(voq::WriteHeader(h, out.bytes), out.bytes.size());
    const Coefficients k = voq::ComputeCoefficients(h.cutoff, rate);
    // One sequence serves all channels. It is advanced per block in stream order, so swapping the
    // two loops below would scramble stereo streams differently.
    std::uint16_t seq = key.start;
    std::vector<std::vector<std::int16_t>> recon(channels);
    // A partial last frame is still coded as a whole one: 33 samples make two frames, the second
    // with one sample and 31 zeros.
    for (std::size_t pos = 0; pos < total; pos += 32) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::int16_t s[32];
            for (std::size_t i = 0; i < 32; ++i)
                s[i] = pos + i < total ? pcm[c][pos + i] : 0;
            std::uint8_t codes[16];
            std::int16_t decoded[32];
            const std::int32_t scale = block(k, hist[c], s, codes, decoded);
            // Whole frames are kept here, fill included; the interleaving at the end takes just
            // the first total samples of each channel.
            recon[c].insert(recon[c].end(), decoded, decoded + 32);
            // The word uses the value from before the step, so the first block is scrambled with
            // the start value itself.
            const std::uint16_t v = seq;
            // The step is made for a silent block too, although its word does not use the value.
            // Skipping it there would shift the sequence for every later block.
            seq = static_cast<std::uint16_t>(
                (static_cast<std::uint16_t>(v * key.multiplier) + key.increment) & 0x7FFF);
            // Silence is judged by the codes, not by the input or the scale: a block whose codes
            // are all 0 stores the word 0 unscrambled, whatever scale was found.
            const bool silent = std::all_of(codes, codes + 16, [](std::uint8_t b) { return b == 0; });
            const std::uint16_t word = silent ? 0 : static_cast<std::uint16_t>((scale - 1) ^ v);
            // Scale words are stored high byte first, ahead of the 16 code bytes, which makes 18
            // bytes per block.
            out.bytes.push_back(static_cast<std::uint8_t>(word >> 8));
            out.bytes.push_back(static_cast<std::uint8_t>(word));
            out.bytes.insert(out.bytes.end(), codes, codes + 16);
        }
    }
    // The initialiser gives the first four bytes and the language fills the other 14 with zeros.
    // The end block is as long as a data block but is written once, not once per channel.
    const std::uint8_t end[18] = {0x80, 0x01, 0x00, 0x0E};
    out.bytes.insert(out.bytes.end(), end, end + 18);
    for (std::size_t i = 0; i < total; ++i) {
        for (std::size_t c = 0; c < channels; ++c)
            out.decoded.push_back(recon[c][i]);
    }
    return out;
}

// ---- Material -------------------------------------------------------------------------

enum class Material { kNoise, kSweep, kSilence, kSquare, kClipped, kConstant };

// Generates one channel. The same arguments give the same samples within a build, so tests can
// remake their input from the seed; the seed matters for noise alone.
std::vector<std::int16_t> Make(Material m, std::size_t n, std::uint32_t rate, std::uint32_t seed) {
    std::vector<std::int16_t> s(n);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        switch (m) {
        case Material::kNoise:
            s[i] = static_cast<std::int16_t>(noise(rng));
            break;
        case Material::kSweep: {
            // 20 Hz to 20 kHz over one second, exponentially.
            const double phase = 2 * M_PI * 20.0 * (std::pow(1000.0, t) - 1) / std::log(1000.0);
            // The phase is the integral of the frequency 20 * 1000^t, hence the division by
            // log(1000); using the momentary frequency times t would sweep too fast. At a rate of
            // 22050 the tone passes half the rate after about 0.91 s and folds back, which is
            // still valid test input.
            s[i] = static_cast<std::int16_t>(std::lround(20000 * std::sin(phase)));
            break;
        }
        case Material::kSilence:
            s[i] = 0;
            break;
        case Material::kSquare:
            // Flips every 37 samples. As 37 shares no factor with 32, the edges move through the
            // blocks: samples 37, 74 and 111 are at positions 5, 10 and 15 of their frames.
            s[i] = (i / 37) % 2 == 0 ? 32767 : -32768;
            break;
        case Material::kClipped:
            // The sine is nearly twice full scale, so its peaks become flat runs at the rails with
            // steep flanks between them. The bounds are written as long because std::clamp needs
            // one common type and std::lround returns long.
            s[i] = static_cast<std::int16_t>(
                std::clamp(std::lround(60000 * std::sin(2 * M_PI * 440 * t)), -32768L, 32767L));
            break;
        case Material::kConstant:
            s[i] = 1234;
            break;
        }
    }
    return s;
}

// ---- Ring pipes around one handle -------------------------------------------------------

struct PipeShape {
    // Sizes are in bytes. A mirror is extra memory allocated behind the ring, which lets a chunk
    // run on past the ring's end; a mirror of 0 forces every chunk to stop there.
    std::int32_t in_size = 4096, in_mirror = 512, out_size = 4096, out_mirror = 512;
    // The default exceeds what the ring can hold, so each turn simply fills the free room. Small
    // values leave the encoder waiting in the middle of a frame.
    std::size_t feed_step = 100000;    // samples per channel offered per turn
    std::int32_t drain_step = 1 << 20; // bytes taken from the output per turn
};

// Owns the ring memory, the pipes, one encoder handle and the samples still to be offered. Queue
// collects input, and each Encode call arms the handle and plays both neighbours of the encoder,
// feeding the inputs and emptying the output between steps. Several rigs may be alive at once,
// because the libraries count their initialisations and each rig pairs its own with a finish.
class Rig {
  public:
    Rig(int channels, const PipeShape& shape) : shape_(shape) {
        QLRBF_Init();
        VOQQLE_Init();
        in_mem_.resize(static_cast<std::size_t>(channels));
        // There are two input slots, so a rig takes one or two channels. Each ring's memory must
        // hold the mirror as well as the ring.
        for (std::size_t c = 0; c < in_mem_.size(); ++c) {
            in_mem_[c].resize(static_cast<std::size_t>(shape.in_size + shape.in_mirror));
            in_[c] = QLRBF_Create(in_mem_[c].data(), shape.in_size, shape.in_mirror);
        }
        out_mem_.resize(static_cast<std::size_t>(shape.out_size + shape.out_mirror));
        out_ = QLRBF_Create(out_mem_.data(), shape.out_size, shape.out_mirror);
        source_.resize(static_cast<std::size_t>(channels));
        fed_.assign(static_cast<std::size_t>(channels), 0);
        // For mono the second input is still null here, which the library accepts for a single
        // channel.
        handle_ = VOQQLE_Create(channels, in_[0], in_[1], out_);
    }
    ~Rig() {
        // The handle goes first because it refers to the pipes, and the pipes go before the
        // library that made them is finished. The memory under them is released last, when the
        // members are destroyed.
        VOQQLE_Destroy(handle_);
        for (QlPipe* p : in_) {
            if (p != nullptr) QL_Destroy(p);
        }
        QL_Destroy(out_);
        VOQQLE_Finish();
        QLRBF_Finish();
    }

    VoqqleHandle* handle() const { return handle_; }

    // Samples that the inputs receive as their room allows, after those queued before.
    void Queue(const Pcm& pcm) {
        // Appends without touching fed_, so material queued twice is read as two streams in a row.
        // The argument must have at least as many channels as the rig.
        for (std::size_t c = 0; c < source_.size(); ++c)
            source_[c].insert(source_[c].end(), pcm[c].begin(), pcm[c].end());
    }

    // Arms the handle and runs it to state 3; the stream it wrote. Fails the test when
    // it stops moving.
    std::vector<std::uint8_t> Encode(std::uint32_t rate, std::int32_t total, const std::string& key = {},
                                     bool set_key = true) {
        // All settings come before the arming, which starts a stream with whatever is set at that
        // moment. Quality, cutoff, loop and measuring are set by the tests themselves before they
        // call Encode.
        EXPECT_TRUE(VOQQLE_SetTotalSamples(handle_, total));
        EXPECT_TRUE(VOQQLE_SetSampleRate(handle_, rate));
        EXPECT_TRUE(VOQQLE_SetChannels(handle_, static_cast<int>(source_.size())));
        EXPECT_TRUE(VOQQLE_SetBitsPerSample(handle_, 4));
        // Without this call the handle keeps the key of its previous stream, which the re-arming
        // test relies on.
        if (set_key) {
            EXPECT_TRUE(VOQQLE_SetKey(handle_, key));
        }
        EXPECT_TRUE(VOQQLE_Rearm(handle_));
        std::vector<std::uint8_t> stream;
        int idle = 0;
        // Four turns in a row without any movement count as a stall, so a stuck encoder fails the
        // test and does not hang it.
        while (idle < 4) {
            const bool fed = Feed(); // both run on every pass
            // Drain must be the left operand: with the order reversed, a turn that fed something
            // would short-circuit and leave the output undrained.
            const bool moved = Drain(stream) || fed;
            // The turn's report must tell what the pipes show.
            std::int64_t in_before = 0;
            for (std::size_t c = 0; c < source_.size(); ++c)
                in_before += InputBytes(static_cast<int>(c));
            // Both fill levels are read after feeding and draining, right before the step, so any
            // difference afterwards is the encoder's own doing.
            const std::int64_t out_before = QL_LaneBytes(out_, QL_LANE_DATA);
            const VoqqleStep step = VOQQLE_Execute(handle_);
            std::int64_t in_after = 0;
            for (std::size_t c = 0; c < source_.size(); ++c)
                in_after += InputBytes(static_cast<int>(c));
            // The report counts bytes, summed over all inputs: one stereo frame taken is 2 * 32 *
            // 2 = 128.
            EXPECT_EQ(step.taken, in_before - in_after);
            EXPECT_EQ(step.given, QL_LaneBytes(out_, QL_LANE_DATA) - out_before);
            const bool finished = VOQQLE_GetState(handle_) == VOQQLE_STATE_FINISHED;
            EXPECT_EQ(step.finished, finished);
            // The handle can be finished while the pipe still holds the tail of the stream, so the
            // loop goes on until a drain has emptied it.
            if (finished && QL_LaneBytes(out_, QL_LANE_DATA) == 0) return stream;
            // A finished handle moves nothing more, so that state resets the count as well;
            // otherwise a slow drain could look like a stall.
            idle = moved || finished || step.moved() ? 0 : idle + 1;
        }
        ADD_FAILURE() << "the encoder stopped in state " << VOQQLE_GetState(handle_) << " at position "
                      << VOQQLE_GetPosition(handle_);
        return stream;
    }

    // Bytes in the ring that the encoder has not taken yet. Samples still waiting in source_ are
    // not included.
    std::int32_t InputBytes(int c) const { return QL_LaneBytes(in_[c], QL_LANE_DATA); }

  private:
    bool Feed() {
        bool moved = false;
        for (std::size_t c = 0; c < source_.size(); ++c) {
            // The limit is in samples and the room below in bytes. The room is rounded down to an
            // even number, so a sample is not offered in halves: 7 free bytes take 6, or three
            // samples.
            std::size_t want = std::min(shape_.feed_step, source_[c].size() - fed_[c]);
            auto bytes = static_cast<std::int32_t>(std::min<std::size_t>(
                want * 2, static_cast<std::size_t>(QL_LaneBytes(in_[c], QL_LANE_FREE)) / 2 * 2));
            const auto* src = reinterpret_cast<const std::uint8_t*>(source_[c].data() + fed_[c]);
            // The position can move on before copying, because the byte count is already limited
            // to the free room and the loop below places all of it.
            fed_[c] += static_cast<std::size_t>(bytes / 2);
            while (bytes > 0) { // in pieces where the ring wraps
                // A chunk may be shorter than asked for where the ring ends. It leaves the free
                // lane first and joins the data lane after the copy, so the encoder sees filled
                // bytes alone.
                QlChunk chunk = QL_TakeChunk(in_[c], QL_LANE_FREE, bytes);
                std::memcpy(chunk.ptr, src, static_cast<std::size_t>(chunk.len));
                QL_AppendChunk(in_[c], QL_LANE_DATA, chunk);
                src += chunk.len;
                bytes -= chunk.len;
                moved = true;
            }
        }
        return moved;
    }
    bool Drain(std::vector<std::uint8_t>& stream) {
        // One chunk per turn, at most drain_step bytes and possibly fewer at the ring's end; what
        // remains waits for the next turn. The bytes are copied out before the chunk returns to
        // the free lane, where the encoder may overwrite them.
        QlChunk chunk = QL_TakeChunk(out_, QL_LANE_DATA, shape_.drain_step);
        if (QL_IsEmpty(chunk)) return false;
        stream.insert(stream.end(), chunk.ptr, chunk.ptr + chunk.len);
        QL_AppendChunk(out_, QL_LANE_FREE, chunk);
        return true;
    }

    PipeShape shape_;
    std::vector<std::vector<std::uint8_t>> in_mem_;
    std::vector<std::uint8_t> out_mem_;
    // The second entry stays null for a mono rig, which is why the destructor tests each one.
    QlPipe* in_[2] = {nullptr, nullptr};
    QlPipe* out_ = nullptr;
    VoqqleHandle* handle_ = nullptr;
    Pcm source_;
    // Samples of each channel already put into its ring. It is kept across Encode calls, so the
    // next stream goes on where the last one stopped.
    std::vector<std::size_t> fed_;
};

// Decodes a complete stream in one call and requires that the decoder finishes and uses up every
// byte, end block and any padding included.
std::vector<std::int16_t> Decode(const std::vector<std::uint8_t>& stream, const std::string& key) {
    voq::StreamDecoder dec(voq::DeriveScrambleValues(key));
    // Ample room: a block turns 18 bytes into 32 samples, less than two per byte.
    std::vector<std::int16_t> pcm(stream.size() * 4);
    const voq::DecodeResult r = dec.Decode(stream, pcm);
    EXPECT_EQ(r.status, voq::DecodeStatus::kFinished);
    EXPECT_EQ(r.consumed, stream.size());
    // Frames count samples per channel, so the interleaved length is that times the channel count.
    // Without a parsed header no channel count is known and 1 stands in.
    pcm.resize(r.frames * (dec.header_done() ? dec.header().fields.channels : 1));
    return pcm;
}

// Works for streams with the short header, the ones without a loop. Blocks are counted in stream
// order, so in stereo block 3 is frame 1, channel 1. The word is returned as stored, still
// scrambled.
std::uint16_t ScaleWordAt(const std::vector<std::uint8_t>& s, std::size_t block) {
    const std::size_t at = voq::kEncoderHeaderSize + block * voq::kBlockSize;
    return static_cast<std::uint16_t>((s[at] << 8) | s[at + 1]);
}

// ---- Tests ---------------------------------------------------------------------------------

TEST(VoqEncoder, StreamsMatchTheRulesAndDecodeToTheReconstruction) {
    const sondrel_test::Seed seed;
    struct Row {
        const char* name;
        std::size_t channels;
        std::uint32_t rate;
        Material m0, m1;
        std::size_t samples;
        const char* key;
    };
    // The lengths matter as much as the material: 640 and 32000 fill their frames exactly, the
    // others leave a partial one, and a single sample gives a frame that is almost all fill.
    const Row rows[] = {
        {"noise_mono_44100", 1, 44100, Material::kNoise, Material::kNoise, 3000, ""},
        {"noise_stereo_48000", 2, 48000, Material::kNoise, Material::kNoise, 3001, ""},
        {"sweep_stereo_32000", 2, 32000, Material::kSweep, Material::kSweep, 32000, ""},
        {"sweep_mono_22050_key", 1, 22050, Material::kSweep, Material::kSweep, 22050, "secret"},
        {"silence_stereo_key", 2, 44100, Material::kSilence, Material::kSilence, 1000, "abc"},
        {"square_stereo_saturates", 2, 44100, Material::kSquare, Material::kSquare, 2000, ""},
        {"clipped_mono_48000", 1, 48000, Material::kClipped, Material::kClipped, 4800, ""},
        {"constant_stereo", 2, 44100, Material::kConstant, Material::kConstant, 640, ""},
        {"silent_left_noisy_right_key", 2, 44100, Material::kSilence, Material::kNoise, 999,
         "the key string"},
        {"one_sample", 2, 44100, Material::kNoise, Material::kSweep, 1, "k3y"},
        {"33_samples", 1, 44100, Material::kSweep, Material::kSweep, 33, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Pcm pcm{Make(r.m0, r.samples, r.rate, seed.value())};
        // The next seed keeps two noise channels different, so exchanged channels would show up.
        if (r.channels == 2) pcm.push_back(Make(r.m1, r.samples, r.rate, seed.value() + 1));
        const ReferenceStream ref = ReferenceEncode(pcm, r.rate, voq::DeriveScrambleValues(r.key));
        // With the default shape an input ring holds 4096 bytes, or 2048 samples, so the longer
        // rows wrap it and need many turns.
        Rig rig(static_cast<int>(r.channels), {});
        rig.Queue(pcm);
        const std::vector<std::uint8_t> stream =
            rig.Encode(r.rate, static_cast<std::int32_t>(r.samples), r.key);
        ASSERT_EQ(stream.size(), ref.bytes.size());
        EXPECT_EQ(stream, ref.bytes);
        EXPECT_EQ(Decode(stream, r.key), ref.decoded);
        // The position counts whole frames: 33 samples end at 64.
        EXPECT_EQ(VOQQLE_GetPosition(rig.handle()),
                  static_cast<std::int64_t>(voq::FrameCount(r.samples) * 32));
    }
}

// The searched block as a BlockRule, at one width of the search.
template <voq::SearchWidth kWidth>
std::int32_t SearchedBlock(Coefficients k, std::int32_t* hist, const std::int16_t* s, std::uint8_t* codes,
                           std::int16_t* decoded) {
    // Narrowing loses nothing: the values are either 16-bit input samples or a reconstruction
    // already in 16-bit range.
    History h{static_cast<std::int16_t>(hist[0]), static_cast<std::int16_t>(hist[1])};
    const std::int32_t scale = voq::EncodeBlockSearched(k, h, s, codes, decoded, kWidth);
    hist[0] = h.h1;
    hist[1] = h.h2;
    return scale;
}

TEST(VoqEncoder, HighQualityStreamsFollowTheSameRules) {
    // The searched blocks (high and best quality) in the stream layout of the standard mode: the
    // same header (with the cutoff asked for), the same scramble rule and silent blocks stored
    // as 0; decoded, the stream gives the search's own reconstruction.
    const sondrel_test::Seed seed;
    for (const int quality : {VOQQLE_QUALITY_HIGH, VOQQLE_QUALITY_BEST}) {
        SCOPED_TRACE(quality == VOQQLE_QUALITY_BEST ? "best" : "high");
        const voq::SearchWidth width =
            quality == VOQQLE_QUALITY_BEST ? voq::SearchWidth::kWide : voq::SearchWidth::kHigh;
        // BlockRule is a plain function pointer and cannot carry a captured width, so each width
        // is its own instantiation.
        const BlockRule searched = width == voq::SearchWidth::kWide ? SearchedBlock<voq::SearchWidth::kWide>
                                                                    : SearchedBlock<voq::SearchWidth::kHigh>;
        struct Row {
            const char* name;
            std::size_t channels;
            std::uint32_t rate;
            Material m0, m1;
            std::size_t samples;
            const char* key;
            std::uint16_t cutoff;
        };
        // Cutoffs of 0 and 12000 beside 500 show that the setting reaches both the header and the
        // coefficients; if it reached just one of them, the bytes would differ.
        const Row rows[] = {
            {"noise_mono_44100", 1, 44100, Material::kNoise, Material::kNoise, 3000, "", 500},
            {"sweep_stereo_48000_key", 2, 48000, Material::kSweep, Material::kSweep, 9000, "secret", 500},
            {"silent_left_noisy_right_key", 2, 44100, Material::kSilence, Material::kNoise, 999,
             "the key string", 500},
            {"square_stereo_saturates", 2, 44100, Material::kSquare, Material::kSquare, 2000, "", 500},
            {"clipped_mono_cutoff_0", 1, 48000, Material::kClipped, Material::kClipped, 4800, "", 0},
            {"noise_stereo_cutoff_12000_key", 2, 32000, Material::kNoise, Material::kSweep, 3001, "k3y",
             12000},
            {"33_samples", 1, 44100, Material::kSweep, Material::kSweep, 33, "", 500},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            Pcm pcm{Make(r.m0, r.samples, r.rate, seed.value())};
            if (r.channels == 2) pcm.push_back(Make(r.m1, r.samples, r.rate, seed.value() + 1));
            const ReferenceStream ref =
                ReferenceEncode(pcm, r.rate, voq::DeriveScrambleValues(r.key), searched, r.cutoff);
            Rig rig(static_cast<int>(r.channels), {});
            ASSERT_TRUE(VOQQLE_SetQuality(rig.handle(), quality));
            ASSERT_TRUE(VOQQLE_SetCutoff(rig.handle(), r.cutoff));
            rig.Queue(pcm);
            const std::vector<std::uint8_t> stream =
                rig.Encode(r.rate, static_cast<std::int32_t>(r.samples), r.key);
            ASSERT_EQ(stream.size(), ref.bytes.size());
            EXPECT_EQ(stream, ref.bytes);
            EXPECT_EQ(Decode(stream, r.key), ref.decoded);
            // The search changed the blocks: the same stream in the standard mode differs.
            if (r.m0 != Material::kSilence) {
                // The standard reference uses the same cutoff, so the headers agree and a
                // difference must come from the blocks.
                EXPECT_NE(stream, ReferenceEncode(pcm, r.rate, voq::DeriveScrambleValues(r.key),
                                                  ReferenceBlock, r.cutoff)
                                      .bytes);
            }
        }
    }
    Rig rig(1, {});
    EXPECT_FALSE(VOQQLE_SetQuality(rig.handle(), 3));
    EXPECT_FALSE(VOQQLE_SetQuality(nullptr, VOQQLE_QUALITY_HIGH));
    EXPECT_FALSE(VOQQLE_SetCutoff(nullptr, 500));
}

TEST(VoqEncoder, PipeShapesDoNotChangeTheStream) {
    const sondrel_test::Seed seed;
    const Pcm pcm{Make(Material::kNoise, 5003, 44100, seed.value()),
                  Make(Material::kSweep, 5003, 44100, seed.value())};
    Rig plain(2, {});
    plain.Queue(pcm);
    // The default shape supplies the expected bytes, so the test shows independence from the
    // pipes; that the bytes are right is checked against the reference elsewhere.
    const std::vector<std::uint8_t> expected = plain.Encode(44100, 5003, "wrapkey");
    ASSERT_FALSE(expected.empty());
    struct Row {
        const char* name;
        PipeShape shape;
    };
    // A stereo frame takes 64 bytes from each input and gives 36. The tiny rings of 70 and 58
    // bytes thus hold one frame and a little more, 7 samples a turn need five turns for a frame,
    // and draining 5 bytes a turn needs eight.
    const Row rows[] = {
        // Without a mirror zone every chunk ends at the ring's end: frames, samples and
        // the header are cut in two.
        {"no_mirror_rings", {1000, 0, 998, 0}},
        {"odd_output_ring", {1000, 0, 1001, 0}},
        {"tiny_rings", {70, 0, 58, 0}},
        {"short_mirror", {1030, 6, 1030, 6}},
        {"trickling_input", {4096, 512, 4096, 512, 7, 1 << 20}},
        {"slow_drain_no_mirror", {4096, 0, 100, 0, 100000, 5}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig(2, r.shape);
        rig.Queue(pcm);
        EXPECT_EQ(rig.Encode(44100, 5003, "wrapkey"), expected);
    }
}

TEST(VoqEncoder, QuantiserMatchesTheRules) {
    // Every residual well beyond 16 bits, for the extreme largest residuals M (where the
    // thresholds crowd or run near the 16-bit limits) and a random spread between them.
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    std::vector<std::int32_t> ms;
    for (std::int32_t m = 0; m <= 16; ++m)
        ms.push_back(m);
    // 32768 is the top of the range, the magnitude of a residual clamped to -32768.
    for (std::int32_t m = 32760; m <= 32768; ++m)
        ms.push_back(m);
    for (std::int32_t m : {4681, 9362, 32767 / 7, 16384})
        ms.push_back(m); // products T * M that divide by 32767
    std::uniform_int_distribution<std::int32_t> any(17, 32759);
    for (int i = 0; i < 30; ++i)
        ms.push_back(any(rng));
    // The thresholds for every M: the smallest |r| whose scaled value reaches each magnitude.
    for (std::int32_t m = 0; m <= 32768; ++m) {
        // For each M the smallest residual that reaches magnitude j must satisfy a * f >= t and (a
        // - 1) * f < t. With M = 100 and j = 1, t is 2341 and f is 327.67: 8 gives 2621 and 7
        // gives 2293, so the threshold is 8. For M = 0 all seven thresholds are 1.
        const voq::BlockQuantiser q(m);
        const double f = m == 0 ? 32767.0 : 32767.0 / m;
        for (int j = 1; j <= 7; ++j) {
            // Solves the rounding rule for the scaled value: v + 2340 >= 4681 * j. As t is a whole
            // number, dropping the fraction of v first makes no difference to the comparison.
            const double t = 4681.0 * j - 2340;
            const std::int32_t a = q.threshold(j);
            if (a < 1 || static_cast<double>(a) * f < t || static_cast<double>(a - 1) * f >= t)
                FAIL() << "M " << m << ": the threshold of magnitude " << j << " is " << a;
        }
    }
    for (const std::int32_t m : ms) {
        const voq::BlockQuantiser q(m);
        const double f = m == 0 ? 32767.0 : 32767.0 / m;
        // Going past the 16-bit limits checks that the quantiser saturates large residuals as the
        // reference does.
        for (std::int32_t r = -40000; r <= 40000; ++r) {
            if (q.Code(r) != ReferenceCode(r, f)) {
                FAIL() << "M " << m << " residual " << r << ": " << q.Code(r) << " instead of "
                       << ReferenceCode(r, f);
            }
        }
    }
}

TEST(VoqEncoder, RandomBlocksMatchTheRules) {
    // Histories and samples anywhere in range, with amplitudes from tiny to beyond full
    // scale (which saturates), at the coefficients of several rates and cutoffs.
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    // A cutoff of 0 and a rate of 0 are included, so the kernels also meet the coefficients those
    // limits produce.
    const Coefficients coefficients[] = {
        voq::ComputeCoefficients(500, 44100), voq::ComputeCoefficients(500, 8000),
        voq::ComputeCoefficients(0, 44100), voq::ComputeCoefficients(500, 0)};
    std::uniform_int_distribution<int> full(-32768, 32767), shift(0, 15), pick(0, 3);
    for (int n = 0; n < 20000; ++n) {
        const Coefficients k = coefficients[pick(rng)];
        std::int16_t s[2][32];
        std::int32_t ref_hist[2][2];
        History hist[2];
        for (int c = 0; c < 2; ++c) {
            // The shift sets the amplitude around a random base. With 0 the offset reaches about
            // 65535 and most bases saturate; with 15 the shifted noise is 0 or -1, so samples are
            // the base or 2 below it.
            const int sh = shift(rng), base = full(rng);
            for (auto& v : s[c])
                v = static_cast<std::int16_t>(std::clamp(base + (full(rng) >> sh) * 2, -32768, 32767));
            ref_hist[c][0] = full(rng);
            // About a quarter of the histories have two equal entries, the state in which every
            // stream starts.
            ref_hist[c][1] = pick(rng) == 0 ? ref_hist[c][0] : full(rng);
            hist[c] = {static_cast<std::int16_t>(ref_hist[c][0]), static_cast<std::int16_t>(ref_hist[c][1])};
        }
        std::uint8_t want[2][16], got[2][16], pair[2][16];
        std::int16_t want_out[2][32], got_out[32];
        std::int32_t want_scale[2], pair_scale[2];
        // A copy taken now, because the pair encoder at the end moves hist itself on and the
        // single encoder needs the same starting point.
        History single = hist[0];
        // The trial kernels of four and (where the processor has it) sixteen lanes: lane l takes
        // the block (l ^ l >> 1) & 1, so that both blocks meet in both orders.
        const auto block_of = [](int l) { return (l ^ l >> 1) & 1; };
        // The mapping gives blocks 0, 1, 1, 0 for lanes 0 to 3 and repeats that for the rest. A
        // kernel that mixes up neighbouring lanes would therefore return the wrong block's result.
        History lane_hist[16];
        const std::int16_t* lane_samples[16];
        for (int l = 0; l < 16; ++l) {
            lane_hist[l] = hist[block_of(l)];
            lane_samples[l] = s[block_of(l)];
        }
        // Copied before the wide kernel runs, since that one updates lane_hist in place.
        History quad_hist[4] = {lane_hist[0], lane_hist[1], lane_hist[2], lane_hist[3]};
        // Distinct nonzero starting values show that the kernel adds to the sums and does not
        // overwrite them; the check below expects l + 1 on top of each error.
        std::int64_t quad_error[4] = {1, 2, 3, 4}; // added to
        voq::TrialBlocksQuad(k, quad_hist, lane_samples, quad_error);
        const bool octet = voq::HasTrialOctet();
        std::int64_t octet_error[16] = {};
        if (octet) voq::TrialBlocksOctetPair(k, lane_hist, lane_samples, octet_error);
        // The reference moves ref_hist on, so from here it holds the history after the block,
        // which all the kernels' results are compared with.
        for (int c = 0; c < 2; ++c)
            want_scale[c] = ReferenceBlock(k, ref_hist[c], s[c], want[c], want_out[c]);
        std::int64_t want_error[2] = {};
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 32; ++i) {
                // A difference can be as large as 65535, whose square no longer fits in 32 bits,
                // so the product is formed in 64.
                const std::int64_t e = s[c][i] - want_out[c][i];
                want_error[c] += e * e;
            }
        }
        for (int l = 0; l < 16; ++l) {
            SCOPED_TRACE("block " + std::to_string(n) + " lane " + std::to_string(l));
            const int c = block_of(l);
            if (l < 4) {
                ASSERT_EQ(quad_error[l], want_error[c] + l + 1);
                ASSERT_EQ(quad_hist[l].h1, ref_hist[c][0]);
                ASSERT_EQ(quad_hist[l].h2, ref_hist[c][1]);
            }
            // Without processor support the wide kernel was not called and its lanes hold no
            // results to compare.
            if (!octet) continue;
            ASSERT_EQ(octet_error[l], want_error[c]);
            ASSERT_EQ(lane_hist[l].h1, ref_hist[c][0]);
            ASSERT_EQ(lane_hist[l].h2, ref_hist[c][1]);
        }
        ASSERT_EQ(voq::EncodeBlock(k, single, s[0], got[0], got_out), want_scale[0]) << "block " << n;
        ASSERT_EQ(std::memcmp(got[0], want[0], 16), 0) << "block " << n;
        ASSERT_EQ(std::memcmp(got_out, want_out[0], sizeof got_out), 0) << "block " << n;
        ASSERT_EQ(single.h1, ref_hist[0][0]);
        ASSERT_EQ(single.h2, ref_hist[0][1]);
        std::int16_t pair_out[2][32];
        // One call encodes both channels. Each must come out as if encoded alone, in scale, codes,
        // reconstruction and history, although their amplitudes are unrelated.
        voq::EncodeBlockPair(k, hist[0], hist[1], s[0], s[1], pair[0], pair[1], pair_scale[0], pair_scale[1],
                             pair_out[0], pair_out[1]);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(pair_scale[c], want_scale[c]) << "block " << n << " channel " << c;
            ASSERT_EQ(std::memcmp(pair[c], want[c], 16), 0) << "block " << n << " channel " << c;
            ASSERT_EQ(std::memcmp(pair_out[c], want_out[c], sizeof pair_out[c]), 0)
                << "block " << n << " channel " << c;
            ASSERT_EQ(hist[c].h1, ref_hist[c][0]);
            ASSERT_EQ(hist[c].h2, ref_hist[c][1]);
        }
    }
}

TEST(VoqEncoder, BlockEdgeCases) {
    const Coefficients k = voq::ComputeCoefficients(500, 44100);
    struct Row {
        const char* name;
        History history;
        std::int16_t first, rest;
        std::int32_t scale;
    };
    const Row rows[] = {
        // Silence that equals the history: M = 0, scale 1.
        {"silence", {0, 0}, 0, 0, 1},
        // After 32767, -32768 leaves a residual clamped to -32768: 4682 is capped.
        {"residual_minus_32768", {32767, 32767}, -32768, -32768, 4096},
        // The two coefficients sum below 4096: a constant 1000 is predicted as 988, M = 12.
        {"constant_is_not_silent", {1000, 1000}, 1000, 1000, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::int16_t s[32];
        std::fill(s, s + 32, r.rest);
        s[0] = r.first;
        History h = r.history;
        std::uint8_t codes[16];
        std::int16_t recon[32];
        EXPECT_EQ(voq::EncodeBlock(k, h, s, codes, recon), r.scale);
        // Selects the silent row, the one with M = 0 that also stays at zero throughout; the other
        // rows are checked by their scale.
        if (r.scale == 1 && r.first == 0) {
            EXPECT_TRUE(std::all_of(codes, codes + 16, [](std::uint8_t b) { return b == 0; }));
        }
    }
}

TEST(VoqEncoder, StreamEdgeCases) {
    // 40 samples: two frames, position 64, the second frame 8 samples and 24 zeros.
    {
        Pcm pcm{Make(Material::kSweep, 40, 44100, 1), Make(Material::kNoise, 40, 44100, 2)};
        Rig rig(2, {});
        rig.Queue(pcm);
        const std::vector<std::uint8_t> s = rig.Encode(44100, 40);
        EXPECT_EQ(s.size(), voq::kEncoderHeaderSize + 2 * 2 * voq::kBlockSize + voq::kEndBlockSize);
        EXPECT_EQ(VOQQLE_GetPosition(rig.handle()), 64);
        // The count is the 40-byte header plus four blocks of 18. The end block is in the stream,
        // as the size above shows, but not in this count.
        EXPECT_EQ(VOQQLE_GetBytesWritten(rig.handle()), 40 + 72);
    }
    // Silence, scrambled: every scale word 0, the flag set.
    {
        Rig rig(2, {});
        rig.Queue({std::vector<std::int16_t>(320), std::vector<std::int16_t>(320)});
        const std::vector<std::uint8_t> s = rig.Encode(44100, 320, "silent key");
        // The flag tells that a key was set, even though no block in the stream makes use of it.
        EXPECT_EQ(s[voq::kOffFlags], voq::kFlagScrambled);
        // 320 samples are 10 frames of two blocks.
        for (std::size_t b = 0; b < 20; ++b)
            EXPECT_EQ(ScaleWordAt(s, b), 0) << "block " << b;
    }
    // Channel 0's block comes first in every frame.
    {
        Rig rig(2, {});
        rig.Queue({std::vector<std::int16_t>(64), Make(Material::kNoise, 64, 44100, 3)});
        const std::vector<std::uint8_t> s = rig.Encode(44100, 64);
        EXPECT_EQ(ScaleWordAt(s, 0), 0);
        EXPECT_NE(ScaleWordAt(s, 1), 0);
        EXPECT_EQ(ScaleWordAt(s, 2), 0);
        EXPECT_NE(ScaleWordAt(s, 3), 0);
    }
    // The square wave is clamped at both rails, not wrapped.
    {
        Pcm pcm{Make(Material::kSquare, 3200, 44100, 0)};
        Rig rig(1, {});
        rig.Queue(pcm);
        const std::vector<std::int16_t> d = Decode(rig.Encode(44100, 3200), "");
        // The decoded wave has to touch both rails; otherwise the check for wrapping below would
        // prove little.
        EXPECT_NE(std::find(d.begin(), d.end(), 32767), d.end());
        EXPECT_NE(std::find(d.begin(), d.end(), -32768), d.end());
        // Samples where the source flips are skipped, because a large step is right there. A jump
        // from rail to rail is 65535, well above the limit of 40000.
        for (std::size_t i = 1; i < d.size(); ++i) {
            // A wrap would jump from one rail straight to the other within a half period.
            if (pcm[0][i] == pcm[0][i - 1]) {
                EXPECT_LT(std::abs(d[i] - d[i - 1]), 40000) << i;
            }
        }
    }
}

TEST(VoqEncoder, ZeroSampleStreamIsHeaderAndEndBlock) {
    // Nothing in the inputs: the header cannot wait for a first sample that never comes.
    Rig rig(2, {});
    const std::vector<std::uint8_t> s = rig.Encode(44100, 0);
    ASSERT_EQ(s.size(), voq::kEncoderHeaderSize + voq::kEndBlockSize);
    EXPECT_EQ(VOQQLE_GetState(rig.handle()), VOQQLE_STATE_FINISHED);
    voq::ParsedHeader h;
    ASSERT_EQ(voq::ParseHeader(s, h), voq::HeaderStatus::kOk);
    EXPECT_EQ(h.fields.total_samples, 0u);
    EXPECT_EQ(h.fields.history[0][0], 0);
    // With no frames the end block follows the 40-byte header directly.
    EXPECT_EQ(s[40], 0x80);
    EXPECT_EQ(s[41], 0x01);
    EXPECT_TRUE(Decode(s, "").empty());
    // Samples that follow (the next stream's) are left where they are.
    rig.Queue({std::vector<std::int16_t>(10, 5), std::vector<std::int16_t>(10, 6)});
    const std::vector<std::uint8_t> empty_again = rig.Encode(44100, 0);
    EXPECT_EQ(empty_again, s);
    // Ten samples of two bytes: Feed put them into the ring, and an encoder told to expect no
    // samples must not take them.
    EXPECT_EQ(rig.InputBytes(0), 20);
}

// A loop changes only the header (the 64-byte form with its loop block, pointing at the frames
// that hold its two samples) and the end block (padding the stream to 2048 bytes): the frames
// and what they decode to stay those of the stream without it.
TEST(VoqEncoder, LoopedStreamsCarryTheLoopAndPadTheEnd) {
    const sondrel_test::Seed seed;
    struct Row {
        const char* name;
        int channels;
        std::int32_t samples;
        std::uint32_t start, end;
        PipeShape shape;
    };
    // The loop from 31 to 33 starts on the last sample of frame 0 and ends in frame 1, so the two
    // byte positions differ although it spans just two samples.
    const Row rows[] = {
        {"stereo_inner_loop", 2, 5000, 1000, 4000, {}},
        {"mono_whole_file", 1, 3001, 0, 3001, {}},
        {"loop_inside_one_frame_slow_drain", 2, 700, 31, 33, {4096, 512, 4096, 2048, 100000, 100}},
        // Two frames: the end block pads 1912 bytes, more than one drain takes.
        {"short_stereo", 2, 64, 0, 64, {4096, 512, 8192, 4096, 100000, 333}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Pcm pcm{Make(Material::kNoise, static_cast<std::size_t>(r.samples), 44100, seed.value())};
        if (r.channels == 2)
            pcm.push_back(Make(Material::kSweep, static_cast<std::size_t>(r.samples), 44100, 0));
        Rig plain_rig(r.channels, {});
        plain_rig.Queue(pcm);
        const std::vector<std::uint8_t> plain = plain_rig.Encode(44100, r.samples, "key");
        Rig rig(r.channels, r.shape);
        rig.Queue(pcm);
        ASSERT_TRUE(VOQQLE_SetLoop(rig.handle(), r.start, r.end));
        const std::vector<std::uint8_t> looped = rig.Encode(44100, r.samples, "key");

        // The length of the blocks alone, which both streams must share.
        const std::size_t data = plain.size() - voq::kEncoderHeaderSize - voq::kEndBlockSize;
        ASSERT_EQ(looped.size() % voq::kLoopedStreamAlign, 0u);
        ASSERT_GE(looped.size(), voq::kLoopedHeaderSize + data + voq::kEndBlockSize);
        // Together with the checks above this makes the padding minimal: the size is the first
        // multiple of the alignment that holds header, blocks and end block.
        EXPECT_LT(looped.size(),
                  voq::kLoopedHeaderSize + data + voq::kEndBlockSize + voq::kLoopedStreamAlign);
        // The headers differ in length, so the blocks are compared from the end of each. They can
        // be equal because the key is the same and the loop does not enter the scramble.
        EXPECT_TRUE(std::equal(plain.begin() + voq::kEncoderHeaderSize, plain.end() - voq::kEndBlockSize,
                               looped.begin() + voq::kLoopedHeaderSize));
        VoqLoopInfo loop;
        ASSERT_EQ(VOQ_GetLoopInfo(looped.data(), looped.size(), &loop), 0);
        EXPECT_EQ(loop.start_sample, r.start);
        EXPECT_EQ(loop.end_sample, r.end);
        const auto frame =
            static_cast<std::uint32_t>(voq::kBlockSize) * static_cast<std::uint32_t>(r.channels);
        // The byte positions are those of the whole frames holding the samples. In stereo a frame
        // is 36 bytes, so start 1000 is in frame 31 and gives 64 + 31 * 36 = 1180.
        EXPECT_EQ(loop.start_byte, voq::kLoopedHeaderSize + r.start / 32 * frame);
        EXPECT_EQ(loop.end_byte, voq::kLoopedHeaderSize + r.end / 32 * frame);
        EXPECT_EQ(Decode(looped, "key"), Decode(plain, "key"));

        // Cleared, the next stream is the plain one again.
        ASSERT_TRUE(VOQQLE_ClearLoop(rig.handle()));
        rig.Queue(pcm);
        EXPECT_EQ(rig.Encode(44100, r.samples, "key"), plain);
    }
    Rig rig(1, {});
    EXPECT_FALSE(VOQQLE_SetLoop(rig.handle(), 10, 10)) << "an empty loop";
    EXPECT_FALSE(VOQQLE_SetLoop(nullptr, 0, 10));
    // The loop is accepted while the length is not yet settled; whether it fits is decided at
    // arming, which refuses an end of 101 in a stream of 100 samples.
    ASSERT_TRUE(VOQQLE_SetLoop(rig.handle(), 0, 101));
    EXPECT_TRUE(VOQQLE_SetTotalSamples(rig.handle(), 100));
    EXPECT_FALSE(VOQQLE_Rearm(rig.handle())) << "a loop past the stream's end";
}

TEST(VoqEncoder, RearmRepeatsTheStreamAndRestartsTheScramble) {
    const sondrel_test::Seed seed;
    const Pcm phrase{Make(Material::kNoise, 1000, 44100, seed.value()),
                     Make(Material::kSweep, 1000, 44100, seed.value())};
    struct Row {
        const char* name;
        const char* key;
        bool key_again; // set the key at every arming, as the track encoder does
    };
    const Row rows[] = {
        {"plain", "", true}, {"key_each_arm", "phrase key", true}, {"key_once", "phrase key", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig(2, {});
        rig.Queue(phrase);
        // Both phrases are queued up front, so the first stream must stop at exactly its 1000
        // samples or the second would start in the wrong place.
        rig.Queue(phrase);
        const std::vector<std::uint8_t> first = rig.Encode(44100, 1000, r.key);
        // Without a new key the one set before stays; re-arming alone restarts its sequence.
        const std::vector<std::uint8_t> second = rig.Encode(44100, 1000, r.key, /*set_key=*/r.key_again);
        EXPECT_EQ(first, second);
        // Equal streams could still be equally wrong, so the first is also held against the
        // reference.
        EXPECT_EQ(first, ReferenceEncode(phrase, 44100, voq::DeriveScrambleValues(r.key)).bytes);
    }
}

// Runs both channels' work on the calling thread, second first: the handle's side-by-side
// path without a second thread.
void RunInTurn(void* /*context*/, void (*work)(void* argument, int channel), void* argument) {
    // Channel 1 goes first to show that the result does not depend on the order in which the
    // channels are done.
    work(argument, 1);
    work(argument, 0);
}

TEST(VoqEncoder, MeasuredStreamsSumTheirEnergies) {
    // What a measuring handle sums: the squares of the samples it was given and of those less
    // what its stream decodes to, over every channel, the fill of the last frame left out; a
    // handle that does not measure sums nothing and writes the same stream.
    const sondrel_test::Seed seed;
    struct Row {
        const char* name;
        std::size_t channels;
        Material m0, m1;
        std::size_t samples;
        int quality;
        bool runner;
        PipeShape shape;
    };
    // An input ring of 600 bytes holds 300 samples, which is not a whole number of frames, and 77
    // samples a turn do not line up with frames either.
    const PipeShape wraps{600, 200, 700, 300, 77, 333}; // frames cut by the rings' wraps
    const Row rows[] = {
        {"noise_stereo", 2, Material::kNoise, Material::kSweep, 5003, VOQQLE_QUALITY_STANDARD, false, {}},
        {"noise_mono_wraps", 1, Material::kNoise, Material::kNoise, 4001, VOQQLE_QUALITY_STANDARD, false,
         wraps},
        {"square_saturates",
         2,
         Material::kSquare,
         Material::kClipped,
         3000,
         VOQQLE_QUALITY_STANDARD,
         false,
         {}},
        {"33_samples", 2, Material::kSweep, Material::kNoise, 33, VOQQLE_QUALITY_STANDARD, false, {}},
        {"silence", 2, Material::kSilence, Material::kSilence, 2000, VOQQLE_QUALITY_STANDARD, false, {}},
        {"high_stereo_wraps", 2, Material::kNoise, Material::kSweep, 1001, VOQQLE_QUALITY_HIGH, false, wraps},
        {"high_stereo_beside", 2, Material::kSweep, Material::kNoise, 2003, VOQQLE_QUALITY_HIGH, true, {}},
        {"best_mono", 1, Material::kClipped, Material::kClipped, 999, VOQQLE_QUALITY_BEST, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Pcm pcm{Make(r.m0, r.samples, 44100, seed.value())};
        if (r.channels == 2) pcm.push_back(Make(r.m1, r.samples, 44100, seed.value() + 1));
        std::vector<std::uint8_t> streams[2];
        for (const bool measure : {false, true}) {
            Rig rig(static_cast<int>(r.channels), r.shape);
            ASSERT_TRUE(VOQQLE_SetQuality(rig.handle(), r.quality));
            if (r.runner) {
                ASSERT_TRUE(VOQQLE_SetChannelRunner(rig.handle(), RunInTurn, nullptr));
            }
            ASSERT_TRUE(VOQQLE_SetMeasure(rig.handle(), measure));
            // Twice: each arming starts the sums again.
            rig.Queue(pcm);
            rig.Queue(pcm);
            (void)rig.Encode(44100, static_cast<std::int32_t>(r.samples));
            // The second stream carries the same samples as the first. Had the sums not restarted
            // at arming, they would come out at twice the expected values.
            streams[measure ? 1 : 0] = rig.Encode(44100, static_cast<std::int32_t>(r.samples));
            const voq::CodingEnergy energy = VOQQLE_GetEnergy(rig.handle());
            if (!measure) {
                EXPECT_EQ(energy.signal, 0);
                EXPECT_EQ(energy.error, 0);
                continue;
            }
            const std::vector<std::int16_t> decoded = Decode(streams[1], "");
            ASSERT_EQ(decoded.size(), r.samples * r.channels);
            // Every term is a whole number of at most 65535 squared, and some 10000 of them stay
            // far below 2^53. The sums are therefore exact in a double whatever the order of
            // adding, and can be compared for equality.
            double signal = 0;
            double error = 0;
            // Stops at the real sample count, so the zeros that fill the last frame add nothing to
            // either sum.
            for (std::size_t i = 0; i < r.samples; ++i) {
                for (std::size_t c = 0; c < r.channels; ++c) {
                    const double x = pcm[c][i];
                    const double d = x - decoded[i * r.channels + c];
                    signal += x * x;
                    error += d * d;
                }
            }
            EXPECT_EQ(energy.signal, signal);
            EXPECT_EQ(energy.error, error);
        }
        EXPECT_EQ(streams[0], streams[1]);
    }
    EXPECT_FALSE(VOQQLE_SetMeasure(nullptr, true));
    EXPECT_EQ(VOQQLE_GetEnergy(nullptr).signal, 0);
}

TEST(VoqEncoder, HandlesAndSetters) {
    QLRBF_Init();
    std::vector<std::uint8_t> mem(256 + 16);
    QlPipe* pipe = QLRBF_Create(mem.data(), 256, 16);
    EXPECT_EQ(VOQQLE_Create(1, pipe, nullptr, pipe), nullptr) << "before the library is initialised";
    VOQQLE_Init();
    // The second call raises a count that the two finishes at the end have to undo.
    VOQQLE_Init();
    std::vector<VoqqleHandle*> taken;
    // Takes every record of the fixed table, so that the next create has none left to give. One
    // pipe can serve as input and output of all of them because nothing is executed here.
    for (int i = 0; i < VOQQLE_HANDLES; ++i) {
        taken.push_back(VOQQLE_Create(1, pipe, nullptr, pipe));
        ASSERT_NE(taken.back(), nullptr) << i;
    }
    EXPECT_EQ(VOQQLE_Create(1, pipe, nullptr, pipe), nullptr) << "33rd handle";
    VOQQLE_Destroy(taken[5]);
    // A destroyed handle still points at its record in the table, so asking for its state is
    // defined; it just no longer answers to arming.
    EXPECT_EQ(VOQQLE_GetState(taken[5]), VOQQLE_STATE_CREATED);
    EXPECT_FALSE(VOQQLE_Rearm(taken[5])) << "destroyed";
    EXPECT_EQ(VOQQLE_Create(2, pipe, pipe, pipe), taken[5]) << "the first free record";

    VoqqleHandle* h = taken[0];
    struct Row {
        const char* name;
        bool result;
        bool expected;
    };
    // The calls run while this array is being initialised, from top to bottom; the loop below
    // merely compares the stored results.
    const Row rows[] = {
        {"bits_4", VOQQLE_SetBitsPerSample(h, 4), true},
        {"bits_8", VOQQLE_SetBitsPerSample(h, 8), false},
        {"channels_3", VOQQLE_SetChannels(h, 3), false},
        {"stereo_without_second_input", VOQQLE_SetChannels(h, 2), false},
        {"stereo_handle_to_mono", VOQQLE_SetChannels(taken[5], 1), true},
        {"negative_total", VOQQLE_SetTotalSamples(h, -1), false},
        {"null_handle", VOQQLE_SetSampleRate(nullptr, 48000), false},
        {"foreign_pointer", VOQQLE_Rearm(reinterpret_cast<VoqqleHandle*>(mem.data())), false},
        {"create_channels_0", VOQQLE_Create(0, pipe, pipe, pipe) != nullptr, false},
        {"create_stereo_one_input", VOQQLE_Create(2, pipe, nullptr, pipe) != nullptr, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.result, r.expected) << r.name;

    VOQQLE_Finish();
    EXPECT_EQ(VOQQLE_GetState(h), VOQQLE_STATE_CREATED);
    // The first finish lowers the count and leaves the handles usable. The setters above have not
    // armed this one, so it is still in the created state until now.
    EXPECT_TRUE(VOQQLE_Rearm(h)) << "one initialise still counts";
    VOQQLE_Finish();
    EXPECT_FALSE(VOQQLE_Rearm(h)) << "the last finish clears the table";
    // The pipe outlives every handle that refers to it: the table was cleared by the last finish.
    QL_Destroy(pipe);
    QLRBF_Finish();
}

} // namespace
