// The player's frames on the sound server, through the PulseAudio client library (which
// PulseAudio and PipeWire desktops both serve). Decoding runs ahead on a thread of its own into
// a ring; the library's thread takes the frames from the ring in its write callback, which
// neither locks nor allocates. Underruns (the ring empty when the server asks, or the server's
// own underflow) are counted, never silent.
#pragma once

#include "playback/frame_ring.h"
#include "playback/player.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace playback {

struct OutputOptions {
    std::string client_name = "sondrel-play";
    // How long to wait for the sound server before giving up.
    std::chrono::milliseconds connect_timeout{3000};
    // How long a server that answered may take to open the stream (a busy session manager).
    std::chrono::milliseconds stream_timeout{10000};
    // The server's buffer the stream asks for: the delay between a frame and its sound.
    std::chrono::milliseconds latency{100};
};

class SoundOutput {
  public:
    SoundOutput();
    ~SoundOutput(); // stops
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Connects and starts playing `player` (which must outlive the output or Stop()). False with
    // `error` "no sound output: <reason>" when no sound server can be reached in time.
    [[nodiscard]] bool Start(Player& player, const OutputOptions& options, std::string& error);
    // Ends the sound at once and lets the threads go; the output can be started again.
    void Stop();
    void SetPaused(bool paused);
    [[nodiscard]] bool Paused() const { return paused_.load(std::memory_order_acquire); }
    // True once the player ended and the server has played every frame.
    [[nodiscard]] bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // True when the connection or the stream failed while playing (Error() says why).
    [[nodiscard]] bool Failed() const { return failed_.load(std::memory_order_acquire); }
    [[nodiscard]] std::string Error() const;
    [[nodiscard]] std::uint64_t Underruns() const { return underruns_.load(std::memory_order_acquire); }
    // The play's frame being heard about now: the player's position less what waits in the ring
    // and in the server.
    [[nodiscard]] std::uint64_t HeardPosition() const;

  private:
    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnDrained(pa_stream* stream, int success, void* self);
    void Feed();                   // the decoding thread
    void Write(std::size_t bytes); // the pull path
    [[nodiscard]] bool WaitUntil(bool (*ready)(SoundOutput&), std::chrono::milliseconds timeout,
                                 const char* what, std::string& reason);

    Player* player_ = nullptr;
    unsigned channels_ = 1;
    std::unique_ptr<FrameRing> ring_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::thread feeder_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fed_all_{false}; // the player ended and every frame is in the ring
    std::atomic<bool> starved_{false}; // the server asked for frames the ring did not hold
    std::atomic<bool> draining_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> latency_frames_{0};
    bool timed_out_ = false;
    std::string failure_; // with the loop's lock
};

} // namespace playback
