// The decoding mixer (resampling, remixing, ending with its source) and the WAV writer
// on it, checked against sox reading the files back.
#include "platform/audio/bass.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sondrel::audio::test {
namespace {

// BASS_UNICODE is left out, so paths are narrow strings unless a test adds the flag.
constexpr DWORD kStreamFlags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;
// BASS_MIXER_END makes the mixer stop when its source does. Without it silence follows without
// end, and pulling until the mixer stops would not finish.
constexpr DWORD kMixerFlags = BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT; // 0x210100
constexpr DWORD kAddFlags = BASS_MIXER_FILTER | BASS_MIXER_LIMIT;                      // 0x5000
// BASS_ENCODE_PCM makes the string an output path instead of an encoder command.
// BASS_ENCODE_AUTOFREE ties the writer to its mixer, so freeing the mixer finishes the file and no
// separate stop call is needed. With no FP flag added, the samples are written as floats.
constexpr DWORD kEncodeFlags = BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE;

// `stream` holds the source of the latest Plug call. Tests that plug again without freeing the
// earlier pair leave it to BASS_Free in TearDown.
class Mixer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)); }
    void TearDown() override { BASS_Free(); }

    // Stream and mixer of rate and channels over the file; the mixer's handle.
    HSTREAM Plug(const std::string& path, DWORD rate, DWORD channels, DWORD mixer_flags = kMixerFlags) {
        stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, kStreamFlags);
        EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
        const HSTREAM mixer = BASS_Mixer_StreamCreate(rate, channels, mixer_flags);
        EXPECT_NE(mixer, 0u) << BASS_ErrorGetCode();
        // The mixer does not own its source: freeing the mixer leaves the stream valid, so callers
        // free both.
        EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, kAddFlags)) << BASS_ErrorGetCode();
        return mixer;
    }

    // The temporary WAV pipeline as a route runs it; returns what the mixer handed out.
    Audio Convert(const std::string& in, const std::string& out, DWORD rate, DWORD channels, DWORD fp_flag) {
        const HSTREAM mixer = Plug(in, rate, channels);
        // The writer is attached before the first pull because it records what is pulled through
        // the mixer. Audio pulled earlier would be absent from the file.
        EXPECT_NE(BASS_Encode_Start(mixer, out.c_str(), kEncodeFlags | fp_flag, nullptr, nullptr), 0u)
            << BASS_ErrorGetCode();
        const Audio got = PullAll(mixer, int(rate), int(channels));
        // Freeing the mixer completes the WAV file, so callers can read `out` as soon as this
        // method returns.
        EXPECT_TRUE(BASS_StreamFree(mixer));
        EXPECT_TRUE(BASS_StreamFree(stream));
        return got;
    }

    TempDir dir;
    HSTREAM stream = 0;
};

// Three seconds at 44100 Hz are 132300 frames. The input is sox's null file, and the amplitude of
// 0.5 is the level the resampling test measures against.
std::string Sine1k(const TempDir& dir, int channels) {
    const std::string path = dir / "sine1k.wav";
    EXPECT_EQ(RunTool({"sox", "-D", "-n", "-r", "44100", "-c", std::to_string(channels), "-b", "16", path,
                       "synth", "3", "sine", "1000", "vol", "0.5"}),
              0);
    return path;
}

