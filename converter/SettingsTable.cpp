/*
 * Answers lookups over the constant tables of list settings, routes and source kinds, by index,
 * value, spelling, target text or file extension. Lookups by index fall back to the list's default
 * item, while searches report a miss as -1, nullopt or nullptr, which the caller has to test.
 * Nothing here keeps state, so the functions can be called in any order. The compile-time checks
 * stop the build when a limit differs from the one in the playback or scramble key headers.
 */
#include "SettingsTable.h"

#include "playback/loop_audition.h"
#include "playback/loop_plan.h"
#include "voq/scramble_key.h"

// The ranges the window and sondrel-cli offer are those of the player and the scramble key.
static_assert(sondrel::kMostLoopPasses == static_cast<int>(playback::kMostLoopPasses));
static_assert(sondrel::kLongestFadeSeconds == playback::kLongestFadeSeconds);
static_assert(sondrel::kMostLoopFitRangeMs == playback::kMostLoopFitRangeMs);
static_assert(sondrel::kMostLoopCrossfadeMs == playback::kMostLoopCrossfadeMs);
static_assert(sondrel::kDefaultLoopFitRangeMs == sondrel::loop::kDefaultFitRangeMs);
static_assert(sondrel::kKeyMinLength == static_cast<int>(voq::kKeyMinLength));
static_assert(sondrel::kKeyMaxLength == static_cast<int>(voq::kKeyMaxLength));

namespace sondrel {

namespace {

// The job and the window name these items by their index.
template <std::size_t N> constexpr bool ValuesAreIndices(const Choice (&rows)[N]) {
    // A row inserted or moved without renumbering its enum fails here at compile time, before an
    // index can select the wrong behaviour.
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].value != static_cast<int>(i)) return false;
    return true;
}
static_assert(ValuesAreIndices(settings_rows::kVoqLoop));
static_assert(ValuesAreIndices(settings_rows::kQuality));
static_assert(ValuesAreIndices(settings_rows::kStreams));
static_assert(ValuesAreIndices(settings_rows::kPhrases));

} // namespace

QStringList ItemTexts(const ListSetting& list) {
    QStringList items;
    for (const Choice& choice : list.choices)
        items.append(QString::fromUtf8(choice.item));
    return items;
}

namespace {

// Needs a non-empty list whose defaultIndex lies inside it, as that one is not checked. With
// kWavRateList, index 9 or -1 gives row 6, 44100 Hz.
const Choice& ChoiceAt(const ListSetting& list, int index) {
    const bool inside = index >= 0 && static_cast<std::size_t>(index) < list.choices.size();
    return list.choices[static_cast<std::size_t>(inside ? index : list.defaultIndex)];
}

} // namespace

QString ItemText(const ListSetting& list, int index) {
    return QString::fromUtf8(ChoiceAt(list, index).item);
}

int ValueAt(const ListSetting& list, int index) {
    return ChoiceAt(list, index).value;
}

// Both rows of kJovExtList hold 0, so a search there for 0 gives index 0 and never reaches "BIN".
int IndexOfValue(const ListSetting& list, int value) {
    for (std::size_t i = 0; i < list.choices.size(); ++i)
        if (list.choices[i].value == value) return static_cast<int>(i);
    return -1;
}

// Rows without a spelling are skipped: "500" in kCutoffList gives nullopt, so a number has to be
// handled by the caller.
std::optional<int> IndexOfSpelling(const ListSetting& list, QStringView text) {
    for (std::size_t i = 0; i < list.choices.size(); ++i)
        if (list.choices[i].cli != nullptr &&
            text.compare(QLatin1StringView(list.choices[i].cli), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return std::nullopt;
}

// Positions here can differ from item indices: kCutoffList yields only "auto", at position 0,
// though its item index is 1.
QStringList Spellings(const ListSetting& list) {
    QStringList spellings;
    for (const Choice& choice : list.choices)
        if (choice.cli != nullptr) spellings.append(QLatin1StringView(choice.cli));
    return spellings;
}

// The target must match in case, "VOQ" and not "voq". The result points into kRoutes and is not to
// be freed.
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

// The source indexes kSources unchecked, so that table must stay in SourceKind order.
QString RouteName(const Route& route) {
    return QLatin1StringView(kSources[static_cast<std::size_t>(route.source)].text) + QStringLiteral(" to ") +
           QLatin1StringView(route.target);
}

// Unused extension slots are null and must be skipped before the comparison. "BIN" gives 3, the
// JOV kind, but ".bin" gives -1.
int SourceOfExtension(QStringView extension) {
    for (std::size_t kind = 0; kind < kSources.size(); ++kind)
        for (const char* known : kSources[kind].extensions)
            if (known != nullptr && extension.compare(QLatin1StringView(known), Qt::CaseInsensitive) == 0)
                return static_cast<int>(kind);
    return -1;
}

} // namespace sondrel
