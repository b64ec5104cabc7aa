// The JOV writer of libsondrel: the VOQ streams of tracks x phrases, given from memory or by the
// library's VOQ writers, multiplexed by the JOVQLE engine as voq2jov multiplexes VOQ files (each
// track's streams one after another in its pipe, each filled up with zeros to a whole 2048-byte
// sector as voq2jov's file reader hands them over), described by the same plan, then verified
// and repaired in place before the file takes its name. The same streams give the same bytes.
#include "lib/library.h"
#include "lib/writers.h"

#include "jov/jov_fit.h"
#include "jov/jov_mux.h"
#include "jov/jov_verify.h"
#include "jov/mux_plan.h"
#include "runtime/stream_pipe.h"
#include "voq/voq_format.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace {

// Pipes as voq2jov sizes them.
constexpr std::int32_t kPipeRing = 0x80000;
// The mirror is extra room behind each ring: Multiplex allocates ring plus mirror bytes for a
// pipe, and asks for at most this many bytes in one piece when it fills an input.
constexpr std::int32_t kPipeMirror = 0x10000;
constexpr std::int32_t kWholeChunk = 0x7FFFFFFF;
constexpr std::size_t kSector = 2048; // voq2jov reads its files in whole sectors
constexpr std::int64_t kPage = 4096;

// One slot of the grid. The header is decoded when the stream is taken, so Finish can build its
// plan without parsing the bytes again; it may be relied on only once `given` is true.
struct Given {
    std::vector<std::uint8_t> bytes;
    VoqHeaderInfo header;
    bool given = false;
};

} // namespace

// One container in the making. Take fills each slot once, in whatever order the caller likes, and
// Finish then needs every slot filled. Until Finish, nothing is written to disk and the streams
// are held in memory.
struct sondrel_jov_writer {
    std::string path;
    int tracks = 0, phrases = 0;
    std::vector<Given> streams; // [phrase * tracks + track]
    std::string error;

    // Row by row, a phrase at a time: with 3 tracks, phrase 2 and track 1 give slot 2 * 3 + 1 = 7.
    // The indices are not checked here, so callers check them first.
    Given& At(int p, int t) {
        return streams[static_cast<std::size_t>(p) * static_cast<std::size_t>(tracks) +
                       static_cast<std::size_t>(t)];
    }
    // Hands the status back so that a caller can store the text and return in one statement.
    int Fail(int status, const std::string& text) {
        error = path + ": " + text;
        return status;
    }
    int Take(int track, int phrase, std::vector<std::uint8_t>&& stream);
    int Finish();
    int Multiplex(const jov::MuxPlan& plan, std::vector<std::uint8_t>& out);
};

// Takes over the stream's bytes only when every check has passed. After a failure the caller's
// vector still holds them.
int sondrel_jov_writer::Take(int track, int phrase, std::vector<std::uint8_t>&& stream) {
    if (track < 0 || track >= tracks || phrase < 0 || phrase >= phrases)
        return Fail(SONDREL_ERR_ARGUMENT, "there is no stream of track " + std::to_string(track) +
                                              " and phrase " + std::to_string(phrase));
    Given& g = At(phrase, track);
    // A slot is filled once and never replaced; a second stream for it is an error of state, not
    // of argument.
    if (g.given)
        return Fail(SONDREL_ERR_STATE, "the stream of track " + std::to_string(track) + " and phrase " +
                                           std::to_string(phrase) + " was given already");
    // The rules voq2jov measures its files by: a header the engine decodes and can lay out, and
    // every phrase of a track with the channels of its first.
    const std::uint8_t channels = phrase == 0 || !At(0, track).given ? 0 : At(0, track).header.channels;
    const char* reason = nullptr;
    if (!JOV_CheckVoqHeader(stream.data(), stream.size(), channels, &g.header, &reason))
        return Fail(SONDREL_ERR_FORMAT,
                    "the stream of track " + std::to_string(track) + " and phrase " + std::to_string(phrase) +
                        " is refused: " + (reason != nullptr ? reason : "illegal format"));
    // `given` is set last, so a refused stream leaves the slot open and a later call may still
    // fill it.
    g.bytes = std::move(stream);
    g.given = true;
    return SONDREL_OK;
}

