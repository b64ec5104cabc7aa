// The VOQ writer of libsondrel: frames kept per channel until the stream is finished (its header
// states their count, and an automatic cutoff looks at all of them), then encoded by the VOQQLE
// encoder as wav2voq encodes them, with the same settings (loop and key included), so that the
// same frames and settings give the same bytes.
#include "lib/library.h"
#include "lib/writers.h"

#include "platform/os/task_pool.h"
#include "runtime/stream_pipe.h"
#include "voq/cutoff_choice.h"
#include "voq/voq_encoder.h"
#include "voq/voq_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <random>

namespace {

// The encoder's pipes, sized as wav2voq sizes them.
constexpr std::int32_t kFeedFrames = 8192;
constexpr std::int32_t kInputMirror = kFeedFrames * 2;
constexpr std::int32_t kInputSize = kInputMirror * 4;
constexpr std::int32_t kOutputMirror = 64 * 1024;
constexpr std::int32_t kOutputSize = kOutputMirror * 4;

// The runtime's pipe kind and encoder table started for one encoding, and its handles; all
// taken and given back under the slot lock.
class Encoding {
  public:
    Encoding() {
        const std::lock_guard lock(sondrel_lib::SlotLock());
        QLRBF_Init();
        VOQQLE_Init();
    }
    ~Encoding() {
        const std::lock_guard lock(sondrel_lib::SlotLock());
        VOQQLE_Destroy(handle);
        for (QlPipe* p : {input[0], input[1], output}) {
            if (p != nullptr) QL_Destroy(p);
        }
        VOQQLE_Finish();
        QLRBF_Finish();
    }
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;

    // The pipes on `memory` and the handle; false when a table is full.
    [[nodiscard]] bool Create(unsigned channels) {
        const std::lock_guard lock(sondrel_lib::SlotLock());
        for (unsigned ch = 0; ch < channels; ++ch) {
            in_memory_[ch].resize(kInputSize + kInputMirror);
            input[ch] = QLRBF_Create(in_memory_[ch].data(), kInputSize, kInputMirror);
        }
        out_memory_.resize(kOutputSize + kOutputMirror);
        output = QLRBF_Create(out_memory_.data(), kOutputSize, kOutputMirror);
        if (input[0] == nullptr || (channels == 2 && input[1] == nullptr) || output == nullptr) return false;
        handle = VOQQLE_Create(static_cast<int>(channels), input[0], input[1], output);
        return handle != nullptr;
    }

    QlPipe* input[2] = {};
    QlPipe* output = nullptr;
    VoqqleHandle* handle = nullptr;

  private:
    std::vector<std::uint8_t> in_memory_[2];
    std::vector<std::uint8_t> out_memory_;
};

// The samples of one channel in blocks of a fixed size: keeping them never copies what is kept
// (a growing array copied a ten-minute stream several times over, in 4096-frame pieces).
class ChannelSamples {
  public:
    static constexpr std::size_t kBlock = std::size_t{1} << 18;

    [[nodiscard]] std::size_t size() const { return size_; }
    // Room for `n` more samples (std::bad_alloc when there is none).
    void Reserve(std::size_t n) {
        while (blocks_.size() * kBlock < size_ + n)
            blocks_.push_back(std::make_unique_for_overwrite<std::int16_t[]>(kBlock));
    }
    // Appends `n` samples, reserved before, each from get(i).
    template <class Get> void Append(std::size_t n, Get&& get) {
        for (std::size_t i = 0; i < n;) {
            std::int16_t* block = blocks_[size_ / kBlock].get();
            const std::size_t at = size_ % kBlock, len = std::min(n - i, kBlock - at);
            for (std::size_t k = 0; k < len; ++k)
                block[at + k] = get(i + k);
            i += len;
            size_ += len;
        }
    }
    // Calls f(pointer, count) for the samples [from, from + n), block piece by block piece.
    template <class F> void Pieces(std::size_t from, std::size_t n, F&& f) const {
        while (n > 0) {
            const std::size_t at = from % kBlock, len = std::min(n, kBlock - at);
            f(blocks_[from / kBlock].get() + at, len);
            from += len;
            n -= len;
        }
    }

  private:
    std::vector<std::unique_ptr<std::int16_t[]>> blocks_;
    std::size_t size_ = 0;
};

} // namespace

struct sondrel_writer {
    std::string path;                  // the file, or
    sondrel_jov_writer* jov = nullptr; // the container that takes the stream
    int track = 0, phrase = 0;
    std::uint32_t rate = 0;
    unsigned channels = 0;
    sondrel_voq_options options{};
    std::string key;
    ChannelSamples samples[2]; // per channel
    std::string error;
    bool measure = false;                                     // the SNR is asked for
    double snr_db = std::numeric_limits<double>::quiet_NaN(); // once measured: silent

