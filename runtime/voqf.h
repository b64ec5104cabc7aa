// VOQ file reader: opens a file by name and reads whole sectors of it into a stream
// pipe while the caller goes on; the caller polls voqf_GetStat, which also advances
// the reading (one file-system server tick per call). Reads never block: the data
// arrives through the host driver's worker and the polled ticks. Every call takes
// the player lock; failures are posted through the player error function.
//
//   VoqFs* f = voqf_Open("HOSTFS:/path/a.voq", nullptr);   // null: could not open
//   voqf_ReadQl32(f, VOQF_READ_ALL, ring_pipe);              // whole file
//   while (voqf_GetStat(f) == VOQF_STAT_READING) { ...drain the pipe... }
//   voqf_Close(f);
//
// Names go through the device file system: give "HOSTFS:" + a host name so that no
// part of the name can select another device.
#pragma once

#include "runtime/stream_pipe.h"

#include <cstdint>

struct VoqFs;

inline constexpr int VOQF_HANDLES = 32;                    // one per track of a container
inline constexpr std::int32_t VOQF_READ_ALL = 0x7FFFFFFF;  // sector count: to the end of the file
inline constexpr std::int32_t VOQF_MAX_SECTORS = 512;      // per device request
inline constexpr std::int32_t VOQF_SIZE_UNKNOWN = 0xFFFFF; // sectors while not known
inline constexpr std::int32_t VOQF_ERROR_ARGUMENT = -3;

// Reader status values.
inline constexpr std::int32_t VOQF_STAT_STOPPED = 1;
inline constexpr std::int32_t VOQF_STAT_READING = 2;
inline constexpr std::int32_t VOQF_STAT_COMPLETE = 3;
inline constexpr std::int32_t VOQF_STAT_ERROR = 4;

// Counted module start and stop (steps of the player library); the last stop closes
// every open handle.
void voqf_Init();
void voqf_Finish();

// Opens synchronously (runs server ticks until the open has finished). Null for a
// null name ("E2005121502 : NULL pointer is passed."), when no handle or sector
// stream is left ("E04041201:not enough VOQF handle (voqf_CreateVoqFs)",
// "E02111001:can't create stm handle (voqf_CreateVoqFs)"), or when the file cannot
// be opened (the driver's and the stream's texts).
[[nodiscard]] VoqFs* voqf_Open(const char* name, const void* dirrec);
// Starts reading min(nsct, size - current sector) sectors at the current sector into
// the pipe: the sectors requested; 0 while a read runs, or when nothing is left
// (status 3 at once); -3 on bad arguments.
[[nodiscard]] std::int32_t voqf_ReadQl32(VoqFs* f, std::int32_t nsct, QlPipe* pipe);
// Runs one file-system server tick, then gives the status (-3 for a null handle).
[[nodiscard]] std::int32_t voqf_GetStat(VoqFs* f);
// Stops a running read (waiting for the stream) and gives the current sector.
std::int32_t voqf_Stop(VoqFs* f);
// File size in sectors, (bytes + 2047) / 2048.
[[nodiscard]] std::int32_t voqf_GetFsizeSct(VoqFs* f);
// Stops a running read, closes the file and frees the handle.
void voqf_Close(VoqFs* f);

// The reader step of the file-system server tick: every handle in use.
void voqf_Exec();
