/*
 * Plays a source from start to end, mixing its tracks into one output of fixed channel count. The
 * setters only store requests in atomics; Read picks them up, moves the play on and mixes, and
 * Publish then stores the new state for others to load. Read takes one of three paths: a lone
 * stream follows a LoopPlan, a container with looped phrases follows a plan for each phrase, and a
 * container without them repeats its whole order of phrases. at_ counts the frames handed out
 * along the played-out stream and keeps rising through loops, while place_ says where a
 * container's play stands.
 */
#include "playback/player.h"

#include <algorithm>
#include <cmath>

namespace playback {

namespace {

// Gains are fixed-point numbers with 16 fraction bits, so 65536 leaves a sample unchanged and
// 32768 halves it.
constexpr std::int32_t kUnityGain = 65536;

std::int16_t Clip(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

} // namespace

// length_ has to be known before PlaceAt(0), which compares against it, and Publish comes last so
// that the state can be asked for before the first Read.
Player::Player(const Source& source, const PlayOptions& options)
    : source_(source), lone_(!source.Container()), passes_(options.passes), room_(source) {
    for (unsigned t = 0; t < kMostTracks; ++t) {
        muted_[t].store(options.muted[t], std::memory_order_relaxed);
        gain_[t].store(kUnityGain, std::memory_order_relaxed);
    }
    solo_.store(options.solo, std::memory_order_relaxed);
    // The widest track heard at the start decides the channels, so that a mono track heard
    // alone stays mono.
    unsigned widest = 0, widest_heard = 0;
    for (unsigned t = 0; t < source.Tracks(); ++t) {
        const unsigned c = source.track_channels[t];
        widest = std::max(widest, c);
        const bool heard = options.solo >= 0 ? static_cast<int>(t) == options.solo : !options.muted[t];
        if (heard) widest_heard = std::max(widest_heard, c);
    }
    // If nothing is heard at the start, the widest track of all decides, and there is at least one
    // channel even without tracks. The count stays fixed, so Mix has to convert tracks that differ
    // from it.
    channels_ = std::max(1u, widest_heard > 0 ? widest_heard : widest);
    fade_frames_ = FadeFrames(options.fade_seconds, source.sample_rate);
    std::string error;
    reader_ = source.OpenReader(error);
    // Construction goes on after a failure; Read sees it and gives no frames, so the missing
    // reader is not used.
    if (!reader_) Fail(error);
    if (lone_) {
        const std::uint64_t total = source.phrases.empty() ? 0 : source.phrases[0].frames;
        // A stream without a loop is treated as one whole loop body, so further passes and the
        // fade run over it from frame 0.
        const Loop loop = source.loop.value_or(Loop{0, total});
        plan_ = LoopPlan{total, loop.start, loop.end, passes_, fade_frames_};
        endless_plan_ = plan_;
        endless_plan_.passes = 0;
        length_ = total == 0 ? 0 : plan_.Frames();
    } else {
        first_phrase_ = std::min<unsigned>(options.phrase, static_cast<unsigned>(source.phrases.size()) - 1);
        for (unsigned p = first_phrase_; p < source.phrases.size(); ++p) {
            order_frames_ += source.phrases[p].frames;
            if (source.phrases[p].loop) {
                looping_ = true;
                // Overwritten at each looped phrase, so the last one in the order gets the fade.
                fade_phrase_ = p;
            }
        }
        if (looping_) {
            for (unsigned p = first_phrase_; p < source.phrases.size() && length_ != kEndless; ++p) {
                const std::uint64_t frames = PhrasePlan(p).Frames();
                length_ = frames == kEndless ? kEndless : length_ + frames;
            }
        } else {
            // An order of 1000 frames with 2 passes and a fade of 500 gives 2500.
            length_ = order_frames_ == 0 ? 0
                      : passes_ == 0     ? kEndless
                                         : passes_ * order_frames_ + fade_frames_;
        }
        place_ = PlaceAt(0);
    }
    Publish();
}

// A phrase without a loop becomes a single pass over all its frames with no tail and no fade, so
// Segment can serve both kinds. Looped phrases other than the fade phrase are left through their
// tail.
LoopPlan Player::PhrasePlan(unsigned phrase) const {
    const Source::Phrase& p = source_.phrases[phrase];
    if (!p.loop) return LoopPlan{p.frames, 0, p.frames, 1, 0};
    return LoopPlan{p.frames, p.loop->start, p.loop->end, passes_, phrase == fade_phrase_ ? fade_frames_ : 0};
}

// Takes off the played-out length of one phrase after another. With a plain phrase of 1000 frames
// and then one looped from 0 to 400, 2 passes and 500 frames in total, frame 1500 is offset 500 of
// the second, in pass 2. The offset counts played-out frames, not stream frames.
Player::Place Player::LoopingPlaceAt(std::uint64_t frame) const {
    Place place;
    if (frame >= length_) {
        place.ended = true;
        return place;
    }
    for (place.phrase = first_phrase_; place.phrase < source_.phrases.size(); ++place.phrase) {
        const LoopPlan plan = PhrasePlan(place.phrase);
        if (frame < plan.Frames()) {
            place.offset = frame;
            place.pass = source_.phrases[place.phrase].loop ? plan.PassAt(frame) : 1;
            return place;
        }
        frame -= plan.Frames();
    }
    place.ended = true;
    return place;
}

Player::Place Player::PlaceAt(std::uint64_t frame) const {
    if (looping_) return LoopingPlaceAt(frame);
    Place place;
    if (frame >= length_) {
        place.ended = true;
        return place;
    }
    // With an order of 1000 frames, 2 passes and a fade of 500, frame 1300 is frame 300 of pass 2,
    // and frame 2300 is place 300 in the fade, again 300 frames into the order.
    std::uint64_t within = frame;
    const std::uint64_t played = passes_ == 0 ? kEndless : passes_ * order_frames_;
    if (frame >= played) { // in the fade, over the phrases again from the first
        place.fading = true;
        place.fade_at = frame - played;
        place.pass = passes_;
        within = place.fade_at % order_frames_;
    } else {
        place.pass = frame / order_frames_ + 1;
        within = frame % order_frames_;
    }
    place.phrase = first_phrase_;
    // Ends within the phrases because `within` is below order_frames_, the sum of their lengths
    // from first_phrase_ on. Phrases without frames are stepped over.
    while (within >= source_.phrases[place.phrase].frames) {
        within -= source_.phrases[place.phrase].frames;
        ++place.phrase;
    }
    place.offset = within;
    return place;
}

std::uint64_t Player::SourceFrame(std::uint64_t frame) const {
    if (lone_) {
        const LoopSegment s =
            Segment(endless_.load(std::memory_order_acquire) ? endless_plan_ : plan_, frame);
        return s.frames == 0 ? plan_.total : s.source;
    }
    const unsigned phrase = phrase_now_.load(std::memory_order_acquire);
    const std::uint64_t offset = phrase_offset_now_.load(std::memory_order_acquire);
    // For a container the answer is found by stepping back from the published place. With
    // Position() at 10000, an offset of 2000 and 4000 frames in earlier phrases, frame 9500 gives
    // 4000 + 1500 = 5500. The step stops at the phrase's start, and a frame ahead of Position()
    // counts as Position() itself.
    const std::uint64_t back = Position() - std::min(Position(), frame);
    std::uint64_t before = 0;
    for (unsigned p = 0; p < phrase && p < source_.phrases.size(); ++p)
        before += source_.phrases[p].frames;
    if (looping_ && phrase < source_.phrases.size()) { // the offset counts along the phrase's passes
        const LoopSegment s = Segment(PhrasePlan(phrase), offset - std::min(offset, back));
        return before + (s.frames == 0 ? source_.phrases[phrase].frames : s.source);
    }
    return before + offset - std::min(offset, back);
}

// Takes effect at the start of the next Read. A second call before then replaces the first, and
// kEndless is the value for no request.
void Player::Seek(std::uint64_t frame) {
    seek_.store(frame, std::memory_order_release);
}

void Player::SetMuted(unsigned track, bool muted) {
    if (track < kMostTracks) muted_[track].store(muted, std::memory_order_release);
}

bool Player::Muted(unsigned track) const {
    return track < kMostTracks && muted_[track].load(std::memory_order_acquire);
}

// A track number of 0 or more is heard alone, even if it is muted; a negative one gives the choice
// back to the mutes.
void Player::SetSolo(int track) {
    solo_.store(track, std::memory_order_release);
}

void Player::SetGain(unsigned track, double gain) {
    if (track >= kMostTracks) return;
    // The top gain of 16 becomes 1048576, which fits the 32-bit store, but its product with a
    // sample does not, so Mix sums in 64 bits.
    const double q = std::clamp(gain, 0.0, 16.0) * kUnityGain;
    gain_[track].store(static_cast<std::int32_t>(std::lround(q)), std::memory_order_release);
}

// Without at_once the request waits in jump_ until PhraseAfter takes it at the end of a phrase or
// loop pass. A later request replaces one still waiting.
void Player::GoToPhrase(unsigned phrase, bool at_once) {
    if (lone_ || phrase >= source_.phrases.size()) return;
    jump_at_once_.store(at_once, std::memory_order_relaxed);
    jump_.store(static_cast<int>(phrase), std::memory_order_release);
}

// Keeps the first error only. The text is written before the flag's release store, so that a
// thread seeing the flag through an acquire load also sees the text. The false it returns lets
// callers fail and return in one statement.
bool Player::Fail(std::string what) {
    if (!Failed()) {
        error_ = std::move(what);
        failed_.store(true, std::memory_order_release);
    }
    return false;
}

// Mixes consecutive stream frames of one phrase, so callers have to split their requests at seams.
// Solo and mutes are read once for each call, gains for each frame.
bool Player::Mix(unsigned phrase_index, std::uint64_t from, std::size_t frames, std::int16_t* out) {
    const Source::Phrase& phrase = source_.phrases[phrase_index];
    const int solo = solo_.load(std::memory_order_acquire);
    std::fill_n(out, frames * channels_, std::int16_t{0});
    const unsigned tracks = static_cast<unsigned>(phrase.tracks.size());
    std::uint32_t heard_mask = 0;
    unsigned heard = 0;
    for (unsigned t = 0; t < tracks && t < kMostTracks; ++t) {
        const bool on = solo >= 0 ? static_cast<int>(t) == solo : !muted_[t].load(std::memory_order_acquire);
        if (on && from < phrase.tracks[t].frames) {
            heard_mask |= 1u << t;
            ++heard;
        }
    }
    // The zeroed output is already right, so nothing is read. The reader falls behind the play,
    // which the place check below notices once a track is heard again.
    if (heard == 0) return true;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, SourceReader::kMostFrames);
        const std::uint64_t at = from + done;
        // The reader goes on where it stopped unless the play jumped (a seam, a seek, a phrase).
        if (!reader_placed_ || reader_phrase_ != phrase_index || reader_frame_ != at) {
            // Cleared first, so that a failed seek does not leave an old place that looks valid.
            reader_placed_ = false;
            if (!reader_->Seek(phrase_index, at)) return Fail(reader_->Error());
        }
        if (!reader_->Read(n, room_.to)) {
            reader_placed_ = false;
            return Fail(reader_->Error());
        }
        reader_placed_ = true;
        reader_phrase_ = phrase_index;
        // The next frame in order, so a call that carries straight on matches it and needs no
        // seek.
        reader_frame_ = at + n;
        for (std::size_t i = 0; i < n; ++i) {
            std::int64_t sum[2] = {0, 0};
            const std::uint64_t f = at + i;
            for (unsigned t = 0; t < tracks; ++t) {
                if ((heard_mask & (1u << t)) == 0) continue;
                const Stream& s = phrase.tracks[t];
                if (f >= s.frames) continue; // a shorter stream ends in silence
                const std::int64_t g = gain_[t].load(std::memory_order_relaxed);
                const std::int16_t* x = room_.tracks[t].data() + i * s.channels;
                if (s.channels == channels_) {
                    for (unsigned c = 0; c < channels_; ++c)
                        sum[c] += x[c] * g;
                } else if (s.channels == 1) { // a mono track on both sides
                    sum[0] += x[0] * g;
                    sum[1] += x[0] * g;
                } else { // a stereo track into a mono play
                    // The mean of both sides, not their sum, keeps the level: 20000 and 10000 give
                    // 15000.
                    sum[0] += (std::int64_t{x[0]} + x[1]) / 2 * g;
                }
            }
            // Clipping comes after all tracks are added, so a loud sum can still be brought back
            // by a track of opposite sign. Two samples of 30000 at unity gain make 60000 and come
            // out as 32767.
            for (unsigned c = 0; c < channels_; ++c)
                out[(done + i) * channels_ + c] = Clip(sum[c] / kUnityGain);
        }
        done += n;
    }
    return true;
}

