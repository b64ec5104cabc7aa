// The converter's audio layer: the call names, flag values and error codes the
// conversion routes use, over libmpg123 (MP3), libsndfile (WAVE, AIFF and other
// PCM files) and libsoxr (resampling), with our own canonical 44-byte WAV writer.
//
// One process-wide instance (BASS_Init ... BASS_Free) owns every channel; handles
// are non-zero 32-bit values, 0 means failure and BASS_ErrorGetCode tells why.
// Only what the routes rely on is there: decoding file streams, one decoding
// mixer per job with a single source, and a PCM WAV writer on the mixer.
//
// Threads: every call may be made from any thread. The error code is kept per
// thread, as the routes read it right after the failing call. Calls on different
// channels run in parallel; calls on one channel are serialised. BASS_Init and
// BASS_Free are process-wide: a front end that runs several jobs on threads calls
// BASS_Init once before the jobs start and BASS_Free once after they all ended
// (BASS_Free frees every channel that is still open; later calls on those
// handles fail with BASS_ERROR_HANDLE, they never touch freed memory).
//
// Paths: with BASS_UNICODE the path is a null-terminated wchar_t string (for
// example QString::toStdWString().c_str()), without it a null-terminated UTF-8
// char string.
#pragma once

#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using HSTREAM = DWORD; // a decoding stream or a mixer
using HENCODE = DWORD; // a WAV writer attached to a channel

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Error codes of BASS_ErrorGetCode. The converter's log turns them into texts.
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;      // out of memory
inline constexpr int BASS_ERROR_FILEOPEN = 2; // the file could not be opened or read
inline constexpr int BASS_ERROR_DRIVER = 3;
inline constexpr int BASS_ERROR_BUFLOST = 4;
inline constexpr int BASS_ERROR_HANDLE = 5; // not a valid (or an already freed) handle
inline constexpr int BASS_ERROR_FORMAT = 6; // known file kind, sample format not supported
inline constexpr int BASS_ERROR_POSITION = 7;
inline constexpr int BASS_ERROR_INIT = 8; // BASS_Init has not succeeded
inline constexpr int BASS_ERROR_START = 9;
inline constexpr int BASS_ERROR_ALREADY = 14; // already initialised / already plugged in
inline constexpr int BASS_ERROR_NOCHAN = 18;
inline constexpr int BASS_ERROR_ILLTYPE = 19;  // the handle is of the wrong kind for the call
inline constexpr int BASS_ERROR_ILLPARAM = 20; // a parameter or flag that is not supported
inline constexpr int BASS_ERROR_NO3D = 21;
inline constexpr int BASS_ERROR_NOEAX = 22;
inline constexpr int BASS_ERROR_DEVICE = 23; // a device other than 0 (no sound output)
inline constexpr int BASS_ERROR_NOPLAY = 24;
inline constexpr int BASS_ERROR_FREQ = 25;     // a sample rate out of range
inline constexpr int BASS_ERROR_CREATE = 33;   // the output file could not be created or written
inline constexpr int BASS_ERROR_NOTAVAIL = 37; // the value is not available (for example an unknown length)
inline constexpr int BASS_ERROR_DECODE = 38;   // the source could not be decoded or read to its end
inline constexpr int BASS_ERROR_TIMEOUT = 40;
inline constexpr int BASS_ERROR_FILEFORM = 41; // not a file of a known format
inline constexpr int BASS_ERROR_SPEAKER = 42;
inline constexpr int BASS_ERROR_VERSION = 43;
inline constexpr int BASS_ERROR_CODEC = 44;
inline constexpr int BASS_ERROR_ENDED = 45; // the channel has ended
inline constexpr int BASS_ERROR_UNKNOWN = -1;

// Sample format and stream flags.
inline constexpr DWORD BASS_SAMPLE_8BITS = 0x1;   // 8-bit unsigned samples
inline constexpr DWORD BASS_SAMPLE_MONO = 0x2;    // decode to mono (mean of the channels)
inline constexpr DWORD BASS_SAMPLE_FLOAT = 0x100; // 32-bit float samples (else 16-bit)
inline constexpr DWORD BASS_STREAM_DECODE =
    0x200000;                                     // decoding channel: data only through BASS_ChannelGetData
inline constexpr DWORD BASS_UNICODE = 0x80000000; // the path is a wchar_t string

// Mixer flags.
inline constexpr DWORD BASS_MIXER_END = 0x10000;   // the mixer ends when its source ends
inline constexpr DWORD BASS_MIXER_FILTER = 0x1000; // low-pass filter when resampling (always done)
inline constexpr DWORD BASS_MIXER_LIMIT = 0x4000;  // limit the mixer to what the source has (always so)

