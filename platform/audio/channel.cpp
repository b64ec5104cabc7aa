/*
 * Produces audio as blocks of interleaved float frames, which each channel pulls from its own
 * source and converts to its sample format at the very end. PullLocked is the one way out of a
 * channel: it calls the subclass's Produce, feeds the WAV writer and records the end or a failure
 * for good. A stream takes its blocks from a decode-ahead buffer; a mixer pulls from its stream,
 * reduces the channels, resamples and then spreads the result over its output channels. Functions
 * named Locked expect the caller to hold the channel's mutex, and a mixer locks its source's mutex
 * while its own is held.
 */
#include "platform/audio/channel.h"

#include "platform/audio/bass.h"

#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sondrel::audio {

// ---- Channel -----------------------------------------------------------------

Channel::Channel(int sample_rate, int channels, SampleFormat format)
    : sample_rate_(sample_rate), channels_(channels), format_(format),
      scratch_(static_cast<std::size_t>(kBlockFrames * channels)) {}

Channel::~Channel() = default;

// Returns the frames written to out, 0 at the end or -1 after a failure; both of those last, so
// Produce is not called again. One call gives at most kBlockFrames, the size of scratch_, however
// much is asked for, so callers that need more must loop.
std::int64_t Channel::PullLocked(float* out, std::int64_t max_frames) {
    if (failure_ != 0) return -1;
    if (ended_) return 0;
    int error = 0;
    const std::int64_t n = Produce(out, std::min(max_frames, kBlockFrames), &error);
    if (n < 0) {
        failure_ = error != 0 ? error : BASS_ERROR_DECODE;
        return -1;
    }
    if (n == 0) {
        ended_ = true;
        return 0;
    }
    // The writer gets the float samples before GetDataLocked converts them, so a 24-bit file does
    // not suffer from an 8-bit channel format. Frames that could not be written are not counted in
    // frames_out_.
    if (writer_ && !writer_->Write(out, static_cast<std::size_t>(n))) {
        failure_ = BASS_ERROR_CREATE;
        file_error_ = writer_->error_number();
        return -1;
    }
    frames_out_ += static_cast<std::uint64_t>(n);
    return n;
}

// Fills the buffer block by block. If the data ends exactly where a request does, the next call
// finds the end and returns 0 bytes, and the one after it gets BASS_ERROR_ENDED.
std::int64_t Channel::GetDataLocked(void* buffer, std::size_t length, int* error) {
    if (failure_ != 0) {
        *error = failure_;
        return -1;
    }
    if (ended_) {
        *error = BASS_ERROR_ENDED;
        return -1;
    }
    // Whole frames only: a request that is not a multiple of the frame size is rounded down.
    const std::size_t fb = frame_bytes();
    // With 4-byte frames a length of 10 asks for 2 frames and gives at most 8 bytes. A length
    // below one frame returns 0 without pulling, which does not mean the end.
    const auto want = static_cast<std::int64_t>(length / fb);
    auto* dst = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < want) {
        const std::int64_t n = PullLocked(scratch_.data(), want - done);
        // A failure discards the count of blocks already converted in this call, so the caller
        // must not use the buffer.
        if (n < 0) {
            *error = failure_;
            return -1;
        }
        if (n == 0) break;
        ConvertSamples(scratch_.data(), static_cast<std::size_t>(n * channels_), format_,
                       dst + static_cast<std::size_t>(done) * fb);
        done += n;
    }
    return done * static_cast<std::int64_t>(fb);
}

int Channel::StartWriterLocked(const std::string& path, SampleFormat format) {
    if (writer_) return BASS_ERROR_ALREADY;
    // Kept aside until Create succeeds, so that after a failure the channel has no writer and the
    // call can be repeated. The file receives what is pulled from now on, not data handed out
    // earlier.
    auto writer = std::make_unique<WavWriter>();
    if (const int e = writer->Create(path, sample_rate_, channels_, format); e != 0) {
        file_error_ = e;
        return e == ENOMEM ? BASS_ERROR_MEM : BASS_ERROR_CREATE;
    }
    writer_ = std::move(writer);
    return 0;
}

// Closes the writer before dropping it, since the error number is read from it. Setting ended_
// stops calls that still hold a reference to the channel. A second release finds no writer and
// returns true.
bool Channel::ReleaseLocked() {
    const bool ok = !writer_ || writer_->Close();
    if (!ok) file_error_ = writer_->error_number();
    writer_.reset();
    Release();
    ended_ = true;
    return ok;
}

// ---- StreamChannel -----------------------------------------------------------

StreamChannel::StreamChannel(std::unique_ptr<Decoder> decoder, bool mono, SampleFormat format)
    : Channel(decoder->sample_rate(), mono ? 1 : decoder->channels(), format), decoder_(std::move(decoder)),
      frames_(decoder_->frames()) {
    // Needed only when several channels are folded into one; an empty mix_ tells Decode to read
    // straight into the output.
    if (mono && decoder_->channels() > 1)
        mix_.resize(static_cast<std::size_t>(kBlockFrames * decoder_->channels()));
    // Created last, because its callback uses decoder_ and mix_, which must be ready before it can
    // run.
    ahead_ = std::make_unique<DecodeAhead>(
        channels(), kBlockFrames,
        [this](float* out, std::int64_t max_frames, int* error) { return Decode(out, max_frames, error); });
}

