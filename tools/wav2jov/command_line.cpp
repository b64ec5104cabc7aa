/*
 * Turns the encoder's arguments into a Settings, writes its console texts and reads its input
 * list. ParseCommandLine takes the two paths by position, then walks the options from left to
 * right: HasPrefix picks the branch, ValueFrom cuts out the value, and a small parser or a length
 * check accepts or refuses it. The first refusal ends the parse with kExitCommandLine. The print
 * functions keep no state, while ListReader remembers between calls whether the start of the list
 * has been examined and which error stopped it.
 */
#include "tools/wav2jov/command_line.h"

#include "jov/jov_format.h"
#include "sondrel/version.h"
#include "tools/common/outside_tool.h"
#include "tools/common/quality_report.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace wav2jov {
namespace {

constexpr char kProgramName[] = "JOV Maker (Console version)";
constexpr char kSubtitle[] = "JOV Encoder from Audio File";
constexpr char kReleaseDate[] = "2026/12/22";
constexpr int kBarWidth = 40;
// These option texts serve both as the prefix to match and, through their length, as the offset of
// the value, so the '=' has to stay part of them.
constexpr char kCueFileOption[] = "-cuefile=";
constexpr char kCutoffOption[] = "-cutoff=";
constexpr char kLoopOption[] = "-loop=";

// Ignores case, so -HQFILE and -hqfile would match alike. An argument shorter than the prefix does
// not match, because its terminating zero already differs.
[[nodiscard]] bool HasPrefix(const char* arg, const char* prefix) {
    return ::strncasecmp(arg, prefix, std::strlen(prefix)) == 0;
}

// The option's value from character `from` on; the empty text when the argument is
// shorter, so that nothing past its end is read.
[[nodiscard]] const char* ValueFrom(const char* arg, std::size_t from) {
    // With an offset of 3, "-a=5" gives "5", while "-a" is too short and gives the empty text. An
    // argument of exactly `from` characters gives its own terminator, which is empty too.
    return std::strlen(arg) >= from ? arg + from : "";
}

// "auto", or a whole number of Hz that a stream header holds.
[[nodiscard]] bool ParseCutoff(const char* text, engine::EncodeQuality& quality) {
    if (::strcasecmp(text, "auto") == 0) {
        quality.cutoff_choice = engine::CutoffChoice::kAuto;
        return true;
    }
    std::uint32_t hz = 0;
    const char* p = text;
    // The bound on hz ends the loop as soon as the value passes 65535, so hz never exceeds 655359
    // and cannot wrap in 32 bits, however many digits follow.
    for (; *p >= '0' && *p <= '9' && hz <= 0xFFFF; ++p)
        hz = hz * 10 + static_cast<std::uint32_t>(*p - '0');
    // Refuses an empty value, trailing text such as "500Hz", and numbers that do not fit the
    // 16-bit field. Quality is still untouched at this point.
    if (p == text || *p != '\0' || hz > 0xFFFF) return false;
    quality.cutoff_choice = engine::CutoffChoice::kFixed;
    quality.cutoff = static_cast<std::uint16_t>(hz);
    return true;
}

// Digits only, up to the first character that is none, into *value; false without a digit or
// beyond 64 bits.
[[nodiscard]] bool ParseCount(const char*& p, std::uint64_t* value) {
    const char* from = p;
    std::uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying, since a wrapped 64-bit value could not be recognised
        // afterwards. With n at 1844674407370955161, a digit 5 still passes and gives the largest
        // 64-bit value, while a digit 6 is refused.
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *value = n;
    // The caller's pointer now stands on the first character that is no digit, which is where
    // ParseLoop looks for its separator.
    return p != from;
}

// "[T:]START-END": track T (from 1, default 1), START below END.
[[nodiscard]] bool ParseLoop(const char* text, Settings::TrackLoop* loop) {
    // The first number is a track or a start, and only the character after it tells which.
    // "2:100-500" reads 2, sees the colon, moves 2 to track and reads 100 into first, then 500
    // into second; it is stored as track 1, counted from 0. "100-500" leaves track at 1, stored as
    // 0.
    const char* p = text;
    std::uint64_t first = 0, second = 0;
    std::uint64_t track = 1;
    if (!ParseCount(p, &first)) return false;
    if (*p == ':') {
        track = first;
        ++p;
        if (!ParseCount(p, &first)) return false;
    }
    // The tests must stay in this order: at the end of the text the '-' test fails first, so
    // nothing is read after p has stepped past the terminator.
    if (*p++ != '-' || !ParseCount(p, &second) || *p != '\0') return false;
    // The track is checked while still 64 bits wide, so a huge number cannot shrink into a valid
    // one when it is cast to int. Equal start and end are refused as well.
    if (track < 1 || track > JOV_MAX_TRACKS || first >= second) return false;
    *loop = {static_cast<int>(track - 1), first, second};
    return true;
}

} // namespace

