// The converter's small path, text and file routines. None keeps state between calls and
// none touches a widget, so the window, a console front end and the tests share them.
// Routines that cannot finish throw FileError; the job turns it into one log line.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <stdexcept>

class QIODevice;

namespace sondrel {

// A file that cannot be opened, read or written; what() names the file and the reason.
class FileError : public std::runtime_error {
  public:
    FileError(const QString& path, const QString& reason);
    const QString& path() const { return path_; }

  private:
    QString path_;
};

// Replaces the part from the last "." after the last "/" with extension ("." added when missing).
[[nodiscard]] QString ChangeExtension(const QString& name, const QString& extension);
// Appends the path delimiter "/" unless the path ends in one; "" becomes "/". (The name is the
// one the window's routines call it by; the delimiter here is "/", never a backslash.)
[[nodiscard]] QString WithTrailingBackslash(const QString& path);
// The text without its last count characters, or unchanged when it is shorter.
[[nodiscard]] QString DropLastChars(const QString& text, int count);
// Size of a regular file in bytes; 0 when it is missing or not a regular file.
[[nodiscard]] std::int64_t FileSizeOf(const QString& path);
// True when path names a regular file (not a folder, not a FIFO).
[[nodiscard]] bool FileExists(const QString& path);
[[nodiscard]] bool DirectoryExists(const QString& path);
// Why path cannot be a source, as the log's skip line says it ("doesn't exist anymore!",
// "is a folder!", "is not a regular file!", "can't be read! (permission denied)" and the like
// for a file the system will not look up), or empty for a regular file. A file that states
// 0 bytes but gives data (of /proc or /sys) is not a regular file here.
[[nodiscard]] QString SourceProblem(const QString& path);

// style 0 short unit names, 1 long; system 0 and 1 count in 1024, system 2 in 1000. The
// number takes the decimal separator of `locale`, the user's unless a caller passes another
// (what the console prints never follows the user's language).
[[nodiscard]] QString FormatByteSize(int style, int system, std::int64_t size,
                                     const QLocale& locale = QLocale::system());

// Size of the chunk with the four-character id, the device left just after its size field;
// -1 when no such chunk. Starts at the first chunk after "RIFF", size, "WAVE".
[[nodiscard]] std::int64_t FindRiffChunk(QIODevice& stream, const char (&id)[5]);
// Sample frames of a RIFF WAVE file as data size / byte rate * sample rate, or -1 when the
// file is not RIFF/WAVE, lacks "fmt " or "data", or states a byte rate of 0.
// Throws FileError when the file cannot be opened.
[[nodiscard]] double WavSampleCount(const QString& path);

// Deletes a folder with everything in it (never following a symbolic link); nothing for
// an empty path or the root. True when something was there and is gone now.
[[nodiscard]] bool DeleteFolderTree(const QString& path);
// Moves a file, replacing an existing destination file. Across file systems it copies to a
// temporary name beside the destination and renames that over it, so no half file is left.
[[nodiscard]] bool MoveFileQuietly(const QString& source, const QString& destination);

// The time as the log shows it: the locale's long time format without a time zone.
[[nodiscard]] QString LogTimeText();
// Today in the locale's short date format.
[[nodiscard]] QString ShortDateText();

// A path as the system's bytes give it. A byte that is no part of valid UTF-8 is kept as the
// lone surrogate U+DC80..U+DCFF (no valid UTF-8 decodes to one), so that NameBytes gives the
// same bytes back and a name that is not UTF-8 still names its file.
[[nodiscard]] QString NameFromBytes(const QByteArray& bytes);
[[nodiscard]] QByteArray NameBytes(const QString& path);
// True when the path holds a byte that NameFromBytes kept: Qt's own file access and the tools'
// command lines cannot reach it.
[[nodiscard]] bool HasKeptBytes(const QString& path);
// The text with every kept byte shown as "\xFF".
[[nodiscard]] QString KeptBytesShown(const QString& text);

// The text with every control character shown as "?" and every kept byte as "\xFF": a line
// break from a file name would split one log line into two (a forged line) and an escape would
// reach a terminal.
[[nodiscard]] QString PrintableText(const QString& text);

// R(x): nearest whole number, ties to even.
[[nodiscard]] std::int64_t RoundHalfEven(double x);

} // namespace sondrel
