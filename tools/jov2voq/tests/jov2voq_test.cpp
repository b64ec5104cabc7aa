// jov2voq as the converter runs it: containers made by the multiplexer engine (and, end to
// end, by wav2jov from sox-made WAVE files) split by the real executable into the current
// folder, compared byte for byte with the streams that went in; the names it gives; the
// damaged and cut containers it must refuse without writing any stream.
#include "tools/voq2wav/tests/tool_test_support.h"

#include "jov/tests/jov_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using jovtest::Bytes;
using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::Tool;

struct Built {
    Bytes file;
    std::vector<std::vector<Bytes>> streams; // [phrase][track], as fed to the engine
};

// A container from the engine: phrase p of track t is a stream of `phrases[p]` samples.
Built BuildContainer(const std::vector<jovtest::TrackSpec>& tracks, const std::vector<std::uint32_t>& phrases,
                     bool looped = false, std::size_t stray = 0) {
    QLRBF_Init();
    JOVQLE_Init();
    Built b;
    {
        std::vector<std::unique_ptr<jovtest::RingInput>> inputs;
        std::vector<QlPipe*> pipes;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            inputs.push_back(std::make_unique<jovtest::RingInput>(0x80000, 0x10000));
            pipes.push_back(inputs.back()->pipe());
        }
        jovtest::RingOutput out;
        JovMuxContext* ctx = jovtest::CreateContext(tracks, phrases, pipes, out.pipe());
        EXPECT_NE(ctx, nullptr);
        for (std::size_t p = 0; p < phrases.size(); ++p) {
            b.streams.emplace_back();
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                jovtest::StreamSpec spec;
                spec.channels = tracks[t].channels;
                spec.sample_rate = tracks[t].sample_rate;
                spec.samples = phrases[p];
                spec.looped = looped;
                spec.stray_before = stray;
                b.streams.back().push_back(jovtest::MakeStream(spec, static_cast<std::uint32_t>(p * 40 + t + 1)));
                inputs[t]->AddSource(b.streams.back().back());
            }
        }
        JOVQLE_Start(ctx);
        EXPECT_GT(jovtest::Run(ctx, inputs, out), 0) << "the engine did not finish";
        JOVQLE_Destroy(ctx);
        b.file = out.bytes;
    }
    JOVQLE_Finish();
    QLRBF_Finish();
    return b;
}

std::string StreamName(const std::string& base, std::size_t track, std::size_t phrase) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%02zu%03zu.voq", track, phrase);
    return base + suffix;
}

