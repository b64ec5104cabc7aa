/*
 * Checks the list file's reading on two levels. The parser tests feed text to a ListParser in
 * pieces of several sizes and compare the line count, phrase count and kept fields with one
 * expected value. The ReadList tests write a real file, pass it to ReadListFile and compare the
 * printed text, the status and, for a good list, the names by phrase and track. In the file a line
 * is a track and its fields are the phrases, while the printout goes phrase by phrase.
 */
#include "tools/voq2jov/list_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace voq2jov {
namespace {

using tool_test::Printed;
using tool_test::TempDirTest;

using Lines = std::vector<std::vector<std::string>>;

// n fields "f0 f1 ..." separated by blanks.
std::string fields(int n, const char* prefix = "f") {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ' ';
        s.append(prefix).append(std::to_string(i));
    }
    return s;
}

// The texts of fields(n) as separate strings, so names(360) is what a line made by fields(400) has
// to keep.
std::vector<std::string> names(int n, const char* prefix = "f") {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back(std::string(prefix).append(std::to_string(i)));
    return v;
}

// What one parse yields. The defaulted comparison covers all three members, so a single EXPECT_EQ
// checks them together; tracks is held apart from lines.size() because the two differ past 32
// lines.
struct Parsed {
    std::int64_t tracks;
    int phrases;
    Lines lines;
    bool operator==(const Parsed&) const = default;
};

// Each call starts a fresh parser, so no state carries over between piece sizes. A piece of 0
// would loop forever. Empty text reaches Finish without a single Feed.
Parsed parse(const std::string& text, std::size_t piece) {
    ListParser p;
    for (std::size_t at = 0; at < text.size(); at += piece)
        p.Feed(std::string_view(text).substr(at, piece));
    p.Finish();
    return {p.LineCount(), p.PhraseCount(), p.Lines()};
}

// GoogleTest finds this by its name and parameter type and uses it for failure messages. Fields
// over 40 characters are shortened there, or the 3072-character case would flood the output.
void PrintTo(const Parsed& p, std::ostream* os) {
    *os << "T=" << p.tracks << " N=" << p.phrases << " lines:";
    for (const auto& line : p.lines) {
        *os << " [";
        for (const auto& f : line)
            *os << '<' << (f.size() > 40 ? f.substr(0, 40) + "..." : f) << '>';
        *os << ']';
    }
}

