/*
 * Opens a window of a file, looks at its bytes to choose between libsndfile and libmpg123, and
 * wraps the chosen library in a Decoder that yields interleaved float frames. The libraries do
 * their I/O through callbacks into the FileWindow the decoder owns, so the window has to outlive
 * the library handle. The window's read_failed() is consulted after library calls, because a
 * failing disk can otherwise look like a bad format or an early end. Failures while opening travel
 * in OpenResult; later ones make Read return -1 or Seek return false, with error() and
 * error_text() set.
 */
#include "platform/audio/decoder.h"

#include "platform/audio/bass.h"
#include "platform/audio/file_window.h"
#include "platform/audio/mpeg_audio.h"
#include "platform/format/sample_rate.h"

#include <mpg123.h>
#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace sondrel::audio {
namespace {

// The container magic of the PCM kinds libsndfile reads: a file that has it but that
// libsndfile refuses holds a sample format it cannot decode.
bool HasPcmContainerMagic(const FileWindow& file) {
    std::uint8_t m[12];
    // ReadAt leaves the read position alone, so the decoder opened afterwards still starts at byte
    // 0. A file under 12 bytes counts as having no magic.
    if (file.ReadAt(0, m, sizeof m) != static_cast<std::int64_t>(sizeof m)) return false;
    const bool riff =
        std::memcmp(m, "RIFF", 4) == 0 || std::memcmp(m, "RIFX", 4) == 0 || std::memcmp(m, "RF64", 4) == 0;
    // RIFF also wraps other content, so the form type at byte 8 decides: "RIFF....WAVE" passes,
    // "RIFF....AVI " does not and goes on to the MPEG check.
    if (riff) return std::memcmp(m + 8, "WAVE", 4) == 0;
    return std::memcmp(m, "FORM", 4) == 0 &&
           (std::memcmp(m + 8, "AIFF", 4) == 0 || std::memcmp(m + 8, "AIFC", 4) == 0);
}

// Every errno except ENOMEM becomes the one file-open code; OpenFile keeps the finer reason as
// text.
int FileOpenError(int errno_value) {
    return errno_value == ENOMEM ? BASS_ERROR_MEM : BASS_ERROR_FILEOPEN;
}

// ---- libsndfile --------------------------------------------------------------

sf_count_t SfLength(void* user) {
    return static_cast<FileWindow*>(user)->size();
}
sf_count_t SfSeek(sf_count_t offset, int whence, void* user) {
    return static_cast<FileWindow*>(user)->Seek(offset, whence);
}
sf_count_t SfRead(void* ptr, sf_count_t count, void* user) {
    const std::int64_t n = static_cast<FileWindow*>(user)->Read(ptr, static_cast<std::size_t>(count));
    // libsndfile expects a byte count, so a read error is passed on as 0, which looks like the end
    // of the file. SndfileDecoder asks read_failed() to tell the two apart.
    return n < 0 ? 0 : n;
}
sf_count_t SfWrite(const void*, sf_count_t, void*) {
    // The files are opened with SFM_READ, so there is nothing to write and 0 bytes are reported.
    return 0;
}
sf_count_t SfTell(void* user) {
    return static_cast<FileWindow*>(user)->position();
}

class SndfileDecoder final : public Decoder {
  public:
    ~SndfileDecoder() override {
        if (sf_ != nullptr) sf_close(sf_);
    }

