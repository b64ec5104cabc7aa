/*
 * Moves audio through a chain of ring pipes: the reader puts file samples into one pipe per
 * channel, the encoder handle turns those into a stream in the track's pipe, and the output node
 * writes its own pipe to a descriptor. The base node owns the pipes and passes Open, Close, Pump
 * and Drain on to the nodes in its slots, while subclasses override the steps they do themselves.
 * Init makes the pipes and must come before the pipes are connected. Open then acquires files and
 * the encoder handle, Arm prepares each phrase for Execute, and Release closes before it frees.
 * Failures return a code and leave their text in detail_.
 */
#include "engine/encode_nodes.h"

#include "audio_input/audio_file.h"
#include "engine/encode_info.h"
#include "jov/jov_format.h"
#include "voq/voq_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace engine {

namespace {

// The error number is a parameter so that callers capture errno before the string work here can
// change it.
std::string SystemError(const std::string& path, const char* what, int error_number) {
    return path + ": " + what + " (" + std::strerror(error_number) + ")";
}

} // namespace

// ---- StreamNode ------------------------------------------------------------------------

StreamNode::~StreamNode() {
    // Inside this destructor a virtual Close reaches only the base version. That is why the
    // subclasses call Release in their own destructors, while their files and handles can still be
    // closed.
    StreamNode::Release();
}

// Gives a null buffer instead of throwing when memory runs out. PageFree has to delete with the
// same alignment that is used here.
StreamNode::PageBuffer StreamNode::NewPageBuffer(std::size_t bytes) {
    return PageBuffer(
        static_cast<std::uint8_t*>(::operator new[](bytes, std::align_val_t{kPipeAlignment}, std::nothrow)));
}

// pipe_count_ is set only once every pipe exists, so after a failed Init GetPipe returns null for
// every index.
std::int32_t StreamNode::Init(std::int32_t working_size, int pipe_count) {
    if (initialised_) return kEncodeAlreadyInitialized;
    if (working_size <= 0 || pipe_count <= 0) return kEncodeUnexpected;
    const std::size_t bytes = static_cast<std::size_t>(working_size) + kPipeMirror;
    try {
        pipes_.resize(static_cast<std::size_t>(pipe_count));
        sources_.assign(static_cast<std::size_t>(pipe_count), nullptr);
        sinks_.assign(static_cast<std::size_t>(pipe_count), nullptr);
    } catch (const std::bad_alloc&) {
        pipes_.clear();
        sources_.clear();
        sinks_.clear();
        return kEncodeNoMemory;
    }
    for (PipeBuffer& p : pipes_) {
        p.memory = NewPageBuffer(bytes);
        p.working_size = working_size;
        // A failed allocation leaves the pipe null as well, so the one test below covers both
        // failures.
        if (p.memory) p.pipe = QLRBF_Create(p.memory.get(), working_size, kPipeMirror);
        if (p.pipe == nullptr) {
            initialised_ = true; // so that Release frees what was made
            Release();
            return kEncodeNoMemory;
        }
    }
    pipe_count_ = pipe_count;
    source_count_ = 0;
    sink_count_ = 0;
    initialised_ = true;
    return kEncodeOk;
}

// The new buffer and pipe are complete before the old ones go, which is what keeps the old pipe
// usable on failure. On success the old QlPipe is destroyed, so a pointer taken earlier with
// GetPipe is stale and must be fetched again.
std::int32_t StreamNode::GrowPipe(int index, std::int32_t working_size) {
    if (index < 0 || index >= pipe_count_) return kNodeNoSuchIndex;
    PipeBuffer& old = pipes_[static_cast<std::size_t>(index)];
    if (working_size <= old.working_size) return kEncodeOk;
    PageBuffer memory = NewPageBuffer(static_cast<std::size_t>(working_size) + kPipeMirror);
    QlPipe* pipe = memory ? QLRBF_Create(memory.get(), working_size, kPipeMirror) : nullptr;
    if (pipe == nullptr) return kEncodeNoMemory;
    QL_Destroy(old.pipe);
    old = PipeBuffer{std::move(memory), pipe, working_size};
    return kEncodeOk;
}

