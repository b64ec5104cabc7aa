/*
 * Encodes a set of audio inputs as tracks made of phrases, multiplexes them and writes one output
 * file. Samples go from a reader through pipes to a track encoder, whose coded bytes the
 * multiplexer interleaves into the output's pipe, from which they are drained to the file.
 * Initialize comes first, then the settings, which are refused during a run, then Start. The
 * caller repeats Pass until running() turns false or an error comes back, and ends with Stop. A
 * pass works on one thread, with a pool thread per track, or with several lanes per track that
 * code different phrases at once and are joined again in phrase order.
 */
#include "engine/encode_core.h"

#include "engine/encode_info.h"
#include "jov/jov_mux.h"
#include "jov/mux_plan.h"
#include "platform/os/debug_output.h"
#include "platform/os/task_pool.h"
#include "runtime/error_chain.h"
#include "runtime/file_system.h"
#include "runtime/player.h"
#include "voq/voq_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace engine {

// Prints the low 32 bits of the object's address, so on a 64-bit system the value identifies an
// object but is not its full address. A null text prints as empty.
void EncodeLibraryError(void* object, const char* text) {
    if (!sondrel::os::debug_output_enabled()) return;
    char line[512];
    const auto value = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu);
    const int n = std::snprintf(line, sizeof line, "Library Error: obj=0x%08x msg=%s\n", value,
                                text != nullptr ? text : "");
    // snprintf returns the length the whole text would have had, which can exceed the buffer. The
    // cap of 511 keeps the length inside what was written and leaves out the terminating zero.
    if (n > 0) sondrel::os::debug_output({line, std::min(static_cast<std::size_t>(n), sizeof line - 1)});
}

EncoderCore::EncoderCore() = default;

EncoderCore::~EncoderCore() {
    Release();
}

// Settings made before this call are lost, because Reset clears inputs, output, key, quality and
// loops. A second call without Release in between changes nothing and reports that the core is
// already initialized.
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

// Undoes Initialize in reverse: the run and the settings go first, while the libraries that the
// encoders and the multiplexer rely on are still up, then the modules in the opposite order of
// their start. Does nothing on a core that is not initialized, so the destructor may follow an
// explicit call.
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

// Stop has to come first: it closes the file through output_, which is cleared below, and
// RemoveInput refuses to work while a run is on. The thread count is left as it was.
void EncoderCore::Reset() {
    (void)Stop();
    RemoveAllInputs();
    output_ = nullptr;
    info_ = nullptr;
    key_.clear();
    quality_ = {};
    for (std::optional<PhraseLoop>& loop : loops_)
        loop.reset();
    detail_.clear();
}

// Keeps the bare pointer without taking ownership, so the reader has to outlive its place in the
// list. The position in the list is the track number used by the other methods.
std::int32_t EncoderCore::AddInput(AudioFileReader* reader) {
    if (running()) return kEncodeForbidden;
    if (input_count_ >= kEncodeMaxInputs) return kEncodeCannotAddMore;
    inputs_[input_count_++] = reader;
    return kEncodeOk;
}