std::int32_t ParseDecimal(const char* text) {
    // The cast matters: isspace is undefined for negative values, which a plain char above 127 can
    // be.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Once the value is past INT32_MAX, further digits are read but no longer added. It
        // therefore stays below 21474836480, far inside 64 bits, and is still large enough for the
        // clamping below to take effect.
        if (value <= INT32_MAX) value = value * 10 + (*text - '0');
    }
    // Negating in 64 bits lets "-2147483648" come through exactly, although its positive
    // counterpart does not fit in 32 bits.
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Settings is reset first and then filled option by option, so after a failure it holds whatever
// was accepted up to the refused argument. A repeated -key or -threads= keeps its last value.
int ParseCommandLine(int argc, const char* const* argv, std::FILE* out, Settings* settings) {
    *settings = Settings{};
    if (argc < 3) {
        std::fprintf(out, "List of input file and output file are required.");
        return kExitCommandLine;
    }
    // An overlong path is refused without any message, as are overlong -p and -s options further
    // down.
    if (std::strlen(argv[1]) > kMaxPathChars || std::strlen(argv[2]) > kMaxPathChars) return kExitCommandLine;
    settings->list_path = argv[1];
    settings->output_path = argv[2];
    // Remembers an explicit cutoff until all options are read. This makes the order irrelevant:
    // "-cutoff=800 -best" and "-best -cutoff=800" both keep 800.
    bool cutoff_given = false;
    for (int i = 3; i < argc; ++i) {
        const char* arg = argv[i];
        // The first matching branch wins, so a longer name has to be tested before a shorter one
        // that begins it: -sec before -s, -keyfile= before -key. A new option starting with -p, -a
        // or -s needs its branch above theirs, or it is swallowed there.
        if (HasPrefix(arg, "-p")) {
            if (std::strlen(arg) > kMaxIgnoredChars) return kExitCommandLine;
        } else if (HasPrefix(arg, "-marker")) {
            // Marker mode excludes seconds mode in either order: a value already given is cleared
            // here, and a later -a or -sec is skipped because marker is set.
            settings->marker = true;
            settings->seconds = 0;
        } else if (HasPrefix(arg, "-a")) {
            if (!settings->marker) settings->seconds = ParseDecimal(ValueFrom(arg, 3));
        } else if (HasPrefix(arg, "-sec")) {
            if (!settings->marker) settings->seconds = ParseDecimal(ValueFrom(arg, 5));
        } else if (HasPrefix(arg, "-keyfile=")) {
            // The key from a file, so that it stands on no command line; the file is not shown.
            const char* path = ValueFrom(arg, 9);
            std::string key;
            // ReadKeyFile reports success by an empty reason; otherwise the reason goes into the
            // message.
            if (const std::string reason = outside_tool::ReadKeyFile(path, key); !reason.empty()) {
                std::fprintf(out, "Can not read the key file: %s (%s)", path, reason.c_str());
                return kExitCommandLine;
            }
            if (key.size() < kMinKeyChars || key.size() > kMaxKeyChars) {
                std::fprintf(out, "Key string is too %s: the key in %s",
                             key.size() < kMinKeyChars ? "short" : "long", path);
                return kExitCommandLine;
            }
            settings->key = key;
        } else if (HasPrefix(arg, "-key")) {
            const char* key = ValueFrom(arg, 5);
            const std::size_t length = std::strlen(key);
            if (length < kMinKeyChars || length > kMaxKeyChars) {
                // The option as given, less the key: a refused key may be a real one mistyped.
                std::fprintf(out, "Key string is too %s: %.*s (%zu characters)",
                             length < kMinKeyChars ? "short" : "long", static_cast<int>(key - arg), arg,
                             length);
                return kExitCommandLine;
            }
            settings->key = key;
        } else if (HasPrefix(arg, "-threads=")) {
            // Encoding threads: 0 (the default) is every processor.
            const char* value = ValueFrom(arg, 9);
            const std::int32_t threads = ParseDecimal(value);
            // ParseDecimal would accept blanks, a sign or no digits at all, so the first character
            // is tested here: "-threads=" and "-threads=-2" are refused rather than taken as a
            // count.
            if (*value < '0' || *value > '9' || threads < 0) {
                std::fprintf(out, "Invalid option: %s", arg);
                return kExitCommandLine;
            }
            settings->threads = threads;
        } else if (HasPrefix(arg, "-s")) {
            // Reached only by -s options other than -sec; they are accepted without effect up to
            // the length limit.
            if (std::strlen(arg) > kMaxIgnoredChars) return kExitCommandLine;
        } else if (::strcasecmp(arg, "-hq") == 0) {
            settings->quality.high = true;
        } else if (::strcasecmp(arg, "-best") == 0) {
            settings->quality.high = true;
            settings->quality.wide = true;
        } else if (HasPrefix(arg, kCutoffOption)) {
            if (!ParseCutoff(ValueFrom(arg, std::strlen(kCutoffOption)), settings->quality)) {
                std::fprintf(out, "Invalid cutoff (0 to 65535 Hz, or auto): %s", arg);
                return kExitCommandLine;
            }
            cutoff_given = true;
        } else if (HasPrefix(arg, kLoopOption)) {
            Settings::TrackLoop loop;
            if (!ParseLoop(ValueFrom(arg, std::strlen(kLoopOption)), &loop)) {
                std::fprintf(
                    out, "Invalid loop (-loop=START-END or -loop=TRACK:START-END, START below END): %s", arg);
                return kExitCommandLine;
            }
            // A later loop of the same track replaces the earlier one.
            std::erase_if(settings->loops,
                          [&](const Settings::TrackLoop& l) { return l.track == loop.track; });
            settings->loops.push_back(loop);
        } else if (HasPrefix(arg, kCueFileOption)) {
            const char* path = ValueFrom(arg, std::strlen(kCueFileOption));
            if (*path == '\0' || std::strlen(path) > kMaxPathChars) {
                std::fprintf(out, "Marker file name is missing or too long: %s", arg);
                return kExitCommandLine;
            }
            settings->marker_file = path;
            // Naming a marker file implies -marker, so seconds mode is switched off here in the
            // same way.
            settings->marker = true;
            settings->seconds = 0;
        } else if (HasPrefix(arg, tools_common::kReportOption.data())) {
            const char* path = ValueFrom(arg, tools_common::kReportOption.size());
            if (*path == '\0' || std::strlen(path) > kMaxPathChars) {
                std::fprintf(out, "Report file name is missing or too long: %s", arg);
                return kExitCommandLine;
            }
            settings->report_path = path;
        } else {
            std::fprintf(out, "Invalid option: %s", arg);
            return kExitCommandLine;
        }
    }
    // -best brings the auto cutoff unless a cutoff is given.
    if (settings->quality.wide && !cutoff_given)
        settings->quality.cutoff_choice = engine::CutoffChoice::kAuto;
    return kExitOk;
}

