/*
 * Builds WAVE and AIFF files in memory as byte vectors. Each chunk maker fills a body with the Put
 * functions and passes it to MakeChunk, which adds tag, size and padding; RiffFile or AiffFile
 * then wraps the finished chunks in a container, and WriteFile stores the result. No state is
 * shared: the byte order travels as an argument, little-endian for the WAVE chunks and big-endian
 * for the AIFF ones. Chunks are not checked against each other, so the caller keeps their order,
 * ids and sample counts consistent.
 */
#include "tests/support/riff_fixture.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace riff_fixture {
namespace {

// Byte by byte: a range insert into an empty vector trips a false overflow warning of g++ 12.
void PutTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The 80-bit extended float of an integer sample rate: sign and 15-bit exponent, then
// the 64-bit mantissa with its leading bit.
void PutExtended(Bytes& out, std::uint32_t rate) {
    // Zero has no leading bit to normalise (`top` would come out as -1), so it is written as ten
    // zero bytes.
    if (rate == 0) {
        out.insert(out.end(), 10, 0);
        return;
    }
    // `top` is the index of the highest set bit. For 44100 there are 48 leading zeros, so `top` is
    // 15, the exponent 16398 (0x400E) and the mantissa 0xAC44 followed by zeros: 40 0E AC 44 00
    // and so on.
    const int top = 63 - std::countl_zero(std::uint64_t{rate});
    const std::uint32_t exponent = 16383u + static_cast<std::uint32_t>(top);
    const std::uint64_t mantissa = std::uint64_t{rate} << (63 - top);
    out.push_back(static_cast<std::uint8_t>(exponent >> 8));
    out.push_back(static_cast<std::uint8_t>(exponent));
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(mantissa >> (8 * i)));
}

