// The core of the encode engine: the inputs and the output it was handed, the track
// encoders and the multiplexer context of a run, and the pass that the worker repeats.
// The core starts and stops the runtime modules the engine needs.
#pragma once

#include "engine/encode_engine.h"
#include "engine/encode_nodes.h"
#include "engine/encode_quality.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::os {
class TaskPool;
}

struct JovMuxContext;

namespace engine {

class EncodeInfo;

// Passes in a row that move nothing anywhere before the run counts as stalled: every
// part of the chain is driven by the worker, so a pass that moves nothing is repeated
// for ever.
inline constexpr int kStalledPasses = 64;
// Phrase lanes of a run at most, and the memory all their pipes may hold together.
inline constexpr int kMaxLanes = 32;
inline constexpr std::int64_t kLanePipeBudget = std::int64_t{16} << 20;
inline constexpr std::int64_t kLanePipeMax = std::int64_t{1} << 20;
// A track's pipe when its track encodes on a pool thread: a turn may fill half of it, so that
// the multiplexer can still be taking the last turn's half while the next one is filled.
inline constexpr std::int32_t kPoolTrackPipeSize = 0x40000;
// Turns a track is offered in a pass on the pool, each up to half its pipe.
inline constexpr int kTrackTurns = 4;

class EncoderCore {
  public:
    EncoderCore();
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
    // kEncodeForbidden while running.
    [[nodiscard]] std::int32_t SetQuality(const EncodeQuality& quality);
    // kEncodeForbidden while running; see EncodeEngine::SetTrackLoop.
    [[nodiscard]] std::int32_t SetTrackLoop(int track, const PhraseLoop& loop);
    // How many threads encode the tracks side by side from the next Start on: 0 all
    // processors, 1 the worker alone. The file written is the same whatever the number.
    void SetThreads(int threads) { threads_ = threads; }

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
    // The energies of the stream of (track, phrase), 0-based, as its encoder finished it in
    // the last run (voq/snr.h); null out of range or when the quality settings do not measure.
    // Read it once the run is over.
    [[nodiscard]] const voq::CodingEnergy* StreamEnergy(int track, int phrase) const;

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
    // The cutoff of track i's stream of phrase p, if the quality settings choose one.
    [[nodiscard]] std::optional<std::uint16_t> StreamCutoff(int i, int p) const;
    // Arms track i's encoder for phrase p: the phrase's samples, the track's rate and
    // channels, the stream's cutoff and the track's loop when it lies in this phrase.
    [[nodiscard]] std::int32_t ArmPhrase(TrackEncoder& encoder, int i, int p) const;
    // The pass on one thread: every track a step, then one multiplexer step.
    [[nodiscard]] std::int32_t SerialPass();
    // The pass on the pool: every track runs on its own, a turn at a time, until its pipe is
    // full or its turns are used, while the multiplexer on the calling thread takes what the
    // tracks write. A track touches only its own reader, encoder and pipe; the pipe
    // is shared with the multiplexer through its lock.
    [[nodiscard]] std::int32_t ParallelPass();
    struct TrackStep {
        std::int32_t result = 0; // kEncodeOk or the failure
        bool moved = false;
        bool done = false;      // the last phrase is encoded
        std::int64_t bytes = 0; // stream bytes written
    };
    // Keeps the energies of the stream that track i's `encoder` has finished, phrase p.
    // Each track's thread (each lane's) writes only its own streams' records.
    void KeepEnergy(int i, int p, const TrackEncoder& encoder);
    // Arms the next phrase of a finished track, or encodes what its pipes allow; once.
    [[nodiscard]] TrackStep StepTrack(int i);
    // The reader's pump and one turn of its encoder; `detail` names a failure.
    [[nodiscard]] static TrackStep Advance(AudioFileReader& reader, TrackEncoder& encoder,
                                           std::string& detail);
    // StepTrack until the track stops moving, is done or has written its turn's share.
    [[nodiscard]] TrackStep RunTrack(int i);

