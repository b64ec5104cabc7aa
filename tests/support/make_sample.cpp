// Writes the bundled sample: six seconds of 44.1 kHz stereo 16-bit audio in three parts
// of two seconds (a different chord each, the notes plucked every half second), with a
// cue point and a label at the start of the second and third parts, so that
// `wav2jov LIST OUT.jov -marker` cuts it into three phrases.
//   wav2jov_sample OUT.wav
#include "tests/support/riff_fixture.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kPartFrames = 2 * kRate;
constexpr double kNoteSeconds = 0.5;

// Three chords (Hz), one per part.
constexpr double kChords[3][3] = {
    {261.63, 329.63, 392.00},
    {220.00, 261.63, 329.63},
    {196.00, 246.94, 293.66},
};

std::vector<std::int16_t> Synthesise() {
    std::vector<std::int16_t> samples(3 * kPartFrames * 2);
    for (std::uint32_t f = 0; f < 3 * kPartFrames; ++f) {
        const double* chord = kChords[f / kPartFrames];
        const double t = static_cast<double>(f) / kRate;
        const double since_note = std::fmod(t, kNoteSeconds);
        const double envelope = std::exp(-4.0 * since_note);
        double left = 0;
        double right = 0;
        for (int n = 0; n < 3; ++n) {
            const double v = std::sin(2 * std::numbers::pi * chord[n] * t);
            left += v * (1.0 - 0.3 * n);
            right += v * (0.4 + 0.3 * n);
        }
        samples[2 * f] = static_cast<std::int16_t>(std::lround(envelope * left * 6000));
        samples[2 * f + 1] = static_cast<std::int16_t>(std::lround(envelope * right * 6000));
    }
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wav2jov_sample OUT.wav\n");
        return 2;
    }
    namespace fx = riff_fixture;
    const std::vector<fx::CuePoint> cues = {{1, kPartFrames, "Second part"},
                                            {2, 2 * kPartFrames, "Third part"}};
    const fx::Bytes file = fx::RiffFile(
        {fx::WaveFmt(2, kRate), fx::WaveData(Synthesise()), fx::CueChunk(cues), fx::LabelList(cues)});
    if (!fx::WriteFile(argv[1], file)) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[1]);
        return 1;
    }
    std::printf("%s: 6 s of 44100 Hz stereo with cue points at %u and %u\n", argv[1], kPartFrames,
                2 * kPartFrames);
    return 0;
}
