// The file access stack's place in the player library: the steps of the start and
// stop order that belong to the sector streams and the VOQ file reader, and the
// file-system server tick that the player library registers.
#pragma once

// Start step 4: the sector-stream table (80 records cleared). Counted.
void voqt_StartSectorStreams();
// Start step 5: the VOQ file reader module (its handles cleared). Counted.
void voqf_Init();
// The last stop closes every open reader handle, then clears the table.
void voqf_Finish();
// The last stop closes every open stream, then clears the table.
void voqt_StopSectorStreams();

// File-system server tick (registered as "voqt_exec_fssvr"), under the player lock:
// device ticks, stream steps, reader steps, stream steps, device ticks, the devices'
// request steps. A tick that finds another running returns at once.
void voqt_exec_fssvr(void* object);

// Optional callbacks around the file-system server tick (the tools install none).
using VoqtFsTickCallback = void (*)(void* object);
void voqt_SetFsServerCallbacks(VoqtFsTickCallback before, VoqtFsTickCallback after, void* object);
