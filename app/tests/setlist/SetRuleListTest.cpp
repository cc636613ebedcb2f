// A set's rule list: ranks, moving, filtering over folded texts, escape
// texts, deletions under a filter.
#include <gtest/gtest.h>

#include "SetListTestSupport.h"

namespace {

using namespace setlist_test;

QList<double> ruleRanks(const AbbreviationSet& set) {
    QList<double> result;
    for (const AbbreviationPtr& rule : set.list()) {
        result.append(rule->rank());
    }
    return result;
}

class SetRuleListTest : public ::testing::Test {
  protected:
    SetRuleListTest() { RuleModelServices::install(testIdentities()); }
    ~SetRuleListTest() override { RuleModelServices::install({}); }

    static std::shared_ptr<AbbreviationSet> setWith(const QStringList& abbreviations,
                                                    bool regex = false) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setOptionForKeyWithSaving(regex, AbbreviationSet::regexKey, false);
        for (const QString& abbreviation : abbreviations) {
            set->addAbbreviation(Abbreviation::abbreviationWithExpansion(abbreviation, abbreviation + " text"));
        }
        return set;
    }
};

TEST_F(SetRuleListTest, RegularExpressionSetsKeepTheirOrderInRanks) {
    auto empty = setWith({}, true);
    auto first = Abbreviation::abbreviationWithExpansion("a+", "x");
    empty->addAbbreviation(first);
    EXPECT_EQ(first->rank(), 1.0);

    auto set = setWith({"a", "b", "c"}, true);
    EXPECT_EQ(ruleRanks(*set), (QList<double>{1, 2, 3}));
    auto inserted = Abbreviation::abbreviationWithExpansion("ab", "x");
    set->insertAbbreviationAfterAbbreviation(inserted, set->abbreviationAtIndex(0).get());
    EXPECT_EQ(inserted->rank(), 1.5);
    auto probe = Abbreviation::abbreviationWithExpansion("z", "x");
    set->fitRankOfAbbreviationToNewIndex(*probe, 0);
    EXPECT_EQ(probe->rank(), 0.5);
    set->fitRankOfAbbreviationToNewIndex(*probe, 99);
    EXPECT_EQ(probe->rank(), 4.0);

    auto plain = setWith({"a", "b"});
    plain->rearrangeAbbreviationsFromIndexesToIndex({1}, 0);
    EXPECT_EQ(ruleRanks(*plain), (QList<double>{0, 0}));
}

TEST_F(SetRuleListTest, MovedRulesLandWhereTheyWereDropped) {
    const QStringList seven = {"r0", "r1", "r2", "r3", "r4", "r5", "r6"};
    struct Case {
        QList<qsizetype> from;
        qsizetype to;
        QStringList expected;
    };
    const QList<Case> cases = {
        // One moved row above the target, one below: they land before r4.
        {{1, 5}, 4, {"r0", "r2", "r3", "r1", "r5", "r4", "r6"}},
        {{0}, 3, {"r1", "r2", "r0", "r3", "r4", "r5", "r6"}},
        {{5, 6}, 0, {"r5", "r6", "r0", "r1", "r2", "r3", "r4"}},
        {{2}, 7, {"r0", "r1", "r3", "r4", "r5", "r6", "r2"}},
        {{3}, 3, seven},
    };
    for (const Case& c : cases) {
        auto set = setWith(seven);
        EXPECT_TRUE(set->rearrangeAbbreviationsFromIndexesToIndex(c.from, c.to));
        EXPECT_EQ(abbreviationsOf(*set), c.expected) << c.to;
    }
    auto filtered = setWith(seven);
    filtered->filterAbbreviations(QStringLiteral("r"));
    EXPECT_FALSE(filtered->rearrangeAbbreviationsFromIndexesToIndex({0}, 3));
    EXPECT_EQ(abbreviationsOf(*filtered), seven);
}

TEST_F(SetRuleListTest, FilteringByWordsPhrasesAndNothing) {
    auto set = std::make_shared<AbbreviationSet>();
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("addr", "Main Street 1, Zürich"));
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("sig", "Kind regards, Anna"));
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("mail", "anna@example.org"));
    struct Case {
        QString filter;
        QStringList expected;
        bool filtered;
    };
    const QList<Case> cases = {
        {"zurich", {"addr"}, true},          // folded: diacritics and case
        {"anna", {"sig", "mail"}, true},
        {"anna regards", {"sig"}, true},     // every word must match
        {"\"Kind regards", {"sig"}, true},   // a phrase without its closing quote
        {"\"kind regards\"", {"sig"}, true}, // exact phrase, case ignored
        {"\"regards kind\"", {}, true},
        {"   ", {"addr", "sig", "mail"}, false},
    };
    for (const Case& c : cases) {
        set->filterAbbreviations(c.filter);
        EXPECT_EQ(set->isFiltered(), c.filtered) << c.filter.toStdString();
        QStringList shown;
        for (qsizetype i = 0; i < set->filteredCount(); ++i) {
            shown.append(set->filteredAbbreviationAtIndex(i)->abbreviation());
        }
        EXPECT_EQ(shown, c.expected) << c.filter.toStdString();
    }
    set->filterAbbreviations(QStringLiteral("nothing-here"));
    EXPECT_EQ(set->visibleFilteredCount(), "--");
    set->filterAbbreviations(std::nullopt);
    EXPECT_EQ(set->visibleFilteredCount(), "3");

    // A scroll position belongs to the filter text it was saved with.
    set->setSavedScrollOrigin(120);
    set->filterAbbreviations(QStringLiteral("  "));
    EXPECT_EQ(set->savedScrollOrigin(), 0);
    set->filterAbbreviations(std::nullopt);
    EXPECT_EQ(set->savedScrollOrigin(), 120);
}

