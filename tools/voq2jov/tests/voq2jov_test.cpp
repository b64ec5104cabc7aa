// The voq2jov executable on VOQ files made by a small writer here: console output,
// exit status and the JOV file, checked with the container reader.
#include "jov/jov_fit.h"
#include "jov/jov_format.h"
#include "jov/jov_reader.h"
#include "voq/voq_format.h"

#include "tests/support/temp_dir.h"
#include "tests/support/voq_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

// Starts the built voq2jov program as a child process on generated VOQ files and compares exit
// status, console text and the JOV file with expectations worked out here. The fixture writes
// inputs into a temporary folder, runs the tool there and captures what it prints. For successful
// runs, check_jov reads the container back and derives the repair marks that the printed text must
// contain, so file and console output are checked against each other. Inputs and the list have to
// be written before run() is called.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The default 18112 samples are 566 frames of 32 samples, or 0.566 seconds at 32000 Hz.
struct Voq {
    std::uint8_t channels = 1;
    std::uint32_t rate = 32000;
    std::uint32_t samples = 18112;
};

// A VOQ stream with random blocks, as the encoder lays it out.
Bytes MakeVoq(const Voq& v, std::uint32_t seed) {
    return voq_test::RandomStream(v.channels, v.rate, v.samples, seed);
}

// The status stays -1 when the tool could not be started or was ended by a signal. An exit status
// read from a child is 0 to 255, so -1 cannot match an expected one.
struct Result {
    int status = -1;
    std::string out;
};

