// The routes and the list settings of the wizard in one place: the window builds its lists
// from these rows and enables its controls by the settings a route reads, the job reads the
// values behind the chosen items, and the console front end spells them on its command line.
// Item text, command-line spelling and value stand side by side in one row, so an item added
// here reaches every front end at the same index.
#pragma once

#include "platform/audio/bass.h"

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
    const char* cli;  // spelling on the command line; nullptr: the option spells it otherwise
    int value;        // what the job uses: a rate in Hz, a channel count, a writer format, ...
};

// A list of the wizard's second step. The job stores the index of the chosen item.
struct ListSetting {
    std::span<const Choice> choices;
    int defaultIndex; // chosen when the window opens; the job's choice for an index outside the list
};

// Source kinds, by their index in the source list.
enum SourceKind : int { kSourceWav = 0, kSourceMp3 = 1, kSourceVoq = 2, kSourceJov = 3 };

// Whether a source of this kind holds markers that phrases can be cut at: an MP3 holds none, so
// "markers" is not offered for it (the window), refused on the command line, and fails the file
// (a job asked by other means).
[[nodiscard]] constexpr bool HoldsMarkers(int source) {
    return source != kSourceMp3;
}

// The values of the lists below whose item index the job also names; a list's value is its
// index, so the window may address an item by its constant.
enum JovPhrases : int {
    kPhrasesWhole = 0,   // one phrase of the whole file
    kPhrasesMarkers = 1, // at the source's markers (WAVE and AIFF sources)
    kPhrasesSeconds = 2, // every jovPhraseSeconds seconds
};
enum JovStreams : int {
    kStreamsFirst = 0,  // track 1 phrase 1 under the source's name
    kStreamsEach = 1,   // every track and phrase, named as the splitter names them
    kStreamsTracks = 2, // to WAV only: one file per track, its phrases joined, a cue point at each
};
enum VoqLoop : int {
    kLoopNone = 0,   // no loop, not even the source's own
    kLoopWhole = 1,  // the whole file, from its first sample to its last
    kLoopSource = 2, // the loop the source file carries (a sampler or sustain loop), if any
};
enum LoopFit : int {
    kLoopFitOff = 0,   // the loop points as they come
    kLoopFitZero = 1,  // to the nearest zero crossings of every channel
    kLoopFitMatch = 2, // to where the waveforms around start and end agree best
};
enum EncodeCutoff : int {
    kCutoffStandard = 0, // the encoders' own, 500 Hz: no option passed
    kCutoffAuto = 1,     // each stream's from trial encodings
    kCutoffNumber = 2,   // the number of Hz beside the list
};
enum EncodeQuality : int {
    kQualityStandard = 0,
    kQualityHigh = 1, // the tools' -hq: the same format, searched for less noise
    kQualityBest = 2, // the tools' -best: the search looking wider, with the auto cutoff
};

namespace settings_rows {

// 11025 and 22050 Hz are the most common rates of game sound effects.
inline constexpr Choice kSample[] = {
    {"Default", "default", 0},    {"8000 Hz", "8000", 8000},    {"11025 Hz", "11025", 11025},
    {"12000 Hz", "12000", 12000}, {"16000 Hz", "16000", 16000}, {"22050 Hz", "22050", 22050},
    {"24000 Hz", "24000", 24000}, {"32000 Hz", "32000", 32000}, {"44100 Hz", "44100", 44100},
    {"48000 Hz", "48000", 48000}, {"96000 Hz", "96000", 96000},
};
// value: the number of wav2voq's -ch option, -1 for none
inline constexpr Choice kVoqChannel[] = {
    {"Default", "default", -1}, {"Left", "left", 0},
    {"Right", "right", 1},      {"L & R Exchange (Stereo)", "exchange", 2},
    {"L & R Mono", "mono", 3},
};
inline constexpr Choice kVoqLoop[] = {
    {"None", "none", kLoopNone},
    {"Whole file", "whole", kLoopWhole},
    {"From source file", "source", kLoopSource},
};
inline constexpr Choice kQuality[] = {
    {"Standard", "standard", kQualityStandard},
    {"High", "high", kQualityHigh},
    {"Best", "best", kQualityBest},
};
inline constexpr Choice kLoopFit[] = {
    {"Off", "off", kLoopFitOff},
    {"Zero crossing", "zero", kLoopFitZero},
    {"Best match", "match", kLoopFitMatch},
};
// The window's choice of the streams' cutoff beside "Quality:"; --cutoff takes auto or a number.
inline constexpr Choice kCutoff[] = {
    {"Standard (500 Hz)", nullptr, kCutoffStandard},
    {"Auto", "auto", kCutoffAuto},
    {"Other:", nullptr, kCutoffNumber},
};
// value: the WAV writer's format flag; "32 Bit floating-point" keeps the mixer's floats
inline constexpr Choice kWavBit[] = {
    {"8 Bit", "8", static_cast<int>(BASS_ENCODE_FP_8BIT)},
    {"16 Bit", "16", static_cast<int>(BASS_ENCODE_FP_16BIT)},
    {"24 Bit", "24", static_cast<int>(BASS_ENCODE_FP_24BIT)},
    {"32 Bit", "32", static_cast<int>(BASS_ENCODE_FP_32BIT)},
    {"32 Bit floating-point", "float", 0},
};
// value: the channel count, 0 for the source's own (1 or 2)
inline constexpr Choice kWavChannel[] = {
    {"Mono", "mono", 1}, {"Stereo", "stereo", 2}, {"As source", "source", 0}};
inline constexpr Choice kWavRate[] = {
    {"8000 Hz", "8000", 8000},    {"11025 Hz", "11025", 11025}, {"16000 Hz", "16000", 16000},
    {"22050 Hz", "22050", 22050}, {"24000 Hz", "24000", 24000}, {"32000 Hz", "32000", 32000},
    {"44100 Hz", "44100", 44100}, {"48000 Hz", "48000", 48000}, {"96000 Hz", "96000", 96000},
};
// The VOQ target page offers the rows before kStreamsTracks: a VOQ target cannot take joined samples.
inline constexpr Choice kStreams[] = {
    {"First stream", "first", kStreamsFirst},
    {"Every stream", "each", kStreamsEach},
    {"One file per track", "tracks", kStreamsTracks},
};
// --phrases takes a number of seconds for the last row.
inline constexpr Choice kPhrases[] = {
    {"Whole file", "whole", kPhrasesWhole},
    {"At the source's markers", "markers", kPhrasesMarkers},
    {"Every N seconds", nullptr, kPhrasesSeconds},
};
inline constexpr Choice kJovExt[] = {{"JOV", "jov", 0}, {"BIN", "bin", 0}};

} // namespace settings_rows

