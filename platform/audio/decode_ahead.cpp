/*
 * Decodes blocks on a worker thread into a ring that the taker empties in order. Run fills the
 * slot behind the last full block and Take copies from first_full_, moving on once a block is used
 * up. The mutex guards the ring counters and stop_, while block contents pass from one side to the
 * other through full_. A block with a count of 0 or less ends the worker and is kept in the ring,
 * so later calls meet the same result.
 */
#include "platform/audio/decode_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace sondrel::audio {

DecodeAhead::DecodeAhead(int channels, std::int64_t block_frames, Producer produce)
    : channels_(channels), block_frames_(block_frames), produce_(std::move(produce)) {
    for (Block& b : blocks_)
        b.frames.resize(static_cast<std::size_t>(block_frames_ * channels_));
}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The worker sees stop_ only between blocks, so this may wait for one call of produce_.
    if (worker_.joinable()) worker_.join();
}

void DecodeAhead::Run() {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || full_ < kBlocks; });
            if (stop_) return;
            // With first_full_ = 3 and full_ = 2, slots 3 and 0 are full and (3 + 2) % 4 = 1 is
            // next.
            index = (first_full_ + full_) % kBlocks; // the taker never reads a block that is not full
        }
        Block& b = blocks_[index];
        b.error = 0;
        // Runs without the lock so that the taker can copy other blocks meanwhile.
        b.count = produce_(b.frames.data(), block_frames_, &b.error);
        {
            std::lock_guard lock(mutex_);
            ++full_;
        }
        changed_.notify_all();
        if (b.count <= 0) return; // the end or a failure: that block stays for the taker
    }
}

std::int64_t DecodeAhead::Take(float* out, std::int64_t max_frames, int* error) {
    if (!started_) {
        started_ = true;
        try {
            worker_ = std::thread(&DecodeAhead::Run, this);
        } catch (const std::system_error&) {
            inline_ = true;
        }
    }
    if (inline_) return produce_(out, max_frames, error);

    std::int64_t done = 0;
    while (done < max_frames) {
        Block* b = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return full_ > 0; });
            b = &blocks_[first_full_];
        }
        if (b->count < 0) {
            if (done > 0) break; // the failure comes with the next call
            *error = b->error;
            return -1;
        }
        if (b->count == 0) break; // the end; the block stays, so later calls give 0 too
        const std::int64_t n = std::min(max_frames - done, b->count - taken_);
        std::memcpy(out + done * channels_, b->frames.data() + taken_ * channels_,
                    sizeof(float) * static_cast<std::size_t>(n * channels_));
        done += n;
        taken_ += n;
        if (taken_ == b->count) {
            taken_ = 0;
            {
                std::lock_guard lock(mutex_);
                first_full_ = (first_full_ + 1) % kBlocks;
                --full_;
            }
            changed_.notify_all();
        }
    }
    return done;
}

} // namespace sondrel::audio