std::int32_t EncoderCore::RemoveInput(int index) {
    if (running()) return kEncodeForbidden;
    if (index < 0 || index >= input_count_) return kCoreNoSuchIndex;
    // Closes the gap so that the inputs stay contiguous: with three inputs, removing index 0 moves
    // 1 and 2 down to 0 and 1, and slot 2 becomes null. Later inputs thereby change their track
    // number.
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

// A null key counts as length 0. The length is tested before the running state, so a key of bad
// length reports its length error even during a run. The encoders are given a pointer to key_
// itself, which is why it must not change while they work.
std::int32_t EncoderCore::SetKeyString(const char* key) {
    const std::size_t length = key != nullptr ? std::char_traits<char>::length(key) : 0;
    if (length < kEncodeKeyMin) return kCoreKeyTooShort;
    if (length > kEncodeKeyMax) return kCoreKeyTooLong;
    if (running()) return kEncodeForbidden;
    key_.assign(key, length);
    return kEncodeOk;
}

std::int32_t EncoderCore::SetQuality(const EncodeQuality& quality) {
    if (running()) return kEncodeForbidden;
    quality_ = quality;
    return kEncodeOk;
}

// The track is checked against the maximum, not against the inputs added so far, so a loop may be
// set before its input. The phrase number is not checked here: a loop whose phrase does not occur
// is simply not applied by ArmPhrase. An empty range, start equal to end, is refused.
std::int32_t EncoderCore::SetTrackLoop(int track, const PhraseLoop& loop) {
    if (running()) return kEncodeForbidden;
    if (track < 0 || track >= kEncodeMaxInputs) return kCoreNoSuchIndex;
    if (loop.start >= loop.end) return kEncodeUnexpected;
    loops_[track] = loop;
    return kEncodeOk;
}

// Prepares an encoder for phrase p of track i, taking the length from the phrase and the rate and
// channels from the plan. A track holds at most one loop, and it is passed on just for the phrase
// it names; other phrases get null.
std::int32_t EncoderCore::ArmPhrase(TrackEncoder& encoder, int i, int p) const {
    const PlanInput& input = *info_->GetInput(i);
    const std::optional<PhraseLoop>& loop = loops_[i];
    return encoder.Arm(info_->GetPhrase(p)->samples, static_cast<std::uint32_t>(input.sample_rate),
                       input.channels, StreamCutoff(i, p), loop && loop->phrase == p ? &*loop : nullptr);
}

// An empty result means that no cutoff was chosen and the encoder is left to its default. The
// automatic choice reads the table that StartTracks filled for this run and falls back to the
// default constant for a phrase beyond its end.
std::optional<std::uint16_t> EncoderCore::StreamCutoff(int i, int p) const {
    switch (quality_.cutoff_choice) {
    case CutoffChoice::kDefault:
        return std::nullopt;
    case CutoffChoice::kFixed:
        return quality_.cutoff;
    case CutoffChoice::kAuto:
        break;
    }
    const std::vector<std::uint16_t>& cutoffs = stream_cutoffs_[i];
    return static_cast<std::size_t>(p) < cutoffs.size() ? cutoffs[static_cast<std::size_t>(p)]
                                                        : voq::kDefaultCutoff;
}

// Must be called before the encoder is armed again, while its handle still belongs to phrase p.
// StartTracks sizes the vectors before any encoding thread runs and each stream has its own
// element, so threads write here without a lock. A repeated call for a finished stream stores the
// value again.
void EncoderCore::KeepEnergy(int i, int p, const TrackEncoder& encoder) {
    stream_energy_[i][static_cast<std::size_t>(p)] = VOQQLE_GetEnergy(encoder.handle());
}

// Returns null when measuring is off or the stream does not exist. The pointer leads into a vector
// that the next Start refills, so it must not be kept across runs. A phrase that has not finished
// yet shows a zero-initialized entry.
const voq::CodingEnergy* EncoderCore::StreamEnergy(int track, int phrase) const {
    if (!quality_.measure || track < 0 || track >= kEncodeMaxInputs || phrase < 0) return nullptr;
    const std::vector<voq::CodingEnergy>& streams = stream_energy_[track];
    return static_cast<std::size_t>(phrase) < streams.size() ? &streams[static_cast<std::size_t>(phrase)]
                                                             : nullptr;
}

// An empty detail leaves the earlier text in place, so a caller can pass on a code whose
// explanation was already stored.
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
    // Threads go to the tracks first; what is left gives each track lanes for its phrases.
    const int wanted = threads_ > 0 ? threads_ : sondrel::os::ProcessorCount();
    // With 8 threads, 2 inputs and 3 phrases, 8 / 2 is above 1, so the lanes are the least of 8, 3
    // and kMaxLanes / 2; if that is 3, the run uses min(8, 6) = 6 threads. More lanes than phrases
    // would leave some without work, and StartLane relies on lane l having a phrase l.
    lanes_per_track_ =
        wanted / input_count_ > 1
            ? std::min({2 * wanted / input_count_, info_->PhraseCount(), kMaxLanes / input_count_})
            : 1;
    // kMaxLanes / input_count_ may round down to 0, and a track needs at least one lane.
    lanes_per_track_ = std::max(lanes_per_track_, 1);
    const int threads = std::min(wanted, input_count_ * lanes_per_track_);
    // The pool's threads encode; the worker multiplexes beside them.
    if (threads > 1 && (!pool_ || pool_->Threads() != threads + 1))
        pool_.reset(new (std::nothrow) sondrel::os::TaskPool(threads + 1));
    if (threads <= 1) pool_.reset();
    // Applies when several threads are allowed but the input offers work for one, such as a single
    // input with a single phrase. The high-quality search then shares its work between two threads
    // inside the encoder instead.
    const bool channels_beside = threads <= 1 && wanted > 1 && quality_.high;
    if (channels_beside && !channel_pool_) channel_pool_.reset(new (std::nothrow) sondrel::os::TaskPool(2));
    if (!channels_beside) channel_pool_.reset();
    // Set before the tracks are prepared, so that the setters already refuse changes to what
    // StartTracks reads. Stop clears it again if a step below fails.
    running_.store(true, std::memory_order_release);
    std::int32_t r = StartTracks();
    if (r == kEncodeOk) r = OpenOutput();
    if (r == kEncodeOk) r = StartMux();
    if (r != kEncodeOk) {
        // Stop may overwrite detail_ with an error from closing the output, so the text of the
        // first failure is saved and put back.
        const std::string why = detail_;
        (void)Stop();
        detail_ = why;
    }
    return r;
}