// Runs the engine by hand: each round tops up the input pipes, lets the engine step once and
// drains the output pipe into `out`. On failure `out` may hold part of a container, which Finish
// discards.
int sondrel_jov_writer::Multiplex(const jov::MuxPlan& plan, std::vector<std::uint8_t>& out) {
    // This layout serves only to size the output ring; the engine itself is given the plan.
    JovHeaderInfo layout;
    JOV_SetDefaultHeaderInfo(&layout);
    // The narrow cast holds because sondrel_jov_create admits no more than JOV_MAX_TRACKS, 32,
    // tracks.
    layout.track_count = static_cast<std::int8_t>(tracks);
    for (int t = 0; t < tracks; ++t) {
        layout.tracks[t].channels =
            static_cast<std::uint8_t>(plan.tracks[static_cast<std::size_t>(t)].channels);
        layout.tracks[t].sample_rate =
            static_cast<std::uint32_t>(plan.tracks[static_cast<std::size_t>(t)].sample_rate);
    }
    JOV_ComputeLayout(&layout);
    // The engine writes a step only once all of it fits the output pipe.
    const auto output_ring = static_cast<std::int32_t>(
        std::max<std::int64_t>((JOV_LargestStepBytes(layout) + kPage - 1) / kPage * kPage, kPipeRing));

    // One buffer per input and a last one for the output. Declared before `release`, so the
    // buffers are freed only after the pipes lying in them are destroyed.
    std::vector<std::vector<std::uint8_t>> memory(static_cast<std::size_t>(tracks) + 1);
    // All handles start as null, which lets Release tell the ones that were created from the ones
    // a failure left out.
    QlPipe* inputs[JOV_MAX_TRACKS] = {};
    QlPipe* output = nullptr;
    JovMuxContext* ctx = nullptr;
    // Undoes the setup on every way out, exceptions included. It refers to the caller's variables
    // instead of copying them, so it sees handles created after it was. The multiplexer goes
    // before the pipes it was created on, and the two modules are closed in the reverse order of
    // their start.
    struct Release {
        QlPipe** inputs;
        QlPipe*& output;
        JovMuxContext*& ctx;
        ~Release() {
            const std::lock_guard lock(sondrel_lib::SlotLock());
            if (ctx != nullptr) JOVQLE_Destroy(ctx);
            for (int t = 0; t < JOV_MAX_TRACKS; ++t) {
                if (inputs[t] != nullptr) QL_Destroy(inputs[t]);
            }
            if (output != nullptr) QL_Destroy(output);
            JOVQLE_Finish();
            QLRBF_Finish();
        }
    };
    {
        const std::lock_guard lock(sondrel_lib::SlotLock());
        QLRBF_Init();
        JOVQLE_Init();
    }
    const Release release{inputs, output, ctx};
    {
        // The lock must end with this block. On an early return it is let go before `release` is
        // destroyed, and that destructor takes the same lock.
        const std::lock_guard lock(sondrel_lib::SlotLock());
        for (int t = 0; t <= tracks; ++t) {
            const std::int32_t ring = t < tracks ? kPipeRing : output_ring;
            std::vector<std::uint8_t>& m = memory[static_cast<std::size_t>(t)];
            m.resize(static_cast<std::size_t>(ring + kPipeMirror));
            QlPipe* p = QLRBF_Create(m.data(), ring, kPipeMirror);
            // `release` destroys the pipes already made, so running out halfway leaves none
            // behind.
            if (p == nullptr) return Fail(SONDREL_ERR_BUSY, "no stream pipe left");
            (t < tracks ? inputs[t] : output) = p;
        }
        ctx = jov::CreateMux(plan, inputs, output);
        if (ctx == nullptr) return Fail(SONDREL_ERR_BUSY, "every multiplexer of the library is in use");
    }
    // From here on the slot lock is not held: it covers creating and destroying, not the long run
    // itself.
    JOVQLE_Start(ctx);

    // Where each track's input stands: the stream (phrase) and the byte in it, sector padding included.
    std::vector<int> phrase_of(static_cast<std::size_t>(tracks), 0);
    std::vector<std::size_t> at(static_cast<std::size_t>(tracks), 0);
    static const std::uint8_t kZeros[kSector] = {};
    // Being finished is not enough to stop, as the last bytes may still wait in the output pipe;
    // the loop goes on until that is empty too.
    while (QL_LaneBytes(output, QL_LANE_DATA) > 0 || JOVQLE_GetStat(ctx) != JOVQLE_STAT_FINISHED) {
        // Notes whether anything happened in this round: input fed, a step made or output taken.
        // Without it, a stream that lacks its end would keep the loop turning forever.
        bool moved = false;
        for (int t = 0; t < tracks; ++t) {
            // References, so the place reached in each track's input is kept from round to round.
            int& p = phrase_of[static_cast<std::size_t>(t)];
            std::size_t& pos = at[static_cast<std::size_t>(t)];
            // Feeds one track until its pipe is full or its phrases run out, going straight from
            // one phrase's stream into the next.
            while (p < phrases) {
                const std::vector<std::uint8_t>& bytes = At(p, t).bytes;
                // A stream of 5000 bytes is padded to 3 sectors, 6144 bytes, so 1144 zeros follow
                // it.
                const std::size_t padded = (bytes.size() + kSector - 1) / kSector * kSector;
                const std::int32_t room = QL_LaneBytes(inputs[t], QL_LANE_FREE);
                if (room <= 0) break;
                const std::size_t n = std::min(
                    {padded - pos, static_cast<std::size_t>(room), static_cast<std::size_t>(kPipeMirror)});
                // The pipe may hand out less than was asked, so everything below counts with the
                // chunk's own length and not with `n`.
                QlChunk c = QL_TakeChunk(inputs[t], QL_LANE_FREE, static_cast<std::int32_t>(n));
                if (QL_IsEmpty(c)) break;
                const auto len = static_cast<std::size_t>(c.len);
                // The part of the chunk that comes from the stream; the rest is padding. For 5000
                // bytes, a chunk of 2048 at position 4096 takes 904 real bytes and 1144 zeros.
                const std::size_t real = pos < bytes.size() ? std::min(len, bytes.size() - pos) : 0;
                if (real > 0) std::memcpy(c.ptr, bytes.data() + pos, real);
                // One sector of zeros suffices, since the padding of a stream is at most 2047
                // bytes.
                if (len > real) std::memcpy(c.ptr + real, kZeros, len - real);
                // Only now can the engine see the bytes, so the chunk must be completely filled
                // before this.
                QL_AppendChunk(inputs[t], QL_LANE_DATA, c);
                pos += len;
                moved = true;
                // The sector is complete: the next byte of this pipe is the first of the track's
                // next phrase.
                if (pos == padded) {
                    ++p;
                    pos = 0;
                }
            }
        }
        const JovMuxStep step = JOVQLE_ExecHndl(ctx);
        moved = moved || step.given != 0 || step.advanced;
        // The largest possible request, so the pipe's own contents set the length of the chunk.
        QlChunk c = QL_TakeChunk(output, QL_LANE_DATA, kWholeChunk);
        if (!QL_IsEmpty(c)) {
            out.insert(out.end(), c.ptr, c.ptr + c.len);
            moved = true;
        }
        // Gives the room back to the engine once the bytes are copied; otherwise the ring would
        // fill up and the engine could write no further step.
        QL_AppendChunk(output, QL_LANE_FREE, c);
        // Every pipe was topped up as far as it would go and the engine still did nothing, so
        // another round could not change that.
        if (!moved) {
            return Fail(SONDREL_ERR_FORMAT,
                        "phrase " + std::to_string(ctx->phrase_index) +
                            " cannot be completed: a stream lacks frames or its end block");
        }
    }
    return SONDREL_OK;
}