TEST(Jov2Voq, WritesEveryStreamAsItWasMultiplexed) {
    struct Row {
        const char* name;
        std::vector<jovtest::TrackSpec> tracks;
        std::vector<std::uint32_t> phrases;
        bool looped = false;
        std::size_t stray = 0;
    };
    const Row rows[] = {
        {"one_track_one_phrase", {{2, 48000}}, {48000}},
        {"three_tracks_three_phrases", {{2, 44100}, {1, 44100}, {2, 44100}}, {44100, 100, 2208 * 3}},
        {"looped_streams_with_sector_footers", {{2, 32000}, {1, 32000}}, {20000, 7000}, true},
        {"stray_bytes_before_every_element", {{1, 22050}, {2, 22050}}, {5000, 9000}, false, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        fs::create_directory(dir.File("in"));
        fs::create_directory(dir.File("out"));
        const Built b = BuildContainer(r.tracks, r.phrases, r.looped, r.stray);
        tool_test::WriteFile(dir.File("in/song.jov"), b.file);
        const tool_test::RunResult run = RunProgram(Tool("jov2voq"), {dir.File("in/song.jov")}, dir.File("out"));
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected_names;
        for (std::size_t p = 0; p < r.phrases.size(); ++p) {
            for (std::size_t t = 0; t < r.tracks.size(); ++t) {
                const std::string name = StreamName("song", t, p);
                expected_names.push_back(name);
                EXPECT_EQ(tool_test::ReadFile(dir.File("out/" + name)), b.streams[p][t]) << name;
                EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
            }
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(TempDir::ListOf(dir.File("out")), expected_names) << "nothing else in the current folder";
    }
}

TEST(Jov2Voq, NamesStreamsAfterTheContainer) {
    struct Row {
        const char* container;
        const char* first_stream;
    };
    const Row rows[] = {
        {"song.bin", "song00000.voq"},   {"x.y.jov", "x.y00000.voq"},   {"abc", "abc00000.voq"},
        {"AC\\DC.jov", "AC\\DC00000.voq"}, {"\xC3\x9F\xC3\xB6ng.jov", "\xC3\x9F\xC3\xB6ng00000.voq"},
        {"abc\xC3\xB6", "00000.voq"}, // four characters, five bytes
    };
    const Built b = BuildContainer({{1, 8000}}, {100});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.container);
        TempDir dir;
        fs::create_directory(dir.File("in"));
        fs::create_directory(dir.File("out"));
        tool_test::WriteFile(dir.File(std::string("in/") + r.container), b.file);
        const tool_test::RunResult run = RunProgram(Tool("jov2voq"), {dir.File(std::string("in/") + r.container)}, dir.File("out"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(TempDir::ListOf(dir.File("out")), std::vector<std::string>{r.first_stream});
    }
}

TEST(Jov2Voq, RefusesDamagedAndCutContainers) {
    const Built b = BuildContainer({{2, 44100}, {1, 44100}}, {30000, 20000});
    const std::uint64_t phrase1 = jovtest::Be32(b.file, JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE);
    struct Row {
        const char* name;
        Bytes bytes;
        std::string message;
        bool no_file = false;
    };
    auto with = [&](auto change) {
        Bytes c = b.file;
        change(c);
        return c;
    };
    const Row rows[] = {
        {"missing_file", {}, "cannot open the file", true},
        {"not_jov", with([](Bytes& c) { c[0] = 'R'; }), "not a JOV file"},
        {"shorter_than_a_header", Bytes(b.file.begin(), b.file.begin() + 6000), "shorter than a JOV header"},
        {"header_only", Bytes(b.file.begin(), b.file.begin() + JOV_FILE_HEADER_SIZE), "file ends inside a phrase"},
        {"cut_inside_a_packet", Bytes(b.file.begin(), b.file.begin() + JOV_FILE_HEADER_SIZE + 100), "runs past the end"},
        {"cut_at_the_second_phrase", Bytes(b.file.begin(), b.file.begin() + static_cast<std::ptrdiff_t>(phrase1)),
         "file ends inside a phrase"},
        {"cut_inside_the_last_end_chunk", Bytes(b.file.begin(), b.file.end() - 10), "runs past the end"},
        {"bytes_after_the_last_phrase", with([](Bytes& c) { c.resize(c.size() + 2048, 0); }), "bytes follow the last phrase"},
        {"length_field_disagrees", with([](Bytes& c) { c[JOV_FILE_HEADER_SIZE + JOV_PKT_OFF_LENGTH + 3] ^= 1; }),
         "no packet or end chunk"},
        {"damaged_packet_tag_in_second_phrase", with([&](Bytes& c) { c[phrase1] = 'X'; }), "no packet or end chunk"},
        {"table_samples_disagree", with([](Bytes& c) { voq::WriteBe32(&c[JOV_HDR_OFF_PHRASES + JOV_PHRASE_OFF_SAMPLES], 29999); }),
         "the phrase table gives 29999 samples, the stream of track 0 30000"},
        {"phrase_count_out_of_range", with([](Bytes& c) { voq::WriteBe16(&c[JOV_HDR_OFF_PHRASE_COUNT], 361); }), "phrase count 361"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        fs::create_directory(dir.File("out"));
        const std::string in = dir.File("damaged.jov");
        if (!r.no_file) tool_test::WriteFile(in, r.bytes);
        const tool_test::RunResult run = RunProgram(Tool("jov2voq"), {in}, dir.File("out"));
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(in), std::string::npos) << run.err;
        EXPECT_TRUE(TempDir::ListOf(dir.File("out")).empty()) << "no stream written";
    }
}

TEST(Jov2Voq, UsageAndExtraArguments) {
    EXPECT_EQ(RunProgram(Tool("jov2voq"), {"--help"}).status, 0);
    const tool_test::RunResult none = RunProgram(Tool("jov2voq"), {});
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("Usage: jov2voq"), std::string::npos);
    const tool_test::RunResult extra = RunProgram(Tool("jov2voq"), {"a.jov", "b"});
    EXPECT_NE(extra.status, 0);
    EXPECT_NE(extra.err.find("invalid option: b"), std::string::npos);
}

} // namespace
