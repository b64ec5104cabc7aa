// What the converter needs to know of a JOV container without splitting it (its tracks
// and phrases from the file header, and whether its streams are scrambled, from the first
// stream's header, the one packet after the file header) and of a VOQ stream beyond the
// fixed header fields (its loop, scrambling).
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace sondrel {

struct JovSummary {
    struct Track {
        std::uint32_t sampleRate = 0; // Hz
        int channels = 0;
    };
    int tracks = 0;
    int phrases = 0;
    std::vector<Track> trackFormats;     // one per track
    std::uint64_t firstTrackSamples = 0; // samples per channel of track 1: its phrases together
    std::uint32_t firstTrackRate = 0;    // Hz, of the phrase table
    bool scrambled = false;

    [[nodiscard]] int Streams() const { return tracks * phrases; }
};

// Throws FileError when the file cannot be read or its header is no JOV container header.
[[nodiscard]] JovSummary ReadJovSummary(const QString& path);

struct VoqSummary {
    bool loop = false;
    std::uint32_t loopStart = 0; // samples
    std::uint32_t loopEnd = 0;   // samples, as the loop entry holds it
    bool scrambled = false;
};

// Throws FileError when the file cannot be read or holds no VOQ header.
[[nodiscard]] VoqSummary ReadVoqSummary(const QString& path);

} // namespace sondrel