// Builds the encoders, starts each on phrase 0 and, if lanes are used, adds the further lanes.
// After an error the half-built state stays as it is, and Start clears it through Stop.
std::int32_t EncoderCore::StartTracks() {
    // The run works with this copy of the input count; Stop sets it back to 0.
    track_count_ = input_count_;
    // All inputs are read side by side: their read-ahead shares one budget.
    const std::size_t read_block =
        audio_input::FileStream::BlockSizeWithin(kReadAheadBudget / static_cast<std::size_t>(track_count_));
    for (int i = 0; i < track_count_; ++i)
        inputs_[i]->SetReadBlockSize(read_block);
    // The trials of the cutoff choice run on every thread the run may take.
    std::unique_ptr<sondrel::os::TaskPool> search_pool;
    const int wanted = threads_ > 0 ? threads_ : sondrel::os::ProcessorCount();
    if (quality_.cutoff_choice == CutoffChoice::kAuto && wanted > 1)
        search_pool.reset(new (std::nothrow) sondrel::os::TaskPool(wanted));
    for (int i = 0; i < track_count_; ++i) {
        stream_energy_[i].assign(static_cast<std::size_t>(info_->PhraseCount()), voq::CodingEnergy{});
        if (quality_.cutoff_choice == CutoffChoice::kAuto) {
            // Every stream's cutoff is in its header, written before its first frame: one
            // pass over the input first.
            if (std::string why =
                    ChooseStreamCutoffs(inputs_[i]->path(), *info_, stream_cutoffs_[i], search_pool.get());
                !why.empty())
                return Fail(kReaderCannotOpen, std::move(why));
        }
        tracks_[i].reset(new (std::nothrow) TrackEncoder);
        if (!tracks_[i]) return kEncodeNoMemory;
        tracks_[i]->SetHighQuality(quality_.high, quality_.wide);
        tracks_[i]->SetMeasure(quality_.measure);
        if (channel_pool_) tracks_[i]->SetChannelRunner(sondrel::os::TaskPool::RunPair, channel_pool_.get());
        const std::int32_t pipe = UsesLanes() ? LanePipeSize(i) : pool_ ? kPoolTrackPipeSize : kTrackPipeSize;
        if (const std::int32_t r = tracks_[i]->Init(pipe, inputs_[i]->PipeCount()); r != kEncodeOk) return r;
    }
    for (int i = 0; i < track_count_; ++i) {
        if (const std::int32_t r = StartTrack(i); r != kEncodeOk) return r;
    }
    return UsesLanes() ? StartLanes() : kEncodeOk;
}

// Used for the pipe of a lane's encoder and, in RunLane, as the number of bytes a lane gives in
// one turn.
std::int32_t EncoderCore::LanePipeSize(int i) const {
    // A lane's pipe holds a whole phrase's stream where it can, so that a lane ahead of the
    // multiplexer need not wait; all lanes together stay within a fixed budget.
    std::int64_t longest = 0;
    for (int p = 0; p < info_->PhraseCount(); ++p)
        longest = std::max<std::int64_t>(longest, info_->GetPhrase(p)->samples);
    // Counts 18 bytes per channel for every started group of 32 samples: 100 samples in 2 channels
    // make 4 groups, so 4 * 18 * 2 = 144 bytes, plus the mirror.
    const std::int64_t stream = (longest + 31) / 32 * 18 * inputs_[i]->PipeCount() + kPipeMirror;
    const std::int64_t budget = kLanePipeBudget / (track_count_ * lanes_per_track_);
    const std::int64_t page = static_cast<std::int64_t>(kPipeAlignment);
    // The lower bound takes precedence over the budget, so many lanes cannot shrink a pipe below
    // kTrackPipeSize. Rounding up to the alignment follows the clamp.
    const std::int64_t bytes =
        std::clamp<std::int64_t>(std::min(stream, budget), kTrackPipeSize, kLanePipeMax);
    return static_cast<std::int32_t>((bytes + page - 1) / page * page);
}

