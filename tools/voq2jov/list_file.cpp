/*
 * Splits list text into lines of fields one character at a time, then turns the result into the
 * run's name table or a refusal. ReadListFile checks each block and hands it to Feed, which
 * settles CR LF pairs and passes single characters to the state machine in Char. That machine
 * opens and closes fields and lines, which keep the counts and decide what is stored. Counting
 * goes on past the storage limits, so an oversized list can be reported with its real track count.
 * Finish must follow the last Feed before counts or lines are used.
 */
#include "tools/voq2jov/list_file.h"

#include "tools/voq2jov/console.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace voq2jov {

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

ListParser::ListParser() {
    lines_.reserve(kListMaxTracks);
    lines_.emplace_back();
}

int ListParser::PhraseCount() const {
    return std::min(first_line_fields_, kListMaxPhrases);
}

// With 3 fields on the first line, a fourth field on a later line is counted but not stored; from
// the 33rd line on nothing is stored.
std::size_t ListParser::KeptFieldsOfLine() const {
    if (line_count_ >= kListMaxTracks) return 0;
    return static_cast<std::size_t>(line_count_ == 0 ? kListMaxPhrases : PhraseCount());
}

void ListParser::Feed(std::string_view piece) {
    for (const char c : piece) {
        // A CR belongs to the line break when a LF follows it; otherwise it is text.
        if (pending_cr_) {
            pending_cr_ = false;
            // In CR CR LF the first CR is passed on as text here, and the second is dropped with
            // its LF.
            if (c != '\n') Char('\r');
        }
        if (c == '\r') {
            pending_cr_ = true;
            continue;
        }
        Char(c);
    }
}

void ListParser::Finish() {
    if (pending_cr_) {
        pending_cr_ = false;
        Char('\r');
    }
    if (state_ == State::kPlain || state_ == State::kQuoted) EndField(); // an open quote runs to the end
    // Text after the last line break counts as a line only when it holds a field.
    if (fields_in_line_ > 0) {
        ++line_count_;
    } else if (static_cast<std::int64_t>(lines_.size()) > line_count_) {
        // EndLine has already opened a record for a line that never came: "a", LF leaves two
        // records for one line. Past 32 lines there is no such spare, and the size test keeps a
        // real line from being removed.
        lines_.pop_back();
    }
    state_ = State::kBetween;
    fields_in_line_ = 0;
}

void ListParser::Char(char c) {
    switch (state_) {
    case State::kBetween:
        if (c == '\n') {
            EndLine();
        } else if (c == '"') {
            BeginField();
            state_ = State::kQuoted;
        } else if (!is_separator(c)) {
            BeginField();
            state_ = State::kPlain;
            // The character that opens a plain field is also its first text, so it goes through
            // again in the new state. It is neither a separator nor a line break, so this recurses
            // just once.
            Char(c);
        }
        break;
    case State::kPlain:
        if (c == '\n') {
            EndField();
            EndLine();
        } else if (is_separator(c)) {
            EndField();
        } else if (field_kept_ && lines_.back().back().size() < kListMaxFieldChars) {
            lines_.back().back().push_back(c);
        }
        break;
    case State::kQuoted:
        // Up to the next double quote, line breaks included. What follows the closing
        // quote starts the next field unless it is a separator.
        if (c == '"') {
            // Two quotes in a row make an empty field that still counts, and there is no escape
            // for a quote inside a quoted field.
            EndField();
        } else if (field_kept_ && lines_.back().back().size() < kListMaxFieldChars) {
            lines_.back().back().push_back(c);
        }
        break;
    case State::kSkipLine:
        if (c == '\n') EndLine();
        break;
    }
}

void ListParser::BeginField() {
    ++fields_in_line_;
    if (line_count_ == 0) first_line_fields_ = fields_in_line_;
    // Char appends to the newest stored field, so without this flag the text of a dropped field
    // would run on into the last kept one.
    field_kept_ = static_cast<std::size_t>(fields_in_line_) <= KeptFieldsOfLine();
    if (field_kept_) lines_.back().emplace_back();
}

void ListParser::EndField() {
    field_kept_ = false;
    state_ = fields_in_line_ >= kListMaxFieldsPerLine ? State::kSkipLine : State::kBetween;
}

void ListParser::EndLine() {
    ++line_count_;
    fields_in_line_ = 0;
    state_ = State::kBetween;
    // A blank line gets a record too. A list of "a", LF, LF therefore has two tracks, and
    // ReadListFile refuses it because the second has no field.
    if (line_count_ < kListMaxTracks) lines_.emplace_back();
}

