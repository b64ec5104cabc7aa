// Decoding streams on files that other programs wrote: sample counts and audio against
// the source, whole-frame requests, the error codes of bad inputs and failing files.
#include "platform/audio/bass.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel::audio::test {
namespace {

// Float output matters here: PullAll reads the delivered bytes as floats, so a stream opened for
// it must carry BASS_SAMPLE_FLOAT.
constexpr DWORD kStreamFlags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_UNICODE; // as the routes pass it

// Gives each test its own instance and scratch directory. TearDown runs before dir is destroyed,
// so a stream that a failed ASSERT left open is freed by BASS_Free while its file still exists.
class Layer : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without an
    // instance.
    void SetUp() override { ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)); }
    void TearDown() override { BASS_Free(); }
    // BASS_UNICODE decides how the path pointer is read, so the string type has to follow the
    // flag. The wide copy widens char by char, which names the same file only for ASCII paths.
    static HSTREAM Open(const std::string& path, DWORD flags = kStreamFlags) {
        if (flags & BASS_UNICODE) {
            const std::wstring wide(path.begin(), path.end());
            return BASS_StreamCreateFile(FALSE, wide.c_str(), 0, 0, flags);
        }
        return BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags);
    }
    TempDir dir;
};

// One row of the decoding table. rate and channels are handed to PullAll as the shape of the
// decoded audio; they do not convert anything.
struct DecodeCase {
    const char* name;
    // Makes the file to decode from the source tone; returns its path.
    std::function<std::string(const TempDir&, const std::string& source)> make;
    int rate;
    int channels;
    bool mp3; // lossy: compared with the source by correlation, not sample by sample
};

// The options go before the two file names. The exit status is checked with EXPECT because
// googletest's ASSERT macros cannot be used in a function that returns a value.
std::string Lame(const TempDir& dir, const std::string& source, const std::string& name,
                 std::vector<std::string> options) {
    const std::string out = dir / name;
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {source, out});
    EXPECT_EQ(RunTool(argv), 0);
    return out;
}

// sox applies format options to the file name that follows them, so they stand between source and
// out and describe the output. -D turns dithering off, which would otherwise add random noise when
// the bit depth is reduced.
std::string Sox(const TempDir& dir, const std::string& source, const std::string& name,
                std::vector<std::string> options) {
    const std::string out = dir / name;
    std::vector<std::string> argv = {"sox", "-D", source};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out);
    EXPECT_EQ(RunTool(argv), 0);
    return out;
}

