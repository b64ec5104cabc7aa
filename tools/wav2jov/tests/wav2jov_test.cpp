// The wav2jov executable end to end: WAVE and AIFF files made by sox, with marker chunks
// added by the fixture writer, go through the tool; the output is checked structurally
// (header, phrase table against where the phrases really lie, packets, end chunks, a
// length in whole sectors) and every stream of every track is decoded and compared with
// the encoder's own reconstruction of its source samples. Then the console output text
// for text, byte-identical reruns, and every refusal with its exit status.
#include "audio_input/audio_file.h"
#include "jov/jov_format.h"
#include "jov/tests/jov_test_support.h"
#include "tests/support/riff_fixture.h"
#include "tests/support/tool_test_support.h"
#include "voq/scramble_key.h"
#include "voq/voq_decoder.h"
#include "voq/voq_header.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using tool_test::RunResult;
using tool_test::TempDir;
using Pcm = std::vector<std::int16_t>; // interleaved
namespace fx = riff_fixture;

const std::string kTool = std::string(SONDREL_TOOL_DIR) + "/wav2jov";

const std::string kBanner = "||||||||||||||  JOV Maker (Console version) Ver.1.8  ||||||||||||||\n"
                            "JOV Encoder from Audio File                               2026/12/22\n"
                            "Encodes WAVE and AIFF files into one JOV container, a track per file.\n"
                            "\n";

struct Source {
    unsigned channels = 0;
    std::uint32_t rate = 0;
    Pcm samples;
};

// The samples as the encoder's reader gives them (16 bits, interleaved).
Source ReadSource(const std::string& path) {
    audio_input::OpenError error;
    auto file = audio_input::AudioFile::Open(path, &error);
    EXPECT_NE(file, nullptr) << error.message;
    if (!file) return {};
    Source s{
        static_cast<unsigned>(file->OutputChannels()), static_cast<std::uint32_t>(file->SampleRate()), {}};
    s.samples.resize(static_cast<std::size_t>(file->TotalFrames()) * s.channels);
    EXPECT_TRUE(file->ReadFrames(s.samples.data(), static_cast<std::size_t>(file->TotalFrames())));
    return s;
}

// A sox-synthesised file (-R: the same signal on every run).
void SoxFile(const std::string& path, unsigned channels, std::uint32_t rate, const char* seconds,
             int bits = 16) {
    std::vector<std::string> args = {"-R",      "-n",
                                     "-r",      std::to_string(rate),
                                     "-c",      std::to_string(channels),
                                     "-b",      std::to_string(bits),
                                     path,      "synth",
                                     seconds,   "sine",
                                     "200-3000"};
    if (channels == 2) args.push_back("pinknoise");
    args.insert(args.end(), {"gain", "-3"});
    tool_test::Sox(args);
}

// Puts marker chunks at the end of a file's container.
void AddChunks(const std::string& path, const std::vector<fx::Bytes>& chunks) {
    fx::Bytes file;
    ASSERT_TRUE(fx::ReadFile(path, &file));
    ASSERT_TRUE(fx::AppendChunks(file, chunks));
    ASSERT_TRUE(fx::WriteFile(path, file));
}

