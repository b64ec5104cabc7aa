/* libsondrel: VOQ streams and JOV containers for programs that link them.
 *
 * Reading: open a stream or a container (by path, by descriptor, or through read/seek/tell
 * callbacks), look at its info, select a stream of a container or a whole track, then read
 * interleaved frames (16-bit or float) and seek to any frame, exactly. Writing: a VOQ writer
 * that takes frames in pieces of any size and writes the bytes wav2voq writes with the same
 * settings, and a JOV writer that multiplexes tracks x phrases of streams as voq2jov does.
 *
 * Every call that can fail returns a status: 0 for success, a negative SONDREL_ERR_* value for
 * a failure. sondrel_strerror() names a status; sondrel_last_error() and
 * sondrel_writer_last_error() say what failed for a handle, naming the file. No call prints,
 * exits or aborts.
 *
 * Threads: handles are independent. Two handles can be used on two threads at once with no
 * lock of the caller's; one handle must not be used by two threads at the same time. Readers
 * share nothing. Writers take a slot of the library's encoder (32 at once) or multiplexer
 * (4 at once) while sondrel_voq_finish() or sondrel_jov_finish() runs; taking and giving back a
 * slot is guarded inside the library, and a call that finds every slot taken fails with
 * SONDREL_ERR_BUSY.
 */
#ifndef SONDREL_SONDREL_H
#define SONDREL_SONDREL_H

#include <stddef.h>
#include <stdint.h>

#if defined(SONDREL_BUILDING) && defined(__GNUC__)
#define SONDREL_API __attribute__((visibility("default")))
#else
#define SONDREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ---------------------------------------------------------------------------- */

enum {
    SONDREL_OK = 0,
    SONDREL_ERR_ARGUMENT = -1,     /* a null handle or pointer, a value out of range */
    SONDREL_ERR_OPEN = -2,         /* the file cannot be opened or created */
    SONDREL_ERR_READ = -3,         /* reading failed, or the file ends too early */
    SONDREL_ERR_WRITE = -4,        /* writing failed */
    SONDREL_ERR_FORMAT = -5,       /* neither a VOQ stream nor a JOV container */
    SONDREL_ERR_UNSUPPORTED = -6,  /* a stream of another codec, block layout or channel count */
    SONDREL_ERR_DAMAGED = -7,      /* the stream or container is damaged */
    SONDREL_ERR_KEY_REQUIRED = -8, /* the stream is scrambled and no key was given */
    SONDREL_ERR_KEY_MISFIT = -9,   /* the key does not fit the stream */
    SONDREL_ERR_MEMORY = -10,      /* no memory left */
    SONDREL_ERR_BUSY = -11,        /* every encoder or multiplexer slot of the library is taken */
    SONDREL_ERR_STATE = -12        /* the call does not fit the handle's state (a stream already given) */
};

/* The text of a status ("success", "the key does not fit the stream", ...); never null. */
SONDREL_API const char* sondrel_strerror(int status);
/* The library's version, the project's ("1.8"). */
SONDREL_API const char* sondrel_version(void);

/* ---- Reading ----------------------------------------------------------------------------- */

typedef struct sondrel_file sondrel_file;

typedef struct sondrel_info {
    int rate, channels;
    int64_t frames;               /* of what is selected: a stream, or a track's phrases joined */
    int64_t loop_start, loop_end; /* in frames, end exclusive; -1 when there is no loop */
    int tracks, phrases;          /* 1 and 1 for a VOQ stream */
    int scrambled;                /* 1 when a stream of what is selected is scrambled */
} sondrel_info;

/* Where the bytes come from, for sondrel_open_io(). read() gives up to `count` bytes into
 * `buffer`: the count read, 0 at the end, negative for an error. seek() moves to `offset` from
 * SEEK_SET, SEEK_CUR or SEEK_END (<stdio.h>) and gives the new position or a negative value;
 * tell() gives the position. The source must be seekable. */
typedef struct sondrel_io {
    int64_t (*read)(void* user, void* buffer, int64_t count);
    int64_t (*seek)(void* user, int64_t offset, int whence);
    int64_t (*tell)(void* user);
} sondrel_io;

/* Opens a VOQ stream or a JOV container; key may be NULL (a scrambled stream then opens, shows
 * its info and refuses to be read until sondrel_set_key()). NULL on failure, with *status set
 * (status may be NULL). A container opens with track 0 selected, its phrases joined. */