// Each row is written by another program, drained through the layer and compared twice: by frame
// count with the source, and by content with the source (MP3) or with sox's decoding of the same
// file.
TEST_F(Layer, DecodesFilesOfOtherProgramsCompletelyAndFaithfully) {
    const DecodeCase cases[] = {
        {"wav 16-bit",
         [](auto& d, auto& s) {
             return Sox(d, s, "s16.wav", {"-b", "16"});
         },
         44100, 2, false},
        {"wav 8-bit",
         [](auto& d, auto& s) {
             return Sox(d, s, "u8.wav", {"-b", "8"});
         },
         44100, 2, false},
        {"wav 24-bit (extensible, as sox writes it)",
         [](auto& d, auto& s) {
             return Sox(d, s, "s24.wav", {"-b", "24"});
         },
         44100, 2, false},
        {"wav 32-bit (extensible)",
         [](auto& d, auto& s) {
             return Sox(d, s, "s32.wav", {"-b", "32"});
         },
         44100, 2, false},
        {"wav float",
         [](auto& d, auto& s) {
             return Sox(d, s, "f32.wav", {"-e", "floating-point", "-b", "32"});
         },
         44100, 2, false},
        {"aiff 16-bit",
         [](auto& d, auto& s) {
             return Sox(d, s, "s16.aiff", {"-b", "16"});
         },
         44100, 2, false},
        {"aiff 8-bit",
         [](auto& d, auto& s) {
             return Sox(d, s, "s8.aiff", {"-b", "8"});
         },
         44100, 2, false},
        {"aiff 24-bit",
         [](auto& d, auto& s) {
             return Sox(d, s, "s24.aif", {"-b", "24"});
         },
         44100, 2, false},
        {"aiff 32-bit",
         [](auto& d, auto& s) {
             return Sox(d, s, "s32.aiff", {"-b", "32"});
         },
         44100, 2, false},
        {"aiff-c float",
         [](auto& d, auto& s) {
             return Sox(d, s, "f32.aifc", {"-e", "floating-point", "-b", "32"});
         },
         44100, 2, false},
        {"flac 24-bit",
         [](auto& d, auto& s) {
             return Sox(d, s, "s24.flac", {"-b", "24"});
         },
         44100, 2, false},
        {"mp3 cbr 128",
         [](auto& d, auto& s) {
             return Lame(d, s, "cbr128.mp3", {"-b", "128"});
         },
         44100, 2, true},
        {"mp3 cbr 320",
         [](auto& d, auto& s) {
             return Lame(d, s, "cbr320.mp3", {"-b", "320"});
         },
         44100, 2, true},
        {"mp3 vbr",
         [](auto& d, auto& s) {
             return Lame(d, s, "vbr.mp3", {"-V", "2"});
         },
         44100, 2, true},
        {"mp3 with id3 tag",
         [](auto& d, auto& s) {
             return Lame(d, s, "tag.mp3", {"-b", "192", "--tt", "Title", "--add-id3v2"});
         },
         44100, 2, true},
    };
    // The tone lasts two seconds, so the reference has 88200 frames, and a float stereo stream of
    // it is 88200 * 8 = 705600 bytes long.
    const std::string source = MakeTone(dir, "source.wav", 44100, 2);
    const Audio reference = ReadWithSox(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir, source);
        const HSTREAM h = Open(path);
        ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
        // Taken before the first read, so the checks below compare a length announced up front
        // with what decoding really delivered.
        const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
        int error = -2;
        // 80004 bytes are 10000.5 float stereo frames, so each request also makes the layer round
        // down to whole frames; PullAll checks that on every piece.
        const Audio got = PullAll(h, c.rate, c.channels, 80004, &error);
        EXPECT_EQ(error, BASS_OK);
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        // Gapless MP3: encoder delay and padding are gone, so the count is the source's.
        EXPECT_EQ(got.frames(), reference.frames());
        EXPECT_EQ(length, QWORD(reference.frames()) * 8);
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), length);
        // A lossy file cannot match sample by sample. The left and right tones have different
        // frequencies, so swapped channels would bring the correlation close to 0 instead of above
        // 0.999.
        if (c.mp3) {
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_GT(Correlation(reference, ch, got, ch), 0.999) << "channel " << ch;
        } else {
            // The source would be the wrong yardstick here: the 8-bit files have steps of 1/128,
            // about 0.0078, and would miss it by far more than the tolerance.
            const Audio sox = ReadWithSox(path); // the same file as sox decodes it
            // Fatal on a mismatch, because the loop below indexes both arrays with one counter.
            ASSERT_EQ(sox.samples.size(), got.samples.size());
            double worst = 0;
            for (std::size_t i = 0; i < got.samples.size(); ++i)
                worst = std::max(worst, double(std::fabs(sox.samples[i] - got.samples[i])));
            // One 16-bit step is about 3.1e-5, so being a single step off fails for 16-bit files,
            // while float rounding of 24-bit and 32-bit samples still fits.
            EXPECT_LT(worst, 1e-6);
        }
        EXPECT_TRUE(BASS_StreamFree(h));
    }
}

