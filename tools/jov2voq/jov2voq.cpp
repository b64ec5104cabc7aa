// jov2voq IN [-key=KEY | -keyfile=PATH]: splits a JOV container into its VOQ streams, written
// into the current folder. With a key, every scrambled stream is checked against it first
// (the streams are written as they are stored, still scrambled).
// Track t of phrase p becomes the container's file name without its last four characters,
// then t as two digits and p as three digits, then ".voq": each file is the stream as it was
// multiplexed (header payload, data payloads in unit order, footer payload), less any bytes
// that stood in front of the stream's header. Those belong to whatever came before the
// stream in the multiplexer's input (the sector padding of the file before it, when the
// container was made from VOQ files); kept, they would make the file no VOQ stream at all.
// The whole container is checked before anything is written, so a damaged or cut file
// leaves no stream behind. Phrases are found by walking their packets from the end of the
// one before: a phrase table written from the size estimate may place later phrases whole
// sectors off until it is repaired, and such files are still whole.
#include "jov/jov_reader.h"
#include "platform/format/sample_rate.h"
#include "tools/common/outside_tool.h"
#include "voq/key_fit.h"
#include "voq/scramble_key.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTool = "jov2voq";
constexpr std::size_t kStreamBuffer = 256 * 1024; // write buffer of each track's output file
// The multiplexer tool reads its VOQ files in whole sectors of this size: a file that does not
// end on one brings zeros up to the sector's end in front of the next stream of its track.
constexpr std::size_t kFileSector = 2048;

// The bytes in front of a stream header.
struct StrayBytes {
    std::size_t count = 0;
    bool padding = false; // zeros that fill the track's stream before up to a whole sector
};

constexpr std::string_view kUsage =
    "Usage: jov2voq <Input JOV File> [Options]\n"
    "Writes every stream of a JOV container into the current folder: track t of phrase p\n"
    "as <name>ttppp.voq, where <name> is the container's file name without its last four\n"
    "characters (song.jov gives song00000.voq for the first stream).\n"
    "\n"
    "[Options]\n"
    "  -key=<keystring> : refuse the container unless its scrambled streams fit this key\n"
    "  -keyfile=<path>  : the key is the first line of this file\n"
    "  --               : ends the options: the paths follow, even one that starts with -\n";

int Fail(const std::string& message) {
    outside_tool::PrintError(kTool, message);
    return outside_tool::kExitFailed;
}

// The checking pass: keeps each track's stream header payload, which must end with one
// whole header, and checks track 0's length against the phrase table.
class CheckSink final : public JovStreamSink {
  public:
    // `key` empty: no key was given, and nothing is checked against one.
    CheckSink(int tracks, const std::string& key)
        : headers_(static_cast<std::size_t>(tracks)), bytes_(static_cast<std::size_t>(tracks)),
          previous_(static_cast<std::size_t>(tracks)), fits_(static_cast<std::size_t>(tracks)),
          scramble_(voq::DeriveScrambleValues(key)) {}