    [[nodiscard]] std::string Name() const {
        return jov != nullptr ? "track " + std::to_string(track) + " phrase " + std::to_string(phrase) : path;
    }
    int Fail(int status, const std::string& text) {
        error = Name() + ": " + text;
        return status;
    }
    int Encode(std::vector<std::uint8_t>& stream);
    int Finish();
};

int sondrel_writer::Encode(std::vector<std::uint8_t>& stream) {
    const std::size_t total = samples[0].size();
    if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return Fail(SONDREL_ERR_ARGUMENT, std::to_string(total) + " samples are too long for a VOQ stream");
    const bool looped = options.loop_start >= 0;
    if (looped) {
        if (static_cast<std::uint64_t>(options.loop_end) > total) {
            return Fail(SONDREL_ERR_ARGUMENT, "the loop end " + std::to_string(options.loop_end) +
                                                  " lies past the end of the file (" + std::to_string(total) +
                                                  " samples)");
        }
        if (options.loop_start >= options.loop_end) {
            return Fail(SONDREL_ERR_ARGUMENT, "the loop from " + std::to_string(options.loop_start) + " to " +
                                                  std::to_string(options.loop_end) + " is empty");
        }
    }
    std::optional<std::uint16_t> cutoff;
    if (options.cutoff > 0) cutoff = static_cast<std::uint16_t>(options.cutoff);
    if (options.cutoff < 0) {
        voq::CutoffSearch search(total);
        for (unsigned ch = 0; ch < channels; ++ch)
            samples[ch].Pieces(0, total, [&](const std::int16_t* p, std::size_t n) { search.Add(ch, p, n); });
        // The trials run on a pool of the processors, as wav2voq runs them: the same choice.
        sondrel::os::TaskPool trials(sondrel::os::ProcessorCount());
        cutoff = search.Choose(rate, sondrel::os::TaskPool::RunEach, &trials);
    }

    // A high-quality stereo stream encodes its second channel beside the first, as wav2voq does
    // (the same bytes; a pool whose thread the system refuses runs both on this thread).
    std::optional<sondrel::os::TaskPool> pair;
    if (options.quality == 1 && channels == 2) pair.emplace(/*threads=*/2);
    Encoding s;
    if (!s.Create(channels)) return Fail(SONDREL_ERR_BUSY, "every encoder of the library is in use");
    if (!VOQQLE_SetTotalSamples(s.handle, static_cast<std::int32_t>(total)) ||
        !VOQQLE_SetSampleRate(s.handle, rate) || !VOQQLE_SetChannels(s.handle, static_cast<int>(channels)) ||
        !VOQQLE_SetBitsPerSample(s.handle, 4) || !VOQQLE_SetKey(s.handle, key) ||
        (options.quality == 1 && !VOQQLE_SetQuality(s.handle, VOQQLE_QUALITY_HIGH)) ||
        (pair && !VOQQLE_SetChannelRunner(s.handle, sondrel::os::TaskPool::RunPair, &*pair)) ||
        (cutoff && !VOQQLE_SetCutoff(s.handle, *cutoff)) ||
        (looped && !VOQQLE_SetLoop(s.handle, static_cast<std::uint32_t>(options.loop_start),
                                   static_cast<std::uint32_t>(options.loop_end))) ||
        !VOQQLE_SetMeasure(s.handle, measure) || !VOQQLE_Rearm(s.handle)) {
        return Fail(SONDREL_ERR_ARGUMENT, "the encoder does not take the stream's values");
    }
    stream.clear();
    stream.reserve(static_cast<std::size_t>(voq::kLoopedHeaderSize + voq::DataAreaBytes(total, channels) +
                                            voq::kLoopedStreamAlign));
    std::size_t fed = 0;
    for (VoqqleStep step; !step.finished;) {
        const std::size_t fed_before = fed, bytes_before = stream.size();
        while (fed < total) {
            std::int32_t room = QL_LaneBytes(s.input[0], QL_LANE_FREE);
            if (channels == 2) room = std::min(room, QL_LaneBytes(s.input[1], QL_LANE_FREE));
            const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(
                {static_cast<std::size_t>(room / 2), std::size_t{kFeedFrames}, total - fed}));
            if (frames == 0) break;
            for (unsigned ch = 0; ch < channels; ++ch) {
                QlChunk c = QL_TakeChunk(s.input[ch], QL_LANE_FREE, frames * 2);
                if (c.len != frames * 2)
                    return Fail(SONDREL_ERR_STATE, "the encoder's input pipe gave less room than it has");
                std::uint8_t* to = c.ptr;
                samples[ch].Pieces(fed, static_cast<std::size_t>(frames),
                                   [&](const std::int16_t* p, std::size_t n) {
                                       std::memcpy(to, p, n * sizeof(std::int16_t));
                                       to += n * sizeof(std::int16_t);
                                   });
                QL_AppendChunk(s.input[ch], QL_LANE_DATA, c);
            }
            fed += static_cast<std::size_t>(frames);
        }
        step = VOQQLE_Execute(s.handle);
        while (QL_LaneBytes(s.output, QL_LANE_DATA) > 0) {
            QlChunk c = QL_TakeChunk(s.output, QL_LANE_DATA, kOutputMirror);
            if (QL_IsEmpty(c)) break;
            stream.insert(stream.end(), c.ptr, c.ptr + c.len);
            QL_AppendChunk(s.output, QL_LANE_FREE, c);
        }
        if (stream.size() == bytes_before && fed == fed_before && !step.moved())
            return Fail(SONDREL_ERR_STATE, "the encoder stopped before the end of the stream");
    }
    if (const std::optional<double> snr = voq::SnrDb(VOQQLE_GetEnergy(s.handle)); measure && snr)
        snr_db = *snr;
    return SONDREL_OK;
}

