// The library's reading against the tools: streams that wav2voq made from sox-made WAVE files
// and containers that voq2jov made of them decode, in pieces of any size and after any seek,
// to exactly what voq2wav writes (for a container's streams, voq2wav of what jov2voq splits).
#include "lib/tests/lib_test_support.h"

#include <sondrel/sondrel.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using libtest::Fixture;
using libtest::ReadAll;
using tool_test::RunProgram;
using tool_test::Tool;

// One encoding case. `wav2voq` is what the tool is told, and the later fields are what the library
// must report or be given for the same stream. The -1 defaults are what `sondrel_get_info` answers
// for a stream without a loop, so a row without loop options leaves them alone.
struct StreamRow {
    const char* name;
    unsigned channels;
    std::vector<std::string> wav2voq; // options
    std::int64_t loop_start = -1, loop_end = -1;
    // Must repeat the text after `-key=` in the options. Null means the stream is not scrambled,
    // and the test derives the expected `info.scrambled` from it.
    const char* key = nullptr;
};

// Built once, on the first call, so the reference stays good for the whole run. Loop points and
// keys stand in each row twice, as option text and as fields, and have to be changed together.
const std::vector<StreamRow>& StreamRows() {
    static const std::vector<StreamRow> rows = {
        {"Mono", 1, {}},
        {"Stereo", 2, {}},
        {"StereoLoop", 2, {"-lps1000", "-lpe20000"}, 1000, 20000},
        {"MonoKey", 1, {"-key=secret key"}, -1, -1, "secret key"},
        {"StereoHighQualityAutoCutoff", 2, {"-hq", "-cutoff=auto"}},
    };
    return rows;
}

TEST(LibraryRead, StreamsDecodeAsVoq2wavInEveryPieceSize) {
    Fixture fx;
    for (const StreamRow& row : StreamRows()) {
        SCOPED_TRACE(row.name);
        // 30001 is 937 x 32 + 17, so the stream ends inside a group of 32 frames and the last one
        // is only partly filled.
        const std::string voq = fx.Voq(row.name, row.channels, 44100, 30001, row.wav2voq);
        const std::vector<std::int16_t> expected = fx.Voq2Wav(voq, row.key);
        // Preset to a nonzero value, so that a call that leaves `status` alone is not taken for
        // one that stored zero.
        int status = 1;
        sondrel_file* f = sondrel_open(voq.c_str(), row.key, &status);
        // A failed open leaves no handle to ask, so the reason comes from
        // `sondrel_last_error(nullptr)`.
        ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
        EXPECT_EQ(status, SONDREL_OK);
        sondrel_info info{};
        ASSERT_EQ(sondrel_get_info(f, &info), SONDREL_OK);
        EXPECT_EQ(info.rate, 44100);
        EXPECT_EQ(info.channels, static_cast<int>(row.channels));
        EXPECT_EQ(info.frames, 30001);
        EXPECT_EQ(info.loop_start, row.loop_start);
        EXPECT_EQ(info.loop_end, row.loop_end);
        EXPECT_EQ(info.tracks, 1);
        EXPECT_EQ(info.phrases, 1);
        EXPECT_EQ(info.scrambled, row.key != nullptr ? 1 : 0);
        // Sizes just under, at and over 32 make reads end before, on and after a block edge, while
        // 4096 spans many blocks in one call. All go through one handle, so each rewind must also
        // clear what the previous pass left in the decoder.
        for (const std::int64_t piece : {1, 31, 32, 33, 4096}) {
            SCOPED_TRACE("piece " + std::to_string(piece));
            ASSERT_EQ(sondrel_seek(f, 0), SONDREL_OK);
            EXPECT_EQ(ReadAll(f, row.channels, piece), expected);
        }
        // Float frames are the same samples over 32768.
        ASSERT_EQ(sondrel_seek(f, 0), SONDREL_OK);
        // The buffer holds 32 frames more than the stream has. The read asks for all of them and
        // must answer with the 30001 it found, a short count and not an error.
        std::vector<float> floats((30001 + 32) * row.channels);
        EXPECT_EQ(sondrel_read_float(f, floats.data(), 30001 + 32), 30001);
        bool same = true;
        // Exact comparison is right here: a 16-bit integer fits a float, and dividing by a power
        // of two loses nothing. The result is gathered in one flag so that a wrong decode gives
        // one failure, not one for each sample.
        for (std::size_t i = 0; i < expected.size(); ++i)
            same = same && floats[i] == static_cast<float>(expected[i]) / 32768.0f;
        EXPECT_TRUE(same);
        sondrel_close(f);
    }
}

