// Files written by another program, checked against that program's own decoding of the same file:
// 8- and 16-bit files must match exactly; wider ones must give the upper 16 bits of sox's full-width
// output (the reader truncates where sox would round). Dither is off on both sides (-D).
#include <gtest/gtest.h>

#include <cstring>

#include "audio_input/audio_file.h"
#include "test_files.h"

namespace audio_input {
namespace {

using testing::TempDir;

// One file for sox to generate; `bits` is the sample width stored in the file, not the width of
// the decoding it is compared with.
struct SoxCase {
    const char* type; // file type for sox
    int rate, channels, bits;
    double seconds;
};

TEST(SoxFiles, FramesMatchWhatSoxDecodes) {
    ASSERT_EQ(testing::Run("sox --version > /dev/null 2>&1"), 0) << "sox is missing: run the README's set-up";
    const SoxCase cases[] = {
        {"wav", 8000, 1, 8, 0.3},    {"wav", 11025, 2, 8, 0.3},   {"wav", 22050, 3, 8, 0.3},
        {"wav", 44100, 1, 16, 0.3},  {"wav", 44100, 2, 16, 0.3},  {"wav", 48000, 3, 16, 0.3},
        {"wav", 96000, 1, 24, 0.3},  {"wav", 32000, 2, 24, 0.3},  {"wav", 96000, 3, 24, 2.0},
        {"wav", 8000, 1, 32, 0.3},   {"wav", 44100, 2, 32, 0.3},  {"wav", 16000, 3, 32, 0.3},
        {"aiff", 8000, 1, 8, 0.3},   {"aiff", 22050, 2, 8, 0.3},  {"aiff", 44100, 3, 8, 0.3},
        {"aiff", 22050, 1, 16, 0.3}, {"aiff", 44100, 2, 16, 3.0}, {"aiff", 96000, 3, 16, 0.3},
        {"aiff", 48000, 1, 24, 0.3}, {"aiff", 96000, 2, 24, 0.3}, {"aiff", 8000, 3, 24, 0.3},
        {"aiff", 11025, 1, 32, 0.3}, {"aiff", 32000, 2, 32, 0.3}, {"aiff", 96000, 3, 32, 0.3},
    };
    // Indexed by channel, so a case can have at most three channels. Different signals make
    // swapped or repeated channels show up as mismatches.
    const char* signals[] = {"whitenoise", "sine 441", "sawtooth 97"};
    TempDir dir;
    for (const SoxCase& c : cases) {
        const std::string name = std::string(c.type) + " " + std::to_string(c.rate) + " Hz, " +
                                 std::to_string(c.channels) + " ch, " + std::to_string(c.bits) + " bit";
        SCOPED_TRACE(name);
        const std::string path = dir.File(std::string("in.") + c.type);
        const std::string raw = dir.File("out.raw");
        std::string synth;
        for (int ch = 0; ch < c.channels; ++ch)
            synth += std::string(" ") + signals[ch];
        // 8-bit files are decoded to 16 bits, the width the reader delivers. 24-bit files are
        // decoded to 32 bits, so that sox has nothing to round away.
        const int decoded_bits = c.bits <= 16 ? 16 : 32;
        // -n stands for no input file, so the audio comes from synth, with one signal per channel.
        // The -b after it applies to the output file. The volume of 0.95 keeps the peaks below
        // full scale.
        ASSERT_EQ(testing::Run("sox -V1 -D -r " + std::to_string(c.rate) + " -c " +
                               std::to_string(c.channels) + " -n -b " + std::to_string(c.bits) + " '" + path +
                               "' synth " + std::to_string(c.seconds) + synth + " vol 0.95"),
                  0);
        // Raw output has no header, so the file size alone gives the frame count. -L fixes
        // little-endian order, which expected() relies on, also for the big-endian AIFF samples.
        ASSERT_EQ(testing::Run("sox -V1 -D '" + path + "' -t raw -e signed -b " +
                               std::to_string(decoded_bits) + " -L '" + raw + "'"),
                  0);
        const std::vector<uint8_t> bytes = testing::ReadFile(raw);
        const auto sample_bytes = static_cast<size_t>(decoded_bits / 8);
        const auto channel_count = static_cast<size_t>(c.channels);
        // A stereo 24-bit file decodes to 4 bytes per sample, thus 8 bytes per frame.
        const size_t frames = bytes.size() / sample_bytes / channel_count;
        // The last two bytes of a little-endian sample are its upper 16 bits. The 32-bit sample
        // 0x12345678 is stored as 78 56 34 12, so p[2] and p[3] give 0x1234. For 16-bit samples
        // the same indexes cover the whole sample.
        auto expected = [&](size_t frame, size_t channel) -> int16_t {
            const uint8_t* p = bytes.data() + (frame * channel_count + channel) * sample_bytes;
            return static_cast<int16_t>(p[sample_bytes - 2] | p[sample_bytes - 1] << 8);
        };

        OpenError error;
        auto file = AudioFile::Open(path, &error);
        ASSERT_NE(file, nullptr) << error.message;
        EXPECT_EQ(file->Kind(), std::string(c.type) == "wav" ? FileKind::kWave : FileKind::kAiff);
        EXPECT_EQ(file->SampleRate(), c.rate);
        EXPECT_EQ(file->Channels(), c.channels);
        EXPECT_EQ(file->BitsPerSample(), c.bits);
        // Fatal on a mismatch, because the buffer and the read below are sized from sox's frame
        // count.
        ASSERT_EQ(file->TotalFrames(), static_cast<int64_t>(frames));

        // `got` is interleaved by the output channel count and `expected` by the file's own count.
        // The two may differ, as long as output channel `ch` is the file's channel `ch`.
        const auto out = static_cast<size_t>(file->OutputChannels());
        std::vector<int16_t> got(frames * out);
        ASSERT_TRUE(file->ReadFrames(got.data(), frames)) << file->Error();
        size_t mismatches = 0;
        for (size_t i = 0; i < frames; ++i) {
            for (size_t ch = 0; ch < out; ++ch) {
                // The count goes up just for unequal samples, since && skips the right side
                // otherwise. The first five are printed, and the rest are counted without flooding
                // the log.
                if (got[i * out + ch] != expected(i, ch) && mismatches++ < 5) {
                    ADD_FAILURE() << "frame " << i << " channel " << ch << ": " << got[i * out + ch]
                                  << " vs sox " << expected(i, ch);
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Read as integer PCM these would come out as full-scale noise.
TEST(SoxFiles, WaveThatIsNotIntegerPcmIsAnUnknownFormat) {
    ASSERT_EQ(testing::Run("sox --version > /dev/null 2>&1"), 0) << "sox is missing: run the README's set-up";
    // Float, companded and ADPCM data can all sit in a WAVE file, so the reader has to look at the
    // format and not just at the container.
    const char* encodings[] = {"-e floating-point -b 32", "-e floating-point -b 64", "-e a-law", "-e u-law",
                               "-e ima-adpcm"};
    TempDir dir;
    for (const char* encoding : encodings) {
        SCOPED_TRACE(encoding);
        const std::string path = dir.File("in.wav");
        ASSERT_EQ(testing::Run(std::string("sox -V1 -r 8000 -c 2 -n ") + encoding + " '" + path +
                               "' synth 0.2 sine 440 sine 300"),
                  0);
        OpenError error;
        EXPECT_EQ(AudioFile::Open(path, &error), nullptr);
        // A null result alone could come from a missing or damaged file; the code shows that the
        // encoding was the reason.
        EXPECT_EQ(error.code, OpenErrorCode::kUnknownFormat) << error.message;
    }
}

} // namespace
} // namespace audio_input
