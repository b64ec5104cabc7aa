/*
 * Turns a plan into a configured multiplexer context by passing its tracks, phrases and optional
 * aux entries to the JOVQLE setters, with vector positions as indices; the caller still has to
 * start it.
 */
#include "jov/mux_plan.h"

namespace jov {

// No limits are checked here: the setters refuse indices and counts beyond 32 tracks, 360 phrases
// or 4 aux entries, and the context is returned all the same.
JovMuxContext* CreateMux(const MuxPlan& plan, QlPipe* const* inputs, QlPipe* output) {
    JovMuxContext* mux = JOVQLE_Create(static_cast<int>(plan.tracks.size()), inputs, output);
    if (mux == nullptr) return nullptr;
    for (std::size_t t = 0; t < plan.tracks.size(); ++t) {
        JOVQLE_SetTrackNch(mux, static_cast<int>(t), plan.tracks[t].channels);
        JOVQLE_SetTrackSfreq(mux, static_cast<int>(t),
                             static_cast<std::uint32_t>(plan.tracks[t].sample_rate));
    }
    JOVQLE_SetNumTracks(mux, static_cast<int>(plan.tracks.size()));
    // Phrase sizes are estimated from the track settings, so those are already in place.
    for (std::size_t p = 0; p < plan.phrases.size(); ++p)
        JOVQLE_SetPhraseInfo(mux, static_cast<int>(p), plan.phrases[p].samples, plan.phrases[p].sample_rate);
    JOVQLE_SetNumPhrases(mux, static_cast<int>(plan.phrases.size()));
    // A table that is present but empty still sets the count, to 0.
    if (plan.aux) {
        for (std::size_t a = 0; a < plan.aux->size(); ++a) {
            // The header keeps 16 bits of each value.
            const MuxAux& aux = (*plan.aux)[a];
            // The casts keep the low 16 bits: 0x12345 is passed as 0x2345.
            JOVQLE_SetAuxEntry(mux, static_cast<int>(a), static_cast<std::uint16_t>(aux[0]),
                               static_cast<std::uint16_t>(aux[1]), static_cast<std::uint16_t>(aux[2]),
                               static_cast<std::uint16_t>(aux[3]));
        }
        JOVQLE_SetNumAuxEntries(mux, static_cast<int>(plan.aux->size()));
    }
    return mux;
}

} // namespace jov