void PrintUsage(std::FILE* err) {
    static constexpr const char* kLines[] = {
        "Usage: jovmakec <Input List File> <Output File> [Options]\n",
        "[Parameters]\n",
        "  Input List File       : List of Audio file [.wav|.aif]\n",
        "  Output File           : Output file name\n",
        "\n",
        "[Options]\n",
        "  -sec=<sec> (-a=<sec>) : Separate by phrase automatically \n",
        "                          for every \"sec\" second.\n",
        "  -marker               : Separate by marker information \n",
        "                          in audio file.(Track 1)\n",
        "  -key=<keystring>      : Scramble key\n",
        "\n",
    };
    for (const char* line : kLines)
        std::fputs(line, err);
    std::fflush(err);
}

void PrintFurtherOptions(std::FILE* out) {
    static constexpr const char* kLines[] = {
        "[Further options]\n",
        "  -keyfile=<path>       : Scramble key, the first line of a file\n",
        "  -cuefile=<path>       : The markers of this file for -marker, their\n",
        "                          places converted to track 1's sample rate\n",
        "  -hq                   : High quality: every block searched for less\n",
        "                          noise, the same format\n",
        "  -best                 : Best quality: -hq searching wider, with\n",
        "                          -cutoff=auto unless a cutoff is given (slower)\n",
        "  -cutoff=<Hz>|auto     : The streams' predictor cutoff (500 by default),\n",
        "                          or the best of trial encodings per stream\n",
        "  -loop=<start>-<end>   : Track 1's loop, in samples of the track (end:\n",
        "                          the first after it), kept by the stream of the\n",
        "                          phrase that holds its start; -loop=<t>:<s>-<e>\n",
        "                          for track t\n",
        "  -threads=<n>          : Encode on at most n threads (default: one per\n",
        "                          processor); the file is the same for any n\n",
        "  -report=<path>        : The streams' signal-to-noise ratios, written\n",
        "                          to this file (JSON)\n",
        "  --                    : Ends the options: the two paths follow\n",
        "  --version             : Shows the version\n",
        "\n",
    };
    for (const char* line : kLines)
        std::fputs(line, out);
    std::fflush(out);
}

