// jov2voq as the converter runs it: containers made by the multiplexer engine (and, end to
// end, by wav2jov from sox-made WAVE files) split by the real executable into the current
// folder, compared byte for byte with the streams that went in; the names it gives; the
// damaged and cut containers it must refuse without writing any stream.
#include "tests/support/tool_test_support.h"

#include "jov/tests/jov_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using jovtest::Bytes;
using tool_test::RunProgram;
using tool_test::TempDir;
using tool_test::Tool;

// Pairs a container with the exact bytes that went into it, so a test can compare the split
// streams without decoding anything. The stored streams still carry the stray bytes that were
// asked for in front of the header, and a test that sets `stray` has to skip them before
// comparing.
struct Built {
    Bytes file;
    std::vector<std::vector<Bytes>> streams; // [phrase][track], as fed to the engine
};

// A container from the engine: phrase p of track t is a stream of `phrases[p]` samples.
Built BuildContainer(const std::vector<jovtest::TrackSpec>& tracks, const std::vector<std::uint32_t>& phrases,
                     bool looped = false, std::size_t stray = 0) {
    QLRBF_Init();
    JOVQLE_Init();
    // Declared outside the inner block because it has to outlive the engine objects. The rings and
    // the context live inside that block, so they are gone before the Finish calls below, which
    // run in the reverse order of the Init calls.
    Built b;
    {
        // `inputs` owns the rings and `pipes` only borrows from them. Holding the rings through
        // unique_ptr keeps each one at a fixed address while the vector grows, so the pipe
        // pointers handed to the engine stay valid.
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
                // The second argument differs for each phrase and track as long as there are fewer
                // than 40 tracks: phrase 0 of track 0 gets 1, phrase 1 of track 2 gets 43.
                b.streams.back().push_back(
                    jovtest::MakeStream(spec, static_cast<std::uint32_t>(p * 40 + t + 1)));
                // The outer loop runs over phrases, so each track's ring receives its streams in
                // phrase order: the second source added to a ring is phrase 1 of that track.
                inputs[t]->AddSource(b.streams.back().back());
            }
        }
        // Started after the sources of all tracks are queued. A result above 0 from Run counts as
        // a finished container.
        JOVQLE_Start(ctx);
        EXPECT_GT(jovtest::Run(ctx, inputs, out), 0) << "the engine did not finish";
        JOVQLE_Destroy(ctx);
        // Taken here because `out` is destroyed at the end of this block.
        b.file = out.bytes;
    }
    JOVQLE_Finish();
    QLRBF_Finish();
    return b;
}

// The track comes first in the name, while the `streams` table is indexed by phrase first. Track 1
// of phrase 2 in "song" gives "song01002.voq". The widths are minimums, so larger numbers take
// more digits. With a 64-bit size_t two numbers of 20 digits, the extension and the end mark need
// 45 bytes, which fits the buffer.
std::string StreamName(const std::string& base, std::size_t track, std::size_t phrase) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%02zu%03zu.voq", track, phrase);
    return base + suffix;
}

// The input lies in "in" and the tool runs in "out", so a listing of "out" shows exactly what the
// tool wrote. The container is named by its path in the other folder, which also proves that the
// streams go to the current folder and not beside the container.
TEST(Jov2Voq, WritesEveryStreamAsItWasMultiplexed) {
    struct Row {
        const char* name;
        std::vector<jovtest::TrackSpec> tracks;
        std::vector<std::uint32_t> phrases;
        bool looped = false;
        std::size_t stray = 0;
    };
    // Fields left out take the defaults of Row. The last row has to spell out `false` for looped
    // to reach the stray count.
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
        const tool_test::RunResult run =
            RunProgram(Tool("jov2voq"), {dir.File("in/song.jov")}, dir.File("out"));
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected_names;
        for (std::size_t p = 0; p < r.phrases.size(); ++p) {
            for (std::size_t t = 0; t < r.tracks.size(); ++t) {
                const std::string name = StreamName("song", t, p);
                expected_names.push_back(name);
                // The stream itself: bytes that stood in front of its header are left out.
                const Bytes& fed = b.streams[p][t];
                EXPECT_EQ(tool_test::ReadFile(dir.File("out/" + name)),
                          Bytes(fed.begin() + static_cast<std::ptrdiff_t>(r.stray), fed.end()))
                    << name;
                // The tool must also report each stream by name on standard output.
                EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
            }
        }
        // Names were collected phrase by phrase, for example song00000, song01000, song00001, and
        // the vector comparison depends on order. Sorting puts song00001 before song01000 to match
        // the listing.
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(TempDir::ListOf(dir.File("out")), expected_names) << "nothing else in the current folder";
    }
}

