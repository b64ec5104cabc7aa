/*
 * Computes the layout of a JOV stream and converts its file header, packet heads and end heads to
 * and from big-endian bytes. JovHeaderInfo is the shared description: rates, channels, counts and
 * alignment go in first, JOV_ComputeLayout derives unit sizes and estimated phrase positions from
 * them, and JOV_WriteFileHeader stores the result. JOV_ReadFileHeader takes a description back
 * from bytes, without the unit sizes, and JOV_ParseElementHead reverses both head writers. Counts
 * may exceed the arrays, so they are clamped before they bound a loop over entries.
 */
#include "jov/jov_format.h"

#include "voq/voq_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using voq::ReadBe16;
using voq::ReadBe32;
using voq::WriteBe16;
using voq::WriteBe32;

// Resets the whole description, then fills only the first track, phrase and aux entry. The layout
// comes last because it reads the track's rate and channels.
void JOV_SetDefaultHeaderInfo(JovHeaderInfo* info) {
    *info = JovHeaderInfo{};
    info->tracks[0].channels = JOV_DEFAULT_CHANNELS;
    info->tracks[0].sample_rate = JOV_DEFAULT_SAMPLE_RATE;
    info->phrases[0].sample_rate = JOV_DEFAULT_SAMPLE_RATE;
    info->aux[0].values[1] = 1;
    info->aux[0].values[3] = 1;
    JOV_ComputeLayout(info);
}

std::uint32_t JOV_UnitSamples(std::uint32_t sample_rate, float interleave_rate) {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(interleave_rate > 0.0f)) return 0;
    // Single precision, as the layout was defined: rate 20 gives 2400 at 48000 Hz.
    const float inverse = 1.0f / interleave_rate;
    const float samples = static_cast<float>(sample_rate) * inverse;
    // 4294967040 is the largest float below 2^32, so it and anything above, infinity included, is
    // refused before the integer conversion. Less than one sample also gives 0, which means no
    // unit.
    if (!(samples >= 1.0f) || samples >= 4294967040.0f) return 0;
    // The fraction is dropped first, then the count rounds up to whole frames: 44100 Hz at rate 20
    // gives 2205, which 32-sample frames raise to 2208.
    const auto whole = static_cast<std::uint64_t>(samples);
    return static_cast<std::uint32_t>((whole + JOV_FRAME_SAMPLES - 1) / JOV_FRAME_SAMPLES *
                                      JOV_FRAME_SAMPLES);
}

std::uint64_t JOV_PhraseEnd(std::uint64_t position, std::int32_t alignment) {
    if (alignment <= 0) return position + JOV_END_HEAD_SIZE;
    const auto a = static_cast<std::uint64_t>(alignment);
    // The end head is added before rounding up, so it has room before the boundary: with alignment
    // 2048, data that stops at 2048 gives a phrase end of 4096.
    return (position + a + JOV_END_HEAD_SIZE - 1) / a * a;
}

std::uint32_t JOV_EstimatePhraseSize(const JovHeaderInfo& info, std::uint32_t samples) {
    const int tracks = std::clamp<int>(info.track_count, 0, JOV_MAX_TRACKS);
    std::uint64_t total = std::uint64_t{JOV_ESTIMATE_HEADER_PACKET + JOV_ESTIMATE_FOOTER_PACKET} *
                          static_cast<std::uint64_t>(tracks);
    for (int t = 0; t < tracks; ++t) {
        const JovTrackInfo& tr = info.tracks[t];
        if (tr.unit_samples == 0) continue; // no rate yet: the track carries no data
        // Full units cost a packet head and unit_bytes each; a rest gets a shorter packet of whole
        // frames. With 2400-sample units and 32-sample frames, 5000 samples are two full packets
        // and one of 7 frames.
        const std::uint64_t q = samples / tr.unit_samples;
        const std::uint64_t r = samples % tr.unit_samples;
        total += q * (tr.unit_bytes + JOV_PACKET_HEAD_SIZE);
        if (r > 0) {
            total += (r + JOV_FRAME_SAMPLES - 1) / JOV_FRAME_SAMPLES * tr.channels * JOV_BLOCK_BYTES +
                     JOV_PACKET_HEAD_SIZE;
        }
    }
    if (info.alignment > 0) {
        const auto a = static_cast<std::uint64_t>(info.alignment);
        if (total % a != 0) total = (total + a + JOV_END_HEAD_SIZE - 1) / a * a;
    }
    return static_cast<std::uint32_t>(total);
}

