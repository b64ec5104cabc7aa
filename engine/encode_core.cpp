#include "engine/encode_core.h"

#include "engine/encode_info.h"
#include "engine/mux_plan.h"
#include "jov/jov_mux.h"
#include "platform/os/debug_output.h"
#include "runtime/error_chain.h"
#include "runtime/file_system.h"
#include "runtime/player.h"
#include "voq/voq_encoder.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <tuple>

namespace engine {

void EncodeLibraryError(void* object, const char* text) {
    if (!sondrel::os::debug_output_enabled()) return;
    char line[512];
    const auto value = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu);
    const int n = std::snprintf(line, sizeof line, "Library Error: obj=0x%08x msg=%s\n", value,
                                text != nullptr ? text : "");
    if (n > 0) sondrel::os::debug_output({line, std::min(static_cast<std::size_t>(n), sizeof line - 1)});
}

EncoderCore::~EncoderCore() {
    Release();
}

std::int32_t EncoderCore::Initialize() {
    if (initialised_) return kEncodeAlreadyInitialized;
    Reset();
    initialised_ = true;
    SetupFileSystem(nullptr);
    voqt_Init();
    VOQQLE_Init();
    JOVQLE_Init();
    voqt_SetErrorHandler(EncodeLibraryError, nullptr);
    modules_started_ = true;
    return kEncodeOk;
}

void EncoderCore::Release() {
    if (!initialised_) return;
    (void)Stop();
    Reset();
    if (modules_started_) {
        JOVQLE_Finish();
        VOQQLE_Finish();
        voqt_Finish();
        ShutdownFileSystem();
        // The handler leaves with the engine: later texts go nowhere, as before start-up.
        NUVERR_SetSink(nullptr, nullptr);
        modules_started_ = false;
    }
    initialised_ = false;
}

void EncoderCore::Reset() {
    (void)Stop();
    RemoveAllInputs();
    output_ = nullptr;
    info_ = nullptr;
    key_.clear();
    detail_.clear();
}

std::int32_t EncoderCore::AddInput(AudioFileReader* reader) {
    if (running()) return kEncodeForbidden;
    if (input_count_ >= kEncodeMaxInputs) return kEncodeCannotAddMore;
    inputs_[input_count_++] = reader;
    return kEncodeOk;
}

std::int32_t EncoderCore::RemoveInput(int index) {
    if (running()) return kEncodeForbidden;
    if (index < 0 || index >= input_count_) return kCoreNoSuchIndex;
    std::copy(inputs_ + index + 1, inputs_ + input_count_, inputs_ + index);
    inputs_[--input_count_] = nullptr;
    return kEncodeOk;
}

void EncoderCore::RemoveAllInputs() {
    while (input_count_ > 0)
        (void)RemoveInput(input_count_ - 1);
}

std::int32_t EncoderCore::SetOutput(JovOutputFile* output) {
    if (running()) return kEncodeForbidden;
    output_ = output;
    return kEncodeOk;
}

std::int32_t EncoderCore::SetKeyString(const char* key) {
    const std::size_t length = key != nullptr ? std::char_traits<char>::length(key) : 0;
    if (length < kEncodeKeyMin) return kCoreKeyTooShort;
    if (length > kEncodeKeyMax) return kCoreKeyTooLong;
    if (running()) return kEncodeForbidden;
    key_.assign(key, length);
    return kEncodeOk;
}

std::int32_t EncoderCore::Fail(std::int32_t code, std::string detail) {
    if (!detail.empty()) detail_ = std::move(detail);
    return code;
}

std::int32_t EncoderCore::Start() {
    if (!initialised_) return kEncodeNotInitialized;
    if (running()) return kCoreNowEncoding;
    if (info_ == nullptr || input_count_ == 0 || output_ == nullptr || info_->PhraseCount() == 0 ||
        info_->InputCount() != input_count_) {
        return kEncodeCannotStart;
    }
    detail_.clear();
    idle_passes_ = 0;
    running_.store(true, std::memory_order_release);
    std::int32_t r = StartTracks();
    if (r == kEncodeOk) r = OpenOutput();
    if (r == kEncodeOk) r = StartMux();
    if (r != kEncodeOk) {
        const std::string why = detail_;
        (void)Stop();
        detail_ = why;
    }
    return r;
}

std::int32_t EncoderCore::StartTracks() {
    track_count_ = input_count_;
    // All inputs are read side by side: their read-ahead shares one budget.
    const std::size_t read_block =
        audio_input::FileStream::BlockSizeWithin(kReadAheadBudget / static_cast<std::size_t>(track_count_));
    for (int i = 0; i < track_count_; ++i)
        inputs_[i]->SetReadBlockSize(read_block);
    for (int i = 0; i < track_count_; ++i) {
        tracks_[i].reset(new (std::nothrow) TrackEncoder);
        if (!tracks_[i]) return kEncodeNoMemory;
        if (const std::int32_t r = tracks_[i]->Init(kTrackPipeSize, inputs_[i]->PipeCount()); r != kEncodeOk)
            return r;
    }
    for (int i = 0; i < track_count_; ++i) {
        if (const std::int32_t r = StartTrack(i); r != kEncodeOk) return r;
    }
    return kEncodeOk;
}

