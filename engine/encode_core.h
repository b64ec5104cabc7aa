// The core of the encode engine: the inputs and the output it was handed, the track
// encoders and the multiplexer context of a run, and the pass that the worker repeats.
// The core starts and stops the runtime modules the engine needs.
#pragma once

#include "engine/encode_engine.h"
#include "engine/encode_nodes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct JovMuxContext;

namespace engine {

class EncodeInfo;

// Passes in a row that move nothing anywhere before the run counts as stalled: every
// part of the chain is driven by the worker, so a pass that moves nothing is repeated
// for ever.
inline constexpr int kStalledPasses = 64;

class EncoderCore {
  public:
    EncoderCore() = default;
    ~EncoderCore(); // Release
    EncoderCore(const EncoderCore&) = delete;
    EncoderCore& operator=(const EncoderCore&) = delete;

    // Core start-up: file system, player library, encoder and multiplexer modules, the
    // library error handler. kEncodeAlreadyInitialized the second time.
    [[nodiscard]] std::int32_t Initialize();
    // Core shut-down: stops a run, drops the inputs, stops the modules.
    void Release();
    // Stops a run and forgets inputs, output, plan and key.
    void Reset();

    // kEncodeForbidden while running, kEncodeCannotAddMore beyond 32 inputs.
    [[nodiscard]] std::int32_t AddInput(AudioFileReader* reader);
    [[nodiscard]] std::int32_t RemoveInput(int index);
    void RemoveAllInputs();
    [[nodiscard]] std::int32_t SetOutput(JovOutputFile* output);
    void SetInfo(const EncodeInfo* info) { info_ = info; }
    [[nodiscard]] std::int32_t SetKeyString(const char* key);

    [[nodiscard]] int InputCount() const { return input_count_; }
    [[nodiscard]] bool HasOutput() const { return output_ != nullptr; }
    [[nodiscard]] bool running() const { return running_.load(std::memory_order_acquire); }
    [[nodiscard]] bool initialised() const { return initialised_; }

    // Core start: builds the chains, creates the output file and starts the multiplexer.
    // Any failure stops the core again.
    [[nodiscard]] std::int32_t Start();
    // One pass of the worker; clears the running flag once everything is written.
    [[nodiscard]] std::int32_t Pass();
    // Core stop: destroys the context, closes the output and the track chains. Gives
    // kEncodeUnexpected when the output file could not be closed cleanly. Idempotent.
    std::int32_t Stop();

    // done samples x 100 / total samples of the context; 0 without a context or total.
    [[nodiscard]] std::int32_t Progress() const;
    // What the last failure was, naming the file, or empty.
    [[nodiscard]] const std::string& detail() const { return detail_; }

  private:
    // The parts of Start, in their order; each leaves detail_ naming the file on failure.
    // One track encoder per input, each reading its input's pipes and armed for the first
    // phrase.
    [[nodiscard]] std::int32_t StartTracks();
    [[nodiscard]] std::int32_t StartTrack(int i);
    // The output fitted to the tracks, then created.
    [[nodiscard]] std::int32_t OpenOutput();
    // The multiplexer described by the plan, started.
    [[nodiscard]] std::int32_t StartMux();
    [[nodiscard]] std::int32_t Fail(std::int32_t code, std::string detail);

    bool initialised_ = false;
    std::atomic<bool> running_{false};
    AudioFileReader* inputs_[kEncodeMaxInputs] = {};
    int input_count_ = 0;
    JovOutputFile* output_ = nullptr;
    const EncodeInfo* info_ = nullptr;
    int phrase_index_[kEncodeMaxInputs] = {};
    std::unique_ptr<TrackEncoder> tracks_[kEncodeMaxInputs];
    int track_count_ = 0;
    QlPipe* track_pipes_[kEncodeMaxInputs] = {};
    JovMuxContext* mux_ = nullptr;
    std::string key_;
    std::string detail_;
    int idle_passes_ = 0;
    bool modules_started_ = false;
};

} // namespace engine

namespace engine {

// The "Library Error" handler: formats "Library Error: obj=0x%08x msg=%s\n" with the
// reporting object's value (32 bits) and the text into a 512-byte line and writes it to
// the debug output channel, never to the console.
void EncodeLibraryError(void* object, const char* text);

// done x 100 / total, in 64 bits (the product passes 32 bits after minutes of audio); 0
// for a total of 0.
[[nodiscard]] std::int32_t ProgressPercent(std::int64_t done, std::int64_t total);

} // namespace engine
