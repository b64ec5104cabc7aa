// The encode engine: turns up to 32 audio files and one phrase plan into one JOV file.
// Each input gets a chain (audio file reader -> one ring pipe per channel -> track
// encoder -> one VOQ stream per phrase in its own pipe); one multiplexer context
// interleaves all tracks into the output pipe, which the output file object writes to
// disk. A worker thread pumps the chain, one pass at a time, until every track has
// finished its last phrase and the output pipe is empty.
//
//   engine::EncodeEngine engine;
//   engine.Initialize();                     // runtime start-up included
//   engine.AddInputFile("a.wav");            // probes the file: GetInputInfo(0)
//   engine.OpenOutputFile("out.jov");        // created when encoding starts
//   engine.AddPhrase({samples, rate}); ...   // the plan; every track shares it
//   engine.AddAuxEntry({0, 1, 0, 1});
//   engine.StartEncoding();
//   while (engine.IsEncoding()) { engine.GetProgress(); sleep 10 ms; }
//   if (engine.WorkerResult() != engine::kEncodeOk) { ... ErrorDetail() ... }
//   engine.Finalize();                       // runtime shut-down included
//
// Results: kEncodeOk (0) when the operation happened; any other value means it did not,
// and GetErrorText gives its text. AddInputFile's kEncodeUnknownFormat is the one
// positive refusal (a WAVE file whose samples are not integer PCM).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_input/audio_file.h"
#include "jov/jov_format.h"
#include "jov/mux_plan.h"
#include "platform/os/event.h"
#include "platform/os/thread.h"
#include "voq/scramble_key.h"
#include "voq/snr.h"

namespace engine {

// ---- Result codes and their texts (GetErrorText) ---------------------------------------

[[nodiscard]] constexpr std::int32_t EncodeCode(std::uint32_t bits) {
    return static_cast<std::int32_t>(bits);
}

inline constexpr std::int32_t kEncodeOk = 0;                              // "OK"
inline constexpr std::int32_t kEncodeNg = -1;                             // "NG"
inline constexpr std::int32_t kEncodeAlreadyStarted = 0x100;              // "Encoding is already started."
inline constexpr std::int32_t kEncodeCannotRead = 0x104;                  // "Can not read file."
inline constexpr std::int32_t kEncodeUnknownFormat = 0x105;               // "Unknown audio format."
inline constexpr std::int32_t kEncodeUnexpected = EncodeCode(0xF0000000); // "Unexpected error."
inline constexpr std::int32_t kEncodeForbidden = EncodeCode(0xF0000001);  // "Forbidden access."
inline constexpr std::int32_t kEncodeNoMemory = EncodeCode(0xF0000002);   // "Memory allocation error."
inline constexpr std::int32_t kEncodeAlreadyInitialized = EncodeCode(0xF0000003);
inline constexpr std::int32_t kEncodeNotInitialized = EncodeCode(0xF0000004);
inline constexpr std::int32_t kEncodeCannotOpenFile = EncodeCode(0xF0000005);
inline constexpr std::int32_t kEncodeEngineInitFailed = EncodeCode(0xF0000100);
inline constexpr std::int32_t kEncodeInfoInitFailed = EncodeCode(0xF0000101);
inline constexpr std::int32_t kEncodeCannotStart = EncodeCode(0xF0000102);
inline constexpr std::int32_t kEncodeThreadExists = EncodeCode(0xF0000103);
inline constexpr std::int32_t kEncodeCannotAddMore = EncodeCode(0xF0000106);
inline constexpr std::int32_t kEncodeNoSuchIndex = EncodeCode(0xF0000107);
inline constexpr std::int32_t kEncodeAlreadyExists = EncodeCode(0xF0000108);
inline constexpr std::int32_t kEncodeNowEncoding = EncodeCode(0xF0000109);
inline constexpr std::int32_t kCoreTooManyTracks = EncodeCode(0xF0000200);
inline constexpr std::int32_t kCoreTrackCount = EncodeCode(0xF0000201);
inline constexpr std::int32_t kCoreNowEncoding = EncodeCode(0xF0000202);
inline constexpr std::int32_t kCoreNoSuchIndex = EncodeCode(0xF0000203);
inline constexpr std::int32_t kCoreMuxCreateFailed = EncodeCode(0xF0000204);
inline constexpr std::int32_t kCoreKeyTooShort = EncodeCode(0xF0000205);
inline constexpr std::int32_t kCoreKeyTooLong = EncodeCode(0xF0000206);
inline constexpr std::int32_t kNodeNoSuchIndex = EncodeCode(0xF0000300);
inline constexpr std::int32_t kNodeNotOpened = EncodeCode(0xF0000301);
inline constexpr std::int32_t kTrackHandleFailed = EncodeCode(0xF0000400);
inline constexpr std::int32_t kOutputCannotOpen = EncodeCode(0xF0000500);
inline constexpr std::int32_t kReaderCannotOpen = EncodeCode(0xF0000600);
inline constexpr std::int32_t kReaderTooManyChannels = EncodeCode(0xF0000601);
inline constexpr std::int32_t kInfoCannotAddMore = EncodeCode(0xF0000700);
inline constexpr std::int32_t kInfoNoSuchIndex = EncodeCode(0xF0000701);

// The fixed English text of a code; the empty text for a code not listed above.
[[nodiscard]] const char* GetErrorText(std::int32_t code);

// ---- Plan and input records --------------------------------------------------------------

// What the container holds, and the key strings the scramble key takes.
inline constexpr int kEncodeMaxInputs = JOV_MAX_TRACKS;
inline constexpr int kEncodeMaxPhrases = JOV_MAX_PHRASES;
inline constexpr int kEncodeMaxAux = JOV_MAX_AUX;
inline constexpr std::size_t kEncodePathLimit = 260;             // paths must be shorter
inline constexpr std::size_t kEncodeKeyMin = voq::kKeyMinLength; // key string length, characters
inline constexpr std::size_t kEncodeKeyMax = voq::kKeyMaxLength;

// One phrase of the plan: samples per channel and the sample rate (Hz). All tracks share it.
using PhraseEntry = jov::MuxPhrase;

// What the probe of an input found.
struct InputInfo {
    std::int32_t sample_rate = 0;    // Hz
    std::int32_t channels = 0;       // 1 or 2
    std::int64_t total_samples = 0;  // sample frames per channel
    std::int64_t stated_samples = 0; // what the file's header states; more than total for a cut file
    bool size_wrapped = false;       // a WAVE over 4 GiB whose 32-bit sizes wrapped, read to its end
};

// The four 32-bit values of one aux entry (the JOV header keeps 16 bits of each).
using AuxEntry = jov::MuxAux;

// A track's loop as its stream of one phrase carries it: from sample `start` of the phrase to
// the sample before `end`, written into that stream's header.
struct PhraseLoop {
    int phrase = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// Engine run states.
inline constexpr std::int32_t kRunStopped = 0;
inline constexpr std::int32_t kRunPaused = 1;
inline constexpr std::int32_t kRunRunning = 2;

// Commands for the worker (PostCommand).
inline constexpr std::int32_t kCommandNone = 0;
inline constexpr std::int32_t kCommandStop = 1;   // ends the run; the worker's result is kEncodeUnexpected
inline constexpr std::int32_t kCommandPause = 2;  // running -> paused
inline constexpr std::int32_t kCommandResume = 3; // paused -> running

class EncodeInfo;
class EncoderCore;
struct EncodeQuality;
class AudioFileReader;
class JovOutputFile;

// Called on the worker thread when it ends, with its last result.
using EncodeCompletion = void (*)(void* user, std::int32_t result);

class EncodeEngine {
  public:
    EncodeEngine();
    ~EncodeEngine(); // Finalize when still initialised
    EncodeEngine(const EncodeEngine&) = delete;
    EncodeEngine& operator=(const EncodeEngine&) = delete;

