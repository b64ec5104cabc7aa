#include "SettingsTable.h"

#include "platform/audio/bass.h"

namespace sondrel {

namespace {

constexpr int Flag(DWORD flag) {
    return static_cast<int>(flag);
}

constexpr Choice kSampleChoices[] = {
    {"Default", "default", 0},    {"8000 Hz", "8000", 8000},    {"12000 Hz", "12000", 12000},
    {"16000 Hz", "16000", 16000}, {"24000 Hz", "24000", 24000}, {"32000 Hz", "32000", 32000},
    {"44100 Hz", "44100", 44100}, {"48000 Hz", "48000", 48000}, {"96000 Hz", "96000", 96000},
};
constexpr Choice kVoqChannelChoices[] = {
    {"Default", "default", -1}, {"Left", "left", 0},
    {"Right", "right", 1},      {"L & R Exchange (Stereo)", "exchange", 2},
    {"L & R Mono", "mono", 3},
};
// "32 Bit floating-point" keeps the mixer's floats: no conversion flag.
constexpr Choice kWavBitChoices[] = {
    {"8 Bit", "8", Flag(BASS_ENCODE_FP_8BIT)},    {"16 Bit", "16", Flag(BASS_ENCODE_FP_16BIT)},
    {"24 Bit", "24", Flag(BASS_ENCODE_FP_24BIT)}, {"32 Bit", "32", Flag(BASS_ENCODE_FP_32BIT)},
    {"32 Bit floating-point", "float", 0},
};
constexpr Choice kWavChannelChoices[] = {{"Mono", "mono", 1}, {"Stereo", "stereo", 2}};
constexpr Choice kWavRateChoices[] = {
    {"8000 Hz", "8000", 8000},    {"16000 Hz", "16000", 16000}, {"24000 Hz", "24000", 24000},
    {"32000 Hz", "32000", 32000}, {"44100 Hz", "44100", 44100}, {"48000 Hz", "48000", 48000},
    {"96000 Hz", "96000", 96000},
};
constexpr Choice kJovExtChoices[] = {{"JOV", "jov", 0}, {"BIN", "bin", 0}};

} // namespace

const ListSetting kSampleList{kSampleChoices, 0};
const ListSetting kVoqChannelList{kVoqChannelChoices, 0};
const ListSetting kWavBitList{kWavBitChoices, 1};
const ListSetting kWavChannelList{kWavChannelChoices, 1};
const ListSetting kWavRateList{kWavRateChoices, 4};
const ListSetting kJovExtList{kJovExtChoices, 0};

QStringList ItemTexts(const ListSetting& list) {
    QStringList items;
    for (const Choice& choice : list.choices)
        items.append(QString::fromUtf8(choice.item));
    return items;
}

int ValueAt(const ListSetting& list, int index) {
    const bool inside = index >= 0 && static_cast<std::size_t>(index) < list.choices.size();
    return list.choices[static_cast<std::size_t>(inside ? index : list.defaultIndex)].value;
}

std::optional<int> IndexOfSpelling(const ListSetting& list, QStringView text) {
    for (std::size_t i = 0; i < list.choices.size(); ++i)
        if (text.compare(QLatin1StringView(list.choices[i].cli), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return std::nullopt;
}

QString Spellings(const ListSetting& list) {
    QStringList spellings;
    for (const Choice& choice : list.choices)
        spellings.append(QLatin1StringView(choice.cli));
    return spellings.join(QStringLiteral(", "));
}

const Route* FindRoute(int source, QStringView target) {
    for (const Route& route : kRoutes)
        if (route.source == source && target == QLatin1StringView(route.target)) return &route;
    return nullptr;
}

QStringList TargetTexts(int source) {
    QStringList targets;
    for (const Route& route : kRoutes)
        if (route.source == source) targets.append(QLatin1StringView(route.target));
    return targets;
}

QString RouteName(const Route& route) {
    return QLatin1StringView(kSources[static_cast<std::size_t>(route.source)].text) + QStringLiteral(" to ") +
           QLatin1StringView(route.target);
}

} // namespace sondrel