TEST_F(Mixer, ResamplingKeepsFrequencyLevelAndLength) {
    const std::string path = Sine1k(dir, 2);
    const Audio source = ReadWithSox(path);
    // The rates cover going down, going up and, with 44100, leaving the rate as it is.
    for (const DWORD rate : {8000u, 32000u, 48000u, 44100u}) {
        SCOPED_TRACE(rate);
        const HSTREAM mixer = Plug(path, rate, 2);
        const Audio got = PullAll(mixer, int(rate), 2);
        // For 8000 Hz this is 132300 * 8000 / 44100 = 24000 frames. One frame of difference is
        // allowed for rounding at the end.
        const double expected = double(source.frames()) * rate / 44100;
        EXPECT_LE(std::fabs(double(got.frames()) - expected), 1.0) << "frames " << got.frames();
        // Measuring the middle half keeps the start and end of the tone, where a resampling filter
        // has no full surroundings, out of the result. For 24000 frames that is 6000 to 18000.
        const std::int64_t from = got.frames() / 4, to = got.frames() * 3 / 4;
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(ZeroCrossingFrequency(got, ch, from, to), 1000.0, 0.5);
            // A sine has an RMS of its amplitude over the square root of two, here about 0.354.
            // The limit of 0.1 dB is a change in level of about 1.2%.
            EXPECT_NEAR(20 * std::log10(Rms(got, ch, from, to) / (0.5 / std::sqrt(2.0))), 0.0, 0.1)
                << "level in dB";
        }
        // A mixer has no length of its own, even with a single finite source plugged in.
        EXPECT_EQ(BASS_ChannelGetLength(mixer, BASS_POS_BYTE), BASS_POSITION_FAILED);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
        // The position counts output bytes at the mixer's rate, not the source's: 24000 frames at
        // 8000 Hz give 192000.
        EXPECT_EQ(BASS_ChannelGetPosition(mixer, BASS_POS_BYTE), QWORD(got.frames()) * 8);
        EXPECT_TRUE(BASS_StreamFree(mixer));
        EXPECT_TRUE(BASS_StreamFree(stream));
    }
}

TEST_F(Mixer, RemixesStereoToMonoAsMeanAndMonoToStereoByCopy) {
    const Audio stereo = ReadWithSox(MakeTone(dir, "stereo.wav", 44100, 2));
    const Audio mono = ReadWithSox(MakeTone(dir, "mono.wav", 44100, 1));
    {
        // Source and mixer run at the same rate, so frame f of the output belongs to frame f of
        // the source and can be compared directly.
        const Audio got = PullAll(Plug(dir / "stereo.wav", 44100, 1), 44100, 1);
        ASSERT_EQ(got.frames(), stereo.frames());
        for (std::int64_t f = 0; f < got.frames(); f += 7)
            ASSERT_NEAR(got.at(f, 0), (stereo.at(f, 0) + stereo.at(f, 1)) / 2, 1e-6) << f;
    }
    {
        const Audio got = PullAll(Plug(dir / "mono.wav", 44100, 2), 44100, 2);
        ASSERT_EQ(got.frames(), mono.frames());
        for (std::int64_t f = 0; f < got.frames(); f += 7) {
            // Copying involves no arithmetic, so the samples must be identical, while the mean
            // above is allowed a rounding error.
            ASSERT_EQ(got.at(f, 0), mono.at(f, 0)) << f;
            ASSERT_EQ(got.at(f, 1), mono.at(f, 0)) << f;
        }
    }
    { // Resampled mono keeps the same sample on both sides.
        // At another rate there is no source frame to compare with, so the two sides are compared
        // with each other.
        const Audio got = PullAll(Plug(dir / "mono.wav", 32000, 2), 32000, 2);
        for (std::int64_t f = 0; f < got.frames(); f += 7)
            ASSERT_EQ(got.at(f, 0), got.at(f, 1));
    }
}

