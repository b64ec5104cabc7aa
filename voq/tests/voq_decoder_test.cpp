// Decoding of blocks and whole streams: the prediction rule, clamping, history carried
// per channel, the sample count limit, scramble restore and incremental input.
#include "voq/voq_decoder.h"

#include "tests/support/test_seed.h"
#include "tests/support/voq_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace voq {
namespace {

// Packs 32 codes (-8..7) into 16 bytes, the earlier sample in the high nibble.
std::vector<std::uint8_t> Pack(const std::vector<int>& codes) {
    std::vector<std::uint8_t> out(kBlockCodeBytes, 0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The mask keeps the low four bits of the two's complement value: 3 and -2 become 3 and 14
        // and share the byte 0x3E.
        const auto nibble = static_cast<std::uint8_t>(codes[i] & 0x0F);
        out[i / 2] |= i % 2 == 0 ? static_cast<std::uint8_t>(nibble << 4) : nibble;
    }
    return out;
}

// One channel's block before scrambling. The scale word is one less than the scale it stands for,
// so 3 decodes with scale 4; codes holds the 16 bytes that Pack returns.
struct Block {
    std::uint16_t scale_word;
    std::vector<std::uint8_t> codes;
};

// A stream of frames (one Block per channel each), scrambled with `key` when it is not zero.
std::vector<std::uint8_t> MakeStream(const HeaderFields& h, const std::vector<std::vector<Block>>& frames,
                                     const ScrambleValues& key = {}) {
    // A copy takes the flag, so a test can write the same header both plain and scrambled.
    HeaderFields fields = h;
    if (!key.IsZero()) fields.flags |= kFlagScrambled;
    ScrambleSequence seq(key);
    return voq_test::WriteStream(
        fields,
        [&](std::uint64_t frame, unsigned channel, std::uint8_t* block) {
            const Block& b = frames[frame].at(channel);
            // The value is drawn before the silence check because a silent block uses one up too.
            // Both channels share the one sequence, in the order the blocks are stored.
            const std::uint16_t v = seq.Next();
            const bool silent =
                std::all_of(b.codes.begin(), b.codes.end(), [](std::uint8_t c) { return c == 0; });
            // A silent block is stored with word 0, unscrambled. Its scale has no effect on the
            // output, since each code it would multiply is zero.
            WriteBlock(block, silent ? 0 : static_cast<std::uint16_t>(b.scale_word ^ v), b.codes.data());
        },
        {.frames = static_cast<std::int64_t>(frames.size())});
}

// Decodes a stream in a single call and returns interleaved samples. The output has room for 65536
// of them, so a test with a longer stream would need a larger buffer or repeated calls. Either out
// pointer may be null.
std::vector<std::int16_t> DecodeAll(const std::vector<std::uint8_t>& stream, const ScrambleValues& key,
                                    DecodeStatus* status = nullptr, std::size_t* consumed = nullptr) {
    StreamDecoder dec(key);
    std::vector<std::int16_t> pcm(1 << 16);
    const DecodeResult r = dec.Decode(stream, pcm);
    // r.frames counts samples per channel, so 100 stereo frames make 200 values. The header's
    // channel count is read only after the header has been parsed.
    pcm.resize(r.frames * (dec.header_done() ? dec.header().fields.channels : 1));
    if (status) *status = r.status;
    if (consumed) *consumed = r.consumed;
    return pcm;
}

TEST(VoqBlockDecode, PredictionAndClamping) {
    struct Row {
        const char* name;
        History history;
        std::int32_t scale;
        int code0, code1;
        std::int16_t out0, out1;
    };
    const Coefficients k{7334, -3283};
    // In the high clamping row the prediction alone is in range: 32767 * (7334 - 3283) >> 12 is
    // 32407, and 7 * 4096 lifts it to 61079. In the negative row the second output is (7334 * -2 +
    // 3283) >> 12, or -11385 >> 12, which floors to -3.
    const Row rows[] = {
        // (7334*1000 - 3283*1000) >> 12 = 989, + 7*10; then (7334*1059 - 3283*1000) >> 12 = 1094, - 8*10
        {"worked", {1000, 1000}, 10, 7, -8, 1059, 1014},
        // the sum is shifted arithmetically: -7334 >> 12 is -2, not -1
        {"negative_shift_floors", {-1, 0}, 1, 0, 0, -2, -3},
        {"clamps_high", {32767, 32767}, 4096, 7, 7, 32767, 32767},
        {"clamps_low", {-32768, -32768}, 4096, -8, -8, -32768, -32768},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int> codes(32, 0);
        codes[0] = r.code0;
        codes[1] = r.code1;
        History h = r.history;
        std::int16_t out[32];
        DecodeBlockCodes(Pack(codes).data(), r.scale, k, h, out);
        EXPECT_EQ(out[0], r.out0);
        EXPECT_EQ(out[1], r.out1);
        // The history must come back holding the block's last two outputs, the newest first,
        // because the next block of the channel predicts from them.
        EXPECT_EQ(h.h1, out[31]);
        EXPECT_EQ(h.h2, out[30]);
    }
    // The scale is the word's low 13 bits plus one, so it runs from 1 to 8192 and is never zero.
    EXPECT_EQ(ScaleFromWord(0), 1);
    EXPECT_EQ(ScaleFromWord(0x0FFF), 4096);
    EXPECT_EQ(ScaleFromWord(0x7FFF), 0x2000); // only 13 bits carry the scale
}

TEST(VoqStreamDecode, ThirtyThreeSamplesGiveTwoFramesAndStopAtTheTotal) {
    HeaderFields h;
    h.channels = 1;
    h.total_samples = 33;
    h.history[0][0] = h.history[0][1] = 500;
    std::vector<int> ramp(32);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int>(i % 16) - 8;
    // Sample 33 needs a second frame, of which the other 31 samples are dropped. The words 3 and 5
    // mean scales 4 and 6, the ones used in the decoding by hand below.
    auto stream = MakeStream(h, {{{3, Pack(ramp)}}, {{5, Pack(ramp)}}});
    const std::size_t stream_size = stream.size();
    // A 40-byte header, two mono blocks of 18 bytes each and an end block of 18.
    ASSERT_EQ(stream_size, 40u + 36 + 18);
    stream.push_back(0x80); // the next stream's first byte is not consumed

    DecodeStatus status;
    std::size_t consumed;
    const auto pcm = DecodeAll(stream, {}, &status, &consumed);
    EXPECT_EQ(status, DecodeStatus::kFinished);
    EXPECT_EQ(consumed, stream_size);
    ASSERT_EQ(pcm.size(), 33u);

    // The same blocks decoded by hand, from the header's history.
    History hist{500, 500};
    // These must equal the cutoff and sample rate that h was left with, or the comparison fails.
    const Coefficients k = ComputeCoefficients(500, 44100);
    std::int16_t first[32], second[32];
    DecodeBlockCodes(Pack(ramp).data(), 4, k, hist, first);
    // hist goes on from the first block; starting again from the header's history would give other
    // samples.
    DecodeBlockCodes(Pack(ramp).data(), 6, k, hist, second);
    EXPECT_EQ(std::vector<std::int16_t>(pcm.begin(), pcm.begin() + 32),
              std::vector<std::int16_t>(first, first + 32));
    EXPECT_EQ(pcm[32], second[0]);
}

TEST(VoqStreamDecode, StereoBlocksKeepTheirOwnHistory) {
    HeaderFields h;
    h.channels = 2;
    h.total_samples = 64;
    h.history[0][0] = h.history[0][1] = 1000;
    h.history[1][0] = h.history[1][1] = -1000;
    std::vector<int> up(32, 3), down(32, -2);
    // The channels swap codes in the second frame but keep their own scales, 10 and 3. With
    // opposite starting histories as well, a decoder that mixed up the channels' state would give
    // different samples.
    const auto stream = MakeStream(h, {{{9, Pack(up)}, {2, Pack(down)}}, {{9, Pack(down)}, {2, Pack(up)}}});
    const auto pcm = DecodeAll(stream, {});
    ASSERT_EQ(pcm.size(), 128u);

    const Coefficients k = ComputeCoefficients(500, 44100);
    History left{1000, 1000}, right{-1000, -1000};
    std::int16_t l[64], r[64];
    DecodeBlockCodes(Pack(up).data(), 10, k, left, l);
    DecodeBlockCodes(Pack(down).data(), 10, k, left, l + 32);
    DecodeBlockCodes(Pack(down).data(), 3, k, right, r);
    DecodeBlockCodes(Pack(up).data(), 3, k, right, r + 32);
    for (std::size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(pcm[2 * i], l[i]) << i;
        ASSERT_EQ(pcm[2 * i + 1], r[i]) << i;
    }
}

TEST(VoqStreamDecode, ScrambledStreamRestoresWithItsValues) {
    std::mt19937 rng(1234);
    // Words up to 4095 leave the top bit clear, so none of these blocks can be taken for the end
    // block.
    std::uniform_int_distribution<int> code(-8, 7), scale(0, 4095);
    HeaderFields h;
    h.channels = 2;
    h.total_samples = 32 * 20;
    std::vector<std::vector<Block>> frames;
    for (int f = 0; f < 20; ++f) {
        std::vector<Block> frame;
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<int> c(32, 0);
            if (f % 5 != 2) // every fifth frame is silent: stored with scale word 0
                for (int& x : c)
                    x = code(rng);
            frame.push_back({static_cast<std::uint16_t>(scale(rng)), Pack(c)});
        }
        frames.push_back(frame);
    }
    const ScrambleValues key{0x1357, 0x4A3B, 0x0101};
    const auto plain = MakeStream(h, frames);
    const auto scrambled = MakeStream(h, frames, key);
    ASSERT_NE(plain, scrambled);
    // Two frames of two 18-byte blocks follow the 40-byte header, which puts the first block of
    // frame 2 at byte 112.
    EXPECT_EQ(ReadBe16(scrambled.data() + 40 + 2 * 18 * 2), 0) << "silent block of frame 2 is stored as 0";

