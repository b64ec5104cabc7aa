/*
 * Builds the joined file in two passes. The first runs ReadPart over the parts, so mismatched
 * formats and an oversized total are refused before the output is opened. Its frame counts fix the
 * markers, the loop and the header sizes, which lets the second pass write header, samples, pad
 * byte and trailing chunks in order without seeking back. An error in the second pass deletes the
 * output and is thrown on.
 */
#include "WaveJoin.h"

#include "Funktionen.h"
#include "WavHeader.h"

#include "platform/format/wave_format.h"

#include <QFile>

#include <optional>
#include <string>
#include <utility>

namespace sondrel {

namespace {

constexpr qint64 kJoinBlockBytes = qint64{1} << 20;

// What the first pass learns of a phrase file; the second pass copies by dataOffset and dataBytes
// without parsing the file again.
struct Part {
    WavHeaderFields format;
    qint64 dataOffset = 0;
    std::uint32_t dataBytes = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop; // first and last frame of its smpl loop
};

// The first loop of the part's "smpl" chunk, as the decoder wrote it for a looped stream.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ReadLoop(QFile& file) {
    const std::int64_t size = FindRiffChunk(file, "smpl");
    // FindRiffChunk reports a missing chunk as a negative size, so this test covers both an absent
    // chunk and one too short for a loop entry.
    if (size < static_cast<std::int64_t>(wave::kSmplLoops + wave::kSmplLoopSize)) return std::nullopt;
    const QByteArray body = file.read(wave::kSmplLoops + wave::kSmplLoopSize);
    if (body.size() != static_cast<qsizetype>(wave::kSmplLoops + wave::kSmplLoopSize)) return std::nullopt;
    const auto* b = reinterpret_cast<const std::uint8_t*>(body.constData());
    if (bytes::ReadLe32(b + wave::kSmplLoopCount) == 0) return std::nullopt;
    const std::uint8_t* loop = b + wave::kSmplLoops;
    return std::pair{bytes::ReadLe32(loop + wave::kSmplLoopStart),
                     bytes::ReadLe32(loop + wave::kSmplLoopEnd)};
}

QString FormatText(const WavHeaderFields& f) {
    return QStringLiteral("%1 Hz, %2 channel(s), %3 bits")
        .arg(f.sampleRate)
        .arg(f.channels)
        .arg(f.bitsPerSample);
}

Part ReadPart(const QString& path) {
    const WavFormat format = ReadWavFormat(path);
    // Nonzero channels and whole, nonzero sample bytes keep frameBytes in JoinPhraseWaves above
    // zero, where it is a divisor.
    if (!format.fromChunks || !format.IntegerPcm() || format.fields.channels == 0 ||
        format.fields.bitsPerSample == 0 || format.fields.bitsPerSample % 8 != 0)
        throw FileError(path, QStringLiteral("not an integer PCM WAVE file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(path, file.errorString());
    const std::int64_t size = FindRiffChunk(file, "data");
    if (size < 0) throw FileError(path, QStringLiteral("no data chunk"));
    Part part;
    part.format = format.fields;
    // Must be taken before ReadLoop, which moves the file position to another chunk.
    part.dataOffset = file.pos();
    // What the chunk claims beyond the end of the file is not there to join.
    part.dataBytes = static_cast<std::uint32_t>(std::min<std::int64_t>(size, file.size() - part.dataOffset));
    part.loop = ReadLoop(file);
    return part;
}

void WriteAll(QFile& out, const char* data, qint64 size) {
    if (out.write(data, size) != size) throw FileError(out.fileName(), out.errorString());
}

} // namespace

JoinedWave JoinPhraseWaves(const QStringList& parts, const QString& output,
                           const std::function<void()>& between) {
    if (parts.isEmpty()) throw FileError(output, QStringLiteral("no phrases to join"));
    std::vector<Part> read;
    std::uint64_t dataBytes = 0;
    for (const QString& path : parts) {
        read.push_back(ReadPart(path));
        const WavHeaderFields& f = read.back().format;
        const WavHeaderFields& first = read.front().format;
        if (f.sampleRate != first.sampleRate || f.channels != first.channels ||
            f.bitsPerSample != first.bitsPerSample)
            throw FileError(path,
                            QStringLiteral("%1, where the first phrase is %2: the phrases cannot be joined")
                                .arg(FormatText(f), FormatText(first)));
        // Summed in 64 bits, so the total cannot wrap before it is compared with the WAVE limit.
        dataBytes += read.back().dataBytes;
    }
    const WavHeaderFields& format = read.front().format;
    const std::uint32_t frameBytes = format.channels * (format.bitsPerSample / 8u);

    JoinedWave joined;
    std::vector<wave::CuePoint> points;
    std::uint64_t frames = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop; // of the whole file
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (i > 0) {
            // At this point frames holds the length of all earlier phrases. Parts of 1000, 500 and
            // 700 frames give "Phrase 2" at 1000 and "Phrase 3" at 1500.
            joined.phraseStarts.push_back(static_cast<std::uint32_t>(frames));
            points.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(frames),
                              "Phrase " + std::to_string(i + 1)});
        }
        // A phrase's own loop stays at its place in the joined file; a file holds one.
        if (read[i].loop && !loop) {
            // Shifts the loop by the phrase's start: frames 100 to 400 of a phrase that begins at
            // 1000 become 1100 to 1400.
            const auto start = static_cast<std::uint32_t>(frames);
            loop = std::pair{start + read[i].loop->first, start + read[i].loop->second};
        } else if (read[i].loop) {
            ++joined.loopsLeftOut;
        }
        frames += read[i].dataBytes / frameBytes;
    }
    joined.frames = frames;
    joined.loop = loop;
    // After the samples: the markers, then the loop.
    std::vector<std::uint8_t> markers = wave::MakeCueChunks(points);
    if (loop) {
        const auto smpl = wave::MakeSmplChunk(format.sampleRate, loop->first, loop->second);
        markers.insert(markers.end(), smpl.begin(), smpl.end());
    }
    // RIFF chunks start at even offsets. With 1001 sample bytes one pad byte follows; the RIFF
    // size counts it, the data chunk's own size does not.
    const std::uint64_t pad = dataBytes & 1u;
    // A frame takes at least one byte, so this limit also bounds the frame positions cast to 32
    // bits above.
    if (dataBytes + pad + markers.size() > wave::kMaxDataBytes)
        throw FileError(output,
                        QStringLiteral("%1 bytes of samples do not fit into a WAVE file").arg(dataBytes));

    wave::Format wav;
    wav.channels = format.channels;
    wav.sample_rate = format.sampleRate;
    wav.bits_per_sample = format.bitsPerSample;
    auto header = wave::MakeHeader(wav, static_cast<std::uint32_t>(dataBytes));
    // MakeHeader was told only of the samples, so the RIFF size is rewritten to take in the pad
    // byte and the chunks behind them.
    bytes::WriteLe32(&header[wave::kRiffSizeOffset],
                     static_cast<std::uint32_t>(wave::kRiffSizeEmpty + dataBytes + pad + markers.size()));

    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw FileError(output, out.errorString());
    try {
        WriteAll(out, reinterpret_cast<const char*>(header.data()), static_cast<qint64>(header.size()));
        std::vector<char> block(static_cast<std::size_t>(kJoinBlockBytes));
        for (std::size_t i = 0; i < read.size(); ++i) {
            QFile in(parts[static_cast<qsizetype>(i)]);
            if (!in.open(QIODevice::ReadOnly) || !in.seek(read[i].dataOffset))
                throw FileError(in.fileName(), in.errorString());
            // Counting down the measured size keeps chunks that follow a part's samples out of the
            // output. A part that ends sooner is an error, because the header already written
            // promises those bytes.
            qint64 left = read[i].dataBytes;
            while (left > 0) {
                const qint64 got = in.read(block.data(), std::min(left, kJoinBlockBytes));
                if (got <= 0)
                    throw FileError(in.fileName(),
                                    got < 0 ? in.errorString() : QStringLiteral("ended early"));
                WriteAll(out, block.data(), got);
                left -= got;
                // Runs inside the try block, so an exception thrown by the callback also removes
                // the output.
                if (between) between();
            }
        }
        if (pad != 0) WriteAll(out, "", 1);
        WriteAll(out, reinterpret_cast<const char*>(markers.data()), static_cast<qint64>(markers.size()));
        // Flushed here so that a failure to write buffered bytes still reaches the handler that
        // deletes the file.
        if (!out.flush()) throw FileError(output, out.errorString());
    } catch (...) {
        out.close();
        out.remove(); // a half file must not pass for the track
        throw;
    }
    return joined;
}

} // namespace sondrel
