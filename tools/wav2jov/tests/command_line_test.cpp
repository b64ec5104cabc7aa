// The command line, the progress line and the reading of the input list.
#include "tools/wav2jov/command_line.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace wav2jov {
namespace {

struct Parsed {
    int status = 0;
    std::string printed;
    Settings settings;
};

// Runs the parser on `args` as main would get them, with a program name put in front. `args` is
// taken by value, so the caller's list stays without that name.
Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "wav2jov");
    // These pointers point into the strings of `args`, so `args` must not change from here until
    // the parser has returned.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    // Ends the array with a null pointer, as main's argv does. The argument count passed below
    // leaves it out.
    argv.push_back(nullptr);
    Parsed p;
    p.printed = tool_test::Printed([&](std::FILE* out) {
        p.status = ParseCommandLine(static_cast<int>(args.size()), argv.data(), out, &p.settings);
    });
    return p;
}

// Covers the phrase, marker and key options, the ignored ones and the length limits. A marker
// option is expected to win over -sec in either order and to leave the seconds at 0, while of two
// seconds options the later one counts.
TEST(CommandLineTest, Options) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string printed;
        std::int32_t seconds;
        bool marker;
        std::string key;
    };
    // One character more than the longest key accepted: the whole string must be refused, and
    // substr(1), with 254 characters, must pass.
    const std::string long_key(255, 'k');
    // Several rows sit on either side of a limit. An argument of 512 characters passes as an
    // option ("-s" and 510 more) and one of 513 does not; a list path of 512 is refused, while an
    // output path of 511 is taken. The seconds are read as C reads a number: leading blanks and a
    // sign are accepted, reading stops at the first other character, so " +12xyz" gives 12, and a
    // value too large is clamped to INT32_MAX.
    const Case cases[] = {
        {"OneArgument",
         {"list.txt"},
         kExitCommandLine,
         "List of input file and output file are required.",
         0,
         false,
         ""},
        {"NoOptions", {"l", "o"}, kExitOk, "", 0, false, ""},
        {"Seconds", {"l", "o", "-sec=10"}, kExitOk, "", 10, false, ""},
        {"SecondsShortForm", {"l", "o", "-a=7"}, kExitOk, "", 7, false, ""},
        {"LaterSecondsWins", {"l", "o", "-sec=10", "-A=3"}, kExitOk, "", 3, false, ""},
        {"NumberLikeC", {"l", "o", "-sec= +12xyz"}, kExitOk, "", 12, false, ""},
        {"NegativeSeconds", {"l", "o", "-sec=-4"}, kExitOk, "", -4, false, ""},
        {"HugeSecondsClamped", {"l", "o", "-sec=99999999999"}, kExitOk, "", INT32_MAX, false, ""},
        // Too short to hold a value: nothing past the argument's end is read.
        {"BareA", {"l", "o", "-a"}, kExitOk, "", 0, false, ""},
        {"BareSec", {"l", "o", "-sec"}, kExitOk, "", 0, false, ""},
        {"MarkerAfterSeconds", {"l", "o", "-sec=5", "-marker"}, kExitOk, "", 0, true, ""},
        {"MarkerBeforeSeconds", {"l", "o", "-MARKER", "-sec=5"}, kExitOk, "", 0, true, ""},
        {"IgnoredOptions", {"l", "o", "-s=3", "-p=1", "-stuff"}, kExitOk, "", 0, false, ""},
        {"Invalid", {"l", "o", "-x"}, kExitCommandLine, "Invalid option: -x", 0, false, ""},
        {"InvalidNotAnOption", {"l", "o", "extra"}, kExitCommandLine, "Invalid option: extra", 0, false, ""},
        {"KeyTooShortInCapitals",
         {"l", "o", "-KEY=ab"},
         kExitCommandLine,
         "Key string is too short: -KEY= (2 characters)",
         0,
         false,
         ""},
        {"BareKey",
         {"l", "o", "-key"},
         kExitCommandLine,
         "Key string is too short: -key (0 characters)",
         0,
         false,
         ""},
        {"KeyOfThree", {"l", "o", "-key=abc"}, kExitOk, "", 0, false, "abc"},
        {"KeyOf254", {"l", "o", "-key=" + long_key.substr(1)}, kExitOk, "", 0, false, long_key.substr(1)},
        {"KeyTooLong",
         {"l", "o", "-key=" + long_key},
         kExitCommandLine,
         "Key string is too long: -key= (255 characters)",
         0,
         false,
         ""},
        {"LongIgnoredOption", {"l", "o", "-p" + std::string(511, 'x')}, kExitCommandLine, "", 0, false, ""},
        {"IgnoredOptionOf512", {"l", "o", "-s" + std::string(510, 'x')}, kExitOk, "", 0, false, ""},
        {"ListPathOf512", {std::string(512, 'l'), "o"}, kExitCommandLine, "", 0, false, ""},
        {"MarkersOfAnotherFile", {"l", "o", "-sec=5", "-CueFile=src.wav"}, kExitOk, "", 0, true, ""},
        {"MarkerFileMissing",
         {"l", "o", "-cuefile="},
         kExitCommandLine,
         "Marker file name is missing or too long: -cuefile=",
         0,
         false,
         ""},
        {"OutputPathOf511", {"l", std::string(511, 'o')}, kExitOk, "", 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, c.status);
        // Compared for failing rows too: the arguments that are too long must end the run without
        // any message.
        EXPECT_EQ(p.printed, c.printed);
        // The settings are checked only after a successful parse, so the last three columns of a
        // failing row have no effect.
        if (c.status != kExitOk) continue;
        EXPECT_EQ(p.settings.list_path, c.args[0]);
        EXPECT_EQ(p.settings.output_path, c.args[1]);
        EXPECT_EQ(p.settings.seconds, c.seconds);
        EXPECT_EQ(p.settings.marker, c.marker);
        EXPECT_EQ(p.settings.key, c.key);
    }
}

