// The VOQ stream decoder on arbitrary bytes, fed twice: the whole stream in one call,
// and in pieces of input-chosen sizes into small output buffers, as a file or a pipe
// hands them over. Both must give the same samples and end the same way; pieces may
// split a header, a frame or the end block anywhere. The key check over the same bytes, whole
// and in pieces, must count the same blocks.
//
// Input: one option byte (bit 0: the next six bytes are the scramble values; bits 1-7
// seed the piece sizes), then the stream.
#include "voq/key_fit.h"
#include "voq/voq_decoder.h"

#include "../common/memory_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::int16_t> samples;
    voq::DecodeStatus status = voq::DecodeStatus::kNeedInput;
    std::size_t consumed = 0;
};

bool Ends(voq::DecodeStatus s) {
    return s != voq::DecodeStatus::kNeedInput && s != voq::DecodeStatus::kOutputFull;
}

// Values of out room per call: at least one frame of 32 samples in two channels.
constexpr std::size_t kMinOut = 64;

Outcome DecodeWhole(const voq::ScrambleValues& key, const std::uint8_t* p, std::size_t n) {
    Outcome o;
    voq::StreamDecoder d(key);
    o.samples.resize((n / 18 + 1) * 64 + kMinOut);
    std::size_t used = 0;
    // A header that is decoded in the first call leaves the rest for the next one.
    for (int call = 0; call < 4; ++call) {
        const voq::DecodeResult r =
            d.Decode({p + o.consumed, n - o.consumed}, {o.samples.data() + used, o.samples.size() - used});
        if (r.consumed > n - o.consumed) fuzzsupport::Fail("decoder consumed more than it was given");
        o.consumed += r.consumed;
        used += r.frames * (d.header_done() ? d.header().fields.channels : 1);
        o.status = r.status;
        if (Ends(r.status)) break;
        if (r.status == voq::DecodeStatus::kOutputFull)
            fuzzsupport::Fail("output room for the whole stream was too small");
        if (r.consumed == 0 && call > 0) break;
    }
    o.samples.resize(used);
    return o;
}

Outcome DecodePieces(const voq::ScrambleValues& key, const std::uint8_t* p, std::size_t n,
                     std::uint32_t seed) {
    Outcome o;
    voq::StreamDecoder d(key);
    std::vector<std::uint8_t> window; // bytes given but not consumed, then the next piece
    std::size_t fed = 0;
    std::vector<std::int16_t> out(kMinOut + (seed % 7) * 2);
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (std::size_t guard = 0; guard < 4 * n + 64; ++guard) {
        const voq::DecodeResult r = d.Decode(window, out);
        if (r.consumed > window.size()) fuzzsupport::Fail("decoder consumed more than it was given");
        const std::size_t ch = d.header_done() ? d.header().fields.channels : 1;
        if (r.frames * ch > out.size()) fuzzsupport::Fail("decoder wrote more frames than its output holds");
        o.samples.insert(o.samples.end(), out.begin(),
                         out.begin() + static_cast<std::ptrdiff_t>(r.frames * ch));
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        o.consumed += r.consumed;
        o.status = r.status;
        if (Ends(r.status)) return o;
        if (r.status == voq::DecodeStatus::kOutputFull) continue; // the samples were taken out above
        if (fed == n) {
            if (r.consumed == 0) return o; // no more input: the stream is cut short
            continue;
        }
        const std::size_t piece = std::min<std::size_t>(n - fed, 1 + next() % 97);
        window.insert(window.end(), p + fed, p + fed + piece);
        fed += piece;
    }
    fuzzsupport::Fail("decoder made no progress in pieces");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::InputCursor in(data, size);
    const std::uint8_t options = in.Byte();
    voq::ScrambleValues key;
    if (options & 1) {
        key.start = in.U16();
        key.multiplier = in.U16();
        key.increment = in.U16();
    }
    const std::uint8_t* stream = in.rest();
    const std::size_t n = in.rest_size();
    const Outcome whole = DecodeWhole(key, stream, n);
    const Outcome pieces = DecodePieces(key, stream, n, options >> 1);
    if (whole.samples != pieces.samples)
        fuzzsupport::Fail("pieces decode to other samples than the whole stream");
    if (whole.status != pieces.status)
        fuzzsupport::Fail("pieces end with another status than the whole stream");
    if (whole.consumed != pieces.consumed)
        fuzzsupport::Fail("pieces consume another byte count than the whole stream");

    voq::KeyFit fit_whole(key);
    voq::KeyFit fit_pieces(key);
    fit_whole.Feed({stream, n});
    for (std::size_t at = 0, k = options; at < n; k = k * 31 + 7) {
        const std::size_t piece = std::min<std::size_t>(n - at, 1 + k % 41);
        fit_pieces.Feed({stream + at, piece});
        at += piece;
    }
    if (fit_whole.counted() != fit_pieces.counted() || fit_whole.over() != fit_pieces.over() ||
        fit_whole.Decided() != fit_pieces.Decided())
        fuzzsupport::Fail("the key check counts other blocks in pieces than in one piece");
    if (fit_whole.over() > fit_whole.counted())
        fuzzsupport::Fail("the key check counts more misfits than blocks");
    return 0;
}
