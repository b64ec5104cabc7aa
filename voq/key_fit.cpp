/*
 * Counts how many scale words restore to implausible values. Feed cuts the incoming bytes into
 * whole blocks, holding an unfinished one in carry_ until the next call, and Block restores and
 * counts each. Once ended_ is set, later input changes nothing.
 */
#include "voq/key_fit.h"

#include "voq/voq_format.h"

#include <algorithm>
#include <cstring>

namespace voq {

void KeyFit::Block(const std::uint8_t* block) {
    const std::uint16_t stored = ReadBe16(block + kBlockOffScaleWord);
    if (stored & kCtrlCodeBit) {
        ended_ = true;
        return;
    }
    // The sequence moves on for every block, silent ones included.
    const auto restored = static_cast<std::uint16_t>(stored ^ sequence_.Next());
    const std::uint8_t* codes = block + kBlockOffCodes;
    if (std::all_of(codes, codes + kBlockCodeBytes, [](std::uint8_t b) { return b == 0; })) return;
    ++counted_;
    if (restored > kLargestFittingWord) ++over_;
}

void KeyFit::Feed(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    if (carried_ > 0 && !ended_) {
        // With blocks of 18 bytes, pieces of 10 and 30 bytes give a block from 10 + 8, another
        // from the next 18, and 4 bytes carried.
        const std::size_t k = std::min(bytes.size(), kBlockSize - carried_);
        std::memcpy(carry_ + carried_, bytes.data(), k);
        carried_ += k;
        at = k;
        // An end block's word may arrive before the whole block does, and the rest never.
        if (carried_ >= 2 && (ReadBe16(carry_) & kCtrlCodeBit)) ended_ = true;
        if (ended_ || carried_ < kBlockSize) return;
        Block(carry_);
        carried_ = 0;
    }
    for (; !ended_ && bytes.size() - at >= kBlockSize; at += kBlockSize)
        Block(bytes.data() + at);
    if (!ended_ && bytes.size() - at >= 2 && (ReadBe16(bytes.data() + at) & kCtrlCodeBit)) ended_ = true;
    // Fewer than kBlockSize bytes are left here and carry_ is free, so the copy fits at its start.
    if (!ended_ && at < bytes.size()) {
        carried_ = bytes.size() - at;
        std::memcpy(carry_, bytes.data() + at, carried_);
    }
}

} // namespace voq