// Covers -hq, -best and -cutoff, which share one quality setting. -hq turns on `high` alone, while
// -best also turns on `wide` and picks the auto cutoff, unless a fixed one is given on either side
// of it.
TEST(CommandLineTest, QualityOptions) {
    using engine::CutoffChoice;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string printed;
        bool high;
        CutoffChoice choice;
        std::uint16_t cutoff;
        // Has a default so that only the -best rows need to name it.
        bool wide = false;
    };
    // The cutoff is a 16-bit value, so 65535 is the largest accepted and 65536 must be refused
    // rather than wrap to 0. A cutoff of 0 is a fixed choice of its own, not a missing one. Unlike
    // the seconds, a cutoff with text after the number, such as 500Hz, is an error.
    const Case cases[] = {
        {"Defaults", {"l", "o"}, kExitOk, "", false, CutoffChoice::kDefault, 500},
        // -best: the wider search, with the auto cutoff unless one is given, before or after it.
        {"Best", {"l", "o", "-BEST"}, kExitOk, "", true, CutoffChoice::kAuto, 500, true},
        {"BestCutoffAfter",
         {"l", "o", "-best", "-cutoff=800"},
         kExitOk,
         "",
         true,
         CutoffChoice::kFixed,
         800,
         true},
        {"BestCutoffBefore",
         {"l", "o", "-cutoff=800", "-best"},
         kExitOk,
         "",
         true,
         CutoffChoice::kFixed,
         800,
         true},
        {"HighQuality", {"l", "o", "-HQ"}, kExitOk, "", true, CutoffChoice::kDefault, 500},
        {"FixedCutoff", {"l", "o", "-hq", "-cutoff=65535"}, kExitOk, "", true, CutoffChoice::kFixed, 65535},
        {"CutoffZero", {"l", "o", "-cutoff=0"}, kExitOk, "", false, CutoffChoice::kFixed, 0},
        {"AutoCutoff", {"l", "o", "-cutoff=Auto"}, kExitOk, "", false, CutoffChoice::kAuto, 500},
        {"LaterCutoffWins",
         {"l", "o", "-cutoff=auto", "-cutoff=800"},
         kExitOk,
         "",
         false,
         CutoffChoice::kFixed,
         800},
        {"CutoffTooHigh",
         {"l", "o", "-cutoff=65536"},
         kExitCommandLine,
         "Invalid cutoff (0 to 65535 Hz, or auto): -cutoff=65536",
         false,
         CutoffChoice::kDefault,
         500},
        {"CutoffEmpty",
         {"l", "o", "-cutoff="},
         kExitCommandLine,
         "Invalid cutoff (0 to 65535 Hz, or auto): -cutoff=",
         false,
         CutoffChoice::kDefault,
         500},
        {"CutoffWithUnit",
         {"l", "o", "-cutoff=500Hz"},
         kExitCommandLine,
         "Invalid cutoff (0 to 65535 Hz, or auto): -cutoff=500Hz",
         false,
         CutoffChoice::kDefault,
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.printed, c.printed);
        if (c.status != kExitOk) continue;
        EXPECT_EQ(p.settings.quality.high, c.high);
        EXPECT_EQ(p.settings.quality.wide, c.wide);
        EXPECT_EQ(p.settings.quality.cutoff_choice, c.choice);
        // With the default or auto choice the number is not compared, so the 500 in those rows is
        // only a filler.
        if (c.choice == CutoffChoice::kFixed) {
            EXPECT_EQ(p.settings.quality.cutoff, c.cutoff);
        }
    }
}