SONDREL_API sondrel_file* sondrel_open(const char* path, const char* key, int* status);
/* The same on an open descriptor of a regular file, read with positioned reads: it stays the
 * caller's, and its offset does not move. */
SONDREL_API sondrel_file* sondrel_open_fd(int fd, const char* key, int* status);
/* The same through callbacks; `io` is copied, `user` goes to every callback and must live until
 * sondrel_close(). */
SONDREL_API sondrel_file* sondrel_open_io(const sondrel_io* io, void* user, const char* key, int* status);

/* Gives the key of a scrambled stream or container (3 to 254 characters) and goes back to the
 * first frame of what is selected; NULL takes the key away. */
SONDREL_API int sondrel_set_key(sondrel_file* f, const char* key);

SONDREL_API int sondrel_get_info(sondrel_file* f, sondrel_info* info);
/* The rate, channels and frames (its phrases joined) of one track of a container (track 0 of a
 * stream is the stream). */
SONDREL_API int sondrel_get_track_info(sondrel_file* f, int track, sondrel_info* info);
/* Frames of one phrase of a track: >= 0, or a negative status. */
SONDREL_API int64_t sondrel_get_phrase_frames(sondrel_file* f, int track, int phrase);

/* Selects the stream (track, phrase) of a container, both from 0, or with phrase -1 the whole
 * track, its phrases joined; reading goes on from the first frame. A stream has (0, 0) and
 * (0, -1). */
SONDREL_API int sondrel_select(sondrel_file* f, int track, int phrase);

/* Reads up to `count` interleaved frames (count * channels samples): the frames read, 0 at the
 * end, < 0 a status. A failure after some frames gives those frames first, then the status. */
SONDREL_API int64_t sondrel_read_s16(sondrel_file* f, int16_t* frames, int64_t count);
/* The same scaled to -1.0 .. +1.0 (sample / 32768). */
SONDREL_API int64_t sondrel_read_float(sondrel_file* f, float* frames, int64_t count);
/* Moves to frame 0 .. frames of what is selected; the next read starts there, exactly. */
SONDREL_API int sondrel_seek(sondrel_file* f, int64_t frame);
/* The frame the next read starts at. */
SONDREL_API int64_t sondrel_tell(sondrel_file* f);

/* What failed last on this handle, naming the file; "" when nothing failed. A NULL handle gives
 * the text of the last failed open on this thread. */
SONDREL_API const char* sondrel_last_error(const sondrel_file* f);
SONDREL_API void sondrel_close(sondrel_file* f);

/* ---- Writing a VOQ stream ---------------------------------------------------------------- */

typedef struct sondrel_writer sondrel_writer;

typedef struct sondrel_voq_options {
    int quality;                  /* 0 standard, 1 high */
    int cutoff;                   /* 0 the standard one, -1 auto, else the frequency in Hz */
    int64_t loop_start, loop_end; /* -1: no loop */
    const char* key;              /* NULL: not scrambled */
} sondrel_voq_options;

/* Options as wav2voq's defaults: standard quality, the standard cutoff, no loop, no key. */
SONDREL_API void sondrel_voq_default_options(sondrel_voq_options* options);

/* A writer of the VOQ stream `path` at `rate` Hz with 1 or 2 channels; options may be NULL.
 * The file appears under its name only when sondrel_voq_finish() completed it. The writer keeps
 * the frames until then: the stream's header states their count, and an automatic cutoff
 * looks at all of them. */
SONDREL_API sondrel_writer* sondrel_voq_create(const char* path, int rate, int channels,
                                               const sondrel_voq_options* options, int* status);
/* Takes `count` interleaved frames; any count, any number of calls. */
SONDREL_API int sondrel_voq_write_s16(sondrel_writer* w, const int16_t* frames, int64_t count);
/* The same from float frames (-1.0 .. +1.0, clipped, rounded to the nearest 16-bit value). */
SONDREL_API int sondrel_voq_write_float(sondrel_writer* w, const float* frames, int64_t count);
/* Completes the file and frees the writer, whatever the status; after a failure
 * sondrel_writer_last_error(NULL) says what failed. */
SONDREL_API int sondrel_voq_finish(sondrel_writer* w);
/* As sondrel_voq_finish, and the stream's signal-to-noise ratio in dB in *snr_db: the power of
 * the frames written over that of their difference from what the stream decodes to, over every
 * channel, at most 120 (an exact copy); NaN for silent frames. Left alone when the finish fails. */