// Needs StartTrack to have run for every track, since the first lane takes over that encoder
// already armed. phrase_start_ holds running sums: phrases of 100, 50 and 70 samples start at 0,
// 100 and 150.
std::int32_t EncoderCore::StartLanes() {
    phrase_start_.assign(static_cast<std::size_t>(info_->PhraseCount()), 0);
    for (int p = 1; p < info_->PhraseCount(); ++p)
        phrase_start_[static_cast<std::size_t>(p)] =
            phrase_start_[static_cast<std::size_t>(p - 1)] + info_->GetPhrase(p - 1)->samples;
    lane_count_ = track_count_ * lanes_per_track_;
    lanes_.reset(new (std::nothrow) Lane[static_cast<std::size_t>(lane_count_)]);
    if (!lanes_) {
        lane_count_ = 0;
        return kEncodeNoMemory;
    }
    for (int i = 0; i < track_count_; ++i) {
        joined_[i].reset(new (std::nothrow) StreamNode);
        if (!joined_[i]) return kEncodeNoMemory;
        if (const std::int32_t r = joined_[i]->Init(kTrackPipeSize, 1); r != kEncodeOk) return r;
        // Replaces the encoder's own pipe that StartTrack entered here. The multiplexer is created
        // afterwards and so reads the joined stream, in which Sequence puts the phrases in order.
        track_pipes_[i] = joined_[i]->GetPipe(0);
        next_phrase_[i].store(0, std::memory_order_relaxed);
        for (int l = 0; l < lanes_per_track_; ++l) {
            Lane& lane = lanes_[static_cast<std::size_t>(i * lanes_per_track_ + l)];
            lane.track = i;
            if (const std::int32_t r = StartLane(lane, l); r != kEncodeOk) {
                detail_ = lane.detail;
                return r;
            }
        }
    }
    return kEncodeOk;
}

// Lanes after the first own a reader and an encoder, because each reads the same file at a
// different position. They get the same settings as the track's own encoder, as their streams end
// up in one track.
std::int32_t EncoderCore::StartLane(Lane& lane, int l) {
    const int i = lane.track;
    if (l == 0) {
        // The first lane is the track's own reader and encoder, armed for phrase 0.
        lane.reader = inputs_[i];
        lane.encoder = tracks_[i].get();
        lane.phrase = 0;
        lane.armed.store(0, std::memory_order_release);
        return kEncodeOk;
    }
    lane.own_reader.reset(new (std::nothrow) AudioFileReader);
    lane.own_encoder.reset(new (std::nothrow) TrackEncoder);
    if (!lane.own_reader || !lane.own_encoder) return kEncodeNoMemory;
    lane.reader = lane.own_reader.get();
    lane.encoder = lane.own_encoder.get();
    lane.encoder->SetHighQuality(quality_.high, quality_.wide);
    lane.encoder->SetMeasure(quality_.measure);
    const int channels = inputs_[i]->PipeCount();
    std::int32_t r = lane.reader->Init(kReaderPipeSize, channels);
    if (r == kEncodeOk) r = lane.encoder->Init(LanePipeSize(i), channels);
    if (r != kEncodeOk) return r;
    lane.reader->SetPath(inputs_[i]->path());
    lane.reader->SetReadBlockSize(audio_input::FileStream::BlockSizeWithin(
        kReadAheadBudget / static_cast<std::size_t>(track_count_ * lanes_per_track_)));
    for (int c = 0; c < channels; ++c)
        lane.encoder->SetInput(c, lane.reader->GetPipe(c));
    (void)lane.encoder->SetSource(0, lane.reader);
    r = lane.encoder->Open();
    if (r != kEncodeOk) {
        lane.detail = lane.encoder->detail();
        return r;
    }
    lane.encoder->SetKeyString(&key_);
    // Armed by its first pass, so that a phrase that cannot be encoded fails the run on
    // the worker, as it does on one thread.
    lane.first = l;
    // A negative phrase tells RunLane that the lane still has to be armed, with lane.first.
    lane.phrase = -1;
    return kEncodeOk;
}

// The reader is moved to the phrase's first sample before the encoder is armed. Errors go to the
// lane's own text, since other lanes run at the same time; LanePass copies it once they are done.
std::int32_t EncoderCore::ArmLane(Lane& lane, int phrase) {
    const int i = lane.track;
    std::int32_t r = lane.reader->SeekFrame(phrase_start_[static_cast<std::size_t>(phrase)]);
    if (r != kEncodeOk) {
        lane.detail = lane.reader->detail();
        return r;
    }
    r = ArmPhrase(*lane.encoder, i, phrase);
    if (r != kEncodeOk) {
        lane.detail = inputs_[i]->path() + ": " + lane.encoder->detail();
        return r;
    }
    lane.phrase = phrase;
    // Published last, so that when Sequence sees this number the encoder already belongs to the
    // new phrase.
    lane.armed.store(phrase, std::memory_order_release);
    return kEncodeOk;
}

