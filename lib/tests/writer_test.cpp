// The library's writers against the tools: the VOQ writer given sox-made frames in uneven pieces
// writes the bytes wav2voq writes of the same file with the same settings, and the JOV writer
// writes the bytes voq2jov writes of the same streams, whether they come from memory or from
// the library's own VOQ writers.
#include "lib/tests/lib_test_support.h"

#include <sondrel/sondrel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using libtest::Fixture;

// One set of settings in two forms, the tool's command line and the library's struct. Both must
// say the same, or the byte comparison fails for a reason that has nothing to do with the encoder.
struct WriterRow {
    const char* name;
    unsigned channels;
    std::vector<std::string> wav2voq;
    sondrel_voq_options options;
};

// Going by the rows below, quality 1 stands for `-hq`, cutoff -1 for `-cutoff=auto` and cutoff 0
// for no cutoff option, and -1 for both loop points means no loop.
sondrel_voq_options Options(int quality, int cutoff, std::int64_t loop_start, std::int64_t loop_end,
                            const char* key) {
    sondrel_voq_options o;
    // Fills the struct first, since `o` starts uninitialised: a field that is not set below then
    // holds the library's default.
    sondrel_voq_default_options(&o);
    o.quality = quality;
    o.cutoff = cutoff;
    o.loop_start = loop_start;
    o.loop_end = loop_end;
    // Only the pointer is stored, so the text must live as long as the options are used. The
    // callers pass string literals, which last for the whole run.
    o.key = key;
    return o;
}

// The loops are chosen for the 10007 frames that `VoqBytesAsWav2voq` encodes: 0 to 10007 covers
// the whole stream, the end being exclusive. With fewer frames there, that loop would lie past the
// end.
const std::vector<WriterRow>& WriterRows() {
    static const std::vector<WriterRow> rows = {
        {"Mono", 1, {}, Options(0, 0, -1, -1, nullptr)},
        {"Stereo", 2, {}, Options(0, 0, -1, -1, nullptr)},
        {"StereoLoop", 2, {"-lps777", "-lpe9000"}, Options(0, 0, 777, 9000, nullptr)},
        {"MonoWholeLoopKey", 1, {"-lps0", "-lpe10007", "-key=a key"}, Options(0, 0, 0, 10007, "a key")},
        {"StereoHighQuality", 2, {"-hq"}, Options(1, 0, -1, -1, nullptr)},
        {"MonoCutoff", 1, {"-cutoff=3000"}, Options(0, 3000, -1, -1, nullptr)},
        {"StereoAutoCutoffKey", 2, {"-cutoff=auto", "-key=key two"}, Options(0, -1, -1, -1, "key two")},
    };
    return rows;
}

// Writes `samples` through a VOQ writer in pieces of 1, 31, 32, 33 and 4096 frames in turn;
// with `snr_db` it finishes with the stream's figure.
int WriteInPieces(sondrel_writer* w, const std::vector<std::int16_t>& samples, unsigned channels,
                  double* snr_db = nullptr) {
    // `samples` is interleaved, so its size is divided by the channels. From here on positions
    // count frames and are multiplied back only to index the data.
    const std::int64_t frames = static_cast<std::int64_t>(samples.size() / channels);
    // One turn is 4193 frames, or 131 x 32 + 1, so the second turn starts one frame off a multiple
    // of 32 and its pieces fall differently from those of the first.
    const std::int64_t pieces[] = {1, 31, 32, 33, 4096};
    std::int64_t at = 0;
    for (std::size_t i = 0; at < frames; ++i) {
        // The last piece is cut to what is left. Of 10007 frames two turns take 8386 and the next
        // four pieces 97, so the final 4096 becomes 1524.
        const std::int64_t n = std::min(pieces[i % 5], frames - at);
        if (const int s = sondrel_voq_write_s16(w, samples.data() + at * channels, n); s != SONDREL_OK)
            return s;
        at += n;
    }
    // Either call ends the writer. The callers do not touch `w` afterwards and ask
    // `sondrel_writer_last_error(nullptr)` when the status is bad.
    return snr_db != nullptr ? sondrel_voq_finish_snr(w, snr_db) : sondrel_voq_finish(w);
}