// The span must end within the fade, as Faded subtracts the place from the last one without a
// sign. Both Segment and the fading branch of Read cut their runs to ensure that.
void Player::FadeOut(std::int16_t* out, std::size_t frames, std::uint64_t fade_at) const {
    for (std::size_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels_; ++c)
            out[i * channels_ + c] = Faded(out[i * channels_ + c], fade_at + i, fade_frames_);
    }
}

// A waiting jump wins over the phrase loop, which wins over the next phrase in order, and taking
// the jump clears it. False means the last phrase is done; the phrase number is then unchanged and
// the caller decides what follows.
bool Player::PhraseAfter() {
    Place& p = place_;
    p.offset = 0;
    if (const int jump = jump_.exchange(-1, std::memory_order_acq_rel); jump >= 0) {
        p.phrase = static_cast<unsigned>(jump);
        return true;
    }
    if (phrase_loop_.load(std::memory_order_acquire)) return true;
    if (p.phrase + 1 < source_.phrases.size()) {
        ++p.phrase;
        return true;
    }
    return false;
}

// Past the last phrase the order starts again at first_phrase_. During a fade it just goes round
// until the fade runs out; otherwise another pass follows, or the fade from its first frame, or
// the end.
void Player::NextPhrase() {
    if (PhraseAfter()) return;
    Place& p = place_;
    p.phrase = first_phrase_;
    if (p.fading) return;
    if (passes_ == 0 || endless_.load(std::memory_order_acquire) || p.pass < passes_) {
        ++p.pass;
    } else if (fade_frames_ > 0) {
        p.fading = true;
        p.fade_at = 0;
    } else {
        p.ended = true;
    }
}

