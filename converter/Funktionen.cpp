#include "Funktionen.h"

#include "OutputFile.h"
#include "WavHeader.h"

#include "platform/format/aiff_format.h"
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
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sondrel {

namespace fs = std::filesystem;

FileError::FileError(const QString& path, const QString& reason)
    : std::runtime_error(QStringLiteral("\"%1\": %2").arg(path, reason).toStdString()), path_(path) {}

QString ChangeExtension(const QString& name, const QString& extension) {
    const QString ext = extension.startsWith(u'.') ? extension : u'.' + extension;
    const qsizetype slash = name.lastIndexOf(u'/');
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
    std::error_code ec;
    return !path.isEmpty() && fs::is_regular_file(fs::path(path.toStdString()), ec);
}

bool DirectoryExists(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_directory(fs::path(path.toStdString()), ec);
}

std::int64_t FileSizeOf(const QString& path) {
    std::error_code ec;
    const fs::path p(path.toStdString());
    if (path.isEmpty() || !fs::is_regular_file(p, ec)) return 0;
    const auto size = fs::file_size(p, ec);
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
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 1 - exponent), v);
    QString plain = QString::fromLatin1(buf);
    if (plain.contains(u'.')) {
        while (plain.endsWith(u'0'))
            plain.chop(1);
        if (plain.endsWith(u'.')) plain.chop(1);
    }
    return plain.replace(u'.', point);
}

} // namespace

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
    while (v > base && k < 6) {
        v /= base;
        ++k;
    }
    const char* const* names =
        system == 1 ? (style == 1 ? kLongBinary : kShortBinary) : (style == 1 ? kLong : kShort);
    return GeneralTwoDigits(v, locale) + u' ' + QLatin1StringView(names[k]);
}

namespace {

// The device as the chunk walk reads it, and the search for one tag: the first chunk with it is
// taken even when its size runs past the end of the file (a cut recording still names its data).
struct ChunkSearch {
    QIODevice& stream;
    riff::ChunkTag wanted;

    [[nodiscard]] std::int64_t Size() const { return stream.size(); }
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

std::int64_t FindRiffChunk(QIODevice& stream, const char (&id)[5]) {
    ChunkSearch search{stream, {id[0], id[1], id[2], id[3]}};
    riff::Chunk last;
    const riff::WalkEnd end =
        riff::WalkChunks(search, search, /*start=*/riff::kContainerStep, stream.size(), &last);
    const bool found =
        end == riff::WalkEnd::kStopped || (end == riff::WalkEnd::kPastEnd && last.tag == search.wanted);
    if (!found || !stream.seek(last.Body())) return -1;
    return last.size;
}

namespace {

// Reads the container's first 12 bytes: "RIFF", its size, "WAVE".
bool IsRiffWave(QFile& file) {
    std::uint8_t head[riff::kContainerStep];
    if (file.read(reinterpret_cast<char*>(head), sizeof head) != static_cast<qint64>(sizeof head))
        return false;
    return riff::TagAt(head + wave::kRiffIdOffset) == wave::kRiffTag &&
           riff::TagAt(head + wave::kWaveIdOffset) == wave::kWaveForm;
}

// An AIFF file's format as a WAVE would state it; false when it is not AIFF or lacks COMM or SSND.
bool ReadAiffFormat(QFile& file, WavFormat& format) {
    std::uint8_t head[riff::kContainerStep];
    if (!file.seek(0) ||
        file.read(reinterpret_cast<char*>(head), sizeof head) != static_cast<qint64>(sizeof head) ||
        riff::TagAt(head) != aiff::kFormTag || riff::TagAt(head + 8) != aiff::kAiffForm)
        return false;
    const qint64 end = file.size();
    std::uint8_t comm[aiff::kCommMinSize];
    bool haveComm = false;
    std::int64_t soundBytes = -1;
    for (qint64 pos = riff::kContainerStep; end - pos >= static_cast<qint64>(riff::kChunkHeaderSize);) {
        std::uint8_t chunk[riff::kChunkHeaderSize + aiff::kCommMinSize];
        const qint64 got = file.seek(pos) ? file.read(reinterpret_cast<char*>(chunk), sizeof chunk) : -1;
        if (got < static_cast<qint64>(riff::kChunkHeaderSize)) return false;
        const riff::ChunkTag tag = riff::TagAt(chunk);
        const std::uint32_t size = bytes::ReadBe32(chunk + 4);
        const qint64 body = pos + riff::kChunkHeaderSize;
        const qint64 held = std::min<qint64>(size, end - body); // a cut file holds less than it claims
        if (tag == aiff::kCommTag && size >= aiff::kCommMinSize && held >= aiff::kCommMinSize) {
            std::copy(chunk + riff::kChunkHeaderSize, chunk + sizeof chunk, comm);
            haveComm = true;
        } else if (tag == aiff::kSsndTag && size >= aiff::kSsndMinSize && held >= aiff::kSsndMinSize) {
            const std::uint32_t offset = bytes::ReadBe32(chunk + riff::kChunkHeaderSize + aiff::kSsndOffset);
            soundBytes = std::max<std::int64_t>(0, held - aiff::kSsndData - offset);
        }
        pos = body + size + (size & 1);
    }
    if (!haveComm || soundBytes < 0) return false;
    const std::uint16_t channels = bytes::ReadBe16(comm + aiff::kCommChannels);
    const std::uint16_t bits = bytes::ReadBe16(comm + aiff::kCommBits);
    const std::int32_t rate = aiff::ExtendedToSampleRate(comm + aiff::kCommSampleRate);
    const std::uint32_t blockAlign = channels * ((bits + 7u) / 8u);
    const std::uint64_t claimed = std::uint64_t{bytes::ReadBe32(comm + aiff::kCommFrames)} * blockAlign;
    format.fields.formatTag = wave::kFormatPcm;
    format.fields.channels = channels;
    format.fields.sampleRate = rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
    format.fields.byteRate = format.fields.sampleRate * blockAlign;
    format.fields.bitsPerSample = bits;
    format.fields.dataSize = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({claimed, static_cast<std::uint64_t>(soundBytes), UINT32_MAX}));
    format.subformatTag = wave::kFormatPcm;
    format.fromChunks = true;
    format.aiff = true;
    return true;
}

} // namespace

namespace {

// A name whose bytes are not UTF-8 reaches the program with U+FFFD in place of them, and so
// names no file: true when the folder holds a file that such a name stands for.
bool NameLostInDecoding(const QString& path) {
    const QFileInfo info(path);
    if (!info.fileName().contains(QChar::ReplacementCharacter)) return false;
    DIR* dir = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir))
        if (QFile::decodeName(entry->d_name) == info.fileName() &&
            QFile::encodeName(info.fileName()) != entry->d_name)
            found = true;
    ::closedir(dir);
    return found;
}

} // namespace