    DecodeStatus status;
    const auto expected = DecodeAll(plain, {}, &status);
    ASSERT_EQ(status, DecodeStatus::kFinished);
    // Equality beyond frame 2 needs the decoder to step its sequence through silent blocks too;
    // otherwise the words after them would be restored with the wrong values.
    EXPECT_EQ(DecodeAll(scrambled, key, &status), expected);
    EXPECT_EQ(status, DecodeStatus::kFinished);
    // Values given for a stream that is not scrambled are not applied.
    EXPECT_EQ(DecodeAll(plain, key), expected);
    // A scrambled stream without a key has to be reported, not decoded into noise.
    DecodeAll(scrambled, {}, &status);
    EXPECT_EQ(status, DecodeStatus::kKeyRequired);
}

TEST(VoqStreamDecode, IncrementalInputAndOutput) {
    HeaderFields h;
    h.channels = 2;
    h.total_samples = 100;
    h.has_loop = true; // 64-byte header, end block up to the next sector
    std::vector<int> c(32);
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<int>((i * 5) % 16) - 8;
    std::vector<std::vector<Block>> frames(4, std::vector<Block>{{40, Pack(c)}, {70, Pack(c)}});
    const auto stream = MakeStream(h, frames);
    // The header and four frames of 36 bytes take 64 + 144 = 208 bytes; the end block fills the
    // other 1840.
    ASSERT_EQ(stream.size(), 2048u);
    const auto whole = DecodeAll(stream, {});
    ASSERT_EQ(whole.size(), 200u);

    // Bytes arrive 97 at a time and the output has room for 40 frames at a time.
    StreamDecoder dec;
    std::vector<std::uint8_t> pending;
    std::vector<std::int16_t> got;
    std::int16_t room[80];
    DecodeResult r;
    std::size_t fed = 0;
    int output_full = 0;
    do {
        // After kOutputFull the bytes already pending are offered again with the room emptied; new
        // bytes are added only when the decoder has run out.
        if (r.status != DecodeStatus::kOutputFull) {
            // Stops the loop if the decoder still asks for input after the whole stream has been
            // given.
            ASSERT_LT(fed, stream.size());
            const std::size_t n = std::min<std::size_t>(97, stream.size() - fed);
            pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                           stream.begin() + static_cast<std::ptrdiff_t>(fed + n));
            fed += n;
        }
        r = dec.Decode(pending, room);
        if (r.status == DecodeStatus::kOutputFull) ++output_full;
        // Bytes that were not consumed stay at the front, so a block cut by the 97-byte pieces is
        // completed by the next one.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        got.insert(got.end(), room, room + r.frames * 2);
        if (r.status == DecodeStatus::kNeedInput) {
            // A caller that gathers bytes_needed() bytes before trying again would make no
            // progress if that number were already pending.
            EXPECT_GT(dec.bytes_needed(), pending.size());
        }
    } while (r.status == DecodeStatus::kNeedInput || r.status == DecodeStatus::kOutputFull);
    EXPECT_EQ(r.status, DecodeStatus::kFinished);
    EXPECT_EQ(fed, stream.size());
    EXPECT_TRUE(pending.empty());
    // Makes sure the full-output path was really taken. The first two pieces, 194 bytes, already
    // hold the header and three whole frames, 96 samples per channel against room for 40.
    EXPECT_GT(output_full, 0);
    EXPECT_EQ(got, whole);
}