    void StartPhrase() {
        for (auto& h : headers_)
            h.clear();
        std::fill(bytes_.begin(), bytes_.end(), 0);
        for (auto& f : fits_)
            f.reset();
    }
    bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* data, std::size_t len) override {
        const auto t = static_cast<std::size_t>(track);
        bytes_[t] += len;
        if (kind == JovElementKind::kStreamHeader) {
            headers_[t].insert(headers_[t].end(), data, data + len);
            return true;
        }
        if (scramble_.IsZero()) return true;
        if (!fits_[t]) {
            // The header is whole once the data begins; only a scrambled stream has a key to fit.
            VoqHeaderInfo info;
            std::size_t start = 0;
            const std::vector<std::uint8_t>& h = headers_[t];
            if (!HeaderAtEnd(h, info, start) || start + voq::kOffFlags >= h.size() ||
                (h[start + voq::kOffFlags] & voq::kFlagScrambled) == 0)
                return true;
            fits_[t].emplace(scramble_);
        }
        fits_[t]->Feed({data, len});
        return true;
    }
    // The first track of the phrase whose stream does not fit the key, or -1. Counts the
    // phrase's blocks that were checked against the key.
    [[nodiscard]] int Misfit() {
        for (std::size_t t = 0; t < fits_.size(); ++t) {
            if (!fits_[t]) continue;
            if (!fits_[t]->Fits()) return static_cast<int>(t);
            checked_ += fits_[t]->counted();
            scrambled_ = true;
        }
        return -1;
    }
    // After the last phrase: scrambled streams were checked, but too few of their blocks for
    // a fit to prove the key (they all share it, so their blocks count together).
    [[nodiscard]] bool KeyUnproven() const { return scrambled_ && checked_ < voq::kLeastCheckedBlocks; }
    [[nodiscard]] std::uint64_t Checked() const { return checked_; }
    // What is wrong with the phrase's stream headers, or empty. `stray` receives, per track,
    // the bytes in front of the header. Call once per phrase, after its bytes.
    [[nodiscard]] std::string Check(std::uint32_t table_samples, std::vector<StrayBytes>& stray) {
        stray.assign(headers_.size(), {});
        for (std::size_t t = 0; t < headers_.size(); ++t) {
            const std::vector<std::uint8_t>& h = headers_[t];
            VoqHeaderInfo info;
            if (!HeaderAtEnd(h, info, stray[t].count))
                return "the stream header of track " + std::to_string(t) + " is damaged";
            if (t == 0 && info.total_samples != table_samples) {
                return "the phrase table gives " + std::to_string(table_samples) +
                       " samples, the stream of track 0 " + std::to_string(info.total_samples);
            }
            const std::size_t count = stray[t].count;
            stray[t].padding = count > 0 && (previous_[t] + count) % kFileSector == 0 &&
                               std::all_of(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(count),
                                           [](std::uint8_t b) { return b == 0; });
            previous_[t] = bytes_[t] - count;
        }
        return {};
    }

  private:
    static bool HeaderAtEnd(const std::vector<std::uint8_t>& h, VoqHeaderInfo& info, std::size_t& start) {
        return JOV_FindStreamHeader(h.data(), h.size(), &info, &start);
    }

    std::vector<std::vector<std::uint8_t>> headers_;
    std::vector<std::uint64_t> bytes_;    // per track: the phrase's bytes so far
    std::vector<std::uint64_t> previous_; // per track: the length of its stream in the phrase before
    std::vector<std::optional<voq::KeyFit>> fits_;
    voq::ScrambleValues scramble_;
    std::uint64_t checked_ = 0;
    bool scrambled_ = false;
};

// The writing pass: one output file per track of the phrase, each without the bytes that
// stand in front of its stream header.
class WriteSink final : public JovStreamSink {
  public:
    WriteSink(std::vector<outside_tool::OutputFile>& files, const std::vector<StrayBytes>& stray)
        : files_(files) {
        for (const StrayBytes& s : stray)
            skip_.push_back(s.count);
    }
    bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* data, std::size_t len) override {
        std::size_t& skip = skip_[static_cast<std::size_t>(track)];
        if (kind == JovElementKind::kStreamHeader && skip > 0) {
            const std::size_t n = std::min(skip, len);
            skip -= n;
            data += n;
            len -= n;
        }
        outside_tool::OutputFile& f = files_[static_cast<std::size_t>(track)];
        if (f.Write(data, len)) return true;
        error_ = f.Error();
        return false;
    }
    [[nodiscard]] const std::string& Error() const { return error_; }

  private:
    std::vector<outside_tool::OutputFile>& files_;
    std::vector<std::size_t> skip_;
    std::string error_;
};

// The file name without its folder and without its last four characters (a shorter name is
// kept whole). Characters are counted as the converter counts them when it looks for the
// file: in UTF-16 units, so a character beyond the 16-bit range counts twice.
std::string StreamNameBase(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t end = name.size();
    for (int dropped = 0; dropped < 4;) {
        if (end == 0) return name;
        --end;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        dropped += static_cast<unsigned char>(name[end]) >= 0xF0 ? 2 : 1;
    }
    return name.substr(0, end);
}

