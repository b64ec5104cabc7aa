// A ring of 16-bit samples between one writer and one reader, neither of which ever locks or
// allocates once it is made: the player's decoding thread writes, the sound device's callback
// reads. Each side takes a window of contiguous samples, fills or empties it in place and
// hands it on; the writer can wait for room without a lock (an atomic wait that the reader's every take
// ends).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace playback {

class FrameRing {
  public:
    // Room for `samples` samples (rounded up to a power of two).
    explicit FrameRing(std::size_t samples) {
        std::size_t size = 1;
        while (size < samples)
            size <<= 1;
        buffer_.resize(size);
    }
    [[nodiscard]] std::size_t Capacity() const { return buffer_.size(); }

    // Writer: the free samples that follow each other in memory (maybe fewer than all free).
    [[nodiscard]] std::span<std::int16_t> WriteWindow() {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        const std::size_t free = buffer_.size() - static_cast<std::size_t>(w - r);
        const std::size_t at = static_cast<std::size_t>(w & (buffer_.size() - 1));
        return {buffer_.data() + at, std::min(free, buffer_.size() - at)};
    }
    void Written(std::size_t samples) { written_.fetch_add(samples, std::memory_order_release); }

    // Reader: the held samples that follow each other in memory.
    [[nodiscard]] std::span<const std::int16_t> ReadWindow() const {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        const std::size_t held = static_cast<std::size_t>(w - r);
        const std::size_t at = static_cast<std::size_t>(r & (buffer_.size() - 1));
        return {buffer_.data() + at, std::min(held, buffer_.size() - at)};
    }
    void Read(std::size_t samples) {
        read_.fetch_add(samples, std::memory_order_release);
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_one();
    }
    [[nodiscard]] std::size_t Held() const {
        return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                        read_.load(std::memory_order_acquire));
    }
    // Writer: a count to take before it looks for room, and the wait for a change of it (the
    // reader took samples, or Wake() was called) when there was none.
    [[nodiscard]] std::uint32_t WakeCount() const { return wake_.load(std::memory_order_acquire); }
    void WaitForReader(std::uint32_t seen) const { wake_.wait(seen, std::memory_order_acquire); }
    // Wakes a writer that waits, as when it is to stop.
    void Wake() {
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_all();
    }

  private:
    std::vector<std::int16_t> buffer_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint32_t> wake_{0};
};

} // namespace playback