// The expected names follow one rule: the last four UTF-16 units of the file name are dropped,
// whether or not they are an extension, and a shorter name such as "abc" is kept whole. A
// backslash is an ordinary character in the name.
TEST(Jov2Voq, NamesStreamsAfterTheContainer) {
    struct Row {
        const char* container;
        const char* first_stream;
    };
    // The last two rows tell the ways of counting apart. "abc" plus a two-byte letter is four
    // units, so nothing remains; cutting four bytes would leave "a". "ab", the note sign and ".j"
    // make six units, so "ab" remains; counting whole characters would give five and leave "a".
    const Row rows[] = {
        {"song.bin", "song00000.voq"},
        {"x.y.jov", "x.y00000.voq"},
        {"abc", "abc00000.voq"},
        {"AC\\DC.jov", "AC\\DC00000.voq"},
        {"\xC3\x9F\xC3\xB6ng.jov", "\xC3\x9F\xC3\xB6ng00000.voq"},
        {"abc\xC3\xB6", "00000.voq"},            // four characters, five bytes
        {"ab\xF0\x9F\x8E\xB5.j", "ab00000.voq"}, // a character beyond 16 bits counts twice
    };
    // One track and one phrase give a single output file, and the same container serves each row
    // because only its file name matters here.
    const Built b = BuildContainer({{1, 8000}}, {100});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.container);
        TempDir dir;
        fs::create_directory(dir.File("in"));
        fs::create_directory(dir.File("out"));
        tool_test::WriteFile(dir.File(std::string("in/") + r.container), b.file);
        const tool_test::RunResult run =
            RunProgram(Tool("jov2voq"), {dir.File(std::string("in/") + r.container)}, dir.File("out"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(TempDir::ListOf(dir.File("out")), std::vector<std::string>{r.first_stream});
    }
}

// Each row damages its own copy of one good container with two tracks and two phrases. The tool
// must fail, name the cause and the input file, and leave the output folder empty, even where the
// first phrase is intact and the damage comes later.
TEST(Jov2Voq, RefusesDamagedAndCutContainers) {
    const Built b = BuildContainer({{2, 44100}, {1, 44100}}, {30000, 20000});
    // The second entry of the phrase table starts with the big-endian file offset of the second
    // phrase. The rows below use it to cut exactly between the phrases and to hit the first byte
    // of the second one.
    const std::uint64_t phrase1 = jovtest::Be32(b.file, JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE);
    struct Row {
        const char* name;
        Bytes bytes;
        std::string message;
        bool no_file = false;
    };
    // Applies a change to a fresh copy, so the rows do not affect each other and `b.file` stays
    // intact for the rows that cut it.
    auto with = [&](auto change) {
        Bytes c = b.file;
        change(c);
        return c;
    };
    // The messages are parts of the expected error text. Cutting at `phrase1` leaves the first
    // phrase whole while the header still announces two. The length row flips the lowest bit of a
    // four-byte big-endian field, changing the length by one. The samples row writes 29999 into
    // the first table entry while the stream itself still says 30000.
    const Row rows[] = {
        {"missing_file", {}, "cannot open the file", true},
        {"not_jov", with([](Bytes& c) { c[0] = 'R'; }), "not a JOV file"},
        {"shorter_than_a_header", Bytes(b.file.begin(), b.file.begin() + 6000), "shorter than a JOV header"},
        {"header_only", Bytes(b.file.begin(), b.file.begin() + JOV_FILE_HEADER_SIZE),
         "file ends inside a phrase"},
        {"cut_inside_a_packet", Bytes(b.file.begin(), b.file.begin() + JOV_FILE_HEADER_SIZE + 100),
         "runs past the end"},
        {"cut_at_the_second_phrase",
         Bytes(b.file.begin(), b.file.begin() + static_cast<std::ptrdiff_t>(phrase1)),
         "file ends inside a phrase"},
        {"cut_inside_the_last_end_chunk", Bytes(b.file.begin(), b.file.end() - 10), "runs past the end"},
        {"bytes_after_the_last_phrase", with([](Bytes& c) { c.resize(c.size() + 2048, 0); }),
         "bytes follow the last phrase"},
        {"length_field_disagrees",
         with([](Bytes& c) { c[JOV_FILE_HEADER_SIZE + JOV_PKT_OFF_LENGTH + 3] ^= 1; }),
         "no packet or end chunk"},
        {"damaged_packet_tag_in_second_phrase", with([&](Bytes& c) { c[phrase1] = 'X'; }),
         "no packet or end chunk"},
        {"table_samples_disagree",
         with([](Bytes& c) { voq::WriteBe32(&c[JOV_HDR_OFF_PHRASES + JOV_PHRASE_OFF_SAMPLES], 29999); }),
         "the phrase table gives 29999 samples, the stream of track 0 30000"},
        {"phrase_count_out_of_range",
         with([](Bytes& c) { voq::WriteBe16(&c[JOV_HDR_OFF_PHRASE_COUNT], 361); }), "phrase count 361"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        fs::create_directory(dir.File("out"));
        const std::string in = dir.File("damaged.jov");
        // For the missing file the path is passed on although nothing was created there. The input
        // lies beside "out", not in it, so it cannot upset the check for an empty folder.
        if (!r.no_file) tool_test::WriteFile(in, r.bytes);
        const tool_test::RunResult run = RunProgram(Tool("jov2voq"), {in}, dir.File("out"));
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(in), std::string::npos) << run.err;
        EXPECT_TRUE(TempDir::ListOf(dir.File("out")).empty()) << "no stream written";
    }
}