void PrintBanner(std::FILE* out) {
    std::fprintf(out, "||||||||||||||  %s Ver.%s  ||||||||||||||\n", kProgramName, sondrel::kVersion);
    std::fprintf(out, "%s                               %s\n", kSubtitle, kReleaseDate);
    std::fprintf(out, "Encodes WAVE and AIFF files into one JOV container, a track per file.\n");
    std::fprintf(out, "\n");
}

std::string ProgressLine(int percent) {
    char head[32];
    // Even the longest int, 11 characters with its sign, makes 28 characters here, so the text
    // fits the buffer with its terminator.
    std::snprintf(head, sizeof head, "    Progress : %3d%% ", percent);
    std::string line = head;
    // Rounds down, so the bar is full only from 100 on: 50 fills 20 places, 99 fills 39 and 2
    // fills none.
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i)
        line += i < filled ? '#' : '-';
    return line;
}

std::string MaskedKey(const std::string& key) {
    return std::string(key.size(), '*');
}

bool ListReader::Next(std::string* line) {
    for (;;) {
        line->clear();
        int c = 0;
        // The size is tested before the read, so a full piece leaves the next character in the
        // stream for the following call. A line of exactly 511 characters thus leaves its line end
        // behind, which then reads as an empty line and is skipped. Keeping c an int separates EOF
        // from a byte of 255.
        while (line->size() < kListLineChars && (c = std::fgetc(file_)) != EOF && c != '\n' && c != '\r') {
            *line += static_cast<char>(c);
        }
        // A read error also shows as EOF, so it is told apart here, and errno is saved before
        // another call can change it. Characters read before the error are not delivered as a
        // path.
        if (c == EOF && std::ferror(file_)) {
            read_error_ = errno;
            return false;
        }
        // A list saved by an editor as UTF-8 may start with a byte-order mark: no path starts so.
        if (!started_) {
            started_ = true;
            if (line->starts_with("\xEF\xBB\xBF")) line->erase(0, 3);
        }
        // A last line without a line end is still delivered; the next call then finds nothing more
        // and returns false. The empty line between CR and LF goes round the loop again.
        if (!line->empty()) return true;
        if (c == EOF) return false;
    }
}

} // namespace wav2jov
