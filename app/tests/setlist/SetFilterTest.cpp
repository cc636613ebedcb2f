// The set editor's filter over large lists: searched on several threads and
// narrowed from the previous result, it must show exactly what testing every
// rule of the list one by one shows.
#include <gtest/gtest.h>

#include "SetListTestSupport.h"

namespace {

using namespace setlist_test;

// What the filter must show: every rule of the list, in its order, tested alone.
QList<const Abbreviation*> ruleByRule(const AbbreviationSet& set, const QString& text) {
    QList<const Abbreviation*> shown;
    for (const AbbreviationPtr& rule : set.list()) {
        bool matches = false;
        if (text.startsWith(QLatin1Char('"'))) {
            QString phrase = text.mid(1);
            if (phrase.endsWith(QLatin1Char('"'))) {
                phrase.chop(1);
            }
            matches = rule->matchesSearchStringExact(phrase, true);
        } else {
            matches = rule->matchesAllSearchWords(text.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
        if (matches) {
            shown.append(rule.get());
        }
    }
    return shown;
}

QList<const Abbreviation*> shownBy(const AbbreviationSet& set) {
    QList<const Abbreviation*> shown;
    for (const AbbreviationPtr& rule : set.filteredList()) {
        shown.append(rule.get());
    }
    return shown;
}

QStringList shownAbbreviations(const AbbreviationSet& set) {
    QStringList shown;
    for (const AbbreviationPtr& rule : set.filteredList()) {
        shown.append(rule->abbreviation());
    }
    return shown;
}

class SetFilterTest : public ::testing::Test {
  protected:
    SetFilterTest() { RuleModelServices::install(testIdentities()); }
    ~SetFilterTest() override { RuleModelServices::install({}); }
};

// Two sets of 12,000 rules (together enough for the helper threads), with
// diacritics, upper case and comments; the texts are typed one after the
// other as a user types: growing words narrow, a deleted character or a new
// word does not, phrases search exactly.
TEST_F(SetFilterTest, LargeSetsShowWhatTestingEveryRuleShows) {
    const QStringList words = {"Número", "number", "Straße", "alpha", "beta", "gamma"};
    std::vector<std::shared_ptr<AbbreviationSet>> sets;
    for (int s = 0; s < 2; ++s) {
        auto set = std::make_shared<AbbreviationSet>();
        QList<AbbreviationPtr> rules;
        for (int i = 0; i < 12000; ++i) {
            const QString abbreviation =
                (i % 3 == 0 ? QStringLiteral("Zü%1") : QStringLiteral("k%1")).arg(i);
            const QString expansion = words[i % 6] + QLatin1Char(' ') +
                                      QString::number(i * (s + 1)) + QLatin1Char(' ') +
                                      words[(i / 6) % 6];
            AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
            if (i % 5 == 0) {
                rule->setComment(QStringLiteral("note %1").arg(i % 97));
            }
            rules.append(rule);
        }
        set->addAbbreviationsFromArray(rules);
        sets.push_back(set);
    }
    const QList<AbbreviationSet*> both = {sets[0].get(), sets[1].get()};
    // clang-format off
    const QStringList typed = {
        "n", "nu", "num", "numero 1", "numero 12",   // growing words narrow
        "numero 1", "numero 1 b",                    // a character deleted, a word added
        "beta", "beta g", "beta ga 7", "STRASSE", "strasse 99", "zu", "zü 3",
        "note 4", "note 42",                         // in the comments
        "\"Number 1", "\"number 12\"", "\"number 12\" x",  // phrases
        "k1", "k12 alpha", "k12 alpha 1", "zz", "zz q"};
    // clang-format on
    for (const QString& text : typed) {
        AbbreviationSet::filterAbbreviationsOfSets(both, text);
        for (const auto& set : sets) {
            ASSERT_TRUE(set->isFiltered()) << text.toStdString();
            EXPECT_EQ(set->visibleFilter().value_or(QString()), text);
            EXPECT_EQ(shownBy(*set), ruleByRule(*set, text)) << text.toStdString();
        }
    }
    // One set on its own, narrowed from its own result, agrees as well.
    sets[1]->filterAbbreviations(QStringLiteral("gamma 2"));
    sets[1]->filterAbbreviations(QStringLiteral("gamma 24"));
    EXPECT_EQ(shownBy(*sets[1]), ruleByRule(*sets[1], QStringLiteral("gamma 24")));
    EXPECT_FALSE(shownBy(*sets[1]).isEmpty());
    AbbreviationSet::filterAbbreviationsOfSets(both, std::nullopt);
    EXPECT_FALSE(sets[0]->isFiltered());
    EXPECT_EQ(sets[0]->filteredCount(), 12000);
}

// A longer text searches only the previous result, unless the list or a
// rule's texts changed since: then a rule that did not match before may now.
TEST_F(SetFilterTest, ALongerTextFindsRulesChangedOrAddedSinceTheLastSearch) {
    auto set = std::make_shared<AbbreviationSet>();
    const AbbreviationPtr alpha = Abbreviation::abbreviationWithExpansion("a1", "alpha one");
    const AbbreviationPtr beta = Abbreviation::abbreviationWithExpansion("b1", "beta one");
    const AbbreviationPtr two = Abbreviation::abbreviationWithExpansion("b2", "beta two");
    set->addAbbreviationsFromArray({alpha, beta, two});
    set->filterAbbreviations(QStringLiteral("one"));
    ASSERT_EQ(shownAbbreviations(*set), (QStringList{"a1", "b1"}));

    two->setComment(QStringLiteral("one more"));  // a comment
    set->filterAbbreviations(QStringLiteral("one m"));
    EXPECT_EQ(shownAbbreviations(*set), QStringList{"b2"});

    // Added without passing through the filtered list.
    set->addAbbreviationsFromArray(
        {Abbreviation::abbreviationWithExpansion("c1", "one more time")});
    set->filterAbbreviations(QStringLiteral("one mo"));
    EXPECT_EQ(shownAbbreviations(*set), (QStringList{"b2", "c1"}));

    // The empty list of a search that waits for the texts is no result.
    set->awaitFilterAbbreviations(QStringLiteral("one mor"));
    set->filterAbbreviations(QStringLiteral("one more"));
    EXPECT_EQ(shownAbbreviations(*set), (QStringList{"b2", "c1"}));

    // The same words again, after an abbreviation and an expansion changed.
    alpha->setAbbreviation(QStringLiteral("more"));
    set->filterAbbreviations(QStringLiteral("one more "));
    EXPECT_EQ(shownAbbreviations(*set), (QStringList{"more", "b2", "c1"}));
    beta->setExpansionWithSavingBlob(QStringLiteral("one more beta"), false);
    set->filterAbbreviations(QStringLiteral("one  more"));
    EXPECT_EQ(shownAbbreviations(*set), (QStringList{"more", "b1", "b2", "c1"}));

    // Unchanged, a longer text narrows; a shorter one searches everything.
    set->filterAbbreviations(QStringLiteral("one more t"));
    EXPECT_EQ(shownAbbreviations(*set), (QStringList{"b1", "b2", "c1"}));
    set->filterAbbreviations(QStringLiteral("one"));
    EXPECT_EQ(shownAbbreviations(*set), (QStringList{"more", "b1", "b2", "c1"}));
}

}  // namespace
