// The reader's side of the WAVE reader benchmark (run.sh times it against cat as whole processes):
// "make" writes a 16-bit stereo WAVE file of pseudo-random samples, "deliver" opens a file and takes
// every frame the way the encode engine does (16384 frames at a time into one buffer per channel).
//
//   wav_reader_bench make PATH MIB
//   wav_reader_bench deliver PATH [--interleaved]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "audio_input/audio_file.h"

namespace {

constexpr size_t kFramesPerPump = 16384; // what the engine's reader takes per pass

void WriteLe32(std::ofstream& out, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}
void WriteLe16(std::ofstream& out, uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
}

// A canonical 44-byte header and `data_bytes` of pseudo-random samples.
bool MakeFile(const std::string& path, uint64_t data_bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == data_bytes + 44)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    WriteLe32(out, static_cast<uint32_t>(data_bytes + 36));
    out.write("WAVEfmt ", 8);
    WriteLe32(out, 16);
    WriteLe16(out, 1);
    WriteLe16(out, 2);
    WriteLe32(out, 44100);
    WriteLe32(out, 44100 * 4);
    WriteLe16(out, 4);
    WriteLe16(out, 16);
    out.write("data", 4);
    WriteLe32(out, static_cast<uint32_t>(data_bytes));
    std::vector<uint32_t> piece(1 << 18);
    uint32_t state = 12345;
    for (uint64_t done = 0; done < data_bytes;) {
        for (auto& v : piece)
            v = state = state * 1664525u + 1013904223u;
        const uint64_t n = std::min<uint64_t>(piece.size() * 4, data_bytes - done);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}

// Delivers every frame and gives a checksum of the last frame of each pump.
bool Deliver(const std::string& path, bool interleaved, uint64_t* checksum, int64_t* frames) {
    audio_input::OpenError error;
    auto file = audio_input::AudioFile::Open(path, &error);
    if (!file) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return false;
    }
    std::vector<int16_t> a(kFramesPerPump * 2), b(kFramesPerPump);
    uint64_t sum = 0;
    for (int64_t at = 0; at < file->TotalFrames();) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(kFramesPerPump, file->TotalFrames() - at));
        const bool ok =
            interleaved ? file->ReadFrames(a.data(), n) : file->ReadFramesSplit(a.data(), b.data(), n);
        if (!ok) {
            std::fprintf(stderr, "%s\n", file->Error().c_str());
            return false;
        }
        // The last frame of each pump: enough to compare runs; summing every value would time the
        // checksum rather than the reader.
        sum += uint64_t{static_cast<uint16_t>(a[n - 1])} +
               static_cast<uint16_t>(interleaved ? a[2 * n - 1] : b[n - 1]);
        at += static_cast<int64_t>(n);
    }
    *checksum = sum;
    *frames = file->TotalFrames();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "make" && argc == 4) {
        const uint64_t mib = std::strtoull(argv[3], nullptr, 10);
        if (mib == 0 || mib > 4095) {
            std::fprintf(stderr, "MIB must be 1 to 4095\n");
            return 2;
        }
        if (!MakeFile(argv[2], mib << 20)) {
            std::fprintf(stderr, "%s: cannot write the benchmark file\n", argv[2]);
            return 1;
        }
        return 0;
    }
    const bool interleaved = argc == 4 && std::strcmp(argv[3], "--interleaved") == 0;
    if (mode == "deliver" && (argc == 3 || interleaved)) {
        uint64_t checksum = 0;
        int64_t frames = 0;
        if (!Deliver(argv[2], interleaved, &checksum, &frames)) return 1;
        std::printf("%lld frames, checksum %llu\n", static_cast<long long>(frames),
                    static_cast<unsigned long long>(checksum));
        return 0;
    }
    std::fprintf(stderr, "usage: %s make PATH MIB | deliver PATH [--interleaved]\n", argv[0]);
    return 2;
}