// Filtering again after the rules changed keeps the search text: a rule
// added, duplicated or deleted while searching leaves the set filtered.
TEST_F(SetRuleListTest, FilteringAgainKeepsTheSearchText) {
    auto set = std::make_shared<AbbreviationSet>();
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("wk", "at work"));
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("wa", "watch"));
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("wt", "want"));
    set->filterAbbreviations(QStringLiteral("wa"));
    ASSERT_EQ(set->visibleFilteredCount(), "2");
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("ww", "wall"));
    set->updateFiltered();
    EXPECT_TRUE(set->isFiltered());
    EXPECT_EQ(set->visibleFilteredCount(), "3");
    set->deleteAbbreviations({set->filteredAbbreviationAtIndex(0)});
    set->updateFiltered();
    EXPECT_TRUE(set->isFiltered());
    EXPECT_EQ(set->visibleFilteredCount(), "2");
}

TEST(SetRuleListStore, FilteringUnloadedRulesAsksTheStoreOncePerSet) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Big"), numbered(50));
    f.start();
    AbbreviationSet& set = f.set(0);
    EXPECT_FALSE(set.abbreviationAtIndex(0)->hasLoadedContent());
    set.filterAbbreviations(QStringLiteral("expansion 42"));
    EXPECT_EQ(f.store->calls.fetchBlobs, 1);
    EXPECT_EQ(f.store->calls.blobForSha, 0);
    EXPECT_EQ(set.filteredCount(), 1);
    set.filterAbbreviations(QStringLiteral("expansion 4"));
    EXPECT_EQ(f.store->calls.fetchBlobs, 1);  // texts are held now
    EXPECT_EQ(set.filteredCount(), 14);  // 4, 14, 24, 34, 40 to 49
}

TEST_F(SetRuleListTest, EscapeTextsThatNoExpansionContains) {
    const auto setWithExpansions = [](const QStringList& expansions) {
        auto set = std::make_shared<AbbreviationSet>();
        for (const QString& text : expansions) {
            set->addAbbreviation(Abbreviation::abbreviationWithExpansion("x", text));
        }
        return set;
    };
    const QStringList ab = {"A", "B"};
    EXPECT_EQ(setWithExpansions({"xA", "A y"})->unusedEscapeString(ab), "B");
    EXPECT_FALSE(setWithExpansions({"x"})->unusedEscapeString({}).has_value());
    EXPECT_EQ(setWithExpansions({"AB"})->unusedEscapeString(ab), "A1;");
    EXPECT_EQ(setWithExpansions({"AB A1; A2;"})->unusedEscapeString(ab), "A3;");
    // "A11;" and "A01;" do not contain "A1;".
    EXPECT_EQ(setWithExpansions({"AB A11; A01;"})->unusedEscapeString(ab), "A1;");
    EXPECT_EQ(setWithExpansions({"AB", "AA1;A2;"})->unusedEscapeString(ab), "A3;");

    // Many numbered forms in use: one pass finds the first free number.
    QString crowded = QStringLiteral("AB");
    for (int n = 1; n <= 50000; ++n) {
        crowded += QStringLiteral("A%1;").arg(n);
    }
    EXPECT_EQ(setWithExpansions({crowded})->unusedEscapeString(ab), "A50001;");
}

TEST(SetRuleListStore, DeletingByListIndexesUnderAFilterKeepsTheFilter) {
    SetListFixture f;
    const QString uuid = f.store->addStoredSet(QStringLiteral("S"), numbered(6));
    f.start();
    AbbreviationSet& set = f.set(0);
    set.filterAbbreviations(QStringLiteral("expansion 5"));
    set.deleteAbbreviationsAtIndexes({0, 5});
    EXPECT_EQ(abbreviationsOf(set), (QStringList{"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(set.visibleFilter().value_or(QString()), "expansion 5");
    EXPECT_EQ(set.visibleFilteredCount(), "--");
    EXPECT_EQ(f.store->writtenTombstones.size(), 2);
    EXPECT_EQ(f.store->liveRules(uuid).size(), 4);

    set.filterAbbreviations(QStringLiteral("expansion"));
    set.deleteFilteredAbbreviationsAtIndexes({1, 2});
    EXPECT_EQ(abbreviationsOf(set), (QStringList{"r1", "r4"}));
    EXPECT_EQ(set.filteredCount(), 2);
    set.deleteAllAbbreviations();
    EXPECT_TRUE(f.store->liveRules(uuid).isEmpty());
    EXPECT_EQ(set.filteredCount(), 0);
}

}  // namespace
