/*
 * Plays a Player through PulseAudio with two threads and a ring between them. The decoding thread,
 * in Feed(), reads frames from the player into the ring; the library's own thread, in the write
 * callback, copies them from the ring to the stream and so never waits for decoding. When the
 * callback finds the ring empty it leaves a mark, and Feed() then serves the stream itself. The
 * stream, the context and the failure text are shared under the mainloop lock, while atomics carry
 * the flags and counters. Start() begins with Stop(), which ends the decoding thread before it
 * takes the library's objects down.
 */
#include "playback/sound_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace playback {

namespace {

// The ring holds this much of the play ahead of the server's buffer.
constexpr std::chrono::milliseconds kRingAhead{200};

} // namespace

SoundOutput::SoundOutput() = default;

SoundOutput::~SoundOutput() {
    Stop();
}

// Runs on the library's thread with the mainloop lock held. The first failure keeps its text, and
// the text is written before failed_ is released, so whoever sees the flag can rely on it. The
// signal goes out on every change of state, because WaitUntil() waits for the ready state as well
// as for failures.
void SoundOutput::OnContextState(pa_context* context, void* self) {
    auto* out = static_cast<SoundOutput*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        if (out->failure_.empty()) out->failure_ = pa_strerror(pa_context_errno(context));
        out->failed_.store(true, std::memory_order_release);
    }
    pa_threaded_mainloop_signal(out->loop_, 0);
}

void SoundOutput::OnStreamState(pa_stream* stream, void* self) {
    auto* out = static_cast<SoundOutput*>(self);
    // A stream has no error code of its own; the reason is read from its context.
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
        if (out->failure_.empty()) out->failure_ = pa_strerror(pa_context_errno(out->context_));
        out->failed_.store(true, std::memory_order_release);
    }
    pa_threaded_mainloop_signal(out->loop_, 0);
}

void SoundOutput::OnUnderflow(pa_stream*, void* self) {
    auto* out = static_cast<SoundOutput*>(self);
    // The end of the play runs the server dry on purpose.
    if (!out->fed_all_.load(std::memory_order_acquire))
        out->underruns_.fetch_add(1, std::memory_order_acq_rel);
}

// Called when the drain asked for in Write() completes. finished_ therefore follows the sound
// being played out, whereas fed_all_ marks only the end of decoding.
void SoundOutput::OnDrained(pa_stream*, int, void* self) {
    auto* out = static_cast<SoundOutput*>(self);
    out->finished_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(out->loop_, 0);
}

void SoundOutput::OnWrite(pa_stream*, std::size_t bytes, void* self) {
    static_cast<SoundOutput*>(self)->Write(bytes);
}

