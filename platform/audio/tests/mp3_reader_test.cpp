// The MP3 reader on files lame wrote, against what lame was told.
#include "platform/audio/mp3_reader.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sondrel::audio::test {
namespace {

// Each case makes pink noise with sox, encodes it with the options in lame and compares the fields
// ReadMp3Info reports with the values in the table. A tool that fails ends the whole test through
// ASSERT_EQ, so later cases do not run.
TEST(Mp3Reader, ReportsWhatTheEncoderWasTold) {
    TempDir dir;
    struct Case {
        const char* name;
        int rate;
        int channels;
        std::vector<std::string> lame;
        std::int64_t bit_rate; // 0: the average, checked against the file size
        // Expected for --abr as well as -V: both let the bit rate change between frames, and both
        // such cases carry bit_rate 0.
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
        // The options of the case go between the program and the two file names, with the input
        // before the output.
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
            // Bits in the file over its length: 150000 bytes give 1200000 bits / 7.5 s = 160000
            // bit/s, with 4800 allowed either way. The margin also has to absorb headers and
            // encoder padding, which count in the file size but not as sound.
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
    // Begins with the three letters that mark an ID3v2 tag, so a match on these alone must not
    // make the file valid.
    const std::string text = "ID3 but not really: just words in a file\n";
    WriteBytes(dir / "text.mp3", std::vector<std::uint8_t>(text.begin(), text.end()));
    WriteBytes(dir / "empty.mp3", {});
    std::filesystem::copy_file(wav, dir / "wave.mp3");
    // A WAVE file whose sample bytes happen to be an MP3 stream is still a WAVE file.
    ASSERT_EQ(RunTool({"lame", "--quiet", "-b", "128", wav, dir / "real.mp3"}), 0);
    auto wrapped = ReadBytes(wav);
    // Keeps only the WAVE header; its data size still states the original second of PCM, 44100 * 4
    // = 176400 bytes, whatever the length of the stream put behind it.
    wrapped.resize(44);
    const auto stream = ReadBytes(dir / "real.mp3");
    wrapped.insert(wrapped.end(), stream.begin(), stream.end());
    WriteBytes(dir / "wrapped.mp3", wrapped);
    // missing.mp3 is never written, so the list also covers a file that cannot be opened.
    for (const std::string name : {"missing.mp3", "text.mp3", "empty.mp3", "wave.mp3", "wrapped.mp3"}) {
        SCOPED_TRACE(name);
        const Mp3Info info = ReadMp3Info(dir / name);
        EXPECT_FALSE(info.valid);
        EXPECT_EQ(info.sample_rate, 0);
    }
}

// A file cut off inside a frame, with a Xing/Info header that counts its bytes or without one
// (-t), is told from a whole one, also from one whose header counts more bytes than its frames
// hold (a count that took in a tag in front of the stream).
TEST(Mp3Reader, TellsAFileCutOffInsideAFrame) {
    TempDir dir;
    const std::string wav = dir / "tone.wav";
    ASSERT_EQ(RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}),
              0);
    ASSERT_EQ(RunTool({"lame", "--quiet", "-b", "128", wav, dir / "tagged.mp3"}), 0);
    ASSERT_EQ(RunTool({"lame", "--quiet", "-b", "128", "-t", wav, dir / "plain.mp3"}), 0);
    struct Row {
        const char* name;
        const char* from;
        std::size_t cutBytes;       // taken off the end
        std::uint32_t countedBytes; // added to the Info header's byte count
        bool cut;
    };
    const Row rows[] = {
        {"whole, tagged", "tagged.mp3", 0, 0, false},
        {"whole, plain", "plain.mp3", 0, 0, false},
        {"whole, counting more than it holds", "tagged.mp3", 0, 1000, false},
        {"cut mid-frame, tagged", "tagged.mp3", 2100, 0, true},
        {"cut mid-frame, plain", "plain.mp3", 2100, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto bytes = ReadBytes(dir / r.from);
        if (r.countedBytes > 0) {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            const std::size_t info = text.find("Info");
            ASSERT_NE(info, std::string_view::npos);
            std::uint32_t count = 0;
            for (std::size_t i = 0; i < 4; ++i)
                count = count << 8 | bytes[info + 12 + i];
            count += r.countedBytes;
            for (std::size_t i = 0; i < 4; ++i)
                bytes[info + 12 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
        }
        bytes.resize(bytes.size() - r.cutBytes);
        WriteBytes(dir / "probe.mp3", bytes);
        const Mp3Info info = ReadMp3Info(dir / "probe.mp3");
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.cut, r.cut);
    }
}

} // namespace
} // namespace sondrel::audio::test