void StreamNode::Release() {
    if (!initialised_) return;
    // Close runs while the pipes still exist, because an encoder handle refers to them. It also
    // reaches the nodes in the slots, so those must still be alive here or have been cleared from
    // their slots.
    if (opened_) Close();
    for (PipeBuffer& p : pipes_) {
        if (p.pipe != nullptr) QL_Destroy(p.pipe);
    }
    pipes_.clear();
    sources_.clear();
    sinks_.clear();
    source_count_ = sink_count_ = pipe_count_ = 0;
    initialised_ = false;
}

// The call through the member pointer is virtual for Pump and Drain, so each neighbour runs its
// own override. Only a negative result stops the walk; the neighbour's detail is copied so that
// the caller can read the cause from the node it called.
std::int32_t StreamNode::Forward(std::int32_t (StreamNode::*op)(int), int step) {
    for (const std::vector<StreamNode*>* slots : {&sources_, &sinks_}) {
        for (StreamNode* node : *slots) {
            if (node == nullptr) continue;
            if (const std::int32_t r = (node->*op)(step); r < 0) {
                detail_ = node->detail();
                return r;
            }
        }
    }
    return kEncodeOk;
}

// Gives Open the signature that Forward expects; the step is ignored.
std::int32_t StreamNode::OpenStep(int) {
    return Open();
}

std::int32_t StreamNode::Open() {
    const std::int32_t r = Forward(&StreamNode::OpenStep, 0);
    if (r == kEncodeOk) opened_ = true;
    return r;
}

std::int32_t StreamNode::Close() {
    std::int32_t result = kEncodeOk;
    for (const std::vector<StreamNode*>* slots : {&sources_, &sinks_}) {
        for (StreamNode* node : *slots) {
            // A failure does not end the loop, so the remaining neighbours are still closed. The
            // opened() test skips a node that was already closed, for example through another
            // node's slot.
            if (node != nullptr && node->opened() && node->Close() != kEncodeOk) result = kEncodeUnexpected;
        }
    }
    opened_ = false;
    return result;
}

std::int32_t StreamNode::Pump(int step) {
    return Forward(&StreamNode::Pump, step);
}
std::int32_t StreamNode::Drain(int step) {
    return Forward(&StreamNode::Drain, step);
}

QlPipe* StreamNode::GetPipe(int index) const {
    if (index < 0 || index >= pipe_count_) return nullptr;
    return pipes_[static_cast<std::size_t>(index)].pipe;
}

std::int32_t StreamNode::SetSource(int index, StreamNode* source) {
    if (index < 0 || index >= pipe_count_) return kNodeNoSuchIndex;
    StreamNode*& slot = sources_[static_cast<std::size_t>(index)];
    // The count changes only when a slot goes from empty to filled or back; replacing one source
    // by another leaves it alone.
    if (slot == nullptr && source != nullptr) ++source_count_;
    if (slot != nullptr && source == nullptr) --source_count_;
    slot = source;
    return kEncodeOk;
}

void StreamNode::ClearSource(int index) {
    (void)SetSource(index, nullptr);
}

std::int32_t StreamNode::DataBytes(int index) const {
    QlPipe* pipe = GetPipe(index);
    return pipe != nullptr ? QL_LaneBytes(pipe, QL_LANE_DATA) : 0;
}

// ---- AudioFileReader ---------------------------------------------------------------------

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() {
    Release();
}

std::int32_t AudioFileReader::Init(std::int32_t working_size, int channels) {
    // A count of zero or less passes this test but is refused by the base Init, which needs at
    // least one pipe.
    if (channels > 2) return kReaderTooManyChannels;
    const std::int32_t r = StreamNode::Init(working_size, channels);
    if (r == kEncodeOk) channels_ = channels;
    return r;
}