class Voq2Jov : public tool_test::TempDirTest {
  protected:
    std::string at(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const Bytes& b) {
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before a later run() reads it.
        std::ofstream(at(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        files[name] = b;
    }
    void write_text(const std::string& name, const std::string& text) {
        // Inserting a std::string writes its full length, so a list with NUL bytes in it reaches
        // the file whole.
        std::ofstream(at(name), std::ios::binary) << text;
    }
    Bytes read(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Runs the tool in the test folder with standard input from the null device.
    Result run(std::vector<std::string> args) const {
        // The child changes folder before the program is started, so a relative tool folder would
        // be looked up from the test folder.
        const std::string tool = std::string(SONDREL_TOOL_DIR) + "/voq2jov";
        args.insert(args.begin(), tool);
        // These pointers lead into the strings of args. The tool's path is inserted first and args
        // is not changed afterwards, which keeps them valid until the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out_path = dir + "/.stdout";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions are carried out in the order they are added. Running inside the test folder
        // lets lists and expected messages use bare names such as 'x.lst' instead of the temporary
        // path.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        // After a failed run the tool waits for a key when both input and output are terminals;
        // with neither being one, the test cannot hang there.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // One test calls run() many times with the same capture file, so it is truncated to keep
        // an earlier run's text out. Standard error is not redirected and is not part of the
        // result.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Result r;
        // posix_spawn returns an error number instead of setting errno, and pid is meaningful only
        // when it returns 0.
        const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << tool;
        int wstatus = 0;
        // Waiting comes before the capture file is read, because its text is complete only once
        // the child has ended.
        if (spawned == 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
            r.status = WEXITSTATUS(wstatus);
        std::ifstream in(out_path, std::ios::binary);
        r.out.assign(std::istreambuf_iterator<char>(in), {});
        return r;
    }

    // Bytes of each file made by write(), by bare name; writing a name again replaces its entry.
    // Tests use it to compare the container with its inputs.
    std::map<std::string, Bytes> files;
};

// Collects the stream of every track of one phrase.
struct Streams : JovStreamSink {
    // Indexed by track. It grows on demand, so a track that delivered nothing has an empty entry,
    // or no entry when no higher track delivered either.
    std::vector<Bytes> of;
    // The element kind is ignored: pieces are joined in the order they arrive, which rebuilds the
    // track's stream from the packets that carried it.
    bool OnStreamBytes(int track, JovElementKind, const std::uint8_t* data, std::size_t len) override {
        const auto at = static_cast<std::size_t>(track);
        if (at >= of.size()) of.resize(at + 1);
        of[at].insert(of[at].end(), data, data + len);
        return true;
    }
};

// The list of a run: lines[t][p] names file (p, t).
std::string list_text(const std::vector<std::vector<std::string>>& lines) {
    // Lines end in CR LF: {{"a", "b"}, {"c", "d"}} becomes "a b\r\nc d\r\n".
    std::string s;
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i)
            s += (i > 0 ? " " : "") + line[i];
        s += "\r\n";
    }
    return s;
}

// What a successful run prints around its progress lines.
std::string list_echo(const std::string& list, const std::vector<std::vector<std::string>>& lines) {
    // The echo goes phrase by phrase with the tracks inside, the transpose of the list's layout.
    // Every line must have at least as many names as the first, since lines[t][p] is indexed by
    // the first line's length.
    std::string s = "VOQ List Filename : \"" + list + "\"\n";
    s += "Number of Tracks : " + std::to_string(lines.size()) + "\n";
    s += "Number of Phrase : " + std::to_string(lines[0].size()) + "\n";
    char text[4096];
    for (std::size_t p = 0; p < lines[0].size(); ++p) {
        // Numbers start at 0 and are padded to two places, so the first heading is "Phrase No. 0
        // :".
        std::snprintf(text, sizeof text, "Phrase No.%2d :\n", static_cast<int>(p));
        s += text;
        for (std::size_t t = 0; t < lines.size(); ++t) {
            std::snprintf(text, sizeof text, "  Tr.%2d : \"%s\"\n", static_cast<int>(t), lines[t][p].c_str());
            s += text;
        }
    }
    return s;
}

// Checks a written file against the VOQ files it was made of: header fields, the
// phrase table after repair, the structure (the reader checks tags, unit numbers
// across phrases, packets per unit and the end chunks), every stream, and the length.
// Gives the marks the repair had to print: "." per sector a phrase started late,
// then "plus\r\n".
std::string check_jov(const std::string& path, const std::vector<std::vector<Bytes>>& voq /*[t][p]*/) {
    JovFileSource source;
    // The ASSERT macros need a function returning void, so failures here are recorded with
    // ADD_FAILURE and followed by a return.
    std::string error;
    if (!source.Open(path, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    JovReader reader(source, path);
    if (!reader.ReadHeader()) {
        ADD_FAILURE() << reader.error();
        return {};
    }
    const JovHeaderInfo& h = reader.header();
    const int tracks = static_cast<int>(voq.size());
    const int phrases = static_cast<int>(voq[0].size());
    EXPECT_EQ(h.track_count, tracks);
    EXPECT_EQ(h.phrase_count, phrases);
    EXPECT_EQ(source.Size() % 2048, 0u) << "whole sectors";

    // The table the engine wrote: the layout estimated from track 0's files.
    JovHeaderInfo estimate;
    JOV_SetDefaultHeaderInfo(&estimate);
    estimate.track_count = static_cast<std::int8_t>(tracks);
    std::vector<VoqHeaderInfo> first(static_cast<std::size_t>(tracks));
    // Channels and rate come from each track's first file only; later phrases of a track do not
    // alter them.
    for (std::size_t t = 0; t < first.size(); ++t) {
        EXPECT_TRUE(JOV_CheckVoqHeader(voq[t][0].data(), voq[t][0].size(), 0, &first[t]));
        estimate.tracks[t].channels = first[t].channels;
        estimate.tracks[t].sample_rate = first[t].sample_rate;
        EXPECT_EQ(h.tracks[t].channels, first[t].channels);
        EXPECT_EQ(h.tracks[t].sample_rate, first[t].sample_rate);
    }
    estimate.phrase_count = phrases;
    // Sample counts and rates come from track 0 alone. A file of another track with a different
    // length therefore leaves the estimate as it is.
    for (int p = 0; p < phrases; ++p) {
        VoqHeaderInfo v;
        const Bytes& file = voq[0][static_cast<std::size_t>(p)];
        EXPECT_TRUE(JOV_CheckVoqHeader(file.data(), file.size(), 0, &v));
        estimate.phrases[p].samples = v.total_samples;
        estimate.phrases[p].sample_rate = v.sample_rate;
        EXPECT_EQ(h.phrases[p].samples, v.total_samples);
        EXPECT_EQ(h.phrases[p].sample_rate, v.sample_rate);
    }
    // Called once the track and phrase fields are filled in, as the layout is worked out from
    // them. The loop below compares real starts with these estimated offsets.
    JOV_ComputeLayout(&estimate);

    std::string marks;
    // Sum of the delays found so far, since a late phrase moves the expected start of those after
    // it. With estimates 12288 and 20480 and real starts 14336 and 22528, the first is 2048 late
    // and gives one dot; the second is then expected at 22528 and gives no mark.
    std::int64_t shift = 0;
    // The first phrase starts directly behind the file header, and each later one where the reader
    // says the previous one ended. The table's offsets are checked against this position, not used
    // to find it.
    std::uint64_t at = JOV_FILE_HEADER_SIZE;
    for (int p = 0; p < phrases; ++p) {
        SCOPED_TRACE(testing::Message() << "phrase " << p);
        EXPECT_EQ(h.phrases[p].offset, at) << "the repaired table has the phrase's real start";
        const std::int64_t late = static_cast<std::int64_t>(at) - (estimate.phrases[p].offset + shift);
        // A phrase that starts on time or early adds no mark and leaves the shift unchanged.
        if (late > 0) {
            marks += std::string(static_cast<std::size_t>(late / 2048), '.') + "plus\r\n";
            shift += late;
        }
        Streams streams;
        std::uint64_t end = 0;
        // Without a valid end the start of the next phrase is unknown, so the walk stops here.
        if (!reader.ReadPhrase(p, at, streams, &end)) {
            ADD_FAILURE() << reader.error();
            return marks;
        }
        // The unit count follows track 0's length for all tracks.
        EXPECT_EQ(reader.phrase_units(), JOV_PhraseUnits(estimate, estimate.phrases[p].samples));
        EXPECT_EQ(h.phrases[p].size, end - at);
        for (int t = 0; t < tracks; ++t) {
            // The stream as it was in its file; zero bytes in front are the padding of the file before.
            const Bytes& want = voq[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)];
            // at() throws when the sink has no entry for this track, instead of reading past the
            // vector.
            const Bytes& got = streams.of.at(static_cast<std::size_t>(t));
            // Checked before the subtraction below, which is unsigned and would wrap to a huge
            // count.
            if (got.size() < want.size()) {
                ADD_FAILURE() << "track " << t << ": " << got.size() << " stream bytes, " << want.size()
                              << " in its file";
                continue;
            }
            // Bytes in front of the wanted stream. With 10260 bytes read and 10240 in the file,
            // the first 20 must be zero and the rest must equal the file.
            const std::size_t stray = got.size() - want.size();
            EXPECT_TRUE(
                std::equal(want.begin(), want.end(), got.begin() + static_cast<std::ptrdiff_t>(stray)))
                << "track " << t;
            EXPECT_TRUE(std::all_of(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(stray),
                                    [](std::uint8_t b) { return b == 0; }));
        }
        at = end;
    }
    // The last phrase has to end exactly at the end of the file, with nothing behind it.
    EXPECT_EQ(at, source.Size());
    return marks;
}

// Phrase samples whose contents end exactly on a sector boundary: one mono track at
// 32000 Hz (50 frames a unit): header packet 56, footer packet 34, 16 per unit, 18 per frame.
std::uint32_t samples_ending_on_a_sector() {
    // Tries frame counts upward, rounding units up to whole ones. The search stops at 3907 frames
    // in 79 units: 56 + 34 + 1264 + 70326 = 71680, which is 35 sectors of 2048. The result is 3907
    // * 32 = 125024 samples.
    for (std::uint32_t frames = 1;; ++frames) {
        const std::uint32_t units = (frames + 49) / 50;
        if ((56 + 34 + 16 * units + 18 * frames) % 2048 == 0) return frames * 32;
    }
}

TEST_F(Voq2Jov, GoodListsBecomeVerifiedJovFiles) {
    struct Case {
        const char* name;
        std::vector<std::vector<Voq>> tracks; // [t][p]
        // A null pointer leaves only the comparison of the printed marks with those derived from
        // the file.
        const char* marks;                    // the repair's marks, when fixed; else as the file shows
    };
    const Voq mono{1, 32000, 18112};
    const Voq stereo{2, 48000, 48000};
    const Voq sector{1, 32000, samples_ending_on_a_sector()};
    const Case cases[] = {
        {"one track, one phrase", {{mono}}, ""},
        // Files just past a sector: their padding travels in front of the next phrase's headers.
        {"two mono tracks, three phrases", {{mono, mono, mono}, {mono, mono, mono}}, nullptr},
        {"phrase contents end on a sector boundary", {{sector, mono}}, ".plus\r\n"},
        // In the last phrase track 1 runs out early: its data packets become empty.
        {"stereo and mono, second track short in the last phrase",
         {{stereo, stereo}, {Voq{1, 48000, 48000}, Voq{1, 48000, 100}}},
         nullptr},
        {"zero-sample streams", {{Voq{1, 32000, 0}, mono}, {Voq{1, 32000, 0}, mono}}, nullptr},
        // One interleave unit of all tracks is more than the input pipes' ring size.
        {"32 stereo tracks at 384000 Hz",
         std::vector<std::vector<Voq>>(32, {Voq{2, 384000, 57600}, Voq{2, 384000, 20000}}), nullptr},
    };
    // Counts on over all files of all cases, so each gets its own random seed and swapped tracks
    // or phrases show up in the stream comparison.
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> lines;
        std::vector<std::vector<Bytes>> voq;
        // Names and bytes are built side by side with the same [t][p] indexing. Later cases reuse
        // the names and overwrite the earlier files.
        for (std::size_t t = 0; t < c.tracks.size(); ++t) {
            lines.emplace_back();
            voq.emplace_back();
            for (std::size_t p = 0; p < c.tracks[t].size(); ++p) {
                const std::string name = "t" + std::to_string(t) + "p" + std::to_string(p) + ".voq";
                voq[t].push_back(MakeVoq(c.tracks[t][p], seed++));
                write(name, voq[t].back());
                lines[t].push_back(name);
            }
        }
        write_text("JOVconv.lst", list_text(lines));
        // The argument ends in ".bin" and the expected text says "out.jov", so the replaced
        // extension is tested too.
        const Result r = run({"JOVconv.lst", "out.bin"});
        EXPECT_EQ(r.status, 0) << r.out;

        const std::string head =
            list_echo("JOVconv.lst", lines) + "\nOutput JOV Filename : \"out.jov\"\n\nNow encoding...\n";
        // Stops the test on a mismatch, because the text after the head is cut out by its length
        // below and a shorter output would make substr throw.
        ASSERT_EQ(r.out.substr(0, head.size()), head);
        const std::size_t checking = r.out.find("\n\nChecking JOV file.");
        ASSERT_NE(checking, std::string::npos) << r.out;
        const std::string progress = r.out.substr(head.size(), checking - head.size());
        char last[128];
        const int n = static_cast<int>(lines[0].size());
        // The final progress line counts phrases from 1: for three phrases it starts "  Ph.  3/  3
        // 100% ", then has 40 "#" and a carriage return.
        std::snprintf(last, sizeof last, "  Ph.%3d/%3d 100%% %s\r", n, n, std::string(40, '#').c_str());
        EXPECT_TRUE(progress.ends_with(last)) << progress;

        // Runs before the last comparison, which needs its marks. For the sector boundary case the
        // printed end is "Checking JOV file." followed by ".plus\r\n" and " done.".
        const std::string marks = check_jov(at("out.jov"), voq);
        if (c.marks != nullptr) {
            EXPECT_EQ(marks, c.marks);
        }
        EXPECT_EQ(r.out.substr(checking), "\n\nChecking JOV file." + marks + " done.\n\nFinished.\n");
    }
}

TEST_F(Voq2Jov, ListFileCases) {
    write("a.voq", MakeVoq({1, 32000, 64}, 7));
    write("My Music a.voq", MakeVoq({1, 32000, 64}, 8));
    // 400 names on one line, above the limit of 360 phrases that the expected message gives.
    std::string many;
    for (int i = 0; i < 400; ++i)
        many += "a.voq ";
    struct Case {
        const char* name;
        // A std::string so that a list can hold NUL bytes. That case passes the length 8
        // explicitly, for 5 letters and 3 NULs; without it the text would end at the first NUL,
        // which is the offset 5 in the message.
        std::string list;
        int status;
        std::string tail; // what the output ends with
    };
    // The pair in "list file format error (1, 1)" is phrase and track, counted from 0: the short
    // second line lacks phrase 1 of track 1, and the blank line already lacks phrase 0, giving (0,
    // 1).
    const Case cases[] = {
        {"quoted name, last line without a line break", "\"My Music a.voq\",a.voq\n\"My Music a.voq\"\ta.voq",
         0, "Finished.\n"},
        {"a UTF-8 byte-order mark before the first name",
         "\xEF\xBB\xBF"
         "a.voq a.voq\r\n",
         0, "Finished.\n"},
        {"400 fields are more phrases than a JOV file holds", many + "\n", 1,
         "list file format error: more than 360 phrases (VOQ files on the first line) in 'x.lst'\n"},
        {"NUL bytes are no list", std::string("a.voq\0\0\0", 8) + "\n", 1,
         "list file format error: 'x.lst' is not a list file (a NUL byte at offset 5)\n"},
        {"a list past 8 MiB is no list", std::string(8 << 20, ' ') + "a.voq\n", 1,
         "list file format error: 'x.lst' is not a list file (more than 8388608 bytes)\n"},
        {"blank line between tracks", "a.voq\n\na.voq\n", 1, "list file format error (0, 1)\n"},
        {"short second line", "a.voq a.voq\na.voq\n", 1, "list file format error (1, 1)\n"},
        {"no field on the first line", "\n", 1,
         "list file format error: no VOQ file on the first line of 'x.lst'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text("x.lst", c.list);
        const Result r = run({"x.lst", "out"});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
    }
    // out.jov is the one of the first list: the lists after it fail before writing.
    JovFileSource source;
    std::string error;
    ASSERT_TRUE(source.Open(at("out.jov"), &error)) << error;
    JovReader reader(source, "out.jov");
    ASSERT_TRUE(reader.ReadHeader()) << reader.error();
    // Both lists that succeed have two names on their first line, hence two phrases.
    EXPECT_EQ(reader.header().phrase_count, 2);
}

TEST_F(Voq2Jov, BadInputEndsWithAMessage) {
    // Kept in a variable because the damaged files below are cut from it.
    const Bytes good = MakeVoq({1, 32000, 18112}, 3);
    write("good.voq", good);
    write("good2.voq", MakeVoq({1, 32000, 18112}, 4));
    write("stereo.voq", MakeVoq({2, 32000, 18112}, 5));
    write("other_rate.voq", MakeVoq({1, 22050, 18112}, 6));
    write("long.voq", MakeVoq({1, 32000, 40000}, 9));
    write("short.voq", MakeVoq({1, 32000, 1000}, 10));
    // The 566 frames take 18 bytes each, 10188 in all, so a cut at 4000 bytes falls inside the
    // audio data.
    write("cut.voq", Bytes(good.begin(), good.begin() + 4000));
    // Drops only the last 18 bytes, the end block, and leaves the audio frames complete.
    write("noend.voq", Bytes(good.begin(), good.end() - 18));
    // A real beginning of 40 bytes lets the file pass the measuring step, so the random bytes
    // after it are met only while multiplexing.
    Bytes junk(good.begin(), good.begin() + 40);
    // The fixed seed gives the same junk on every run, which keeps the case repeatable.
    std::mt19937 rng(11);
    for (int i = 0; i < 6000; ++i)
        junk.push_back(static_cast<std::uint8_t>(rng()));
    write("junk.voq", junk);
    write("text.voq", Bytes{'h', 'e', 'l', 'l', 'o'});
    std::string tracks33;
    for (int i = 0; i < 33; ++i)
        tracks33 += "good.voq\n";
    // An output whose every write fails: the device that is always full.
    std::filesystem::create_symlink("/dev/full", at("full.jov"));

    struct Case {
        const char* name;
        // Written to x.lst for each case, also for those whose arguments do not name it.
        std::string list;
        std::vector<std::string> args;
        int status;
        std::string tail;
    };
    // A tail with "Multiplex Error" marks a failure inside Multiplex; the others end before it is
    // called, with the message of the step that refused the input. The line about the partial file
    // is expected only where output had been written.
    const Case cases[] = {
        {"no arguments", "", {}, 1, "usage: jovmux <voq list file> <output jov file>\n"},
        {"list cannot be opened", "", {"missing.lst", "out"}, 1, "can't open 'missing.lst'\n"},
        {"33 tracks",
         tracks33,
         {"x.lst", "out"},
         1,
         "list file format error: 33 tracks in 'x.lst', at most 32\n"},
        {"VOQ file missing",
         "good.voq gone.voq\n",
         {"x.lst", "out"},
         1,
         "jovfed_get_voq_length:can't open 'gone.voq'\n"},
        {"not a VOQ file", "text.voq\n", {"x.lst", "out"}, 1, "jovfed_get_voq_length: illegal format\n"},
        {"channel count differs from the track's first file",
         "good.voq stereo.voq\n",
         {"x.lst", "out"},
         1,
         "jovfed_get_voq_length: illegal format\n"},
        {"stream longer than track 0's phrase carries",
         "good.voq\nlong.voq\n",
         {"x.lst", "out"},
         1,
         "jovfed_get_voq_length: 'long.voq' is longer than phrase 0 of track 0 ('good.voq') can carry\n"},
        {"output cannot be created",
         "good.voq\n",
         {"x.lst", "no/such/dir/out"},
         1,
         "can't open 'no/such/dir/out.jov'\nMultiplex Error\n"},
        {"output cannot be written",
         "good.voq\n",
         {"x.lst", "full"},
         1,
         "\nNow encoding...\nJOVFED_Muliplex:ERROR:can't write file\nMultiplex Error\n"},
        {"file cut inside its data",
         "cut.voq\n",
         {"x.lst", "out"},
         1,
         "\nJOVFED_Multiplex: 'cut.voq' ends inside its data (phrase 0, track 0)\nThe partial JOV file is "
         "kept as 'out.jov.partial'\nMultiplex Error\n"},
        {"file without its end block",
         "noend.voq good2.voq\n",
         {"x.lst", "out"},
         1,
         "\nJOVFED_Multiplex: 'noend.voq' has no end block (phrase 0, track 0)\nThe partial JOV file is kept "
         "as 'out.jov.partial'\nMultiplex Error\n"},
        {"not VOQ after its first bytes",
         "good.voq junk.voq\n",
         {"x.lst", "out"},
         1,
         "\nThe partial JOV file is kept as 'out.jov.partial'\nMultiplex Error\n"},
        // A track shorter than track 0 in a phrase before the last makes the next phrase
        // start before its table offset, which the verification refuses.
        {"second track short in an early phrase",
         "good.voq good2.voq\nshort.voq good.voq\n",
         {"x.lst", "out"},
         1,
         "\n\nChecking JOV file..Error, Invalidate JOV file.\nThe partial JOV file is kept as "
         "'out.jov.partial'\nMultiplex Error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text("x.lst", c.list);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        // Only the end is compared, since the list echo and progress lines printed before it
        // differ from case to case.
        EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
    }
}

// A phrase at another rate than file (0, 0) is a warning: the run goes on.
TEST_F(Voq2Jov, OtherSampleRateWarnsAndSucceeds) {
    write("a.voq", MakeVoq({1, 32000, 18112}, 1));
    write("b.voq", MakeVoq({1, 22050, 18112}, 2));
    write_text("x.lst", "a.voq b.voq\n");
    const Result r = run({"x.lst", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Searched for within the output, because the warning stands between the output name and the
    // start of encoding.
    EXPECT_NE(r.out.find("\nOutput JOV Filename : \"out.jov\"\n"
                         "JOVFED_Muliplex: not same sfreq\n"
                         "               : 'a.voq' 32000 Hz\n"
                         "               : 'b.voq' 22050 Hz\n\nNow encoding...\n"),
              std::string::npos)
        << r.out;
    // One track with two phrases. The estimate in check_jov takes each phrase's own rate, so the
    // table must hold 32000 for the first and 22050 for the second.
    check_jov(at("out.jov"), {{files["a.voq"], files["b.voq"]}});
}

} // namespace
