// Test helpers: a private temporary folder, running the independent programs (sox,
// lame, mpg123) without a shell, and reading any audio file back through sox.
#pragma once

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sondrel::audio::test {

// The shared private folder of the tests, with the spellings these tests use.
class TempDir : public tool_test::TempDir {
  public:
    std::string operator/(const std::string& name) const { return File(name); }
    const std::string& path() const { return Path(); }
};

// Runs argv[0] found on PATH; its standard output goes to stdout_path when given.
// Returns the exit status (-1 when it could not run or was killed).
int RunTool(const std::vector<std::string>& argv, const std::string& stdout_path = "");
// Runs the command and returns its standard output; fails the test when it fails.
std::string Output(const std::vector<std::string>& argv);

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    std::int64_t frames() const {
        return channels == 0 ? 0 : static_cast<std::int64_t>(samples.size()) / channels;
    }
    float at(std::int64_t frame, int channel) const {
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
};

// Reads a file that sox can read (WAV, AIFF) as float samples, by sox itself.
Audio ReadWithSox(const std::string& path);

// The whole file as bytes / writes bytes to a file.
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Measures of a signal on one channel.
double Rms(const Audio& a, int channel, std::int64_t from, std::int64_t to);
// Frequency from the zero crossings between frames from and to (linear interpolation).
double ZeroCrossingFrequency(const Audio& a, int channel, std::int64_t from, std::int64_t to);
// Normalised correlation of two channels over the common length, with b delayed by lag frames.
double Correlation(const Audio& a, int ca, const Audio& b, int cb, std::int64_t lag = 0);

} // namespace sondrel::audio::test

#include "platform/audio/bass.h"

namespace sondrel::audio::test {

// Pulls a 32-bit float channel through BASS_ChannelGetData in pieces of piece bytes
// while it is active. *error gets the code of a failed call (BASS_OK when none).
Audio PullAll(DWORD handle, int rate, int channels, DWORD piece = 80004, int* error = nullptr);

// A two-second test signal made by sox: 440 Hz on the first channel, 1000 Hz on the
// second, at half scale, in the sample format that extra sox options give.
std::string MakeTone(const TempDir& dir, const std::string& name, int rate, int channels,
                     const std::vector<std::string>& format_options = {"-b", "16"});

} // namespace sondrel::audio::test
