/*
 * Puts a thread and a set of owned objects around the encoder core. Inputs, output and plan are
 * gathered on the caller's thread; StartEncoding builds the core's chains there, then hands the
 * core to a worker that repeats Pass until the core stops running, a pass fails or a stop command
 * arrives. The engine owns the readers and the output file while the core holds plain pointers to
 * them, so the core must let go first. Caller and worker meet in the atomics for state, progress
 * and result, and in one command slot under lock B with an event beside it.
 */
#include "engine/encode_engine.h"

#include "audio_input/audio_file.h"
#include "engine/encode_core.h"
#include "engine/encode_info.h"
#include "engine/encode_nodes.h"

#include <unistd.h>

#include <cstring>

namespace engine {

// The cast matters: failure codes are negative as std::int32_t, while the labels are unsigned.
// kEncodeNg, -1, becomes 0xFFFFFFFF and matches "NG". Several codes share one text, such as
// 0xF0000109 and 0xF0000202 with "Now encoding.", so a text does not identify its code.
const char* GetErrorText(std::int32_t code) {
    switch (static_cast<std::uint32_t>(code)) {
    case 0:
        return "OK";
    case 0xFFFFFFFFu:
        return "NG";
    case 0x100:
        return "Encoding is already started.";
    case 0x104:
        return "Can not read file.";
    case 0x105:
        return "Unknown audio format.";
    case 0xF0000000:
        return "Unexpected error.";
    case 0xF0000001:
        return "Forbidden access.";
    case 0xF0000002:
        return "Memory allocation error.";
    case 0xF0000003:
        return "Already initialized.";
    case 0xF0000004:
        return "Not initialized.";
    case 0xF0000005:
        return "Can not open file.";
    case 0xF0000100:
        return "Failed to initialize encode engine.";
    case 0xF0000101:
        return "Failed to intialize informations object.";
    case 0xF0000102:
        return "Can not start encoding.";
    case 0xF0000103:
        return "Encode thread is already exist.";
    case 0xF0000106:
        return "Can not add any more.";
    case 0xF0000107:
        return "Spcified index is not exist.";
    case 0xF0000108:
        return "Already exist.";
    case 0xF0000109:
        return "Now encoding.";
    case 0xF0000200:
        return "Too many tracks.";
    case 0xF0000201:
        return "Track count is improper.";
    case 0xF0000202:
        return "Now encoding.";
    case 0xF0000203:
        return "Spcified index is not exist.";
    case 0xF0000204:
        return "Failed to create JOVQLE handle.";
    case 0xF0000205:
        return "Key string is too short.";
    case 0xF0000206:
        return "Key string is too long.";
    case 0xF0000300:
        return "Spcified index is not exist.";
    case 0xF0000301:
        return "Not opend.";
    case 0xF0000400:
        return "Can not create VOQQLE handle.";
    case 0xF0000500:
        return "Can not open file.";
    case 0xF0000600:
        return "Can not open file.";
    case 0xF0000601:
        return "Too many channels.";
    case 0xF0000700:
        return "Can not add any more.";
    case 0xF0000701:
        return "Spcified index is not exist.";
    default:
        return "";
    }
}

namespace {

// The limit leaves room for the terminating zero: 259 characters pass, 260 do not. The null test
// has to come first, since the other two read the string.
[[nodiscard]] bool UsablePath(const char* path) {
    return path != nullptr && path[0] != '\0' && std::strlen(path) < kEncodePathLimit;
}

} // namespace

EncodeEngine::EncodeEngine() {
    ClearTables();
}

EncodeEngine::~EncodeEngine() {
    if (initialised_) Finalize();
}

// Destroys readers and output without telling the core, which keeps plain pointers to them. It is
// therefore called only from the constructor and from Initialize, when no input has been added
// yet.
void EncodeEngine::ClearTables() {
    for (auto& input : inputs_)
        input.reset();
    input_count_ = 0;
    output_.reset();
    for (InputInfo& info : input_info_)
        info = {};
    pending_command_ = kCommandNone;
    progress_.store(0, std::memory_order_release);
}

std::int32_t EncodeEngine::Initialize() {
    if (initialised_) return kEncodeAlreadyInitialized;
    ClearTables();
    // Set before the parts exist, so that after a failure below Finalize, or the destructor, still
    // tears down what was built. Until then a second Initialize gives kEncodeAlreadyInitialized.
    initialised_ = true;
    detail_.clear();
    lock_a_ = std::make_unique<std::mutex>();
    lock_b_ = std::make_unique<std::mutex>();
    core_ = std::make_unique<EncoderCore>();
    if (core_->Initialize() != kEncodeOk) return kEncodeEngineInitFailed;
    info_ = std::make_unique<EncodeInfo>();
    if (info_->Initialize(kEncodeMaxInputs, kEncodeMaxPhrases, kEncodeMaxAux) != kEncodeOk)
        return kEncodeInfoInitFailed;
    command_event_ = std::make_unique<sondrel::os::Event>(/*initially_set=*/false);
    ClearTables();
    return kEncodeOk;
}

// Takes things down in order of use: the worker first, because it uses the core, the plan and the
// event, and the locks last. The null tests let it run after an Initialize that failed halfway. A
// second call does nothing and gives kEncodeOk.
std::int32_t EncodeEngine::Finalize() {
    if (!initialised_) return kEncodeOk;
    StopWorker();
    if (core_) core_->Reset(); // the chains go before the readers they read
    for (int i = input_count_ - 1; i >= 0; --i)
        inputs_[i].reset();
    input_count_ = 0;
    output_.reset();
    if (info_) info_->Clear();
    command_event_.reset();
    if (info_) info_->Release();
    info_.reset();
    if (core_) core_->Release();
    core_.reset();
    lock_a_.reset();
    lock_b_.reset();
    initialised_ = false;
    return kEncodeOk;
}

// Opens the file once to learn its format, closes it, and gives the path to a reader for the run.
// The reader, the core's entry and the plan's entry must be added together or not at all, since a
// track's index is the same in each.
std::int32_t EncodeEngine::AddInputFile(const char* path) {
    if (!initialised_) return kEncodeNotInitialized;
    if (input_count_ >= kEncodeMaxInputs) return kEncodeCannotAddMore;
    if (!UsablePath(path)) {
        detail_ = "no input path, or one of 260 characters or more";
        return kEncodeUnexpected;
    }
    audio_input::OpenError error;
    // Only the header is read here: the smallest blocks do.
    auto file = audio_input::AudioFile::Open(path, &error, audio_input::FileStream::kMinBlockSize);
    input_open_error_ = error.code;
    if (!file) {
        detail_ = error.message;
        return error.code == audio_input::OpenErrorCode::kUnknownFormat ? kEncodeUnknownFormat
                                                                        : kEncodeCannotOpenFile;
    }
    // Copied out while the file is open; the pipes and the plan entry below are made from this
    // record.
    const InputInfo info{file->SampleRate(), file->Channels(), file->TotalFrames(), file->StatedFrames(),
                         file->SizeWrapped()};
    file.reset();

    auto reader = std::make_unique<AudioFileReader>();
    if (const std::int32_t r = reader->Init(kReaderPipeSize, info.channels); r != kEncodeOk) {
        detail_ = std::string(path) + ": " + GetErrorText(r);
        return r;
    }
    reader->SetPath(path);
    reader->SetExpectedFrames(info.total_samples);
    // The core receives a plain pointer while the reader still belongs to this function.
    if (const std::int32_t r = core_->AddInput(reader.get()); r != kEncodeOk) return r;
    // If the plan refuses the track, the core's newest entry is taken out again before the return
    // destroys the reader it points to.
    if (const std::int32_t r = info_->AddInput({info.channels, info.sample_rate}); r != kEncodeOk) {
        (void)core_->RemoveInput(core_->InputCount() - 1);
        return r;
    }
    // Both tables use the same index, so the count goes up only with the second store.
    input_info_[input_count_] = info;
    inputs_[input_count_++] = std::move(reader);
    return kEncodeOk;
}

std::int32_t EncodeEngine::OpenOutputFile(const char* path) {
    if (!initialised_) return kEncodeNotInitialized;
    if (!UsablePath(path)) {
        detail_ = "no output path, or one of 260 characters or more";
        return kEncodeUnexpected;
    }
    if (output_) return kEncodeAlreadyExists;
    auto output = std::make_unique<JovOutputFile>();
    if (const std::int32_t r = output->Init(kOutputPipeSize, 1); r != kEncodeOk) return r;
    output->SetPath(path);
    // Ownership moves to output_ only once the core has accepted the file. After a refusal output_
    // stays null, and a later call is not turned away with kEncodeAlreadyExists.
    if (const std::int32_t r = core_->SetOutput(output.get()); r != kEncodeOk) return r;
    output_ = std::move(output);
    return kEncodeOk;
}

// The descriptor is taken over even when the call fails: both refusals close it, so the caller
// must not close it again. Before Initialize there is no output, which the first test covers.
std::int32_t EncodeEngine::SetOutputDescriptor(int fd) {
    if (!output_) {
        if (fd >= 0) ::close(fd);
        return kEncodeUnexpected;
    }
    if (IsEncoding()) {
        if (fd >= 0) ::close(fd);
        return kEncodeNowEncoding;
    }
    output_->SetDescriptor(fd);
    return kEncodeOk;
}

const InputInfo* EncodeEngine::GetInputInfo(int index) const {
    if (!initialised_ || index < 0 || index >= input_count_) return nullptr;
    return &input_info_[index];
}

int EncodeEngine::GetInputCount() const {
    return input_count_;
}

// Refused during a run because the encoding threads write these records. The energy is returned as
// a copy, so it does not depend on the core's records afterwards.
std::optional<voq::CodingEnergy> EncodeEngine::GetStreamEnergy(int track, int phrase) const {
    if (!initialised_ || IsEncoding() || WorkerResult() != kEncodeOk || track >= input_count_)
        return std::nullopt;
    const voq::CodingEnergy* energy = core_->StreamEnergy(track, phrase);
    if (energy == nullptr) return std::nullopt;
    return *energy;
}

std::int32_t EncodeEngine::AddPhrase(const PhraseEntry& phrase) {
    if (!initialised_) return kEncodeNotInitialized;
    if (IsEncoding()) return kEncodeNowEncoding; // the worker reads the plan
    return info_->AddPhrase(phrase);
}

std::int32_t EncodeEngine::AddAuxEntry(const AuxEntry& entry) {
    if (!initialised_) return kEncodeNotInitialized;
    if (IsEncoding()) return kEncodeNowEncoding;
    return info_->AddAux(entry);
}

std::int32_t EncodeEngine::SetKeyString(const char* key) {
    if (!initialised_) return kEncodeNotInitialized;
    return core_->SetKeyString(key);
}

std::int32_t EncodeEngine::SetQuality(const EncodeQuality& quality) {
    if (!initialised_) return kEncodeNotInitialized;
    return core_->SetQuality(quality);
}

// As with SetQuality, the test for a running encode is left to the core, which answers
// kEncodeForbidden where AddPhrase gives kEncodeNowEncoding.
std::int32_t EncodeEngine::SetTrackLoop(int track, const PhraseLoop& loop) {
    if (!initialised_) return kEncodeNotInitialized;
    return core_->SetTrackLoop(track, loop);
}

// Without a core the number is dropped, so call this after Initialize; each Initialize makes a new
// core, and the number has to be set again.
void EncodeEngine::SetThreads(int threads) {
    if (core_) core_->SetThreads(threads);
}

std::int32_t EncodeEngine::StartEncoding() {
    if (!initialised_ || IsEncoding() || input_count_ == 0 || !output_ || core_->InputCount() == 0 ||
        !core_->HasOutput() || info_->PhraseCount() == 0) {
        // A refused second start must leave the state of the run in progress alone.
        if (!IsEncoding()) run_state_.store(kRunStopped, std::memory_order_release);
        return kEncodeCannotStart;
    }
    detail_.clear();
    worker_result_.store(kEncodeOk, std::memory_order_release);
    progress_.store(0, std::memory_order_release);
    run_state_.store(kRunRunning, std::memory_order_release);
    core_->SetInfo(info_.get());
    // A failed Start has already stopped the core, so this exit needs no Stop, unlike the two
    // below.
    if (const std::int32_t r = core_->Start(); r != kEncodeOk) {
        detail_ = core_->detail();
        run_state_.store(kRunStopped, std::memory_order_release);
        return r;
    }
    // The worker clears worker_busy_ before it calls the completion callback, so IsEncoding can be
    // false while the thread is still alive.
    if (worker_.still_active()) {
        (void)core_->Stop();
        run_state_.store(kRunStopped, std::memory_order_release);
        return kEncodeThreadExists;
    }
    worker_.join(); // the previous run's thread, which has ended
    {
        std::lock_guard<std::mutex> guard(*lock_b_);
        // A command posted as the previous run ended may still be in the slot; left there, an old
        // stop would end the new run at once.
        pending_command_ = kCommandNone;
        command_event_->reset();
    }
    // The worker is not pinned to one processor here: that would put parallel encodes on one core.
    worker_busy_.store(true, std::memory_order_release);
    // worker_busy_ is set before the thread exists because the worker clears it at its end; set
    // afterwards, it could overwrite that and leave IsEncoding true for good.
    if (!worker_.start([this] { WorkerMain(); })) {
        (void)core_->Stop();
        detail_ = "the encode thread could not be created";
        worker_busy_.store(false, std::memory_order_release);
        run_state_.store(kRunStopped, std::memory_order_release);
        return kEncodeUnexpected;
    }
    return kEncodeOk;
}

// Runs on the worker. Slot and event are cleared under the lock that PostCommand holds to fill
// them, so a command is either taken here whole or leaves the event set for the next turn.
void EncodeEngine::TakeCommand() {
    std::int32_t command;
    {
        std::lock_guard<std::mutex> guard(*lock_b_);
        command_event_->reset();
        command = pending_command_;
        pending_command_ = kCommandNone;
    }
    switch (command) {
    case kCommandStop:
        detail_ = "encoding was stopped before it finished";
        run_state_.store(kRunStopped, std::memory_order_release);
        break;
    case kCommandPause: {
        std::int32_t running = kRunRunning;
        // The exchange succeeds only from running, so a pause cannot turn a stopped run into a
        // paused one; resume likewise acts only on a paused run.
        run_state_.compare_exchange_strong(running, kRunPaused, std::memory_order_acq_rel);
        break;
    }
    case kCommandResume: {
        std::int32_t paused = kRunPaused;
        run_state_.compare_exchange_strong(paused, kRunRunning, std::memory_order_acq_rel);
        break;
    }
    default:
        break;
    }
}

void EncodeEngine::WorkerMain() {
    std::int32_t result = kEncodeOk;
    if (core_->running()) {
        do {
            const std::int32_t state = run_state_.load(std::memory_order_acquire);
            if (state == kRunStopped) {
                result = kEncodeUnexpected;
                break;
            }
            if (state == kRunPaused) {
                // Sleeps until a command is posted. The continue goes to the loop's condition,
                // which still holds, and the new state is then read at the top.
                command_event_->wait();
                TakeCommand();
                continue;
            }
            const bool signalled = command_event_->is_set();
            if (signalled) TakeCommand();
            // After a stop or pause no further pass is made; the next turn acts on the new state.
            // A command that arrives after the event was sampled waits for one pass at most.
            if (!signalled || run_state_.load(std::memory_order_acquire) == kRunRunning) {
                std::lock_guard<std::mutex> guard(*lock_a_);
                result = core_->Pass();
                progress_.store(core_->Progress(), std::memory_order_release);
            }
        } while (result >= 0 && core_->running());
    }
    {
        std::lock_guard<std::mutex> guard(*lock_a_);
        // The output is closed before the run counts as over, so that a close that fails
        // is the run's failure and the caller finds the whole file on disk.
        const std::int32_t closed = core_->Stop();
        // The first failure is kept: a close that fails counts only if the passes went well.
        if (result == kEncodeOk && closed != kEncodeOk) result = closed;
        // The text that a stop command has set is not replaced by the core's.
        if (result != kEncodeOk && detail_.empty()) detail_ = core_->detail();
    }
    // The result is stored before the two flags IsEncoding reads, so a caller that sees it turn
    // false also sees this run's result.
    worker_result_.store(result, std::memory_order_release);
    run_state_.store(kRunStopped, std::memory_order_release);
    worker_busy_.store(false, std::memory_order_release);
    if (completion_ != nullptr) completion_(completion_user_, result);
}

// There is one slot, not a queue: a pause followed by a stop before the worker looks leaves only
// the stop.
std::int32_t EncodeEngine::PostCommand(std::int32_t command) {
    if (!initialised_) return kEncodeNotInitialized;
    std::lock_guard<std::mutex> guard(*lock_b_);
    pending_command_ = command;
    command_event_->set();
    return kEncodeOk;
}

// The worker reads both fields without a lock when it ends, so set them while no worker runs.
void EncodeEngine::SetCompletionCallback(EncodeCompletion callback, void* user) {
    completion_ = callback;
    completion_user_ = user;
}

// A thread that has already ended still has to be joined, but needs no command. Otherwise the join
// waits for the current pass and for the output to be closed.
void EncodeEngine::StopWorker() {
    if (!worker_.joinable()) return;
    if (worker_.still_active()) (void)PostCommand(kCommandStop);
    worker_.join();
}

} // namespace engine
