#include "tools/voq2jov/measure.h"

#include "jov/jov_fit.h"
#include "jov/jov_format.h"
#include "platform/format/sample_rate.h"
#include "tools/voq2jov/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace voq2jov {

namespace {

enum class MeasureOpen { kRead, kCannotOpen, kNotRegular };

// Reads up to bytes.size() bytes from the start of `name` into `bytes`. A FIFO or a device is
// refused before it is read: reading one could wait for a writer, or never end. A folder
// reads as no bytes, which no header passes.
MeasureOpen ReadHead(const std::string& name, std::vector<std::uint8_t>& bytes, std::size_t* n) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return MeasureOpen::kCannotOpen;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
        ::close(fd);
        return MeasureOpen::kNotRegular;
    }
    *n = 0;
    while (*n < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + *n, bytes.size() - *n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        *n += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return MeasureOpen::kRead;
}

// The unit layout the engine will compute from the first phrase's files and track 0's phrases.
JovHeaderInfo LayoutOf(const VoqList& list, const RunTables& tables) {
    JovHeaderInfo info;
    JOV_SetDefaultHeaderInfo(&info);
    info.track_count = static_cast<std::int8_t>(list.tracks);
    for (int t = 0; t < list.tracks; ++t) {
        info.tracks[t].channels = tables.At(0, t).channels;
        info.tracks[t].sample_rate = tables.At(0, t).rate;
    }
    info.phrase_count = list.phrases;
    for (int p = 0; p < list.phrases; ++p) {
        info.phrases[p].samples = tables.At(p, 0).samples;
        info.phrases[p].sample_rate = tables.At(p, 0).rate;
    }
    JOV_ComputeLayout(&info);
    return info;
}

} // namespace

bool MeasureVoqFiles(const VoqList& list, std::FILE* out, RunTables* tables) {
    tables->files.assign(static_cast<std::size_t>(list.phrases),
                         std::vector<VoqMeasure>(static_cast<std::size_t>(list.tracks)));
    std::vector<std::uint8_t> bytes(kMeasureBytes);
    for (int p = 0; p < list.phrases; ++p) {
        for (int t = 0; t < list.tracks; ++t) {
            const std::string& name = list.Name(p, t);
            std::size_t n = 0;
            if (const MeasureOpen r = ReadHead(name, bytes, &n); r != MeasureOpen::kRead) {
                if (r == MeasureOpen::kCannotOpen)
                    ConsolePrint(out, "jovfed_get_voq_length:can't open '%s'\n", name.c_str());
                else
                    ConsolePrint(out, "jovfed_get_voq_length: '%s' is not a regular file\n", name.c_str());
                return false;
            }
            // A header that passes here is one the engine decodes the same way and can lay out.
            const std::uint8_t channels = p == 0 ? 0 : tables->At(0, t).channels;
            VoqHeaderInfo header;
            if (!JOV_CheckVoqHeader(bytes.data(), n, channels, &header)) {
                ConsolePrint(out, "jovfed_get_voq_length: illegal format\n");
                return false;
            }
            if (!sondrel::rates::InRange(header.sample_rate)) {
                ConsolePrint(out, "jovfed_get_voq_length: '%s': %s\n", name.c_str(),
                             sondrel::rates::OutOfRangeText(header.sample_rate).c_str());
                return false;
            }
            tables->files[static_cast<std::size_t>(p)][static_cast<std::size_t>(t)] = {
                header.channels, header.total_samples, header.sample_rate};
            if (p >= 1 && header.sample_rate != tables->At(0, 0).rate) {
                ConsolePrint(out, "JOVFED_Muliplex: not same sfreq\n");
                ConsolePrint(out, "               : '%s' %d Hz\n", list.Name(0, 0).c_str(),
                             static_cast<int>(tables->At(0, 0).rate));
                ConsolePrint(out, "               : '%s' %d Hz\n", name.c_str(),
                             static_cast<int>(header.sample_rate));
            }
        }
    }

    // A stream longer than the units track 0 gives its phrase would leave frames in
    // its track's pipe, and the engine would wait for a stream header behind them forever.
    const JovHeaderInfo layout = LayoutOf(list, *tables);
    std::vector<std::uint32_t> samples(static_cast<std::size_t>(list.tracks));
    for (int p = 0; p < list.phrases; ++p) {
        for (std::size_t t = 0; t < samples.size(); ++t)
            samples[t] = tables->At(p, static_cast<int>(t)).samples;
        const int t = JOV_FirstTrackNotCarried(layout, samples);
        if (t >= 0) {
            ConsolePrint(out,
                         "jovfed_get_voq_length: '%s' is longer than phrase %d of track 0 ('%s') can carry\n",
                         list.Name(p, t).c_str(), p, list.Name(p, 0).c_str());
            return false;
        }
    }
    return true;
}

} // namespace voq2jov