ListStatus ReadListFile(const std::string& path, std::FILE* out, VoqList* list) {
    std::unique_ptr<ListParser> parser;
    try {
        parser = std::make_unique<ListParser>();
    } catch (const std::bad_alloc&) {
        return ListStatus::kNoLineMemory;
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "re"));
    struct stat info {};
    // Opening a folder for reading can succeed, so the type is checked as well.
    if (file == nullptr || ::fstat(::fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        ConsolePrint(out, "can't open '%s'\n", path.c_str());
        return ListStatus::kFailed;
    }
    ConsolePrint(out, "VOQ List Filename : \"%s\"\n", path.c_str());

    try {
        char block[65536];
        std::size_t n;
        std::uint64_t read = 0;
        while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
            const void* nul = std::memchr(block, '\0', n);
            // The size is tested before the block is parsed; a list of exactly 8388608 bytes still
            // passes.
            if (nul != nullptr || read + n > kListMaxBytes) {
                const std::string why =
                    nul != nullptr ? "a NUL byte at offset " +
                                         std::to_string(read + static_cast<std::uint64_t>(
                                                                   static_cast<const char*>(nul) - block))
                                   : "more than " + std::to_string(kListMaxBytes) + " bytes";
                ConsolePrint(out, "list file format error: '%s' is not a list file (%s)\n", path.c_str(),
                             why.c_str());
                return ListStatus::kFailed;
            }
            // A list saved by an editor as UTF-8 may start with a byte-order mark: no name starts so.
            std::string_view text(block, n);
            if (read == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
            read += n;
            parser->Feed(text);
        }
        // fread returns 0 both at the end and on an error, and a list cut short by an error must
        // not pass as whole.
        if (std::ferror(file.get())) {
            ConsolePrint(out, "can't read '%s'\n", path.c_str());
            return ListStatus::kFailed;
        }
        parser->Finish();
    } catch (const std::bad_alloc&) {
        ConsolePrint(out, "WKLSTR_Create: not enough memory\n");
        ConsolePrint(out, "can't open '%s'\n", path.c_str());
        return ListStatus::kFailed;
    }
    file.reset();

    const std::int64_t tracks = parser->LineCount();
    const int phrases = parser->PhraseCount();
    ConsolePrint(out, "Number of Tracks : %lld\n", static_cast<long long>(tracks));
    ConsolePrint(out, "Number of Phrase : %d\n", phrases);
    // This must come before the loop below indexes the lines, since at most 32 records exist.
    if (tracks > kListMaxTracks) {
        ConsolePrint(out, "list file format error: %lld tracks in '%s', at most %d\n",
                     static_cast<long long>(tracks), path.c_str(), kListMaxTracks);
        return ListStatus::kFailed;
    }
    if (parser->FirstLineFields() > kListMaxPhrases) {
        ConsolePrint(out,
                     "list file format error: more than %d phrases (VOQ files on the first line) in '%s'\n",
                     kListMaxPhrases, path.c_str());
        return ListStatus::kFailed;
    }
    // An empty file ends here as well, with 0 tracks and 0 phrases.
    if (phrases == 0) {
        ConsolePrint(out, "list file format error: no VOQ file on the first line of '%s'\n", path.c_str());
        return ListStatus::kFailed;
    }

    const auto& lines = parser->Lines();
    for (int p = 0; p < phrases; ++p) {
        ConsolePrint(out, "Phrase No.%2d :\n", p);
        const auto field = static_cast<std::size_t>(p);
        for (std::size_t t = 0; t < static_cast<std::size_t>(tracks); ++t) {
            // If the first line has 2 fields and the second has 1, phrase 0 is printed in full and
            // the run then stops with (1, 1).
            if (lines[t].size() <= field) {
                ConsolePrint(out, "list file format error (%d, %d)\n", p, static_cast<int>(t));
                return ListStatus::kFailed;
            }
            ConsolePrint(out, "  Tr.%2d : \"%s\"\n", static_cast<int>(t), lines[t][field].c_str());
        }
    }
    // The caller's list is filled only after the checks, so a refusal leaves it untouched. By now
    // each line holds exactly N names.
    list->tracks = static_cast<int>(tracks);
    list->phrases = phrases;
    list->names = parser->TakeLines();
    return ListStatus::kOk;
}

} // namespace voq2jov
