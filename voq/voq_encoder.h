// The VOQ stream encoder ("VOQQLE"): a fixed table of handles, each turning 16-bit
// PCM from one input pipe per channel into one VOQ stream in an output pipe. It has
// no thread: the owner calls VOQQLE_Execute in a loop, and each call does as much as
// the pipes allow without waiting. One handle encodes one stream at a time; the
// owner sets the stream's values and re-arms the handle for every stream.
//
//   VOQQLE_Init();
//   VoqqleHandle* h = VOQQLE_Create(2, left, right, out);      // null: none free
//   VOQQLE_SetTotalSamples(h, n); VOQQLE_SetSampleRate(h, 44100);
//   VOQQLE_SetChannels(h, 2); VOQQLE_SetBitsPerSample(h, 4); VOQQLE_SetKey(h, key);
//   VOQQLE_Rearm(h);
//   for (VoqqleStep step; !step.finished;) { fill inputs; step = VOQQLE_Execute(h); drain out; }
//   ... set values and re-arm again for the next stream ...
//   VOQQLE_Destroy(h); VOQQLE_Finish();
//
// Input pipes carry native-order 16-bit samples, one channel per pipe. The header,
// every frame (one block per channel) and the end block go into the output pipe only
// when they fit whole (a looped stream's end block takes up to 2065 bytes of room); a
// short input or a full output is not an error, the next call goes on where this one
// stopped. Nothing allocates: all buffers live in the handle.
// The library has no locks: use all handles from one thread at a time.
#pragma once

#include "runtime/stream_pipe.h"
#include "voq/snr.h"

#include <cstdint>
#include <string_view>

struct VoqqleHandle;

inline constexpr int VOQQLE_HANDLES = 32;

// Values of VOQQLE_GetState.
inline constexpr int VOQQLE_STATE_CREATED = 0;  // created, not armed yet
inline constexpr int VOQQLE_STATE_HEADER = 1;   // armed; the header is not written yet
inline constexpr int VOQQLE_STATE_ENCODING = 2; // frames, then the end block
inline constexpr int VOQQLE_STATE_FINISHED = 3; // the end block is written

// Counted: the first initialise and the last finish clear the handle table.
void VOQQLE_Init();
void VOQQLE_Finish();

// A handle over `channels` (1 or 2) input pipes and one output pipe, in state 0 with
// the defaults: 44100 Hz, no total samples set (0), no key. Null when all 32 handles
// are taken, before VOQQLE_Init, or for a channel count other than 1 or 2 or a
// missing pipe (input1 may be null for mono).
[[nodiscard]] VoqqleHandle* VOQQLE_Create(int channels, QlPipe* input0, QlPipe* input1, QlPipe* output);
// Frees the handle. A null or already destroyed handle is ignored.
void VOQQLE_Destroy(VoqqleHandle* handle);

// Stream values, set before VOQQLE_Rearm. Each gives false (and changes nothing) for a
// bad handle or a value the encoder cannot write.
// Samples per channel of the stream, 0 or more. A stream of 0 samples is a header and
// an end block.
[[nodiscard]] bool VOQQLE_SetTotalSamples(VoqqleHandle* handle, std::int32_t samples);
[[nodiscard]] bool VOQQLE_SetSampleRate(VoqqleHandle* handle, std::uint32_t hz);
// 1 or 2; 2 needs an input pipe for channel 1.
[[nodiscard]] bool VOQQLE_SetChannels(VoqqleHandle* handle, int channels);
// Only 4 is written.
[[nodiscard]] bool VOQQLE_SetBitsPerSample(VoqqleHandle* handle, int bits);
// Derives the scramble values from the key string (voq/scramble_key.h); an empty key
// turns scrambling off. Stays in force for later streams until set again.
[[nodiscard]] bool VOQQLE_SetKey(VoqqleHandle* handle, std::string_view key);

