#include <gtest/gtest.h>

#include <functional>

#include "RulesTestSupport.h"
#include "model/RuleImages.h"

namespace {

using namespace rules_test;

TEST(RuleStatusTest, SuffixHashesAndConflictMaps) {
    RecordingRuleServices services;
    const struct {
        const char* abbreviation;
        std::uint64_t hash;
        std::uint32_t map;
    } cases[] = {
        {"btw", (0x42ull << 16) + (0x54ull << 8) + 0x57, (1u << 2) | (1u << 20) | (1u << 23)},
        {"ab", (0x41ull << 8) + 0x42, (1u << 1) | (1u << 2)},
        {"a", 0x41, 1u << 1},
        {"", 0, 0},
        {"x y", (0x58ull << 16) + (0x20ull << 8) + 0x59, (1u << 24) | (1u << 0) | (1u << 25)},
        // Upper-casing may lengthen the text: the hash is taken from its end.
        {"\u00DF", 0x53, 1u << (0x53 % 32)},
        {"stra\u00DFe", (0x53ull << 16) + (0x53ull << 8) + 0x45,
         (1u << 19) | (1u << 20) | (1u << 18) | (1u << 1) | (1u << 5)},
        // A unit above 255 overlaps the next part: added, not concatenated.
        {"a\u00E9\u0100", (0x41ull << 16) + (0xC9ull << 8) + 0x100,
         (1u << 1) | (1u << (0xC9 % 32)) | (1u << (0x100 % 32))},
    };
    for (const auto& c : cases) {
        AbbreviationPtr r = rule(QString::fromUtf8(c.abbreviation));
        EXPECT_EQ(r->suffixHash(), c.hash) << c.abbreviation;
        EXPECT_EQ(r->conflictMap(), c.map) << c.abbreviation;
    }
    EXPECT_EQ(Abbreviation::suffix3HashOfString(u"XBTW"), 4346967u);
    EXPECT_EQ(Abbreviation::suffix2HashOfString(u"B"), 0u);
    EXPECT_EQ(Abbreviation::suffix1HashOfString(u""), 0u);
    EXPECT_EQ(Abbreviation::conflictMapForString(u""), 0u);
    EXPECT_EQ(Abbreviation::conflictMapForString(u"btw"), rule("BTW")->conflictMap());
    // Only the first 100 units count.
    EXPECT_EQ(Abbreviation::conflictMapForString(QString(100, QLatin1Char('a')) + QLatin1Char('z')),
              1u << 1);

    // Subset relations decide whether two rules are compared at all.
    const auto subset = [](std::uint32_t a, std::uint32_t b) { return (a & b) == a || (a & b) == b; };
    EXPECT_TRUE(subset(rule("ABC")->conflictMap(), rule("BC")->conflictMap()));
    EXPECT_FALSE(subset(rule("AB")->conflictMap(), rule("CD")->conflictMap()));
    EXPECT_LT(rule("ab")->compareSuffix(*rule("btw")), 0);
}

class StatusTest : public ::testing::Test {
  protected:
    StatusTest() : services(withPrecedingSets()) {}
    RuleModelServices withPrecedingSets() {
        RuleModelServices extra;
        extra.setsBeforeSet = [this](const AbbreviationSet& set) {
            QList<AbbreviationSet*> before;
            for (const AbbreviationSetPtr& s : order) {
                if (s.get() == &set) {
                    break;
                }
                before.append(s.get());
            }
            return before;
        };
        extra.invalidateSetOverlapsAfterSet = [this](const AbbreviationSet&) { ++invalidations; };
        return extra;
    }
    RecordingRuleServices services;
    QList<AbbreviationSetPtr> order;
    int invalidations = 0;
};

TEST_F(StatusTest, StatusCodes) {
    auto first = makeSet("First");
    auto second = makeSet("Second");
    order = {first, second};
    AbbreviationPtr sig = addRule(*first, "sig", "Regards");
    sig->setCaseMeaning(Abbreviation::CaseIgnore);
    sig->updateConflictStatus();
    EXPECT_EQ(sig->status(), Abbreviation::StatusFine);

    AbbreviationPtr empty = addRule(*first, "", "nothing");
    EXPECT_EQ(empty->status(), Abbreviation::StatusEmpty);
    AbbreviationPtr tab = addRule(*first, "a\tb", "tab");
    EXPECT_EQ(tab->status(), Abbreviation::StatusTab);
    tab->updateConflictStatusCheaply();
    EXPECT_EQ(tab->status(), Abbreviation::StatusTab);
    EXPECT_FALSE(tab->isEnabled());

    // A rule in the same set that sig would trigger.
    AbbreviationPtr sign = addRule(*first, "sign", "Signature");
    sign->setCaseMeaning(Abbreviation::CaseIgnore);
    sign->updateConflictStatus();
    EXPECT_EQ(sign->status(), Abbreviation::StatusConflict);
    EXPECT_FALSE(sign->isEnabled());

    // A rule of a following set that a preceding set overlaps.
    AbbreviationPtr again = addRule(*second, "sig", "Cheers");
    EXPECT_EQ(again->status(), Abbreviation::StatusOverlap);
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(again->overlappingPreviousSets(), QList<AbbreviationSet*>({first.get()}));
    EXPECT_EQ(again->lastConflictingAbbreviation(), sig);

    // In a disabled set conflicts do not count.
    first->setSetIsEnabled(false);
    sign->updateStatusOnly();
    EXPECT_EQ(sign->status(), Abbreviation::StatusFine);
    again->updateStatusOnly();
    EXPECT_EQ(again->status(), Abbreviation::StatusFine);
    EXPECT_TRUE(again->overlappingPreviousSets().isEmpty());
}

TEST_F(StatusTest, PrecedingSetListedOnceAndConflictsResolved) {
    auto first = makeSet("First");
    auto second = makeSet("Second");
    order = {first, second};
    for (const char* text : {"ab", "abc", "ab d"}) {
        addRule(*first, text)->setCaseMeaning(Abbreviation::CaseIgnore);
    }
    AbbreviationPtr probe = addRule(*second, "ab", "x");
    probe->setCaseMeaning(Abbreviation::CaseIgnore);
    EXPECT_EQ(probe->overlappingPreviousSets().size(), 1);

    // Removing the conflicting rule resolves the other's conflict.
    auto set = makeSet("Third");
    order = {set};
    AbbreviationPtr ab = addRule(*set, "ab");
    AbbreviationPtr abc = addRule(*set, "ab c");
    ab->setCaseMeaning(Abbreviation::CaseIgnore);
    abc->setCaseMeaning(Abbreviation::CaseIgnore);
    ab->updateConflictStatus();
    abc->updateConflictStatus();
    const AbbreviationPtr conflicted = ab->status() == Abbreviation::StatusConflict ? ab : abc;
    const AbbreviationPtr other = conflicted == ab ? abc : ab;
    EXPECT_EQ(conflicted->status(), Abbreviation::StatusConflict);
    EXPECT_EQ(set->deleteAbbreviations({other}), 1);
    EXPECT_EQ(conflicted->status(), Abbreviation::StatusFine);
    EXPECT_EQ(services.deletions, QStringList({"Third:1"}));
}

TEST(RuleDisplayTest, OptionTextsKeysAndIcons) {
    RecordingRuleServices services;
    const struct {
        int caseMeaning;
        bool whole;
        const char* descriptor;
        int sortKey;
    } cases[] = {
        {Abbreviation::CaseMatch, false, "a\u2260A", 2}, {Abbreviation::CaseMatch, true, "a\u2260A\u25A0", 3},
        {Abbreviation::CaseIgnore, false, "a=A", 0},     {Abbreviation::CaseIgnore, true, "a=A\u25A0", 1},
        {Abbreviation::CaseApply, false, "a\u21E7A", 4}, {Abbreviation::CaseApply, true, "a\u21E7A\u25A0", 5},
    };
    for (const auto& c : cases) {
        AbbreviationPtr r = rule("btw", "by the way", c.caseMeaning, c.whole);
        EXPECT_EQ(r->optionsDescriptor(), QString::fromUtf8(c.descriptor));
        EXPECT_EQ(r->optionsSortKey(), c.sortKey);
        EXPECT_FALSE(r->optionsSymbol().isNull());
        EXPECT_FALSE(r->wholeWordImage().isNull());
        EXPECT_FALSE(r->wholeWordImage(true).isNull());
    }
    AbbreviationPtr r = rule("btw", "by the way", Abbreviation::CaseApply, true);
    EXPECT_EQ(r->attributesDescription(), QStringLiteral("whole word, apply, plain#10"));
    r->setIsHTML(true);
    EXPECT_EQ(r->attributesDescription(), QStringLiteral("whole word, apply, HTML#10"));
    r->setStatus(Abbreviation::StatusFine);
    EXPECT_TRUE(r->icon().isNull());
    r->setStatus(Abbreviation::StatusOverlap);
    EXPECT_FALSE(r->icon().isNull());
    r->setStrikeThrough(true);
    EXPECT_FALSE(r->icon().isNull());

    auto set = makeSet("R");
    set->setRegExSet(true);
    AbbreviationPtr pattern = addRule(*set, "x+", "");
    pattern->setChainWithPrevious(true);
    EXPECT_EQ(pattern->attributesDescription(), QStringLiteral("part, match, plain#0, regex/prev"));
    EXPECT_FALSE(pattern->icon().isNull());  // "upDown"
}

}  // namespace

