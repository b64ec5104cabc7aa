// Player library: starts and stops every runtime module in one fixed order, owns the
// player lock, and provides the player server tick that the tools run in their loops.
// The sound output, decoder tables, loading stream controller and player handles are
// started and stopped here but serve no tool.
#pragma once

#include "runtime/module_lock.h"

#include <cstdint>

inline constexpr std::int32_t VOQT_PLAYER_HANDLES = 32;

// Server registrations made by voqt_Init.
inline constexpr std::int32_t VOQT_TSVR_TYPE = 2; // player server, slot 1
inline constexpr std::int32_t VOQT_TSVR_ID = 1;
inline constexpr std::int32_t VOQT_FSSVR_TYPE = 4;     // file-system server
inline constexpr std::int32_t VOQT_MAIN_THRD_TYPE = 5; // player main-thread server

// Declares the sound object that the next first start hands to the sound output
// (the tools declare none: null).
void voqt_SetSoundObject(void* sound_object);

// Counted: only the first start and the last stop act, each in the order of the
// runtime (pipe kinds, error function, file access stack, server manager, servers).
void voqt_Init();
void voqt_Finish();

// The player lock: guards the VOQ file reader, the sector streams and the file-system
// and player server ticks. Exists from the first voqt_Init to the last voqt_Finish;
// its messages are "E2006022401" (enter) and "E2006022402" (leave).
[[nodiscard]] NuvModuleLock& voqt_PlayerLock();

// Player server tick (registered as "voqt_exec_tsvr"): under the player lock, serves
// the decoders, player handles and sound outputs in use; a tick that finds another
// one running returns at once.
void voqt_exec_tsvr(void* object);
// Player main-thread server (registered as "voqt_exec_main_thrd"; no tool runs it).
void voqt_exec_main_thrd(void* object);

// Optional callbacks around the player server tick (none in the tools; null removes).
using VoqtTickCallback = void (*)(void* object);
void voqt_SetServerCallbacks(VoqtTickCallback before, VoqtTickCallback after, void* object);