void WriteList(const std::string& path, const std::string& text) {
    tool_test::WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The lowest of figures, a silent stream's (none) left out.
std::optional<double> Lowest(const std::vector<std::optional<double>>& figures) {
    std::optional<double> lowest;
    for (const std::optional<double>& f : figures) {
        if (f && (!lowest || *f < *lowest)) lowest = f;
    }
    return lowest;
}

// A -report file against the figures worked out from the decoded streams (per track, per
// phrase): the container's lowest, then each track's lowest and its phrases'.
void CheckReport(const std::string& report, const std::vector<std::vector<std::optional<double>>>& streams) {
    std::vector<std::optional<double>> expected = {std::nullopt};
    std::vector<std::optional<double>> tracks;
    for (const std::vector<std::optional<double>>& phrases : streams) {
        tracks.push_back(Lowest(phrases));
        expected.push_back(tracks.back());
        expected.insert(expected.end(), phrases.begin(), phrases.end());
    }
    expected[0] = Lowest(tracks);
    const std::vector<std::optional<double>> figures = tool_test::ReportFigures(report);
    ASSERT_EQ(figures.size(), expected.size());
    for (std::size_t i = 0; i < figures.size(); ++i) {
        SCOPED_TRACE("figure " + std::to_string(i));
        ASSERT_EQ(figures[i].has_value(), expected[i].has_value());
        if (expected[i]) {
            EXPECT_NEAR(*figures[i], *expected[i], 0.01);
        }
    }
}

// Checks the whole container against the inputs and the plan, and the -report file against
// its streams when one was asked for.
void CheckContainer(const std::string& jov, const std::vector<Source>& tracks,
                    const std::vector<std::uint32_t>& phrases, const std::string& key,
                    const std::string& report = {}) {
    const jovtest::Bytes file = tool_test::ReadFile(jov);
    ASSERT_GE(file.size(), JOV_FILE_HEADER_SIZE);
    EXPECT_EQ(file.size() % 2048, 0u);
    JovHeaderInfo header;
    ASSERT_EQ(JOV_ReadFileHeader(file.data(), file.size(), &header), static_cast<int>(JOV_FILE_HEADER_SIZE));
    ASSERT_EQ(header.track_count, static_cast<int>(tracks.size()));
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        EXPECT_EQ(header.tracks[t].channels, tracks[t].channels) << "track " << t;
        EXPECT_EQ(header.tracks[t].sample_rate, tracks[t].rate) << "track " << t;
    }
    ASSERT_EQ(header.aux_count, 1);
    EXPECT_EQ(header.aux[0].values[0], 0);
    EXPECT_EQ(header.aux[0].values[1], 1);
    EXPECT_EQ(header.aux[0].values[2], 0);
    EXPECT_EQ(header.aux[0].values[3], 1);

    const jovtest::Split split = jovtest::SplitFile(file);
    ASSERT_EQ(split.error, "");
    std::vector<std::vector<std::optional<double>>> snr(tracks.size());
    ASSERT_EQ(header.phrase_count, static_cast<int>(phrases.size()));
    ASSERT_EQ(split.streams.size(), phrases.size());
    std::size_t start = 0;
    for (std::size_t p = 0; p < phrases.size(); ++p) {
        SCOPED_TRACE("phrase " + std::to_string(p));
        // The table must point at where the phrase really lies, not at the estimate.
        const std::uint64_t next = p + 1 < phrases.size() ? split.starts[p + 1] : file.size();
        EXPECT_EQ(header.phrases[p].offset, split.starts[p]);
        EXPECT_EQ(header.phrases[p].size, next - split.starts[p]);
        EXPECT_EQ(header.phrases[p].samples, phrases[p]);
        EXPECT_EQ(header.phrases[p].sample_rate, tracks[0].rate);
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            SCOPED_TRACE("track " + std::to_string(t));
            const Source& in = tracks[t];
            voq::StreamDecoder decoder(key.empty() ? voq::ScrambleValues{} : voq::DeriveScrambleValues(key));
            const jovtest::Bytes& stream = split.streams[p][t];
            Pcm decoded(stream.size() * 2 + 64);
            const voq::DecodeResult r = decoder.Decode(stream, decoded);
            ASSERT_EQ(r.status, voq::DecodeStatus::kFinished);
            EXPECT_EQ(r.consumed, stream.size());
            EXPECT_EQ(decoder.header().fields.channels, in.channels);
            EXPECT_EQ(decoder.header().fields.sample_rate, in.rate);
            EXPECT_EQ(decoder.header().fields.total_samples, phrases[p]);
            EXPECT_EQ(decoder.header().fields.flags & 0x08, key.empty() ? 0 : 0x08);
            decoded.resize(r.frames * in.channels);
            // The phrase's source samples; past the end of a shorter file the reader gives 0.
            Pcm source(static_cast<std::size_t>(phrases[p]) * in.channels, 0);
            for (std::size_t i = 0; i < source.size() && start * in.channels + i < in.samples.size(); ++i) {
                source[i] = in.samples[start * in.channels + i];
            }
            EXPECT_EQ(decoded, tool_test::Reconstruction(source, in.channels, in.rate));
            snr[t].push_back(tool_test::SnrOf(source, decoded));
        }
        start += phrases[p];
    }
    if (!report.empty()) CheckReport(report, snr);
}

// The console output of a successful run: progress lines ended by a carriage return,
// never going back, each with its bar, then the last line at 100 %.
void CheckRunOutput(const std::string& out, const std::string& head) {
    ASSERT_EQ(out.substr(0, head.size()), head);
    const std::string tail = "    Progress : 100% " + std::string(40, '#') + "\n> Encoding has finished.\n";
    ASSERT_GE(out.size(), head.size() + tail.size());
    ASSERT_EQ(out.substr(out.size() - tail.size()), tail);
    std::string progress = out.substr(head.size(), out.size() - head.size() - tail.size());
    ASSERT_FALSE(progress.empty());
    int last = 0;
    for (std::size_t at = 0; at < progress.size();) {
        const std::size_t cr = progress.find('\r', at);
        ASSERT_NE(cr, std::string::npos) << progress.substr(at);
        const std::string line = progress.substr(at, cr - at);
        const int percent = std::stoi(line.substr(15, 3));
        EXPECT_GE(percent, last);
        last = percent;
        char expected[128];
        std::snprintf(expected, sizeof expected, "    Progress : %3d%% ", percent);
        const auto hashes = static_cast<std::size_t>(percent * 40 / 100);
        EXPECT_EQ(line, expected + std::string(hashes, '#') + std::string(40 - hashes, '-'));
        at = cr + 1;
    }
}