TEST_F(Mixer, WavFilesHaveTheCanonicalHeaderAndSoxReadsTheSameSamples) {
    const std::string source = MakeTone(dir, "tone.wav", 44100, 2);
    // `tag` is the WAV format code, 1 for integer PCM and 3 for float. `fp_flag` is 0 for float
    // output, where `lsb` is 0 too because nothing is rounded to integer steps.
    struct Case {
        const char* name;
        DWORD fp_flag;
        DWORD rate;
        DWORD channels;
        int bits;
        std::uint16_t tag;
        double lsb; // one step of the written format
    };
    const Case cases[] = {
        {"8-bit mono 8000", BASS_ENCODE_FP_8BIT, 8000, 1, 8, 1, 1.0 / 128},
        {"16-bit stereo 32000", BASS_ENCODE_FP_16BIT, 32000, 2, 16, 1, 1.0 / 32768},
        {"16-bit mono 44100", BASS_ENCODE_FP_16BIT, 44100, 1, 16, 1, 1.0 / 32768},
        {"24-bit stereo 48000", BASS_ENCODE_FP_24BIT, 48000, 2, 24, 1, 1.0 / 8388608},
        {"32-bit stereo 96000", BASS_ENCODE_FP_32BIT, 96000, 2, 32, 1, 1.0 / 2147483648.0},
        {"float stereo 24000", 0, 24000, 2, 32, 3, 0},
        {"24-bit mono, odd data size", BASS_ENCODE_FP_24BIT, 11025, 1, 24, 1, 1.0 / 8388608},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / "out.wav";
        const Audio mixed = Convert(source, out, c.rate, c.channels, c.fp_flag);
        const auto bytes = ReadBytes(out);
        // The lambdas below index the header without checks of their own, so a shorter file has to
        // stop the test here.
        ASSERT_GE(bytes.size(), 44u);
        // WAV numbers are little-endian. Each byte is widened to 32 unsigned bits first, because
        // shifting a promoted int by 24 could reach its sign bit.
        auto u32 = [&](std::size_t at) {
            return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                   std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
        };
        auto u16 = [&](std::size_t at) { return std::uint16_t(bytes[at] | bytes[at + 1] << 8); };
        const std::uint32_t data = u32(40);
        // For 24-bit stereo this is 2 * 24 / 8 = 6 bytes. Multiplying first is exact, since every
        // width is a multiple of 8.
        const std::uint32_t frame = c.channels * static_cast<std::uint32_t>(c.bits) / 8;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32(16), 16u);
        EXPECT_EQ(u16(20), c.tag);
        EXPECT_EQ(u16(22), c.channels);
        EXPECT_EQ(u32(24), c.rate);
        EXPECT_EQ(u32(28), c.rate * frame);
        EXPECT_EQ(u16(32), frame);
        EXPECT_EQ(u16(34), c.bits);
        EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
        // The size in the header must match the frames the mixer handed out, so the writer neither
        // drops nor adds any.
        EXPECT_EQ(data, std::uint64_t(mixed.frames()) * frame);
        EXPECT_EQ(bytes.size(), 44u + data + (data & 1)); // pad byte after odd data
        // The RIFF size covers everything after its own first 8 bytes, a pad byte included, while
        // the data size at offset 40 leaves the pad byte out.
        EXPECT_EQ(u32(4), bytes.size() - 8);

        const Audio back = ReadWithSox(out);
        EXPECT_EQ(back.rate, int(c.rate));
        EXPECT_EQ(back.channels, int(c.channels));
        EXPECT_EQ(std::stoi(Output({"sox", "--i", "-b", out})), c.bits);
        ASSERT_EQ(back.frames(), mixed.frames());
        // Rounding to nearest is off by at most half a step, 1/256 for 8-bit. Half a 32-bit step,
        // about 2.3e-10, is finer than a float near full scale can show, so the fixed 6e-8 takes
        // over there.
        double worst = 0;
        for (std::size_t i = 0; i < back.samples.size(); ++i)
            worst = std::max(worst, double(std::fabs(back.samples[i] - mixed.samples[i])));
        // Rounded to nearest; sox hands the samples out as floats, no finer than their mantissa.
        EXPECT_LE(worst, std::max(c.lsb / 2, 6e-8) + 1e-9);
    }
}

