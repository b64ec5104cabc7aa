// The converter's WAV header reads on arbitrary files, through a memory file (memfd)
// of the input: the 44-byte header block, the format from the real chunks, the sample
// count and the chunk finder (also on a memory device); and FormatByteSize on sizes
// and styles from the input's first bytes.
#include "Funktionen.h"
#include "WavHeader.h"

#include "../common/memory_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::MemoryFile file("converter_wav");

    fuzzsupport::InputCursor in(data, size);
    const int style = in.Byte() % 3;
    const int system = in.Byte() % 4;
    const auto bytes = static_cast<std::int64_t>(std::uint64_t{in.U32()} << 32 | in.U32());
    if (sondrel::FormatByteSize(style, system, bytes).isEmpty()) fuzzsupport::Fail("an empty size text");

    file.Write(data, size);
    const QString path = QString::fromStdString(file.path());
    try {
        (void)sondrel::ReadHeaderBlock(path);
    } catch (const sondrel::FileError&) {
    }
    try {
        const sondrel::WavFormat format = sondrel::ReadWavFormat(path);
        (void)format.IntegerPcm();
    } catch (const sondrel::FileError&) {
    }
    try {
        const double frames = sondrel::WavSampleCount(path);
        if (std::isnan(frames)) fuzzsupport::Fail("a sample count that is not a number");
    } catch (const sondrel::FileError&) {
    }

    QByteArray array(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer device(&array);
    if (!device.open(QIODevice::ReadOnly)) fuzzsupport::Fail("the memory device does not open");
    for (const auto* id : {"fmt ", "data", "LIST"}) {
        const char tag[5] = {id[0], id[1], id[2], id[3], 0};
        const std::int64_t chunk = sondrel::FindRiffChunk(device, tag);
        if (chunk > 0xFFFFFFFFll) fuzzsupport::Fail("a chunk size beyond 32 bits");
    }
    return 0;
}