    // 0, or the layer's code when the file is not one libsndfile decodes.
    int Open(std::unique_ptr<FileWindow> file) {
        // Stored before the open call, since the callbacks receive this raw pointer and use it for
        // as long as sf_ is open.
        file_ = std::move(file);
        SF_VIRTUAL_IO io{SfLength, SfSeek, SfRead, SfWrite, SfTell};
        SF_INFO info{};
        sf_ = sf_open_virtual(&io, SFM_READ, &info, file_.get());
        if (sf_ == nullptr) {
            // With no handle to ask, a null argument fetches the error of the failed open.
            error_text_ = sf_strerror(nullptr);
            // Comes before the magic test: a file that could not be read says nothing about its
            // format.
            if (file_->read_failed()) return BASS_ERROR_FILEOPEN;
            return HasPcmContainerMagic(*file_) ? BASS_ERROR_FORMAT : BASS_ERROR_FILEFORM;
        }
        // MPEG audio goes to libmpg123, which decodes it gaplessly; what comes here as MPEG
        // did not pass our own stream check.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return BASS_ERROR_FILEFORM;
        if (info.channels < 1) return BASS_ERROR_FORMAT;
        if (!sondrel::rates::InRange(info.samplerate)) {
            error_text_ = sondrel::rates::OutOfRangeText(info.samplerate);
            return BASS_ERROR_FREQ;
        }
        sample_rate_ = info.samplerate;
        channels_ = info.channels;
        // SF_COUNT_MAX is libsndfile's mark for an unknown length. Stored as -1, it also turns off
        // the short-end check in Read.
        frames_ = info.frames == SF_COUNT_MAX ? -1 : info.frames;
        return 0;
    }

    std::int64_t Read(float* out, std::int64_t max_frames) override {
        const sf_count_t n = sf_readf_float(sf_, out, max_frames);
        // With frames_ 10000 and read_ 8192, a request for 4096 that gives 1808 ends exactly at
        // 10000 and is fine; one that gives 1000 stops at 9192 and is a failure. Frames decoded in
        // a failing call are not reported to the caller.
        const bool short_of_end = n < max_frames && frames_ >= 0 && read_ + n < frames_;
        if (n < 0 || file_->read_failed() || sf_error(sf_) != SF_ERR_NO_ERROR || short_of_end) {
            error_ = BASS_ERROR_DECODE;
            error_text_ = file_->read_failed() ? "the file could not be read to its end" : sf_strerror(sf_);
            return -1;
        }
        read_ += n;
        return n;
    }

    bool Seek(std::int64_t frame) override {
        if (sf_seek(sf_, frame, SEEK_SET) < 0 || file_->read_failed()) {
            error_ = BASS_ERROR_DECODE;
            error_text_ = file_->read_failed() ? "the file could not be read" : sf_strerror(sf_);
            return false;
        }
        // Read's short-end check counts from here, so read_ has to follow each seek.
        read_ = frame;
        return true;
    }

  private:
    std::unique_ptr<FileWindow> file_; // outlives sf_: members go after the destructor body
    SNDFILE* sf_ = nullptr;
    std::int64_t read_ = 0;
};

// ---- libmpg123 ---------------------------------------------------------------

ssize_t MpgRead(void* user, void* buffer, size_t size) {
    // Unlike SfRead, this passes -1 through, as libmpg123 takes a negative count for a read error.
    return static_cast<ssize_t>(static_cast<FileWindow*>(user)->Read(buffer, size));
}
off_t MpgSeek(void* user, off_t offset, int whence) {
    return static_cast<off_t>(static_cast<FileWindow*>(user)->Seek(offset, whence));
}

void InitMpg123Once() {
    static std::once_flag once;
    // Decoders may be opened on several threads at once; call_once makes the others wait until the
    // library is initialised.
    std::call_once(once, [] { mpg123_init(); });
}

class Mpg123Decoder final : public Decoder {
  public:
    ~Mpg123Decoder() override {
        if (mh_ != nullptr) {
            mpg123_close(mh_);
            mpg123_delete(mh_);
        }
    }

