// The MP3 reader on files lame wrote, against what lame was told.
#include "platform/audio/mp3_reader.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sondrel::audio::test {
namespace {

TEST(Mp3Reader, ReportsWhatTheEncoderWasTold) {
    TempDir dir;
    struct Case {
        const char* name;
        int rate;
        int channels;
        std::vector<std::string> lame;
        std::int64_t bit_rate; // 0: the average, checked against the file size
        bool vbr;
        bool copyright;
    };
    const Case cases[] = {
        {"cbr 128", 44100, 2, {"-b", "128"}, 128000, false, false},
        {"cbr 320", 44100, 2, {"-b", "320"}, 320000, false, false},
        {"vbr", 44100, 2, {"-V", "4"}, 0, true, false},
        {"abr 160", 44100, 2, {"--abr", "160"}, 0, true, false},
        {"mono", 44100, 1, {"-m", "m", "-b", "64"}, 64000, false, false},
        {"22050 Hz", 22050, 2, {"-b", "64"}, 64000, false, false},
        {"48000 Hz", 48000, 2, {"-b", "192"}, 192000, false, false},
        {"copyright", 44100, 2, {"-b", "128", "-c"}, 128000, false, true},
        {"no info header", 44100, 2, {"-b", "128", "-t"}, 128000, false, false},
        {"with id3 tags",
         44100,
         2,
         {"-b", "128", "--tt", "Title", "--add-id3v2", "--pad-id3v2-size", "5000"},
         128000,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven seconds and a half: the whole seconds drop the half.
        const std::string wav = dir / "src.wav";
        ASSERT_EQ(RunTool({"sox", "-D", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels),
                           "-b", "16", wav, "synth", "7.5", "pinknoise", "vol", "0.3"}),
                  0);
        const std::string mp3 = dir / "out.mp3";
        std::vector<std::string> argv = {"lame", "--quiet"};
        argv.insert(argv.end(), c.lame.begin(), c.lame.end());
        argv.insert(argv.end(), {wav, mp3});
        ASSERT_EQ(RunTool(argv), 0);

        const Mp3Info info = ReadMp3Info(mp3);
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.bits_per_sample, 16);
        EXPECT_EQ(info.sample_rate, c.rate);
        EXPECT_EQ(info.total_time, 7);
        EXPECT_EQ(info.vbr, c.vbr);
        EXPECT_EQ(info.copyright, c.copyright);
        if (c.bit_rate != 0) {
            EXPECT_EQ(info.bit_rate, c.bit_rate);
        } else {
            const double average = static_cast<double>(std::filesystem::file_size(mp3) * 8) / 7.5;
            EXPECT_NEAR(double(info.bit_rate), average, average * 0.03);
        }
    }
}

TEST(Mp3Reader, FilesThatAreNoMp3AreInvalid) {
    TempDir dir;
    const std::string wav = dir / "tone.wav";
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440"}),
              0);
    const std::string text = "ID3 but not really: just words in a file\n";
    WriteBytes(dir / "text.mp3", std::vector<std::uint8_t>(text.begin(), text.end()));
    WriteBytes(dir / "empty.mp3", {});
    std::filesystem::copy_file(wav, dir / "wave.mp3");
    // A WAVE file whose sample bytes happen to be an MP3 stream is still a WAVE file.
    ASSERT_EQ(RunTool({"lame", "--quiet", "-b", "128", wav, dir / "real.mp3"}), 0);
    auto wrapped = ReadBytes(wav);
    wrapped.resize(44);
    const auto stream = ReadBytes(dir / "real.mp3");
    wrapped.insert(wrapped.end(), stream.begin(), stream.end());
    WriteBytes(dir / "wrapped.mp3", wrapped);
    for (const std::string name : {"missing.mp3", "text.mp3", "empty.mp3", "wave.mp3", "wrapped.mp3"}) {
        SCOPED_TRACE(name);
        const Mp3Info info = ReadMp3Info(dir / name);
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.sample_rate, 0);
    }
}

// A file cut off inside its stream, with a Xing/Info header that counts its bytes or without
// one (-t), is told from a whole one; so is one cut right after a frame that the header counts.
TEST(Mp3Reader, TellsAFileCutOffInsideItsStream) {
    TempDir dir;
    const std::string wav = dir / "tone.wav";
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}),
              0);
    ASSERT_EQ(RunTool({"lame", "--quiet", "-b", "128", wav, dir / "tagged.mp3"}), 0);
    ASSERT_EQ(RunTool({"lame", "--quiet", "-b", "128", "-t", wav, dir / "plain.mp3"}), 0);
    constexpr std::size_t kFrameBytes = 417; // 128 kbit/s at 44100 Hz, without padding
    struct Row {
        const char* name;
        const char* from;
        std::ptrdiff_t keep; // bytes kept, counted from the end when negative; 0: all
        bool cut;
    };
    const Row rows[] = {
        {"whole, tagged", "tagged.mp3", 0, false},
        {"whole, plain", "plain.mp3", 0, false},
        {"cut mid-frame, tagged", "tagged.mp3", -2000 - 100, true},
        {"cut mid-frame, plain", "plain.mp3", -2000 - 100, true},
        {"cut by whole frames, tagged", "tagged.mp3", -static_cast<std::ptrdiff_t>(4 * kFrameBytes), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto bytes = ReadBytes(dir / r.from);
        if (r.keep < 0) bytes.resize(bytes.size() - static_cast<std::size_t>(-r.keep));
        WriteBytes(dir / "probe.mp3", bytes);
        const Mp3Info info = ReadMp3Info(dir / "probe.mp3");
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.cut, r.cut);
    }
}

} // namespace
} // namespace sondrel::audio::test