// Checks that the grid is complete, plans, multiplexes in memory and only then writes, so a
// failure in the earlier steps touches no file.
int sondrel_jov_writer::Finish() {
    // Must come first: the plan below reads the headers of phrase 0 and of track 0, which are
    // empty in a slot that was never filled.
    for (int p = 0; p < phrases; ++p) {
        for (int t = 0; t < tracks; ++t) {
            if (!At(p, t).given)
                return Fail(SONDREL_ERR_STATE, "the stream of track " + std::to_string(t) + " and phrase " +
                                                   std::to_string(p) + " was not given");
        }
    }
    // Channels and rates of the tracks come from phrase 0, lengths of the phrases from track 0.
    jov::MuxPlan plan;
    for (int t = 0; t < tracks; ++t)
        plan.tracks.push_back(
            {At(0, t).header.channels, static_cast<std::int32_t>(At(0, t).header.sample_rate)});
    for (int p = 0; p < phrases; ++p)
        plan.phrases.push_back({At(p, 0).header.total_samples, At(p, 0).header.sample_rate});
    // A stream longer than track 0's phrase can carry would never let the phrase end.
    {
        JovHeaderInfo layout;
        JOV_SetDefaultHeaderInfo(&layout);
        layout.track_count = static_cast<std::int8_t>(tracks);
        for (int t = 0; t < tracks; ++t) {
            layout.tracks[t].channels = At(0, t).header.channels;
            layout.tracks[t].sample_rate = At(0, t).header.sample_rate;
        }
        layout.phrase_count = phrases;
        for (int p = 0; p < phrases; ++p) {
            layout.phrases[p].samples = At(p, 0).header.total_samples;
            layout.phrases[p].sample_rate = At(p, 0).header.sample_rate;
        }
        JOV_ComputeLayout(&layout);
        // Reused for each phrase: one length per track, compared with what the phrase can carry. A
        // negative answer means that all of them fit.
        std::vector<std::uint32_t> samples(static_cast<std::size_t>(tracks));
        for (int p = 0; p < phrases; ++p) {
            for (int t = 0; t < tracks; ++t)
                samples[static_cast<std::size_t>(t)] = At(p, t).header.total_samples;
            if (const int t = JOV_FirstTrackNotCarried(layout, samples); t >= 0)
                return Fail(SONDREL_ERR_ARGUMENT,
                            "the stream of track " + std::to_string(t) + " and phrase " + std::to_string(p) +
                                " is longer than phrase " + std::to_string(p) + " of track 0 can carry");
        }
    }
    std::vector<std::uint8_t> file;
    if (const int s = Multiplex(plan, file); s != SONDREL_OK) return s;
    // Frees the streams before the file is written and verified. At must not be called after this.
    streams.clear(); // the streams are in the file now
    // The callback checks the file under its temporary name; an empty text accepts it, any other
    // text is returned as the failure.
    const std::string failed = sondrel_lib::WriteWholeFile(path, file, [this](const std::string& temp) {
        const JovVerifyResult r = JOV_VerifyAndRepair(temp, nullptr);
        return r == JovVerifyResult::kOk ? std::string()
                                         : path + ": the written container failed its verification";
    });
    if (!failed.empty()) {
        error = failed;
        return SONDREL_ERR_WRITE;
    }
    return SONDREL_OK;
}