// Hands the stream up to `bytes` bytes from the ring. The caller holds the mainloop lock, be it
// the write callback or Feed(), so the ring has one reader at a time. The loop takes several
// rounds when the ring's contents wrap around or the stream offers less room than asked for.
void SoundOutput::Write(std::size_t bytes) {
    const std::size_t frame_bytes = channels_ * sizeof(std::int16_t);
    while (bytes >= frame_bytes) {
        std::span<const std::int16_t> held = ring_->ReadWindow();
        if (held.empty()) {
            // Marked before the second look, so that the decoding thread either sees the mark
            // (and writes for the server itself) or this look sees its frames.
            starved_.store(true, std::memory_order_seq_cst);
            // Read before the second look at the ring, because Feed() sets it after its last
            // frames are in. If it is true and the ring is still empty, nothing more can come;
            // read the other way round, the last frames could slip in between and be left behind
            // by the drain.
            const bool all = fed_all_.load(std::memory_order_seq_cst);
            held = ring_->ReadWindow();
            if (!held.empty()) {
                starved_.store(false, std::memory_order_relaxed);
            } else if (all) {
                starved_.store(false, std::memory_order_relaxed);
                // The server may ask again after the end, and Feed() may also get here, so the
                // exchange lets just one of them start the drain.
                if (!draining_.exchange(true, std::memory_order_acq_rel)) {
                    pa_operation* op = pa_stream_drain(stream_, &SoundOutput::OnDrained, this);
                    if (op != nullptr) pa_operation_unref(op);
                }
                return;
            } else {
                // The decoding thread fell behind: a gap the listener hears, so it is counted.
                underruns_.fetch_add(1, std::memory_order_acq_rel);
                return;
            }
        }
        void* data = nullptr;
        std::size_t room = bytes;
        if (pa_stream_begin_write(stream_, &data, &room) < 0 || data == nullptr) return;
        // Bounded by both the ring's window and the room granted, then cut to whole frames so that
        // left and right never swap. In stereo, 441 samples held and room for 1000 give 440.
        const std::size_t samples =
            std::min(held.size(), room / sizeof(std::int16_t)) / channels_ * channels_;
        if (samples == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        std::memcpy(data, held.data(), samples * sizeof(std::int16_t));
        if (pa_stream_write(stream_, data, samples * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        // The ring moves on only after the stream has taken the samples; a failed write returns
        // above and leaves them in place.
        ring_->Read(samples);
        // The room granted can be larger than what was asked for, so the min keeps the unsigned
        // count from wrapping.
        bytes -= std::min(bytes, samples * sizeof(std::int16_t));
    }
    pa_usec_t latency = 0;
    int negative = 0;
    // Microseconds become frames: 50000 at 44100 Hz are 2205. When no latency is known yet, or it
    // is negative, the last value stays for HeardPosition().
    if (pa_stream_get_latency(stream_, &latency, &negative) == 0 && negative == 0)
        latency_frames_.store(latency * player_->SampleRate() / 1000000, std::memory_order_release);
}

// Body of the decoding thread. It ends when Stop() asks for it or when the player gives fewer
// frames than the window has room for, which means the end of the play or a failed source.
void SoundOutput::Feed() {
    for (;;) {
        if (stop_.load(std::memory_order_acquire)) return;
        // Taken before the look at the ring, so that a wake arriving between that look and the
        // wait can be told from earlier ones and is not slept through.
        const std::uint32_t seen = ring_->WakeCount();
        const std::span<std::int16_t> room = ring_->WriteWindow();
        const std::size_t frames = room.size() / channels_;
        if (frames == 0) {
            ring_->WaitForReader(seen);
            continue;
        }
        const std::size_t n = player_->Read(room.data(), frames);
        ring_->Written(n * channels_);
        const bool ended = n < frames;
        // Set after the last frames are in the ring and before the mark is tested. Even a last
        // read of no frames goes on to the test, so a starved stream still gets its drain.
        if (ended) fed_all_.store(true, std::memory_order_seq_cst);
        // The server asked while the ring was empty and will not ask again: answer it here.
        if (starved_.exchange(false, std::memory_order_seq_cst)) {
            pa_threaded_mainloop_lock(loop_);
            if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY)
                Write(pa_stream_writable_size(stream_));
            pa_threaded_mainloop_unlock(loop_);
        }
        if (ended) return;
    }
}

// Waits for a state that callbacks bring about. The caller holds the mainloop lock;
// pa_threaded_mainloop_wait gives it up while asleep, which is what lets the callbacks run. Any
// signal ends a wait, hence the loop that tests again.
bool SoundOutput::WaitUntil(bool (*ready)(SoundOutput&), std::chrono::milliseconds timeout, const char* what,
                            std::string& reason) {
    timed_out_ = false;
    struct Timer {
        SoundOutput* out;
    } timer{this};
    // The event points at a Timer on this stack frame, so it has to be freed before returning. A
    // timeout of 250 ms is 250000 microseconds from now.
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* out = static_cast<Timer*>(data)->out;
            out->timed_out_ = true;
            pa_threaded_mainloop_signal(out->loop_, 0);
        },
        &timer);
    while (!ready(*this) && !failed_.load(std::memory_order_acquire) && !timed_out_)
        pa_threaded_mainloop_wait(loop_);
    if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    // Tested once more, so a state reached just as the time ran out still counts as success.
    if (ready(*this)) return true;
    reason = failed_.load()
                 ? failure_
                 : "the sound server did not answer within " + std::to_string(timeout.count()) + " ms";
    return false;
}