TEST_F(Mixer, FloatSamplesAreClippedBeforeTheyBecomeIntegers) {
    // A small float WAV: one channel, values beyond full scale and at it.
    const float values[] = {1.5f, -1.5f, 1.0f, -1.0f, 0.5f, -0.5f, 0.0f, NAN};
    // The header says float (tag 3), one channel, 44100 Hz (0xAC44), 176400 bytes per second
    // (0x2B110) and 4 bytes per frame. The data size of 8 * 4 = 32 fits in its lowest byte.
    std::vector<std::uint8_t> wav = {
        'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',           'E', 'f', 'm',  't',
        ' ', 16,  0,   0,   0,  3, 0,   1,   0,   0x44, 0xAC,          0,   0,   0x10, 0xB1,
        2,   0,   4,   0,   32, 0, 'd', 'a', 't', 'a',  sizeof values, 0,   0,   0};
    for (const float v : values) {
        std::uint8_t b[4];
        // The bytes go in as they lie in memory, which matches the file format on a little-endian
        // machine.
        std::memcpy(b, &v, 4);
        wav.insert(wav.end(), b, b + 4);
    }
    // With 44 header bytes and 32 of data this is 76 - 8 = 68. Just the low byte is set, so the
    // file has to stay below 264 bytes.
    wav[4] = std::uint8_t(wav.size() - 8);
    WriteBytes(dir / "hot.wav", wav);
    struct Case {
        const char* name;
        DWORD fp_flag;
        std::vector<std::int64_t> expect;
    };
    // Samples are scaled by half the integer range: 0.5 gives 16384 in 16 bits. 1.0 would give
    // 32768, one too many, and is held at 32767, while -1.0 fits exactly. 8-bit adds 128, so 0.5
    // becomes 64 + 128 = 192. NaN is written as silence.
    const Case cases[] = {
        {"16-bit", BASS_ENCODE_FP_16BIT, {32767, -32768, 32767, -32768, 16384, -16384, 0, 0}},
        {"8-bit unsigned", BASS_ENCODE_FP_8BIT, {255, 0, 255, 0, 192, 64, 128, 128}},
        {"24-bit", BASS_ENCODE_FP_24BIT, {8388607, -8388608, 8388607, -8388608, 4194304, -4194304, 0, 0}},
        {"32-bit",
         BASS_ENCODE_FP_32BIT,
         {2147483647, -2147483648LL, 2147483647, -2147483648LL, 1073741824, -1073741824, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rate and channel count equal the source's, so neither resampling nor remixing changes
        // the values before they are converted.
        Convert(dir / "hot.wav", dir / "out.wav", 44100, 1, c.fp_flag);
        const auto bytes = ReadBytes(dir / "out.wav");
        const std::size_t width = c.fp_flag / 2; // bytes per sample of the FP_ flags
        ASSERT_EQ(bytes.size(), 44u + c.expect.size() * width + ((c.expect.size() * width) & 1));
        for (std::size_t i = 0; i < c.expect.size(); ++i) {
            // The sample is put together low byte first in 64 bits, then given its sign. For 16
            // bits, 0x8000 reads as 32768, its top bit is set, and taking away 65536 leaves
            // -32768. 8-bit samples are unsigned and skip that step.
            std::int64_t v = 0;
            for (std::size_t k = 0; k < width; ++k)
                v |= std::int64_t(bytes[44 + i * width + k]) << (8 * k);
            if (width > 1 && (v >> (8 * width - 1)) & 1) v -= std::int64_t(1) << (8 * width); // sign
            EXPECT_EQ(v, c.expect[i]) << "sample " << i;
        }
    }
}

TEST_F(Mixer, EndsWithItsSourceAndCompletesTheFileOnEveryWayOut) {
    const std::string source = MakeTone(dir, "tone.wav", 44100, 2);
    // 88200 * 32000 / 44100 is 64000 frames, or 256000 bytes. The product of the first two numbers
    // exceeds a signed 32-bit int, hence the 64-bit literal, and multiplying first keeps the
    // division exact.
    const std::uint64_t full = 88200ull * 32000 / 44100 * 4; // 16-bit stereo at 32000
    // A file too short for a header gives the largest possible value, so that neither the "less
    // than" check nor the "near" check can pass by accident.
    auto data_size = [](const std::string& path) {
        const auto b = ReadBytes(path);
        return b.size() < 44 ? ~0ull
                             : std::uint64_t{std::uint32_t{b[40]} | std::uint32_t{b[41]} << 8 |
                                             std::uint32_t{b[42]} << 16 | std::uint32_t{b[43]} << 24};
    };
    { // Freeing the stream ends the mixer at once.
        const HSTREAM mixer = Plug(source, 32000, 2);
        ASSERT_NE(BASS_Encode_Start(mixer, (dir / "a.wav").c_str(), kEncodeFlags | BASS_ENCODE_FP_16BIT,
                                    nullptr, nullptr),
                  0u);
        std::vector<std::uint8_t> buf(80004);
        // The mixer hands out 8-byte float frames, so 80004 bytes give 10000 frames. As 16-bit
        // samples they take 40000 of the 256000 bytes, so the file has audio in it but is far from
        // full when the source goes away.
        ASSERT_EQ(BASS_ChannelGetData(mixer, buf.data(), 80004), 80000u);
        EXPECT_TRUE(BASS_StreamFree(stream));
        PullAll(mixer, 32000, 2);
        EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STOPPED);
        EXPECT_TRUE(BASS_StreamFree(mixer));
        EXPECT_LT(data_size(dir / "a.wav"), full);
        EXPECT_EQ(data_size(dir / "a.wav") % 4, 0u);
    }
    { // BASS_Free with the mixer still open completes the file.
        const HSTREAM mixer = Plug(source, 32000, 2);
        ASSERT_NE(BASS_Encode_Start(mixer, (dir / "b.wav").c_str(), kEncodeFlags | BASS_ENCODE_FP_16BIT,
                                    nullptr, nullptr),
                  0u);
        PullAll(mixer, 32000, 2);
        EXPECT_TRUE(BASS_Free());
        EXPECT_NEAR(double(data_size(dir / "b.wav")), double(full), 4.0);
        EXPECT_EQ(ReadWithSox(dir / "b.wav").frames() * 4, std::int64_t(data_size(dir / "b.wav")));
        // The blocks after this one need an instance again, since BASS_Free above ended the one
        // from SetUp.
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    }
    { // A source without samples: length 0, and an empty but complete file.
        // Trimming to zero length leaves a valid WAV file without any samples.
        ASSERT_EQ(RunTool({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", dir / "none.wav", "trim",
                           "0", "0"}),
                  0);
        const HSTREAM mixer = Plug(dir / "none.wav", 32000, 2);
        EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), 0u);
        ASSERT_NE(BASS_Encode_Start(mixer, (dir / "c.wav").c_str(), kEncodeFlags | BASS_ENCODE_FP_16BIT,
                                    nullptr, nullptr),
                  0u);
        EXPECT_EQ(PullAll(mixer, 32000, 2).frames(), 0);
        EXPECT_TRUE(BASS_StreamFree(mixer));
        // The file is the 44-byte header alone.
        EXPECT_EQ(ReadBytes(dir / "c.wav").size(), 44u);
        EXPECT_EQ(data_size(dir / "c.wav"), 0u);
    }
    { // Without BASS_MIXER_END the mixer goes on with silence.
        const HSTREAM mixer = Plug(source, 44100, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        // 200000 floats are 100000 stereo frames, more than the source's 88200. The single request
        // must still be filled completely, and its last sample lies in the silent part.
        std::vector<float> buf(200000);
        ASSERT_EQ(BASS_ChannelGetData(mixer, buf.data(), 800000), 800000u); // more than the source has
        EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_PLAYING);
        EXPECT_EQ(buf[199999], 0.0f);
    }
}

