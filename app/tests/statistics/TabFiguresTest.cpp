#include <gtest/gtest.h>

#include "windows/statistics/TabFigures.h"

namespace statistics {
namespace {

AbbrRowStat row(const QString& abbreviation, std::int64_t uses, std::int64_t input, std::int64_t output) {
    AbbrRowStat r;
    r.id = QStringLiteral("0-") + abbreviation;
    r.abbreviation = abbreviation;
    r.useCount = uses;
    r.inputLength = input;
    r.outputLength = output;
    return r;
}

QuillmateStats stats(std::int64_t exp, std::int64_t corr) {
    QuillmateStats s;
    s.expCount = exp;
    s.corrCount = corr;
    return s;
}

TEST(TabFigures, HeroChipsTakeSingularAndPluralKeys) {
    struct Case {
        double minutes;
        QList<std::pair<QString, std::int64_t>> chips;
    };
    const Case cases[] = {
        {9, {}},
        {12, {{"stats.hero.coffeeBreak", 1}}},
        {16, {{"stats.hero.coffeeBreak", 1}, {"stats.hero.shortWalk", 1}}},
        {20, {{"stats.hero.coffeeBreaks", 2}, {"stats.hero.shortWalk", 1}}},
    };
    for (const Case& c : cases) {
        QuillmateStats s;
        s.keystrokesPerMinute = 1;
        s.corrOutput = std::int64_t(c.minutes / 5 * 1000);
        s.keystrokesPerMinute = 1000;  // minutes = corrOutput / 1000 × 5
        QList<std::pair<QString, std::int64_t>> chips;
        for (const Chip& chip : heroChips(s)) {
            chips.append({chip.labelKey, chip.count});
        }
        EXPECT_EQ(chips, c.chips) << c.minutes;
    }
}

TEST(TabFigures, SavingsSplitFollowsRoundedPercentages) {
    QuillmateStats none;
    SplitBar bar = splitBar(expansionSavingsShare(none));
    EXPECT_EQ(bar.firstPercent, 50);
    EXPECT_TRUE(bar.firstVisible && bar.secondVisible);
    EXPECT_DOUBLE_EQ(bar.firstWidth, 0.5);
    EXPECT_FALSE(bar.firstRoundedTrailing || bar.secondRoundedLeading);

    QuillmateStats onlyCorrections;
    onlyCorrections.corrOutput = 40;
    bar = splitBar(expansionSavingsShare(onlyCorrections));
    EXPECT_FALSE(bar.firstVisible);
    EXPECT_TRUE(bar.secondVisible && bar.secondRoundedLeading);
    EXPECT_DOUBLE_EQ(bar.secondWidth, 1.0);

    bar = splitBar(0.996);  // rounds to 100: the small segment hides
    EXPECT_TRUE(bar.firstVisible && bar.firstRoundedTrailing);
    EXPECT_FALSE(bar.secondVisible);
    EXPECT_DOUBLE_EQ(bar.firstWidth, 0.996);
}

TEST(TabFigures, ExpansionsTabFigures) {
    EXPECT_EQ(efficiencyGain({row("a", 1, 2, 6), row("b", 1, 2, 6)}), 66);
    EXPECT_EQ(efficiencyGain({}), 0);
    EXPECT_EQ(efficiencyGain({row("long", 1, 6, 2)}), -200);

    QuillmateStats s;
    s.expInput = 300;
    s.expOutput = 1200;
    EXPECT_EQ(fewerPercent(s), 75);
    s.expInput = 3;
    s.expOutput = 0;
    EXPECT_EQ(fewerPercent(s), -200);

    const QList<AbbrRowStat> rows = {row("A", 50, 2, 6), row("B", 5, 2, 20), row("C", 5, 2, 20)};
    QList<AbbrRowStat> sorted = sortedExpansions(rows, true);
    EXPECT_EQ(sorted[0].abbreviation, "A");
    EXPECT_EQ(barScale(sorted), 50);
    sorted = sortedExpansions(rows, false);
    EXPECT_EQ(sorted[0].abbreviation, "B");
    EXPECT_EQ(sorted[1].abbreviation, "C");  // equal ratios keep their order
    EXPECT_EQ(barScale(sorted), 5);
    EXPECT_EQ(barScale({}), 1);

    EXPECT_EQ(ratioColor(10.0), RatioColor::blue);
    EXPECT_EQ(ratioColor(4.0), RatioColor::petrol);
    EXPECT_EQ(ratioColor(3.0), RatioColor::petrol);
    EXPECT_EQ(ratioColor(2.0), RatioColor::orange);
    EXPECT_EQ(ratioText(3.0), "3.0:1");
}

TEST(TabFigures, CorrectionsShareTruncatesAndNothingFiredShowsADash) {
    struct Case {
        std::int64_t exp, corr;
        std::int64_t percent;
        const char* badge;
        double bar;
    };
    for (const Case& c : {Case{900, 100, 9, "9%", 0.1}, Case{3, 1, 25, "25%", 0.25}, Case{1000, 10, 0, "0%", 0.05},
                          Case{0, 0, 0, "\u2014", 0.0}}) {
        const CorrectionFigures figures = correctionFigures(stats(c.exp, c.corr));
        EXPECT_EQ(figures.percent, c.percent) << c.exp << "/" << c.corr;
        EXPECT_EQ(figures.badgeText, QString::fromUtf8(c.badge));
        EXPECT_NEAR(figures.barProgress, c.bar, 1e-9);
    }
    QuillmateStats s = stats(0, 100);
    s.corrOutput = 450;
    const QDateTime now = QDateTime::currentDateTime();
    s.statsStartDate = now.addDays(-10);
    CorrectionFigures figures = correctionFigures(s, now);
    EXPECT_EQ(figures.perDay, 10);
    EXPECT_DOUBLE_EQ(figures.averageOutput, 4.5);
    s.statsStartDate = now.addSecs(-3600);  // less than a day counts as one
    EXPECT_EQ(correctionFigures(s, now).perDay, 100);
    EXPECT_EQ(correctionFigures(stats(0, 0), now).averageOutput, 0);

    AbbrRowStat monday = row("monday", 1, 6, 6);
    monday.expansion = "Monday";
    EXPECT_TRUE(onlyCaseChanged(monday));
    AbbrRowStat teh = row("teh", 1, 3, 3);
    teh.expansion = "the";
    EXPECT_FALSE(onlyCaseChanged(teh));
}

TEST(TabFigures, DistributionShowsTenCentredSegmentsWithAMinimumWidth) {
    QList<SetRowStat> sets;
    for (int i = 0; i < 12; ++i) {
        SetRowStat set;
        set.name = QStringLiteral("Set %1").arg(i);
        set.expansionCount = 100 + i;
        set.abbreviationCount = 12345;
        sets.append(set);
    }
    SetRowStat tiny;
    tiny.name = "Tiny";
    tiny.expansionCount = 0;
    sets.append(tiny);
    const SetsFigures figures = setsFigures(sets);
    ASSERT_EQ(figures.distributionSets.size(), 10);
    EXPECT_EQ(figures.distributionSets.first().name, "Set 11");
    EXPECT_EQ(figures.maxFirings, 111);
    EXPECT_EQ(figures.totalAbbreviations, 12 * 12345);
    const QList<Segment> segments = distributionSegments(figures, 400);
    ASSERT_EQ(segments.size(), 10);
    double used = 0;
    for (const Segment& s : segments) {
        used += s.width;
    }
    EXPECT_LT(used, 400);
    EXPECT_NEAR(segments.first().x, (400 - used) / 2, 1e-9);
    EXPECT_NEAR(segments.last().x + segments.last().width, 400 - (400 - used) / 2, 1e-9);

    QList<SetRowStat> skewed(2);
    skewed[0].expansionCount = 1'000'000;
    skewed[1].expansionCount = 1;
    const QList<Segment> narrow = distributionSegments(setsFigures(skewed), 400);
    EXPECT_DOUBLE_EQ(narrow[1].width, 3.0);
    EXPECT_EQ(compactNumber(1234567), "1.2M");

    // Equal counts keep set-list order.
    QList<SetRowStat> equal(3);
    for (int i = 0; i < 3; ++i) {
        equal[i].name = QString::number(i);
        equal[i].expansionCount = 7;
    }
    const SetsFigures same = setsFigures(equal);
    EXPECT_EQ(same.sortedSets[0].name, "0");
    EXPECT_EQ(same.sortedSets[2].name, "2");
    EXPECT_EQ(setsFigures({}).maxFirings, 1);
}

TEST(TabFigures, ShareCardFigures) {
    ShareFigures f = shareFigures(stats(0, 0));
    EXPECT_DOUBLE_EQ(f.expansionFraction, 0.5);
    EXPECT_EQ(f.expansionPercent, 50);
    f = shareFigures(stats(0, 7));
    EXPECT_EQ(f.expansionPercent, 0);
    EXPECT_EQ(f.correctionPercent, 100);
    f = shareFigures(stats(1, 299));
    EXPECT_EQ(f.expansionPercent, 0);
    EXPECT_FALSE(splitBar(f.expansionFraction).firstVisible);
    EXPECT_NEAR(splitBar(f.expansionFraction).secondWidth, 299.0 / 300, 1e-12);
    EXPECT_EQ(shareFigures(stats(1, 1)).expansionPercent, 50);
    EXPECT_EQ(compactCountText("stats.hero.coffeeBreaks", 12500), "12.5K coffee breaks");
}

}  // namespace
}  // namespace statistics
