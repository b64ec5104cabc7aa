// The checks a tool makes before it multiplexes VOQ streams, so that the engine gets
// only input it can carry: a header the engine decodes the same way, a rate that gives
// interleave units, and per phrase, streams that fit in the units track 0's stream
// gives the phrase (a longer stream would leave frames behind in the track's input).
#pragma once

#include "jov/jov_format.h"
#include "voq/voq_header.h"

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint32_t JOV_MIN_SAMPLE_RATE = 20; // lower rates give units without a sample
inline constexpr std::uint32_t JOV_MAX_SAMPLE_RATE = 384000;
inline constexpr std::uint32_t JOV_MAX_STREAM_SAMPLES =
    0x7FFFFFFF; // below 2^31: the engine counts samples signed

// Decodes a VOQ header from the first `count` bytes of a file or stream and checks that
// the engine can carry it: the whole header (signature offset + 4, at least 16) within
// the bytes, encoding type below 5, 18-byte blocks of 4 bits per sample, 1 or 2
// channels, a rate of 20 to 384000 Hz and a total below 2^31. When `channels` is not 0
// the header must also have that channel count (that of the track's first stream).
// On failure *reason (when given) says which rule the header breaks.
[[nodiscard]] bool JOV_CheckVoqHeader(const std::uint8_t* bytes, std::size_t count, std::uint8_t channels,
                                      VoqHeaderInfo* out, const char** reason = nullptr);

// Interleave units that a phrase gets when track 0's stream has `track0_samples`
// samples: one per unit of track 0's frames, and at least one.
[[nodiscard]] std::uint64_t JOV_PhraseUnits(const JovHeaderInfo& info, std::uint32_t track0_samples);

// Frames of track t that `units` interleave units carry.
[[nodiscard]] std::uint64_t JOV_FramesCarried(const JovHeaderInfo& info, int track, std::uint64_t units);

// The first track whose stream (of samples[t] samples) needs more frames than the
// phrase's units carry for it, or -1 when every stream fits. `info` holds the unit
// layout (channel counts and rates set, layout computed); samples[0] is track 0's.
[[nodiscard]] int JOV_FirstTrackNotCarried(const JovHeaderInfo& info, std::span<const std::uint32_t> samples);