TEST(LibraryWrite, VoqBytesAsWav2voq) {
    Fixture fx;
    for (const WriterRow& row : WriterRows()) {
        SCOPED_TRACE(row.name);
        // wav2voq's report of the same stream: the figure the writer gives.
        std::vector<std::string> options = row.wav2voq;
        options.push_back("-report=" + fx.File(std::string(row.name) + ".json"));
        const std::string expected = fx.Voq(row.name, row.channels, 32000, 10007, options);
        // Has to come after `fx.Voq`, which leaves the WAVE file it encoded in the folder. Both
        // encoders thereby get the same samples.
        const std::vector<std::int16_t> samples =
            tool_test::SoxDecode(fx.File(std::string(row.name) + ".wav"));
        ASSERT_EQ(samples.size(), 10007u * row.channels);
        const std::string out = fx.File(std::string(row.name) + ".lib.voq");
        int status = 1;
        sondrel_writer* w =
            sondrel_voq_create(out.c_str(), 32000, static_cast<int>(row.channels), &row.options, &status);
        ASSERT_NE(w, nullptr) << sondrel_writer_last_error(nullptr);
        double snr_db = 0;
        ASSERT_EQ(WriteInPieces(w, samples, row.channels, &snr_db), SONDREL_OK)
            << sondrel_writer_last_error(nullptr);
        // Compared with `==` inside `EXPECT_TRUE`, so that a difference prints the short message
        // and not the contents of two files.
        EXPECT_TRUE(tool_test::ReadFile(out) == tool_test::ReadFile(expected)) << "the bytes differ";
        const std::vector<std::optional<double>> report =
            tool_test::ReportFigures(fx.File(std::string(row.name) + ".json"));
        ASSERT_EQ(report.size(), 1u);
        // Guards the dereference below: a report may hold no figure for a stream.
        ASSERT_TRUE(report[0]);
        // The report's figure has been through text, so it is compared within a tolerance and not
        // for equality.
        EXPECT_NEAR(snr_db, *report[0], 0.0001);
    }
    // Silent frames have no figure.
    int status = 1;
    // Null options ask for the library's defaults.
    sondrel_writer* w = sondrel_voq_create(fx.File("silent.voq").c_str(), 22050, 2, nullptr, &status);
    ASSERT_NE(w, nullptr);
    double snr_db = 0;
    ASSERT_EQ(WriteInPieces(w, std::vector<std::int16_t>(2 * 500, 0), 2, &snr_db), SONDREL_OK);
    // A NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(snr_db));
}

TEST(LibraryWrite, VoqRefusals) {
    // Refusals come at two moments: creation rejects what the arguments alone show to be wrong,
    // and finishing rejects a loop that can only be judged once the number of frames is known.
    Fixture fx;
    const std::string out = fx.File("x.voq");
    struct Row {
        const char* name;
        int channels;
        sondrel_voq_options options;
        int create_status;
        const char* text; // of the creation, or of the finish when creation succeeds
    };
    const Row rows[] = {
        {"ThreeChannels", 3, Options(0, 0, -1, -1, nullptr), SONDREL_ERR_ARGUMENT, "1 or 2 channels"},
        {"ShortKey", 1, Options(0, 0, -1, -1, "ab"), SONDREL_ERR_ARGUMENT, "too short"},
        {"HalfALoop", 1, Options(0, 0, 5, -1, nullptr), SONDREL_ERR_ARGUMENT, "both its start and its end"},
        {"LoopPastTheEnd", 1, Options(0, 0, 5, 500, nullptr), SONDREL_OK,
         "the loop end 500 lies past the end"},
        {"EmptyLoop", 1, Options(0, 0, 50, 50, nullptr), SONDREL_OK, "the loop from 50 to 50 is empty"},
    };
    // 100 frames put the loop end 500 past the end, while the loop from 50 to 50 lies inside the
    // stream and is refused only for being empty.
    const std::vector<std::int16_t> frames(100, 1000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int status = 1;
        sondrel_writer* w = sondrel_voq_create(out.c_str(), 22050, row.channels, &row.options, &status);
        EXPECT_EQ(status, row.create_status);
        // Null for the rows refused at creation. For the others writing must still succeed, and
        // only the finish reports the loop.
        if (w != nullptr) {
            ASSERT_EQ(sondrel_voq_write_s16(w, frames.data(), 100), SONDREL_OK);
            EXPECT_EQ(sondrel_voq_finish(w), SONDREL_ERR_ARGUMENT);
        }
        // On both paths no writer is left by now, so the message is asked for without one.
        EXPECT_NE(std::string(sondrel_writer_last_error(nullptr)).find(row.text), std::string::npos)
            << sondrel_writer_last_error(nullptr);
        // The rows share one path, so a file left by one of them would show up in the rows after
        // it too.
        EXPECT_FALSE(std::filesystem::exists(out)) << "a failed writer left a file";
    }
}