// Bounds the bytes of one step by the largest of three cases: the file header, one data packet
// from every track, or one stream header or footer packet per track with the end head behind them.
std::int64_t JOV_LargestStepBytes(const JovHeaderInfo& info) {
    // A stream header or end block is one element: a control word and a 16-bit length.
    constexpr std::int64_t kLargestElement = 0xFFFF + 4;
    const int tracks = std::clamp<int>(info.track_count, 0, JOV_MAX_TRACKS);
    const std::int64_t alignment = std::max<std::int64_t>(info.alignment, 0);
    constexpr auto kPacketHead = static_cast<std::int64_t>(JOV_PACKET_HEAD_SIZE);
    std::int64_t data = 0;
    for (int t = 0; t < tracks; ++t)
        data += kPacketHead + info.tracks[t].unit_bytes;
    // Each packet is allowed a full alignment of padding besides its element. This sum needs no
    // place of its own in the maximum, because footers_and_end only adds to it.
    const std::int64_t packets = tracks * (kPacketHead + alignment + kLargestElement);
    const std::int64_t footers_and_end = packets + alignment + static_cast<std::int64_t>(JOV_END_HEAD_SIZE);
    return std::max({static_cast<std::int64_t>(JOV_FILE_HEADER_SIZE), data, footers_and_end});
}

void JOV_ComputeLayout(JovHeaderInfo* info) {
    // All array entries get unit sizes, whatever track_count says. This must come before the
    // phrase loop, whose size estimates read them.
    for (JovTrackInfo& tr : info->tracks) {
        tr.unit_samples = JOV_UnitSamples(tr.sample_rate, info->interleave_rate);
        tr.unit_bytes = tr.channels * (tr.unit_samples / JOV_FRAME_SAMPLES) * JOV_BLOCK_BYTES;
    }
    const int phrases = std::clamp<int>(info->phrase_count, 0, JOV_MAX_PHRASES);
    std::uint32_t offset = JOV_FILE_HEADER_SIZE;
    // Phrases lie end to end behind the file header, so a change to one phrase's samples moves the
    // offset of each later one and needs a new run.
    for (int p = 0; p < phrases; ++p) {
        JovPhraseInfo& ph = info->phrases[p];
        ph.offset = offset;
        ph.size = JOV_EstimatePhraseSize(*info, ph.samples);
        offset += ph.size;
    }
}

