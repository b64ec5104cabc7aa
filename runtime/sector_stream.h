// Sector streams: the VOQ file reader's engine. For one open file a stream keeps
// taking free room from a stream pipe, asks the device file system for whole sectors
// into it, and appends what arrived to the pipe's data lane. Nothing runs by itself:
// voqstm_ExecAll (part of the file-system server tick) moves every stream one step.
// Positions are in sectors of 2048 bytes; file sizes also in bytes (64-bit). All
// calls are made under the player lock.
#pragma once

#include "runtime/hubs.h"
#include "runtime/stream_pipe.h"

#include <cstdint>

inline constexpr int VOQSTM_RECORDS = 80;
inline constexpr int VOQSTM_SMALL_RECORDS = 48;                 // records 0..47: size class below 256
inline constexpr std::int32_t VOQSTM_LARGE_CLASS = 256;         // records 48..79: size class 256 or more
inline constexpr std::int32_t VOQSTM_MAX_SECTORS = 512;         // sectors per request (1 MiB)
inline constexpr std::int64_t VOQSTM_SIZE_UNKNOWN = 0x7FFFF800; // bytes while the size is not known
inline constexpr std::int32_t VOQSTM_NO_STOP = -1;              // no stop sector

// Stream status values.
inline constexpr std::uint8_t VOQSTM_STAT_STOPPED = 1;
inline constexpr std::uint8_t VOQSTM_STAT_READING = 2;
inline constexpr std::uint8_t VOQSTM_STAT_ENDED = 3;
inline constexpr std::uint8_t VOQSTM_STAT_ERROR = 4;

using VoqStmEndFunc = void (*)(void* object);

struct VoqStm {
    bool in_use;
    std::uint8_t status; // VOQSTM_STAT_*
    bool req_in_flight;  // a device read is running into `chunk`
    bool open_req;
    bool close_req;
    bool opened; // the device has really opened the file
    bool stop_req;
    bool pause;
    QlPipe* pipe; // destination
    HubsFile* file;
    const char* name; // the caller's name, valid until the open has finished
    const void* dirrec;
    std::int32_t start_sct; // first sector of the data in the file
    std::int64_t fsize_bytes;
    std::int32_t fsize_sct;
    std::int32_t read_pos;   // sectors from start_sct
    std::int32_t end_pos;    // sectors from start_sct
    std::int32_t stop_sct;   // sectors to deliver, VOQSTM_NO_STOP for none
    std::int64_t delivered;  // bytes since the start
    std::int32_t max_bytes;  // taken per request
    std::int32_t fill_limit; // no request while this many bytes are not free
    std::int32_t max_sct;    // sectors per request
    QlChunk chunk;           // in flight
    std::int32_t chunk_sct;  // sectors asked into it
    VoqStmEndFunc end_cb;    // called when read_pos reaches end_pos
    void* end_obj;
};

// The first free record of the size class's range, or null.
[[nodiscard]] VoqStm* voqstm_Create(std::int32_t size_class);
// Closes the file (a read in flight is run to its end first) and frees the record.
void voqstm_Destroy(VoqStm* s);
// Asks for the file to be opened at the next steps; `name` must stay valid until
// open_req is clear again.
void voqstm_RequestOpen(VoqStm* s, const char* name, const void* dirrec, std::int32_t start_sct);
// Starts reading at read_pos into the pipe, ending after stop_sct sectors
// (VOQSTM_NO_STOP: at end_pos or the file's end).
void voqstm_Start(VoqStm* s, QlPipe* pipe, std::int32_t read_pos, std::int32_t end_pos,
                  std::int32_t stop_sct);
// One step of every stream in use; a second caller while one runs skips it.
void voqstm_ExecAll();
