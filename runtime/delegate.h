// Worker delegate: a thread that runs one request at a time. A requester hands over
// a function and its data, then polls until the request has run; a request runs
// exactly once, on the worker or on the caller through NUVDLG_FinishNow.
// The record lives in a caller work area of at least 80 bytes; the thread, its wake
// signal and the record lock are kept in a fixed module-owned pool that the area
// refers to. Every call takes the delegate module lock (NUVDLG_Init .. NUVDLG_Finish).
// A null delegate posts "NULL pointer is passed.", one that is not live posts
// "Invalid handle is passed." to the error sink.
#pragma once

#include <cstdint>

struct NuvDelegate; // opaque: points into the caller's work area

using NuvDelegateFunc = void (*)(void* data);

inline constexpr std::int32_t NUVDLG_WORK_SIZE = 80;              // smallest accepted work area
inline constexpr int NUVDLG_POOL_SIZE = 32;                       // delegates that can exist at one time
inline constexpr std::int32_t NUVDLG_MAX_REQUEST_ID = 0x7FFFFFFE; // ids run 1 .. this, then 1 again

// Counted module start and stop; the first start creates the module lock.
void NUVDLG_Init();
void NUVDLG_Finish();

// Null area: "NULL pointer is passed."; size below 80: "Work area size is too short.";
// "E2004112601 : Can not create wait event." (also when the pool is full),
// "E2004112602 : Can not create critical section.", "E2004112603 : Can not create
// thread.". Returns once the thread runs, or null.
[[nodiscard]] NuvDelegate* NUVDLG_Create(void* work, std::int32_t size);
// Stores the request and wakes the worker; the request id (1 .. 0x7FFFFFFE), or -1
// while another request is still set (or on a bad handle). A null function is a
// request that is done at once.
[[nodiscard]] std::int32_t NUVDLG_Request(NuvDelegate* dlg, NuvDelegateFunc func, void* data);
// 0 while the request with this id is still set (the worker is woken again), else 1.
[[nodiscard]] std::int32_t NUVDLG_Poll(NuvDelegate* dlg, std::int32_t request_id);
// 1 while a request is set (the worker is woken again), else 0.
[[nodiscard]] std::int32_t NUVDLG_IsBusy(NuvDelegate* dlg);
// Runs the request with this id on the calling thread when it is still set.
void NUVDLG_FinishNow(NuvDelegate* dlg, std::int32_t request_id);
// Sets the thread's priority (os levels, 1 above normal) when it differs from the
// recorded one, and records what the thread reports back.
void NUVDLG_SetPriority(NuvDelegate* dlg, std::int32_t priority);
[[nodiscard]] std::int32_t NUVDLG_GetPriority(NuvDelegate* dlg);
// Runs a set request now, ends the thread and waits for it, then clears the record.
void NUVDLG_Destroy(NuvDelegate* dlg);

// The id that follows `id`: 1 after 0x7FFFFFFE (and after anything out of range).
[[nodiscard]] constexpr std::int32_t nuvdlg_NextRequestId(std::int32_t id) {
    return (id >= 1 && id < NUVDLG_MAX_REQUEST_ID) ? id + 1 : 1;
}