    // Phrase lanes: when there are fewer tracks than threads, each track has several lanes
    // that encode its phrases side by side (lane l takes phrases l, l + lanes, ...; every
    // phrase's stream starts afresh, so it needs nothing of the one before). A lane reads
    // the track's file through a reader of its own, sought to the phrase's first frame,
    // into a pipe of its own; the sequencer copies the streams in phrase order into the
    // pipe the multiplexer reads. There are up to twice as many lanes as threads: a lane
    // whose phrase waits for the sequencer leaves its thread to one that can go on.
    struct Lane {
        AudioFileReader* reader = nullptr;
        TrackEncoder* encoder = nullptr;
        std::unique_ptr<AudioFileReader> own_reader; // lanes after the first
        std::unique_ptr<TrackEncoder> own_encoder;
        int track = 0;
        int first = 0;  // its first phrase
        int phrase = 0; // the phrase it encodes, or has encoded and waits to hand over; -1 before the first
        // What the sequencer, on another thread, may know of the lane: the phrase its pipe
        // carries, and the phrase whose stream is whole in it.
        std::atomic<int> armed{-1};
        std::atomic<int> finished{-1};
        TrackStep step;
        std::string detail;
    };
    [[nodiscard]] bool UsesLanes() const { return lanes_per_track_ > 1; }
    [[nodiscard]] std::int32_t StartLanes();
    [[nodiscard]] std::int32_t LanePipeSize(int track) const;
    [[nodiscard]] std::int32_t StartLane(Lane& lane, int l);
    [[nodiscard]] std::int32_t ArmLane(Lane& lane, int phrase);
    [[nodiscard]] TrackStep RunLane(Lane& lane);
    // Copies what the lanes have of the next phrases, in order; true when something moved.
    [[nodiscard]] bool Sequence(int track);
    [[nodiscard]] std::int32_t LanePass();
    // Sequencers and multiplexer until they stop (the output pipe full or an input short);
    // true when something moved.
    [[nodiscard]] bool FillOutput();
    // The multiplexer and the output until neither moves; *moved set when something moved.
    [[nodiscard]] std::int32_t DrainMux(bool* moved);

    // A pass on the pool: part(0..n-1) on the pool's threads, the multiplexer beside them on
    // the calling thread; *moved set when the multiplexer moved.
    template <typename Part> [[nodiscard]] std::int32_t PoolPass(int n, Part& part, bool* moved);
    // The multiplexer while the parts run: it drains what they write and waits for their next
    // step when it has caught up. Once they are all back it returns, leaving what they wrote
    // last for the next pass to take beside its parts; a pass in which it moved nothing
    // drains everything first.
    [[nodiscard]] std::int32_t MuxBeside(bool* moved);
    // A part moved: wakes the multiplexer when it waits.
    void PartMoved();
    [[nodiscard]] std::int32_t CountIdle(bool moved);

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
    EncodeQuality quality_;
    std::vector<std::uint16_t> stream_cutoffs_[kEncodeMaxInputs];    // per phrase, under CutoffChoice::kAuto
    std::vector<voq::CodingEnergy> stream_energy_[kEncodeMaxInputs]; // per phrase, of the last run
    std::optional<PhraseLoop> loops_[kEncodeMaxInputs];
    std::string detail_;
    int idle_passes_ = 0;
    bool modules_started_ = false;
    int threads_ = 0; // every processor
    std::unique_ptr<sondrel::os::TaskPool> pool_;
    // A run that encodes one track on one lane with the high-quality search: its second
    // thread takes a stereo stream's second channel.
    std::unique_ptr<sondrel::os::TaskPool> channel_pool_;
    TrackStep steps_[kEncodeMaxInputs] = {};
    std::atomic<bool> track_busy_[kEncodeMaxInputs] = {}; // a thread runs the track
    std::string track_detail_[kEncodeMaxInputs];
    int lanes_per_track_ = 1;
    std::unique_ptr<Lane[]> lanes_; // track i, lane l at i * lanes_per_track_ + l
    int lane_count_ = 0;
    std::unique_ptr<StreamNode> joined_[kEncodeMaxInputs];
    // The phrase each sequencer hands over next; its lanes read it on their threads.
    std::atomic<int> next_phrase_[kEncodeMaxInputs] = {};
    // Between the parts of a pass and the multiplexer beside them.
    std::mutex moves_lock_;
    std::condition_variable moves_wake_;
    std::atomic<std::uint64_t> moves_{0}; // steps the parts made
    std::atomic<bool> mux_waits_{false};
    std::atomic<int> parts_left_{0};
    std::vector<std::int64_t> phrase_start_; // first frame of every phrase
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