TEST(VoqStreamDecode, RejectsWhatItCannotDecode) {
    HeaderFields h;
    auto stream = MakeStream(h, {});
    struct Row {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
        DecodeStatus status;
    };
    const Row rows[] = {
        {"not_voq", 0, 0x12, DecodeStatus::kNotVoq},
        {"other_codec", kOffEncodingType, 5, DecodeStatus::kUnsupported},
        {"three_channels", kOffChannels, 3, DecodeStatus::kUnsupported},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto bad = stream;
        bad[r.offset] = r.value;
        // Each row needs a new decoder, since the error of the row before would otherwise stick.
        StreamDecoder dec;
        std::int16_t out[64];
        EXPECT_EQ(dec.Decode(bad, out).status, r.status);
        EXPECT_EQ(dec.Decode(stream, out).status, r.status) << "errors are sticky";
    }
    // An empty stream: a header followed directly by its end block.
    DecodeStatus status;
    EXPECT_TRUE(DecodeAll(stream, {}, &status).empty());
    EXPECT_EQ(status, DecodeStatus::kFinished);
}

// The decoding rule as written, one channel at a time and sample by sample: the oracle for
// the decoder's faster loops.
std::vector<std::int16_t> DecodeByTheRule(const std::vector<std::uint8_t>& stream,
                                          const ScrambleValues& key) {
    ParsedHeader parsed;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // vector.
    EXPECT_EQ(ParseHeader(stream, parsed), HeaderStatus::kOk);
    const HeaderFields& h = parsed.fields;
    const Coefficients k = ComputeCoefficients(h.cutoff, h.sample_rate);
    const bool scrambled = (h.flags & kFlagScrambled) != 0;
    ScrambleSequence seq(key);
    std::int32_t hist[2][2];
    for (int ch = 0; ch < 2; ++ch) {
        // Before version 4 the prediction starts from zero, whatever the header's history fields
        // hold.
        hist[ch][0] = h.version >= kVersion4 ? h.history[ch][0] : 0;
        hist[ch][1] = h.version >= kVersion4 ? h.history[ch][1] : 0;
    }
    std::vector<std::int16_t> out;
    std::size_t pos = parsed.header_size;
    // Only an end block's word leaves this loop; the sample total limits what is output, not what
    // is read. The stream must therefore contain an end block.
    for (std::uint64_t frame = 0;; ++frame) {
        std::int16_t pcm[2][kSamplesPerBlock];
        for (std::size_t ch = 0; ch < h.channels; ++ch, pos += kBlockSize) {
            std::uint16_t word = ReadBe16(&stream[pos]);
            // The end mark is tested on the word as stored, before restoring, and draws no value
            // from the sequence.
            if (word & 0x8000) return out;
            if (scrambled) word ^= seq.Next();
            const std::int32_t scale = (word & 0x1FFF) + 1;
            for (std::size_t i = 0; i < kSamplesPerBlock; ++i) {
                const unsigned byte = stream[pos + 2 + i / 2];
                const unsigned nibble = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
                // Nibbles 8 to 15 stand for -8 to -1, so 14 becomes -2.
                const std::int32_t code =
                    nibble < 8 ? static_cast<std::int32_t>(nibble) : static_cast<std::int32_t>(nibble) - 16;
                const std::int32_t prediction = (k.c1 * hist[ch][0] + k.c2 * hist[ch][1]) >> 12;
                // The clamped value is what enters the history, so clipping also shapes the
                // predictions that follow.
                const std::int32_t v = std::clamp<std::int32_t>(prediction + code * scale, -32768, 32767);
                // The older slot must be filled first; in the other order both would hold the new
                // sample.
                hist[ch][1] = hist[ch][0];
                hist[ch][0] = v;
                pcm[ch][i] = static_cast<std::int16_t>(v);
            }
        }
        // With a total of 33, frame 1 passes only i = 0, as 32 + 1 is no longer below the total.
        for (std::size_t i = 0; i < kSamplesPerBlock && frame * kSamplesPerBlock + i < h.total_samples; ++i)
            for (std::size_t ch = 0; ch < h.channels; ++ch)
                out.push_back(pcm[ch][i]);
    }
}