struct RunCase {
    const char* name;
    // Makes the inputs in `dir` and writes the list "list.txt"; gives the inputs' paths.
    std::vector<std::string> (*make)(const TempDir& dir);
    std::vector<std::string> options;
    std::string key;
    // The phrase plan of track 1 (with `total` its samples), and the report lines the run prints.
    std::vector<std::uint32_t> (*plan)(std::uint32_t total);
    std::string (*report)(const TempDir& dir, std::uint32_t total);
};

// The report of marker mode: the detected markers, the phrase lines before the last,
// then the last phrase, which runs to the end of the file.
std::string MarkerReport(const std::string& path, const std::string& detected, const std::string& phrases,
                         int last_phrase, std::uint32_t last_start, std::uint32_t total) {
    char last[64];
    std::snprintf(last, sizeof last, "    Phrase No.%3d : %8u - %8u\n", last_phrase, last_start, total - 1);
    return "> Detecting marker places : " + path + "\n" + detected + "> Phrase information\n" + phrases +
           last;
}

const RunCase kRuns[] = {
    {"SoxStereoWaveWholeFile",
     [](const TempDir& d) {
         SoxFile(d.File("s.wav"), 2, 44100, "1.5");
         WriteList(d.File("list.txt"), d.File("s.wav") + "\n");
         return std::vector<std::string>{d.File("s.wav")};
     },
     {},
     "",
     [](std::uint32_t total) { return std::vector<std::uint32_t>{total}; },
     [](const TempDir&, std::uint32_t) { return std::string(); }},
    {"MonoAndStereoBySecondsWithKeyFromACrLfList",
     [](const TempDir& d) {
         SoxFile(d.File("m.wav"), 1, 32000, "2.5");
         SoxFile(d.File("s.aif"), 2, 32000, "2.5");
         WriteList(d.File("list.txt"), "\r\n" + d.File("m.wav") + "\r\n\r\n" + d.File("s.aif") + "\r\n");
         return std::vector<std::string>{d.File("m.wav"), d.File("s.aif")};
     },
     {"-sec=1"},
     "secret key",
     [](std::uint32_t total) {
         return std::vector<std::uint32_t>{32000, 32000, total - 64000};
     },
     [](const TempDir&, std::uint32_t) {
         return std::string("> Separating by phrase automatically for every 1 second.\n");
     }},
    // sox writes a 40-byte format chunk and a fact chunk before the data of a 24-bit file;
    // the cue points behind the data are found all the same.
    {"Sox24BitWaveWithCuePointsByMarkers",
     [](const TempDir& d) {
         const std::string path = d.File("c.wav");
         SoxFile(path, 2, 44100, "1", 24);
         const std::vector<fx::CuePoint> cues = {{1, 30000, "Chorus"}, {2, 10000, "Verse"}};
         AddChunks(path, {fx::CueChunk(cues), fx::LabelList(cues)});
         WriteList(d.File("list.txt"), path + "\n");
         return std::vector<std::string>{path};
     },
     {"-marker"},
     "",
     [](std::uint32_t total) {
         return std::vector<std::uint32_t>{10000, 20000, total - 30000};
     },
     [](const TempDir& d, std::uint32_t total) {
         return MarkerReport(d.File("c.wav"),
                             "    Detected marker  1 :    10000  \"Verse\"\n"
                             "    Detected marker  2 :    30000  \"Chorus\"\n",
                             "    Phrase No.  1 :        0 -     9999\n"
                             "    Phrase No.  2 :    10000 -    29999\n",
                             3, 30000, total);
     }},
    // A sampler loop and cue points at 0, twice at one place and past the end: the
    // boundaries that would leave an empty phrase are skipped.
    {"LoopAndBadCuePointsByMarkersWithSecondTrack",
     [](const TempDir& d) {
         const std::string path = d.File("l.wav");
         SoxFile(path, 1, 22050, "1");
         const std::vector<fx::CuePoint> cues = {
             {1, 0, "start"}, {2, 5000, "a"}, {3, 5000, "b"}, {4, 99999, "far"}};
         AddChunks(path, {fx::CueChunk(cues), fx::LabelList(cues), fx::SmplChunk({{0, 12000, 20000}})});
         SoxFile(d.File("two.wav"), 2, 44100, "0.4"); // 17640 samples: the rest of its phrases is silence
         WriteList(d.File("list.txt"), path + "\n" + d.File("two.wav") + "\n");
         return std::vector<std::string>{path, d.File("two.wav")};
     },
     {"-sec=3", "-marker"},
     "abc",
     [](std::uint32_t total) {
         return std::vector<std::uint32_t>{5000, 7000, total - 12000};
     },
     [](const TempDir& d, std::uint32_t total) {
         return MarkerReport(
                    d.File("l.wav"),
                    "    Detected marker  1 :        0  \"start\"\n"
                    "    Detected marker  2 :     5000  \"a\"\n"
                    "    Detected marker  3 :     5000  \"b\"\n"
                    "    Detected marker  4 :    12000  \"Loop\"\n"
                    "    Detected marker  5 :    99999  \"far\"\n",
                    "    Marker  1 at        0 is skipped: it would leave an empty phrase.\n"
                    "    Phrase No.  1 :        0 -     4999\n"
                    "    Marker  3 at     5000 is skipped: it would leave an empty phrase.\n"
                    "    Phrase No.  2 :     5000 -    11999\n"
                    "    Marker  5 at    99999 is skipped: it lies at or after the end (22050 samples).\n",
                    3, 12000, total) +
                "Warning: The file is shorter than the first file (17640 samples, the first file 22050); "
                "silence fills the rest.  \"" +
                d.File("two.wav") + "\"\n";
     }},
    // A first phrase whose contents fill exactly one sector needs a second one for its
    // end chunk, one more than the header's estimate: the table is corrected after the run.
    {"PhraseLongerThanItsEstimate",
     [](const TempDir& d) {
         const std::string path = d.File("e.wav");
         SoxFile(path, 1, 44100, "0.5");
         const std::vector<fx::CuePoint> cues = {{1, 3400, "fills a sector"}};
         AddChunks(path, {fx::CueChunk(cues), fx::LabelList(cues)});
         WriteList(d.File("list.txt"), path + "\n");
         return std::vector<std::string>{path};
     },
     {"-marker"},
     "",
     [](std::uint32_t total) {
         return std::vector<std::uint32_t>{3400, total - 3400};
     },
     [](const TempDir& d, std::uint32_t total) {
         return MarkerReport(d.File("e.wav"), "    Detected marker  1 :     3400  \"fills a sector\"\n",
                             "    Phrase No.  1 :        0 -     3399\n", 2, 3400, total);
     }},
    // Track 1 resampled from a 44100 Hz source that holds the markers: the places are the
    // source's, converted to track 1's rate.
    {"MarkersOfTheSourceOfAResampledTrack",
     [](const TempDir& d) {
         const std::string source = d.File("source.wav");
         SoxFile(source, 1, 44100, "1");
         const std::vector<fx::CuePoint> cues = {{1, 30001, "Chorus"}, {2, 10000, "Verse"}};
         AddChunks(source, {fx::CueChunk(cues), fx::LabelList(cues)});
         const std::string track = d.File("t.wav");
         SoxFile(track, 1, 22050, "1");
         WriteList(d.File("list.txt"), track + "\n");
         return std::vector<std::string>{track};
     },
     {"-CUEFILE=SOURCE"},
     "",
     [](std::uint32_t total) {
         return std::vector<std::uint32_t>{5000, 10001, total - 15001};
     },
     [](const TempDir& d, std::uint32_t total) {
         return "> Marker places converted from 44100 Hz to 22050 Hz\n" +
                MarkerReport(d.File("source.wav"),
                             "    Detected marker  1 :     5000  \"Verse\"\n"
                             "    Detected marker  2 :    15001  \"Chorus\"\n",
                             "    Phrase No.  1 :        0 -     4999\n"
                             "    Phrase No.  2 :     5000 -    15000\n",
                             3, 15001, total);
     }},
    // sox puts a comment chunk first in an AIFF file; the marker chunk behind it gives the loop.
    {"SoxAiffWithMarkersByMarkers",
     [](const TempDir& d) {
         const std::string path = d.File("a.aiff");
         SoxFile(path, 1, 44100, "0.5");
         AddChunks(path, {fx::MarkChunk({{1, 15000, "end"}, {2, 6000, "begin"}})});
         WriteList(d.File("list.txt"), path);
         return std::vector<std::string>{path};
     },
     {"-MARKER"},
     "",
     [](std::uint32_t total) {
         return std::vector<std::uint32_t>{6000, total - 6000};
     },
     [](const TempDir& d, std::uint32_t total) {
         return MarkerReport(d.File("a.aiff"), "    Detected marker  1 :     6000  \"Loop\"\n",
                             "    Phrase No.  1 :        0 -     5999\n", 2, 6000, total);
     }},
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class Wav2JovRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(Wav2JovRun, EncodesEveryTrackAndPhrase) {
    const RunCase& c = GetParam();
    TempDir dir;
    const std::vector<std::string> paths = c.make(dir);
    if (HasFatalFailure()) return;
    std::vector<Source> tracks;
    for (const std::string& p : paths)
        tracks.push_back(ReadSource(p));
    const auto total = static_cast<std::uint32_t>(tracks[0].samples.size() / tracks[0].channels);

    std::vector<std::string> args = {dir.File("list.txt"), dir.File("out.jov")};
    for (const std::string& option : c.options) // SOURCE stands for the folder's source.wav
        args.push_back(option == "-CUEFILE=SOURCE" ? "-CUEFILE=" + dir.File("source.wav") : option);
    if (!c.key.empty()) args.push_back("-key=" + c.key);
    // The report is in a file: what the run prints is what it prints without it.
    args.push_back("-report=" + dir.File("report.json"));
    const RunResult r = tool_test::RunProgram(kTool, args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");

    std::string head = kBanner + "> Input files:\n";
    for (const std::string& p : paths)
        head += "    " + p + "\n";
    head += "> Output file:\n    " + dir.File("out.jov") + "\n" + c.report(dir, total);
    if (!c.key.empty()) head += "> Key String:\n    " + std::string(c.key.size(), '*') + "\n";
    head += "> Now encoding...\n";
    CheckRunOutput(r.out, head);
    CheckContainer(dir.File("out.jov"), tracks, c.plan(total), c.key, dir.File("report.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Wav2JovRun, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunCase>& test) { return test.param.name; });

TEST(Wav2Jov, TwoRunsGiveTheSameBytes) {
    TempDir dir;
    SoxFile(dir.File("a.wav"), 2, 44100, "2");
    SoxFile(dir.File("b.wav"), 1, 48000, "88200s"); // as many samples as a.wav
    WriteList(dir.File("list.txt"), dir.File("a.wav") + "\n" + dir.File("b.wav") + "\n");
    for (const char* out : {"1.jov", "2.jov"}) {
        const RunResult r =
            tool_test::RunProgram(kTool, {dir.File("list.txt"), dir.File(out), "-a=1", "-key=same"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    EXPECT_EQ(tool_test::ReadFile(dir.File("1.jov")), tool_test::ReadFile(dir.File("2.jov")));
}

// Every track reads its own file side by side with the others: 32 tracks of a file of
// several megabytes (the largest read-ahead of one stream) stay below 64 MiB as a whole.
TEST(Wav2Jov, ManyTracksKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own memory is no measure of the tool's";
#endif
    TempDir dir;
    SoxFile(dir.File("long.wav"), 2, 44100, "24");
    std::string list;
    for (int t = 0; t < 32; ++t)
        list += dir.File("long.wav") + "\n";
    WriteList(dir.File("list.txt"), list);
    const RunResult r = tool_test::RunProgram(kTool, {dir.File("list.txt"), dir.File("out.jov")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.peak_memory_kib, 64 * 1024);
}

// One interleave unit of 32 stereo tracks at the highest rates is far more than the
// smallest output pipe: the pipe is sized for the largest step of the run's tracks.
TEST(Wav2Jov, FullRateTracksComplete) {
    struct Row {
        const char* name;
        std::uint32_t rate;
        int tracks;
    };
    for (const Row& row : {Row{"32 stereo at 192 kHz", 192000, 32}, Row{"16 stereo at 384 kHz", 384000, 16},
                           Row{"32 stereo at 384 kHz", 384000, 32}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        SoxFile(dir.File("in.wav"), 2, row.rate, "0.3");
        const Source source = ReadSource(dir.File("in.wav"));
        std::string list;
        for (int t = 0; t < row.tracks; ++t)
            list += dir.File("in.wav") + "\n";
        WriteList(dir.File("list.txt"), list);
        const RunResult r = tool_test::RunProgram(kTool, {dir.File("list.txt"), dir.File("out.jov")});
        ASSERT_EQ(r.status, 0) << r.out;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(r.peak_memory_kib, 64 * 1024);
#endif
        const auto total = static_cast<std::uint32_t>(source.samples.size() / source.channels);
        CheckContainer(dir.File("out.jov"), std::vector<Source>(static_cast<std::size_t>(row.tracks), source),
                       {total}, "");
    }
}

TEST(Wav2Jov, UsageOnStandardError) {
    const RunResult r = tool_test::RunProgram(kTool, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Usage: jovmakec <Input List File> <Output File> [Options]\n"
                     "[Parameters]\n"
                     "  Input List File       : List of Audio file [.wav|.aif]\n"
                     "  Output File           : Output file name\n"
                     "\n"
                     "[Options]\n"
                     "  -sec=<sec> (-a=<sec>) : Separate by phrase automatically \n"
                     "                          for every \"sec\" second.\n"
                     "  -marker               : Separate by marker information \n"
                     "                          in audio file.(Track 1)\n"
                     "  -key=<keystring>      : Scramble key\n"
                     "\n");
}

struct RefusalCase {
    const char* name;
    // Makes what the run needs in `dir`; gives the arguments.
    std::vector<std::string> (*make)(const TempDir& dir);
    int status;
    // Standard output after the banner; "{dir}" stands for the folder.
    std::string out;
    std::uint64_t max_file_bytes = 0;
};

std::vector<std::string> OneSoxInput(const TempDir& d, const char* seconds, std::uint32_t rate) {
    SoxFile(d.File("in.wav"), 1, rate, seconds);
    WriteList(d.File("list.txt"), d.File("in.wav") + "\n");
    return {d.File("list.txt"), d.File("out.jov")};
}

const std::string kInputs = "> Input files:\n";
const std::string kOutput = "> Output file:\n    {dir}/out.jov\n";

const RefusalCase kRefusals[] = {
    {"OneArgument", [](const TempDir& d) { return std::vector<std::string>{d.File("list.txt")}; }, 255,
     "List of input file and output file are required."},
    {"InvalidOption",
     [](const TempDir& d) {
         return std::vector<std::string>{"l", "o", "-x"};
     },
     255, "Invalid option: -x"},
    {"KeyTooShort",
     [](const TempDir& d) {
         return std::vector<std::string>{"l", "o", "-Key=ab"};
     },
     255, "Key string is too short: -Key= (2 characters)"},
    {"ListMissing",
     [](const TempDir& d) {
         return std::vector<std::string>{d.File("none.txt"), d.File("o.jov")};
     },
     253,
     kInputs + "Error: The list file cannot be opened: No such file or directory.  \"{dir}/none.txt\"\n"},
    {"ListIsAFolder",
     [](const TempDir& d) {
         return std::vector<std::string>{d.Path(), d.File("out.jov")};
     },
     253, kInputs + "Error: The list file cannot be read: Is a directory.  \"{dir}\"\n"},
    {"ListWithoutPaths",
     [](const TempDir& d) {
         WriteList(d.File("list.txt"), "\r\n\n");
         return std::vector<std::string>{d.File("list.txt"), d.File("out.jov")};
     },
     253, kInputs + "Error: The list names no input file.  \"{dir}/list.txt\"\n"},
    {"InputNotAudio",
     [](const TempDir& d) {
         WriteList(d.File("x.wav"), "not audio at all");
         WriteList(d.File("list.txt"), d.File("x.wav") + "\n");
         return std::vector<std::string>{d.File("list.txt"), d.File("out.jov")};
     },
     253, kInputs + "Error: Can not open file.  \"{dir}/x.wav\"\n"},
    {"InputWithoutSamples",
     [](const TempDir& d) {
         EXPECT_TRUE(fx::WriteFile(d.File("e.wav"), fx::RiffFile({fx::WaveFmt(2, 44100), fx::WaveData({})})));
         WriteList(d.File("list.txt"), d.File("e.wav") + "\n");
         return std::vector<std::string>{d.File("list.txt"), d.File("out.jov")};
     },
     253, kInputs + "Error: The file holds no samples.  \"{dir}/e.wav\"\n"},
    {"TooManyPhrases",
     [](const TempDir& d) {
         auto args = OneSoxInput(d, "361.5", 1000);
         args.push_back("-sec=1");
         return args;
     },
     255,
     kInputs + "    {dir}/in.wav\n" + kOutput +
         "> Separating by phrase automatically for every 1 second.\n"
         "Error: The plan has 362 phrases; a JOV file holds at most 360.\n"},
    {"SecondTrackSlower",
     [](const TempDir& d) {
         auto args = OneSoxInput(d, "1", 44100);
         SoxFile(d.File("slow.wav"), 2, 22050, "1");
         WriteList(d.File("list.txt"), d.File("in.wav") + "\n" + d.File("slow.wav") + "\n");
         return args;
     },
     253,
     kInputs + "    {dir}/in.wav\n    {dir}/slow.wav\n" + kOutput +
         "Error: The sample rate is lower than that of the first file; its phrases would not fit in the "
         "container.  \"{dir}/slow.wav\"\n"},
    // Track 1's phrases are cut sample for sample from every track: a longer one (also one of
    // the same length at a higher rate) would lose its end.
    {"SecondTrackLonger",
     [](const TempDir& d) {
         auto args = OneSoxInput(d, "1", 44100);
         SoxFile(d.File("long.wav"), 1, 44100, "2");
         WriteList(d.File("list.txt"), d.File("in.wav") + "\n" + d.File("long.wav") + "\n");
         return args;
     },
     253,
     kInputs + "    {dir}/in.wav\n    {dir}/long.wav\n" + kOutput +
         "Error: The file is longer than the first file (88200 samples, the first file 44100); its end would "
         "be cut off.  \"{dir}/long.wav\"\n"},
    {"SecondTrackFaster",
     [](const TempDir& d) {
         auto args = OneSoxInput(d, "1", 22050);
         SoxFile(d.File("fast.wav"), 1, 44100, "1");
         WriteList(d.File("list.txt"), d.File("in.wav") + "\n" + d.File("fast.wav") + "\n");
         return args;
     },
     253,
     kInputs + "    {dir}/in.wav\n    {dir}/fast.wav\n" + kOutput +
         "Error: The file is longer than the first file (44100 samples, the first file 22050); its end would "
         "be cut off.  \"{dir}/fast.wav\"\n"},
    {"LoopPastTheEnd",
     [](const TempDir& d) {
         auto args = OneSoxInput(d, "1", 8000);
         args.push_back("-loop=100-8001");
         return args;
     },
     253,
     kInputs + "    {dir}/in.wav\n" + kOutput +
         "Error: The loop end 8001 lies past the end of the file (8000 samples).  \"{dir}/in.wav\"\n"},
    {"LoopOfATrackNotListed",
     [](const TempDir& d) {
         auto args = OneSoxInput(d, "1", 8000);
         args.push_back("-loop=2:100-200");
         return args;
     },
     255, kInputs + "    {dir}/in.wav\n" + kOutput + "Error: -loop names track 2; the list has 1 file.\n"},
    {"LoopEmpty",
     [](const TempDir& d) {
         return std::vector<std::string>{"l", "o", "-loop=200-200"};
     },
     255, "Invalid loop (-loop=START-END or -loop=TRACK:START-END, START below END): -loop=200-200"},
    {"OutputFolderMissing",
     [](const TempDir& d) {
         auto args = OneSoxInput(d, "0.2", 8000);
         args[1] = d.File("no/out.jov");
         return args;
     },
     252,
     kInputs + "    {dir}/in.wav\n> Output file:\n    {dir}/no/out.jov\nFailed to start encoding.\n"
               "    {dir}/no/out.jov: cannot be created (No such file or directory)\n"},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Wav2JovRefusal : public ::testing::TestWithParam<RefusalCase> {};

std::string InDir(std::string text, const TempDir& dir) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir.Path());
    return text;
}

TEST_P(Wav2JovRefusal, EndsWithItsStatusAndWritesNothing) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::vector<std::string> args = c.make(dir);
    const RunResult r = tool_test::RunProgram(kTool, args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out, kBanner + InDir(c.out, dir));
    EXPECT_FALSE(tool_test::Exists(dir.File("out.jov")));
}

INSTANTIATE_TEST_SUITE_P(Cases, Wav2JovRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& test) { return test.param.name; });

// -loop puts a track's loop on the stream of the phrase that holds its start, in the
// phrase's samples; every other stream stays without one. A loop that runs past its phrase
// keeps its start and ends with the phrase, with a warning.
TEST(Wav2Jov, LoopsLandOnThePhraseThatHoldsTheirStart) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int looped_track, looped_phrase;
        std::uint32_t start, end; // in the phrase
        bool warned;
    };
    // Two tracks of 3 s at 8000 Hz; -a=1 cuts phrases of 8000 samples.
    const Row rows[] = {
        {"one phrase", {"-loop=1000-20000"}, 0, 0, 1000, 20000, false},
        {"second phrase", {"-a=1", "-loop=9000-15000"}, 0, 1, 1000, 7000, false},
        {"second track", {"-a=1", "-loop=2:16000-24000"}, 1, 2, 0, 8000, false},
        {"crossing a boundary", {"-a=1", "-loop=12000-20000"}, 0, 1, 4000, 8000, true},
        {"the later one counts", {"-loop=5-10", "-loop=1:1000-2000"}, 0, 0, 1000, 2000, false},
    };
    TempDir dir;
    SoxFile(dir.File("a.wav"), 2, 8000, "3");
    SoxFile(dir.File("b.wav"), 1, 8000, "3");
    WriteList(dir.File("list.txt"), dir.File("a.wav") + "\n" + dir.File("b.wav") + "\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {dir.File("list.txt"), dir.File("out.jov")};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const RunResult r = tool_test::RunProgram(kTool, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("wav2jov: warning: ") != std::string::npos, row.warned) << r.err;
        const std::string placed = "> Loop:\n    track " + std::to_string(row.looped_track + 1) +
                                   ", phrase " + std::to_string(row.looped_phrase + 1) + ": samples " +
                                   std::to_string(row.start) + " to " + std::to_string(row.end) +
                                   " of the phrase\n";
        EXPECT_NE(r.out.find(placed), std::string::npos) << r.out;
        const jovtest::Split split = jovtest::SplitFile(tool_test::ReadFile(dir.File("out.jov")));
        ASSERT_EQ(split.error, "");
        for (std::size_t p = 0; p < split.streams.size(); ++p) {
            for (std::size_t t = 0; t < split.streams[p].size(); ++t) {
                const jovtest::Bytes& stream = split.streams[p][t];
                VoqLoopInfo loop;
                const bool looped = VOQ_GetLoopInfo(stream.data(), stream.size(), &loop) == 0;
                const bool wanted =
                    static_cast<int>(p) == row.looped_phrase && static_cast<int>(t) == row.looped_track;
                EXPECT_EQ(looped, wanted) << "phrase " << p << ", track " << t;
                if (looped && wanted) {
                    EXPECT_EQ(loop.start_sample, row.start);
                    EXPECT_EQ(loop.end_sample, row.end);
                }
            }
        }
        // Whatever the loop, every stream still decodes to its samples.
        CheckContainer(dir.File("out.jov"), {ReadSource(dir.File("a.wav")), ReadSource(dir.File("b.wav"))},
                       row.options.front() == "-a=1" ? std::vector<std::uint32_t>{8000, 8000, 8000}
                                                     : std::vector<std::uint32_t>{24000},
                       "");
    }
}

// A write that fails while the worker runs (here: the file-size limit, as on a full
// disk) is a failure, not a finished run.
TEST(Wav2Jov, FailedWriteIsAnError) {
    TempDir dir;
    const auto args = OneSoxInput(dir, "3", 44100);
    const RunResult r = tool_test::RunProgram(kTool, args, "", 64 * 1024);
    EXPECT_EQ(r.status, 250) << r.out;
    EXPECT_NE(r.out.find("\nError: Unexpected error. ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir.File("out.jov")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("> Encoding has finished."), std::string::npos) << r.out;
    EXPECT_FALSE(tool_test::Exists(dir.File("out.jov"))) << "the unfinished container stayed";
}

// A file whose header states more samples than it holds is encoded as far as it goes, and
// the run says so.
TEST(Wav2Jov, CutInputIsEncodedAsFarAsItGoes) {
    TempDir dir;
    SoxFile(dir.File("full.wav"), 1, 44100, "10");
    std::vector<std::uint8_t> wav = tool_test::ReadFile(dir.File("full.wav"));
    wav.resize(44 + 2 * 25137);
    tool_test::WriteFile(dir.File("cut.wav"), wav);
    WriteList(dir.File("list.txt"), dir.File("cut.wav") + "\n");
    const RunResult r = tool_test::RunProgram(kTool, {dir.File("list.txt"), dir.File("out.jov")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(
        r.out.find("    " + dir.File("cut.wav") + "\nWarning: \"" + dir.File("cut.wav") +
                   "\": header says 441000 samples, the file holds 25137; encoding those\n> Output file:"),
        std::string::npos)
        << r.out;
    const Source source = ReadSource(dir.File("cut.wav"));
    ASSERT_EQ(source.samples.size(), 25137u);
    CheckContainer(dir.File("out.jov"), {source}, {25137}, "");
}

// A source cut while the worker reads it (here while the tool is held stopped) fails the run
// instead of encoding silence for what is gone, and the unfinished container goes.
TEST(Wav2Jov, SourceCutWhileEncodingFails) {
    TempDir dir;
    const std::string in = dir.File("in.wav");
    tool_test::WriteSilentWav(in, 2, 44100, 32u << 20);
    WriteList(dir.File("list.txt"), in + "\n");
    tool_test::RunningProgram tool(kTool, {dir.File("list.txt"), dir.File("out.jov")});
    // The container is a file without a name until it is whole; once bytes reach it the worker
    // is reading the source.
    const std::string fds = "/proc/" + std::to_string(tool.Pid()) + "/fd/";
    ASSERT_TRUE(tool.WaitUntilOpenFile([&](const std::string& open) {
        if (!open.ends_with(" (deleted)") || open.find("/#") == std::string::npos) return false;
        for (const auto& entry : std::filesystem::directory_iterator(fds)) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error).string() == open)
                return std::filesystem::file_size(entry.path(), error) > 0 && !error;
        }
        return false;
    }));
    ASSERT_TRUE(tool.WaitUntilOpen(in));
    tool.CutWhileStopped(in, 1000000);
    const RunResult r = tool.Wait();
    EXPECT_EQ(r.status, 250) << r.out;
    EXPECT_NE(r.out.find(in + ": the file was cut"), std::string::npos) << r.out;
    EXPECT_FALSE(tool_test::Exists(dir.File("out.jov")));
}

// An output that cannot be read back for its check (a device) is not a finished run:
// its phrase table could not be corrected.
TEST(Wav2Jov, OutputThatDoesNotVerifyIsAnError) {
    TempDir dir;
    auto args = OneSoxInput(dir, "0.5", 8000);
    args[1] = "/dev/null";
    const RunResult r = tool_test::RunProgram(kTool, args);
    EXPECT_EQ(r.status, 249) << r.out;
    EXPECT_NE(r.out.find("100% " + std::string(40, '#') +
                         "\r\nError: The written file does not verify: /dev/null\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("> Encoding has finished."), std::string::npos) << r.out;
}

} // namespace