// Passes are counted for each phrase here, so both counters start again with the new one, even
// when it is the same phrase repeated.
void Player::NextLoopingPhrase() {
    Place& p = place_;
    p.repeats = 0;
    p.pass = 1;
    if (PhraseAfter()) return;
    if (endless_.load(std::memory_order_acquire))
        p.phrase = first_phrase_;
    else
        p.ended = true;
}

std::size_t Player::ReadLooping(std::int16_t* out, std::size_t frames) {
    std::size_t done = 0;
    std::size_t empty_turns = 0; // phrases without a frame must not turn this into a loop that gives nothing
    while (done < frames && !place_.ended) {
        const bool looped = source_.phrases[place_.phrase].loop.has_value();
        const LoopPlan plan = PhrasePlan(place_.phrase);
        // Looped on past the passes asked for (the loop toggle): back by one pass at the loop
        // end where the plan would leave the loop.
        if (looped && plan.passes != 0 &&
            place_.offset == plan.start + std::uint64_t{plan.passes} * plan.Body() &&
            (phrase_loop_.load(std::memory_order_acquire) || endless_.load(std::memory_order_acquire))) {
            // Segments break at each loop end, so the offset meets the leaving point exactly. For
            // a body from 100 to 300 and 2 passes that is 500; going back to 300 plays the body
            // again from stream frame 100, and `repeats` keeps the pass number rising.
            place_.offset -= plan.Body();
            ++place_.repeats;
        }
        const LoopSegment s = Segment(plan, place_.offset);
        if (s.frames == 0) {
            if (++empty_turns > 2 * source_.phrases.size() + 2 || (plan.fade_frames > 0 && plan.total > 0)) {
                place_.ended = true; // the fade ends the play
                break;
            }
            NextLoopingPhrase();
            continue;
        }
        empty_turns = 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(s.frames, frames - done));
        std::int16_t* to = out + done * channels_;
        if (!Mix(place_.phrase, s.source, n, to)) break;
        if (s.fading) FadeOut(to, n, s.fade_at);
        place_.offset += n;
        // Asks for the pass of the last frame handed out, since the offset itself may already
        // belong to the next pass.
        place_.pass = looped ? plan.PassAt(place_.offset - 1) + place_.repeats : 1;
        done += n;
        at_ += n;
        // A jump asked for goes at the end of the pass: the loop end.
        if (looped && n == s.frames && s.source + n == plan.end && jump_.load(std::memory_order_acquire) >= 0)
            NextLoopingPhrase();
    }
    // The end is told with the last frame, not only at the next read, unless a jump or the loop
    // toggle may still take the play on.
    if (!place_.ended && Segment(PhrasePlan(place_.phrase), place_.offset).frames == 0) {
        const bool on = jump_.load(std::memory_order_acquire) >= 0 ||
                        phrase_loop_.load(std::memory_order_acquire) ||
                        endless_.load(std::memory_order_acquire);
        // A finished fade ends the play whatever the toggles say. Without one, only the last
        // phrase can end it here; an earlier phrase is left at the next read.
        if (PhrasePlan(place_.phrase).fade_frames > 0 || (place_.phrase + 1 == source_.phrases.size() && !on))
            place_.ended = true;
    }
    return done;
}