// Two rules of one set, one found at the start of the other: typed, the
// shorter fires first and the longer can never fire, so the longer is the
// one in conflict, in whichever order the two were made or made immediate,
// and the set's own background pass agrees. Its conflict ends when the
// shorter goes. Of two rules of the same text exactly one is in conflict,
// the same one in either order.
TEST_F(StatusTest, WhichOfTwoRulesConflictsDoesNotDependOnTheOrderTheyWereMade) {
    const auto clockMs = [] { return std::int64_t(0); };
    // Whole words first, then immediate, in this order, as the editor's
    // pop-up changes them one by one.
    static const auto madeWhole = [](const QList<AbbreviationPtr>& rules, bool wholeWord) {
        for (const AbbreviationPtr& rule : rules) {
            rule->setWholeWord(wholeWord);
            rule->updateConflictStatus();
        }
    };
    static const auto madeImmediate = [](const QList<AbbreviationPtr>& rules) {
        madeWhole(rules, true);
        madeWhole(rules, false);
    };
    const struct {
        const char* name;
        std::function<void(AbbreviationSet&, AbbreviationPtr&, AbbreviationPtr&)> make;
    } orders[] = {
        {"short first",
         [](AbbreviationSet& set, AbbreviationPtr& shorter, AbbreviationPtr& longer) {
             shorter = addRule(set, "qqa");
             longer = addRule(set, "qqab");
         }},
        {"long first",
         [](AbbreviationSet& set, AbbreviationPtr& shorter, AbbreviationPtr& longer) {
             longer = addRule(set, "qqab");
             shorter = addRule(set, "qqa");
         }},
        {"whole words made immediate, short first",
         [](AbbreviationSet& set, AbbreviationPtr& shorter, AbbreviationPtr& longer) {
             shorter = addRule(set, "qqa");
             longer = addRule(set, "qqab");
             madeImmediate({shorter, longer});
         }},
        {"whole words made immediate, long first",
         [](AbbreviationSet& set, AbbreviationPtr& shorter, AbbreviationPtr& longer) {
             shorter = addRule(set, "qqa");
             longer = addRule(set, "qqab");
             madeImmediate({longer, shorter});
         }},
        {"long made first, whole words made immediate in the order made",
         [](AbbreviationSet& set, AbbreviationPtr& shorter, AbbreviationPtr& longer) {
             longer = addRule(set, "qqab");
             shorter = addRule(set, "qqa");
             madeImmediate({longer, shorter});
         }},
    };
    for (const auto& made : orders) {
        SCOPED_TRACE(made.name);
        auto set = makeSet("Set");
        order = {set};
        AbbreviationPtr shorter;
        AbbreviationPtr longer;
        made.make(*set, shorter, longer);
        EXPECT_EQ(shorter->status(), Abbreviation::StatusFine);
        EXPECT_EQ(longer->status(), Abbreviation::StatusConflict);
        EXPECT_FALSE(longer->isEnabled());
        EXPECT_EQ(set->abbreviationInConflictWith(*longer), shorter);
        set->invalidateOverlaps();
        set->updateOverlaps(true, clockMs);
        EXPECT_EQ(shorter->status(), Abbreviation::StatusFine);
        EXPECT_EQ(longer->status(), Abbreviation::StatusConflict);
        // Back to whole words, in either order, the mark goes away once the
        // shorter waits for a word break; immediate again, it comes back.
        for (const bool shorterFirst : {true, false}) {
            SCOPED_TRACE(shorterFirst ? "shorter switched back first"
                                      : "longer switched back first");
            madeWhole({shorterFirst ? shorter : longer, shorterFirst ? longer : shorter}, true);
            EXPECT_EQ(shorter->status(), Abbreviation::StatusFine);
            EXPECT_EQ(longer->status(), Abbreviation::StatusFine);
            madeWhole({shorterFirst ? longer : shorter, shorterFirst ? shorter : longer}, false);
            EXPECT_EQ(shorter->status(), Abbreviation::StatusFine);
            EXPECT_EQ(longer->status(), Abbreviation::StatusConflict);
        }
        EXPECT_EQ(set->deleteAbbreviations({shorter}), 1);
        EXPECT_EQ(longer->status(), Abbreviation::StatusFine);
    }

    QString inConflict;
    for (const bool firstOfTwoFirst : {true, false}) {
        auto set = makeSet("Twice");
        order = {set};
        AbbreviationPtr one = Abbreviation::abbreviationWithExpansion("dup", "one");
        AbbreviationPtr two = Abbreviation::abbreviationWithExpansion("dup", "two");
        one->setUuid("00000000-0000-4000-8000-000000000001");
        two->setUuid("00000000-0000-4000-8000-000000000002");
        set->addAbbreviation(firstOfTwoFirst ? one : two);
        set->addAbbreviation(firstOfTwoFirst ? two : one);
        set->invalidateOverlaps();
        set->updateOverlaps(true, clockMs);
        EXPECT_NE(one->isEnabled(), two->isEnabled());
        const QString now = one->isEnabled() ? two->expansionString() : one->expansionString();
        EXPECT_TRUE(inConflict.isEmpty() || inConflict == now) << now.toStdString();
        inConflict = now;
    }
}