// The streams must keep the file's own rate and channel count: the frame count is compared with a
// source made at that same rate, so a stream resampled to the instance's 44100 Hz would fail.
TEST_F(Layer, DecodesMp3AtOtherRatesAndInMono) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        std::vector<std::string> lame;
    };
    const Case cases[] = {
        {"22050 Hz stereo", 22050, 2, {"-b", "64"}},
        {"48000 Hz stereo", 48000, 2, {"-b", "192"}},
        {"44100 Hz mono", 44100, 1, {"-m", "m", "-b", "96"}},
        {"22050 Hz mono",
         22050,
         1,
         {"-m", "m", "-b", "64"}}, // a smaller frame has no room for the Info header
        {"48000 Hz vbr", 48000, 2, {"-V", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // source.wav and out.mp3 are overwritten in each round, which is why the stream is freed
        // before the next one begins.
        const std::string source = MakeTone(dir, "source.wav", c.rate, c.channels);
        const Audio reference = ReadWithSox(source);
        const std::string mp3 = Lame(dir, source, "out.mp3", c.lame);
        const HSTREAM h = Open(mp3);
        ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
        const Audio got = PullAll(h, c.rate, c.channels);
        EXPECT_EQ(got.frames(), reference.frames());
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_GT(Correlation(reference, ch, got, ch), 0.999);
        EXPECT_TRUE(BASS_StreamFree(h));
        // mpg123 decodes the same file independently, to 16 bits: within rounding of ours.
        ASSERT_EQ(RunTool({"mpg123", "-q", "-w", dir / "mpg123.wav", mp3}), 0);
        const Audio theirs = ReadWithSox(dir / "mpg123.wav");
        ASSERT_EQ(theirs.samples.size(), got.samples.size());
        // mpg123 writes 16-bit samples, which cannot go past full scale, while decoded floats can.
        // Clamping ours first keeps such an overshoot from counting as a difference.
        double worst = 0;
        for (std::size_t i = 0; i < got.samples.size(); ++i)
            worst = std::max(worst,
                             double(std::fabs(std::clamp(got.samples[i], -1.0f, 1.0f) - theirs.samples[i])));
        // Exactly one step has to pass: a sample clamped to 1.0 meets at best 32767/32768 in a
        // 16-bit file, which is 1/32768 away.
        EXPECT_LE(worst, 1.0 / 32768) << "more than a 16-bit step apart";
    }
}

// A request that ends inside a frame must be cut down to whole frames. If the layer handed out
// half a frame, the next read would start on the right channel and both channels would be swapped
// from there on.
TEST_F(Layer, ServesWholeFramesInTheAskedFormatWithoutSwappingChannels) {
    const std::string path = MakeTone(dir, "tone.wav", 44100, 2);
    const Audio reference = ReadWithSox(path);
    struct Case {
        const char* name;
        DWORD flags;
        DWORD ask;
        // The request divided by the frame size, rounded down, times the frame size. For 16-bit
        // stereo a frame is 4 bytes: 80003 / 4 gives 20000 frames, or 80000 bytes. For 7 bytes of
        // float stereo it gives 0.
        DWORD expect; // bytes of the first piece
    };
    const Case cases[] = {
        {"float stereo, 80004 is 10000.5 frames", BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, 80004, 80000},
        {"16-bit stereo, 80003 bytes", BASS_STREAM_DECODE, 80003, 80000},
        {"8-bit stereo, 3 bytes", BASS_STREAM_DECODE | BASS_SAMPLE_8BITS, 3, 2},
        {"float mono, 6 bytes", BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_SAMPLE_MONO, 6, 4},
        {"less than one frame", BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HSTREAM h = Open(path, c.flags);
        ASSERT_NE(h, 0u);
        // Filled with a marker so that the first byte after the expected data shows an overrun.
        // When 0 bytes are expected, that byte is buf[0], so nothing at all may have been written.
        std::vector<std::uint8_t> buf(c.ask + 16, 0xAB);
        EXPECT_EQ(BASS_ChannelGetData(h, buf.data(), c.ask), c.expect);
        EXPECT_EQ(buf[c.expect], 0xAB) << "wrote past the whole frames";
        // Read on; every later frame must still hold left on the left and right on the right.
        const int channels = (c.flags & BASS_SAMPLE_MONO) ? 1 : 2;
        // The sample size follows from the flags: float is 4 bytes, the 8-bit flag gives 1, and
        // neither of them means 16-bit.
        const int bytes = (c.flags & BASS_SAMPLE_FLOAT) ? 4 : (c.flags & BASS_SAMPLE_8BITS) ? 1 : 2;
        const QWORD frame_bytes = static_cast<QWORD>(channels * bytes);
        // Positions count bytes of the format handed out, not of the file, so a first read moves
        // the position by just what it returned.
        EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), c.expect);
        // Mono has no channel order to check, and after an empty first piece there is no frame
        // boundary to test.
        if (channels == 2 && c.expect > 0) {
            std::vector<std::uint8_t> more(frame_bytes * 1000);
            ASSERT_EQ(BASS_ChannelGetData(h, more.data(), DWORD(more.size())), more.size());
            // Frame f of the second read is frame first + f of the file: after 80000 bytes of
            // float stereo, first is 80000 / 8 = 10000.
            const auto first = static_cast<std::int64_t>(c.expect / frame_bytes);
            for (int f = 0; f < 1000; f += 97) {
                for (int ch = 0; ch < 2; ++ch) {
                    const std::uint8_t* p =
                        more.data() + static_cast<QWORD>(f) * frame_bytes + static_cast<QWORD>(ch * bytes);
                    // Brought to the reference's -1 to 1 scale. 16-bit samples are put together
                    // low byte first and divided by 32768; 8-bit ones are centred on 128, so a
                    // byte of 192 becomes 0.5.
                    double v = 0;
                    if (bytes == 4) {
                        float x;
                        std::memcpy(&x, p, 4);
                        v = x;
                    } else if (bytes == 2)
                        v = std::int16_t(p[0] | p[1] << 8) / 32768.0;
                    else
                        v = (p[0] - 128) / 128.0;
                    // 8-bit output may be one step of 1/128 off. The other formats get 1e-4,
                    // roughly three 16-bit steps, which is still tiny next to tones that reach
                    // 0.5.
                    EXPECT_NEAR(v, reference.at(first + f, ch), bytes == 1 ? 1.0 / 128 : 1e-4)
                        << "frame " << f << " channel " << ch;
                }
            }
        }
        EXPECT_TRUE(BASS_StreamFree(h));
    }
}