// The lists of the VOQ, WAV and JOV target pages.
inline constexpr ListSetting kSampleList{settings_rows::kSample, 0}; // VOQ, JOV: 0 keeps the rate
inline constexpr ListSetting kVoqChannelList{settings_rows::kVoqChannel, 0};
inline constexpr ListSetting kVoqLoopList{settings_rows::kVoqLoop, kLoopSource};
inline constexpr ListSetting kQualityList{settings_rows::kQuality, kQualityStandard}; // VOQ, JOV
inline constexpr ListSetting kCutoffList{settings_rows::kCutoff, kCutoffStandard};    // VOQ, JOV
inline constexpr ListSetting kLoopFitList{settings_rows::kLoopFit, kLoopFitOff};      // VOQ
inline constexpr int kMostCutoffHz = 65535;   // what the stream's cutoff field holds
inline constexpr int kStandardCutoffHz = 500; // the encoders' own
inline constexpr ListSetting kWavBitList{settings_rows::kWavBit, 1};
inline constexpr ListSetting kWavChannelList{settings_rows::kWavChannel, 1};       // from MP3: WAV, VOQ, JOV
inline constexpr ListSetting kWavRateList{settings_rows::kWavRate, 6};             // value: Hz, 44100
inline constexpr ListSetting kStreamsList{settings_rows::kStreams, kStreamsFirst}; // WAV, VOQ
inline constexpr ListSetting kPhrasesList{settings_rows::kPhrases, kPhrasesWhole};
inline constexpr ListSetting kJovExtList{settings_rows::kJovExt, 0}; // jovExtension holds the item text

// The ranges of the number settings beside the lists.
// A stream's loop played out, as the decoder takes it, and its fade-out (the player's limits).
inline constexpr int kMostLoopPasses = 100000;
inline constexpr double kLongestFadeSeconds = 3600;
inline constexpr int kMostPhraseSeconds = 3600; // an hour per phrase: more than a game plays at once
inline constexpr int kDefaultPhraseSeconds = 10;
// The lengths of a key string (characters) that the scramble key takes.
inline constexpr int kKeyMinLength = 3;
inline constexpr int kKeyMaxLength = 254;
inline constexpr double kDefaultLoopFitRangeMs = 20; // how far loop fitting moves each point
inline constexpr double kMostLoopFitRangeMs = 1000;
inline constexpr double kMostLoopCrossfadeMs = 10000;

[[nodiscard]] QStringList ItemTexts(const ListSetting& list);
// The text and the value of the item at index; the default item's for an index outside the list.
[[nodiscard]] QString ItemText(const ListSetting& list, int index);
[[nodiscard]] int ValueAt(const ListSetting& list, int index);
// The index of the first item with this value; -1 for none.
[[nodiscard]] int IndexOfValue(const ListSetting& list, int value);
// The index of the item spelt text on the command line, in any case.
[[nodiscard]] std::optional<int> IndexOfSpelling(const ListSetting& list, QStringView text);
// The command-line spellings, in the list's order.
[[nodiscard]] QStringList Spellings(const ListSetting& list);