TEST_F(Mixer, FailuresGiveTheirCodesAndFreeCleanly) {
    const std::string source = MakeTone(dir, "tone.wav", 44100, 2);
    // All cases share this mixer, so a failed call must leave it usable for the next one and for
    // the real writer at the end.
    const HSTREAM mixer = Plug(source, 32000, 2);
    struct Case {
        const char* name;
        std::function<bool()> call; // true when the call succeeded
        int code;
    };
    const std::string no_folder = dir / "no/such/folder/out.wav";
    const std::string fifo = dir / "fifo.wav";
    // Opening a FIFO for writing normally blocks until something reads it, so a writer that just
    // opened it would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"output in a missing folder",
         [&] { return BASS_Encode_Start(mixer, no_folder.c_str(), kEncodeFlags, nullptr, nullptr) != 0; },
         BASS_ERROR_CREATE},
        {"output is a FIFO",
         [&] { return BASS_Encode_Start(mixer, fifo.c_str(), kEncodeFlags, nullptr, nullptr) != 0; },
         BASS_ERROR_CREATE},
        {"output is a folder",
         [&] { return BASS_Encode_Start(mixer, dir.path().c_str(), kEncodeFlags, nullptr, nullptr) != 0; },
         BASS_ERROR_CREATE},
        {"an encoder command instead of PCM",
         [&] {
             // Without BASS_ENCODE_PCM the string counts as an encoder command, and that is
             // refused as an illegal parameter.
             return BASS_Encode_Start(mixer, "lame - out.mp3", BASS_ENCODE_AUTOFREE, nullptr, nullptr) != 0;
         },
         BASS_ERROR_ILLPARAM},
        {"mixer at 0 Hz", [&] { return BASS_Mixer_StreamCreate(0, 2, kMixerFlags) != 0; }, BASS_ERROR_FREQ},
        {"mixer of 0 channels", [&] { return BASS_Mixer_StreamCreate(32000, 0, kMixerFlags) != 0; },
         BASS_ERROR_FORMAT},
        {"a mixer as a source", [&] { return BASS_Mixer_StreamAddChannel(mixer, mixer, kAddFlags) != 0; },
         BASS_ERROR_ILLTYPE},
        {"the stream into a second mixer",
         [&] {
             // The stream already feeds `mixer`, and a source can belong to one mixer at a time.
             // The new mixer's handle is not kept, so TearDown's BASS_Free releases it.
             return BASS_Mixer_StreamAddChannel(BASS_Mixer_StreamCreate(8000, 1, kMixerFlags), stream,
                                                kAddFlags) != 0;
         },
         BASS_ERROR_ALREADY},
        {"a handle that is none", [&] { return BASS_Mixer_StreamAddChannel(mixer, 0xDEAD, kAddFlags) != 0; },
         BASS_ERROR_HANDLE},
        {"position in another mode",
         [&] { return BASS_ChannelGetPosition(stream, 1) != BASS_POSITION_FAILED; }, BASS_ERROR_NOTAVAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(BASS_ErrorGetCode(), c.code);
    }
    // A writer can be added after the failed attempts, and only one.
    ASSERT_NE(BASS_Encode_Start(mixer, (dir / "ok.wav").c_str(), kEncodeFlags, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_Encode_Start(mixer, (dir / "ok2.wav").c_str(), kEncodeFlags, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
}

TEST_F(Mixer, SourceThatFailsMidwayFailsTheMixerAndLeavesAConsistentFile) {
    const std::string source = MakeTone(dir, "tone.wav", 44100, 2);
    const HSTREAM mixer = Plug(source, 32000, 2);
    ASSERT_NE(BASS_Encode_Start(mixer, (dir / "out.wav").c_str(), kEncodeFlags | BASS_ENCODE_FP_16BIT,
                                nullptr, nullptr),
              0u);
    std::vector<std::uint8_t> buf(80004);
    ASSERT_NE(BASS_ChannelGetData(mixer, buf.data(), 80004), BASS_DATA_FAILED);
    // Truncating leaves the header as it was, so it still promises more audio than the file holds.
    // That is what sets this failure apart from a normal end.
    ASSERT_EQ(::truncate(source.c_str(), 100000), 0);
    int error = BASS_OK;
    PullAll(mixer, 32000, 2, 80004, &error);
    // The source's error reaches whoever pulls from the mixer, so a damaged input is not taken for
    // a short one.
    EXPECT_EQ(error, BASS_ERROR_DECODE);
    EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(BASS_StreamFree(mixer));
    const auto bytes = ReadBytes(dir / "out.wav");
    // The header must state what was really written before the failure. Three bytes of the size
    // are enough, as even the full conversion has 256000 bytes, and 4-byte frames never need a pad
    // byte.
    EXPECT_EQ(bytes.size(),
              44u + (std::size_t{bytes[40]} | std::size_t{bytes[41]} << 8 | std::size_t{bytes[42]} << 16));
}

TEST_F(Mixer, WidePathsNameTheFilesTheyHold) {
    // The converter hands over paths as wchar_t strings; names beyond ASCII must reach the file system as
    // UTF-8.
    const std::string in = MakeTone(dir, "Gr\u00fc\u00dfe \u266a \u540d.wav", 44100, 2);
    // Widening byte by byte is right as long as the temporary folder's path is ASCII. The names
    // beyond ASCII are added as wide literals instead.
    const std::wstring wide_dir(dir.path().begin(), dir.path().end());
    const std::wstring wide_in = wide_dir + L"/Gr\u00fc\u00dfe \u266a \u540d.wav";
    // U+1F3B5 lies outside the Basic Multilingual Plane and takes four bytes in UTF-8, so the
    // longest form of the encoding is covered as well.
    const std::wstring wide_out = wide_dir + L"/\u00e9t\u00e9 \U0001F3B5.wav";
    const HSTREAM s = BASS_StreamCreateFile(FALSE, wide_in.c_str(), 0, 0, kStreamFlags | BASS_UNICODE);
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    const HSTREAM m = BASS_Mixer_StreamCreate(32000, 2, kMixerFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(m, s, kAddFlags));
    // The writer learns from BASS_UNICODE that its path is wide, just as the stream does, so each
    // call needs the flag for itself.
    ASSERT_NE(BASS_Encode_Start(m, wide_out.c_str(), kEncodeFlags | BASS_UNICODE | BASS_ENCODE_FP_16BIT,
                                nullptr, nullptr),
              0u)
        << BASS_ErrorGetCode();
    PullAll(m, 32000, 2);
    EXPECT_TRUE(BASS_StreamFree(m));
    // Reading the file back through its narrow name shows that the wide path arrived as those same
    // bytes. 64000 is 88200 * 32000 / 44100.
    EXPECT_EQ(ReadWithSox(dir / "\u00e9t\u00e9 \U0001F3B5.wav").frames(), 64000);
    // A lone surrogate is no character: no file has that name.
    const std::wstring broken = wide_dir + L"/x" + wchar_t(0xD800) + L".wav";
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, broken.c_str(), 0, 0, kStreamFlags | BASS_UNICODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

TEST_F(Mixer, JobsOnSeveralThreadsGiveTheSameFiles) {
    const std::string source = MakeTone(dir, "tone.wav", 44100, 2);
    const std::string mp3 = dir / "tone.mp3";
    ASSERT_EQ(RunTool({"lame", "--quiet", "-b", "192", source, mp3}), 0);
    constexpr DWORD kJobs = 4;
    std::vector<std::thread> jobs;
    // The vector has its full size before any thread starts and each job writes its own element,
    // so no lock is needed. A job that never reports keeps -2 and fails the check below.
    std::vector<int> errors(kJobs, -2);
    for (DWORD j = 0; j < kJobs; ++j) {
        // `j` is captured by value because the loop changes it while the threads run. The rest may
        // be captured by reference, as the threads are joined before those variables go out of
        // scope.
        jobs.emplace_back([&, j] {
            const HSTREAM s = BASS_StreamCreateFile(FALSE, mp3.c_str(), 0, 0, kStreamFlags);
            // Jobs 0 and 2 write mono and jobs 1 and 3 stereo, so each job has a partner with the
            // same settings and a neighbour with others.
            const HSTREAM m = BASS_Mixer_StreamCreate(32000, j % 2 + 1, kMixerFlags);
            const std::string out = dir / ("job" + std::to_string(j) + ".wav");
            if (s == 0 || m == 0 || !BASS_Mixer_StreamAddChannel(m, s, kAddFlags) ||
                BASS_Encode_Start(m, out.c_str(), kEncodeFlags | BASS_ENCODE_FP_16BIT, nullptr, nullptr) ==
                    0) {
                // BASS keeps the last error per thread, so the code has to be read here, not after
                // the join.
                errors[j] = BASS_ErrorGetCode();
                return;
            }
            PullAll(m, 32000, static_cast<int>(j % 2 + 1), 80004, &errors[j]);
            // Freeing the mixer completes the job's file before its thread ends, so after the
            // joins every file is ready to read.
            BASS_StreamFree(m);
            BASS_StreamFree(s);
        });
    }
    for (auto& t : jobs)
        t.join();
    for (DWORD j = 0; j < kJobs; ++j)
        EXPECT_EQ(errors[j], BASS_OK) << j;
    // Equal settings must give byte-identical files, so state leaking from one job into another
    // would show up as a difference.
    EXPECT_EQ(ReadBytes(dir / "job0.wav"), ReadBytes(dir / "job2.wav"));
    EXPECT_EQ(ReadBytes(dir / "job1.wav"), ReadBytes(dir / "job3.wav"));
    EXPECT_EQ(ReadWithSox(dir / "job0.wav").frames(), 64000);
}

} // namespace
} // namespace sondrel::audio::test