// Writes a list file of `lines` (one a track, quoted paths), lines ended by CR LF.
void WriteList(const std::string& path, const std::vector<std::vector<std::string>>& lines) {
    std::string text;
    for (const auto& line : lines) {
        // Each field is followed by a space, the last one too, so a line reads "a.voq" "b.voq"
        // with both paths in quotes and a space before the line end. Quotes inside a path are not
        // escaped.
        for (const std::string& field : line)
            text += "\"" + field + "\" ";
        text += "\r\n";
    }
    tool_test::WriteFile(path, Bytes(text.begin(), text.end()));
}

// A sox-made input of `frames` samples.
void MakeWav(const std::string& path, unsigned channels, std::size_t frames, const std::string& tone) {
    // The "s" after the length makes sox count samples, not seconds: 33 frames become "33s". The
    // options before "-n" describe the empty input that the synth effect fills, and "-b 16"
    // applies to the output file.
    std::vector<std::string> args = {"-r", "44100", "-c",    std::to_string(channels),     "-n",   "-b",
                                     "16", path,    "synth", std::to_string(frames) + "s", "sine", tone};
    // synth takes one wave type per channel, so the second type gives the right channel noise and
    // keeps the two channels from being equal.
    if (channels == 2) args.insert(args.end(), {"pinknoise"});
    tool_test::Sox(args);
}