void JOV_WriteFileHeader(const JovHeaderInfo& info, std::uint8_t out[JOV_FILE_HEADER_SIZE]) {
    // Clearing first leaves zeros in the bytes that no field or table entry below covers.
    std::memset(out, 0, JOV_FILE_HEADER_SIZE);
    std::copy(JOV_TAG_FILE.begin(), JOV_TAG_FILE.end(), out + JOV_HDR_OFF_TAG);
    WriteBe32(out + JOV_HDR_OFF_LENGTH, JOV_FILE_HEADER_LENGTH);
    out[JOV_HDR_OFF_FORMAT_A] = info.format_a;
    out[JOV_HDR_OFF_FORMAT_B] = info.format_b;
    // The rate is stored as an integer, truncated toward zero.
    const float rate = std::isfinite(info.interleave_rate) ? std::trunc(info.interleave_rate) : 0.0f;
    // The cast goes through a signed 32-bit value so that a negative rate is stored as two's
    // complement: -1 becomes 0xFFFF, which JOV_ReadFileHeader returns as 65535.
    WriteBe16(out + JOV_HDR_OFF_RATE,
              static_cast<std::uint16_t>(static_cast<std::int32_t>(std::clamp(rate, -32768.0f, 65535.0f))));
    WriteBe32(out + JOV_HDR_OFF_ALIGNMENT, static_cast<std::uint32_t>(info.alignment));
    WriteBe16(out + JOV_HDR_OFF_PHRASE_COUNT, static_cast<std::uint16_t>(info.phrase_count));

    // The setters keep the counts within the limits, so the tables always end before
    // the signature; clamping keeps that true for a description filled by hand.
    const int phrases = std::clamp<int>(info.phrase_count, 0, JOV_MAX_PHRASES);
    const int aux = std::clamp<int>(info.aux_count, 0, JOV_MAX_AUX);
    const int tracks = std::clamp<int>(info.track_count, 0, JOV_MAX_TRACKS);
    // The tables are packed: p ends each loop on the next count block, so the aux and track tables
    // move with the number of entries before them, while the signature keeps a fixed offset.
    std::uint8_t* p = out + JOV_HDR_OFF_PHRASES;
    for (int i = 0; i < phrases; ++i, p += JOV_PHRASE_ENTRY_SIZE) {
        const JovPhraseInfo& ph = info.phrases[i];
        WriteBe32(p + JOV_PHRASE_OFF_OFFSET, ph.offset);
        WriteBe32(p + JOV_PHRASE_OFF_SIZE, ph.size);
        WriteBe32(p + JOV_PHRASE_OFF_SAMPLES, ph.samples);
        WriteBe32(p + JOV_PHRASE_OFF_RATE, ph.sample_rate);
    }
    p[0] = static_cast<std::uint8_t>(info.aux_count);
    p += JOV_COUNT_BLOCK_SIZE;
    for (int i = 0; i < aux; ++i, p += JOV_AUX_ENTRY_SIZE) {
        for (std::size_t v = 0; v < JOV_AUX_VALUES; ++v)
            WriteBe16(p + 2 * v, info.aux[i].values[v]);
    }
    p[0] = static_cast<std::uint8_t>(info.track_count);
    p += JOV_COUNT_BLOCK_SIZE;
    for (int i = 0; i < tracks; ++i, p += JOV_TRACK_ENTRY_SIZE) {
        WriteBe32(p + JOV_TRACK_OFF_RATE, info.tracks[i].sample_rate);
        p[JOV_TRACK_OFF_CHANNELS] = info.tracks[i].channels;
    }
    std::copy(JOV_SIGNATURE.begin(), JOV_SIGNATURE.end(), out + JOV_HDR_OFF_SIGNATURE);
}

void JOV_WritePacketHead(std::uint8_t out[JOV_PACKET_HEAD_SIZE], std::uint32_t payload_length,
                         std::uint8_t track, std::uint8_t track_count, std::uint32_t number) {
    std::copy(JOV_TAG_PACKET.begin(), JOV_TAG_PACKET.end(), out + JOV_PKT_OFF_TAG);
    // The length field also counts the head bytes that follow it, while the 16-bit field below
    // holds the payload alone, cut to its low 16 bits.
    WriteBe32(out + JOV_PKT_OFF_LENGTH, payload_length + JOV_PKT_LENGTH_AFTER_FIELD);
    out[JOV_PKT_OFF_TRACK] = track;
    out[JOV_PKT_OFF_TRACK_COUNT] = track_count;
    WriteBe16(out + JOV_PKT_OFF_PAYLOAD_LENGTH, static_cast<std::uint16_t>(payload_length));
    WriteBe32(out + JOV_PKT_OFF_NUMBER, number);
}

