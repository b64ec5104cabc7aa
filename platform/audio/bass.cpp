// The process-wide instance: a table of channels by handle, guarded by one mutex that
// is held only to find, add or remove a channel; the work on a channel runs under the
// channel's own mutex, so jobs on different threads do not wait for each other.
#include "platform/audio/bass.h"

#include "platform/audio/channel.h"
#include "platform/audio/decoder.h"

#include <bit>
#include <cerrno>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

// Channels hand out integer samples as little-endian bytes, the host's order here.
static_assert(std::endian::native == std::endian::little);

namespace {

using sondrel::audio::Channel;
using sondrel::audio::MixerChannel;
using sondrel::audio::SampleFormat;
using sondrel::audio::StreamChannel;

// Both values are kept per thread, so a failure in one job does not overwrite the code another job
// is about to read. The calls below set the pair through Fail or Ok, except the two getters, which
// leave it alone so that both can be read after one failure.
thread_local int last_error = BASS_OK;
thread_local int last_file_error = 0; // the errno behind a last_error of BASS_ERROR_CREATE

// The mutex guards the three other members. The table holds shared pointers because a call may
// still be working on a channel that another thread has just taken out of the table; the object
// then lives until that call lets go of it.
struct Instance {
    std::mutex mutex;
    bool open = false;
    // BASS_Free does not reset this counter, so a handle kept from before a BASS_Free does not
    // match a channel made after the next BASS_Init, short of the counter wrapping round.
    DWORD next_handle = 0;
    std::unordered_map<DWORD, std::shared_ptr<Channel>> channels;
};

Instance& instance() {
    static Instance i;
    return i;
}

// Sets the thread's error and passes the result through, so that a call can fail in one return
// statement. The file error is dropped for codes other than BASS_ERROR_CREATE, which lets callers
// hand over channel->file_error() without looking at the code first.
template <class T> T Fail(int code, T result, int file_error = 0) {
    last_error = code;
    last_file_error = code == BASS_ERROR_CREATE ? file_error : 0;
    return result;
}

template <class T> T Ok(T result) {
    last_error = BASS_OK;
    last_file_error = 0;
    return result;
}

// A fresh non-zero handle that no live channel has; called with the instance locked.
DWORD NewHandleLocked(Instance& in) {
    // The first handle is 1. After 0xFFFFFFFF the counter wraps to 0, which is skipped because 0
    // means failure to the caller, and then passes over numbers that long-lived channels still
    // hold.
    do {
        ++in.next_handle;
    } while (in.next_handle == 0 || in.channels.count(in.next_handle) != 0);
    return in.next_handle;
}

// Returns a counted reference, so the channel stays valid after the table is unlocked. It may be
// released by another thread before the caller gets channel->mutex, so what depends on a live
// channel has to be checked under that lock.
std::shared_ptr<Channel> Find(DWORD handle) {
    Instance& in = instance();
    std::lock_guard lock(in.mutex);
    const auto it = in.channels.find(handle);
    return it == in.channels.end() ? nullptr : it->second;
}

// A wchar_t path (UTF-32 here) as UTF-8; nullopt for a code point that has none.
std::optional<std::string> WideToUtf8(const wchar_t* w) {
    std::string out;
    // The lead byte carries the top bits and each following byte six more. U+20AC takes the
    // three-byte branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    for (; *w != L'\0'; ++w) {
        const auto c = static_cast<std::uint32_t>(*w);
        // Surrogates are no characters in UTF-32, so they have no UTF-8 form. A negative wchar_t
        // becomes a huge value in the unsigned cast and is refused here too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Gives nullopt both for a null pointer and for a wide path that cannot be converted; callers test
// file again to choose the error code. A char path is copied as it is, without a check of its
// encoding.
std::optional<std::string> PathArgument(const void* file, DWORD flags) {
    if (file == nullptr) return std::nullopt;
    if (flags & BASS_UNICODE) return WideToUtf8(static_cast<const wchar_t*>(file));
    return std::string(static_cast<const char*>(file));
}

// Float wins when both format flags are set.
SampleFormat ChannelFormat(DWORD flags) {
    if (flags & BASS_SAMPLE_FLOAT) return SampleFormat::kF32;
    if (flags & BASS_SAMPLE_8BITS) return SampleFormat::kU8;
    return SampleFormat::kS16;
}

// Adds a channel to the table; 0 when the instance was closed meanwhile.
DWORD Register(std::shared_ptr<Channel> channel) {
    Instance& in = instance();
    std::lock_guard lock(in.mutex);
    // The callers' IsOpen check ran under an earlier lock, and BASS_Free may have emptied the
    // table since. Checking and inserting under one lock keeps a channel from landing in a closed
    // instance.
    if (!in.open) return Fail(BASS_ERROR_INIT, DWORD{0});
    const DWORD handle = NewHandleLocked(in);
    in.channels.emplace(handle, std::move(channel));
    return Ok(handle);
}

bool IsOpen() {
    Instance& in = instance();
    std::lock_guard lock(in.mutex);
    return in.open;
}

// Frees one channel that is already out of the table.
// 0 when the channel's file (if any) was completed, else the errno behind the failure (EIO when
// none is known).
int Release(const std::shared_ptr<Channel>& channel) {
    // Waits for a call that is still working on the channel. The caller's shared pointer must
    // outlive this function, since the lock is given back on a mutex inside the channel.
    std::lock_guard lock(channel->mutex);
    if (channel->ReleaseLocked()) return 0;
    return channel->file_error() != 0 ? channel->file_error() : EIO;
}

// The field covers bits 1 to 3, so the format flags are values of one field and not separate bits:
// 0x6 means 24-bit, not 8-bit and 16-bit together.
constexpr DWORD kEncodeFormatMask = 0xE; // the BASS_ENCODE_FP_* field
constexpr DWORD kEncodeFormatAuto = 0xE; // back to the channel's own format
constexpr DWORD kEncodeSupported = BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE | BASS_UNICODE | kEncodeFormatMask;

} // namespace

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) {
    if (device != 0) return Fail(BASS_ERROR_DEVICE, FALSE);
    Instance& in = instance();
    std::lock_guard lock(in.mutex);
    if (in.open) return Fail(BASS_ERROR_ALREADY, FALSE);
    // The table is empty at this point: BASS_Free swaps it out as it closes, and Register refuses
    // channels while the instance is closed.
    in.open = true;
    return Ok(TRUE);
}