[[nodiscard]] Bytes Container(const char* tag, const char* form, const std::vector<Bytes>& chunks,
                              Order order) {
    // The form tag goes into the body because the container's size counts it; the outer tag and
    // the size field are not counted. Without chunks the size is 4.
    Bytes body;
    PutTag(body, form);
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out;
    PutTag(out, tag);
    Put32(out, static_cast<std::uint32_t>(body.size()), order);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

// Only the low 16 bits of `v` are written; the casts drop the rest. 0x1234 becomes 34 12 in
// little-endian order and 12 34 in big-endian order.
void Put16(Bytes& out, std::uint32_t v, Order order) {
    if (order == Order::kLittle) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
}

// The order decides both which half goes first and how Put16 lays out each half, so 0x11223344
// becomes 44 33 22 11 or 11 22 33 44.
void Put32(Bytes& out, std::uint32_t v, Order order) {
    if (order == Order::kLittle) {
        Put16(out, v & 0xFFFF, order);
        Put16(out, v >> 16, order);
    } else {
        Put16(out, v >> 16, order);
        Put16(out, v & 0xFFFF, order);
    }
}

// `size` is written as given, even where it contradicts the body; the padding follows the real
// body length. The array type of `tag` lets only string literals of exactly four characters
// compile.
Bytes MakeChunkWithSize(const char (&tag)[5], std::uint32_t size, const Bytes& body, Order order) {
    Bytes out;
    PutTag(out, tag);
    Put32(out, size, order);
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte keeps the next chunk on an even offset and is not counted in the chunk's own
    // size: a 3-byte body has size 3 and takes 12 bytes with its header.
    if (body.size() & 1) out.push_back(0);
    return out;
}

Bytes MakeChunk(const char (&tag)[5], const Bytes& body, Order order) {
    return MakeChunkWithSize(tag, static_cast<std::uint32_t>(body.size()), body, order);
}

Bytes RiffFile(const std::vector<Bytes>& chunks) {
    return Container("RIFF", "WAVE", chunks, Order::kLittle);
}
Bytes AiffFile(const std::vector<Bytes>& chunks) {
    return Container("FORM", "AIFF", chunks, Order::kBig);
}

// The body is a 32-bit count and 24 bytes per point, so two points give 4 + 48 = 52 bytes.
Bytes CueChunk(const std::vector<CuePoint>& points) {
    constexpr Order le = Order::kLittle;
    Bytes body;
    Put32(body, static_cast<std::uint32_t>(points.size()), le);
    for (const CuePoint& p : points) {
        Put32(body, p.id, le);
        Put32(body, p.position, le); // play position
        PutTag(body, "data");        // chunk the point lies in
        Put32(body, 0, le);          // chunk start
        Put32(body, 0, le);          // block start
        Put32(body, p.position, le); // sample offset
    }
    return MakeChunk("cue ", body, le);
}

// Labels are tied to cue points by id alone. When no point has a label, the result is still a LIST
// chunk, holding just its type tag.
Bytes LabelList(const std::vector<CuePoint>& points) {
    constexpr Order le = Order::kLittle;
    Bytes body;
    PutTag(body, "adtl");
    for (const CuePoint& p : points) {
        if (p.label.empty()) continue;
        Bytes labl;
        Put32(labl, p.id, le);
        for (const char c : p.label)
            labl.push_back(static_cast<std::uint8_t>(c));
        // The terminating NUL counts in the labl size: "Third part" gives 4 + 10 + 1 = 15, and
        // MakeChunk then adds a pad byte outside that size.
        labl.push_back(0);
        const Bytes chunk = MakeChunk("labl", labl, le);
        // The pad byte of an inner chunk belongs to the body of the LIST, so it does count in the
        // size of the outer chunk.
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    return MakeChunk("LIST", body, le);
}

// Returns a bare ltxt chunk, without a LIST around it. The fixed fields before the text take 20
// bytes.
Bytes LtxtChunk(std::uint32_t id, std::uint32_t length, const std::string& text) {
    constexpr Order le = Order::kLittle;
    Bytes body;
    Put32(body, id, le);
    Put32(body, length, le);
    PutTag(body, "rgn ");          // purpose
    body.insert(body.end(), 8, 0); // country, language, dialect, code page
    body.insert(body.end(), text.begin(), text.end());
    if (!text.empty()) body.push_back(0);
    return MakeChunk("ltxt", body, le);
}

// Nine 32-bit fields (36 bytes) come before the loops and each loop adds 24 bytes, so one loop
// makes a body of 60.
Bytes SmplChunk(const std::vector<SampleLoop>& loops) {
    constexpr Order le = Order::kLittle;
    Bytes body;
    for (int i = 0; i < 7; ++i)
        Put32(body, 0, le); // manufacturer .. SMPTE offset
    Put32(body, static_cast<std::uint32_t>(loops.size()), le);
    Put32(body, 0, le); // sampler data bytes
    for (const SampleLoop& l : loops) {
        Put32(body, l.id, le);
        Put32(body, 0, le); // forward loop
        Put32(body, l.start, le);
        Put32(body, l.end, le);
        Put32(body, 0, le); // fraction
        Put32(body, 0, le); // play count: endless
    }
    return MakeChunk("smpl", body, le);
}

Bytes MarkChunk(const std::vector<AiffMarker>& markers) {
    constexpr Order be = Order::kBig;
    Bytes body;
    Put16(body, static_cast<std::uint32_t>(markers.size()), be);
    for (const AiffMarker& m : markers) {
        Put16(body, m.id, be);
        Put32(body, m.position, be);
        // The name is stored as a count byte and its characters, without a NUL. One byte counts up
        // to 255, so names must not be longer.
        body.push_back(static_cast<std::uint8_t>(m.name.size()));
        body.insert(body.end(), m.name.begin(), m.name.end());
        // Count byte and name together must fill an even number of bytes: "ab" takes 3 and gets a
        // pad byte, "abc" takes 4 and gets none.
        if ((m.name.size() + 1) & 1) body.push_back(0);
    }
    return MakeChunk("MARK", body, be);
}

// The sustain loop refers to markers by id, 1 for its begin and 2 for its end, so a file using
// this chunk needs a MARK chunk with those two ids.
Bytes InstChunk(std::int16_t sustain_mode) {
    constexpr Order be = Order::kBig;
    Bytes body = {60, 0, 0, 127, 1, 127}; // base note, detune, key and velocity ranges
    Put16(body, 0, be);                   // gain
    Put16(body, static_cast<std::uint16_t>(sustain_mode), be);
    Put16(body, 1, be); // begin marker
    Put16(body, 2, be); // end marker
    Put16(body, 0, be); // release loop: off
    Put16(body, 0, be);
    Put16(body, 0, be);
    return MakeChunk("INST", body, be);
}

Bytes WaveFmt(std::uint16_t channels, std::uint32_t sample_rate) {
    constexpr Order le = Order::kLittle;
    Bytes body;
    Put16(body, 1, le);
    Put16(body, channels, le);
    Put32(body, sample_rate, le);
    // Bytes per second, then bytes per frame, both derived from 2-byte samples: 44100 Hz stereo
    // gives 176400 and 4.
    Put32(body, sample_rate * channels * 2u, le);
    Put16(body, channels * 2u, le);
    Put16(body, 16, le);
    return MakeChunk("fmt ", body, le);
}

Bytes WaveData(const std::vector<std::int16_t>& interleaved) {
    Bytes body;
    for (const std::int16_t s : interleaved)
        Put16(body, static_cast<std::uint16_t>(s), Order::kLittle);
    return MakeChunk("data", body, Order::kLittle);
}

// `frames` counts samples per channel, so for stereo it is half the length of the interleaved
// vector given to AiffSsnd.
Bytes AiffComm(std::uint16_t channels, std::uint32_t frames, std::uint32_t sample_rate) {
    constexpr Order be = Order::kBig;
    Bytes body;
    Put16(body, channels, be);
    Put32(body, frames, be);
    Put16(body, 16, be);
    PutExtended(body, sample_rate);
    return MakeChunk("COMM", body, be);
}

Bytes AiffSsnd(const std::vector<std::int16_t>& interleaved) {
    constexpr Order be = Order::kBig;
    Bytes body;
    // These two fields are part of the body, so the chunk size is 8 more than the sample bytes.
    Put32(body, 0, be); // offset
    Put32(body, 0, be); // block size
    for (const std::int16_t s : interleaved)
        Put16(body, static_cast<std::uint16_t>(s), be);
    return MakeChunk("SSND", body, be);
}

// Changes `file` in place. The checks come before the first change, so a false return leaves it as
// it was.
bool AppendChunks(Bytes& file, const std::vector<Bytes>& chunks) {
    if (file.size() < 12) return false;
    Order order;
    if (std::memcmp(file.data(), "RIFF", 4) == 0) {
        order = Order::kLittle;
    } else if (std::memcmp(file.data(), "FORM", 4) == 0) {
        order = Order::kBig;
    } else {
        return false;
    }
    // An odd end is padded first so that the first appended chunk starts on an even offset.
    if (file.size() & 1) file.push_back(0);
    for (const Bytes& c : chunks)
        file.insert(file.end(), c.begin(), c.end());
    Bytes size;
    // The size is taken from the real length, less the 8 bytes of tag and size field, so whatever
    // the field held before is replaced.
    Put32(size, static_cast<std::uint32_t>(file.size() - 8), order);
    std::memcpy(file.data() + 4, size.data(), 4);
    return true;
}

// `out` keeps its old contents when the file cannot be opened; otherwise they are replaced.
bool ReadFile(const std::string& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The result has 2 * intro + 2 * stretch samples. With an intro of 100 and a stretch of 50 that is
// 300, and the copies start at 100 and 150. All draws come from one generator, so changing their
// order changes the samples of every seed.
std::vector<std::int16_t> NoiseAroundARepeat(std::uint32_t seed, std::uint32_t intro, std::uint32_t stretch) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-9000, 9000);
    std::vector<std::int16_t> repeat(stretch), pcm;
    for (auto& s : repeat)
        s = static_cast<std::int16_t>(sample(random));
    for (std::uint32_t i = 0; i < intro; ++i)
        pcm.push_back(static_cast<std::int16_t>(sample(random)));
    pcm.insert(pcm.end(), repeat.begin(), repeat.end());
    pcm.insert(pcm.end(), repeat.begin(), repeat.end());
    for (std::uint32_t i = 0; i < intro; ++i)
        pcm.push_back(static_cast<std::int16_t>(sample(random)));
    return pcm;
}

} // namespace riff_fixture