    // Starts the runtime (file system, player library, encoder and multiplexer modules,
    // the "Library Error" handler) and makes the plan's tables.
    [[nodiscard]] std::int32_t Initialize();
    // Stops a running encode, drops inputs, output and plan, and stops the runtime.
    std::int32_t Finalize();

    // Probes the file and adds it as the next track. kEncodeCannotOpenFile for a file that
    // cannot be opened or is no WAVE/AIFF file, kEncodeUnknownFormat for non-PCM WAVE
    // samples, kReaderTooManyChannels above two channels, kEncodeUnexpected for no path or
    // one of 260 characters or more, kEncodeCannotAddMore beyond 32 inputs.
    [[nodiscard]] std::int32_t AddInputFile(const char* path);
    // Names the output; the file is created by StartEncoding. kEncodeAlreadyExists the
    // second time.
    [[nodiscard]] std::int32_t OpenOutputFile(const char* path);
    // Makes the output an open descriptor (a file the caller puts in place itself) instead of
    // the file created at the path, which then only names it in messages; the engine owns
    // `fd` from here on, and closes it when the run ends. kEncodeUnexpected before
    // OpenOutputFile, kEncodeNowEncoding while encoding.
    [[nodiscard]] std::int32_t SetOutputDescriptor(int fd);
    // The probe's record of input `index`; null when out of range or not initialised.
    [[nodiscard]] const InputInfo* GetInputInfo(int index) const;
    [[nodiscard]] int GetInputCount() const;