SONDREL_API int sondrel_voq_finish_snr(sondrel_writer* w, double* snr_db);
/* Gives the writer up without writing anything and frees it. */
SONDREL_API void sondrel_voq_abandon(sondrel_writer* w);
/* What failed last on this writer, naming the file; "" when nothing failed. NULL gives the text of
 * the last writer creation or finish that failed on this thread. */
SONDREL_API const char* sondrel_writer_last_error(const sondrel_writer* w);

/* ---- Writing a JOV container ------------------------------------------------------------- */

typedef struct sondrel_jov_writer sondrel_jov_writer;

/* A writer of the container `path` of `tracks` (1 to 32) x `phrases` (1 to 360) streams. Every
 * track keeps one rate and channel count over its phrases, and every track of a phrase has as
 * many frames at its rate as track 0. */
SONDREL_API sondrel_jov_writer* sondrel_jov_create(const char* path, int tracks, int phrases, int* status);
/* The VOQ stream of (track, phrase), from memory: `size` bytes, copied. */
SONDREL_API int sondrel_jov_add_stream(sondrel_jov_writer* j, int track, int phrase, const void* voq,
                                       int64_t size);
/* A VOQ writer whose stream becomes (track, phrase) of the container when sondrel_voq_finish()
 * completes it (instead of a file). The container writer must outlive it. */
SONDREL_API sondrel_writer* sondrel_jov_voq_create(sondrel_jov_writer* j, int track, int phrase, int rate,
                                                   int channels, const sondrel_voq_options* options,
                                                   int* status);
/* Multiplexes the streams into the file, verifies and repairs its phrase table as voq2jov does,
 * and frees the writer, whatever the status (after a failure sondrel_jov_last_error(NULL) says what
 * failed). Every stream must have been given. */
SONDREL_API int sondrel_jov_finish(sondrel_jov_writer* j);
/* Gives the container up without writing anything and frees it. */
SONDREL_API void sondrel_jov_abandon(sondrel_jov_writer* j);
SONDREL_API const char* sondrel_jov_last_error(const sondrel_jov_writer* j);

/* Loops that join: on interleaved 16-bit frames in memory (count frames of `channels`
 * samples at `rate`), a loop plays frames [start, end) again and again. */

/* How well the loop joins, in dB (-60 to 120, higher is better): what plays across the seam
 * against the material's own continuation on either side of it (README, "Seams"). -60 for a
 * loop that does not lie inside the frames. */
SONDREL_API double sondrel_loop_seam_db(const int16_t* frames, int64_t count, int channels, int rate,
                                        int64_t start, int64_t end);

/* What a loop call did: the loop to use, and its seam before and after. */
typedef struct sondrel_loop_result {
    int64_t start, end;
    double seam_before_db, seam_after_db;
    int moved; /* the points (or, for a crossfade, the frames) changed */
} sondrel_loop_result;

enum { SONDREL_LOOP_FIT_ZERO = 1, SONDREL_LOOP_FIT_MATCH = 2 };
/* Moves start and end, each by at most range_ms, to the nearest zero crossings of every channel
 * (SONDREL_LOOP_FIT_ZERO) or to where the waveforms around them agree best
 * (SONDREL_LOOP_FIT_MATCH); never to a worse seam, never a loop shorter than 10 ms. */
SONDREL_API int sondrel_loop_fit(const int16_t* frames, int64_t count, int channels, int rate, int64_t start,
                                 int64_t end, int mode, double range_ms, sondrel_loop_result* result);
/* Blends the loop's last ms into the frames just before its start (equal power), in place:
 * only frames [end - fade, end) change, fewer than asked when the loop or its intro is shorter. */
SONDREL_API int sondrel_loop_crossfade(int16_t* frames, int64_t count, int channels, int rate, int64_t start,
                                       int64_t end, double ms, sondrel_loop_result* result);
/* The loop of at least min_seconds inside frames [from, to) with the best seam, the earliest of
 * equal ones; SONDREL_ERR_ARGUMENT when the region is shorter. */
SONDREL_API int sondrel_loop_find(const int16_t* frames, int64_t count, int channels, int rate, int64_t from,
                                  int64_t to, double min_seconds, sondrel_loop_result* result);

#ifdef __cplusplus
}
#endif

#endif /* SONDREL_SONDREL_H */
