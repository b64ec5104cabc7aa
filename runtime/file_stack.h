// The player library's hooks into the file access stack: the steps of the start and
// stop order that belong to the sector streams and the VOQ file reader, and the
// file-system server tick that the player library registers. file_stack.cpp holds
// them for the runtime as it stands (no sector stream or reader exists yet); the file
// access stack takes that file over with its own modules.
#pragma once

// Start step 4: the sector-stream table (80 records cleared). Counted.
void voqt_StartSectorStreams();
// Start step 5: the VOQ file reader module (16 handles cleared). Counted.
void voqf_Init();
// The last stop closes every open reader handle, then clears the table.
void voqf_Finish();
// The last stop clears the sector-stream table.
void voqt_StopSectorStreams();
// File-system server tick (registered as "voqt_exec_fssvr"), run under the player lock.
void voqt_exec_fssvr(void* object);