QString SourceProblem(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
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
    if (FindRiffChunk(file, "fmt ") < 0) return -1;
    std::uint8_t fmt[wave::kFmtByteRate + 4]; // format tag, channels, sample rate, byte rate
    if (file.read(reinterpret_cast<char*>(fmt), sizeof fmt) != static_cast<qint64>(sizeof fmt)) return -1;
    const double sampleRate = bytes::ReadLe32(fmt + wave::kFmtSampleRate);
    const double byteRate = bytes::ReadLe32(fmt + wave::kFmtByteRate);
    if (byteRate == 0) return -1;
    const std::int64_t dataSize = FindRiffChunk(file, "data");
    if (dataSize < 0) return -1;
    return static_cast<double>(dataSize) / byteRate * sampleRate;
}

bool DeleteFolderTree(const QString& path) {
    if (path.isEmpty()) return false;
    const fs::path p = fs::path(path.toStdString()).lexically_normal();
    if (p == p.root_path() || p.relative_path().empty()) return false;
    std::error_code ec;
    const auto removed = fs::remove_all(p, ec);
    return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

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
    format = format.trimmed();
    return locale.toString(QTime::currentTime(), format);
}

QString ShortDateText() {
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

std::int64_t RoundHalfEven(double x) {
    return static_cast<std::int64_t>(std::nearbyint(x));
}

HeaderBlock ReadHeaderBlock(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
    HeaderBlock block{};
    const qint64 got = file.read(reinterpret_cast<char*>(block.data()), static_cast<qint64>(block.size()));
    if (got < 0) throw FileError(path, file.errorString());
    if (got != static_cast<qint64>(block.size()))
        throw FileError(path, QStringLiteral("shorter than %1 bytes").arg(kHeaderBlockSize));
    return block;
}

WavFormat ReadWavFormat(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
    WavFormat format;
    // Kinds libsndfile reads but the encoders do not: named, so that they are not taken for a
    // WAVE whose rate is 0.
    std::uint8_t head[riff::kContainerStep] = {};
    if (file.read(reinterpret_cast<char*>(head), sizeof head) == static_cast<qint64>(sizeof head)) {
        if (riff::TagAt(head) == wave::kRf64Tag) {
            format.foreignKind = QStringLiteral("an RF64 file (a WAVE with 64-bit sizes)");
            return format;
        }
        if (riff::TagAt(head) == aiff::kFormTag && riff::TagAt(head + 8) == aiff::kAifcForm) {
            format.foreignKind = QStringLiteral("an AIFF-C file");
            return format;
        }
    }
    if (!file.seek(0)) throw FileError(path, file.errorString());
    if (IsRiffWave(file)) {
        const std::int64_t fmtSize = FindRiffChunk(file, "fmt ");
        if (fmtSize >= static_cast<std::int64_t>(wave::kFmtMinSize)) {
            std::array<std::uint8_t, wave::kFmtExtensibleMinSize> fmt{}; // the chunk's body
            const qint64 want = std::min<qint64>(fmtSize, wave::kFmtExtensibleMinSize);
            const qint64 got = file.read(reinterpret_cast<char*>(fmt.data()), want);
            const std::int64_t dataSize =
                got >= static_cast<qint64>(wave::kFmtMinSize) ? FindRiffChunk(file, "data") : -1;
            if (dataSize >= 0) {
                format.fields.formatTag = bytes::ReadLe16(&fmt[wave::kFmtFormatTag]);
                format.fields.channels = bytes::ReadLe16(&fmt[wave::kFmtChannels]);
                format.fields.sampleRate = bytes::ReadLe32(&fmt[wave::kFmtSampleRate]);
                format.fields.byteRate = bytes::ReadLe32(&fmt[wave::kFmtByteRate]);
                format.fields.bitsPerSample = bytes::ReadLe16(&fmt[wave::kFmtBitsPerSample]);
                format.fields.dataSize = static_cast<std::uint32_t>(dataSize);
                format.subformatTag = format.fields.formatTag;
                if (format.fields.formatTag == wave::kFormatExtensible)
                    format.subformatTag = got >= static_cast<qint64>(wave::kFmtExtensibleMinSize)
                                              ? bytes::ReadLe16(&fmt[wave::kFmtSubFormat])
                                              : 0;
                format.fromChunks = true;
                return format;
            }
        }
    }
    if (ReadAiffFormat(file, format)) return format;
    file.close();
    format.fields = ParseWavHeader(ReadHeaderBlock(path));
    format.subformatTag = format.fields.formatTag;
    return format;
}

QString PrintableText(const QString& text) {
    QString shown = text;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'?';
    return shown;
}

} // namespace sondrel
