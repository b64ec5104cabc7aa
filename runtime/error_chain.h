// The error chain of the middleware. Modules never return error codes; they post
// texts that carry their own code in front ("E2004113001 : Can not create critical
// section."). Three stages, each with its own handler:
//   player error function (voqt_Error) -> its handler, then the server manager's
//   error function (KOR_Error) -> its handler, then the error sink (NUVERR_Post).
// Stream pipes, the file driver, the worker delegate and the critical sections post
// straight to the sink. All functions here are safe to call from any thread.
#pragma once

#include <cstdint>

// Handler of every stage: the object given when it was installed, and the text.
using NuvErrorFunc = void (*)(void* object, const char* text);

// ---- Error sink -------------------------------------------------------------
// The sink starts as a function that does nothing, at level 0.

inline constexpr std::int32_t NUVERR_LEVEL_OFF = -1; // a sink at this level receives nothing

// Hands the text to the sink function (object, text) unless the level is NUVERR_LEVEL_OFF.
void NUVERR_Post(const char* text);
// Installs the sink; a null function installs the do-nothing function.
void NUVERR_SetSink(NuvErrorFunc func, void* object);
void NUVERR_SetLevel(std::int32_t level);
[[nodiscard]] std::int32_t NUVERR_GetLevel();

// ---- Server manager's error function ------------------------------------------
// Text buffer of the server manager's error function: at most 127 characters pass.
inline constexpr int KOR_ERROR_TEXT_SIZE = 128;

// Cuts the text to 127 characters, calls the installed handler (object, text), then
// posts the text to the sink. A null text goes only to the handler.
void KOR_Error(const char* text);
// Formats into the 128-byte buffer (cut to 127 characters), then as KOR_Error.
void KOR_ErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Installs the server manager's error handler (null removes it). The last stop of
// the server manager removes it too.
void KOR_SetErrorHandler(NuvErrorFunc func, void* object);

// ---- Player error function ------------------------------------------------------
// Text buffer of the player error function: at most 255 characters pass.
inline constexpr int VOQT_ERROR_TEXT_SIZE = 256;

// A null text is reported as "Error". The text (cut to 255 characters) goes to the
// player error handler when one is installed, then unchanged to KOR_Error.
void voqt_Error(const char* text);
// Joins the two texts (the result cut to 255 characters), then as voqt_Error.
void voqt_Error2(const char* first, const char* second);
// voqt_Error in the shape of a handler, for modules that deliver to a handler of
// their own (the device file system, the loading stream controller).
void voqt_ErrorHandler(void* object, const char* text);
// Installs the player error handler and makes the same pair the error sink; a text
// that passes the player error function therefore reaches `func` twice.
void voqt_SetErrorHandler(NuvErrorFunc func, void* object);
// Clears the player error handler (the player library does this at its start and stop).
void voqt_ResetErrorFunction();
