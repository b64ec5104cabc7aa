// Server manager: a registry of periodic server functions, 8 server types of 6
// slots each, one lock per type, optional lock hooks around registry changes, and
// a test-and-set. It starts no thread: the tools' own loops call the server ticks.
// Its texts go through KOR_Error (error_chain.h).
#pragma once

#include <cstdint>

using KorServerFunc = void (*)(void* object);
using KorLockFunc = void (*)(void* object);
using KorTestAndSetFunc = bool (*)(std::int32_t* flag);

inline constexpr std::int32_t KOR_SERVER_TYPES = 8;
inline constexpr std::int32_t KOR_SERVER_SLOTS = 6;
inline constexpr const char* KOR_UNKNOWN_SERVER_NAME = "Unknown";

// Counted. The first start clears the lock hooks and creates the 8 server type locks
// ("E2005102100 : Failed to create critical section." and no count when one cannot
// be made); false then. The last stop destroys the locks, clears the lock hooks and
// removes the server manager's error handler.
bool KOR_Init();
void KOR_Finish();

// Takes the first free slot of the type: the slot id 0..5, or -1 ("1071205:
// KOR_SetCbSvrId:illegal svtype", "1051001:KOR_SetCbSvr:too many server function").
// A null name is kept as "Unknown"; the name is not copied and must outlive the slot.
std::int32_t KOR_SetCbSvr(std::int32_t svtype, KorServerFunc func, void* object, const char* name);
// Fills the given slot, overwriting one that is taken ("2100801:KOR_SetCbSvrId:over
// write callback function."). 0, or -1 for an illegal id or type.
std::int32_t KOR_SetCbSvrId(std::int32_t svtype, std::int32_t id, KorServerFunc func, void* object,
                            const char* name);
// Frees the slot. 0, or -1 for an illegal id or type.
std::int32_t KOR_DelCbSvr(std::int32_t svtype, std::int32_t id);

// A copy of one slot, for listing the registry.
struct KorServerSlot {
    KorServerFunc func = nullptr; // null: the slot is free
    void* object = nullptr;
    const char* name = nullptr;
};
// False for an illegal type or id (nothing is posted).
[[nodiscard]] bool KOR_GetCbSvr(std::int32_t svtype, std::int32_t id, KorServerSlot* out);

// Enter or leave the lock of a server type.
void kor_enterCriticalSection(std::int32_t svtype);
void kor_leaveCriticalSection(std::int32_t svtype);

// Lock hooks around registry changes (the tools install none). kor_lock calls the
// lock callback and counts the nesting; kor_unlock counts down and calls the unlock
// callback, posting a lock type mismatch found at the outermost unlock.
void KOR_SetLockFunc(KorLockFunc lock, KorLockFunc unlock, void* object);
void kor_lock();
void kor_unlock();

// Under the lock hooks: sets the flag to 1 and gives true when it was not 1, else
// false. Atomic against other threads. An installed replacement takes over completely
// (null restores the built-in one).
[[nodiscard]] bool KOR_TestAndSet(std::int32_t* flag);
void KOR_SetTestAndSetFunc(KorTestAndSetFunc func);
