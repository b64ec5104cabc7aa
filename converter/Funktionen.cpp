/*
 * Checks and measures source files, reads the header facts of WAVE and AIFF files, moves and
 * deletes files, and words names, sizes and times for display. File names travel as QString:
 * NameFromBytes folds bytes that are not UTF-8 into lone surrogates, NameBytes unfolds them for
 * system calls, and PrintableText makes them visible. Chunk lookups share the position of the open
 * device, so a chunk's contents must be read right after FindRiffChunk has found it. ReadWavFormat
 * has three outcomes that callers must tell apart: a thrown FileError, a returned format that
 * carries a problem or foreign kind, or one with its fields filled.
 */
#include "Funktionen.h"

#include "OutputFile.h"
#include "WavHeader.h"

#include "audio_input/audio_file.h"
#include "platform/audio/mp3_reader.h"
#include "platform/format/chunk_walk.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel {

namespace fs = std::filesystem;

// The two-argument arg() fills both places in one pass, so a "%2" inside the path is not taken for
// the reason's place.
FileError::FileError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("\"%1\": %2").arg(path, reason).toStdString()), path_(path) {}

QString ChangeExtension(const QString& name, const QString& extension) {
    const QString ext = extension.startsWith(u'.') ? extension : u'.' + extension;
    const qsizetype slash = name.lastIndexOf(u'/');
    // Both searches give -1 when they find nothing, and a dot counts only after the last slash.
    // "music.old/take" has its dot at 5 and its slash at 9, so the whole name is the stem and the
    // result is "music.old/take.wav".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > slash ? name.left(dot) : name;
    return stem + ext;
}

QString WithTrailingBackslash(const QString& path) {
    return path.endsWith(u'/') ? path : path + u'/';
}

QString DropLastChars(const QString& text, int count) {
    return text.size() >= count ? text.left(text.size() - count) : text;
}

bool FileExists(const QString& path) {
    // The error_code overload turns a failed lookup into false instead of an exception. Symbolic
    // links are followed, so a link to a regular file counts as one.
    std::error_code ec;
    return !path.isEmpty() && fs::is_regular_file(fs::path(NameBytes(path).toStdString()), ec);
}

bool DirectoryExists(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_directory(fs::path(NameBytes(path).toStdString()), ec);
}

std::int64_t FileSizeOf(const QString& path) {
    std::error_code ec;
    const fs::path p(path.toStdString());
    if (path.isEmpty() || !fs::is_regular_file(p, ec)) return 0;
    const auto size = fs::file_size(p, ec);
    // On failure file_size returns the largest unsigned value, which the cast would turn into -1;
    // ec has to be looked at first.
    return ec ? 0 : static_cast<std::int64_t>(size);
}

namespace {

// The general number format with two significant digits: plain while the whole part has
// at most two digits, else a mantissa of up to two digits, "E" and a two-digit exponent.
QString GeneralTwoDigits(double v, const QLocale& locale) {
    if (v == 0.0) return QStringLiteral("0");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1e", v); // d.dE±XX, rounded to two significant digits
    const QString sci = QString::fromLatin1(buf);
    const qsizetype e = sci.indexOf(u'e');
    // The exponent comes from the rounded text, not from v, so rounding up to the next power of
    // ten is already in it: 99.6 prints as "1.0e+02", gets exponent 2 and ends as "1E02".
    const int exponent = sci.mid(e + 1).toInt();
    QString digits = sci.left(e).remove(u'.'); // two significant digits
    const QChar point = locale.decimalPoint().front();
    if (exponent >= 2 || exponent < -5) {
        if (digits.endsWith(u'0')) digits.chop(1);
        QString mantissa = digits.size() > 1 ? digits.left(1) + point + digits.mid(1) : digits;
        if (v < 0) mantissa.prepend(u'-');
        const QString exp = QString::number(std::abs(exponent)).rightJustified(2, u'0');
        return mantissa + u'E' + (exponent < 0 ? QStringLiteral("-") : QString()) + exp;
    }
    // One decimal fewer for each digit before the point keeps two significant digits: 1.46 has
    // exponent 0 and gives "1.5", 46.7 has exponent 1 and gives "47", 0.046 has exponent -2 and
    // gives "0.046".
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 1 - exponent), v);
    QString plain = QString::fromLatin1(buf);
    // Zeros are dropped only behind a point; without this test "20" would shrink to "2".
    if (plain.contains(u'.')) {
        while (plain.endsWith(u'0'))
            plain.chop(1);
        if (plain.endsWith(u'.')) plain.chop(1);
    }
    // The locale's separator goes in last, because the trimming above looks for a plain ".".
    return plain.replace(u'.', point);
}

} // namespace

