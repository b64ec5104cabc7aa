// The VOQ list file of the multiplexer tool: every line is one track, its fields are the
// track's VOQ files, phrase 0 first. Fields are separated by runs of spaces, tabs and
// commas; a field that begins with a double quote runs to the next double quote, which
// may lie on a later line. CR LF and LF both end a line.
// The parser is fed in pieces, so a list of any size is read with flat memory: it keeps
// the names that a run can use (360 phrases of the first 32 lines) and only counts
// the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voq2jov {

inline constexpr std::size_t kListMaxFieldChars =
    3072;                                         // a field keeps this many characters, the rest is dropped
inline constexpr int kListMaxFieldsPerLine = 512; // the rest of a line after this many fields is skipped
inline constexpr int kListMaxPhrases = 360;       // fields of the first line beyond this are ignored
inline constexpr int kListMaxTracks = 32;         // lines (tracks) a JOV file can hold
// A list longer than this is no list of 32 tracks of 360 phrases with names of a sane length
// (/dev/zero, a log, a recording given by mistake): it is refused instead of read for ever.
inline constexpr std::uint64_t kListMaxBytes = std::uint64_t{8} << 20;

// Splits list-file text into lines and fields.
class ListParser {
  public:
    ListParser(); // allocates the line records of 32 lines (std::bad_alloc when it cannot)
    // Takes the next piece of the text; pieces may split a field, a quote or a CR LF anywhere.
    void Feed(std::string_view piece);
    // Ends the text: a last line without a line break counts when it holds a field.
    void Finish();

    // Lines so far (after Finish: the track count T), kept or not.
    [[nodiscard]] std::int64_t LineCount() const { return line_count_; }
    // Fields on the first line, at most 360 (after Finish: the phrase count N).
    [[nodiscard]] int PhraseCount() const;
    // Fields on the first line, counted up to 512.
    [[nodiscard]] int FirstLineFields() const { return first_line_fields_; }
    // The fields kept of each of the first 32 lines: line 0 keeps its first 360 fields,
    // later lines their first N (N as the first line gives it); each field at most 3072 characters.
    [[nodiscard]] const std::vector<std::vector<std::string>>& Lines() const { return lines_; }
    // Moves the kept fields out (the parser holds none afterwards).
    [[nodiscard]] std::vector<std::vector<std::string>> TakeLines() { return std::move(lines_); }

  private:
    enum class State { kBetween, kPlain, kQuoted, kSkipLine };
    void Char(char c);
    void BeginField();
    void EndField();
    void EndLine();
    [[nodiscard]] std::size_t KeptFieldsOfLine() const;

    State state_ = State::kBetween;
    bool pending_cr_ = false; // a CR whose successor has not arrived yet
    int fields_in_line_ = 0;  // fields begun on the current line
    bool field_kept_ = false; // the current field is stored
    std::int64_t line_count_ = 0;
    int first_line_fields_ = 0; // counted up to kListMaxFieldsPerLine
    std::vector<std::vector<std::string>> lines_;
};

// The run tables of the list: name(p, t) is field p of line t.
struct VoqList {
    int tracks = 0;                              // T
    int phrases = 0;                             // N
    std::vector<std::vector<std::string>> names; // [track][phrase], N names each
    [[nodiscard]] const std::string& Name(int phrase, int track) const {
        return names[static_cast<std::size_t>(track)][static_cast<std::size_t>(phrase)];
    }
};

// What ReadListFile ended with.
enum class ListStatus {
    kOk,
    kFailed,       // the tool's message has been printed: end with status 1
    kNoLineMemory, // nothing printed: end with status -1 at once
};

// Reads the list file as the tool does, printing its texts to `out` (flushed after
// each line): "VOQ List Filename", the track and phrase counts, then every phrase with
// its tracks' names. Refuses a list that cannot be opened, one that is no text (a NUL
// byte, more than kListMaxBytes), one with more than 32 tracks or 360 phrases, one whose
// first line holds no field, and one whose line has fewer fields than the first. The
// list may be a pipe.
[[nodiscard]] ListStatus ReadListFile(const std::string& path, std::FILE* out, VoqList* list);

} // namespace voq2jov
