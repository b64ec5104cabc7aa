// The library's open-and-read path on arbitrary bytes, through its read/seek/tell callbacks
// over memory: open, info, select, every frame in input-chosen pieces, then a seek into the
// middle, which must give the same frames as the first read from there on. Any failure must
// come as a negative status with a text; nothing may crash, leak or hang.
//
// Input: one option byte (bit 0: open with the key of the seed corpus; bit 1: select track 1;
// bit 2: select phrase 0 rather than the whole track; bits 3-7 choose the piece size), then the
// file.
#include <sondrel/sondrel.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Memory {
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t at;
};

std::int64_t Read(void* user, void* buffer, std::int64_t count) {
    auto* m = static_cast<Memory*>(user);
    const std::int64_t n = count < m->size - m->at ? count : m->size - m->at;
    if (n <= 0) return 0;
    std::memcpy(buffer, m->data + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
}

std::int64_t Seek(void* user, std::int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(user);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
    if (base + offset < 0) return -1;
    m->at = base + offset;
    return m->at;
}

std::int64_t Tell(void* user) {
    return static_cast<Memory*>(user)->at;
}

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "lib_read: %s\n", what);
    std::abort();
}

void CheckFailure(sondrel_file* f, std::int64_t status) {
    if (status >= 0) return;
    if (sondrel_last_error(f)[0] == '\0') Broken("a failure without a text");
}

// Every frame from the read position on, or the status that ended the read.
std::int64_t ReadRest(sondrel_file* f, int channels, std::int64_t piece, std::vector<std::int16_t>& out) {
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(piece * channels));
    for (;;) {
        const std::int64_t n = sondrel_read_s16(f, buffer.data(), piece);
        if (n <= 0) return n;
        if (n > piece) Broken("a read gave more frames than asked for");
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * channels);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t options = data[0];
    Memory m{data + 1, static_cast<std::int64_t>(size - 1), 0};
    const sondrel_io io = {Read, Seek, Tell};
    int status = 1;
    sondrel_file* f = sondrel_open_io(&io, &m, (options & 1) != 0 ? "fuzzkey" : nullptr, &status);
    if (f == nullptr) {
        if (status >= 0 || sondrel_last_error(nullptr)[0] == '\0')
            Broken("a failed open without a status and a text");
        return 0;
    }
    if (status != SONDREL_OK) Broken("an open handle with a failure status");
    const int track = (options & 2) != 0 ? 1 : 0;
    const int phrase = (options & 4) != 0 ? 0 : -1;
    CheckFailure(f, sondrel_select(f, track, phrase));
    sondrel_info info{};
    if (sondrel_get_info(f, &info) != SONDREL_OK) Broken("no info of an open handle");
    if (info.channels < 1 || info.channels > 2) Broken("a selection of neither 1 nor 2 channels");
    const std::int64_t piece = 1 + (options >> 3) * 37;
    std::vector<std::int16_t> first;
    const std::int64_t end = ReadRest(f, info.channels, piece, first);
    CheckFailure(f, end);
    const auto got = static_cast<std::int64_t>(first.size()) / info.channels;
    if (end == 0 && got != info.frames) Broken("a read to the end gave another count than the info");
    if (got > 0) {
        const std::int64_t middle = got / 2;
        const std::int64_t s = sondrel_seek(f, middle);
        CheckFailure(f, s);
        if (s != SONDREL_OK) Broken("a seek to a frame that was read failed");
        std::vector<std::int16_t> again;
        CheckFailure(f, ReadRest(f, info.channels, piece + 3, again));
        if (again.size() != first.size() - static_cast<std::size_t>(middle * info.channels) ||
            std::memcmp(again.data(), first.data() + middle * info.channels, again.size() * 2) != 0)
            Broken("the frames after a seek differ from the first read");
    }
    sondrel_close(f);
    return 0;
}