void Player::Publish() {
    position_.store(at_, std::memory_order_release);
    if (lone_) {
        // The pass of the frame handed out last.
        const std::uint64_t last = at_ > 0 ? at_ - 1 : 0;
        // Beyond length_, where only the endless plan goes on, the number stays at the passes
        // asked for.
        pass_now_.store(last < length_ ? plan_.PassAt(last) : std::max<std::uint64_t>(1, passes_),
                        std::memory_order_release);
        ended_now_.store(at_ >= Length(), std::memory_order_release);
    } else {
        phrase_now_.store(place_.phrase, std::memory_order_release);
        phrase_offset_now_.store(place_.offset, std::memory_order_release);
        pass_now_.store(place_.pass, std::memory_order_release);
        ended_now_.store(place_.ended, std::memory_order_release);
    }
}

std::size_t Player::Read(std::int16_t* out, std::size_t frames) {
    if (const std::uint64_t to = seek_.exchange(kEndless, std::memory_order_acq_rel); to != kEndless) {
        // The place is worked out afresh, so extra passes added by the loop toggle are forgotten.
        at_ = std::min(to, Length());
        if (!lone_) place_ = PlaceAt(at_);
    }
    if (!lone_ && jump_at_once_.load(std::memory_order_acquire)) {
        const int jump = jump_.exchange(-1, std::memory_order_acq_rel);
        jump_at_once_.store(false, std::memory_order_release);
        // at_ does not change, so the position goes on counting across the jump. A jump asked for
        // after the end is dropped, and one during a fade over the whole order leaves the fade
        // running.
        if (jump >= 0 && !place_.ended) {
            place_.phrase = static_cast<unsigned>(jump);
            place_.offset = 0;
            place_.repeats = 0;
            if (looping_) place_.pass = 1;
        }
    }
    std::size_t done = 0;
    if (Failed()) {
        Publish();
        return 0;
    }
    if (lone_) {
        // Both plans give the same frames up to the end of the last pass, so switching before then
        // causes no break.
        const LoopPlan& plan = endless_.load(std::memory_order_acquire) ? endless_plan_ : plan_;
        while (done < frames) {
            const LoopSegment s = Segment(plan, at_);
            if (s.frames == 0 || length_ == 0) break;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(s.frames, frames - done));
            std::int16_t* to = out + done * channels_;
            // The failed run is not counted: neither `done` nor at_ includes it, and the frames
            // before it are still returned.
            if (!Mix(0, s.source, n, to)) break;
            if (s.fading) FadeOut(to, n, s.fade_at);
            done += n;
            at_ += n;
        }
    } else if (looping_) {
        done = ReadLooping(out, frames);
    } else {
        // Phrases without a frame would turn this into a loop that gives nothing.
        std::size_t empty_turns = 0;
        while (done < frames && !place_.ended) {
            const Source::Phrase& phrase = source_.phrases[place_.phrase];
            if (place_.offset >= phrase.frames) {
                // The limit allows about two rounds of all phrases without a frame; any phrase
                // that gives frames sets the count back to 0.
                if (++empty_turns > 2 * source_.phrases.size() + 2) {
                    place_.ended = true;
                    break;
                }
                NextPhrase();
                continue;
            }
            empty_turns = 0;
            std::uint64_t n = std::min<std::uint64_t>(frames - done, phrase.frames - place_.offset);
            // The run must stop at the fade's last frame even when the phrase goes on.
            if (place_.fading) n = std::min(n, fade_frames_ - place_.fade_at);
            std::int16_t* to = out + done * channels_;
            if (!Mix(place_.phrase, place_.offset, static_cast<std::size_t>(n), to)) break;
            if (place_.fading) {
                FadeOut(to, static_cast<std::size_t>(n), place_.fade_at);
                place_.fade_at += n;
                if (place_.fade_at >= fade_frames_) place_.ended = true;
            }
            place_.offset += n;
            done += static_cast<std::size_t>(n);
            at_ += n;
        }
    }
    Publish();
    return done;
}

} // namespace playback
