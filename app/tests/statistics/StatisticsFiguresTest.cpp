#include <gtest/gtest.h>

#include <QLocale>

#include "foundation/LWDefaults.h"
#include "windows/statistics/StatisticsFigures.h"
#include "windows/statistics/StatisticsSource.h"
#include "windows/statistics/TabFigures.h"
#include "StatisticsTestSupport.h"

namespace statistics {
namespace {

TEST(StatisticsFigures, SavedKeystrokesTakeAtLeastATenthOfTheInput) {
    struct Case {
        std::int64_t input, output;
        double saved;
    };
    for (const Case& c : {Case{36, 180, 144}, Case{100, 105, 10}, Case{100, 50, 10}, Case{0, 0, 0}}) {
        QuillmateStats stats;
        stats.expInput = c.input;
        stats.expOutput = c.output;
        EXPECT_DOUBLE_EQ(expSaved(stats), c.saved) << c.input << " " << c.output;
    }
}

TEST(StatisticsFigures, PresetsGiveTheirFigures) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        DebugPreset preset;
        const char* time;
        const char* unitKey;
        const char* keystrokes;
        const char* average;
        std::int64_t percent;
        std::int64_t coffee, walks;
        const char* firings;
    };
    const Case cases[] = {
        {DebugPreset::low, "2.0", "stats.time.min", "169", "9.9", 85, 0, 0, "17"},
        {DebugPreset::medium, "4.2", "stats.time.hr", "29.7K", "14.2", 90, 25, 16, "2,100"},
        {DebugPreset::high, "4.8", "stats.time.days", "934K", "15.3", 93, 697, 465, "61.2K"},
    };
    for (const Case& c : cases) {
        const QuillmateStats stats = makeSampleStats(c.preset);
        const TimeSavedText time = formattedTimeSavedKeys(minutesSaved(stats), false);
        EXPECT_EQ(time.number, c.time) << rawValue(c.preset).toStdString();
        EXPECT_EQ(time.unitKey, c.unitKey);
        EXPECT_EQ(compactNumber(std::int64_t(keystrokesAvoided(stats))), c.keystrokes);
        EXPECT_EQ(QString::asprintf("%.1f", avgKeystrokesSaved(stats)), c.average);
        EXPECT_EQ(expansionPercent(stats), c.percent);
        EXPECT_EQ(coffeeBreaks(stats), c.coffee);
        EXPECT_EQ(shortWalks(stats), c.walks);
        EXPECT_EQ(compactNumber(stats.expCount + stats.corrCount), c.firings);
    }
    const QuillmateStats low = makeSampleStats(DebugPreset::low);
    EXPECT_DOUBLE_EQ(keystrokesAvoided(low), 169);
    EXPECT_DOUBLE_EQ(avgKeystrokesSaved(low), 169.0 / 17);
    EXPECT_NEAR(minutesSaved(low), (144.0 / 280) * 3 + (25.0 / 280) * 5, 1e-12);
    EXPECT_DOUBLE_EQ(multiplier(low), 5.0);
    EXPECT_DOUBLE_EQ(effectiveSpeed(low), 1400);
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(makeSampleStats(DebugPreset::massive, now).statsStartDate, now.addDays(-5475));
    EXPECT_EQ(makeSampleStats(DebugPreset::medium).expOutput, 31080);
}

TEST(StatisticsFigures, NothingCountedGivesZerosAndTheMultiplierFloor) {
    const QuillmateStats stats;
    EXPECT_EQ(expSaved(stats), 0);
    EXPECT_EQ(avgKeystrokesSaved(stats), 0);
    EXPECT_EQ(minutesSaved(stats), 0);
    EXPECT_DOUBLE_EQ(multiplier(stats), 1.1);
    EXPECT_EQ(effectiveSpeed(stats), 0);
    EXPECT_EQ(coffeeBreaks(stats), 0);
    const TimeSavedText time = formattedTimeSavedKeys(0, true);
    EXPECT_EQ(time.number, "0");
    EXPECT_EQ(time.unitKey, "stats.time.sec.long");
}