// A copy of the canonical WAVE `from` whose header says `rate` (and the byte rate that goes
// with it).
std::string WithRate(const std::string& from, const std::string& to, std::uint32_t rate) {
    // Works on fixed offsets, so the source needs the plain 44-byte header: rate at 24, byte rate
    // at 28, block align at 32. The samples stay as they are.
    auto wav = ReadBytes(from);
    const std::uint32_t block_align = std::uint32_t{wav[32]} | std::uint32_t{wav[33]} << 8;
    // Kept in step with the rate so that the header does not contradict itself: with a block align
    // of 4, 999 Hz gives 3996 bytes per second.
    const std::uint32_t byte_rate = rate * block_align;
    for (int i = 0; i < 4; ++i) {
        // Stored low byte first: 768001 is 0x000BB801 and becomes 01 B8 0B 00.
        wav[static_cast<std::size_t>(24 + i)] = static_cast<std::uint8_t>(rate >> (8 * i));
        wav[static_cast<std::size_t>(28 + i)] = static_cast<std::uint8_t>(byte_rate >> (8 * i));
    }
    WriteBytes(to, wav);
    return to;
}

// Each bad input must give a zero handle and its own error code. The codes separate a path that
// cannot be opened, content that is not recognised, a known container with unknown samples, and an
// impossible rate.
TEST_F(Layer, BadInputsGiveTheCodeThatFits) {
    const std::string tone = MakeTone(dir, "tone.wav", 44100, 2);
    const std::string mp3 = Lame(dir, tone, "good.mp3", {"-b", "128"});
    const auto mp3_bytes = ReadBytes(mp3);
    struct Case {
        const char* name;
        std::function<std::string()> make;
        int code;
    };
    const Case cases[] = {
        {"missing file", [&] { return dir / "missing.wav"; }, BASS_ERROR_FILEOPEN},
        {"a folder", [&] { return dir.path(); }, BASS_ERROR_FILEOPEN},
        {"a FIFO nobody writes to",
         [&] {
             // Opening a FIFO for reading normally blocks until a writer appears, so a layer that
             // simply opened the path would hang here instead of failing.
             EXPECT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
             return dir / "fifo.wav";
         },
         BASS_ERROR_FILEOPEN},
        {"empty file",
         [&] {
             WriteBytes(dir / "empty.mp3", {});
             return dir / "empty.mp3";
         },
         BASS_ERROR_FILEFORM},
        {"text named .mp3",
         [&] {
             const std::string text = "This is not audio at all, only some words.\n";
             WriteBytes(dir / "text.mp3", std::vector<std::uint8_t>(text.begin(), text.end()));
             return dir / "text.mp3";
         },
         BASS_ERROR_FILEFORM},
        {"random bytes",
         [&] {
             std::vector<std::uint8_t> junk(20000);
             // A fixed seed gives the same bytes in each run, so a failure can be repeated. The
             // top byte is used because the low bits of such a generator repeat after short
             // periods.
             std::uint32_t x = 12345;
             for (auto& b : junk) {
                 x = x * 1103515245u + 12345u;
                 b = std::uint8_t(x >> 24);
             }
             WriteBytes(dir / "junk.mp3", junk);
             return dir / "junk.mp3";
         },
         BASS_ERROR_FILEFORM},
        {"mp3 cut inside its first frame",
         [&] {
             // At 128 kbit/s and 44100 Hz a frame takes 417 or 418 bytes, so 200 bytes start with
             // a real frame header but hold no complete frame.
             WriteBytes(dir / "first-frame-cut.mp3",
                        std::vector<std::uint8_t>(mp3_bytes.begin(), mp3_bytes.begin() + 200));
             return dir / "first-frame-cut.mp3";
         },
         BASS_ERROR_FILEFORM},
        {"wav with an undecodable sample format",
         [&] {
             auto wav = ReadBytes(tone);
             wav[20] = 0x34; // format tag 0x1234: no codec knows it
             wav[21] = 0x12;
             WriteBytes(dir / "odd.wav", wav);
             return dir / "odd.wav";
         },
         BASS_ERROR_FORMAT},
        // A rate no recording has: converting it would make a small file enormous.
        {"wav that says 1 Hz", [&] { return WithRate(tone, dir / "1hz.wav", 1); }, BASS_ERROR_FREQ},
        {"wav that says 999 Hz", [&] { return WithRate(tone, dir / "999hz.wav", 999); }, BASS_ERROR_FREQ},
        {"wav that says 768001 Hz", [&] { return WithRate(tone, dir / "fast.wav", 768001); },
         BASS_ERROR_FREQ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make() runs here rather than when the table is built, so a failure while creating the
        // file is reported under the name of its case.
        EXPECT_EQ(Open(c.make()), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.code);
    }
}

// A file that was already short when opened is not an error: it plays to its end, and the length
// must describe what is there although the header lame wrote still counts the whole tone.
TEST_F(Layer, CutOffMp3DecodesWhatIsThere) {
    const std::string tone = MakeTone(dir, "tone.wav", 44100, 2);
    const auto bytes = ReadBytes(Lame(dir, tone, "good.mp3", {"-b", "128"}));
    WriteBytes(dir / "cut.mp3",
               std::vector<std::uint8_t>(bytes.begin(),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)));
    const HSTREAM h = Open(dir / "cut.mp3");
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
    int error = -2;
    const Audio got = PullAll(h, 44100, 2, 80004, &error);
    EXPECT_EQ(error, BASS_OK);
    EXPECT_EQ(QWORD(got.frames()) * 8, length) << "length and decoded data agree";
    EXPECT_NEAR(double(got.frames()), 44100.0, 44100 * 0.05); // half of two seconds
}