void JOV_WriteEndHead(std::uint8_t out[JOV_END_HEAD_SIZE], std::uint32_t fill) {
    std::memset(out, 0, JOV_END_HEAD_SIZE);
    std::copy(JOV_TAG_END.begin(), JOV_TAG_END.end(), out);
    // JOV_ParseElementHead subtracts the same 8 to get the fill back: a fill of 100 is stored as
    // 108.
    WriteBe32(out + JOV_END_OFF_LENGTH, fill + 8);
}

// Returns the stored length plus 8 on success, 0 when the file tag is absent, and -1 when the
// bytes are too few or the tables do not fit. *info is untouched unless all checks pass.
int JOV_ReadFileHeader(const std::uint8_t* buffer, std::size_t len, JovHeaderInfo* info) {
    if (len < JOV_FILE_HEADER_SIZE) return -1;
    if (!std::equal(JOV_TAG_FILE.begin(), JOV_TAG_FILE.end(), buffer)) return 0;
    // Held in 64 bits so that adding the signature offset to a length near 2^32 cannot wrap past
    // the bounds check.
    const std::uint64_t length = ReadBe32(buffer + JOV_HDR_OFF_LENGTH);
    const std::uint64_t signature_at = length + JOV_HDR_SIGNATURE_AFTER_LENGTH;
    // The length field comes from the file: the signature must lie within the bytes given.
    if (signature_at + JOV_SIGNATURE_SIZE > len ||
        !std::equal(JOV_SIGNATURE.begin(), JOV_SIGNATURE.end(), buffer + signature_at)) {
        return -1;
    }
    const std::size_t phrase_count = ReadBe16(buffer + JOV_HDR_OFF_PHRASE_COUNT);
    // Offsets use the file's full count, even above JOV_MAX_PHRASES, because the aux table starts
    // behind all stored entries. Each count block must end by the signature before its count is
    // read.
    const std::size_t aux_at = JOV_HDR_OFF_PHRASES + JOV_PHRASE_ENTRY_SIZE * phrase_count;
    if (aux_at + JOV_COUNT_BLOCK_SIZE > signature_at) return -1;
    // Counts are signed bytes: 0xFF reads as -1 and stands for no entries when the next table is
    // located.
    const auto aux_count = static_cast<std::int8_t>(buffer[aux_at]);
    const std::size_t aux_entries = aux_count > 0 ? static_cast<std::size_t>(aux_count) : 0;
    const std::size_t tracks_at = aux_at + JOV_COUNT_BLOCK_SIZE + JOV_AUX_ENTRY_SIZE * aux_entries;
    if (tracks_at + JOV_COUNT_BLOCK_SIZE > signature_at) return -1;
    const auto track_count = static_cast<std::int8_t>(buffer[tracks_at]);
    const std::size_t track_entries = track_count > 0 ? static_cast<std::size_t>(track_count) : 0;
    if (tracks_at + JOV_COUNT_BLOCK_SIZE + JOV_TRACK_ENTRY_SIZE * track_entries > signature_at) return -1;

    JovHeaderInfo& h = *info;
    h.format_a = buffer[JOV_HDR_OFF_FORMAT_A];
    h.format_b = buffer[JOV_HDR_OFF_FORMAT_B];
    h.interleave_rate = static_cast<float>(ReadBe16(buffer + JOV_HDR_OFF_RATE));
    h.alignment = static_cast<std::int32_t>(ReadBe32(buffer + JOV_HDR_OFF_ALIGNMENT));
    // The file's own count is kept although at most JOV_MAX_PHRASES entries are stored, so users
    // of the description must clamp it before indexing.
    h.phrase_count = static_cast<std::int32_t>(phrase_count);
    const std::uint8_t* p = buffer + JOV_HDR_OFF_PHRASES;
    for (std::size_t i = 0; i < std::min<std::size_t>(phrase_count, JOV_MAX_PHRASES);
         ++i, p += JOV_PHRASE_ENTRY_SIZE) {
        h.phrases[i].offset = ReadBe32(p + JOV_PHRASE_OFF_OFFSET);
        h.phrases[i].size = ReadBe32(p + JOV_PHRASE_OFF_SIZE);
        h.phrases[i].samples = ReadBe32(p + JOV_PHRASE_OFF_SAMPLES);
        h.phrases[i].sample_rate = ReadBe32(p + JOV_PHRASE_OFF_RATE);
    }
    h.aux_count = aux_count;
    p = buffer + aux_at + JOV_COUNT_BLOCK_SIZE;
    for (std::size_t i = 0; i < std::min<std::size_t>(aux_entries, JOV_MAX_AUX);
         ++i, p += JOV_AUX_ENTRY_SIZE) {
        for (std::size_t v = 0; v < JOV_AUX_VALUES; ++v)
            h.aux[i].values[v] = ReadBe16(p + 2 * v);
    }
    h.track_count = track_count;
    p = buffer + tracks_at + JOV_COUNT_BLOCK_SIZE;
    for (std::size_t i = 0; i < std::min<std::size_t>(track_entries, JOV_MAX_TRACKS);
         ++i, p += JOV_TRACK_ENTRY_SIZE) {
        h.tracks[i].sample_rate = ReadBe32(p + JOV_TRACK_OFF_RATE);
        h.tracks[i].channels = p[JOV_TRACK_OFF_CHANNELS];
    }
    // Unit sizes are still unset here. JOV_ComputeLayout would fill them, but it also replaces the
    // phrase offsets and sizes just read with estimates.
    return static_cast<int>(length + 8);
}

