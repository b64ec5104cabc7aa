/*
 * Condenses the opening bytes of a container or stream into a small struct, without reading the
 * rest. ReadJovSummary parses the file header, checks its counts, and hands the same buffer to
 * FirstStreamScrambled, so one read serves both. ReadVoqSummary works from a single sector and
 * treats the version flags and the loop as optional. In either reader a file that cannot be opened
 * or a header that does not decode ends in FileError.
 */
#include "StreamSummary.h"

#include "Funktionen.h"

#include "jov/jov_format.h"
#include "voq/voq_format.h"
#include "voq/voq_header.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace sondrel {

namespace {

// The file header and the first packet after it: the stream header of track 1, phrase 1,
// which may carry up to a sector of stray bytes in front of the header itself.
constexpr qint64 kSummaryReadBytes = JOV_FILE_HEADER_SIZE + JOV_PACKET_HEAD_SIZE + 2 * JOV_DEFAULT_ALIGNMENT;

// False also stands for "could not tell": a short buffer, another kind of packet or no matching
// header all end there.
bool FirstStreamScrambled(const std::vector<std::uint8_t>& bytes) {
    const std::size_t at = JOV_FILE_HEADER_SIZE;
    if (bytes.size() < at + JOV_PACKET_HEAD_SIZE) return false;
    JovElementHead head;
    if (JOV_ParseElementHead(bytes.data() + at, bytes.size() - at, &head) != 0 ||
        head.kind != JovElementKind::kStreamHeader)
        return false;
    const std::size_t begin = at + JOV_PACKET_HEAD_SIZE;
    const std::size_t end = std::min(bytes.size(), begin + head.payload);
    // The payload is any stray bytes, then one whole header that ends the payload.
    for (std::size_t p = begin; p + voq::kOffFlags < end; ++p) {
        // The bytes 0x80 0x00 may also turn up among the stray bytes, so a candidate must decode
        // and end exactly where the payload ends. In a payload of 100 bytes, a header found at
        // byte 20 counts only if its data_offset is 80.
        VoqHeaderInfo header;
        if (bytes[p] == 0x80 && bytes[p + 1] == 0x00 &&
            VOQ_DecodeHeaderInfo(bytes.data() + p, end - p, &header) == 0 && p + header.data_offset == end)
            return (bytes[p + voq::kOffFlags] & voq::kFlagScrambled) != 0;
    }
    return false;
}

} // namespace

JovSummary ReadJovSummary(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kSummaryReadBytes));
    const qint64 got = file.read(reinterpret_cast<char*>(bytes.data()), kSummaryReadBytes);
    if (got < 0) throw FileError(path, file.errorString());
    // Cuts off the zeros the buffer was filled with, so a short file is judged by its real length.
    bytes.resize(static_cast<std::size_t>(got));

    JovHeaderInfo info;
    // The loops below index the track and phrase tables by these counts, and phrases[0] needs at
    // least one phrase.
    if (JOV_ReadFileHeader(bytes.data(), bytes.size(), &info) <= 0 || info.track_count < 1 ||
        info.track_count > JOV_MAX_TRACKS || info.phrase_count < 1 || info.phrase_count > JOV_MAX_PHRASES)
        throw FileError(path, QStringLiteral("no JOV container header"));

    JovSummary summary;
    summary.tracks = info.track_count;
    summary.phrases = info.phrase_count;
    for (int t = 0; t < summary.tracks; ++t)
        summary.trackFormats.push_back({info.tracks[t].sample_rate, info.tracks[t].channels});
    for (int p = 0; p < summary.phrases; ++p)
        summary.firstTrackSamples += info.phrases[p].samples;
    summary.firstTrackRate = info.phrases[0].sample_rate;
    summary.scrambled = FirstStreamScrambled(bytes);
    return summary;
}

VoqSummary ReadVoqSummary(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
    // Every header element the panel shows lies within the first sector.
    const QByteArray head = file.read(JOV_DEFAULT_ALIGNMENT);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.constData());
    const auto size = static_cast<std::size_t>(head.size());
    VoqHeaderInfo header;
    if (VOQ_DecodeHeaderInfo(bytes, size, &header) != 0)
        throw FileError(path, QStringLiteral("no VOQ header"));
    VoqSummary summary;
    std::uint8_t version = 0, flags = 0;
    if (VOQ_GetVersion(bytes, size, &version, &flags) == 0)
        summary.scrambled = (flags & voq::kFlagScrambled) != 0;
    VoqLoopInfo loop;
    if (VOQ_GetLoopInfo(bytes, size, &loop) == 0) {
        summary.loop = true;
        summary.loopStart = loop.start_sample;
        summary.loopEnd = loop.end_sample;
    }
    return summary;
}

} // namespace sondrel
