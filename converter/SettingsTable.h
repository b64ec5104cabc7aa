// The routes and the list settings of the wizard in one place: the window builds its lists
// from these rows, the job reads the values behind the chosen items, and the console front
// end spells them on its command line. Item text, value and command-line spelling stand side
// by side in one row, so an item added here reaches every front end at the same index.
#pragma once

#include "JobSettings.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>
#include <span>

namespace sondrel {

// One item of a list setting.
struct Choice {
    const char* item; // item text in the window's list
    const char* cli;  // spelling on the command line
    int value;        // what the job uses: a rate in Hz, a channel count, a writer format, ...
};

// A list of the wizard's second step. The job stores the index of the chosen item.
struct ListSetting {
    std::span<const Choice> choices;
    int defaultIndex; // chosen when the window opens; the job's choice for an index outside the list
};

[[nodiscard]] QStringList ItemTexts(const ListSetting& list);
// The value of the item at index; the default item's for an index outside the list.
[[nodiscard]] int ValueAt(const ListSetting& list, int index);
// The index of the item spelt text on the command line, in any case.
[[nodiscard]] std::optional<int> IndexOfSpelling(const ListSetting& list, QStringView text);
// The command-line spellings, "a, b, c".
[[nodiscard]] QString Spellings(const ListSetting& list);

// The lists of the VOQ, WAV and JOV target pages.
extern const ListSetting kSampleList;     // VOQ and JOV pages: value 0 keeps the source's rate
extern const ListSetting kVoqChannelList; // value: the number of wav2voq's -ch option, -1 none
extern const ListSetting kWavBitList;     // value: the WAV writer's format flag
extern const ListSetting kWavChannelList; // value: channel count
extern const ListSetting kWavRateList;    // value: Hz
extern const ListSetting kJovExtList;     // JobSettings::jovExtension holds the item text

// The settings a route reads, as bits: the window enables their controls, the command line
// refuses the others.
inline constexpr unsigned kSettingSample = 1u << 0;   // --sample
inline constexpr unsigned kSettingChannel = 1u << 1;  // --channel
inline constexpr unsigned kSettingLoop = 1u << 2;     // --loop
inline constexpr unsigned kSettingBits = 1u << 3;     // --bits
inline constexpr unsigned kSettingChannels = 1u << 4; // --channels
inline constexpr unsigned kSettingRate = 1u << 5;     // --rate
inline constexpr unsigned kSettingExt = 1u << 6;      // --ext

// A source kind, by its index in the source list (SourceKind).
struct SourceInfo {
    const char* text;   // item text of the source list
    const char* cli;    // spelling on the command line
    const char* hint;   // the drop hint over the file list
    const char* filter; // the open dialog's filter
};
inline constexpr std::array<SourceInfo, 4> kSources{{
    {"WAV", "wav", "Drag'n'Drop WAV files", "WAV-Files (*.wav *.aif *.aiff)"},
    {"MP3", "mp3", "Drag'n'Drop MP3 files", "MPEG Layer 3 (*.mp3)"},
    {"VOQ", "voq", "Drag'n'Drop VOQ files", "VOQ Audio File (*.voq)"},
    {"JOV", "jov", "Drag'n'Drop JOV/BIN files", "VOQ multi channel(*.jov *.bin)"},
}};

enum class RouteId {
    WavToVoq,
    WavToJov,
    Mp3ToWav,
    Mp3ToVoq,
    Mp3ToJov,
    VoqToWav,
    VoqToJov,
    JovToWav,
    JovToVoq
};

struct Route {
    RouteId id;
    int source;            // SourceKind
    const char* target;    // item text of the target list; lower case on the command line
    unsigned settings;     // the kSetting bits the route reads
    bool pipeline;         // decodes through the audio layer (needs its instance)
    const char* extension; // output extension; nullptr: the JOV page's extension
};

inline constexpr unsigned kVoqTargetSettings = kSettingSample | kSettingChannel | kSettingLoop;
inline constexpr unsigned kJovTargetSettings = kSettingSample | kSettingExt;
inline constexpr unsigned kWavPageSettings = kSettingBits | kSettingChannels | kSettingRate;

// In the order of the source list, and for each source in the order of its target list.
inline constexpr std::array<Route, 9> kRoutes{{
    {RouteId::WavToVoq, kSourceWav, "VOQ", kVoqTargetSettings, /*pipeline=*/true, "voq"},
    {RouteId::WavToJov, kSourceWav, "JOV", kJovTargetSettings, /*pipeline=*/true, nullptr},
    {RouteId::Mp3ToWav, kSourceMp3, "WAV", kWavPageSettings, /*pipeline=*/true, "wav"},
    {RouteId::Mp3ToVoq, kSourceMp3, "VOQ", kVoqTargetSettings, /*pipeline=*/true, "voq"},
    {RouteId::Mp3ToJov, kSourceMp3, "JOV", kJovTargetSettings, /*pipeline=*/true, nullptr},
    {RouteId::VoqToWav, kSourceVoq, "WAV", 0, /*pipeline=*/false, "wav"},
    {RouteId::VoqToJov, kSourceVoq, "JOV", kSettingExt, /*pipeline=*/false, nullptr},
    {RouteId::JovToWav, kSourceJov, "WAV", 0, /*pipeline=*/false, "wav"},
    {RouteId::JovToVoq, kSourceJov, "VOQ", 0, /*pipeline=*/false, "voq"},
}};

// The route from the source at index source to the target with this item text; nullptr when none.
[[nodiscard]] const Route* FindRoute(int source, QStringView target);
// The target item texts of a source, in the order of its routes.
[[nodiscard]] QStringList TargetTexts(int source);
// "WAV to VOQ".
[[nodiscard]] QString RouteName(const Route& route);

} // namespace sondrel