// Covers a stream destroyed without ReleaseLocked, as when Register refuses it. Running Release
// twice is fine, as both pointers are then already empty.
StreamChannel::~StreamChannel() {
    Release();
}

void StreamChannel::Release() {
    ahead_.reset(); // stops the decoding thread before its decoder goes
    decoder_.reset();
    frames_ = -1;
}

std::int64_t StreamChannel::Produce(float* out, std::int64_t max_frames, int* error) {
    if (!ahead_) return 0; // freed: nothing more to give
    return ahead_->Take(out, max_frames, error);
}

// Called back by DecodeAhead, and uses nothing of the channel but decoder_ and mix_. For mono it
// averages each frame, so 0.5 and -0.1 give 0.2; a mean is no louder than the loudest channel, so
// folding does not add clipping. max_frames must not exceed kBlockFrames, the size of mix_.
std::int64_t StreamChannel::Decode(float* out, std::int64_t max_frames, int* error) {
    float* target = mix_.empty() ? out : mix_.data();
    const std::int64_t n = decoder_->Read(target, max_frames);
    if (n < 0) {
        *error = decoder_->error();
        return -1;
    }
    if (!mix_.empty()) {
        const int c = decoder_->channels();
        for (std::int64_t f = 0; f < n; ++f) {
            float sum = 0.0f;
            for (int k = 0; k < c; ++k)
                sum += target[f * c + k];
            out[f] = sum / static_cast<float>(c);
        }
    }
    return n;
}

// ---- MixerChannel ------------------------------------------------------------

MixerChannel::MixerChannel(int sample_rate, int channels, SampleFormat format, bool end_with_source)
    : Channel(sample_rate, channels, format), end_with_source_(end_with_source) {}

MixerChannel::~MixerChannel() {
    Release();
}

void MixerChannel::Release() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    resampler_ = nullptr;
    source_.reset();
    // With both flags set a released mixer asks for no more input, and SetSourceLocked refuses a
    // new source.
    source_done_ = drained_ = true;
    pending_count_ = pending_pos_ = 0;
}

int MixerChannel::SetSourceLocked(std::shared_ptr<StreamChannel> source) {
    // source_done_ is also set when a mixer is pulled with no source, so the source has to be
    // plugged in before the first data is taken.
    if (source_ || source_done_) return BASS_ERROR_ALREADY;
    const int src = source->channels();
    const int dst = channels();
    // The channel count between source and output is the smaller of the two, so the resampler does
    // no needless work: 6 to 2 and 2 to 6 both run with 2, while 1 to 2 runs with 1.
    mid_channels_ = dst == 1 ? 1 : std::min(src, dst);
    in_.resize(static_cast<std::size_t>(kBlockFrames * src));
    if (mid_channels_ != src) mid_.resize(static_cast<std::size_t>(kBlockFrames * mid_channels_));
    // At equal rates resampler_ stays null, and Refill passes the blocks through untouched.
    if (source->sample_rate() != sample_rate()) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, /*flags=*/0);
        resampler_ = soxr_create(source->sample_rate(), sample_rate(), static_cast<unsigned>(mid_channels_),
                                 &err, &io, &quality, /*runtime_spec=*/nullptr);
        if (resampler_ == nullptr || err != nullptr) return BASS_ERROR_FORMAT;
        // Room for a block at up to kMaxBlockRatio times the source's rate: beyond that the
        // resampler hands its output over in several calls, so that the buffer does not grow with
        // the ratio (a source at a few hertz made it gigabytes long).
        constexpr double kMaxBlockRatio = 4.0;
        // From 44100 to 48000 the ratio is about 1.09. Going down to a lower rate counts as 1, and
        // 44100 to 192000, about 4.35, is cut to 4.
        const double ratio = static_cast<double>(sample_rate()) / source->sample_rate();
        const auto out_frames =
            static_cast<std::int64_t>(std::ceil(kBlockFrames * std::clamp(ratio, 1.0, kMaxBlockRatio))) + 256;
        out_.resize(static_cast<std::size_t>(out_frames * mid_channels_));
    }
    // Set last, so that source_ stays empty when the resampler cannot be made.
    source_ = std::move(source);
    return 0;
}

