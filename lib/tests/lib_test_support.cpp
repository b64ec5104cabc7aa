/*
 * Makes test input by running the command-line tools in the fixture's directory, and decodes or
 * splits it again with their counterparts, so a test can set the library's output beside the
 * tools'. A chain starts from a synthesized WAV, which becomes a voq, and several voqs can be
 * packed into one jov. A tool that fails is recorded as a non-fatal failure, so most helpers still
 * return a path, and the file there may not exist.
 */
#include "lib/tests/lib_test_support.h"

#include "sondrel/version.h"

#include <filesystem>
#include <fstream>

namespace libtest {

using tool_test::RunProgram;
using tool_test::Tool;

std::string Fixture::Wav(const std::string& name, unsigned channels, int rate, std::uint32_t frames) {
    const std::string wav = dir_.File(name + ".wav");
    const std::string r = std::to_string(rate), c = std::to_string(channels);
    // The "s" suffix makes sox count samples, not seconds: 1000 gives "1000s", 1000 samples per
    // channel. -R keeps sox's random numbers the same on every run.
    std::vector<std::string> args = {"-R",   "-r", r,   "-c",    c,
                                     "-n",   "-r", r,   "-c",    c,
                                     "-b",   "16", wav, "synth", std::to_string(frames) + "s",
                                     "sine", "440"};
    // A second synth type goes to the second channel, so left and right differ and a swap would
    // show.
    if (channels == 2) args.push_back("pinknoise");
    args.insert(args.end(), {"vol", "0.7"});
    tool_test::Sox(args);
    return wav;
}

std::string Fixture::Voq(const std::string& name, unsigned channels, int rate, std::uint32_t frames,
                         const std::vector<std::string>& options) {
    const std::string wav = Wav(name, channels, rate, frames);
    const std::string voq = dir_.File(name + ".voq");
    std::vector<std::string> args = {wav, voq};
    args.insert(args.end(), options.begin(), options.end());
    const tool_test::RunResult r = RunProgram(Tool("wav2voq"), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return voq;
}

std::vector<std::int16_t> Fixture::Voq2Wav(const std::string& voq, const char* key) {
    const std::string wav = voq + ".decoded.wav";
    std::vector<std::string> args = {voq, wav};
    if (key != nullptr) args.push_back(std::string("-key=") + key);
    const tool_test::RunResult r = RunProgram(Tool("voq2wav"), args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Without this, a failed decode would go on to parse a WAV that may be absent.
    if (r.status != 0) return {};
    return tool_test::ReadCanonicalWav(wav).samples;
}

std::string Fixture::Voq2Jov(const std::string& name, const std::vector<std::vector<std::string>>& voqs) {
    const std::string list = dir_.File(name + ".lst");
    {
        // One line per track: {{a, b}, {c}} gives "a" "b" and then "c". The block closes the
        // stream, flushing the list before the tool reads it.
        std::ofstream out(list);
        for (const std::vector<std::string>& track : voqs) {
            for (const std::string& voq : track)
                out << '"' << voq << "\" ";
            out << "\n";
        }
        EXPECT_TRUE(out.good()) << "cannot write " << list;
    }
    const std::string jov = dir_.File(name);
    const tool_test::RunResult r = RunProgram(Tool("voq2jov"), {list, jov});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return jov;
}

std::vector<std::vector<std::string>> Fixture::Jov2Voq(const std::string& jov, int tracks, int phrases) {
    // The counter gives each call a new folder, so splitting one jov twice keeps the results
    // apart.
    const std::string folder = dir_.File("split" + std::to_string(folders_++));
    std::filesystem::create_directory(folder);
    const tool_test::RunResult r = RunProgram(Tool("jov2voq"), {jov}, folder);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string base = std::filesystem::path(jov).filename().string();
    base = base.size() > 4 ? base.substr(0, base.size() - 4) : base;
    std::vector<std::vector<std::string>> names(static_cast<std::size_t>(tracks));
    for (int t = 0; t < tracks; ++t) {
        for (int p = 0; p < phrases; ++p) {
            char suffix[32];
            // Paths are predicted, not looked up: disc.jov, track 1, phrase 2 gives disc01002.voq.
            std::snprintf(suffix, sizeof suffix, "%02d%03d.voq", t, p);
            names[static_cast<std::size_t>(t)].push_back(folder + "/" + base + suffix);
        }
    }
    return names;
}

// Counts are in frames: with two channels and a piece of 4096 the buffer holds 8192 samples, and a
// read of 100 appends 200. On an error the samples already read are still returned.
std::vector<std::int16_t> ReadAll(sondrel_file* f, unsigned channels, std::int64_t piece) {
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(piece) * channels);
    for (;;) {
        const std::int64_t n = sondrel_read_s16(f, buffer.data(), piece);
        if (n < 0) {
            ADD_FAILURE() << "read: " << sondrel_strerror(static_cast<int>(n)) << ": "
                          << sondrel_last_error(f);
            break;
        }
        if (n == 0) break;
        EXPECT_LE(n, piece);
        all.insert(all.end(), buffer.begin(), buffer.begin() + n * channels);
    }
    return all;
}

std::string ProjectVersion() {
    return sondrel::kVersion;
}

} // namespace libtest
