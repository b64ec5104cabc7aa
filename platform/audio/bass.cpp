// Interim bodies: every call reports that the layer is not available yet.
#include "platform/audio/bass.h"

namespace {
thread_local int last_error = BASS_OK;
DWORD Fail() { last_error = BASS_ERROR_NOTAVAIL; return 0; }
}  // namespace

BOOL BASS_Init(int, DWORD, DWORD, void*, const void*) { return static_cast<BOOL>(Fail()); }
BOOL BASS_Free() { return static_cast<BOOL>(Fail()); }
int BASS_ErrorGetCode() { return last_error; }
HSTREAM BASS_StreamCreateFile(BOOL, const void*, QWORD, QWORD, DWORD) { return Fail(); }
BOOL BASS_StreamFree(HSTREAM) { return static_cast<BOOL>(Fail()); }
DWORD BASS_ChannelIsActive(DWORD) { return Fail(); }
DWORD BASS_ChannelGetData(DWORD, void*, DWORD) { Fail(); return BASS_DATA_FAILED; }
QWORD BASS_ChannelGetPosition(DWORD, DWORD) { Fail(); return BASS_POSITION_FAILED; }
QWORD BASS_ChannelGetLength(DWORD, DWORD) { Fail(); return BASS_POSITION_FAILED; }
HSTREAM BASS_Mixer_StreamCreate(DWORD, DWORD, DWORD) { return Fail(); }
BOOL BASS_Mixer_StreamAddChannel(HSTREAM, DWORD, DWORD) { return static_cast<BOOL>(Fail()); }
HENCODE BASS_Encode_Start(DWORD, const void*, DWORD, void*, void*) { return Fail(); }