    // 0, or the layer's code. scan_length reads the whole stream once for its true
    // length (a cut file is shorter than its headers say).
    int Open(std::unique_ptr<FileWindow> file, bool scan_length) {
        file_ = std::move(file);
        InitMpg123Once();
        int err = MPG123_OK;
        mh_ = mpg123_new(nullptr, &err);
        if (mh_ == nullptr) return Fail(BASS_ERROR_MEM, mpg123_plain_strerror(err));
        // GAPLESS drops the encoder's delay and padding samples where the stream states them,
        // which also makes the length count only the frames handed out. The flags have to be set
        // before the stream is opened.
        mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
        // The reader callbacks must be in place before the handle is opened. The null cleanup
        // callback leaves ownership of the window with file_.
        if (mpg123_replace_reader_handle(mh_, MpgRead, MpgSeek, nullptr) != MPG123_OK ||
            mpg123_open_handle(mh_, file_.get()) != MPG123_OK)
            return Fail(BASS_ERROR_FILEFORM, mpg123_strerror(mh_));

        // Float output at the stream's own rate and channel count, fixed for the whole stream.
        mpg123_format_none(mh_);
        const long* rates = nullptr;
        std::size_t rate_count = 0;
        mpg123_rates(&rates, &rate_count);
        // Float is allowed at every rate the library supports, so that the first frame decides the
        // rate and channel count instead of being converted.
        for (std::size_t i = 0; i < rate_count; ++i)
            mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        // This makes libmpg123 read up to the first frame, so data without a usable frame is
        // turned down here.
        if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK)
            return Fail(file_->read_failed() ? BASS_ERROR_FILEOPEN : BASS_ERROR_FILEFORM,
                        mpg123_strerror(mh_));
        if (encoding != MPG123_ENC_FLOAT_32) return Fail(BASS_ERROR_FORMAT, "no float output");
        // Narrows the allowed output to the one format just found.
        mpg123_format_none(mh_);
        mpg123_format(mh_, rate, channels, MPG123_ENC_FLOAT_32);
        sample_rate_ = static_cast<int>(rate);
        channels_ = channels;

        if (scan_length && mpg123_scan(mh_) != MPG123_OK)
            return Fail(file_->read_failed() ? BASS_ERROR_FILEOPEN : BASS_ERROR_FILEFORM,
                        mpg123_strerror(mh_));
        const off_t length = mpg123_length(mh_);
        frames_ = length >= 0 ? static_cast<std::int64_t>(length) : -1;
        // Without a scan the length may be only an estimate, so Read must not treat an earlier end
        // as an error.
        scanned_ = scan_length;
        return 0;
    }

    std::int64_t Read(float* out, std::int64_t max_frames) override {
        const std::size_t frame_bytes = sizeof(float) * static_cast<std::size_t>(channels_);
        auto* dst = reinterpret_cast<unsigned char*>(out);
        const std::size_t want = static_cast<std::size_t>(max_frames) * frame_bytes;
        std::size_t have = 0;
        // One mpg123_read call may give less than asked, or only a format notice, so it is
        // repeated until the request is full or the stream ends. For 4096 stereo frames, want is
        // 4096 * 8 = 32768 bytes.
        while (have < want && !done_) {
            std::size_t got = 0;
            const int rc = mpg123_read(mh_, dst + have, want - have, &got);
            // Added before rc is looked at, because the final call can deliver bytes together with
            // MPG123_DONE.
            have += got;
            if (rc == MPG123_DONE) {
                // Stays set, so the next Read skips the loop and returns 0 without calling the
                // library.
                done_ = true;
            } else if (rc == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(mh_, &rate, &channels, &encoding);
                // The notice alone is no error: decoding goes on if the values match those from
                // Open. A real change would break the fixed rate and channel count callers rely
                // on.
                if (rate != sample_rate_ || channels != channels_ || encoding != MPG123_ENC_FLOAT_32)
                    return Failed(BASS_ERROR_FORMAT, "the stream changes its format");
            } else if (rc != MPG123_OK) {
                return Failed(BASS_ERROR_DECODE, mpg123_strerror(mh_));
            }
            if (file_->read_failed())
                return Failed(BASS_ERROR_DECODE, "the file could not be read to its end");
        }
        const auto n = static_cast<std::int64_t>(have / frame_bytes);
        read_ += n;
        // Ending short of the scanned length means the file changed or failed under us.
        if (done_ && scanned_ && frames_ >= 0 && read_ < frames_)
            return Failed(BASS_ERROR_DECODE, "the stream ended before its length");
        return n;
    }