int sondrel_writer::Finish() {
    std::vector<std::uint8_t> stream;
    if (const int s = Encode(stream); s != SONDREL_OK) return s;
    if (jov != nullptr) return sondrel_lib::TakeStream(jov, track, phrase, std::move(stream), error);
    if (const std::string failed = sondrel_lib::WriteWholeFile(path, stream); !failed.empty()) {
        error = failed;
        return SONDREL_ERR_WRITE;
    }
    return SONDREL_OK;
}

namespace sondrel_lib {

std::mutex& SlotLock() {
    static std::mutex lock;
    return lock;
}

std::string WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                           const std::function<std::string(const std::string&)>& finish) {
    // An unnamed file in the output's folder (so that the rename stays on one file system) takes
    // a name only when it is whole, and a crash leaves nothing behind; where the file system has
    // no unnamed files, a named temporary beside the output stands in.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = -1;
    if (::access("/proc/self/fd", X_OK) == 0)
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const bool unnamed = fd >= 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::random_device random;
    std::string temp; // the named temporary, from the start or once the unnamed file is linked
    // The first free temporary name, made by `make` (true when it took the name).
    const auto take_name = [&](const auto& make) -> int {
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = path + ".part-" + std::to_string(random());
            if (make()) return 0;
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    };
    const auto discard = [&] {
        if (fd >= 0) ::close(fd);
        if (!temp.empty()) ::unlink(temp.c_str());
    };
    const auto give_up = [&](const std::string& what, int error) {
        discard();
        return path + ": " + what + ": " + SystemText(error);
    };
    if (!unnamed) {
        const int e = take_name([&] {
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            return fd >= 0;
        });
        if (e != 0) {
            temp.clear();
            return give_up("cannot create the file", e);
        }
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up("cannot write the file", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (finish) {
        if (const std::string failed = finish(unnamed ? self : temp); !failed.empty()) {
            discard();
            return failed;
        }
    }
    if (unnamed) {
        // Linked while it is open: the link goes through its descriptor.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            const int closed = ::close(fd);
            fd = -1;
            if (closed != 0) {
                const int e = errno;
                ::unlink(path.c_str());
                return give_up("cannot write the file", e);
            }
            return {};
        }
        // An old file under the name is replaced in one step, by a rename of a linked temporary.
        if (errno != EEXIST) return give_up("cannot put the file in place", errno);
        const int e = take_name(
            [&] { return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0; });
        if (e != 0) {
            temp.clear();
            return give_up("cannot put the file in place", e);
        }
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return give_up("cannot write the file", errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up("cannot put the file in place", errno);
    return {};
}

} // namespace sondrel_lib

namespace {

sondrel_writer* CreateWriter(sondrel_writer* w, int rate, int channels, const sondrel_voq_options* options,
                             int* status) {
    const auto fail = [&](int s, const std::string& text) {
        const std::string named = w->Name() + ": " + text;
        delete w;
        return sondrel_lib::FailOpen<sondrel_writer>(status, s, named);
    };
    if (channels != 1 && channels != 2) return fail(SONDREL_ERR_ARGUMENT, "a stream has 1 or 2 channels");
    if (rate <= 0) return fail(SONDREL_ERR_ARGUMENT, "a sample rate of " + std::to_string(rate) + " Hz");
    sondrel_voq_default_options(&w->options);
    if (options != nullptr) w->options = *options;
    const sondrel_voq_options& o = w->options;
    if (o.quality != 0 && o.quality != 1)
        return fail(SONDREL_ERR_ARGUMENT, "quality is 0 (standard) or 1 (high)");
    if (o.cutoff < -1 || o.cutoff > 65535)
        return fail(SONDREL_ERR_ARGUMENT, "invalid cutoff (0 to 65535 Hz, or -1 for the automatic one)");
    if ((o.loop_start < 0) != (o.loop_end < 0))
        return fail(SONDREL_ERR_ARGUMENT, "a loop needs both its start and its end");
    if (o.key != nullptr) {
        if (const std::string wrong = sondrel_lib::CheckKey(o.key); !wrong.empty())
            return fail(SONDREL_ERR_ARGUMENT, wrong);
        w->key = o.key;
    }
    w->options.key = nullptr; // the writer keeps its own copy
    w->rate = static_cast<std::uint32_t>(rate);
    w->channels = static_cast<unsigned>(channels);
    if (status != nullptr) *status = SONDREL_OK;
    return w;
}

template <class T, class Convert>
int Take(sondrel_writer* w, const T* frames, int64_t count, Convert convert) {
    if (w == nullptr || (frames == nullptr && count > 0) || count < 0) return SONDREL_ERR_ARGUMENT;
    try {
        const auto n = static_cast<std::size_t>(count);
        // Room in every channel first, so that a failure leaves them all as they were.
        for (unsigned ch = 0; ch < w->channels; ++ch)
            w->samples[ch].Reserve(n);
        for (unsigned ch = 0; ch < w->channels; ++ch)
            w->samples[ch].Append(n, [&](std::size_t i) { return convert(frames[i * w->channels + ch]); });
    } catch (const std::bad_alloc&) {
        return w->Fail(SONDREL_ERR_MEMORY, "no memory left for the frames");
    }
    return SONDREL_OK;
}

} // namespace

extern "C" {

void sondrel_voq_default_options(sondrel_voq_options* options) {
    if (options == nullptr) return;
    *options = {};
    options->loop_start = options->loop_end = -1;
}

sondrel_writer* sondrel_voq_create(const char* path, int rate, int channels,
                                   const sondrel_voq_options* options, int* status) {
    if (path == nullptr)
        return sondrel_lib::FailOpen<sondrel_writer>(status, SONDREL_ERR_ARGUMENT, "no path given");
    auto* w = new (std::nothrow) sondrel_writer;
    if (w == nullptr)
        return sondrel_lib::FailOpen<sondrel_writer>(status, SONDREL_ERR_MEMORY, "no memory left");
    w->path = path;
    return CreateWriter(w, rate, channels, options, status);
}

sondrel_writer* sondrel_jov_voq_create(sondrel_jov_writer* j, int track, int phrase, int rate, int channels,
                                       const sondrel_voq_options* options, int* status) {
    if (j == nullptr)
        return sondrel_lib::FailOpen<sondrel_writer>(status, SONDREL_ERR_ARGUMENT,
                                                     "no container writer given");
    auto* w = new (std::nothrow) sondrel_writer;
    if (w == nullptr)
        return sondrel_lib::FailOpen<sondrel_writer>(status, SONDREL_ERR_MEMORY, "no memory left");
    w->jov = j;
    w->track = track;
    w->phrase = phrase;
    return CreateWriter(w, rate, channels, options, status);
}

int sondrel_voq_write_s16(sondrel_writer* w, const int16_t* frames, int64_t count) {
    return Take(w, frames, count, [](std::int16_t v) { return v; });
}

int sondrel_voq_write_float(sondrel_writer* w, const float* frames, int64_t count) {
    return Take(w, frames, count, [](float v) {
        const float scaled = std::isnan(v) ? 0.0f : std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
        return static_cast<std::int16_t>(std::lrint(scaled));
    });
}

int sondrel_voq_finish(sondrel_writer* w) {
    return sondrel_voq_finish_snr(w, nullptr);
}

int sondrel_voq_finish_snr(sondrel_writer* w, double* snr_db) {
    if (w == nullptr) return SONDREL_ERR_ARGUMENT;
    w->measure = snr_db != nullptr;
    int s = SONDREL_OK;
    try {
        s = w->Finish();
    } catch (const std::bad_alloc&) {
        s = w->Fail(SONDREL_ERR_MEMORY, "no memory left");
    }
    if (s != SONDREL_OK) sondrel_lib::SetOpenError(w->error);
    if (s == SONDREL_OK && snr_db != nullptr) *snr_db = w->snr_db;
    delete w;
    return s;
}

void sondrel_voq_abandon(sondrel_writer* w) {
    delete w;
}

const char* sondrel_writer_last_error(const sondrel_writer* w) {
    return w == nullptr ? sondrel_lib::OpenError().c_str() : w->error.c_str();
}

} // extern "C"
