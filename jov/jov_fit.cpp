/*
 * Decides whether VOQ streams can be multiplexed, first header by header, then phrase by phrase.
 * Track 0's stream alone fixes a phrase's number of interleave units, and the tracks' frames are
 * then measured against what that many units carry. The layout must be computed beforehand, since
 * unit_samples is only read here.
 */
#include "jov/jov_fit.h"

#include "voq/voq_format.h"

bool JOV_CheckVoqHeader(const std::uint8_t* bytes, std::size_t count, std::uint8_t channels,
                        VoqHeaderInfo* out, const char** reason) {
    const char* why = nullptr;
    VoqHeaderInfo h;
    if (VOQ_DecodeHeaderInfo(bytes, count, &h) != 0) {
        why = "no VOQ header";
    } else if (h.data_offset < voq::kBasicFieldsSize || h.data_offset > count) {
        why = "header length";
    } else if (h.encoding_type >= voq::kFirstForeignEncodingType) {
        why = "encoding type";
    } else if (h.block_size != voq::kBlockSize || h.bits_per_sample != voq::kBitsPerSample) {
        why = "block layout";
    } else if (h.channels < 1 || h.channels > 2) {
        why = "channel count";
    } else if (channels != 0 && h.channels != channels) {
        why = "channel count differs from the track's first file";
    } else if (h.sample_rate < JOV_MIN_SAMPLE_RATE || h.sample_rate > JOV_MAX_SAMPLE_RATE) {
        why = "sample rate";
    } else if (h.total_samples > JOV_MAX_STREAM_SAMPLES) {
        why = "sample count";
    }
    // The first broken rule gives the reason, so a good header sets *reason to null; *out is
    // written only on success.
    if (reason != nullptr) *reason = why;
    if (why != nullptr) return false;
    if (out != nullptr) *out = h;
    return true;
}

std::uint64_t JOV_PhraseUnits(const JovHeaderInfo& info, std::uint32_t track0_samples) {
    const std::uint64_t per_unit = info.tracks[0].unit_samples / JOV_FRAME_SAMPLES;
    if (per_unit == 0) return 1;
    // Both divisions round up: with 32-sample frames and 2400-sample units, 5000 samples make 157
    // frames, which at 75 per unit need 3 units.
    const std::uint64_t frames = (std::uint64_t{track0_samples} + JOV_FRAME_SAMPLES - 1) / JOV_FRAME_SAMPLES;
    const std::uint64_t units = (frames + per_unit - 1) / per_unit;
    return units > 0 ? units : 1;
}

std::uint64_t JOV_FramesCarried(const JovHeaderInfo& info, int track, std::uint64_t units) {
    return units * (info.tracks[track].unit_samples / JOV_FRAME_SAMPLES);
}

int JOV_FirstTrackNotCarried(const JovHeaderInfo& info, std::span<const std::uint32_t> samples) {
    if (samples.empty()) return -1;
    const std::uint64_t units = JOV_PhraseUnits(info, samples[0]);
    // Track 0 fails here only when its unit holds no frame, as its own frames were rounded up to
    // whole units.
    for (std::size_t t = 0; t < samples.size() && t < JOV_MAX_TRACKS; ++t) {
        const std::uint64_t frames = (std::uint64_t{samples[t]} + JOV_FRAME_SAMPLES - 1) / JOV_FRAME_SAMPLES;
        if (frames > JOV_FramesCarried(info, static_cast<int>(t), units)) return static_cast<int>(t);
    }
    return -1;
}