std::int32_t EncoderCore::StartTrack(int i) {
    AudioFileReader* reader = inputs_[i];
    TrackEncoder& track = *tracks_[i];
    // A run before this one may have left samples in the reader's pipes.
    for (int c = 0; c < reader->PipeCount(); ++c) {
        QL_Reset(reader->GetPipe(c));
        track.SetInput(c, reader->GetPipe(c));
    }
    (void)track.SetSource(0, reader);
    track_pipes_[i] = track.GetPipe(0);
    std::int32_t r = track.Open();
    if (r != kEncodeOk) {
        detail_ = track.detail();
        return r;
    }
    track.SetKeyString(&key_);
    phrase_index_[i] = 0;
    const PlanInput& input = *info_->GetInput(i);
    r = track.Arm(info_->GetPhrase(0)->samples, static_cast<std::uint32_t>(input.sample_rate),
                  input.channels);
    if (r != kEncodeOk) detail_ = reader->path() + ": " + track.detail();
    return r;
}

std::int32_t EncoderCore::OpenOutput() {
    std::int32_t r = output_->FitTracks(*info_);
    if (r == kEncodeOk) {
        QL_Reset(output_->GetPipe(0));
        r = output_->Open();
    }
    if (r != kEncodeOk) detail_ = output_->detail();
    return r;
}

std::int32_t EncoderCore::StartMux() {
    mux_ = CreateMux(info_->ToMuxPlan(), track_pipes_, output_->GetPipe(0));
    if (mux_ == nullptr)
        return Fail(kCoreMuxCreateFailed, output_->path() + ": no multiplexer context is free");
    JOVQLE_Start(mux_);
    return kEncodeOk;
}

std::int32_t EncoderCore::Pass() {
    if (!running()) return kEncodeOk;
    const int phrase_count = info_->PhraseCount();
    bool moved = false;

    // Tracks that finished their phrase move on to the next one.
    int done = 0;
    for (int i = 0; i < track_count_; ++i) {
        TrackEncoder& track = *tracks_[i];
        if (track.State() != VOQQLE_STATE_FINISHED) continue;
        if (phrase_index_[i] + 1 < phrase_count) {
            const PhraseEntry& phrase = *info_->GetPhrase(++phrase_index_[i]);
            const PlanInput& input = *info_->GetInput(i);
            if (track.Arm(phrase.samples, static_cast<std::uint32_t>(input.sample_rate), input.channels) !=
                kEncodeOk) {
                return Fail(kEncodeUnexpected, inputs_[i]->path() + ": " + track.detail());
            }
            moved = true;
        } else {
            ++done;
        }
    }
    if (done == track_count_ && JOVQLE_GetStat(mux_) == JOVQLE_STAT_FINISHED && output_->DataBytes(0) == 0) {
        running_.store(false, std::memory_order_release);
        return kEncodeOk;
    }

    for (int i = 0; i < track_count_; ++i) {
        TrackEncoder& track = *tracks_[i];
        const std::int64_t frames = inputs_[i]->frames_read();
        if (const std::int32_t r = track.Pump(0); r < 0) return Fail(r, track.detail());
        const int state = track.State();
        const std::int64_t position = VOQQLE_GetPosition(track.handle());
        const std::int64_t written = VOQQLE_GetBytesWritten(track.handle());
        track.Execute();
        moved = moved || frames != inputs_[i]->frames_read() || state != track.State() ||
                position != VOQQLE_GetPosition(track.handle()) ||
                written != VOQQLE_GetBytesWritten(track.handle());
    }

    // The multiplexer's own fields, and what it has taken from the track pipes (it may
    // scan over or drop bytes without writing anything).
    const auto mux_mark = [this] {
        // Unsigned: with many tracks the mix wraps, which signed arithmetic must not.
        std::uint64_t taken = 0;
        for (int i = 0; i < track_count_; ++i)
            taken = taken * 131 + static_cast<std::uint64_t>(tracks_[i]->DataBytes(0));
        return std::tuple(mux_->state, mux_->step, mux_->bytes_written, mux_->unit_number, mux_->phrase_index,
                          taken);
    };
    const auto mux_before = mux_mark();
    JOVQLE_ExecServer();
    moved = moved || mux_before != mux_mark();

    const std::int64_t out_before = output_->bytes_written();
    if (const std::int32_t r = output_->Drain(0); r < 0) return Fail(r, output_->detail());
    moved = moved || out_before != output_->bytes_written();

    idle_passes_ = moved ? 0 : idle_passes_ + 1;
    if (idle_passes_ >= kStalledPasses) {
        return Fail(kEncodeUnexpected, output_->path() + ": encoding stopped making progress in phrase " +
                                           std::to_string(mux_->phrase_index + 1));
    }
    return kEncodeOk;
}

std::int32_t EncoderCore::Stop() {
    std::int32_t result = kEncodeOk;
    if (mux_ != nullptr) {
        JOVQLE_Stop(mux_);
        JOVQLE_Destroy(mux_);
        mux_ = nullptr;
    }
    if (output_ != nullptr && output_->opened()) {
        result = output_->Close();
        if (result != kEncodeOk) detail_ = output_->detail();
    }
    for (int i = 0; i < kEncodeMaxInputs; ++i) {
        if (tracks_[i]) {
            tracks_[i]->Close();
            tracks_[i]->ClearSource(0);
            tracks_[i].reset();
        }
        track_pipes_[i] = nullptr;
    }
    track_count_ = 0;
    running_.store(false, std::memory_order_release);
    return result;
}

std::int32_t ProgressPercent(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
}

std::int32_t EncoderCore::Progress() const {
    if (mux_ == nullptr) return 0;
    return ProgressPercent(JOVQLE_GetDoneSamples(mux_), JOVQLE_GetTotalSamples(mux_));
}

} // namespace engine
