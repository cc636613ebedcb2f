#include <gtest/gtest.h>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "windows/editor/DetailsModel.h"

using namespace editor;

TEST(DetailsModel, StatusLines) {
    struct Case {
        StatusFacts facts;
        QString line;
    };
    StatusFacts regexFine{true, 0, true, "bad pattern", {}, {}, {}, {}};
    StatusFacts conflict{true, 100, false, {}, "ab", "text", {}, {}};
    StatusFacts oneSet{true, 200, false, {}, {}, {}, "ab", {"Mail"}};
    StatusFacts threeSets{true, 200, false, {}, {}, {}, "ab", {"A", "B", "C"}};
    StatusFacts noSets{true, 200, false, {}, {}, {}, "ab", {}};
    StatusFacts emptyRegex{true, 1, true, {}, {}, {}, {}, {}};
    const QList<Case> cases = {
        {{true, 0, false, {}, {}, {}, {}, {}}, ""},
        {regexFine, "bad pattern"},
        {{true, 1, false, {}, {}, {}, {}, {}}, "Abbreviation must not be empty."},
        {emptyRegex, "Regular expression must not be empty."},
        {{true, 2, false, {}, {}, {}, {}, {}}, "Abbreviation cannot begin with a space character."},
        {{true, 3, false, {}, {}, {}, {}, {}}, "Abbreviation must not contain TAB characters."},
        {conflict, "Abbreviation conflicts with \"ab (text)\"."},
        {oneSet, "Disabled by \"ab\" of set \"Mail\"."},
        {threeSets, "Disabled by sets \"A\", \"B\" and \"C\"."},
        {noSets, "#0?"},
        {{true, 7, false, {}, {}, {}, {}, {}}, "-- ??? ---"},
        {{false, 0, false, {}, {}, {}, {}, {}}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusMessage(c.facts), c.line) << c.facts.status;
    }
}

TEST(DetailsModel, CasePopUp) {
    const CasePopUpState mixed = casePopUpForRules({0, 0, 2}, true);
    EXPECT_TRUE(mixed.enabled);
    EXPECT_EQ(mixed.selectedTag, -1);
    EXPECT_TRUE(mixed.mixed[0]);
    EXPECT_FALSE(mixed.mixed[1]);
    EXPECT_TRUE(mixed.mixed[2]);

    const CasePopUpState same = casePopUpForRules({2, 2}, true);
    EXPECT_EQ(same.selectedTag, 2);
    EXPECT_TRUE(same.checked[2]);

    // Digits only: case becomes 1, the pop-up shows the set's default, disabled.
    const CasePopUpState digits = casePopUpForRule({0, false, 0, false}, 2, true);
    EXPECT_EQ(digits.ruleCaseValue, 1);
    EXPECT_FALSE(digits.enabled);
    EXPECT_EQ(digits.selectedTag, 2);

    const CasePopUpState noApply = casePopUpForRule({2, false, 3, false}, 1, true);
    EXPECT_EQ(noApply.ruleCaseValue, 1);
    EXPECT_FALSE(noApply.itemEnabled[2]);
    EXPECT_TRUE(noApply.enabled);

    EXPECT_FALSE(casePopUpForRule({0, true, 0, false}, 1, false).enabled);
    EXPECT_FALSE(casePopUpForNoRule().enabled);
}

TEST(DetailsModel, WholeWord) {
    EXPECT_FALSE(wholeWordApplicable("xx!"));
    EXPECT_TRUE(wholeWordApplicable("xx!a"));
    EXPECT_FALSE(wholeWordApplicable(""));
    const WholeWordState notApplicable = wholeWordForShownRule(false, false, 1, true, true);
    EXPECT_FALSE(notApplicable.enabled);
    EXPECT_EQ(notApplicable.ruleWholeWord, false);
    const WholeWordState newItem = wholeWordForShownRule(true, true, 1, false, true);
    EXPECT_EQ(newItem.ruleWholeWord, true);
    EXPECT_EQ(newItem.selectedTag, 1);
    // Unchanged values and restricted sets leave the rule alone.
    EXPECT_FALSE(wholeWordForShownRule(true, false, 1, true, true).ruleWholeWord);
    EXPECT_FALSE(wholeWordForShownRule(false, false, 1, true, false).ruleWholeWord);
}

namespace {

struct ShownRuleCase {
    QString abbreviation;
    int caseMeaning;
    bool wholeWord;
    bool subscribed;
    bool newItem;
    bool marksSave;
};

}  // namespace

TEST(DetailsModel, ShowingARuleMarksOnlyRealChangesInEditableSets) {
    const QList<ShownRuleCase> cases = {
        // A subscribed set's rules are never changed by showing them.
        {"xx!", 0, true, true, false, false},
        {"123", 2, false, true, false, false},
        {"abc", 0, false, true, true, false},
        // Values that already agree, also as the rule derives them (no whole
        // word after "!", no case for digits), mark nothing.
        {"xx!", 0, false, false, false, false},
        {"xx!", 0, true, false, false, false},
        {"123", 2, false, false, false, false},
        {"abc", 1, true, false, false, false},
        // A new rule of an editable set takes the set's defaults (whole word
        // on, case 1) and is marked.
        {"abc", 0, false, false, true, true},
    };
    for (const ShownRuleCase& c : cases) {
        AbbreviationSet set;
        if (c.subscribed) {
            set.setOptionForKeyWithSaving("https://example.org/set", AbbreviationSet::subscribeKey,
                                          false);
        }
        AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(c.abbreviation, "text");
        rule->setContainingSetTemporarily(&set);
        rule->setCaseMeaning(c.caseMeaning);
        rule->setWholeWord(c.wholeWord);
        rule->setMustSave(false);
        const ShownRuleState shown = showRule(*rule, c.abbreviation, c.newItem);
        EXPECT_EQ(rule->isMustSaveSet(), c.marksSave) << c.abbreviation.toStdString();
        EXPECT_EQ(shown.changedRule, c.marksSave) << c.abbreviation.toStdString();
        if (c.subscribed) {
            EXPECT_EQ(rule->manualCaseMeaning(), c.caseMeaning);
            EXPECT_EQ(rule->manualWholeWord(), c.wholeWord);
            EXPECT_FALSE(shown.casePopUp.enabled);
        }
        rule->setContainingSetTemporarily(nullptr);
    }
}