// Codes until the lane has given its share of bytes, can get no further, or waits for the
// sequencer. A lane steps through the phrases by the lane count: with 3 lanes and 8 phrases, lane
// 1 codes 1, 4 and 7.
EncoderCore::TrackStep EncoderCore::RunLane(Lane& lane) {
    TrackStep run;
    TrackEncoder& encoder = *lane.encoder;
    if (lane.phrase < 0) {
        if ((run.result = ArmLane(lane, lane.first)) != kEncodeOk) return run;
        run.moved = true;
    }
    const std::int64_t share = LanePipeSize(lane.track);
    for (;;) {
        if (encoder.State() == VOQQLE_STATE_FINISHED) {
            KeepEnergy(lane.track, lane.phrase, encoder);
            // Arming the next phrase before Sequence is through with this one would change
            // lane.armed, and Sequence would stop there with the rest of the phrase still in the
            // pipe.
            lane.finished.store(lane.phrase, std::memory_order_release);
            // Its phrase is handed over only when the sequencer has taken all of it.
            if (next_phrase_[lane.track].load(std::memory_order_acquire) <= lane.phrase) return run;
            const int next = lane.phrase + lanes_per_track_;
            if (next >= info_->PhraseCount()) {
                run.done = true;
                return run;
            }
            if ((run.result = ArmLane(lane, next)) != kEncodeOk) return run;
            run.moved = true;
            continue;
        }
        if (run.bytes >= share) return run;
        const TrackStep step = Advance(*lane.reader, encoder, lane.detail);
        if (step.result != kEncodeOk) {
            run.result = step.result;
            return run;
        }
        if (!step.moved) return run;
        run.bytes += step.bytes;
        run.moved = true;
        PartMoved();
    }
}

// Copies coded bytes from the lanes' pipes into the track's joined pipe, strictly in phrase order.
// Phrase p is found in lane p % lanes_per_track_, as RunLane hands them out. Stops at the first
// phrase that is not armed or not completely taken, and returns whether anything moved.
bool EncoderCore::Sequence(int track) {
    bool moved = false;
    QlPipe* to = joined_[track]->GetPipe(0);
    // Only this thread moves the track's next phrase on.
    for (int p = next_phrase_[track].load(std::memory_order_relaxed); p < info_->PhraseCount(); ++p) {
        Lane& lane = lanes_[static_cast<std::size_t>(track * lanes_per_track_ + p % lanes_per_track_)];
        if (lane.armed.load(std::memory_order_acquire) != p) return moved; // still on an earlier phrase
        // Read before the pipe: once it says whole, every byte of the stream is in the pipe.
        const bool whole = lane.finished.load(std::memory_order_acquire) == p;
        QlPipe* from = lane.encoder->GetPipe(0);
        for (;;) {
            // As much as both rings hand out in one piece: every pipe operation takes the lock
            // that all the encoding threads take too.
            QlChunk in = QL_TakeChunk(from, QL_LANE_DATA, QL_LaneBytes(to, QL_LANE_FREE));
            if (QL_IsEmpty(in)) break;
            QlChunk out = QL_TakeChunk(to, QL_LANE_FREE, in.len);
            // The free piece can be shorter where the target ring wraps. With 3000 bytes taken and
            // 1000 free in one piece, the last 2000 go back to the source as data and the next
            // turn of the loop fetches them again.
            if (out.len < in.len) {
                QlChunk rest{in.ptr + out.len, in.len - out.len};
                QL_ReturnChunk(from, QL_LANE_DATA, rest);
                in.len = out.len;
            }
            std::memcpy(out.ptr, in.ptr, static_cast<std::size_t>(out.len));
            QL_AppendChunk(from, QL_LANE_FREE, in);
            QL_AppendChunk(to, QL_LANE_DATA, out);
            moved = true;
        }
        // The inner loop also ends when the target is full, so an ended stream alone is not
        // enough: the source has to be empty too before the lane may reuse its encoder.
        if (!whole || QL_LaneBytes(from, QL_LANE_DATA) > 0) return moved;
        next_phrase_[track].store(p + 1, std::memory_order_release);
        moved = true;
    }
    return moved;
}

// Counts the move before looking at mux_waits_, while MuxBeside sets mux_waits_ before it looks at
// the count. At least one side thus sees the other, and the multiplexer cannot sleep through a
// move.
void EncoderCore::PartMoved() {
    moves_.fetch_add(1);
    if (mux_waits_.load()) {
        // MuxBeside holds this lock from before it sets the flag until it sleeps, so the wake-up
        // cannot fall between its test and its sleep.
        std::lock_guard<std::mutex> guard(moves_lock_);
        moves_wake_.notify_one();
    }
}