// Seeks into a stream's loop, onto block edges, around the decoder states a seek resumes from
// (every 65536 frames), backwards and to the end give the frames from there on.
TEST(LibraryRead, SeekIsExact) {
    Fixture fx;
    // 200000 frames take the stream past the multiples 65536, 131072 and 196608. It has a loop and
    // a key at once, so a seek has to restore the unscrambling as well as the decoder's state.
    const std::string voq = fx.Voq("loop", 2, 32000, 200000, {"-lps1234", "-lpe170000", "-key=seek key"});
    const std::vector<std::int16_t> expected = fx.Voq2Wav(voq, "seek key");
    sondrel_file* f = sondrel_open(voq.c_str(), "seek key", nullptr);
    ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
    // 169999 is the last frame inside the loop, as the loop end is exclusive, and 131077 is five
    // frames past 2 x 65536. Each `ReadAll` runs to the end, so the next seek starts from frame
    // 200000 and, unless it goes to 200000 itself, moves backwards.
    for (const std::int64_t frame :
         {1234, 169999, 0, 31, 32, 33, 65535, 65536, 65537, 199999, 200000, 131077, 65536, 5000, 140000}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_EQ(sondrel_seek(f, frame), SONDREL_OK);
        EXPECT_EQ(sondrel_tell(f), frame);
        // Reading runs through the loop end to the end of the stream without repeating the loop.
        // At frame 200000 the expected list is empty.
        EXPECT_EQ(ReadAll(f, 2, 777),
                  std::vector<std::int16_t>(expected.begin() + frame * 2, expected.end()));
    }
    // Frame 200000, the position just after the last frame, was accepted above; one further is the
    // first that is refused.
    EXPECT_EQ(sondrel_seek(f, 200001), SONDREL_ERR_ARGUMENT);
    EXPECT_NE(std::strlen(sondrel_last_error(f)), 0u);
    sondrel_close(f);
}