// Float frames are the 16-bit ones over 32768, rounded to the nearest, clipped at full scale, a
// NaN silence: written as floats they give the bytes of the same 16-bit frames.
TEST(LibraryWrite, FloatFramesAsTheirSixteenBitOnes) {
    tool_test::TempDir dir;
    std::vector<std::int16_t> ints;
    std::vector<float> floats;
    for (int i = 0; i < 3000; ++i) {
        // 7919 is odd, so the 3000 values are all different and spread over the 16-bit range: i =
        // 0 gives -32768 and i = 1 gives -24849.
        const auto v = static_cast<std::int16_t>((i * 7919) % 65536 - 32768);
        ints.push_back(v);
        // Every third value is raised by 0.4 of a 16-bit step, which rounding to the nearest takes
        // away again. Cutting off the fraction would not do for negative values: -32767.6 would
        // become -32767 instead of -32768.
        floats.push_back(static_cast<float>(v) / 32768.0f + (i % 3 == 0 ? 0.4f / 32768.0f : 0.0f));
    }
    // 1.0 scales to 32768, one more than 16 bits can hold, and is clipped to 32767, while -1.0
    // scales to exactly -32768. The last row, 0.6 of a step, has to round up to 1.
    const struct {
        float in;
        std::int16_t out;
    } edges[] = {{1.0f, 32767},   {1.5f, 32767}, {-1.0f, -32768},
                 {-7.0f, -32768}, {NAN, 0},      {0.6f / 32768.0f, 1}};
    // Both lists grow together, so frame n of one always stands for frame n of the other.
    for (const auto& e : edges) {
        floats.push_back(e.in);
        ints.push_back(e.out);
    }
    const std::string from_ints = dir.File("i.voq"), from_floats = dir.File("f.voq");
    sondrel_writer* w = sondrel_voq_create(from_ints.c_str(), 16000, 1, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(sondrel_voq_write_s16(w, ints.data(), static_cast<std::int64_t>(ints.size())), SONDREL_OK);
    ASSERT_EQ(sondrel_voq_finish(w), SONDREL_OK);
    w = sondrel_voq_create(from_floats.c_str(), 16000, 1, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(sondrel_voq_write_float(w, floats.data(), static_cast<std::int64_t>(floats.size())),
              SONDREL_OK);
    ASSERT_EQ(sondrel_voq_finish(w), SONDREL_OK);
    EXPECT_TRUE(tool_test::ReadFile(from_ints) == tool_test::ReadFile(from_floats)) << "the bytes differ";
}

// The file appears under its name only whole: a second writer replaces the first one's file,
// nothing else is left in the folder, and a folder that is not there is named.
TEST(LibraryWrite, VoqFileAppearsWhole) {
    tool_test::TempDir dir;
    const std::string out = dir.File("out.voq");
    const std::vector<std::int16_t> frames(2000, 123);
    for (const std::int16_t value : {std::int16_t{100}, std::int16_t{-5000}}) {
        sondrel_writer* w = sondrel_voq_create(out.c_str(), 22050, 1, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        const std::vector<std::int16_t> piece(1000, value);
        ASSERT_EQ(sondrel_voq_write_s16(w, piece.data(), 1000), SONDREL_OK);
        // Only the first round can check this: in the second, the first round's file already
        // stands under the name.
        if (value == 100) {
            EXPECT_FALSE(std::filesystem::exists(out)) << "the file appeared before it was whole";
        }
        ASSERT_EQ(sondrel_voq_finish(w), SONDREL_OK) << sondrel_writer_last_error(nullptr);
        sondrel_file* f = sondrel_open(out.c_str(), nullptr, nullptr);
        ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
        sondrel_info info{};
        ASSERT_EQ(sondrel_get_info(f, &info), SONDREL_OK);
        EXPECT_EQ(info.frames, 1000);
        sondrel_close(f);
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.voq"});
    const std::string nowhere = dir.File("no/such/folder/x.voq");
    // Creating and writing succeed even though the folder does not exist. The failure comes out
    // only at the finish, so a caller has to check that status as well.
    sondrel_writer* w = sondrel_voq_create(nowhere.c_str(), 22050, 1, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(sondrel_voq_write_s16(w, frames.data(), 2000), SONDREL_OK);
    EXPECT_EQ(sondrel_voq_finish(w), SONDREL_ERR_WRITE);
    EXPECT_NE(std::string(sondrel_writer_last_error(nullptr)).find(nowhere + ": cannot create the file"),
              std::string::npos)
        << sondrel_writer_last_error(nullptr);
}

// 2 tracks x 3 phrases: one stereo track with a loop in a phrase, one scrambled mono track.
TEST(LibraryWrite, JovBytesAsVoq2jov) {
    Fixture fx;
    const std::uint32_t lengths[3] = {7001, 30000, 4096};
    std::vector<std::vector<std::string>> voqs(2);
    std::vector<std::vector<std::vector<std::int16_t>>> frames(2);
    for (std::size_t t = 0; t < 2; ++t) {
        for (std::size_t p = 0; p < 3; ++p) {
            const std::string name(1, static_cast<char>('a' + t * 3 + p));
            std::vector<std::string> options;
            if (t == 0 && p == 1) options = {"-lps100", "-lpe20000"};
            if (t == 1) options = {"-key=track key"};
            voqs[t].push_back(fx.Voq(name, t == 0 ? 2 : 1, 24000, lengths[p], options));
            // The frames are kept beside the encoded streams because the container is built twice,
            // once from finished streams and once by encoding these frames again.
            frames[t].push_back(tool_test::SoxDecode(fx.File(name + ".wav")));
        }
    }
    // One reference serves both ways of building the container.
    const std::vector<std::uint8_t> expected = tool_test::ReadFile(fx.Voq2Jov("expected.jov", voqs));

    // From memory.
    const std::string from_memory = fx.File("memory.jov");
    sondrel_jov_writer* j = sondrel_jov_create(from_memory.c_str(), 2, 3, nullptr);
    ASSERT_NE(j, nullptr) << sondrel_jov_last_error(nullptr);
    // Phrases go in last to first with the tracks alternating, yet the bytes must match: the place
    // in the container comes from `t` and `p`, not from the order of the calls.
    for (int p = 2; p >= 0; --p) { // in any order
        for (int t = 0; t < 2; ++t) {
            const std::vector<std::uint8_t> stream =
                tool_test::ReadFile(voqs[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)]);
            // `stream` is destroyed at the end of each round, long before `sondrel_jov_finish`, so
            // the bytes must not be needed after this call returns.
            ASSERT_EQ(
                sondrel_jov_add_stream(j, t, p, stream.data(), static_cast<std::int64_t>(stream.size())),
                SONDREL_OK)
                << sondrel_jov_last_error(j);
        }
    }
    // Track 0, phrase 0 is already filled. The status is about that and not about the one byte,
    // which is no stream, and the refusal must not spoil the container finished next.
    EXPECT_EQ(sondrel_jov_add_stream(j, 0, 0, "x", 1), SONDREL_ERR_STATE);
    ASSERT_EQ(sondrel_jov_finish(j), SONDREL_OK) << sondrel_jov_last_error(nullptr);
    EXPECT_TRUE(tool_test::ReadFile(from_memory) == expected) << "the container from memory differs";

    // From the library's VOQ writers.
    const std::string from_writers = fx.File("writers.jov");
    j = sondrel_jov_create(from_writers.c_str(), 2, 3, nullptr);
    ASSERT_NE(j, nullptr);
    for (int t = 0; t < 2; ++t) {
        for (int p = 0; p < 3; ++p) {
            // Mirrors the tool options chosen above: a loop in track 0, phrase 1, a key for the
            // whole of track 1, and plain settings elsewhere.
            const sondrel_voq_options o = t == 0 && p == 1 ? Options(0, 0, 100, 20000, nullptr)
                                          : t == 1         ? Options(0, 0, -1, -1, "track key")
                                                           : Options(0, 0, -1, -1, nullptr);
            const unsigned channels = t == 0 ? 2 : 1;
            // Takes no path, because what it encodes goes to its place in `j`. Each of these
            // writers has to be finished before `sondrel_jov_finish`, or its stream counts as not
            // given.
            sondrel_writer* w =
                sondrel_jov_voq_create(j, t, p, 24000, static_cast<int>(channels), &o, nullptr);
            ASSERT_NE(w, nullptr) << sondrel_writer_last_error(nullptr);
            ASSERT_EQ(
                WriteInPieces(w, frames[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)], channels),
                SONDREL_OK)
                << sondrel_writer_last_error(nullptr);
        }
    }
    ASSERT_EQ(sondrel_jov_finish(j), SONDREL_OK) << sondrel_jov_last_error(nullptr);
    EXPECT_TRUE(tool_test::ReadFile(from_writers) == expected) << "the container from VOQ writers differs";

    // A missing stream is named, and nothing is written.
    const std::string missing = fx.File("missing.jov");
    // Room for two tracks of one phrase, of which only track 0 is given.
    j = sondrel_jov_create(missing.c_str(), 2, 1, nullptr);
    ASSERT_NE(j, nullptr);
    const std::vector<std::uint8_t> stream = tool_test::ReadFile(voqs[0][0]);
    ASSERT_EQ(sondrel_jov_add_stream(j, 0, 0, stream.data(), static_cast<std::int64_t>(stream.size())),
              SONDREL_OK);
    EXPECT_EQ(sondrel_jov_finish(j), SONDREL_ERR_STATE);
    // The finish has ended `j` even though it failed, so the message is asked for without a
    // handle.
    EXPECT_NE(std::string(sondrel_jov_last_error(nullptr)).find("track 1 and phrase 0 was not given"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace

namespace {

// Writers on two threads at once take and give back the library's encoder, pipe and
// multiplexer slots under its own lock: each writes the bytes it writes alone.
TEST(LibraryWrite, WritersOnTwoThreads) {
    Fixture fx;
    // The tools make every reference before the threads start, so only the library's calls and the
    // file reads overlap. The threads only read these values.
    const std::string expected_voq = fx.Voq("v", 2, 44100, 20000, {"-hq"});
    const std::vector<std::int16_t> samples = tool_test::SoxDecode(fx.File("v.wav"));
    const std::vector<std::vector<std::string>> voqs = {{fx.Voq("m", 1, 44100, 9000, {})}};
    const std::vector<std::uint8_t> expected_jov = tool_test::ReadFile(fx.Voq2Jov("expected.jov", voqs));
    const std::vector<std::uint8_t> stream = tool_test::ReadFile(voqs[0][0]);
    // Each counter is changed by one thread and read after the joins, so neither needs a lock.
    int voq_failures = 0, jov_failures = 0;
    std::thread a([&] {
        // Quality 1 matches the `-hq` of the reference.
        const sondrel_voq_options o = Options(1, 0, -1, -1, nullptr);
        for (int i = 0; i < 4; ++i) {
            // Gives 0a.voq to 3a.voq, while the other thread writes 0b.jov to 3b.jov, so no two
            // writers share a path.
            const std::string out = fx.File(std::string(1, static_cast<char>('0' + i)) + "a.voq");
            sondrel_writer* w = sondrel_voq_create(out.c_str(), 44100, 2, &o, nullptr);
            // The order of the conditions matters: a null writer is not written to, and the file
            // is read only after a successful finish has put it in place.
            if (w == nullptr || WriteInPieces(w, samples, 2) != SONDREL_OK ||
                tool_test::ReadFile(out) != tool_test::ReadFile(expected_voq))
                ++voq_failures;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 4; ++i) {
            const std::string out = fx.File(std::string(1, static_cast<char>('0' + i)) + "b.jov");
            sondrel_jov_writer* j = sondrel_jov_create(out.c_str(), 1, 1, nullptr);
            // The same chain for the container: add, then finish, then read the file, each step
            // only if the one before it succeeded.
            if (j == nullptr ||
                sondrel_jov_add_stream(j, 0, 0, stream.data(), static_cast<std::int64_t>(stream.size())) !=
                    SONDREL_OK ||
                sondrel_jov_finish(j) != SONDREL_OK || tool_test::ReadFile(out) != expected_jov)
                ++jov_failures;
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(voq_failures, 0);
    EXPECT_EQ(jov_failures, 0);
}

} // namespace
