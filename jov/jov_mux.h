// The JOVQLE multiplexer engine: turns one input stream pipe per track, each carrying
// the VOQ streams of its track phrase after phrase, into the bytes of one JOV file in
// an output pipe. Cooperative and single-threaded: the user calls JOVQLE_ExecServer
// (or JOVQLE_ExecHndl) again and again; each call advances every started context by at
// most one step (file header, a phrase's stream headers, one interleave unit, or a
// phrase's footers and end chunk). A step that lacks input or output room gives back
// everything it took and is tried again on a later call: the engine never waits.
// The engine allocates nothing and copies each payload byte once, from an input pipe's
// buffer straight into the output pipe's buffer. Failures are texts with their code in
// front, sent to the engine's error callback (by default the error sink).
#pragma once

#include "jov/jov_format.h"
#include "runtime/stream_pipe.h"

#include <cstdint>

inline constexpr int JOVQLE_CONTEXTS = 4;

// Context states.
inline constexpr std::int8_t JOVQLE_STAT_CREATED = 0;
inline constexpr std::int8_t JOVQLE_STAT_HEADER = 1;   // started; the file header is not yet out
inline constexpr std::int8_t JOVQLE_STAT_RUNNING = 2;  // phrases being written
inline constexpr std::int8_t JOVQLE_STAT_FINISHED = 3; // nothing more will be written

// Phases of the current phrase (the step field of a running context).
inline constexpr std::uint8_t JOVQLE_STEP_HEADERS = 0;
inline constexpr std::uint8_t JOVQLE_STEP_DATA = 1;
inline constexpr std::uint8_t JOVQLE_STEP_FOOTERS = 2;

struct JovMuxContext {
    std::uint8_t in_use = 0;
    std::int8_t state = JOVQLE_STAT_CREATED;
    std::uint8_t stop_request = 0;
    std::uint8_t step = JOVQLE_STEP_HEADERS;
    std::int64_t bytes_written = 0; // JOV bytes produced: the position in the output file
    std::int32_t unit_number = 0;   // packet number of the next data packets, counted over the file
    std::int32_t phrase_index = 0;
    std::int64_t phrase_samples = 0;      // from track 0's stream header
    std::int64_t phrase_samples_done = 0; // of track 0, in the current phrase
    std::int64_t total_samples = 0;       // sum of the phrase table's sample counts, for progress
    std::int64_t samples_done = 0;        // of track 0, over the whole file
    QlPipe* inputs[JOV_MAX_TRACKS] = {};  // one per track, owned by the user
    QlPipe* output = nullptr;             // owned by the user
    JovHeaderInfo header;
};

// Error callback: (user value, message text).
using JovErrorCallback = void (*)(void* user, const char* text);

// Counted start and stop. The first start clears the four slots and installs the
// default callback (the error sink); the last stop clears them and removes it.
void JOVQLE_Init();
void JOVQLE_Finish();

// The first free slot with `count` input pipes (track order) and the output pipe and
// a description at its defaults; null when all four slots are taken. Pipes stay the
// caller's and must live until the context is destroyed.
[[nodiscard]] JovMuxContext* JOVQLE_Create(int count, QlPipe* const* inputs, QlPipe* output);
void JOVQLE_Destroy(JovMuxContext* ctx);

// Setters of the description, in any order; each one recomputes the layout. Indices
// and counts beyond the description's limits (32 tracks, 360 phrases, 4 aux entries)
// are refused with a message and change nothing.
void JOVQLE_SetTrackNch(JovMuxContext* ctx, int track, int channels);
void JOVQLE_SetTrackSfreq(JovMuxContext* ctx, int track, std::uint32_t sample_rate);
void JOVQLE_SetNumTracks(JovMuxContext* ctx, int count);
void JOVQLE_SetPhraseInfo(JovMuxContext* ctx, int phrase, std::uint32_t samples, std::uint32_t sample_rate);
void JOVQLE_SetNumPhrases(JovMuxContext* ctx, int count);
void JOVQLE_SetAuxEntry(JovMuxContext* ctx, int entry, std::uint16_t v0, std::uint16_t v1, std::uint16_t v2,
                        std::uint16_t v3);
void JOVQLE_SetNumAuxEntries(JovMuxContext* ctx, int count);

void JOVQLE_Start(JovMuxContext* ctx);
// The next step in the running state finishes the context instead of writing.
void JOVQLE_Stop(JovMuxContext* ctx);

// The state; 0 for a null context.
[[nodiscard]] std::int8_t JOVQLE_GetStat(const JovMuxContext* ctx);
[[nodiscard]] std::int64_t JOVQLE_GetTotalSamples(const JovMuxContext* ctx);
[[nodiscard]] std::int64_t JOVQLE_GetDoneSamples(const JovMuxContext* ctx);

// What a call did: the input bytes it used up (copied to the output, or dropped), the bytes
// it gave to the output's data lane, whether a context went on to another step, unit, phrase
// or state, and whether every context it ran is finished afterwards. A call that moved
// nothing waits for input or output room (or has finished).
struct JovMuxStep {
    std::int64_t taken = 0;
    std::int64_t given = 0;
    bool advanced = false;
    bool finished = true;
    [[nodiscard]] bool moved() const { return taken != 0 || given != 0 || advanced; }
};

// One step of this context.
JovMuxStep JOVQLE_ExecHndl(JovMuxContext* ctx);
// One step of every context in use, slot 0 first; what they did together.
JovMuxStep JOVQLE_ExecServer();