// Goes round the whole chain: wav2voq makes the streams, voq2jov packs them, jov2voq splits them,
// and voq2jov packs the split streams again. Scrambled streams are split without giving a key and
// must come back still scrambled, byte for byte.
TEST(Jov2Voq, StreamsThroughVoq2JovComeBackUnchanged) {
    ASSERT_TRUE(tool_test::ToolBuilt("voq2jov"));
    struct Row {
        const char* name;
        std::vector<std::size_t> phrase_frames;
        std::vector<std::string> options; // for wav2voq; a "-lpe" without number loops the whole stream
        bool junk = false;                // bytes after the end block of track 0's first file
    };
    const Row rows[] = {
        {"two_tracks_three_phrases", {20000, 7000, 33}, {}},
        {"looped_streams", {9000, 4000}, {"-lpe"}},
        {"scrambled_streams", {12000}, {"-key=jov key"}},
        {"bytes_after_a_stream", {20000, 7000}, {}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        fs::create_directory(dir.File("out"));
        const unsigned channels[] = {2, 1};
        // One inner vector per track, since a line of the list file holds a track's files in
        // phrase order. `made` is indexed the other way round.
        std::vector<std::vector<std::string>> list(2);
        std::vector<std::vector<Bytes>> made; // [phrase][track]
        for (std::size_t p = 0; p < r.phrase_frames.size(); ++p) {
            made.emplace_back();
            for (std::size_t t = 0; t < 2; ++t) {
                char name[32];
                std::snprintf(name, sizeof name, "p%zut%zu", p, t);
                const std::string base = dir.File(name);
                // The tone depends on phrase and track, so swapped streams would not compare
                // equal: phrase 0 has 200 and 250 Hz, phrase 1 has 300 and 350 Hz.
                MakeWav(base + ".wav", channels[t], r.phrase_frames[p],
                        std::to_string(200 + 100 * p + 50 * t));
                std::vector<std::string> args = {base + ".wav", base + ".voq"};
                for (const std::string& o : r.options) {
                    // The loop end depends on the phrase length, so the table cannot hold it. For
                    // a phrase of 9000 frames "-lpe" becomes "-lps0" and "-lpe9000"; other options
                    // pass unchanged.
                    args.push_back(o == "-lpe" ? "-lps0" : o);
                    if (o == "-lpe") args.push_back("-lpe" + std::to_string(r.phrase_frames[p]));
                }
                ASSERT_EQ(RunProgram(Tool("wav2voq"), args).status, 0);
                // Read before the junk is added, so `made` holds the clean stream that the split
                // is expected to give back.
                made.back().push_back(tool_test::ReadFile(base + ".voq"));
                if (r.junk && p == 0 && t == 0) {
                    Bytes junked = made.back().back();
                    junked.insert(junked.end(), {'J', 'U', 'N', 'K'});
                    tool_test::WriteFile(base + ".voq", junked);
                }
                list[t].push_back(base + ".voq");
            }
        }
        WriteList(dir.File("first.lst"), list);
        const tool_test::RunResult mux =
            RunProgram(Tool("voq2jov"), {dir.File("first.lst"), dir.File("first.jov")});
        ASSERT_EQ(mux.status, 0) << mux.out;
        const tool_test::RunResult split =
            RunProgram(Tool("jov2voq"), {dir.File("first.jov")}, dir.File("out"));
        ASSERT_EQ(split.status, 0) << split.err;
        // The sector padding between a track's files is no news; other bytes there are named.
        std::string stray_line;
        if (r.junk) {
            // The junk ends phrase 0 of track 0, so it turns up in front of that track's phrase 1,
            // together with the zero to 2047 bytes that fill the sector. A junked file of 5000
            // bytes ends 904 bytes into a sector: 1144 bytes of padding plus the 4 of junk make
            // 1148. The outer remainder turns 2048 into 0 when the file already ends on a sector
            // boundary.
            const std::size_t junked = made[0][0].size() + 4;
            stray_line = "  " + StreamName("first", 0, 1) + ": " +
                         std::to_string(4 + (2048 - junked % 2048) % 2048) +
                         " bytes in front of the stream header left out\n";
        }
        const std::size_t stray_at = split.out.find("bytes in front of the stream header");
        // Compares two truth values: the message must be absent in the rows without junk, even
        // though those with several phrases have padding between the files.
        EXPECT_EQ(stray_at == std::string::npos, stray_line.empty()) << split.out;
        if (r.junk) {
            EXPECT_NE(split.out.find(stray_line), std::string::npos) << split.out;
        }

        std::vector<std::vector<std::string>> again(2);
        for (std::size_t p = 0; p < made.size(); ++p) {
            for (std::size_t t = 0; t < 2; ++t) {
                const std::string name = dir.File("out/" + StreamName("first", t, p));
                EXPECT_EQ(tool_test::ReadFile(name), made[p][t]) << name;
                again[t].push_back(name);
            }
        }
        if (r.junk) continue; // the split streams leave the junk out: the container differs
        WriteList(dir.File("again.lst"), again);
        ASSERT_EQ(RunProgram(Tool("voq2jov"), {dir.File("again.lst"), dir.File("again.jov")}).status, 0);
        EXPECT_EQ(tool_test::ReadFile(dir.File("again.jov")), tool_test::ReadFile(dir.File("first.jov")))
            << "the same container from the split streams";
    }
}

// Checks the streams split from a wav2jov container against wav2voq run on the same stretch of
// samples, then packs and splits them once more. The phrase lengths come from the container's own
// table, so the test does not assume where wav2jov cuts.
TEST(Jov2Voq, Wav2JovStreamsAreTheEncodersStreams) {
    ASSERT_TRUE(tool_test::ToolBuilt("wav2jov"));
    ASSERT_TRUE(tool_test::ToolBuilt("voq2jov"));
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::size_t phrases;
    };
    const Row rows[] = {
        {"phrases_every_second", {"-sec=1"}, 3},
        {"one_phrase_scrambled", {"-key=the key"}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        fs::create_directory(dir.File("out"));
        // 110250 samples, two and a half seconds, so phrases of one second give three phrases with
        // a shorter last one.
        constexpr std::size_t kFrames = 44100 * 5 / 2;
        const unsigned channels[] = {2, 1};
        std::string list;
        for (std::size_t t = 0; t < 2; ++t) {
            MakeWav(dir.File("track" + std::to_string(t) + ".wav"), channels[t], kFrames,
                    t == 0 ? "330" : "495");
            // This list has one unquoted path a line, unlike the lists WriteList makes.
            list += dir.File("track" + std::to_string(t) + ".wav") + "\r\n";
        }
        tool_test::WriteFile(dir.File("tracks.lst"), Bytes(list.begin(), list.end()));
        std::vector<std::string> args = {dir.File("tracks.lst"), dir.File("song.jov")};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const tool_test::RunResult enc = RunProgram(Tool("wav2jov"), args);
        ASSERT_EQ(enc.status, 0) << enc.out;
        const tool_test::RunResult split =
            RunProgram(Tool("jov2voq"), {dir.File("song.jov")}, dir.File("out"));
        ASSERT_EQ(split.status, 0) << split.err;

        // Every stream is what wav2voq makes of the same samples: cut the phrase out with sox.
        const Bytes container = tool_test::ReadFile(dir.File("song.jov"));
        const std::size_t phrases = jovtest::Be16(container, JOV_HDR_OFF_PHRASE_COUNT);
        EXPECT_EQ(phrases, r.phrases);
        std::vector<std::vector<std::string>> again(2);
        // Sample position of the current phrase in the track files, advanced by each length from
        // the phrase table.
        std::size_t start = 0;
        for (std::size_t p = 0; p < phrases; ++p) {
            const std::size_t length = jovtest::Be32(
                container, JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE * p + JOV_PHRASE_OFF_SAMPLES);
            for (std::size_t t = 0; t < 2; ++t) {
                const std::string part = dir.File("part.wav");
                // trim takes a start and a length, both in samples because of the "s". The same
                // part file is overwritten for each track and phrase, so it must be encoded and
                // compared before the next round.
                tool_test::Sox({dir.File("track" + std::to_string(t) + ".wav"), part, "trim",
                                std::to_string(start) + "s", std::to_string(length) + "s"});
                std::vector<std::string> enc_args = {part, dir.File("part.voq")};
                for (const std::string& o : r.options) {
                    // Only the key is passed on. "-sec=1" tells wav2jov how to divide the tracks,
                    // and here sox has already done the cutting.
                    if (o.rfind("-key=", 0) == 0) enc_args.push_back(o);
                }
                ASSERT_EQ(RunProgram(Tool("wav2voq"), enc_args).status, 0);
                const std::string name = dir.File("out/" + StreamName("song", t, p));
                EXPECT_EQ(tool_test::ReadFile(name), tool_test::ReadFile(dir.File("part.voq"))) << name;
                again[t].push_back(name);
            }
            start += length;
        }
        // The phrases must cover the tracks without a gap or a rest.
        EXPECT_EQ(start, kFrames);

        // voq2jov packs the split streams again. It reads each file in whole sectors, so from
        // the second phrase on its container carries that padding in front of the stream
        // headers, where wav2jov's has none: with one phrase the containers are the same
        // byte for byte, with more the streams split from both are.
        WriteList(dir.File("again.lst"), again);
        ASSERT_EQ(RunProgram(Tool("voq2jov"), {dir.File("again.lst"), dir.File("again.jov")}).status, 0);
        if (phrases == 1) {
            EXPECT_EQ(tool_test::ReadFile(dir.File("again.jov")), container)
                << "voq2jov gives the same container back";
        }
        fs::create_directory(dir.File("again"));
        // The second split gets its own folder, and its streams are named after "again.jov", so
        // again01002.voq is compared with song01002.voq.
        ASSERT_EQ(RunProgram(Tool("jov2voq"), {dir.File("again.jov")}, dir.File("again")).status, 0);
        for (std::size_t p = 0; p < phrases; ++p) {
            for (std::size_t t = 0; t < 2; ++t) {
                EXPECT_EQ(tool_test::ReadFile(dir.File("again/" + StreamName("again", t, p))),
                          tool_test::ReadFile(dir.File("out/" + StreamName("song", t, p))));
            }
        }
    }
}

// The scrambled streams of a container share one key, so their blocks count together: a
// container too short to tell a wrong key by is split with a warning that says so.
TEST(Jov2Voq, KeyOfShortStreamsIsNotChecked) {
    ASSERT_TRUE(tool_test::ToolBuilt("voq2jov"));
    struct Row {
        const char* name;
        std::vector<std::size_t> phrase_frames;
        bool warned;
    };
    // 110 samples alone draw the warning, but four such phrases do not, which shows that the count
    // runs over the whole container and not over each stream.
    const Row rows[] = {
        {"one phrase of 110 samples", {110}, true},
        {"phrases of 110 samples that count together", {110, 110, 110, 110}, false},
        {"one phrase of 12000 samples", {12000}, false},
    };
    const std::string key = "-key=jov key";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        fs::create_directory(dir.File("out"));
        std::vector<std::vector<std::string>> list(1);
        for (std::size_t p = 0; p < r.phrase_frames.size(); ++p) {
            char name[32];
            std::snprintf(name, sizeof name, "p%zu", p);
            const std::string base = dir.File(name);
            MakeWav(base + ".wav", 1, r.phrase_frames[p], std::to_string(300 + 100 * p));
            ASSERT_EQ(RunProgram(Tool("wav2voq"), {base + ".wav", base + ".voq", key}).status, 0);
            list[0].push_back(base + ".voq");
        }
        WriteList(dir.File("short.lst"), list);
        ASSERT_EQ(RunProgram(Tool("voq2jov"), {dir.File("short.lst"), dir.File("short.jov")}).status, 0);
        // The key is given to jov2voq here, unlike in the tests above, because the warning is
        // about checking a given key. The run must succeed with or without the warning.
        const tool_test::RunResult split =
            RunProgram(Tool("jov2voq"), {dir.File("short.jov"), key}, dir.File("out"));
        EXPECT_EQ(split.status, 0) << split.err;
        std::string warning = "jov2voq: warning: \"";
        warning += dir.File("short.jov");
        // The text stops before the amount, so the test does not depend on how many blocks the
        // encoder makes.
        warning += "\": the key could not be checked: its scrambled streams hold ";
        EXPECT_EQ(split.err.find(warning) != std::string::npos, r.warned) << split.err;
    }
}