std::int32_t AudioFileReader::Open() {
    if (opened_) return kEncodeOk;
    audio_input::OpenError error;
    file_ = audio_input::AudioFile::Open(path_, &error, read_block_size_);
    if (!file_) {
        detail_ = error.message.empty() ? path_ + ": cannot be opened" : error.message;
        return kReaderCannotOpen;
    }
    // A file that has grown since it was probed is accepted; only a shorter one is refused. With
    // the default expectation of 0 this test refuses no file that reports zero frames or more.
    if (file_->TotalFrames() < expected_frames_) {
        detail_ = path_ + ": the file was cut after it was added (it holds " +
                  std::to_string(file_->TotalFrames()) + " of its " + std::to_string(expected_frames_) +
                  " samples)";
        file_.reset();
        return kReaderCannotOpen;
    }
    frames_read_ = 0;
    opened_ = true;
    return kEncodeOk;
}

std::int32_t AudioFileReader::Close() {
    file_.reset();
    opened_ = false;
    return kEncodeOk;
}

std::int32_t AudioFileReader::SeekFrame(std::int64_t frame) {
    if (!file_ || !file_->SeekFrame(frame)) {
        detail_ = path_ + ": cannot seek to frame " + std::to_string(frame);
        return kEncodeUnexpected;
    }
    // The pipes are emptied only after the seek has worked, so a failed seek leaves the buffered
    // samples in place.
    for (int c = 0; c < channels_; ++c)
        QL_Reset(GetPipe(c));
    return kEncodeOk;
}

std::int32_t AudioFileReader::Pump(int) {
    if (!file_) return kEncodeOk;
    // As many frames as every channel pipe takes in one piece: the samples are read
    // straight into the pipes' free room.
    std::int32_t n = kReaderFrames;
    for (int c = 0; c < channels_; ++c) {
        std::int32_t available = 0;
        (void)QL_PeekChunk(GetPipe(c), QL_LANE_FREE, 2 * n, &available);
        // A sample takes 2 bytes, and each pipe can only lower n. If the first pipe offers 20000
        // bytes, n falls from 16384 to 10000; if the second then offers 12000, both channels read
        // 6000 frames and stay in step.
        n = std::min(n, available / 2);
    }
    // A full pipe is no error: nothing is read, and a later Pump can go on once room is free.
    if (n <= 0) return kEncodeOk;
    QlChunk chunks[2];
    for (int c = 0; c < channels_; ++c)
        chunks[c] = QL_TakeChunk(GetPipe(c), QL_LANE_FREE, 2 * n);
    auto* ch0 = reinterpret_cast<std::int16_t*>(chunks[0].ptr);
    auto* ch1 = channels_ == 2 ? reinterpret_cast<std::int16_t*>(chunks[1].ptr) : nullptr;
    if (!file_->ReadFramesSplit(ch0, ch1, static_cast<std::size_t>(n))) {
        // The untouched room goes back to the free lane, last channel first, so no failed read
        // reaches the data lane.
        for (int c = channels_ - 1; c >= 0; --c)
            QL_ReturnChunk(GetPipe(c), QL_LANE_FREE, chunks[c]);
        detail_ = file_->Error().empty() ? path_ + ": the file could not be read" : file_->Error();
        return kEncodeUnexpected;
    }
    for (int c = 0; c < channels_; ++c)
        QL_AppendChunk(GetPipe(c), QL_LANE_DATA, chunks[c]);
    frames_read_ += n;
    return kEncodeOk;
}

// ---- TrackEncoder ----------------------------------------------------------------------------

TrackEncoder::~TrackEncoder() {
    Release();
}

std::int32_t TrackEncoder::Init(std::int32_t working_size, int channels) {
    if (channels < 1 || channels > 2) return kReaderTooManyChannels;
    // One pipe is enough for mono and stereo, since both channels are coded into a single stream.
    // The channel count only decides how many inputs the handle reads.
    const std::int32_t r = StreamNode::Init(working_size, 1);
    if (r == kEncodeOk) channels_ = channels;
    return r;
}

// Call before Open, which hands the stored pointers to the handle; a later change has no effect on
// a handle that exists. A channel other than 0 or 1 is ignored.
void TrackEncoder::SetInput(int channel, QlPipe* pipe) {
    if (channel >= 0 && channel < 2) inputs_[channel] = pipe;
}