// Divides until the value no longer exceeds the base, then prints two significant digits with the
// unit reached. With system 0, 1536 becomes 1.5 and gives "1.5 KB", while 430080 becomes 420 and
// gives "4.2E02 KB". A size equal to the base keeps the smaller unit, so 1024 gives "1E03 B".
QString FormatByteSize(int style, int system, std::int64_t size, const QLocale& locale) {
    static const char* const kShort[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    static const char* const kLong[] = {"Byte",     "Kilobyte", "Megabyte", "Gigabyte",
                                        "Terabyte", "Petabyte", "Exabyte"};
    static const char* const kShortBinary[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    static const char* const kLongBinary[] = {"Byte",     "Kibibyte", "Mebibyte", "Gibibyte",
                                              "Tebibyte", "Pebibyte", "Exbibyte"};
    const double base = system == 2 ? 1000.0 : 1024.0;
    double v = static_cast<double>(size);
    int k = 0;
    // The bound on k keeps it inside the name tables, which hold seven entries each.
    while (v > base && k < 6) {
        v /= base;
        ++k;
    }
    // Systems 0 and 1 divide alike and differ only in the names: "KB" for 0, "KiB" for 1.
    const char* const* names =
        system == 1 ? (style == 1 ? kLongBinary : kShortBinary) : (style == 1 ? kLong : kShort);
    return GeneralTwoDigits(v, locale) + u' ' + QLatin1StringView(names[k]);
}

namespace {

// The device as the chunk walk reads it, and the search for one tag: the first chunk with it is
// taken even when its size runs past the end of the file (a cut recording still names its data).
struct ChunkSearch {
    // Held by reference and moved by each read, so a walk leaves the device wherever its last read
    // ended.
    QIODevice& stream;
    riff::ChunkTag wanted;

    [[nodiscard]] std::int64_t Size() const { return stream.size(); }
    // Offsets are absolute, hence the seek before each read. A short read counts as a failure, so
    // the walk never works on a partly filled header.
    [[nodiscard]] bool ReadAt(std::int64_t offset, void* out, std::size_t size) {
        const auto want = static_cast<qint64>(size);
        return stream.seek(offset) && stream.read(static_cast<char*>(out), want) == want;
    }
    [[nodiscard]] riff::ChunkRole Role(const riff::ChunkTag&) const { return riff::ChunkRole::kChunk; }
    [[nodiscard]] bytes::ByteOrder Order() const { return bytes::ByteOrder::kLittle; }
    [[nodiscard]] riff::ChunkStep Visit(const riff::Chunk& chunk) const {
        return chunk.tag == wanted ? riff::ChunkStep::kStop : riff::ChunkStep::kNext;
    }
};

} // namespace

// The walk starts at a fixed offset whatever the device's position, so chunks can be looked up in
// either order on the same open file.
std::int64_t FindRiffChunk(QIODevice& stream, const char (&id)[5]) {
    ChunkSearch search{stream, {id[0], id[1], id[2], id[3]}};
    riff::Chunk last;
    const riff::WalkEnd end =
        riff::WalkChunks(search, search, /*start=*/riff::kContainerStep, stream.size(), &last);
    // A walk that ran past the end leaves the overlong chunk in `last`; it counts as found only
    // when its tag is the wanted one.
    const bool found =
        end == riff::WalkEnd::kStopped || (end == riff::WalkEnd::kPastEnd && last.tag == search.wanted);
    // The size returned is the one the chunk states, which in a cut file can exceed the bytes that
    // follow.
    if (!found || !stream.seek(last.Body())) return -1;
    return last.size;
}

namespace {

// Reads the container's first 12 bytes: "RIFF", its size, "WAVE".
bool IsRiffWave(QFile& file) {
    // Reads from the current position, so it has to come before anything else moves the freshly
    // opened file.
    std::uint8_t head[riff::kContainerStep];
    if (file.read(reinterpret_cast<char*>(head), sizeof head) != static_cast<qint64>(sizeof head))
        return false;
    return riff::TagAt(head + wave::kRiffIdOffset) == wave::kRiffTag &&
           riff::TagAt(head + wave::kWaveIdOffset) == wave::kWaveForm;
}

// The reader's "<path>: <what happened>" without the path: the caller names the file.
QString Reason(const std::string& message, const std::string& path) {
    // rfind with position 0 tests only the start of the message, so a path quoted further on stays
    // in it.
    const std::string prefix = path + ": ";
    return QString::fromLocal8Bit(message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message);
}

} // namespace

namespace {

// A name whose bytes are not UTF-8 reaches the program with U+FFFD in place of them, and so
// names no file: true when the folder holds a file that such a name stands for.
bool NameLostInDecoding(const QString& path) {
    const QFileInfo info(path);
    // Spares the folder scan for names that hold no replacement character.
    if (!info.fileName().contains(QChar::ReplacementCharacter)) return false;
    DIR* dir = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (dir == nullptr) return false;
    bool found = false;
    // Both conditions are needed: the entry must decode to the given name, yet its bytes must
    // differ from that name encoded again. A file whose name really contains U+FFFD encodes back
    // to the same bytes and is not counted.
    while (const dirent* entry = ::readdir(dir))
        if (QFile::decodeName(entry->d_name) == info.fileName() &&
            QFile::encodeName(info.fileName()) != entry->d_name)
            found = true;
    ::closedir(dir);
    return found;
}

} // namespace

// Looks only at what stat reports, following symbolic links, so a link whose target is gone counts
// as missing. An empty answer speaks of the file's kind, not of permission to read it; opening it
// can still fail.
QString SourceProblem(const QString& path) {
    struct stat st {};
    const QByteArray name = NameBytes(path);
    if (path.isEmpty()) return QStringLiteral("doesn't exist anymore!");
    if (::stat(name.constData(), &st) != 0) {
        // Only a file that is not there is gone: one behind a folder the user cannot search is not.
        switch (errno) {
        case ENOENT:
            if (NameLostInDecoding(path))
                return QStringLiteral("can't be read! (its name is not valid UTF-8)");
            return QStringLiteral("doesn't exist anymore!");
        case ENOTDIR:
            return QStringLiteral("doesn't exist anymore!");
        case EACCES:
            return QStringLiteral("can't be read! (permission denied)");
        case ENAMETOOLONG:
            return QStringLiteral("can't be read! (its path is too long)");
        default:
            return QStringLiteral("can't be read! (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    if (S_ISDIR(st.st_mode)) return QStringLiteral("is a folder!");
    if (!S_ISREG(st.st_mode)) return QStringLiteral("is not a regular file!");
    if (st.st_size == 0) {
        // A file of /proc or /sys states 0 bytes and still gives data: its size cannot be trusted.
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // One byte is enough to tell the cases apart: a regular file that is truly empty gives
        // none and passes as a source.
        char byte = 0;
        const bool gives = fd >= 0 && ::read(fd, &byte, 1) == 1;
        if (fd >= 0) ::close(fd);
        if (gives) return QStringLiteral("is not a regular file!");
    }
    return {};
}

double WavSampleCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
    if (!IsRiffWave(file)) return -1;
    // The device now stands at the body of "fmt ", which is what the read below takes; a search
    // for "data" in between would move it away.
    if (FindRiffChunk(file, "fmt ") < 0) return -1;
    std::uint8_t fmt[wave::kFmtByteRate + 4]; // format tag, channels, sample rate, byte rate
    if (file.read(reinterpret_cast<char*>(fmt), sizeof fmt) != static_cast<qint64>(sizeof fmt)) return -1;
    const double sampleRate = bytes::ReadLe32(fmt + wave::kFmtSampleRate);
    const double byteRate = bytes::ReadLe32(fmt + wave::kFmtByteRate);
    // The byte rate is the divisor below, so 0 has to end here.
    if (byteRate == 0) return -1;
    const std::int64_t dataSize = FindRiffChunk(file, "data");
    if (dataSize < 0) return -1;
    // Bytes divided by bytes per second give seconds, and seconds times the sample rate give
    // frames: 352800 bytes at 176400 bytes per second are 2 seconds, or 88200 frames at 44100 Hz.
    // The result can be fractional, and it rests on the stated data size even when the file is
    // cut.
    return static_cast<double>(dataSize) / byteRate * sampleRate;
}

bool DeleteFolderTree(const QString& path) {
    if (path.isEmpty()) return false;
    // Normalising comes before the root test, so that "/tmp/.." is seen as "/" and refused.
    const fs::path p = fs::path(path.toStdString()).lexically_normal();
    if (p == p.root_path() || p.relative_path().empty()) return false;
    std::error_code ec;
    const auto removed = fs::remove_all(p, ec);
    // remove_all returns 0 when nothing was there, and the largest unsigned value on error, which
    // would pass the "greater than 0" test alone.
    return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

// A folder as destination is refused rather than moved into; the caller learns of a failure only
// from the return value.
bool MoveFileQuietly(const QString& source, const QString& destination) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(source.toStdString()), ec) || DirectoryExists(destination))
        return false;
    // Across file systems the copy is made whole beside the target before it takes the name.
    return PlaceFile(source, destination, /*replace=*/true).placed();
}

QString LogTimeText() {
    const QLocale locale = QLocale::system();
    // The long format may carry a time zone ("t"); the log wants the time with seconds only.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(u't');
    // Taking out the "t" leaves its space behind: "HH:mm:ss t" becomes "HH:mm:ss " and is trimmed
    // to "HH:mm:ss".
    format = format.trimmed();
    return locale.toString(QTime::currentTime(), format);
}

QString ShortDateText() {
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

// nearbyint follows the current rounding mode, so ties go to even only while the default mode is
// set: 2.5 gives 2 and 3.5 gives 4. x must be finite and fit 64 bits, since the cast is undefined
// otherwise.
std::int64_t RoundHalfEven(double x) {
    return static_cast<std::int64_t>(std::nearbyint(x));
}

HeaderBlock ReadHeaderBlock(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
    HeaderBlock block{};
    const qint64 got = file.read(reinterpret_cast<char*>(block.data()), static_cast<qint64>(block.size()));
    // A device error is told apart first, so that the system's reason is not hidden behind
    // "shorter than".
    if (got < 0) throw FileError(path, file.errorString());
    if (got != static_cast<qint64>(block.size()))
        throw FileError(path, QStringLiteral("shorter than %1 bytes").arg(kHeaderBlockSize));
    return block;
}

WavFormat ReadWavFormat(const QString& path) {
    const std::string name = QFile::encodeName(path).toStdString();
    WavFormat format;
    // A kind libsndfile reads but the encoders do not: named, so that it is not taken for a
    // WAVE whose rate is 0.
    {
        // The inner block closes this handle before the reader opens the file by name. A file with
        // fewer than four bytes falls through, and the reader reports it.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
        std::uint8_t head[4] = {};
        if (file.read(reinterpret_cast<char*>(head), sizeof head) == static_cast<qint64>(sizeof head) &&
            riff::TagAt(head) == wave::kRf64Tag) {
            format.foreignKind = QStringLiteral("an RF64 file (a WAVE with 64-bit sizes)");
            return format;
        }
    }
    audio_input::OpenError error;
    const std::optional<audio_input::FileHeader> header = audio_input::AudioFile::ReadHeader(name, &error);
    if (!header) {
        // These three codes mean that the file itself could not be had, so they throw. Other
        // errors concern its contents and come back in `problem`, so the caller has to check that
        // field.
        if (error.code == audio_input::OpenErrorCode::kCannotOpen ||
            error.code == audio_input::OpenErrorCode::kReadFailed ||
            error.code == audio_input::OpenErrorCode::kTooShort)
            throw FileError(path, Reason(error.message, name));
        format.problem = Reason(error.message, name);
        // The common mistake gets its name: an MP3 file named .wav.
        if (error.code == audio_input::OpenErrorCode::kNotAudio && audio::ReadMp3Info(name).valid)
            format.problem = QStringLiteral("an MP3 file, not a RIFF WAVE or AIFF file");
        return format;
    }
    const audio_input::FileHeader& h = *header;
    // AIFF-C of plain samples (big- or little-endian integers, floats) is decoded first, as a WAVE
    // that is not integer PCM (the encoders read AIFF only); a compressed one is refused by name.
    const bool aifcPlain = h.compression == "NONE" || h.compression == "sowt" || h.compression == "fl32" ||
                           h.compression == "FL32";
    // An empty compression name passes: the file is then not AIFF-C, and the test must not refuse
    // it.
    if (!h.compression.empty() && !aifcPlain) {
        format.problem = QStringLiteral("compressed AIFF-C (%1) is not supported")
                             .arg(PrintableText(QString::fromLatin1(h.compression)));
        return format;
    }
    // The reader's values are wider than the header fields, so they saturate instead of wrapping:
    // 5000000000 becomes 4294967295, where a plain cast would give 705032704. Negative values
    // become 0.
    const auto u32 = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
    };
    const auto u16 = [](std::int64_t v) {
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, UINT16_MAX));
    };
    format.aiff = h.kind == audio_input::FileKind::kAiff;
    const bool aifcFloat = h.compression == "fl32" || h.compression == "FL32";
    // The distinction that formatTag drops is kept in subformatTag. For "NONE" or "sowt" formatTag
    // says PCM and subformatTag says kFormatAifc; for "fl32" both say float; for plain AIFF both
    // say PCM.
    const std::uint16_t aiffTag = aifcFloat ? wave::kFormatFloat : aifcPlain ? kFormatAifc : wave::kFormatPcm;
    format.fields.formatTag =
        format.aiff ? (aifcFloat ? wave::kFormatFloat : wave::kFormatPcm) : u16(h.format_tag);
    format.subformatTag = format.aiff ? aiffTag : u16(h.sub_format);
    format.fields.channels = u16(h.channels);
    format.fields.sampleRate = u32(h.sample_rate);
    format.fields.byteRate = u32(h.byte_rate);
    format.fields.bitsPerSample = u16(h.bits);
    format.frames = h.total_frames;
    format.statedFrames = h.stated_frames;
    format.sizeWrapped = h.size_wrapped;
    // A cut file holds fewer bytes than its data chunk states.
    format.fields.dataSize = u32(h.block_align > 0 ? h.total_frames * h.block_align
                                                   : std::min<std::int64_t>(h.data_bytes, FileSizeOf(path)));
    // Reached only once the header was read and accepted; the early returns above leave this field
    // at its default.
    format.fromChunks = true;
    const audio_input::FileMarkers& m = h.markers;
    for (const audio_input::CuePoint& point : m.cue_points)
        format.cuePoints.push_back(point.position);
    for (const audio_input::AiffMarker& marker : m.aiff_markers)
        format.cuePoints.push_back(marker.position);
    // Cue points and markers are gathered in file order, which need not be ascending. Sorting
    // gives the order FileProbe promises; positions that occur twice stay twice.
    std::sort(format.cuePoints.begin(), format.cuePoints.end());
    if (const std::optional<audio_input::ForwardLoop> loop = audio_input::FindForwardLoop(m)) {
        format.loop = true;
        format.loopStart = loop->start;
        format.loopEnd = loop->end;
    }
    return format;
}

