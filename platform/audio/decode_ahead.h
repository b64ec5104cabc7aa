// Runs a stream's decoding on a worker thread a few blocks ahead of the channel that
// takes its frames, so that decoding overlaps with resampling and writing. The blocks
// are allocated once; errors and the end reach the taker in stream order.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sondrel::audio {

class DecodeAhead {
  public:
    // Produces up to max_frames frames into out: the count, 0 at the end, -1 on failure with *error set.
    using Producer = std::function<std::int64_t(float* out, std::int64_t max_frames, int* error)>;

    // block_frames: frames one call of produce is asked for.
    DecodeAhead(int channels, std::int64_t block_frames, Producer produce);
    ~DecodeAhead(); // stops the worker and waits for it
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Like the producer: up to max_frames frames, 0 once the stream has ended, -1 with
    // *error at a failure (frames decoded before it are handed out first). The worker
    // starts with the first call.
    [[nodiscard]] std::int64_t Take(float* out, std::int64_t max_frames, int* error);

  private:
    static constexpr std::size_t kBlocks = 4;
    struct Block {
        std::vector<float> frames;
        std::int64_t count = 0; // as the producer returned it
        int error = 0;
    };

    void Run();

    const int channels_;
    const std::int64_t block_frames_;
    Producer produce_;
    std::array<Block, kBlocks> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t first_full_ = 0; // the block the taker reads next
    std::size_t full_ = 0;       // blocks the worker has filled and the taker not yet emptied
    bool stop_ = false;
    std::int64_t taken_ = 0; // frames of the first full block already handed out (taker only)
    bool started_ = false;   // taker only
    bool inline_ = false;    // no thread could be started: the taker decodes itself
    std::thread worker_;
};

} // namespace sondrel::audio