std::int32_t TrackEncoder::Open() {
    if (const std::int32_t r = StreamNode::Open(); r != kEncodeOk) return r;
    handle_ = VOQQLE_Create(channels_, inputs_[0], channels_ == 2 ? inputs_[1] : nullptr, GetPipe(0));
    if (handle_ == nullptr) {
        // The base Open has already opened the sources, so they are closed again here.
        StreamNode::Close();
        return kTrackHandleFailed;
    }
    // If one of these settings is refused, the handle stays and opened_ is already true, so a
    // later Close or Release destroys it.
    if (high_quality_ &&
        !VOQQLE_SetQuality(handle_, wide_search_ ? VOQQLE_QUALITY_BEST : VOQQLE_QUALITY_HIGH))
        return kEncodeUnexpected;
    if (runner_ != nullptr && !VOQQLE_SetChannelRunner(handle_, runner_, runner_context_))
        return kEncodeUnexpected;
    if (!VOQQLE_SetMeasure(handle_, measure_)) return kEncodeUnexpected;
    return kEncodeOk;
}

std::int32_t TrackEncoder::Close() {
    if (handle_ != nullptr) {
        VOQQLE_Destroy(handle_);
        handle_ = nullptr;
    }
    return StreamNode::Close();
}

std::int32_t TrackEncoder::Arm(std::uint32_t samples, std::uint32_t sample_rate, int channels,
                               std::optional<std::uint16_t> cutoff, const PhraseLoop* loop) {
    if (handle_ == nullptr) return kNodeNotOpened;
    // The handle keeps its header from one phrase to the next: a loop is set or cleared each time.
    const bool looped =
        loop != nullptr ? VOQQLE_SetLoop(handle_, loop->start, loop->end) : VOQQLE_ClearLoop(handle_);
    // The chain stops at the first refusal, and the re-arm comes last so that it runs only when
    // every value was accepted. The limit on samples keeps the cast to a signed 32-bit value from
    // turning negative: 0x80000000 is refused.
    const bool ok = looped && samples <= 0x7FFFFFFFu &&
                    VOQQLE_SetTotalSamples(handle_, static_cast<std::int32_t>(samples)) &&
                    VOQQLE_SetSampleRate(handle_, sample_rate) && VOQQLE_SetChannels(handle_, channels) &&
                    VOQQLE_SetBitsPerSample(handle_, 4) &&
                    (key_ == nullptr || key_->empty() || VOQQLE_SetKey(handle_, *key_)) &&
                    (!cutoff || VOQQLE_SetCutoff(handle_, *cutoff)) && VOQQLE_Rearm(handle_);
    if (!ok) {
        detail_ = "a phrase of " + std::to_string(samples) + " samples at " + std::to_string(sample_rate) +
                  " Hz cannot be encoded" +
                  (loop != nullptr ? " with a loop from " + std::to_string(loop->start) + " to " +
                                         std::to_string(loop->end)
                                   : std::string());
        return kEncodeUnexpected;
    }
    armed_samples_ = samples;
    return kEncodeOk;
}

// Needs the handle, so call it only between a successful Open and Close; State can be asked at any
// time.
VoqqleStep TrackEncoder::Execute() {
    return VOQQLE_Execute(handle_);
}

int TrackEncoder::State() const {
    return handle_ != nullptr ? VOQQLE_GetState(handle_) : 0;
}

// ---- JovOutputFile ---------------------------------------------------------------------------

JovOutputFile::~JovOutputFile() {
    Release();
    // Release deals with the descriptor in use; one that was given but never taken by Open is
    // closed here.
    if (given_fd_ >= 0) ::close(given_fd_);
}

void JovOutputFile::SetDescriptor(int fd) {
    if (given_fd_ >= 0) ::close(given_fd_);
    given_fd_ = fd;
}