// A container of 2 tracks x 3 phrases: each stream and each whole track as voq2wav decodes what
// jov2voq splits, and a seek to every phrase start of a whole track.
TEST(LibraryRead, ContainerStreamsAndTracks) {
    Fixture fx;
    // 9000 is 281 x 32 + 8 and 4001 is 125 x 32 + 1, so both phrase joints fall inside a group of
    // 32 frames. The third phrase is long enough to pass 65536 and 131072 by itself.
    const std::uint32_t lengths[3] = {9000, 4001, 140000};
    std::vector<std::vector<std::string>> voqs(2); // [track][phrase]
    for (int t = 0; t < 2; ++t) {
        for (int p = 0; p < 3; ++p) {
            const std::vector<std::string> loop =
                p == 1 ? std::vector<std::string>{"-lps100", "-lpe4000"} : std::vector<std::string>{};
            // `t * 3 + p` gives each stream a letter of its own, from a for track 0, phrase 0 to f
            // for track 1, phrase 2, so the inputs in the shared folder do not replace each other.
            voqs[static_cast<std::size_t>(t)].push_back(fx.Voq(
                std::string(1, static_cast<char>('a' + t * 3 + p)), t == 0 ? 2 : 1, 22050, lengths[p], loop));
        }
    }
    const std::string jov = fx.Voq2Jov("c.jov", voqs);
    const std::vector<std::vector<std::string>> split = fx.Jov2Voq(jov, 2, 3); // [track][phrase]

    sondrel_file* f = sondrel_open(jov.c_str(), nullptr, nullptr);
    ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
    sondrel_info info{};
    // Nothing has been selected yet, so this describes a whole track: 153001 frames in all, and no
    // loop although phrase 1 has one.
    ASSERT_EQ(sondrel_get_info(f, &info), SONDREL_OK);
    EXPECT_EQ(info.tracks, 2);
    EXPECT_EQ(info.phrases, 3);
    EXPECT_EQ(info.frames, 9000 + 4001 + 140000);
    EXPECT_EQ(info.loop_start, -1);
    for (int t = 0; t < 2; ++t) {
        const unsigned channels = t == 0 ? 2 : 1;
        std::vector<std::int16_t> whole;
        std::vector<std::int64_t> starts;
        for (int p = 0; p < 3; ++p) {
            SCOPED_TRACE("track " + std::to_string(t) + " phrase " + std::to_string(p));
            const std::vector<std::int16_t> expected =
                fx.Voq2Wav(split[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)]);
            // Taken before the phrase is appended, so it is the phrase's first frame within the
            // track: 0, 9000 and 13001. `whole` counts samples, hence the division by the
            // channels.
            starts.push_back(static_cast<std::int64_t>(whole.size() / channels));
            whole.insert(whole.end(), expected.begin(), expected.end());
            // No seek follows, though the previous read left the handle at an end: selecting must
            // itself put the read position at the start of the phrase.
            ASSERT_EQ(sondrel_select(f, t, p), SONDREL_OK);
            ASSERT_EQ(sondrel_get_info(f, &info), SONDREL_OK);
            EXPECT_EQ(info.frames, lengths[p]);
            EXPECT_EQ(info.channels, static_cast<int>(channels));
            EXPECT_EQ(info.loop_start, p == 1 ? 100 : -1);
            EXPECT_EQ(sondrel_get_phrase_frames(f, t, p), lengths[p]);
            EXPECT_EQ(ReadAll(f, channels, 33), expected);
        }
        // Phrase -1 selects the whole track, with its phrases joined in order.
        ASSERT_EQ(sondrel_select(f, t, -1), SONDREL_OK);
        EXPECT_EQ(ReadAll(f, channels, 4096), whole);
        starts.push_back(starts.back() + 70000); // inside the long phrase, past its first checkpoint
        // In both tracks the seeks go to frames 0, 9000, 13001 and 83001. The last is frame 70000
        // of phrase 2, which is 4464 past 65536 counted from that phrase's start.
        for (const std::int64_t start : starts) {
            ASSERT_EQ(sondrel_seek(f, start), SONDREL_OK);
            EXPECT_EQ(ReadAll(f, channels, 1000),
                      std::vector<std::int16_t>(whole.begin() + start * channels, whole.end()));
        }
    }
    // Tracks run from 0 to 1 and phrases from 0 to 2. Each call has one index just out of range
    // and the other valid.
    EXPECT_EQ(sondrel_select(f, 2, 0), SONDREL_ERR_ARGUMENT);
    EXPECT_EQ(sondrel_select(f, 0, 3), SONDREL_ERR_ARGUMENT);
    sondrel_close(f);
}

// What the callbacks below read from. `at` is the one read position that the read, seek and tell
// callbacks share, and the object has to outlive the handle opened on it.
struct Memory {
    std::vector<std::uint8_t> bytes;
    std::int64_t at = 0;
};