int Run(const std::string& in_path, const std::string& key) {
    std::string error;
    JovFileSource source;
    if (!source.Open(in_path, &error)) return Fail("\"" + in_path + "\": cannot open the file: " + error);
    JovReader reader(source, in_path);
    if (!reader.ReadHeader()) return Fail(reader.error());
    const JovHeaderInfo& info = reader.header();
    const int tracks = info.track_count;
    const int phrases = info.phrase_count;
    for (int t = 0; t < tracks; ++t) {
        if (!sondrel::rates::InRange(info.tracks[t].sample_rate)) {
            return Fail("\"" + in_path + "\": track " + std::to_string(t) + ": " +
                        sondrel::rates::OutOfRangeText(info.tracks[t].sample_rate) + ": the file is damaged");
        }
    }

    // Check every phrase and find where each starts.
    std::vector<std::uint64_t> starts;
    std::vector<std::vector<StrayBytes>> stray(static_cast<std::size_t>(phrases)); // [phrase][track]
    std::uint64_t pos = JOV_FILE_HEADER_SIZE;
    CheckSink check(tracks, key);
    for (int p = 0; p < phrases; ++p) {
        starts.push_back(pos);
        check.StartPhrase();
        if (!reader.ReadPhrase(p, pos, check, &pos)) return Fail(reader.error());
        const std::string fault = check.Check(info.phrases[p].samples, stray[static_cast<std::size_t>(p)]);
        if (!fault.empty()) return Fail("\"" + in_path + "\": phrase " + std::to_string(p) + ": " + fault);
        if (const int t = check.Misfit(); t >= 0) {
            return Fail("\"" + in_path + "\": phrase " + std::to_string(p) + ", track " + std::to_string(t) +
                        ": the key does not fit this stream");
        }
    }
    if (pos != source.Size()) {
        return Fail("\"" + in_path + "\": " + std::to_string(source.Size() - pos) +
                    " bytes follow the last phrase at offset " + std::to_string(pos) +
                    ": the file is damaged");
    }

    if (check.KeyUnproven()) {
        outside_tool::PrintWarning(kTool, "\"" + in_path + "\": " +
                                              outside_tool::KeyNotCheckedText("its scrambled streams hold",
                                                                              check.Checked(),
                                                                              voq::kLeastCheckedBlocks));
    }
    std::printf("%s: %d track%s, %d phrase%s\n", in_path.c_str(), tracks, tracks == 1 ? "" : "s", phrases,
                phrases == 1 ? "" : "s");
    for (int p = 0; p < phrases; ++p) {
        if (starts[static_cast<std::size_t>(p)] != info.phrases[p].offset) {
            std::printf("  phrase %d starts at %llu, where the phrase table says %u (a table not repaired)\n",
                        p, static_cast<unsigned long long>(starts[static_cast<std::size_t>(p)]),
                        info.phrases[p].offset);
        }
    }

    // Write the streams one phrase at a time, so that only one phrase's files are open.
    const std::string base = StreamNameBase(in_path);
    std::vector<outside_tool::OutputFile> files(static_cast<std::size_t>(tracks));
    for (int p = 0; p < phrases; ++p) {
        std::vector<std::string> names;
        for (int t = 0; t < tracks; ++t) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "%02d%03d.voq", t, p);
            names.push_back(base + suffix);
            if (!files[static_cast<std::size_t>(t)].Create(names.back(), kStreamBuffer)) {
                return Fail(files[static_cast<std::size_t>(t)].Error());
            }
        }
        for (int t = 0; t < tracks; ++t) {
            // The sector padding a multiplexer leaves is no news: only other bytes are named.
            if (const StrayBytes& s = stray[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)];
                s.count > 0 && !s.padding) {
                std::printf("  %s: %zu bytes in front of the stream header left out\n",
                            names[static_cast<std::size_t>(t)].c_str(), s.count);
            }
        }
        WriteSink writer(files, stray[static_cast<std::size_t>(p)]);
        std::uint64_t end = 0;
        if (!reader.ReadPhrase(p, starts[static_cast<std::size_t>(p)], writer, &end)) {
            return Fail(writer.Error().empty() ? reader.error() : writer.Error());
        }
        for (int t = 0; t < tracks; ++t) {
            if (!files[static_cast<std::size_t>(t)].Commit())
                return Fail(files[static_cast<std::size_t>(t)].Error());
            std::printf("  %s\n", names[static_cast<std::size_t>(t)].c_str());
        }
    }
    return 0;
}

struct Options {
    std::string in_path;
    std::string key;
};

// The key option after the path; false with `error` set for anything else.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    o.in_path = argv[1];
    for (int i = 2; i < argc; ++i) {
        const outside_tool::KeyOption r = outside_tool::ParseKeyOption(argv[i], o.key, error);
        if (r == outside_tool::KeyOption::kOk) continue;
        if (r == outside_tool::KeyOption::kNotKey) error = std::string("invalid option: ") + argv[i];
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    return outside_tool::ToolMain(kTool, argc, argv, /*paths=*/1, kUsage, ParseOptions,
                                  [](const Options& o) { return Run(o.in_path, o.key); });
}