std::int32_t JovOutputFile::FitTracks(const EncodeInfo& info) {
    JovHeaderInfo layout;
    JOV_SetDefaultHeaderInfo(&layout);
    // The clamp keeps the loop inside the header's track table, and as it never exceeds
    // InputCount, GetInput cannot return null below.
    layout.track_count = static_cast<std::int8_t>(std::clamp(info.InputCount(), 0, JOV_MAX_TRACKS));
    for (int t = 0; t < layout.track_count; ++t) {
        const PlanInput& input = *info.GetInput(t);
        layout.tracks[t].channels = static_cast<std::uint8_t>(input.channels);
        layout.tracks[t].sample_rate = static_cast<std::uint32_t>(std::max(input.sample_rate, 0));
    }
    JOV_ComputeLayout(&layout);
    const std::int64_t page = static_cast<std::int64_t>(kPipeAlignment);
    // Rounds up to whole pages: 262145 bytes become 65 pages, or 266240. A step of 100000 bytes
    // rounds to 102400 and is then raised to the 262144 minimum. Run this after Init and before
    // anyone keeps the pipe's pointer, because growing replaces the pipe.
    const std::int64_t bytes = (JOV_LargestStepBytes(layout) + page - 1) / page * page;
    const std::int32_t r =
        GrowPipe(0, static_cast<std::int32_t>(std::max<std::int64_t>(bytes, kOutputPipeSize)));
    if (r != kEncodeOk) detail_ = path_ + ": no memory for the output pipe";
    return r;
}

std::int32_t JovOutputFile::Open() {
    if (const std::int32_t r = StreamNode::Open(); r != kEncodeOk) return r;
    // The base has just set this, but the node counts as open only once it holds a descriptor.
    opened_ = false;
    if (given_fd_ >= 0) {
        fd_ = given_fd_;
        // Ownership moves to fd_; without this reset the same descriptor would be closed twice.
        given_fd_ = -1;
        bytes_written_ = 0;
        opened_ = true;
        return kEncodeOk;
    }
    // Non-blocking only for the open: a FIFO without a reader is refused instead of
    // holding the run for ever.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        detail_ = SystemError(path_, "cannot be created", errno);
        return kOutputCannotOpen;
    }
    // Back to blocking mode, because Drain treats EAGAIN from a full FIFO as a failed write.
    if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    bytes_written_ = 0;
    opened_ = true;
    return kEncodeOk;
}

std::int32_t JovOutputFile::Close() {
    std::int32_t result = StreamNode::Close();
    if (fd_ >= 0) {
        // An interrupted close is not counted as a failure, and fd_ is cleared whatever the
        // result, so the descriptor is never closed a second time.
        if (::close(fd_) != 0 && errno != EINTR) {
            detail_ = SystemError(path_, "could not be closed", errno);
            result = kEncodeUnexpected;
        }
        fd_ = -1;
    }
    return result;
}

std::int32_t JovOutputFile::Drain(int) {
    if (fd_ < 0) return kEncodeOk;
    QlPipe* pipe = GetPipe(0);
    // The limit is the largest 32-bit value, so in practice the pipe decides how much comes in one
    // piece. Data that wraps round the buffer's end may need another Drain.
    QlChunk chunk = QL_TakeChunk(pipe, QL_LANE_DATA, kLargestWrite);
    if (QL_IsEmpty(chunk)) return kEncodeOk;
    const std::uint8_t* p = chunk.ptr;
    std::size_t left = static_cast<std::size_t>(chunk.len);
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved at once, since the calls below may change errno. A write of 0 bytes sets no
            // errno, so it is reported as a full device.
            const int error_number = n < 0 ? errno : ENOSPC;
            // The run ends here; the file keeps what was written.
            bytes_written_ += chunk.len - static_cast<std::int64_t>(left);
            // The whole chunk goes back, including bytes already written. If 600 of 1000 bytes got
            // out, bytes_written_ grows by 600, but another Drain would write those 600 again, so
            // do not retry after this failure.
            QL_ReturnChunk(pipe, QL_LANE_DATA, chunk);
            detail_ = SystemError(path_, "short write", error_number);
            return kEncodeUnexpected;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    bytes_written_ += chunk.len;
    QL_AppendChunk(pipe, QL_LANE_FREE, chunk);
    return kEncodeOk;
}

} // namespace engine
