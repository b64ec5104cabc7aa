// Critical-section wrapper over a caller work area. The area must hold at least 28
// bytes; the first 24 bytes at its 4-aligned address hold a small record that names
// a recursive lock of a fixed, module-owned pool (nothing is written past the area).
// Every failure is posted to the error sink with the texts below.
#pragma once

#include <cstdint>

// Opaque handle: points into the caller's work area.
struct NuvCrs;

inline constexpr std::int32_t NUVCRS_WORK_SIZE = 28;   // smallest accepted work area
inline constexpr std::int32_t NUVCRS_RECORD_SIZE = 24; // bytes used at the aligned address
inline constexpr int NUVCRS_POOL_SIZE = 256;           // locks that can exist at one time

// Null area: "NUVCRS_Create : Illegal parameter is passed."; size below 28:
// "NUVCRS_Create : Work area size is too short."; no lock left in the pool:
// "NUVCRS_Create : InitializeCriticalSection failed." All three give null.
[[nodiscard]] NuvCrs* NUVCRS_Create(void* work, std::int32_t size);
// Null: "NUVCRS_Destroy : NULL pointer is passed."; not a live section (destroyed
// twice, or never created): "NUVCRS_Destroy : DeleteCriticalSection failed.".
// Clears the 24 bytes in every case but the null one; gives 0.
std::int32_t NUVCRS_Destroy(NuvCrs* cs);
// Re-entrant for the holding thread. Null: "NUVCRS_Enter : NULL pointer is passed."
// and -1; not a live section: "NUVCRS_Enter : EnterCriticalSection failed." and -1; else 0.
std::int32_t NUVCRS_Enter(NuvCrs* cs);
// Null: "NUVCRS_Leave : NULL pointer is passed." and -1; not a live section, or not
// held by the calling thread: "NUVCRS_Leave : LeaveCriticalSection failed." and -1; else 0.
std::int32_t NUVCRS_Leave(NuvCrs* cs);