// Unlike a file that was short from the start, one that shrinks after opening must end in
// BASS_ERROR_DECODE, so that a caller does not take the partial audio for the whole.
TEST_F(Layer, FileThatFailsMidwayStopsTheChannelWithDecodeError) {
    const std::string tone = MakeTone(dir, "tone.wav", 44100, 2);
    const std::string mp3 = Lame(dir, tone, "tone.mp3", {"-b", "128"});
    for (const std::string& path : {tone, mp3}) {
        SCOPED_TRACE(path);
        const HSTREAM h = Open(path);
        ASSERT_NE(h, 0u);
        std::vector<std::uint8_t> buf(80004);
        // This read has to succeed before the cut. It takes at most 10000 of 88200 frames, so the
        // stream still needs data from the half that is about to go.
        ASSERT_NE(BASS_ChannelGetData(h, buf.data(), 80004), BASS_DATA_FAILED);
        // The file loses its second half while it is being decoded.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) / 2)), 0);
        int error = BASS_OK;
        // The audio itself does not matter: pieces from before the cut may still arrive, and
        // PullAll stops at the first failed read and stores its code.
        PullAll(h, 44100, 2, 80004, &error);
        EXPECT_EQ(error, BASS_ERROR_DECODE);
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        // The failure has to last: asking again must not return data. The stream is left for
        // BASS_Free in TearDown.
        EXPECT_EQ(BASS_ChannelGetData(h, buf.data(), 80004), BASS_DATA_FAILED);
    }
}

// A plain TEST without the fixture, because the first calls need a process in which BASS_Init has
// not yet succeeded.
TEST(LayerInstance, CallsFailCleanlyOutsideAnInstanceAndOnBadHandles) {
    TempDir dir;
    const std::string tone = MakeTone(dir, "tone.wav", 44100, 2);
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, tone.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    // The refused device must not leave a half-made instance behind, or the BASS_Init below would
    // fail with BASS_ERROR_ALREADY.
    EXPECT_FALSE(BASS_Init(1, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);

    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    // A second BASS_Init is refused but leaves the first instance working, as the stream opened
    // next shows.
    EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    const HSTREAM h = BASS_StreamCreateFile(FALSE, tone.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    // The last code was BASS_ERROR_ALREADY, so this shows that a successful call resets it.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_TRUE(BASS_Free()); // frees the stream too
    std::uint8_t buf[16];
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf), BASS_DATA_FAILED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // A freed handle reads as stopped, the same as a stream played to its end, so this call alone
    // cannot tell the two apart.
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), BASS_POSITION_FAILED);
    EXPECT_FALSE(BASS_StreamFree(h));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

} // namespace
} // namespace sondrel::audio::test