// Multiplexes while the parts encode, and sleeps when there is nothing to take until one of them
// reports a move. If the parts have ended and nothing has moved yet, it still drains once, so that
// bytes left in the pipes count as progress.
std::int32_t EncoderCore::MuxBeside(bool* moved) {
    for (;;) {
        // In this order: a part that ends after `ended` was read has counted a move since `seen`.
        const std::uint64_t seen = moves_.load();
        const bool ended = parts_left_.load() == 0;
        if (ended && *moved) return kEncodeOk;
        bool round = false;
        if (const std::int32_t r = DrainMux(&round); r != kEncodeOk) return r;
        *moved = *moved || round;
        if (ended) return kEncodeOk;
        if (round) continue;
        std::unique_lock<std::mutex> guard(moves_lock_);
        mux_waits_.store(true);
        moves_wake_.wait(guard, [&] { return moves_.load() != seen; });
        mux_waits_.store(false);
    }
}

// Runs n parts on the pool with the multiplexer beside them. The multiplexer's result comes back
// as the return value; the parts leave theirs in their own records for the caller to read
// afterwards.
template <typename Part> std::int32_t EncoderCore::PoolPass(int n, Part& part, bool* moved) {
    parts_left_.store(n);
    auto counted = [&](int i) {
        part(i);
        // The count goes down before the move is reported. The other way round, the multiplexer
        // could wake, still see a part running and sleep again with no further wake-up to come.
        parts_left_.fetch_sub(1);
        PartMoved();
    };
    std::int32_t muxed = kEncodeOk;
    auto beside = [&] { muxed = MuxBeside(moved); };
    pool_->ForEachBeside(n, counted, beside);
    return muxed;
}

// Gives every lane one turn. A lane is run by a single part, so its fields other than the atomics
// need no lock.
std::int32_t EncoderCore::LanePass() {
    auto run = [this](int n) {
        lanes_[static_cast<std::size_t>(n)].step = RunLane(lanes_[static_cast<std::size_t>(n)]);
    };
    bool moved = false;
    const std::int32_t muxed = PoolPass(lane_count_, run, &moved);
    for (int n = 0; n < lane_count_; ++n) {
        const Lane& lane = lanes_[static_cast<std::size_t>(n)];
        // The lanes' errors are looked at before the multiplexer's, and the lowest lane's error is
        // the one reported.
        if (lane.step.result != kEncodeOk) return Fail(lane.step.result, lane.detail);
        moved = moved || lane.step.moved;
    }
    if (muxed != kEncodeOk) return muxed;
    bool done = true;
    for (int i = 0; i < track_count_; ++i)
        done = done && next_phrase_[i].load(std::memory_order_relaxed) == info_->PhraseCount();
    // The end needs all three: every phrase sequenced, the multiplexer finished and the output
    // pipe written out. The file is still open then; Stop closes it and destroys the multiplexer.
    if (done && JOVQLE_GetStat(mux_) == JOVQLE_STAT_FINISHED && output_->DataBytes(0) == 0) {
        running_.store(false, std::memory_order_release);
        return kEncodeOk;
    }
    return CountIdle(moved);
}

// Connects reader and encoder and arms phrase 0. The pipes are emptied before that, as samples
// from an earlier run would otherwise be coded at the start of this one.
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
    r = ArmPhrase(track, i, 0);
    if (r != kEncodeOk) detail_ = reader->path() + ": " + track.detail();
    return r;
}

// Runs before StartMux, which hands this pipe to the multiplexer. The pipe is emptied so that
// bytes of an earlier run do not reach the new file.
std::int32_t EncoderCore::OpenOutput() {
    std::int32_t r = output_->FitTracks(*info_);
    if (r == kEncodeOk) {
        QL_Reset(output_->GetPipe(0));
        r = output_->Open();
    }
    if (r != kEncodeOk) detail_ = output_->detail();
    return r;
}

// Comes last in Start because the multiplexer takes the pipes as they are now: the tracks' pipes,
// or the joined ones with lanes, and the output's.
std::int32_t EncoderCore::StartMux() {
    mux_ = jov::CreateMux(info_->ToMuxPlan(), track_pipes_, output_->GetPipe(0));
    if (mux_ == nullptr)
        return Fail(kCoreMuxCreateFailed, output_->path() + ": no multiplexer context is free");
    JOVQLE_Start(mux_);
    return kEncodeOk;
}