// Checks the stored name, which the Options table leaves out: there the same arguments only show
// that the marker mode is on. Without the option the name stays empty.
TEST(CommandLineTest, MarkerFileNamesWhereTheMarkersComeFrom) {
    const Parsed p = Parse({"l", "o", "-sec=5", "-CueFile=src.wav"});
    ASSERT_EQ(p.status, kExitOk);
    EXPECT_EQ(p.settings.marker_file, "src.wav");
    EXPECT_EQ(Parse({"l", "o"}).settings.marker_file, "");
}

// The bar has 40 places, filled by percent × 40 / 100 rounded down: 37 gives 14.8, so 14 marks,
// and 99 gives 39.6, so 39. Only 100 percent may show a full bar.
TEST(CommandLineTest, ProgressLine) {
    struct Case {
        int percent;
        int hashes;
    };
    for (const Case c : {Case{0, 0}, Case{2, 0}, Case{37, 14}, Case{99, 39}, Case{100, 40}}) {
        SCOPED_TRACE(c.percent);
        char head[32];
        // The number is padded to three places, so the bar starts in the same column for any
        // percentage from 0 to 100.
        std::snprintf(head, sizeof head, "    Progress : %3d%% ", c.percent);
        EXPECT_EQ(ProgressLine(c.percent), head + std::string(static_cast<std::size_t>(c.hashes), '#') +
                                               std::string(static_cast<std::size_t>(40 - c.hashes), '-'));
    }
}

// Covers how the input list is split into paths: which characters end a line, which lines are
// dropped, and what is kept as written.
TEST(CommandLineTest, ListLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    // A line of 600 characters comes back as 511 and then 89, so nothing is lost. A byte-order
    // mark alone on the first line leaves a blank line, which is skipped. The literals are split
    // after the mark because the letters a and b are hex digits and would otherwise be read as
    // part of the escape before them.
    const Case cases[] = {
        {"LineFeeds", "a.wav\nb.wav\n", {"a.wav", "b.wav"}},
        {"CrLfAsTheConverterWrites", "C:/x/a.wav\r\n", {"C:/x/a.wav"}},
        {"CarriageReturnsOnly", "a.wav\rb.wav", {"a.wav", "b.wav"}},
        {"BlankLinesSkipped", "\n\na.wav\n\n\r\nb.wav", {"a.wav", "b.wav"}},
        {"BlanksAndQuotesKept", " a.wav \n\"b.wav\"\n", {" a.wav ", "\"b.wav\""}},
        {"Empty", "", {}},
        {"LongLineInPieces", std::string(600, 'x') + "\n", {std::string(511, 'x'), std::string(89, 'x')}},
        // An editor's UTF-8 byte-order mark is no part of the first path; elsewhere it is kept.
        {"ByteOrderMark",
         "\xEF\xBB\xBF"
         "a.wav\r\n\xEF\xBB\xBF"
         "b.wav\n",
         {"a.wav", "\xEF\xBB\xBF"
                   "b.wav"}},
        {"ByteOrderMarkAlone", "\xEF\xBB\xBF\na.wav\n", {"a.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast is needed because fmemopen takes a non-const buffer; opened with "r", the text
        // is only read.
        std::FILE* file = ::fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
        // fmemopen may refuse a buffer of size 0, so the empty list is read from a new temporary
        // file instead.
        if (c.text.empty()) file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ListReader reader(file);
        std::vector<std::string> lines;
        std::string line;
        while (reader.Next(&line))
            lines.push_back(line);
        // Closed only after the last call of Next, since the reader works on this same file.
        std::fclose(file);
        EXPECT_EQ(lines, c.lines);
    }
}

} // namespace
} // namespace wav2jov