// Returns -1 when fewer bytes than a packet head are given, even for an end head, and -2 when the
// head is malformed. *out is written only with a return of 0, and the payload itself need not be
// present.
int JOV_ParseElementHead(const std::uint8_t* p, std::size_t len, JovElementHead* out) {
    if (len < JOV_PACKET_HEAD_SIZE) return -1;
    const std::uint32_t length = ReadBe32(p + JOV_PKT_OFF_LENGTH);
    // Checked before the packet branch subtracts this constant, as the unsigned payload would
    // otherwise wrap to a huge value.
    if (length < JOV_PKT_LENGTH_AFTER_FIELD) return -2;
    JovElementHead h;
    if (std::equal(JOV_TAG_END.begin(), JOV_TAG_END.end(), p)) {
        h.kind = JovElementKind::kEnd;
        h.payload = length - 8;
        h.size = std::uint64_t{JOV_END_HEAD_SIZE} + h.payload;
        *out = h;
        return 0;
    }
    if (!std::equal(JOV_TAG_PACKET.begin(), JOV_TAG_PACKET.end(), p)) return -2;
    h.payload = length - JOV_PKT_LENGTH_AFTER_FIELD;
    // Only the low 16 bits can be compared: a payload of 70000 must carry 4464 in the short field.
    if (ReadBe16(p + JOV_PKT_OFF_PAYLOAD_LENGTH) != static_cast<std::uint16_t>(h.payload)) return -2;
    h.track = p[JOV_PKT_OFF_TRACK];
    h.track_count = p[JOV_PKT_OFF_TRACK_COUNT];
    h.number = ReadBe32(p + JOV_PKT_OFF_NUMBER);
    // Two reserved numbers mark a stream's header and footer packets; any other number means data.
    h.kind = h.number == JOV_PACKET_STREAM_HEADER   ? JovElementKind::kStreamHeader
             : h.number == JOV_PACKET_STREAM_FOOTER ? JovElementKind::kStreamFooter
                                                    : JovElementKind::kData;
    // Summed in 64 bits, since a payload near 2^32 plus the head would wrap in 32.
    h.size = std::uint64_t{JOV_PACKET_HEAD_SIZE} + h.payload;
    *out = h;
    return 0;
}