// Values of VOQQLE_SetQuality.
inline constexpr int VOQQLE_QUALITY_STANDARD =
    0;                                        // the open-loop scale and rounded codes (voq_encoder_block.h)
inline constexpr int VOQQLE_QUALITY_HIGH = 1; // the closed-loop search (voq_encoder_hq.h), same format
inline constexpr int VOQQLE_QUALITY_BEST = 2; // the same search, looking wider (slower)

// How the blocks are chosen; standard until set. Stays in force for later streams.
[[nodiscard]] bool VOQQLE_SetQuality(VoqqleHandle* handle, int quality);
// The header's high-pass cutoff in Hz, from which encoder and decoders derive the two
// prediction coefficients; 500 until set. Stays in force for later streams.
[[nodiscard]] bool VOQQLE_SetCutoff(VoqqleHandle* handle, std::uint16_t hz);

// Runs work(argument, 1) on another thread of the owner's while the calling thread runs
// work(argument, 0), and returns once both have returned.
using VoqqleChannelRunner = void (*)(void* context, void (*work)(void* argument, int channel),
                                     void* argument);
// With a runner, the high-quality mode encodes the two channels of a stereo stream side by
// side, one on each thread; the stream stays the same byte for byte. None until set (null
// takes it away again). The library itself never starts a thread.
[[nodiscard]] bool VOQQLE_SetChannelRunner(VoqqleHandle* handle, VoqqleChannelRunner runner, void* context);

// A loop over samples [start, end) of the streams armed from now on: the header gets the
// loop block (64 bytes), which points at the frames that hold the two samples, and the end
// block pads the stream to a multiple of 2048 bytes. False for an empty loop. Stays in force
// until cleared; VOQQLE_Rearm refuses a loop that ends past the stream's total samples.
[[nodiscard]] bool VOQQLE_SetLoop(VoqqleHandle* handle, std::uint32_t start_sample, std::uint32_t end_sample);
// Whether the handle sums the energies of what it encodes (VOQQLE_GetEnergy); off until set,
// so that an encoder nobody asks costs nothing more. Stays in force for later streams.
[[nodiscard]] bool VOQQLE_SetMeasure(VoqqleHandle* handle, bool measure);
// No loop from the next stream on (the default).
[[nodiscard]] bool VOQQLE_ClearLoop(VoqqleHandle* handle);

// Starts a new stream with the values set: state 1, nothing written, position 0, the
// scramble sequence at its start value.
[[nodiscard]] bool VOQQLE_Rearm(VoqqleHandle* handle);

// What one turn did: the sample bytes it took from the input pipes (all channels), the
// stream bytes it gave to the output pipe (header, frames, end block), and whether the
// stream is finished after it. A turn that took and gave nothing waits for input or room.
struct VoqqleStep {
    std::int64_t taken = 0;
    std::int64_t given = 0;
    bool finished = false;
    [[nodiscard]] bool moved() const { return taken != 0 || given != 0; }
};

// One turn of the state machine. Does nothing in states 0 and 3 and for a bad handle.
VoqqleStep VOQQLE_Execute(VoqqleHandle* handle);

// 0..3 (VOQQLE_STATE_*); 0 for a bad handle.
[[nodiscard]] int VOQQLE_GetState(VoqqleHandle* handle);
// Samples per channel consumed in the current stream (a multiple of 32).
[[nodiscard]] std::int64_t VOQQLE_GetPosition(VoqqleHandle* handle);
// Header and frame bytes written for the current stream (the end block not counted).
[[nodiscard]] std::int64_t VOQQLE_GetBytesWritten(VoqqleHandle* handle);
// The energies of the current stream's samples encoded so far and of their coding error
// (voq/snr.h): once the stream is finished, what voq::SnrDb makes its figure of. Zero for a
// bad handle and for a handle that does not measure.
[[nodiscard]] voq::CodingEnergy VOQQLE_GetEnergy(VoqqleHandle* handle);
