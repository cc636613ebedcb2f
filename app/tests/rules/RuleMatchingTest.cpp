#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "RulesTestSupport.h"
#include "foundation/LWDefaults.h"

namespace {

using namespace rules_test;

TEST(RuleMatchingTest, LiteralMatchAtTheEndOfTheTypedText) {
    RecordingRuleServices services;
    const struct {
        const char* abbreviation;
        int caseMeaning;
        const char* typed;
        bool matches;
        int length;
    } cases[] = {
        {"btw", Abbreviation::CaseMatch, "xbtw", false, 0},  // x is a word character
        {"btw", Abbreviation::CaseMatch, "a btw", true, 3},
        {"btw", Abbreviation::CaseMatch, "btw", true, 3},
        {"btw", Abbreviation::CaseMatch, "BTW", false, 0},
        {"btw", Abbreviation::CaseIgnore, "BTW", true, 3},
        {"btw", Abbreviation::CaseIgnore, "(Btw", true, 3},
        {"btw", Abbreviation::CaseMatch, "btw ", false, 0},
        {"btw", Abbreviation::CaseMatch, "", false, 0},
        {".sig", Abbreviation::CaseMatch, "abc.sig", true, 4},  // no word start needed
        {"-x", Abbreviation::CaseMatch, "a-x", true, 2},
        // French elision.
        {"abc", Abbreviation::CaseMatch, "l'abc", true, 3},
        {"abc", Abbreviation::CaseMatch, "jusqu'abc", true, 3},
        {"abc", Abbreviation::CaseMatch, "Jusqu\u2019abc", true, 3},
        {"abc", Abbreviation::CaseMatch, "xl'abc", false, 0},
        {"abc", Abbreviation::CaseMatch, "don'abc", false, 0},
        {"abc", Abbreviation::CaseMatch, " 'abc", true, 3},
        {"abc", Abbreviation::CaseMatch, "'abc", true, 3},
        {"abc", Abbreviation::CaseMatch, "1'abc", true, 3},
        // Full upper-casing, as the suffix hashes see it: a sharp s is "SS".
        {"stra\u00DFe", Abbreviation::CaseIgnore, "in STRASSE", true, 7},
        {"stra\u00DFe", Abbreviation::CaseIgnore, "in STRA\u00DFE", true, 6},
        {"\u00E9t\u00E9", Abbreviation::CaseIgnore, "\u00C9T\u00C9", true, 3},
    };
    for (const auto& c : cases) {
        AbbreviationPtr r = rule(c.abbreviation, "x", c.caseMeaning);
        EXPECT_EQ(r->matchesPattern(c.typed), c.matches) << c.abbreviation << " in " << c.typed;
        if (c.matches) {
            EXPECT_EQ(r->lengthOfMatch(), static_cast<std::uint64_t>(c.length)) << c.typed;
        }
    }
}

TEST(RuleMatchingTest, FrenchPrefixes) {
    const struct {
        const char* text;
        qsizetype index;
        bool result;
    } cases[] = {{"l'", 1, true},        {"qu'", 2, true},   {"a qu'", 4, true},
                 {"xqu'", 3, false},     {"lorsqu'", 6, true}, {"presqu'", 6, true},
                 {"LORSQU'", 6, true},   {"x'", 1, false},   {"", 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(Abbreviation::frenchPrefixEndsInPatternBeforeIndex(QString::fromUtf8(c.text), c.index),
                  c.result)
            << c.text;
    }
}

TEST(RuleMatchingTest, RegularExpressionWithCaptureGroups) {
    QStringList groups;
    RuleModelServices extra;
    extra.setCaptureGroups = [&groups](const QStringList& g) { groups = g; };
    RecordingRuleServices services(extra);
    auto set = makeSet("Units");
    set->setRegExSet(true);
    AbbreviationPtr kg = addRule(*set, "(\\d+)kg", "$1 kilograms");
    EXPECT_TRUE(kg->isRegularExpression());
    ASSERT_NE(kg->regularExpression(), nullptr);
    EXPECT_EQ(QString::fromStdU16String(std::u16string(
                  reinterpret_cast<const char16_t*>(kg->regularExpression()->pattern()->pattern().getBuffer()),
                  kg->regularExpression()->pattern()->pattern().length())),
              QStringLiteral("(\\d+)kg\\z"));
    EXPECT_TRUE(kg->regExMatchesPattern("12kg"));
    EXPECT_EQ(kg->lengthOfMatch(), 4u);
    EXPECT_EQ(groups, QStringList({"12kg", "12"}));
    EXPECT_FALSE(kg->regExMatchesPattern("12kg more"));
    EXPECT_EQ(kg->regularExpressionLiteralTail(), QStringLiteral("kg"));

    // An optional group that matched nothing gives the empty text.
    AbbreviationPtr optional = addRule(*set, "(x)?(\\d)u", "");
    EXPECT_TRUE(optional->regExMatchesPattern("5u"));
    EXPECT_EQ(groups, QStringList({"5u", "", "5"}));

    // Patterns of the set's notes: "unit=kg|lb;" offers the placeholder.
    set->setNotesData(QByteArray("Weights\nunit=(?:kg|lb);\n"));
    AbbreviationPtr templated = addRule(*set, "(\\d+)unit", "");
    EXPECT_TRUE(templated->regExMatchesPattern("3lb"));
    EXPECT_TRUE(templated->regularExpressionLiteralTail().isEmpty());

    AbbreviationPtr broken = addRule(*set, "(unclosed", "");
    EXPECT_EQ(broken->regularExpression(), nullptr);
    EXPECT_EQ(broken->regularExpressionErrorMessage(), QStringLiteral("Invalid Regular Expression"));
    EXPECT_FALSE(broken->regExMatchesPattern("unclosed"));
    EXPECT_FALSE(broken->icon().isNull());
}

TEST(RuleMatchingTest, LiteralTailsOfPatterns) {
    RecordingRuleServices services;
    auto set = makeSet("Tails");
    set->setRegExSet(true);
    const struct {
        const char* pattern;
        const char* tail;
    } cases[] = {{"(\\d+)kg", "kg"},   {"abc", "abc"},      {"ab+", ""},       {"a|bc", ""},
                 {"\\dkg", "kg"},      {"\\x41bc", ""},     {"x\\b", ""},      {"[a-z]d", "d"},
                 {"abc\\z", "abc"},    {"(?x) a b c", ""},  {"\\\\abc", "abc"}, {"\\Qab\\E", ""},
                 {"ab{2}", ""},        {"\\p{L}x", "x"},    {"abc$", ""}};
    for (const auto& c : cases) {
        AbbreviationPtr r = addRule(*set, c.pattern, "");
        EXPECT_EQ(r->regularExpressionLiteralTail(), QString(c.tail)) << c.pattern;
    }
}

TEST(RuleMatchingTest, BacktrackingPatternTimesOutAndMarksTheRule) {
    RecordingRuleServices services;
    LogCapture log(Logger::Warning);
    auto set = makeSet("Slow");
    set->setRegExSet(true);
    AbbreviationPtr slow = addRule(*set, "(a+)+b", "");
    const QString typed = QString(40, QLatin1Char('a')) + QLatin1Char('c');
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(slow->regExMatchesPattern(typed));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(slow->regularExpressionTimedOut());
    EXPECT_EQ(slow->regularExpression(), nullptr);
    EXPECT_FALSE(slow->regularExpressionErrorMessage().isEmpty());
    // Marked until edited: no second attempt, logged once, without the typed text.
    EXPECT_FALSE(slow->regExMatchesPattern(typed));
    EXPECT_FALSE(slow->regExMatchesPattern("ab"));
    EXPECT_EQ(log.count("ran out of time"), 1);
    EXPECT_FALSE(log.all().contains(QStringLiteral("aaaa")));
    slow->setAbbreviation("(a+)b");
    EXPECT_FALSE(slow->regularExpressionTimedOut());
    EXPECT_TRUE(slow->regExMatchesPattern("xaab"));
}

// Two threads compiling the patterns of the same rules at once agree on one
// pattern per rule, and an edit on the main thread drops it for both.
TEST(RuleMatchingTest, PatternsCompiledOnTwoThreadsAgree) {
    RecordingRuleServices services;
    auto set = makeSet("Units");
    set->setRegExSet(true);
    QList<AbbreviationPtr> rules;
    for (int i = 0; i < 100; ++i) {
        rules.append(addRule(*set, QStringLiteral("(\\d+)u%1").arg(i), "units"));
    }
    std::vector<const RegexPatternHolder*> theirs(rules.size());
    QThread* reader = QThread::create([&] {
        for (qsizetype i = 0; i < rules.size(); ++i) {
            theirs[static_cast<std::size_t>(i)] = rules[i]->regularExpression().get();
        }
    });
    reader->start();
    std::vector<const RegexPatternHolder*> mine(rules.size());
    for (qsizetype i = rules.size() - 1; i >= 0; --i) {
        mine[static_cast<std::size_t>(i)] = rules[i]->regularExpression().get();
    }
    reader->wait();
    delete reader;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        ASSERT_NE(mine[static_cast<std::size_t>(i)], nullptr);
        EXPECT_EQ(mine[static_cast<std::size_t>(i)], theirs[static_cast<std::size_t>(i)]);
        EXPECT_EQ(rules[i]->regularExpressionLiteralTail(), QStringLiteral("u%1").arg(i));
    }
    rules[0]->setAbbreviation("(\\d+)kg");
    EXPECT_EQ(rules[0]->regularExpressionLiteralTail(), QStringLiteral("kg"));
}

TEST(RuleMatchingTest, BackspaceMarkersAreCountedAndBounded) {
    RecordingRuleServices services;
    const QString one = QStringLiteral("{key:\u232B}");
    const struct {
        QString expansion;
        std::uint64_t count;
        std::uint64_t length;
    } cases[] = {
        {one + QStringLiteral("{key:2*\u232B}text"), 3, 16},
        {QStringLiteral("{key:0*\u232B}text"), 0, 0},
        {QStringLiteral("{key:-1*\u232B}text"), 0, 0},
        {QStringLiteral("{key:99999*\u232B}"), Abbreviation::maximumBackspaces, 13},
        {QStringLiteral("{key:x\u232B}"), 0, 0},
        {QStringLiteral("{key:tab}") + one, 0, 0},
        {QStringLiteral("text") + one, 0, 0},
        {one + one + one, 3, 21},
    };
    for (const auto& c : cases) {
        AbbreviationPtr r = rule("bs", c.expansion);
        EXPECT_EQ(r->backspacesBeforeExpansion(), c.count) << qPrintable(c.expansion);
        EXPECT_EQ(r->lengthOfBackspaceDescription(), c.length) << qPrintable(c.expansion);
    }
}

TEST(RuleMatchingTest, CaseCarriedOverToTheExpansion) {
    bool capsLock = false;
    RuleModelServices extra;
    extra.capsLockOn = [&capsLock] { return capsLock; };
    RecordingRuleServices services(extra);
    LWDefaults::userDefaults().setBoolForKey(false, QStringLiteral("ignoreCapsLock"));
    const struct {
        const char* expansion;
        int caseMeaning;
        const char* typed;
        bool capsLock;
        const char* result;
    } cases[] = {
        {"by the way", Abbreviation::CaseApply, "Btw", false, "By the way"},
        {"by the way", Abbreviation::CaseApply, "BTW", false, "BY THE WAY"},
        {"By the way", Abbreviation::CaseApply, "btw", false, "by the way"},
        {"by the way", Abbreviation::CaseApply, "btw", false, "by the way"},
        {"by the way", Abbreviation::CaseApply, "1Btw", false, "By the way"},
        {"by the way", Abbreviation::CaseIgnore, "BTW", false, "by the way"},
        {"by the way", Abbreviation::CaseMatch, "btw", true, "BY THE WAY"},
        {"stra\u00DFe [\u29E8:[tab]:\u29E9] done", Abbreviation::CaseIgnore, "x", true,
         "STRASSE [\u29E8:[tab]:\u29E9] DONE"},
    };
    for (const auto& c : cases) {
        capsLock = c.capsLock;
        AbbreviationPtr r = rule("btw", QString::fromUtf8(c.expansion), c.caseMeaning);
        EXPECT_EQ(r->expansionForPattern(QString::fromUtf8(c.typed)).string(),
                  QString::fromUtf8(c.result))
            << c.expansion << " / " << c.typed;
    }
    // The setting lets Caps Lock alone.
    LWDefaults::userDefaults().setBoolForKey(true, QStringLiteral("ignoreCapsLock"));
    capsLock = true;
    EXPECT_EQ(rule("btw", "by the way")->expansionForPattern(QStringLiteral("btw")).string(),
              QStringLiteral("by the way"));
    LWDefaults::userDefaults().setObjectForKey(QVariant(), QStringLiteral("ignoreCapsLock"));
}

TEST(RuleMatchingTest, ProtectedSectionsStayAsTheyAre) {
    const struct {
        const char* text;
        const char* upper;
    } cases[] = {
        {"abc", "ABC"},
        {"a[\u29E8:[tab]:\u29E9]b", "A[\u29E8:[tab]:\u29E9]B"},
        {"a[\u29E8:[x]:\u29E9]b[\u29E8:[y]:\u29E9]c", "A[\u29E8:[x]:\u29E9]B[\u29E8:[y]:\u29E9]C"},
        {"\u00DFa[\u29E8:[key#tab", "SSA[\u29E8:[KEY#TAB"},  // unclosed: the rest too
        {"", ""},
    };
    for (const auto& c : cases) {
        AttributedString text(QString::fromUtf8(c.text));
        Abbreviation::translateToUppercaseOutsideMarkers(text);
        EXPECT_EQ(text.string(), QString::fromUtf8(c.upper)) << c.text;
    }
}

TEST(RuleMatchingTest, PairConflicts) {
    RecordingRuleServices services;
    const struct {
        const char* own;
        bool ownWholeWord;
        const char* other;
        bool otherWholeWord;
        int caseMeaning;
        bool conflict;
    } cases[] = {
        {"ab", true, "abc", false, Abbreviation::CaseIgnore, false},
        {"ab", false, "abc", false, Abbreviation::CaseIgnore, true},
        {"ab", false, "xab", false, Abbreviation::CaseIgnore, false},
        {"ab", false, "x ab", false, Abbreviation::CaseIgnore, true},
        {"abc", false, "ab", true, Abbreviation::CaseIgnore, false},
        {"Ab", false, "abc", false, Abbreviation::CaseMatch, false},
        {"Ab", false, "Abc", false, Abbreviation::CaseMatch, true},
        {"ab", false, "cd", false, Abbreviation::CaseIgnore, false},
        {"ab", false, "ab", false, Abbreviation::CaseIgnore, true},
        {"ab", true, "ab-x", false, Abbreviation::CaseIgnore, true},
    };
    for (const auto& c : cases) {
        AbbreviationPtr own = rule(c.own, "e", c.caseMeaning, c.ownWholeWord);
        AbbreviationPtr other = rule(c.other, "e", c.caseMeaning, c.otherWholeWord);
        EXPECT_EQ(own->conflictsWith(*other), c.conflict) << c.own << " / " << c.other;
    }
    // A regular-expression rule never conflicts.
    auto set = makeSet("R");
    set->setRegExSet(true);
    AbbreviationPtr pattern = addRule(*set, "ab", "");
    EXPECT_FALSE(pattern->conflictsWith(*rule("ab")));
}

TEST(RuleMatchingTest, MatchedPatternComesFromTheTypingBuffer) {
    RuleModelServices extra;
    extra.typingBufferText = [] { return QStringLiteral("hello btw"); };
    extra.removeModifierStrings = [](const QString& text) { return text.toUpper(); };
    RecordingRuleServices services(extra);
    AbbreviationPtr r = rule("btw");
    ASSERT_TRUE(r->matchesPattern("hello btw"));
    EXPECT_EQ(r->matchedPattern(), QStringLiteral("BTW"));
    r->restoreLengthOfMatch(20);
    EXPECT_EQ(r->matchedPattern(), QString());
}

}  // namespace
