// One WAVE file of a JOV track: the track's phrases, each decoded into a 16-bit WAVE file
// of its own, joined in order, with a cue point and a "Phrase N" label at the first sample
// of every phrase after the first, and the loop of a looped phrase. Cutting the joined file
// at its markers gives the same phrases again.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sondrel {

struct JoinedWave {
    std::uint64_t frames = 0;                // sample frames of the whole file
    std::vector<std::uint32_t> phraseStarts; // first frame of every phrase after the first
    // The first phrase loop ("smpl" of a looped stream), first and last frame in the joined
    // file; the loops of later phrases are counted, not written (one loop per file).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
    int loopsLeftOut = 0;
};

// Joins the parts into output. `between` runs after every copied block (events, progress).
// Throws FileError when a part cannot be read or is not a PCM WAVE file of the first part's
// format, or when the output cannot be written; a half output is removed.
[[nodiscard]] JoinedWave JoinPhraseWaves(const QStringList& parts, const QString& output,
                                         const std::function<void()>& between);

} // namespace sondrel
