// Turns a source into the frames that are heard: a lone stream played through its loop
// (playback/loop_plan.h), or a container's tracks mixed phrase by phrase the way a game's music
// system plays them. Read() decodes through the source's reader a piece at a time; it neither
// allocates nor locks, so it may run on the thread that feeds a sound device's ring. The controls (mute,
// solo, gain, phrase jumps, seek) may be set from any thread; they take effect at the next Read(), a phrase
// jump at the end of the current phrase unless it is asked for at once.
#pragma once

#include "playback/loop_plan.h"
#include "playback/source.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace playback {

inline constexpr unsigned kMostTracks = 32;

struct PlayOptions {
    // A lone stream: the loop played this many times in all (0: for ever), then the tail or the
    // fade; a stream without a loop loops as a whole. A container whose phrases from `phrase` on
    // carry loops: the phrases once, each looped one through its loop this many times (0: the
    // first of them for ever), then its tail, the last looped one its fade instead. A container
    // without loops: the phrases from `phrase` on, this many times (0: for ever), then the fade
    // over a further pass, or the end.
    std::uint32_t passes = 1;
    double fade_seconds = 0;
    unsigned phrase = 0; // the container's phrase to start with (from 0)
    int solo = -1;       // a track (from 0) heard alone, or -1
    std::array<bool, kMostTracks> muted{};
};

class Player {
  public:
    // `source` must outlive the player.
    Player(const Source& source, const PlayOptions& options);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    [[nodiscard]] std::uint32_t SampleRate() const { return source_.sample_rate; }
    // Channels of every frame Read() gives: 2 when a track heard at the start is stereo, else 1.
    [[nodiscard]] unsigned Channels() const { return channels_; }

    // Up to `frames` frames into `out` (frames x Channels() samples); fewer only at the end, or
    // when the file cannot be read or decoded (Failed()).
    [[nodiscard]] std::size_t Read(std::int16_t* out, std::size_t frames);
    // True once the source could not be read; Error() then says why, naming the file.
    [[nodiscard]] bool Failed() const { return failed_.load(std::memory_order_acquire); }
    [[nodiscard]] std::string Error() const { return Failed() ? error_ : std::string(); }