// The settings a route reads, as bits: the window enables their controls, the command line
// refuses the others.
inline constexpr unsigned kSettingSample = 1u << 0;   // --sample
inline constexpr unsigned kSettingChannel = 1u << 1;  // --channel
inline constexpr unsigned kSettingLoop = 1u << 2;     // --loop
inline constexpr unsigned kSettingBits = 1u << 3;     // --bits
inline constexpr unsigned kSettingChannels = 1u << 4; // --channels
inline constexpr unsigned kSettingRate = 1u << 5;     // --rate
inline constexpr unsigned kSettingExt = 1u << 6;      // --ext
inline constexpr unsigned kSettingStreams = 1u << 7;  // --streams
inline constexpr unsigned kSettingPhrases = 1u << 8;  // --phrases
inline constexpr unsigned kSettingRender = 1u << 9;   // --render-loops, --fade
inline constexpr unsigned kSettingKey = 1u << 10;     // --key-file (or SONDREL_KEY)
inline constexpr unsigned kSettingQuality = 1u << 11; // --quality, --cutoff
inline constexpr unsigned kSettingLoopTools =
    1u << 12; // --loop-fit, --loop-fit-range, --loop-crossfade, --loop-find
inline constexpr unsigned kSettingCombine = 1u << 13; // --combine
inline constexpr int kSettingCount = 14;

// A source kind, by its index in the source list (SourceKind).
struct SourceInfo {
    const char* text;                      // item text of the source list
    const char* cli;                       // spelling on the command line
    const char* hint;                      // the drop hint over the file list
    const char* filter;                    // the open dialog's filter
    std::array<const char*, 4> extensions; // of the files it takes, lower case; nullptr after the last
};
inline constexpr std::array<SourceInfo, 4> kSources{{
    {"WAV",
     "wav",
     "Drag'n'Drop WAV files",
     "WAV-Files (*.wav *.aif *.aiff *.aifc)",
     {"wav", "aif", "aiff", "aifc"}},
    {"MP3", "mp3", "Drag'n'Drop MP3 files", "MPEG Layer 3 (*.mp3)", {"mp3", nullptr, nullptr}},
    {"VOQ", "voq", "Drag'n'Drop VOQ files", "VOQ Audio File (*.voq)", {"voq", nullptr, nullptr}},
    {"JOV", "jov", "Drag'n'Drop JOV/BIN files", "VOQ multi channel(*.jov *.bin)", {"jov", "bin", nullptr}},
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

inline constexpr unsigned kVoqTargetSettings =
    kSettingSample | kSettingChannel | kSettingLoop | kSettingKey | kSettingQuality | kSettingLoopTools;
inline constexpr unsigned kJovTargetSettings = kSettingSample | kSettingExt | kSettingPhrases | kSettingKey |
                                               kSettingQuality | kSettingCombine | kSettingLoopTools;
inline constexpr unsigned kWavPageSettings = kSettingBits | kSettingChannels | kSettingRate;
inline constexpr unsigned kStreamToWavSettings = kSettingRender | kSettingKey;

// In the order of the source list, and for each source in the order of its target list.
inline constexpr std::array<Route, 9> kRoutes{{
    {RouteId::WavToVoq, kSourceWav, "VOQ", kVoqTargetSettings, /*pipeline=*/true, "voq"},
    {RouteId::WavToJov, kSourceWav, "JOV", kJovTargetSettings, /*pipeline=*/true, nullptr},
    {RouteId::Mp3ToWav, kSourceMp3, "WAV", kWavPageSettings, /*pipeline=*/true, "wav"},
    {RouteId::Mp3ToVoq, kSourceMp3, "VOQ", kVoqTargetSettings | kSettingChannels, /*pipeline=*/true, "voq"},
    {RouteId::Mp3ToJov, kSourceMp3, "JOV", kJovTargetSettings | kSettingChannels, /*pipeline=*/true, nullptr},
    {RouteId::VoqToWav, kSourceVoq, "WAV", kStreamToWavSettings, /*pipeline=*/false, "wav"},
    {RouteId::VoqToJov, kSourceVoq, "JOV", kSettingExt, /*pipeline=*/false, nullptr},
    {RouteId::JovToWav, kSourceJov, "WAV", kStreamToWavSettings | kSettingStreams, /*pipeline=*/false, "wav"},
    {RouteId::JovToVoq, kSourceJov, "VOQ", kSettingStreams | kSettingKey, /*pipeline=*/false, "voq"},
}};

// The route from the source at index source to the target with this item text; nullptr when none.
[[nodiscard]] const Route* FindRoute(int source, QStringView target);
// The target item texts of a source, in the order of its routes.
[[nodiscard]] QStringList TargetTexts(int source);
// "WAV to VOQ".
[[nodiscard]] QString RouteName(const Route& route);
// The source kind whose files have this extension (without the dot, in any case); -1 for none.
[[nodiscard]] int SourceOfExtension(QStringView extension);

} // namespace sondrel
