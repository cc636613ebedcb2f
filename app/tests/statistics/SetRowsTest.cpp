#include <gtest/gtest.h>

#include "model/RuleModelServices.h"
#include "windows/statistics/SetRows.h"
#include "StatisticsTestSupport.h"

namespace statistics {
namespace {

using testing::Rule;
using testing::SetFixture;

QList<Rule> usedRules(int n) {
    QList<Rule> rules;
    for (int i = 0; i < n; ++i) {
        rules.append({QStringLiteral("r%1").arg(i), QStringLiteral("rule %1").arg(i), std::uint64_t(i + 1)});
    }
    return rules;
}

TEST(SetRows, SkipsUnnamedAndEmptySetsAndKeepsPositions) {
    SetFixture fixture;
    fixture.addSet(QString(), {{"x", "unnamed", 4}});
    fixture.addSet("Empty", {});
    fixture.addSet("Unused", {{"u", "never", 0}});
    fixture.addSet("Busy", usedRules(12));
    const QList<SetRowStat> rows = buildSetRows(fixture.source);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, "Unused");
    EXPECT_EQ(rows[0].colorIndex, 2);
    EXPECT_TRUE(rows[0].topAbbreviations.isEmpty());
    EXPECT_EQ(rows[0].abbreviationCount, 1);
    EXPECT_EQ(rows[1].colorIndex, 3);
    ASSERT_EQ(rows[1].topAbbreviations.size(), 8);
    EXPECT_EQ(rows[1].topAbbreviations.first().abbreviation, "r11");
    EXPECT_EQ(rows[1].topAbbreviations.first().id, "3-r11");
    EXPECT_EQ(rows[1].topAbbreviations.first().colorIndex, 3);
    EXPECT_EQ(rows[1].topAbbreviations.last().abbreviation, "r4");
    EXPECT_EQ(rows[1].expansionCount, 78);  // 1 + 2 + ... + 12
    EXPECT_EQ(rows[1].abbreviationCount, 12);
}

TEST(SetRows, EqualUseCountsKeepRuleOrder) {
    SetFixture fixture;
    fixture.addSet("Ties", {{"first", "1", 5}, {"second", "2", 5}, {"top", "3", 9}});
    const QList<SetRowStat> rows = buildSetRows(fixture.source);
    ASSERT_EQ(rows.size(), 1);
    QStringList order;
    for (const AbbrRowStat& row : rows[0].topAbbreviations) {
        order.append(row.abbreviation);
    }
    EXPECT_EQ(order, QStringList({"top", "first", "second"}));
}

TEST(SetRows, ExpansionIsCutToSixtyUserCharacters) {
    const QString family = QString::fromUtf8("👨‍👩‍👧");  // one character of five code points
    QString withEmoji = QString(10, u'a') + family + QString(60, u'b');
    SetFixture fixture;
    fixture.addSet("Long", {{"long", QString(200, u'x'), 2}, {"emoji", withEmoji, 1}, {"q", QString(), 1}});
    const QList<SetRowStat> rows = buildSetRows(fixture.source);
    ASSERT_EQ(rows[0].topAbbreviations.size(), 3);
    const AbbrRowStat& longRow = rows[0].topAbbreviations[0];
    EXPECT_EQ(longRow.expansion, QString(60, u'x'));
    EXPECT_EQ(longRow.outputLength, 200);
    EXPECT_EQ(longRow.inputLength, 4);
    const AbbrRowStat& emojiRow = rows[0].topAbbreviations[1];
    EXPECT_EQ(emojiRow.expansion, QString(10, u'a') + family + QString(49, u'b'));
    EXPECT_EQ(emojiRow.outputLength, 71);
    const AbbrRowStat& empty = rows[0].topAbbreviations[2];
    EXPECT_TRUE(empty.expansion.isEmpty());
    EXPECT_EQ(empty.inputLength, 1);
    EXPECT_EQ(empty.outputLength, 1);
    EXPECT_DOUBLE_EQ(longRow.lengthRatio(), 50.0);
}

TEST(SetRows, ReadsWithoutChangingSetsOrLoadingUnusedContent) {
    int loads = 0;
    RuleModelServices services;
    services.blobForSha = [&loads](const QString& sha) -> std::optional<QByteArray> {
        ++loads;
        return sha.toUtf8();
    };
    RuleModelServices::install(services);
    SetFixture fixture;
    AbbreviationSet& set = fixture.addSet("Stored", {});
    for (int i = 0; i < 50; ++i) {
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(QStringLiteral("s%1").arg(i));
        rule->setStoredExpansionSha(QStringLiteral("content %1").arg(i));
        set.addAbbreviation(rule);
    }
    fixture.source.setUseCount(&set, "s7", 3);
    ASSERT_TRUE(set.uniqueIDIfPresent().isEmpty());
    const QList<SetRowStat> rows = buildSetRows(fixture.source);
    RuleModelServices::install({});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(rows[0].topAbbreviations.size(), 1);
    EXPECT_EQ(rows[0].topAbbreviations[0].expansion, "content 7");
    // No ID made for the set: the row falls back to the position.
    EXPECT_TRUE(set.uniqueIDIfPresent().isEmpty());
    EXPECT_EQ(rows[0].id, "0");
    set.setUniqueID("set-id");
    EXPECT_EQ(buildSetRows(fixture.source)[0].id, "set-id");
}

TEST(SetRows, RulesWithOneAbbreviationShareCountAndIdAndListsJoinSetsInOrder) {
    SetFixture fixture;
    fixture.addSet("Twice", {{"dup", "one", 4}, {"dup", "two", 4}});
    fixture.addSet("Typos", {{"teh", "the", 4}, {"monday", "Monday", 9}}, true);
    fixture.addSet("More", {{"m", "more", 4}});
    const QList<SetRowStat> rows = buildSetRows(fixture.source);
    ASSERT_EQ(rows.size(), 3);
    ASSERT_EQ(rows[0].topAbbreviations.size(), 2);
    EXPECT_EQ(rows[0].topAbbreviations[0].id, rows[0].topAbbreviations[1].id);
    EXPECT_EQ(rows[0].topAbbreviations[1].expansion, "two");
    EXPECT_TRUE(rows[1].isCorrections);
    const QList<AbbrRowStat> expansions = rankedRows(rows, false);
    QStringList order;
    for (const AbbrRowStat& row : expansions) {
        order.append(row.expansion);
    }
    EXPECT_EQ(order, QStringList({"one", "two", "more"}));
    const QList<AbbrRowStat> corrections = rankedRows(rows, true);
    ASSERT_EQ(corrections.size(), 2);
    EXPECT_EQ(corrections[0].abbreviation, "monday");
}

}  // namespace
}  // namespace statistics