// A conflict is told on both of its rules: the longer, which can never fire,
// is in conflict; the shorter, which fires, answers which rule it keeps from
// firing and shows the caution icon. Every change that ends the conflict
// (the shorter deleted, switched back to a word break, or given another
// text; the longer deleted or given another text) clears both marks at
// once, and one that makes it marks both at once.
TEST_F(StatusTest, AConflictIsMarkedOnBothOfItsRulesUntilAChangeEndsIt) {
    const QImage caution = RuleImages::imageNamed(QStringLiteral("cautionIcon"));
    const QImage error = RuleImages::imageNamed(QStringLiteral("error"));
    const auto marks = [](const AbbreviationPtr& rule) { return rule->icon().cacheKey(); };
    const struct {
        const char* name;
        std::function<void(AbbreviationSet&, AbbreviationPtr&, AbbreviationPtr&)> end;
    } ends[] = {
        {"shorter deleted",
         [](AbbreviationSet& set, AbbreviationPtr& shorter, AbbreviationPtr&) {
             EXPECT_EQ(set.deleteAbbreviations({shorter}), 1);
             shorter.reset();
         }},
        {"longer deleted",
         [](AbbreviationSet& set, AbbreviationPtr&, AbbreviationPtr& longer) {
             EXPECT_EQ(set.deleteAbbreviations({longer}), 1);
             longer.reset();
         }},
        {"shorter back to a word break",
         [](AbbreviationSet&, AbbreviationPtr& shorter, AbbreviationPtr&) {
             shorter->setWholeWord(true);
             shorter->updateConflictStatus();
         }},
        {"shorter given another text",
         [](AbbreviationSet&, AbbreviationPtr& shorter, AbbreviationPtr&) {
             shorter->setAbbreviation(QStringLiteral("qqx"));
             shorter->updateConflictStatus();
         }},
        {"longer given another text",
         [](AbbreviationSet&, AbbreviationPtr&, AbbreviationPtr& longer) {
             longer->setAbbreviation(QStringLiteral("qqxb"));
             longer->updateConflictStatus();
         }},
    };
    for (const auto& ended : ends) {
        SCOPED_TRACE(ended.name);
        auto set = makeSet("Set");
        order = {set};
        // Made whole-word, the longer first, then switched to immediate.
        AbbreviationPtr longer = addRule(*set, "qqab");
        AbbreviationPtr shorter = addRule(*set, "qqa");
        for (const AbbreviationPtr& rule : {longer, shorter}) {
            rule->setWholeWord(true);
            rule->updateConflictStatus();
        }
        EXPECT_TRUE(shorter->icon().isNull());
        EXPECT_EQ(shorter->abbreviationKeptFromFiring(), nullptr);
        for (const AbbreviationPtr& rule : {longer, shorter}) {
            rule->setWholeWord(false);
            rule->updateConflictStatus();
        }
        EXPECT_EQ(longer->status(), Abbreviation::StatusConflict);
        EXPECT_EQ(marks(longer), error.cacheKey());
        EXPECT_EQ(set->abbreviationInConflictWith(*longer), shorter);
        EXPECT_EQ(shorter->status(), Abbreviation::StatusFine);
        EXPECT_TRUE(shorter->isEnabled());
        EXPECT_EQ(marks(shorter), caution.cacheKey());
        EXPECT_EQ(shorter->abbreviationKeptFromFiring(), longer);
        EXPECT_EQ(longer->abbreviationKeptFromFiring(), nullptr);

        ended.end(*set, shorter, longer);
        for (const AbbreviationPtr& rule : {shorter, longer}) {
            if (rule) {
                EXPECT_EQ(rule->status(), Abbreviation::StatusFine)
                    << rule->abbreviation().toStdString();
                EXPECT_TRUE(rule->icon().isNull()) << rule->abbreviation().toStdString();
                EXPECT_EQ(rule->abbreviationKeptFromFiring(), nullptr);
            }
        }
    }
    // A disabled set keeps nothing from firing: no rule of it is marked.
    auto set = makeSet("Off");
    order = {set};
    const AbbreviationPtr longer = addRule(*set, "qqab");
    const AbbreviationPtr shorter = addRule(*set, "qqa");
    set->setSetIsEnabled(false);
    EXPECT_EQ(shorter->abbreviationKeptFromFiring(), nullptr);
    EXPECT_TRUE(shorter->icon().isNull());
}
