/*
 * Writes 16-bit WAVE or AIFF files with loops and reads such loops back, both by way of
 * libsndfile's SF_INSTRUMENT record. Two small converters keep libsndfile's mode constants out of
 * the tests. The writer and the reader each open and close their own handle, so they share nothing
 * but the file on disk.
 */
#include "tests/support/instrument_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

namespace tool_test {

namespace {

int ToSndfile(LoopMode mode) {
    switch (mode) {
    case LoopMode::kBackward:
        return SF_LOOP_BACKWARD;
    case LoopMode::kAlternating:
        return SF_LOOP_ALTERNATING;
    case LoopMode::kForward:
        break;
    }
    return SF_LOOP_FORWARD;
}

// Any value but the two named ones reads as forward, SF_LOOP_NONE included.
LoopMode FromSndfile(int mode) {
    return mode == SF_LOOP_BACKWARD      ? LoopMode::kBackward
           : mode == SF_LOOP_ALTERNATING ? LoopMode::kAlternating
                                         : LoopMode::kForward;
}

} // namespace

void WriteLoopedFile(const std::string& path, bool aiff, unsigned channels, std::uint32_t sample_rate,
                     const std::vector<std::int16_t>& samples, const std::vector<InstrumentLoop>& loops) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = static_cast<int>(channels);
    info.format = (aiff ? SF_FORMAT_AIFF : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE returns on failure, so nothing below gets a null handle. With no handle to ask,
    // sf_strerror(nullptr) gives the error of the failed open.
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    SF_INSTRUMENT inst{};
    inst.basenote = 60;
    inst.velocity_hi = 127;
    inst.key_hi = 127;
    inst.loop_count = static_cast<int>(loops.size());
    for (std::size_t i = 0; i < loops.size() && i < 16; ++i) {
        inst.loops[i].mode = ToSndfile(loops[i].mode);
        inst.loops[i].start = loops[i].start;
        inst.loops[i].end = loops[i].end;
    }
    // Set before the first samples are written, because the header goes out ahead of them.
    if (!loops.empty()) {
        EXPECT_EQ(sf_command(f, SFC_SET_INSTRUMENT, &inst, sizeof inst), SF_TRUE) << path;
    }
    // Counts items, not frames: 100 stereo frames are 200 items.
    EXPECT_EQ(sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    EXPECT_EQ(sf_close(f), 0);
}

std::vector<InstrumentLoop> ReadLoops(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    // ASSERT macros work only in void functions, so this one returns by hand after the EXPECT.
    if (f == nullptr) return {};
    std::vector<InstrumentLoop> loops;
    SF_INSTRUMENT inst{};
    if (sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE) {
        for (int i = 0; i < inst.loop_count && i < 16; ++i)
            loops.push_back({FromSndfile(inst.loops[i].mode), inst.loops[i].start, inst.loops[i].end});
    }
    sf_close(f);
    return loops;
}

} // namespace tool_test