// Does one bounded piece of work. Outside a run it returns success, so the caller has to ask
// running() to learn that the encode has ended.
std::int32_t EncoderCore::Pass() {
    if (!running()) return kEncodeOk;
    if (!pool_) return SerialPass();
    return UsesLanes() ? LanePass() : ParallelPass();
}

std::int32_t EncoderCore::SerialPass() {
    const int phrase_count = info_->PhraseCount();
    bool moved = false;

    // Tracks that finished their phrase move on to the next one.
    int done = 0;
    for (int i = 0; i < track_count_; ++i) {
        TrackEncoder& track = *tracks_[i];
        if (track.State() != VOQQLE_STATE_FINISHED) continue;
        KeepEnergy(i, phrase_index_[i], track);
        if (phrase_index_[i] + 1 < phrase_count) {
            if (ArmPhrase(track, i, ++phrase_index_[i]) != kEncodeOk) {
                return Fail(kEncodeUnexpected, inputs_[i]->path() + ": " + track.detail());
            }
            moved = true;
        } else {
            ++done;
        }
    }
    // Tested ahead of the work below, so the pass after the last write is the one that ends the
    // run.
    if (done == track_count_ && JOVQLE_GetStat(mux_) == JOVQLE_STAT_FINISHED && output_->DataBytes(0) == 0) {
        running_.store(false, std::memory_order_release);
        return kEncodeOk;
    }

    for (int i = 0; i < track_count_; ++i) {
        const TrackStep step = Advance(*inputs_[i], *tracks_[i], track_detail_[i]);
        if (step.result != kEncodeOk) return Fail(step.result, track_detail_[i]);
        moved = moved || step.moved;
    }

    // The multiplexer takes all it can before the next pass: one step a pass would leave the
    // encoder's pipe nearly full, and the encoder would code a few frames at a time (for the
    // high-quality search a hand-over to the channel thread for every few frames).
    if (const std::int32_t r = DrainMux(&moved); r != kEncodeOk) return r;

    return CountIdle(moved);
}

// A pass without movement is not yet an error, but kStalledPasses of them in a row fail the run,
// which would otherwise go on forever. One pass that moves anything starts the count again.
std::int32_t EncoderCore::CountIdle(bool moved) {
    idle_passes_ = moved ? 0 : idle_passes_ + 1;
    if (idle_passes_ >= kStalledPasses) {
        return Fail(kEncodeUnexpected, output_->path() + ": encoding stopped making progress in phrase " +
                                           std::to_string(mux_->phrase_index + 1));
    }
    return kEncodeOk;
}

// Takes a single step: either arms the next phrase or advances the current one. A track past its
// last phrase reports done on every further call. Errors go to the track's own text, as other
// tracks run at the same time.
EncoderCore::TrackStep EncoderCore::StepTrack(int i) {
    TrackStep step;
    TrackEncoder& track = *tracks_[i];
    if (track.State() == VOQQLE_STATE_FINISHED) {
        KeepEnergy(i, phrase_index_[i], track);
        if (phrase_index_[i] + 1 >= info_->PhraseCount()) {
            step.done = true;
            return step;
        }
        if (ArmPhrase(track, i, ++phrase_index_[i]) != kEncodeOk) {
            track_detail_[i] = inputs_[i]->path() + ": " + track.detail();
            step.result = kEncodeUnexpected;
            return step;
        }
        step.moved = true;
        return step;
    }
    return Advance(*inputs_[i], track, track_detail_[i]);
}

// Moves samples from the reader to the encoder's input and lets the encoder work once. Negative
// results of Pump are errors.
EncoderCore::TrackStep EncoderCore::Advance(AudioFileReader& reader, TrackEncoder& encoder,
                                            std::string& detail) {
    TrackStep step;
    const std::int64_t frames = reader.frames_read();
    if (const std::int32_t r = encoder.Pump(0); r < 0) {
        detail = encoder.detail();
        step.result = r;
        return step;
    }
    const VoqqleStep turn = encoder.Execute();
    // Samples read count as movement even when the encoder gave nothing, because it may still be
    // collecting input for its next frame.
    step.moved = frames != reader.frames_read() || turn.moved();
    step.bytes = turn.given;
    return step;
}

EncoderCore::TrackStep EncoderCore::RunTrack(int i) {
    TrackStep run;
    for (;;) {
        const TrackStep step = StepTrack(i);
        run.result = step.result;
        run.done = step.done;
        if (step.result != kEncodeOk || step.done || !step.moved) return run;
        run.moved = true;
        run.bytes += step.bytes;
        PartMoved();
        // Ends the turn after half a pipe of coded bytes, so that one track does not hold its
        // thread for the whole pass.
        if (run.bytes >= kPoolTrackPipeSize / 2) return run;
    }
}