    // Frames of the whole play (kEndless when it loops for ever), and the place of the next frame
    // Read() gives, both counted along the play: intro, passes, tail or fade.
    [[nodiscard]] std::uint64_t Length() const {
        return endless_.load(std::memory_order_acquire) ? kEndless : length_;
    }
    [[nodiscard]] std::uint64_t Position() const { return position_.load(std::memory_order_acquire); }
    // The phrase being played (from 0) and the pass (from 1): of a looped phrase, its loop's.
    [[nodiscard]] unsigned CurrentPhrase() const { return phrase_now_.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint64_t CurrentPass() const { return pass_now_.load(std::memory_order_acquire); }
    [[nodiscard]] bool Ended() const { return ended_now_.load(std::memory_order_acquire); }
    // The loop of a lone stream, in its own frames; nothing for a container.
    [[nodiscard]] const LoopPlan* Plan() const { return lone_ ? &plan_ : nullptr; }
    // The source frame that play frame `frame` comes from: a lone stream's frame, or for a
    // container the frame of track 1 as its phrases lie one after the other, from the current
    // phrase and its offset (`frame` counts back from the player's position).
    [[nodiscard]] std::uint64_t SourceFrame(std::uint64_t frame) const;
    // Loops for ever from now on (the loop toggle of a window), or again as opened.
    void SetEndless(bool on) { endless_.store(on, std::memory_order_release); }

    // Continues at `frame` of the play (the end, when beyond it).
    void Seek(std::uint64_t frame);
    void SetMuted(unsigned track, bool muted);
    [[nodiscard]] bool Muted(unsigned track) const;
    void SetSolo(int track);
    // Gain of a track, 1 for its samples as they are.
    void SetGain(unsigned track, double gain);
    // Goes to `phrase` at the end of the current phrase (of a looped phrase, at the end of the
    // current pass: the loop end), or at once.
    void GoToPhrase(unsigned phrase, bool at_once);
    // Whether the current phrase plays again at its end (a looped phrase: its loop, for ever; a
    // jump asked for still goes first).
    void SetPhraseLoop(bool on) { phrase_loop_.store(on, std::memory_order_release); }
    [[nodiscard]] bool PhraseLoop() const { return phrase_loop_.load(std::memory_order_acquire); }

  private:
    struct Place {
        unsigned phrase = 0;
        std::uint64_t offset = 0; // frame within the phrase
        std::uint64_t pass = 1;
        bool fading = false;
        std::uint64_t fade_at = 0;
        bool ended = false;
        std::uint64_t repeats = 0; // a looped phrase's passes beyond its plan (looped for ever since)
    };
    [[nodiscard]] Place PlaceAt(std::uint64_t frame) const; // a container's, along the phrase order
    // A container whose phrases carry loops: how phrase `phrase` plays out (one that carries none
    // plays once), where the play is, and its reading.
    [[nodiscard]] LoopPlan PhrasePlan(unsigned phrase) const;
    [[nodiscard]] Place LoopingPlaceAt(std::uint64_t frame) const;
    [[nodiscard]] std::size_t ReadLooping(std::int16_t* out, std::size_t frames);
    void NextLoopingPhrase();
    // Frames [from, from + frames) of phrase `phrase` mixed into `out`; false when the reader failed.
    [[nodiscard]] bool Mix(unsigned phrase, std::uint64_t from, std::size_t frames, std::int16_t* out);
    bool Fail(std::string what);
    void FadeOut(std::int16_t* out, std::size_t frames, std::uint64_t fade_at) const;
    // At the end of a container's phrase: where the play goes on. PhraseAfter() takes a jump
    // asked for, the phrase again or the next one; false after the last.
    [[nodiscard]] bool PhraseAfter();
    void NextPhrase();
    void Publish();

    const Source& source_;
    const bool lone_;
    unsigned channels_ = 1;
    unsigned first_phrase_ = 0;
    std::uint32_t passes_ = 1;
    std::uint64_t fade_frames_ = 0;
    LoopPlan plan_;                  // a lone stream's
    std::uint64_t order_frames_ = 0; // a container's phrases from the first, once
    bool looping_ = false;           // a container whose phrases from the first carry loops
    unsigned fade_phrase_ = 0;       // of them, the last looped one: it ends in the fade
    std::uint64_t length_ = 0;

    // Read()'s own.
    std::uint64_t at_ = 0;
    Place place_;
    std::unique_ptr<SourceReader> reader_;
    ReadRoom room_;
    bool reader_placed_ = false; // the reader's next frame is known:
    unsigned reader_phrase_ = 0;
    std::uint64_t reader_frame_ = 0;
    std::string error_; // written before failed_ turns true
    std::atomic<bool> failed_{false};

    // Set from anywhere.
    std::array<std::atomic<bool>, kMostTracks> muted_{};
    std::array<std::atomic<std::int32_t>, kMostTracks> gain_{}; // 1/65536 steps
    std::atomic<int> solo_{-1};
    std::atomic<int> jump_{-1};
    std::atomic<bool> jump_at_once_{false};
    std::atomic<bool> phrase_loop_{false};
    std::atomic<std::uint64_t> seek_{kEndless};

    // For anyone to read.
    std::atomic<std::uint64_t> position_{0};
    std::atomic<unsigned> phrase_now_{0};
    std::atomic<std::uint64_t> pass_now_{1};
    std::atomic<std::uint64_t> phrase_offset_now_{0};
    std::atomic<bool> endless_{false};
    LoopPlan endless_plan_; // plan_ for ever
    std::atomic<bool> ended_now_{false};
};

} // namespace playback