    // Append to the plan; kInfoCannotAddMore beyond 360 phrases or 4 aux entries.
    [[nodiscard]] std::int32_t AddPhrase(const PhraseEntry& phrase);
    [[nodiscard]] std::int32_t AddAuxEntry(const AuxEntry& entry);
    // 3 to 254 characters (kCoreKeyTooShort, kCoreKeyTooLong); the engine keeps a copy.
    [[nodiscard]] std::int32_t SetKeyString(const char* key);
    // How the streams are encoded (engine/encode_quality.h); the defaults until set.
    // kEncodeNotInitialized before Initialize, kEncodeForbidden while encoding.
    [[nodiscard]] std::int32_t SetQuality(const EncodeQuality& quality);
    // The loop of track `track`'s stream of one phrase (one per track; a later call replaces
    // it). kEncodeNotInitialized before Initialize, kEncodeForbidden while encoding,
    // kCoreNoSuchIndex for a track out of range, kEncodeUnexpected for an empty loop; a loop
    // that does not lie in its phrase fails the run when that phrase is armed.
    [[nodiscard]] std::int32_t SetTrackLoop(int track, const PhraseLoop& loop);
    // Threads that encode the tracks side by side (0: every processor, 1: the worker
    // alone); the file is the same whatever the number.
    void SetThreads(int threads);

    // Creates the output file, builds the chains and starts the worker. kEncodeCannotStart
    // without an input, an output or a phrase; kOutputCannotOpen when the file cannot be
    // created; other codes from building the chains.
    [[nodiscard]] std::int32_t StartEncoding();

    // Lock-free reads for the polling thread.
    // The worker's last percentage (done samples x 100 / total samples; 0 for a total of 0).
    [[nodiscard]] std::int32_t GetProgress() const { return progress_.load(std::memory_order_acquire); }
    // True while the run state is not stopped. Once false, the output file is closed and
    // WorkerResult() holds the outcome.
    [[nodiscard]] bool IsEncoding() const {
        return worker_busy_.load(std::memory_order_acquire) ||
               run_state_.load(std::memory_order_acquire) != kRunStopped;
    }
    [[nodiscard]] std::int32_t RunState() const { return run_state_.load(std::memory_order_acquire); }

    // The outcome of the last run once IsEncoding() is false: kEncodeOk when every phrase
    // of every track was written and the file closed; otherwise the failure (a short
    // write, a failed arm, a read error, a stalled chain, a stop command). The file then
    // keeps what was written.
    [[nodiscard]] std::int32_t WorkerResult() const { return worker_result_.load(std::memory_order_acquire); }
    // The energies of the stream of (track, phrase), 0-based, from which voq::SnrDb makes
    // its signal-to-noise figure: known once a run with EncodeQuality::measure has ended with
    // kEncodeOk, until the next run starts; none otherwise, or out of range.
    [[nodiscard]] std::optional<voq::CodingEnergy> GetStreamEnergy(int track, int phrase) const;
    // What went wrong in the last failed operation or run, naming the file ("<path>: ..."),
    // or empty. Read it only while no worker runs.
    [[nodiscard]] const std::string& ErrorDetail() const { return detail_; }
    // Why the last AddInputFile could not open its file (kNone after one that could).
    [[nodiscard]] audio_input::OpenErrorCode InputOpenError() const { return input_open_error_; }

    // Hands a command to the worker (kCommandStop/Pause/Resume); kEncodeNotInitialized
    // before Initialize. Nothing in the tools posts one.
    std::int32_t PostCommand(std::int32_t command);
    // Optional; none in the tools.
    void SetCompletionCallback(EncodeCompletion callback, void* user);

  private:
    void ClearTables();
    void WorkerMain();
    void TakeCommand();
    void StopWorker();

    sondrel::os::Thread worker_;
    EncodeCompletion completion_ = nullptr;
    void* completion_user_ = nullptr;
    std::atomic<std::int32_t> run_state_{kRunStopped};
    std::atomic<std::int32_t> progress_{0};
    std::atomic<std::int32_t> worker_result_{kEncodeOk};
    std::atomic<bool> worker_busy_{false};        // from StartEncoding until the worker has closed the output
    std::int32_t pending_command_ = kCommandNone; // under lock B
    std::unique_ptr<sondrel::os::Event> command_event_;
    std::unique_ptr<std::mutex> lock_a_; // around each worker pass and the progress value
    std::unique_ptr<std::mutex> lock_b_; // around the pending command
    bool initialised_ = false;
    std::unique_ptr<EncoderCore> core_;
    std::unique_ptr<EncodeInfo> info_;
    std::unique_ptr<AudioFileReader> inputs_[kEncodeMaxInputs];
    int input_count_ = 0;
    std::unique_ptr<JovOutputFile> output_;
    InputInfo input_info_[kEncodeMaxInputs];
    std::string detail_;
    audio_input::OpenErrorCode input_open_error_ = audio_input::OpenErrorCode::kNone;
};

} // namespace engine