    // libmpg123 seeks sample-exactly on a scanned stream (its frame index is complete), and
    // decodes the frames before the target again so that the bit reservoir is full.
    bool Seek(std::int64_t frame) override {
        const off_t at = mpg123_seek(mh_, static_cast<off_t>(frame), SEEK_SET);
        if (at < 0 || file_->read_failed()) {
            Failed(BASS_ERROR_DECODE,
                   file_->read_failed() ? "the file could not be read" : mpg123_strerror(mh_));
            return false;
        }
        read_ = static_cast<std::int64_t>(at);
        // Without this, a seek back after the end would be followed by a Read that returns 0.
        done_ = false;
        return true;
    }

  private:
    // Used by Open, whose callers take the code from its return value. Failed also stores it in
    // error_, for Read and Seek.
    int Fail(int code, const char* text) {
        error_text_ = text != nullptr ? text : "";
        return code;
    }
    std::int64_t Failed(int code, const char* text) {
        error_ = Fail(code, text);
        return -1;
    }

    std::unique_ptr<FileWindow> file_;
    mpg123_handle* mh_ = nullptr;
    std::int64_t read_ = 0;
    bool done_ = false;
    bool scanned_ = false;
};

std::unique_ptr<FileWindow> OpenFile(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                     OpenResult* failure) {
    auto file = std::make_unique<FileWindow>();
    if (const int e = file->Open(path, offset, length); e != 0) {
        failure->error = FileOpenError(e);
        failure->error_text = std::strerror(e);
        return nullptr;
    }
    // Covers an empty window as well as an empty file, before either library sees it.
    if (file->size() == 0) {
        failure->error = BASS_ERROR_FILEFORM;
        failure->error_text = "empty file";
        return nullptr;
    }
    return file;
}

// On failure the text is copied out before the decoder goes, and its destructor closes whatever
// Open had already set up.
template <class D, class... Args> OpenResult OpenWith(std::unique_ptr<FileWindow> file, Args... args) {
    OpenResult result;
    auto decoder = std::make_unique<D>();
    result.error = decoder->Open(std::move(file), args...);
    if (result.error != 0) {
        result.error_text = decoder->error_text();
        return result;
    }
    result.decoder = std::move(decoder);
    return result;
}

} // namespace

OpenResult OpenDecoder(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    OpenResult result;
    auto file = OpenFile(path, offset, length, &result);
    if (!file) return result;
    // By content: WAVE and AIFF to libsndfile, MPEG audio to libmpg123, and whatever
    // else libsndfile may know to libsndfile.
    if (!HasPcmContainerMagic(*file)) {
        // Scanning costs a pass over the whole stream but gives the exact length that Read's
        // early-end check and exact seeking depend on.
        if (mpeg::FindStream(*file)) return OpenWith<Mpg123Decoder>(std::move(file), /*scan_length=*/true);
        // A broken MPEG file: libsndfile would only hand it to its own MPEG decoder.
        if (mpeg::StartsLikeStream(*file)) {
            result.error = BASS_ERROR_FILEFORM;
            result.error_text = "no whole MPEG audio stream";
            return result;
        }
    }
    return OpenWith<SndfileDecoder>(std::move(file));
}

OpenResult OpenMpegDecoder(const std::string& path, bool scan_length) {
    OpenResult result;
    // Offset and length 0 open the whole file.
    auto file = OpenFile(path, /*offset=*/0, /*length=*/0, &result);
    if (!file) return result;
    // A WAVE or AIFF file is no MPEG file, whatever its samples look like.
    if (HasPcmContainerMagic(*file) || !mpeg::FindStream(*file)) {
        result.error = BASS_ERROR_FILEFORM;
        result.error_text = "no MPEG audio stream";
        return result;
    }
    return OpenWith<Mpg123Decoder>(std::move(file), scan_length);
}

} // namespace sondrel::audio