TEST(VoqStreamDecode, RandomStreamsDecodeAsTheRuleSaysOneChannelAtATime) {
    const sondrel_test::Seed seed;
    std::mt19937 rng(seed.value());
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HeaderFields h;
        h.channels = static_cast<std::uint8_t>(pick(1, 2));
        h.version = pick(0, 3) == 0 ? kVersion3 : kVersion4;
        h.total_samples = static_cast<std::uint32_t>(pick(0, 40 * 32));
        // Rates and cutoffs across their ranges move both coefficients, the extremes included.
        const int rate_choice = pick(0, 3);
        h.sample_rate = rate_choice == 0   ? 44100
                        : rate_choice == 1 ? 8000
                                           : static_cast<std::uint32_t>(pick(1, 200000));
        h.cutoff = pick(0, 3) == 0 ? kDefaultCutoff : static_cast<std::uint16_t>(pick(0, 65535));
        for (auto& ch : h.history)
            for (auto& v : ch)
                v = static_cast<std::int16_t>(pick(-32768, 32767));
        const bool scramble = pick(0, 3) == 0;
        const ScrambleValues key{static_cast<std::uint16_t>(pick(1, 65535)),
                                 static_cast<std::uint16_t>(pick(0, 65535)),
                                 static_cast<std::uint16_t>(pick(0, 65535))};
        // The blocks below are not scrambled to match the flag. Both decoders restore the same raw
        // words with the same key, so their outputs must agree whatever scales result.
        if (scramble) h.flags = kFlagScrambled;
        // Quiet blocks that never clamp, loud ones that clamp often, and silent ones; a
        // quarter of the streams end early, before the frames their total needs.
        const auto frames = static_cast<int>(FrameCount(h.total_samples));
        // A total of 100 needs four frames; if only two are written, 64 samples per channel must
        // come out and the status must still be kFinished.
        const int written = pick(0, 3) == 0 ? pick(0, frames) : frames;
        const std::vector<std::uint8_t> stream = voq_test::WriteStream(
            h,
            [&](std::uint64_t, unsigned, std::uint8_t* block) {
                const int kind = pick(0, 5);
                // Loud blocks get scales of 2049 to 8192, and 0x7FFF also means 8192 as its upper
                // bits are ignored; quiet ones get 1 to 41. Each word stays below 0x8000, so none
                // ends the stream by accident.
                const int scale_word = kind == 0 ? pick(0x0800, 0x1FFF) : kind == 1 ? 0x7FFF : pick(0, 40);
                WriteBe16(block, static_cast<std::uint16_t>(scale_word));
                if (kind != 2)
                    for (std::size_t j = 0; j < kBlockCodeBytes; ++j)
                        block[kBlockOffCodes + j] = static_cast<std::uint8_t>(pick(0, 255));
            },
            {.frames = written});

        DecodeStatus status;
        const auto got = DecodeAll(stream, scramble ? key : ScrambleValues{}, &status);
        ASSERT_EQ(status, DecodeStatus::kFinished);
        const auto expected = DecodeByTheRule(stream, key);
        // The sizes must match first, as the loop indexes both vectors by the length of one.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], expected[i]) << "sample " << i / h.channels << " of channel " << i % h.channels
                                           << " of " << int{h.channels};
        }
    }
}

} // namespace
} // namespace voq