TEST(ListParser, LinesAndFields) {
    // 28 characters over the 3072 that a field keeps, so the cut shows in the result.
    const std::string long_field(3100, 'x');
    std::string many_lines;
    for (int i = 0; i < 40; ++i)
        many_lines.append("t").append(std::to_string(i)).append("\n");
    // 40 lines go in but only t0 to t31 are expected back, while the line count still has to say
    // 40.
    Lines kept_lines;
    for (int i = 0; i < 32; ++i)
        kept_lines.push_back({std::string("t").append(std::to_string(i))});

    struct Case {
        const char* name;
        std::string text;
        Parsed expected;
    };
    // The first line sets the phrase count: "a" gives 1, so of "b c d" on the second line only "b"
    // stays. A shorter later line is not padded, which leaves its gap visible to whoever reads the
    // lines.
    const Case cases[] = {
        {"one line, one field", "a.voq\n", {1, 1, {{"a.voq"}}}},
        {"two tracks, two phrases, CR LF",
         "intro_a.voq loop_a.voq\r\nintro_b.voq loop_b.voq\r\n",
         {2, 2, {{"intro_a.voq", "loop_a.voq"}, {"intro_b.voq", "loop_b.voq"}}}},
        {"runs of spaces, tabs and commas", " \ta.voq, \t,b.voq,,\n", {1, 2, {{"a.voq", "b.voq"}}}},
        {"quoted field keeps its blanks",
         "\"My Music/intro.voq\" b.voq\n",
         {1, 2, {{"My Music/intro.voq", "b.voq"}}}},
        {"quoted field spans lines", "\"a\r\nb\" c\nd e\n", {2, 2, {{"a\nb", "c"}, {"d", "e"}}}},
        {"missing closing quote runs to the end", "a \"b, c\nd e", {1, 2, {{"a", "b, c\nd e"}}}},
        {"closing quote ends the field", "\"a\"b \"\"\n", {1, 3, {{"a", "b", ""}}}},
        {"quote inside a plain field is text", "ab\"c d\"\n", {1, 2, {{"ab\"c", "d\""}}}},
        {"blank line is a track without files", "a b\n\nc d\n", {3, 2, {{"a", "b"}, {}, {"c", "d"}}}},
        {"short line keeps what it has", "a b c\nd e\n", {2, 3, {{"a", "b", "c"}, {"d", "e"}}}},
        {"fields after the N-th are ignored", "a\nb c d\n", {2, 1, {{"a"}, {"b"}}}},
        {"last line without a line break", "a\nb", {2, 1, {{"a"}, {"b"}}}},
        {"blanks after the last line break add no track", "a\n \t,", {1, 1, {{"a"}}}},
        {"empty text", "", {0, 0, {}}},
        {"first line without a field", "\nb\n", {2, 0, {{}, {}}}},
        {"lone CR is text", "a\rb c\r\n", {1, 2, {{"a\rb", "c"}}}},
        {"field cut to 3072 characters", long_field + " b\n", {1, 2, {{long_field.substr(0, 3072), "b"}}}},
        {"400 fields give 360 phrases", fields(400) + "\n", {1, 360, {names(360)}}},
        // Past the 512th field the rest of the line is skipped, an opening quote too;
        // fields 361 to 512 are still read as fields, so their quotes do span lines.
        {"rest of a line after 512 fields is skipped",
         "a\n" + fields(512) + " \"q\nz\n",
         {3, 1, {{"a"}, {"f0"}, {"z"}}}},
        {"field 361 may span lines", fields(360) + " \"q\nz\"\ny\n", {2, 360, {names(360), {"y"}}}},
        {"lines past 32 are counted, not kept", many_lines, {40, 1, kept_lines}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Size plus one is never 0, even for empty text, and hands the whole text over in one
        // Feed.
        EXPECT_EQ(parse(c.text, c.text.size() + 1), c.expected);
        // Single characters put every CR and its LF, and both quotes of a field, into different
        // Feed calls, so the parser has to carry its state across them.
        EXPECT_EQ(parse(c.text, 1), c.expected) << "fed a character at a time";
        EXPECT_EQ(parse(c.text, 7), c.expected) << "fed in pieces of 7";
    }
}

// Puts the list in the temporary folder of the base fixture and captures what ReadListFile prints.
class ReadList : public TempDirTest {
  protected:
    std::string write(const std::string& text) {
        const std::string path = dir + "/JOVconv.lst";
        // Binary mode keeps CR LF as given. The temporary stream closes at the end of this
        // statement, so the text is in the file before the path is returned; a later call replaces
        // the earlier content.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // What ReadListFile prints, and its status.
    std::string read(const std::string& path, ListStatus expected, VoqList* list = nullptr) {
        // Receives the list when the caller checks only the text and the status.
        VoqList scratch;
        return Printed([&](std::FILE* out) {
            EXPECT_EQ(ReadListFile(path, out, list != nullptr ? list : &scratch), expected);
        });
    }
};

TEST_F(ReadList, PrintsEveryPhraseWithItsTracks) {
    // The last line has no line break, and the quoted name holds a blank that must not split it.
    const std::string path = write("intro_a.voq loop_a.voq\r\n\"My Music/intro b.voq\" loop_b.voq");
    VoqList list;
    EXPECT_EQ(read(path, ListStatus::kOk, &list), "VOQ List Filename : \"" + path +
                                                      "\"\n"
                                                      "Number of Tracks : 2\n"
                                                      "Number of Phrase : 2\n"
                                                      "Phrase No. 0 :\n"
                                                      "  Tr. 0 : \"intro_a.voq\"\n"
                                                      "  Tr. 1 : \"My Music/intro b.voq\"\n"
                                                      "Phrase No. 1 :\n"
                                                      "  Tr. 0 : \"loop_a.voq\"\n"
                                                      "  Tr. 1 : \"loop_b.voq\"\n");
    EXPECT_EQ(list.tracks, 2);
    EXPECT_EQ(list.phrases, 2);
    // Phrase comes first, then track: (0, 1) is the first field of the second line.
    EXPECT_EQ(list.Name(0, 1), "My Music/intro b.voq");
    EXPECT_EQ(list.Name(1, 0), "loop_a.voq");
}

TEST_F(ReadList, RefusesWhatCannotBeMultiplexed) {
    std::string many;
    // One line more than the 32 tracks allowed.
    for (int i = 0; i < 33; ++i)
        many += "a.voq\n";
    struct Case {
        const char* name;
        std::string text;
        std::string last_line; // what the output ends with
    };
    // The pair in a format error is phrase, then track. "d e" has fields 0 and 1 only, so phrase 2
    // fails at track 1, after its track 0 was printed.
    const Case cases[] = {
        {"second line one field short", "a b c\nd e\n", "  Tr. 0 : \"c\"\nlist file format error (2, 1)\n"},
        {"blank line between tracks", "a\n\nb\n", "  Tr. 0 : \"a\"\nlist file format error (0, 1)\n"},
        {"33 tracks", many, "Number of Phrase : 1\nlist file format error: 33 tracks in '%s', at most 32\n"},
        {"no field on the first line", " \nb\n",
         "Number of Phrase : 0\nlist file format error: no VOQ file on the first line of '%s'\n"},
        {"empty file", "",
         "Number of Tracks : 0\nNumber of Phrase : 0\n"
         "list file format error: no VOQ file on the first line of '%s'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.text);
        std::string expected_end = c.last_line;
        // The path is known only once the file is written, so the expected text carries a
        // placeholder until here.
        if (const auto at = expected_end.find("%s"); at != std::string::npos)
            expected_end.replace(at, 2, path);
        const std::string printed = read(path, ListStatus::kFailed);
        // Stops the test on short output, as the unsigned subtraction below would wrap and substr
        // would throw.
        ASSERT_GE(printed.size(), expected_end.size()) << printed;
        EXPECT_EQ(printed.substr(printed.size() - expected_end.size()), expected_end) << printed;
    }
}

TEST_F(ReadList, ListThatCannotBeOpened) {
    // A folder given as the list has to fail with the same single message as a missing file.
    for (const std::string& path : {dir + "/missing.lst", dir}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path, ListStatus::kFailed), "can't open '" + path + "'\n");
    }
}

} // namespace
} // namespace voq2jov
