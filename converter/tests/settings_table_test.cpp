// The settings table holds what the window, the job and the command line share: a row added
// to it must not shadow another (the first match wins everywhere) or fall outside its list.
#include "SettingsTable.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace sondrel;

namespace {

TEST(SettingsTableTest, EachListNamesEveryItemOnce) {
    struct Row {
        const char* name;
        const ListSetting& list;
    };
    const Row rows[] = {
        {"sample", kSampleList},    {"voq channel", kVoqChannelList}, {"loop", kVoqLoopList},
        {"quality", kQualityList},  {"wav bits", kWavBitList},        {"wav channels", kWavChannelList},
        {"wav rate", kWavRateList}, {"streams", kStreamsList},        {"phrases", kPhrasesList},
        {"extension", kJovExtList},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList items = ItemTexts(row.list);
        EXPECT_EQ(QSet<QString>(items.begin(), items.end()).size(), items.size());
        QSet<QString> spellings;
        for (const QString& spelling : Spellings(row.list)) {
            EXPECT_FALSE(spelling.isEmpty());
            spellings.insert(spelling.toLower()); // the command line takes any case
        }
        EXPECT_EQ(spellings.size(), Spellings(row.list).size());
        ASSERT_GE(row.list.defaultIndex, 0);
        EXPECT_LT(row.list.defaultIndex, items.size());
    }
}

TEST(SettingsTableTest, RoutesAndSourcesAreFoundOnce) {
    QSet<QString> names;
    for (const Route& route : kRoutes) {
        const QString name = RouteName(route);
        SCOPED_TRACE(name.toStdString());
        names.insert(name);
        ASSERT_GE(route.source, 0);
        ASSERT_LT(route.source, static_cast<int>(kSources.size()));
        EXPECT_EQ(FindRoute(route.source, QString::fromLatin1(route.target)), &route);
        // The command line spells a target as a source kind.
        EXPECT_GE(SourceOfExtension(QString::fromLatin1(route.target)), 0);
        // The JOV page's extension names the output exactly where --ext is read.
        EXPECT_EQ(route.extension == nullptr, (route.settings & kSettingExt) != 0);
        EXPECT_LT(route.settings, 1u << kSettingCount);
    }
    EXPECT_EQ(names.size(), static_cast<qsizetype>(kRoutes.size()));

    QSet<QString> extensions;
    int count = 0;
    for (std::size_t kind = 0; kind < kSources.size(); ++kind) {
        SCOPED_TRACE(kSources[kind].text);
        EXPECT_FALSE(TargetTexts(static_cast<int>(kind)).isEmpty());
        EXPECT_EQ(SourceOfExtension(QString::fromLatin1(kSources[kind].cli)), static_cast<int>(kind));
        for (const char* extension : kSources[kind].extensions) {
            if (extension == nullptr) continue;
            extensions.insert(QString::fromLatin1(extension));
            ++count;
        }
    }
    EXPECT_EQ(extensions.size(), count); // a file kind opens one source kind
}

} // namespace