BOOL BASS_Free() {
    std::unordered_map<DWORD, std::shared_ptr<Channel>> channels;
    {
        Instance& in = instance();
        std::lock_guard lock(in.mutex);
        if (!in.open) return Fail(BASS_ERROR_INIT, FALSE);
        in.open = false;
        // Taking the whole table at once makes the handles invalid for new calls, while the slow
        // work of closing files is done without the table's mutex.
        channels.swap(in.channels);
    }
    // Mixers first, so each completes its WAV file while its source is still there.
    for (auto& [handle, channel] : channels)
        if (channel->is_mixer()) Release(channel);
    for (auto& [handle, channel] : channels)
        if (!channel->is_mixer()) Release(channel);
    return Ok(TRUE);
}

int BASS_ErrorGetCode() {
    return last_error;
}

int BASS_ErrorGetFileError() {
    return last_file_error;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    if (!IsOpen()) return Fail(BASS_ERROR_INIT, HSTREAM{0});
    if (mem || !(flags & BASS_STREAM_DECODE)) return Fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
    const auto path = PathArgument(file, flags);
    // A wide path with a code point that has no UTF-8 form names no file here.
    if (!path) return Fail(file == nullptr ? BASS_ERROR_ILLPARAM : BASS_ERROR_FILEOPEN, HSTREAM{0});
    // The file is opened without the table's mutex, so a slow disk does not hold up calls on other
    // channels.
    auto opened = sondrel::audio::OpenDecoder(*path, offset, length);
    if (!opened.decoder) return Fail(opened.error, HSTREAM{0});
    auto stream = std::make_shared<StreamChannel>(std::move(opened.decoder), (flags & BASS_SAMPLE_MONO) != 0,
                                                  ChannelFormat(flags));
    return Register(std::move(stream));
}

