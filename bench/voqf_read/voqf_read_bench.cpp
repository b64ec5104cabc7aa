// The reader's side of the VOQ file reader benchmark (run.sh times it against cat as whole
// processes): "make" writes a file of pseudo-random bytes, "read" sets the file system up the way
// the multiplexer tool does, reads the file whole with voqf_ReadQl32 into a 512 KiB ring pipe
// (64 KiB mirror zone) and drains the pipe as a consumer would, polling voqf_GetStat.
// The ring buffer is page-aligned; --offset N moves it N bytes off (the kernel's copy into a
// buffer that is not 64-byte aligned runs several times slower on some processors).
//
//   voqf_read_bench make PATH MIB
//   voqf_read_bench read PATH [--offset N]
#include "runtime/file_system.h"
#include "runtime/player.h"
#include "runtime/stream_pipe.h"
#include "runtime/voqf.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr std::int32_t kRing = 0x80000; // the tool's ring pipe per track
constexpr std::int32_t kMirror = 0x10000;

bool MakeFile(const std::string& path, std::uint64_t bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) == bytes) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint32_t> piece(1 << 18);
    std::uint32_t state = 12345;
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& v : piece)
            v = state = state * 1664525u + 1013904223u;
        const std::uint64_t n = std::min<std::uint64_t>(piece.size() * 4, bytes - done);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}

// Reads the file whole; gives the bytes delivered and a checksum of the first byte of each chunk
// (summing every byte would time the checksum rather than the reader).
bool Read(const std::string& path, std::size_t offset, std::uint64_t* delivered, std::uint64_t* checksum) {
    SetupFileSystem(nullptr);
    voqt_Init();
    const std::size_t bytes = (kRing + kMirror + offset + 4095) / 4096 * 4096;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
        static_cast<std::uint8_t*>(std::aligned_alloc(4096, bytes)), &std::free);
    QlPipe* pipe = QLRBF_Create(buffer.get() + offset, kRing, kMirror);
    const std::string name = "HOSTFS:" + path;
    VoqFs* f = voqf_Open(name.c_str(), nullptr);
    bool ok = false;
    if (f == nullptr) {
        std::fprintf(stderr, "can't open '%s'\n", path.c_str());
    } else if (voqf_ReadQl32(f, VOQF_READ_ALL, pipe) >= 0) {
        std::int32_t status = VOQF_STAT_READING;
        for (;;) {
            QlChunk c = QL_TakeChunk(pipe, QL_LANE_DATA, 0x7FFFFFFF);
            if (!QL_IsEmpty(c)) {
                *delivered += static_cast<std::uint64_t>(c.len);
                *checksum += c.ptr[0];
                QL_AppendChunk(pipe, QL_LANE_FREE, c);
                continue;
            }
            if (status != VOQF_STAT_READING) break;
            status = voqf_GetStat(f);
        }
        ok = status == VOQF_STAT_COMPLETE;
        if (!ok) std::fprintf(stderr, "'%s': read ended with status %d\n", path.c_str(), status);
    }
    voqf_Close(f);
    QL_Destroy(pipe);
    voqt_Finish();
    ShutdownFileSystem();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) {
        return MakeFile(argv[2], std::strtoull(argv[3], nullptr, 10) << 20) ? 0 : 1;
    }
    if (mode == "read" && (argc == 3 || (argc == 5 && std::string(argv[3]) == "--offset"))) {
        const std::size_t offset = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
        std::uint64_t delivered = 0, checksum = 0;
        if (!Read(argv[2], offset, &delivered, &checksum)) return 1;
        std::printf("%" PRIu64 " bytes, checksum %" PRIu64 "\n", delivered, checksum);
        return 0;
    }
    std::fprintf(stderr, "usage: voqf_read_bench make PATH MIB | read PATH [--offset N]\n");
    return 2;
}