namespace {

// A kept byte is stored as this base plus its value, so 0xFF becomes U+DCFF. Bytes below 0x80 are
// valid UTF-8 on their own and never need keeping.
constexpr char16_t kKeptByteBase = 0xDC00;

bool IsKeptByte(QStringView text, qsizetype at) {
    // A low surrogate behind a high one is half of an ordinary character, not a kept byte: U+1F4A9
    // is stored as D83D DCA9, and its second half lies in the same range.
    const char16_t c = text[at].unicode();
    return c >= kKeptByteBase + 0x80 && c <= kKeptByteBase + 0xFF &&
           (at == 0 || !text[at - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at bytes[at], or 0.
int Utf8SequenceAt(const QByteArray& bytes, qsizetype at) {
    // char may be signed, and a negative value would fail the range comparisons below.
    const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    int length = 0;
    char32_t code = 0;
    // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so
    // neither is accepted as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid, and the loop below must not read past
    // the array.
    if (at + length > bytes.size()) return 0;
    for (int k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(at + k) & 0x3Fu);
    }
    // Overlong forms, encoded surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by sequence length. The bytes E0 80 AF decode to 0x2F, which is below the
    // 0x800 that three bytes must reach, so they are rejected.
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

} // namespace

// Valid stretches are converted in one piece and each invalid byte on its own: 61 FF 62 becomes
// "a", U+DCFF, "b".
QString NameFromBytes(const QByteArray& bytes) {
    QString name;
    qsizetype run = 0; // the start of the valid bytes not appended yet
    qsizetype at = 0;
    while (at < bytes.size()) {
        const int length = Utf8SequenceAt(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + run, at - run);
        name += QChar(static_cast<char16_t>(kKeptByteBase + static_cast<unsigned char>(bytes[at])));
        // Only one byte is skipped, so decoding picks up again as early as possible: in E2 82 41
        // the first two bytes are kept singly and 41 is still read as "A".
        run = ++at;
    }
    return name + QString::fromUtf8(bytes.constData() + run, bytes.size() - run);
}

QByteArray NameBytes(const QString& path) {
    // With no kept bytes the plain conversion is exact. Otherwise it cannot be used on the whole
    // path, as toUtf8 would replace the lone surrogates and the name would no longer match its
    // file.
    if (!HasKeptBytes(path)) return path.toUtf8();
    QByteArray bytes;
    qsizetype run = 0;
    for (qsizetype at = 0; at < path.size(); ++at) {
        if (!IsKeptByte(path, at)) continue;
        // The text between two kept bytes is encoded as a unit. No surrogate pair is split here,
        // because IsKeptByte does not accept the second half of one.
        bytes += QStringView(path).mid(run, at - run).toUtf8();
        bytes += static_cast<char>(path[at].unicode() - kKeptByteBase);
        // The next stretch starts behind the kept byte; what remains after the last one is
        // appended on return.
        run = at + 1;
    }
    return bytes + QStringView(path).mid(run).toUtf8();
}

bool HasKeptBytes(const QString& path) {
    for (qsizetype at = 0; at < path.size(); ++at)
        if (IsKeptByte(path, at)) return true;
    return false;
}

QString KeptBytesShown(const QString& text) {
    if (!HasKeptBytes(text)) return text;
    QString shown;
    // A kept byte is at least 0x80, so its hexadecimal form has two digits without padding.
    for (qsizetype at = 0; at < text.size(); ++at)
        shown += IsKeptByte(text, at) ? QStringLiteral("\\x") +
                                            QString::number(text[at].unicode() - kKeptByteBase, 16).toUpper()
                                      : QString(text[at]);
    return shown;
}

QString PrintableText(const QString& text) {
    // Kept bytes are expanded first; the escapes this adds are printable and pass through the loop
    // below unchanged.
    QString shown = KeptBytesShown(text);
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'?';
    return shown;
}

} // namespace sondrel