// WAV writer flags.
inline constexpr DWORD BASS_ENCODE_FP_8BIT = 0x2;      // write 8-bit unsigned samples
inline constexpr DWORD BASS_ENCODE_FP_16BIT = 0x4;     // write 16-bit samples
inline constexpr DWORD BASS_ENCODE_FP_24BIT = 0x6;     // write 24-bit samples
inline constexpr DWORD BASS_ENCODE_FP_32BIT = 0x8;     // write 32-bit integer samples
inline constexpr DWORD BASS_ENCODE_PCM = 0x40;         // write a PCM WAV file (the only kind of writer here)
inline constexpr DWORD BASS_ENCODE_AUTOFREE = 0x40000; // free the writer with its channel

// Position modes.
inline constexpr DWORD BASS_POS_BYTE = 0;

// Results of BASS_ChannelIsActive.
inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;
inline constexpr DWORD BASS_ACTIVE_STALLED = 2;
inline constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// Returned by BASS_ChannelGetData on failure, and by the position calls as QWORD.
inline constexpr DWORD BASS_DATA_FAILED = 0xFFFFFFFFu;
inline constexpr QWORD BASS_POSITION_FAILED = ~QWORD{0};

// Opens the process-wide instance. Only device 0 (no sound output) exists here;
// freq is kept for the caller's information, win and clsid are ignored.
// TRUE on success; BASS_ERROR_ALREADY when it is open, BASS_ERROR_DEVICE for another device.
[[nodiscard]] BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
// Frees every channel and closes the instance. BASS_ERROR_INIT when it was not open.
BOOL BASS_Free();
// The code of the last call made on this thread (BASS_OK when it succeeded).
[[nodiscard]] int BASS_ErrorGetCode();
// Beyond the library's own calls: the system's error number (ENOSPC, EFBIG, ...) behind a last
// error of BASS_ERROR_CREATE, a file that could not be created or written; 0 otherwise.
[[nodiscard]] int BASS_ErrorGetFileError();

// A decoding stream of an MP3 file (gapless) or a file libsndfile reads (WAVE,
// AIFF, ...). mem must be FALSE; offset and length (0: to the end) give the part
// of the file that holds the stream. Flags: BASS_STREAM_DECODE (required),
// BASS_SAMPLE_FLOAT or BASS_SAMPLE_8BITS (else 16-bit), BASS_SAMPLE_MONO, BASS_UNICODE.
// 0 on failure: BASS_ERROR_FILEOPEN (cannot open or read), BASS_ERROR_FILEFORM
// (no known format, empty file), BASS_ERROR_FORMAT (unsupported sample format).
[[nodiscard]] HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                            DWORD flags);
// Frees a stream or a mixer; freeing a mixer completes and closes its WAV writer.
// A stream that is plugged into a mixer is taken out of it (the mixer then ends).
BOOL BASS_StreamFree(HSTREAM handle);

// BASS_ACTIVE_PLAYING while the channel has data left, BASS_ACTIVE_STOPPED once it
// has ended (after its last data was handed out), after a failure, or for a bad handle.
[[nodiscard]] DWORD BASS_ChannelIsActive(DWORD handle);
// Fills buffer with up to length bytes of whole frames in the channel's sample
// format and returns the count (less than asked only at the end); BASS_DATA_FAILED
// when the source cannot be read or decoded (BASS_ERROR_DECODE; the channel is then
// stopped), when its WAV writer cannot write (BASS_ERROR_CREATE) or after the end
// (BASS_ERROR_ENDED).
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
// Byte position (data handed out so far) and byte length of a channel in its own
// sample format; mode must be BASS_POS_BYTE. BASS_POSITION_FAILED on failure; the
// length of a mixer, or of a stream whose length is unknown, is BASS_ERROR_NOTAVAIL.
[[nodiscard]] QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
[[nodiscard]] QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);

// A decoding mixer with the given rate and channel count. Flags: BASS_STREAM_DECODE
// (required), BASS_MIXER_END, BASS_SAMPLE_FLOAT or BASS_SAMPLE_8BITS (else 16-bit).
// It resamples its source (libsoxr, high quality) and remixes it: to mono as the
// mean of all source channels, from mono by copying, otherwise channel by channel
// (extra source channels dropped, missing ones silent). Without BASS_MIXER_END it
// gives silence after the source has ended and never stops.
[[nodiscard]] HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
// Plugs a decoding stream into a mixer: one source per mixer, one mixer per stream
// (BASS_ERROR_ALREADY otherwise). BASS_MIXER_FILTER and BASS_MIXER_LIMIT are accepted.
[[nodiscard]] BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);

// Starts a WAV writer on a channel: file is the output path (in the place of an
// encoder command line). Flags: BASS_ENCODE_PCM (required), BASS_ENCODE_AUTOFREE,
// BASS_UNICODE and one BASS_ENCODE_FP_* sample format (without one the file takes
// the channel's own format: 32-bit float, 16-bit or 8-bit). proc and user must be
// null. The file has the canonical 44-byte header; its size fields are final once
// the channel is freed. 0 on failure: BASS_ERROR_CREATE when the file cannot be
// created, BASS_ERROR_ALREADY when the channel has a writer.
[[nodiscard]] HENCODE BASS_Encode_Start(DWORD handle, const void* file, DWORD flags, void* proc, void* user);