bool SoundOutput::Start(Player& player, const OutputOptions& options, std::string& error) {
    // The old decoding thread must be gone before the player, the flags and the ring it uses are
    // replaced.
    Stop();
    player_ = &player;
    channels_ = player.Channels();
    stop_ = false;
    fed_all_ = false;
    starved_ = false;
    draining_ = false;
    finished_ = false;
    failed_ = false;
    paused_ = false;
    underruns_ = 0;
    failure_.clear();
    // At 44100 Hz 200 ms are 8820 frames, 17640 samples in stereo. Low rates get at least 1024
    // frames: 4000 Hz would give just 800.
    const std::size_t ring_frames =
        static_cast<std::size_t>(player.SampleRate()) * static_cast<std::size_t>(kRingAhead.count()) / 1000;
    ring_ = std::make_unique<FrameRing>(std::max<std::size_t>(ring_frames, 1024) * channels_);

    // For failures after the lock is taken. It has to be released first: Stop() joins the decoding
    // thread, which may be waiting for that very lock, and then stops the mainloop, which must not
    // be done with the lock held.
    const auto fail = [&](const std::string& reason) {
        error = "no sound output: " + reason;
        if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
        Stop();
        return false;
    };
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        error = "no sound output: the sound library could not start";
        return false;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), options.client_name.c_str());
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        error = "no sound output: the sound library could not start";
        return false;
    }
    pa_context_set_state_callback(context_, &SoundOutput::OnContextState, this);
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) return fail("the sound library's thread could not start");
    // No server is started for us: one that is not running is not there.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(pa_strerror(pa_context_errno(context_)));
    std::string reason;
    if (!WaitUntil([](SoundOutput& o) { return pa_context_get_state(o.context_) == PA_CONTEXT_READY; },
                   options.connect_timeout, "the sound server did not answer", reason))
        return fail(reason);

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = player.SampleRate();
    spec.channels = static_cast<std::uint8_t>(channels_);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "play", &spec, &map);
    if (stream_ == nullptr) return fail(pa_strerror(pa_context_errno(context_)));
    pa_stream_set_state_callback(stream_, &SoundOutput::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &SoundOutput::OnWrite, this);
    pa_stream_set_underflow_callback(stream_, &SoundOutput::OnUnderflow, this);
    // Only the target length is chosen here; -1 leaves a value to the server. 100 ms of 44100 Hz
    // stereo are 4410 frames, or 17640 bytes.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(options.latency.count()) * 1000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // The decoding thread fills the ring before the stream asks for its first frames.
    feeder_ = std::thread([this] { Feed(); });
    // ADJUST_LATENCY makes the target cover the device's buffer as well as the stream's. The two
    // timing flags keep latency figures fresh, so Write() can ask for one without a round trip to
    // the server.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return fail(pa_strerror(pa_context_errno(context_)));
    if (!WaitUntil([](SoundOutput& o) { return pa_stream_get_state(o.stream_) == PA_STREAM_READY; },
                   options.stream_timeout, "the sound server opened no stream", reason))
        return fail(reason);
    pa_threaded_mainloop_unlock(loop_);
    return true;
}

// May be called at any stage of a start, and again after a stop, as each part is checked before it
// is taken down. The decoding thread is joined before the lock is taken, since Feed() may need the
// lock to finish.
void SoundOutput::Stop() {
    stop_.store(true, std::memory_order_release);
    // A decoding thread asleep on a full ring would not see stop_ without this wake.
    if (ring_) ring_->Wake();
    if (feeder_.joinable()) feeder_.join();
    if (loop_ != nullptr) {
        pa_threaded_mainloop_lock(loop_);
        if (stream_ != nullptr) {
            // Callbacks are detached first, so that disconnecting does not call back into this
            // object and get reported as a failure.
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

// A corked stream keeps what it holds and plays nothing, so decoding comes to rest once the ring
// is full. Without a stream the call has no effect.
void SoundOutput::SetPaused(bool paused) {
    if (loop_ == nullptr || stream_ == nullptr) return;
    paused_.store(paused, std::memory_order_release);
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
}

// Copied under the lock because the callbacks write the text on another thread. After Stop() the
// result is empty, as the loop is gone.
std::string SoundOutput::Error() const {
    if (loop_ == nullptr) return {};
    pa_threaded_mainloop_lock(loop_);
    std::string copy = failure_;
    pa_threaded_mainloop_unlock(loop_);
    return copy;
}

// Estimates the play frame now at the listener's ear: the player's position less what waits in the
// ring and in the server. At position 10000 with 8000 stereo samples held and a latency of 2000
// frames, that is 4000. While less has been decoded than lies ahead, the answer is 0.
std::uint64_t SoundOutput::HeardPosition() const {
    if (player_ == nullptr) return 0;
    const std::uint64_t ahead =
        (ring_ ? ring_->Held() / channels_ : 0) + latency_frames_.load(std::memory_order_acquire);
    const std::uint64_t at = player_->Position();
    return at > ahead ? at - ahead : 0;
}

} // namespace playback