namespace sondrel_lib {

// Take for the library's own writers: the vector is moved, not copied, and the reason for a
// failure is handed out as text.
int TakeStream(sondrel_jov_writer* j, int track, int phrase, std::vector<std::uint8_t>&& stream,
               std::string& error) {
    const int s = j->Take(track, phrase, std::move(stream));
    if (s != SONDREL_OK) error = j->error;
    return s;
}

} // namespace sondrel_lib

extern "C" {

// Returns null on failure, with the reason in the thread's open error, because there is no handle
// to keep it in.
sondrel_jov_writer* sondrel_jov_create(const char* path, int tracks, int phrases, int* status) {
    if (path == nullptr)
        return sondrel_lib::FailOpen<sondrel_jov_writer>(status, SONDREL_ERR_ARGUMENT, "no path given");
    // The fixed arrays of the header layout and its narrow track count rely on these limits.
    if (tracks < 1 || tracks > JOV_MAX_TRACKS || phrases < 1 || phrases > JOV_MAX_PHRASES)
        return sondrel_lib::FailOpen<sondrel_jov_writer>(
            status, SONDREL_ERR_ARGUMENT,
            std::string(path) + ": a container has 1 to 32 tracks and 1 to 360 phrases");
    auto* j = new (std::nothrow) sondrel_jov_writer;
    if (j == nullptr)
        return sondrel_lib::FailOpen<sondrel_jov_writer>(status, SONDREL_ERR_MEMORY, "no memory left");
    // The path and the grid may run out of memory after the handle exists, so it is deleted here
    // instead of letting the exception reach a C caller.
    try {
        j->path = path;
        j->tracks = tracks;
        j->phrases = phrases;
        j->streams.resize(static_cast<std::size_t>(tracks) * static_cast<std::size_t>(phrases));
    } catch (const std::bad_alloc&) {
        delete j;
        return sondrel_lib::FailOpen<sondrel_jov_writer>(status, SONDREL_ERR_MEMORY, "no memory left");
    }
    if (status != nullptr) *status = SONDREL_OK;
    return j;
}

// Copies the caller's bytes, which may be freed or reused once the call returns.
int sondrel_jov_add_stream(sondrel_jov_writer* j, int track, int phrase, const void* voq, int64_t size) {
    // A null pointer is accepted with size 0 only; the empty stream is then left for Take to
    // judge.
    if (j == nullptr || (voq == nullptr && size > 0) || size < 0) return SONDREL_ERR_ARGUMENT;
    try {
        const auto* p = static_cast<const std::uint8_t*>(voq);
        return j->Take(track, phrase, std::vector<std::uint8_t>(p, p + size));
    } catch (const std::bad_alloc&) {
        return j->Fail(SONDREL_ERR_MEMORY, "no memory left for the stream");
    }
}

// Uses up the handle whatever the result, so the caller must not touch it or abandon it
// afterwards.
int sondrel_jov_finish(sondrel_jov_writer* j) {
    if (j == nullptr) return SONDREL_ERR_ARGUMENT;
    int s = SONDREL_OK;
    try {
        s = j->Finish();
    } catch (const std::bad_alloc&) {
        s = j->Fail(SONDREL_ERR_MEMORY, "no memory left");
    }
    // The text has to be saved before the handle is deleted; sondrel_jov_last_error(NULL) gives it
    // on the same thread.
    if (s != SONDREL_OK) sondrel_lib::SetOpenError(j->error);
    delete j;
    return s;
}

// Drops the handle and its streams without writing a file; null is allowed.
void sondrel_jov_abandon(sondrel_jov_writer* j) {
    delete j;
}

// The pointer belongs to the handle or to the thread, and holds only until that text changes or
// the handle is deleted.
const char* sondrel_jov_last_error(const sondrel_jov_writer* j) {
    return j == nullptr ? sondrel_lib::OpenError().c_str() : j->error.c_str();
}

} // extern "C"