TEST(LibraryRead, DescriptorAndCallbacksReadAsThePath) {
    Fixture fx;
    const std::string voq = fx.Voq("s", 2, 48000, 5000, {});
    const std::vector<std::int16_t> expected = fx.Voq2Wav(voq);

    const int fd = ::open(voq.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    sondrel_file* f = sondrel_open_fd(fd, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
    EXPECT_EQ(ReadAll(f, 2, 100), expected);
    sondrel_close(f);
    // `lseek` by 0 from the current position only reports the offset. It would return -1 on a
    // closed descriptor, so this also shows that `sondrel_close` leaves the caller's descriptor
    // open.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's offset moved";
    ::close(fd);

    Memory m{tool_test::ReadFile(voq)};
    const sondrel_io io = {
        [](void* user, void* buffer, std::int64_t count) -> std::int64_t {
            auto* mem = static_cast<Memory*>(user);
            // The request is cut to the bytes left: with 10 left, asking for 64 gives 10, and at
            // the end the answer is 0.
            const std::int64_t n =
                std::min<std::int64_t>(count, static_cast<std::int64_t>(mem->bytes.size()) - mem->at);
            std::memcpy(buffer, mem->bytes.data() + mem->at, static_cast<std::size_t>(n));
            mem->at += n;
            return n;
        },
        [](void* user, std::int64_t offset, int whence) -> std::int64_t {
            auto* mem = static_cast<Memory*>(user);
            const std::int64_t base = whence == SEEK_SET   ? 0
                                      : whence == SEEK_CUR ? mem->at
                                                           : static_cast<std::int64_t>(mem->bytes.size());
            mem->at = base + offset;
            return mem->at;
        },
        [](void* user) -> std::int64_t { return static_cast<Memory*>(user)->at; },
    };
    f = sondrel_open_io(&io, &m, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
    EXPECT_EQ(ReadAll(f, 2, 4096), expected);
    sondrel_close(f);

    int status = 0;
    EXPECT_EQ(sondrel_open_fd(-1, nullptr, &status), nullptr);
    EXPECT_EQ(status, SONDREL_ERR_OPEN);
    // Its three function pointers are null, so there is nothing to read with and opening must
    // fail.
    const sondrel_io none = {};
    EXPECT_EQ(sondrel_open_io(&none, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, SONDREL_ERR_OPEN);
}

// A scrambled stream opens without its key and says so; it reads only with the right key.
TEST(LibraryRead, KeysThroughTheirOwnCall) {
    Fixture fx;
    const std::string voq = fx.Voq("k", 2, 44100, 70000, {"-key=the right key"});
    const std::vector<std::int16_t> expected = fx.Voq2Wav(voq, "the right key");
    int status = 1;
    sondrel_file* f = sondrel_open(voq.c_str(), nullptr, &status);
    ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
    sondrel_info info{};
    ASSERT_EQ(sondrel_get_info(f, &info), SONDREL_OK);
    EXPECT_EQ(info.scrambled, 1);
    std::int16_t frames[64];
    // 32 stereo frames are 64 samples, exactly what `frames` holds.
    EXPECT_EQ(sondrel_read_s16(f, frames, 32), SONDREL_ERR_KEY_REQUIRED);
    EXPECT_NE(std::string(sondrel_last_error(f)).find("a key is needed"), std::string::npos);
    EXPECT_EQ(sondrel_set_key(f, "a wrong key"), SONDREL_ERR_KEY_MISFIT);
    EXPECT_NE(std::string(sondrel_last_error(f)).find("the key does not fit this stream"), std::string::npos);
    // A key this short is refused as an argument, while the longer wrong key was tried on the
    // stream and did not fit.
    EXPECT_EQ(sondrel_set_key(f, "ab"), SONDREL_ERR_ARGUMENT);
    ASSERT_EQ(sondrel_set_key(f, "the right key"), SONDREL_OK);
    // Starts at frame 0: the refused read and the refused keys have not moved the position.
    EXPECT_EQ(ReadAll(f, 2, 4096), expected);
    sondrel_close(f);

    // Unlike a missing key, a wrong key given at opening yields no handle, so the message has to
    // carry the path itself.
    EXPECT_EQ(sondrel_open(voq.c_str(), "a wrong key", &status), nullptr);
    EXPECT_EQ(status, SONDREL_ERR_KEY_MISFIT);
    EXPECT_NE(std::string(sondrel_last_error(nullptr)).find(voq), std::string::npos);

    // A container of two scrambled phrases: a key that does not fit leaves the handle as it was.
    const std::string second = fx.Voq("k2", 2, 44100, 5000, {"-key=the right key"});
    const std::string jov = fx.Voq2Jov("k.jov", {{voq, second}});
    std::vector<std::int16_t> whole = expected;
    const std::vector<std::int16_t> tail = fx.Voq2Wav(second, "the right key");
    whole.insert(whole.end(), tail.begin(), tail.end());
    f = sondrel_open(jov.c_str(), nullptr, nullptr);
    ASSERT_NE(f, nullptr) << sondrel_last_error(nullptr);
    EXPECT_EQ(sondrel_set_key(f, "a wrong key"), SONDREL_ERR_KEY_MISFIT);
    EXPECT_NE(std::string(sondrel_last_error(f)).find("phrase 0, track 0: the key does not fit this stream"),
              std::string::npos)
        << sondrel_last_error(f);
    EXPECT_EQ(sondrel_get_phrase_frames(f, 0, 1), 5000);
    EXPECT_EQ(sondrel_read_s16(f, frames, 32), SONDREL_ERR_KEY_REQUIRED);
    ASSERT_EQ(sondrel_set_key(f, "the right key"), SONDREL_OK);
    // One key serves both phrases, and the read crosses from the first into the second at frame
    // 70000.
    EXPECT_EQ(ReadAll(f, 2, 4096), whole);
    sondrel_close(f);
}

// Two handles on two threads at once, each on its own file, with no lock of the caller's.
TEST(LibraryRead, TwoHandlesOnTwoThreads) {
    Fixture fx;
    const std::string a = fx.Voq("a", 2, 44100, 40000, {});
    const std::string b = fx.Voq("b", 1, 22050, 50000, {"-key=other key"});
    const std::vector<std::int16_t> expected_a = fx.Voq2Wav(a), expected_b = fx.Voq2Wav(b, "other key");
    std::vector<std::int16_t> got_a, got_b;
    // This thread opens and closes a handle on every round while the other keeps one and rewinds
    // it, so opening, closing and decoding overlap. The tools have finished before either thread
    // starts, and each result is written by one thread and compared only after the joins.
    std::thread ta([&] {
        for (int i = 0; i < 5; ++i) {
            sondrel_file* f = sondrel_open(a.c_str(), nullptr, nullptr);
            if (f == nullptr) return;
            got_a = ReadAll(f, 2, 333);
            sondrel_close(f);
        }
    });
    std::thread tb([&] {
        sondrel_file* f = sondrel_open(b.c_str(), "other key", nullptr);
        if (f == nullptr) return;
        for (int i = 0; i < 5; ++i) {
            (void)sondrel_seek(f, 0);
            got_b = ReadAll(f, 1, 1000);
        }
        sondrel_close(f);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(got_a, expected_a);
    EXPECT_EQ(got_b, expected_b);
}

TEST(LibraryRead, VersionAndStatusTexts) {
    EXPECT_STREQ(sondrel_version(), libtest::ProjectVersion().c_str());
    EXPECT_STREQ(sondrel_strerror(SONDREL_OK), "success");
    // Relies on the error codes being consecutive and falling from `SONDREL_ERR_ARGUMENT` to
    // `SONDREL_ERR_STATE`. Comparing each text with that of the next code down catches two
    // neighbours that share one.
    for (int s = SONDREL_ERR_ARGUMENT; s >= SONDREL_ERR_STATE; --s) {
        EXPECT_STRNE(sondrel_strerror(s), "unknown status") << s;
        EXPECT_STRNE(sondrel_strerror(s), sondrel_strerror(s - 1)) << s;
    }
}

} // namespace