TEST(StatisticsFigures, TimeThresholdsAreStrictAndUseAPoint) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        double minutes;
        const char* number;
        const char* unit;
    };
    for (const Case& c : {Case{0.5, "30", "stats.time.sec"}, Case{59.96, "60.0", "stats.time.min"},
                          Case{60, "1.0", "stats.time.hr"}, Case{5999, "100.0", "stats.time.hr"},
                          Case{6000, "4.2", "stats.time.days"}, Case{144000, "100", "stats.time.days"}}) {
        const TimeSavedText time = formattedTimeSavedKeys(c.minutes, false);
        EXPECT_EQ(time.number, c.number) << c.minutes;
        EXPECT_EQ(time.unitKey, c.unit) << c.minutes;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(StatisticsFigures, CompactNumberLimits) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        std::int64_t n;
        const char* text;
    };
    for (const Case& c : {Case{9999, "9,999"}, Case{10000, "10.0K"}, Case{99999, "100.0K"}, Case{100000, "100K"},
                          Case{999999, "999K"}, Case{1000000, "1.0M"}, Case{9999999, "10.0M"},
                          Case{10000000, "10M"}, Case{-5, "-5"}, Case{1234567, "1.2M"}}) {
        EXPECT_EQ(compactNumber(c.n), c.text) << c.n;
    }
}

TEST(StatisticsFigures, PresetsFromTextAreExact) {
    EXPECT_EQ(debugPresetFromRawValue("Massive"), DebugPreset::massive);
    EXPECT_FALSE(debugPresetFromRawValue("massive"));
    EXPECT_FALSE(debugPresetFromRawValue(""));
    ASSERT_EQ(allDebugPresets().size(), 4);
    EXPECT_EQ(rawValue(allDebugPresets().first()), "Low");
}

TEST(StatisticsFigures, LiveFiguresReadCountersWholeAndTheEarliestStartDate) {
    LWDefaults& defaults = LWDefaults::userDefaults();
    // Past 32 bits: a counter that has run long must not wrap or be cut.
    defaults.setObjectForKey(QVariant(qlonglong(5'000'000'000)), expansionCountKey);
    defaults.setObjectForKey(QVariant(qlonglong(7)), correctionCountKey);
    defaults.setObjectForKey(QVariant(), expansionInputKey);
    defaults.setObjectForKey(QVariant(qlonglong(3'000'000'000)), expansionOutputKey);
    defaults.setObjectForKey(QVariant(), correctionOutputKey);
    const UsageCounters counters = readUsageCounters(defaults);
    EXPECT_EQ(counters.expansionCount, 5'000'000'000);
    EXPECT_EQ(counters.correctionCount, 7);
    EXPECT_EQ(counters.expansionInput, 0);
    EXPECT_EQ(counters.expansionOutput, 3'000'000'000);

    testing::SetFixture fixture;
    AbbreviationSet& a = fixture.addSet("A", {{"a", "alpha", 1}});
    fixture.addSet("B", {{"b", "beta", 1}});
    AbbreviationSet& c = fixture.addSet("C", {{"c", "gamma", 1}});
    const QDateTime early(QDate(2020, 1, 2), QTime(3, 4, 5));
    fixture.source.setFirstExpansionDate(&a, early.addDays(3));
    fixture.source.setFirstExpansionDate(&c, early);
    fixture.source.setKeystrokesPerMinute(300);
    const QuillmateStats stats = makeLiveStats(fixture.source);
    EXPECT_EQ(stats.statsStartDate, early);
    EXPECT_EQ(stats.expCount, 5'000'000'000);
    EXPECT_EQ(stats.keystrokesPerMinute, 300);

    testing::SetFixture none;
    none.source.setUsageCounters({});
    none.source.setKeystrokesPerMinute(0);
    const QDateTime before = QDateTime::currentDateTime();
    EXPECT_GE(makeLiveStats(none.source).statsStartDate, before);
    for (const QString& key : {expansionCountKey, correctionCountKey, expansionOutputKey}) {
        defaults.setObjectForKey(QVariant(), key);
    }
}

}  // namespace
}  // namespace statistics