BOOL BASS_StreamFree(HSTREAM handle) {
    std::shared_ptr<Channel> channel;
    {
        Instance& in = instance();
        std::lock_guard lock(in.mutex);
        const auto it = in.channels.find(handle);
        if (it == in.channels.end()) return Fail(BASS_ERROR_HANDLE, FALSE);
        // The pointer is moved out so that Release, which may wait for a running call or close a
        // file, runs after the table is unlocked. A mixer that uses this stream has its own
        // reference; it finds the stream ended on its next pull.
        channel = std::move(it->second);
        in.channels.erase(it);
    }
    // The handle is gone even on failure: the result only tells that the WAV file could not be
    // completed, and a second call would give BASS_ERROR_HANDLE.
    if (const int e = Release(channel); e != 0) return Fail(BASS_ERROR_CREATE, FALSE, e);
    return Ok(TRUE);
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    const auto channel = Find(handle);
    // An ended channel gives the same result as a bad handle; the error code tells them apart, as
    // it is BASS_OK for the ended one.
    if (!channel) return Fail(BASS_ERROR_HANDLE, BASS_ACTIVE_STOPPED);
    std::lock_guard lock(channel->mutex);
    return Ok(channel->active() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED);
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    const auto channel = Find(handle);
    if (!channel) return Fail(BASS_ERROR_HANDLE, BASS_DATA_FAILED);
    if (buffer == nullptr) return Fail(BASS_ERROR_ILLPARAM, BASS_DATA_FAILED);
    std::lock_guard lock(channel->mutex);
    int error = BASS_OK;
    const std::int64_t n = channel->GetDataLocked(buffer, length, &error);
    if (n < 0) return Fail(error, BASS_DATA_FAILED, channel->file_error());
    // The count is at most length, which is itself a DWORD, so the cast loses nothing.
    return Ok(static_cast<DWORD>(n));
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    const auto channel = Find(handle);
    if (!channel) return Fail(BASS_ERROR_HANDLE, BASS_POSITION_FAILED);
    if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, BASS_POSITION_FAILED);
    std::lock_guard lock(channel->mutex);
    // The product is taken in 64 bits, since a long decode can pass 4 GB: 48000 frames of 4 bytes
    // give position 192000.
    return Ok(QWORD{channel->frames_out()} * channel->frame_bytes());
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    const auto channel = Find(handle);
    if (!channel) return Fail(BASS_ERROR_HANDLE, BASS_POSITION_FAILED);
    if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, BASS_POSITION_FAILED);
    std::lock_guard lock(channel->mutex);
    const std::int64_t frames = channel->length_frames();
    if (frames < 0) return Fail(BASS_ERROR_NOTAVAIL, BASS_POSITION_FAILED);
    return Ok(static_cast<QWORD>(frames) * channel->frame_bytes());
}

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags) {
    if (!IsOpen()) return Fail(BASS_ERROR_INIT, HSTREAM{0});
    if (!(flags & BASS_STREAM_DECODE)) return Fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
    // The limits also keep the casts to int below in range and bound the buffers that are sized by
    // the channel count. A rate of 768000 passes, 768001 gives BASS_ERROR_FREQ.
    constexpr DWORD kMaxRate = 768000;
    constexpr DWORD kMaxChannels = 32;
    if (freq == 0 || freq > kMaxRate) return Fail(BASS_ERROR_FREQ, HSTREAM{0});
    if (chans == 0 || chans > kMaxChannels) return Fail(BASS_ERROR_FORMAT, HSTREAM{0});
    auto mixer =
        std::make_shared<MixerChannel>(static_cast<int>(freq), static_cast<int>(chans), ChannelFormat(flags),
                                       /*end_with_source=*/(flags & BASS_MIXER_END) != 0);
    return Register(std::move(mixer));
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags) {
    const auto mixer_channel = Find(handle);
    const auto source_channel = Find(channel);
    if (!mixer_channel || !source_channel) return Fail(BASS_ERROR_HANDLE, FALSE);
    // This check makes both casts below valid. It also refuses a mixer as its own source, so the
    // two locks that follow are on different mutexes.
    if (!mixer_channel->is_mixer() || source_channel->is_mixer()) return Fail(BASS_ERROR_ILLTYPE, FALSE);
    auto* mixer = static_cast<MixerChannel*>(mixer_channel.get());
    auto source = std::static_pointer_cast<StreamChannel>(source_channel);
    // Mixer first, then source: the same order as in BASS_ChannelGetData on a mixer, which holds
    // the mixer's mutex while Refill locks the source. The reverse order here could deadlock with
    // it.
    std::lock_guard mixer_lock(mixer->mutex);
    std::lock_guard source_lock(source->mutex);
    if (!source->active()) return Fail(BASS_ERROR_HANDLE, FALSE); // freed meanwhile, or ended
    if (source->mixer != 0 || mixer->has_source()) return Fail(BASS_ERROR_ALREADY, FALSE);
    if (const int e = mixer->SetSourceLocked(source); e != 0) return Fail(e, FALSE);
    // Written only after success, so a stream that a mixer could not take can still be plugged
    // into another one.
    source->mixer = handle;
    return Ok(TRUE);
}