// Does one step: fetches a source block if the last one is used up, then makes it or its resampled
// form pending. The earlier pending frames must be spent, as their buffers are overwritten. It may
// succeed with nothing pending, while the resampler is still filling, so Produce calls it in a
// loop.
bool MixerChannel::Refill(int* error) {
    if (mid_pos_ == mid_count_ && !source_done_) {
        std::int64_t n = 0;
        if (source_) {
            std::lock_guard lock(source_->mutex);
            // Pulling through PullLocked makes the source note its own end or failure, and a
            // source freed meanwhile gives 0 like one that has ended.
            n = source_->PullLocked(in_.data(), kBlockFrames);
            if (n < 0) {
                *error = source_->failure();
                return false;
            }
        }
        if (n == 0) {
            source_done_ = true;
        } else {
            const int src = source_->channels();
            if (mid_.empty()) {
                mid_data_ = in_.data();
            } else if (mid_channels_ == 1) { // to mono: the mean of all source channels
                for (std::int64_t f = 0; f < n; ++f) {
                    float sum = 0.0f;
                    for (int k = 0; k < src; ++k)
                        sum += in_[static_cast<std::size_t>(f * src + k)];
                    mid_[static_cast<std::size_t>(f)] = sum / static_cast<float>(src);
                }
                mid_data_ = mid_.data();
            } else { // fewer channels: the first ones, the others dropped
                for (std::int64_t f = 0; f < n; ++f)
                    std::memcpy(&mid_[static_cast<std::size_t>(f * mid_channels_)],
                                &in_[static_cast<std::size_t>(f * src)],
                                sizeof(float) * static_cast<std::size_t>(mid_channels_));
                mid_data_ = mid_.data();
            }
            mid_count_ = n;
            mid_pos_ = 0;
        }
    }

    if (resampler_ == nullptr) {
        pending_ = mid_data_;
        pending_count_ = mid_count_;
        pending_pos_ = mid_pos_;
        // The whole block is handed to pending_ at once, so the next call fetches a new one. Once
        // the source is done nothing is left in the block, and the mixer is drained straight away.
        mid_pos_ = mid_count_;
        if (source_done_) drained_ = true;
        return true;
    }

    const std::size_t out_capacity = out_.size() / static_cast<std::size_t>(mid_channels_);
    std::size_t odone = 0;
    soxr_error_t err = nullptr;
    if (mid_pos_ < mid_count_) {
        std::size_t idone = 0;
        err = soxr_process(resampler_, mid_data_ + mid_pos_ * mid_channels_,
                           static_cast<std::size_t>(mid_count_ - mid_pos_), &idone, out_.data(), out_capacity,
                           &odone);
        // The resampler may stop before the end of the block when out_ is full. The rest stays at
        // mid_pos_, and the next call goes on from there without pulling.
        mid_pos_ += static_cast<std::int64_t>(idone);
    } else if (source_done_) {
        // End of input: the resampler gives the tail it still holds.
        err = soxr_process(resampler_, nullptr, 0, nullptr, out_.data(), out_capacity, &odone);
        // The tail can be longer than out_, so the mixer counts as drained only when a call gives
        // nothing more.
        if (odone == 0) drained_ = true;
    }
    if (err != nullptr) {
        *error = BASS_ERROR_UNKNOWN;
        return false;
    }
    pending_ = out_.data();
    pending_count_ = static_cast<std::int64_t>(odone);
    pending_pos_ = 0;
    return true;
}

// Copies pending frames and refills until max_frames are reached or the mixer is drained. Pending
// frames come before the drained_ test, so the last ones are still handed out.
std::int64_t MixerChannel::Produce(float* out, std::int64_t max_frames, int* error) {
    const int dst = channels();
    std::int64_t produced = 0;
    while (produced < max_frames) {
        if (pending_pos_ < pending_count_) {
            const std::int64_t n = std::min(max_frames - produced, pending_count_ - pending_pos_);
            const float* from = pending_ + pending_pos_ * mid_channels_;
            float* to = out + produced * dst;
            if (mid_channels_ == dst) {
                std::memcpy(to, from, sizeof(float) * static_cast<std::size_t>(n * dst));
            } else if (mid_channels_ == 1) { // from mono: the same sample on every channel
                for (std::int64_t f = 0; f < n; ++f)
                    for (int k = 0; k < dst; ++k)
                        to[f * dst + k] = from[f];
            } else { // more channels than the source: the missing ones silent
                for (std::int64_t f = 0; f < n; ++f) {
                    std::memcpy(to + f * dst, from + f * mid_channels_,
                                sizeof(float) * static_cast<std::size_t>(mid_channels_));
                    std::fill(to + f * dst + mid_channels_, to + (f + 1) * dst, 0.0f);
                }
            }
            produced += n;
            pending_pos_ += n;
            continue;
        }
        // Leaving the loop with nothing produced returns 0, which PullLocked takes as the end.
        // Without the end flag the request is filled up, so the mixer does not end by itself and
        // the caller decides when to stop.
        if (drained_) {
            if (end_with_source_) break;
            // Without the end flag the mixer goes on with silence.
            std::fill(out + produced * dst, out + max_frames * dst, 0.0f);
            produced = max_frames;
            break;
        }
        if (!Refill(error)) return -1;
    }
    return produced;
}

} // namespace sondrel::audio
