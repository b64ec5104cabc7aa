// The JOV demultiplexer on arbitrary bytes held in memory: the header check, then the
// phrases one after the other from the end of the header (as the splitting tool walks
// a file), then every phrase at the offset its table entry gives, last first. Every
// byte handed to the sink must lie inside the input and belong to a track of the file.
#include "jov/jov_reader.h"

#include "../common/memory_file.h"

#include <cstddef>
#include <cstdint>

namespace {

class CheckingSink final : public JovStreamSink {
  public:
    CheckingSink(std::size_t size, int tracks) : size_(size), tracks_(tracks) {}
    bool OnStreamBytes(int track, JovElementKind kind, const std::uint8_t* p, std::size_t len) override {
        if (track < 0 || track >= tracks_)
            fuzzsupport::Fail("stream bytes for a track the header does not have");
        if (kind == JovElementKind::kEnd) fuzzsupport::Fail("an end chunk delivered as stream bytes");
        bytes_ += len;
        if (bytes_ > size_) fuzzsupport::Fail("more stream bytes than the file holds");
        // Touch every byte, so a view outside the reader's buffer shows.
        unsigned sum = 0;
        for (std::size_t i = 0; i < len; ++i)
            sum += p[i];
        checksum_ += sum;
        return true;
    }

  private:
    std::size_t size_;
    int tracks_;
    std::size_t bytes_ = 0;
    unsigned checksum_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JovMemorySource source(data, size);
    {
        JovReader reader(source, "fuzz.jov");
        if (!reader.ReadHeader()) return 0;
        const JovHeaderInfo& h = reader.header();
        CheckingSink sink(size, h.track_count);
        std::uint64_t at = JOV_FILE_HEADER_SIZE;
        for (int p = 0; p < h.phrase_count; ++p) {
            std::uint64_t end = 0;
            if (!reader.ReadPhrase(p, at, sink, &end)) break;
            if (end <= at || end > size)
                fuzzsupport::Fail("a phrase that ends before it starts or beyond the file");
            at = end;
        }
    }
    JovReader reader(source, "fuzz.jov");
    if (!reader.ReadHeader()) fuzzsupport::Fail("the same header reads differently the second time");
    const JovHeaderInfo& h = reader.header();
    CheckingSink sink(size, h.track_count);
    for (int p = h.phrase_count - 1; p >= 0; --p) {
        std::uint64_t end = 0;
        (void)reader.ReadPhrase(p, h.phrases[p].offset, sink, &end);
    }
    return 0;
}