// Repeats until neither the sequencer nor the multiplexer gets further, since every byte the
// multiplexer takes from a joined pipe makes room for Sequence to add more.
bool EncoderCore::FillOutput() {
    bool moved = false;
    for (;;) {
        bool step = false;
        if (UsesLanes()) {
            // Sequence stands on the left of the || so that it is called for every track, even
            // after one has already moved.
            for (int i = 0; i < track_count_; ++i)
                step = Sequence(i) || step;
        }
        while (JOVQLE_ExecHndl(mux_).moved())
            step = true;
        if (!step) return moved;
        moved = true;
    }
}

// Fills and writes in turn until both stand still. Writing empties the output pipe, which can let
// the multiplexer go on, so a single round would not be enough.
std::int32_t EncoderCore::DrainMux(bool* moved) {
    for (;;) {
        // The output pipe is filled before it is written: a write per multiplexer step
        // would cost a system call for every interleave unit. Its data lies in at most
        // two pieces of the ring.
        const bool filled = FillOutput();
        const std::int64_t out_before = output_->bytes_written();
        for (int piece = 0; piece < 2; ++piece) {
            if (const std::int32_t r = output_->Drain(0); r < 0) return Fail(r, output_->detail());
        }
        if (!filled && out_before == output_->bytes_written()) return kEncodeOk;
        *moved = true;
    }
}

std::int32_t EncoderCore::ParallelPass() {
    // Each track is offered several turns: a thread that is through with one takes the next
    // turn of a track no other thread runs, so that the threads stay busy to the pass's end
    // however the tracks divide among them.
    for (int i = 0; i < track_count_; ++i)
        steps_[i] = {};
    auto run = [this](int k) {
        const int i = k % track_count_;
        // A turn for a track that another thread is running is dropped, not queued. With 3 tracks,
        // turns 0, 3 and 6 belong to track 0.
        if (track_busy_[i].exchange(true)) return;
        const TrackStep step = RunTrack(i);
        // Written only while this thread holds the busy flag. The first error is kept, movement
        // adds up over the turns, and done is that of the latest turn.
        TrackStep& all = steps_[i];
        if (all.result == kEncodeOk) all.result = step.result;
        all.moved = all.moved || step.moved;
        all.done = step.done;
        track_busy_[i].store(false);
    };
    bool moved = false;
    const std::int32_t muxed = PoolPass(kTrackTurns * track_count_, run, &moved);
    int done = 0;
    for (int i = 0; i < track_count_; ++i) {
        if (steps_[i].result != kEncodeOk) return Fail(steps_[i].result, track_detail_[i]);
        moved = moved || steps_[i].moved;
        done += steps_[i].done ? 1 : 0;
    }
    if (muxed != kEncodeOk) return muxed;
    if (done == track_count_ && JOVQLE_GetStat(mux_) == JOVQLE_STAT_FINISHED && output_->DataBytes(0) == 0) {
        running_.store(false, std::memory_order_release);
        return kEncodeOk;
    }
    return CountIdle(moved);
}

// Ends a run in any state, also a half-started or finished one, and does little when none exists.
// The result is that of closing the output. The multiplexer goes first because it reads the pipes
// that the encoders and joined nodes own.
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
    for (int n = 0; n < lane_count_; ++n) {
        Lane& lane = lanes_[static_cast<std::size_t>(n)];
        // The first lane merely borrowed the track's encoder, which is already gone at this point,
        // so just the lanes' own encoders are closed. Their source is detached before the reader
        // is freed with the lane.
        if (lane.own_encoder) {
            lane.own_encoder->Close();
            lane.own_encoder->ClearSource(0);
        }
    }
    lanes_.reset();
    lane_count_ = 0;
    for (auto& joined : joined_)
        joined.reset();
    lanes_per_track_ = 1;
    track_count_ = 0;
    running_.store(false, std::memory_order_release);
    return result;
}

// Rounds down and stays within 0 to 100: 1 of 3 gives 33, and 5 of 4 gives 100. A total of zero or
// less gives 0 and avoids the division.
std::int32_t ProgressPercent(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
}

// Without a multiplexer, before Start and after Stop, this is 0, so a final 100 can be read only
// before Stop.
std::int32_t EncoderCore::Progress() const {
    if (mux_ == nullptr) return 0;
    return ProgressPercent(JOVQLE_GetDoneSamples(mux_), JOVQLE_GetTotalSamples(mux_));
}

} // namespace engine