// A limit on the file size stands in for the full disk: the stream needs more than the 50000 bytes
// the tool may write. The tool must name the stream it could not write and must not leave the
// partial file behind.
TEST(Jov2Voq, FullDiskStopsWithAnError) {
    const Built b = BuildContainer({{2, 44100}}, {200000});
    TempDir dir;
    fs::create_directory(dir.File("out"));
    tool_test::WriteFile(dir.File("big.jov"), b.file);
    const tool_test::RunResult run =
        RunProgram(Tool("jov2voq"), {dir.File("big.jov")}, dir.File("out"), /*max_file_bytes=*/50000);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("big00000.voq: cannot write the output file"), std::string::npos) << run.err;
    EXPECT_TRUE(TempDir::ListOf(dir.File("out")).empty());
}

TEST(Jov2Voq, UsageAndExtraArguments) {
    EXPECT_EQ(RunProgram(Tool("jov2voq"), {"--help"}).status, 0);
    const tool_test::RunResult none = RunProgram(Tool("jov2voq"), {});
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("Usage: jov2voq"), std::string::npos);
    // A second argument is refused as an invalid option, and the message must name "b" although
    // the test creates no a.jov either.
    const tool_test::RunResult extra = RunProgram(Tool("jov2voq"), {"a.jov", "b"});
    EXPECT_NE(extra.status, 0);
    EXPECT_NE(extra.err.find("invalid option: b"), std::string::npos);
}

} // namespace