HENCODE BASS_Encode_Start(DWORD handle, const void* file, DWORD flags, void* proc, void* user) {
    const auto channel = Find(handle);
    if (!channel) return Fail(BASS_ERROR_HANDLE, HENCODE{0});
    // Only the PCM file writer exists: no encoder program is ever started from this text.
    if (!(flags & BASS_ENCODE_PCM) || (flags & ~kEncodeSupported) != 0 || proc != nullptr)
        return Fail(BASS_ERROR_ILLPARAM, HENCODE{0});
    const auto path = PathArgument(file, flags);
    if (!path) return Fail(file == nullptr ? BASS_ERROR_ILLPARAM : BASS_ERROR_CREATE, HENCODE{0});
    std::lock_guard lock(channel->mutex);
    // The channel's own format is the default; the switch changes the file's format and leaves
    // what BASS_ChannelGetData hands out as it was.
    SampleFormat format = channel->format();
    switch (flags & kEncodeFormatMask) {
    case 0:
    case kEncodeFormatAuto:
        break;
    case BASS_ENCODE_FP_8BIT:
        format = SampleFormat::kU8;
        break;
    case BASS_ENCODE_FP_16BIT:
        format = SampleFormat::kS16;
        break;
    case BASS_ENCODE_FP_24BIT:
        format = SampleFormat::kS24;
        break;
    case BASS_ENCODE_FP_32BIT:
        format = SampleFormat::kS32;
        break;
    // Reached by the two field values without a format, 0xA and 0xC.
    default:
        return Fail(BASS_ERROR_ILLPARAM, HENCODE{0});
    }
    // Tested under the channel's lock, because the channel may have been freed since Find; a
    // writer attached after that would miss the release that completes its file.
    if (!channel->active()) return Fail(BASS_ERROR_HANDLE, HENCODE{0});
    if (const int e = channel->StartWriterLocked(*path, format); e != 0)
        return Fail(e, HENCODE{0}, channel->file_error());
    Instance& in = instance();
    // The table's mutex is taken here while a channel's mutex is held, so code that holds the
    // table's mutex must not lock a channel. The number returned is not entered in the table: the
    // writer belongs to its channel and ends with it.
    std::lock_guard table_lock(in.mutex);
    return Ok(NewHandleLocked(in));
}
