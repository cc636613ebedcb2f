#include <gtest/gtest.h>

#include <random>

#include "RulesTestSupport.h"
#include "foundation/text/TextCase.h"
#include "model/RuleMatchIndex.h"

namespace {

using namespace rules_test;

// What the index must answer: the loop over every rule with the same matcher.
AbbreviationPtr loopFind(const QList<AbbreviationPtr>& literal, const QList<AbbreviationPtr>& regex,
                         const QString& typed) {
    const QString upper = TextCase::upperCased(typed);
    for (const int width : {3, 2, 1}) {
        if (upper.size() < width) {
            continue;
        }
        const std::uint64_t hash = width == 3   ? Abbreviation::suffix3HashOfString(upper)
                                   : width == 2 ? Abbreviation::suffix2HashOfString(upper)
                                                : Abbreviation::suffix1HashOfString(upper);
        AbbreviationPtr best;
        std::uint64_t bestLength = 0;
        for (const AbbreviationPtr& r : literal) {
            if (r->suffixHash() == hash && r->matchesPattern(typed) && r->lengthOfMatch() > bestLength) {
                best = r;
                bestLength = r->lengthOfMatch();
            }
        }
        if (best) {
            return best;
        }
    }
    for (const AbbreviationPtr& r : regex) {
        if (r->regExMatchesPattern(typed)) {
            return r;
        }
    }
    return nullptr;
}

TEST(MatchIndexTest, AnswersAsTheLoopOverEveryRule) {
    RecordingRuleServices services;
    auto literalSet = makeSet("Literal");
    auto regexSet = makeSet("Regex");
    regexSet->setRegExSet(true);
    std::mt19937 random(39);
    const QString alphabet = QStringLiteral("abcK\u00DF .");
    const auto text = [&](int minimum, int maximum) {
        std::uniform_int_distribution<int> length(minimum, maximum);
        std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
        QString made;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            made.append(alphabet[pick(random)]);
        }
        return made;
    };
    QList<AbbreviationPtr> literal;
    for (int i = 0; i < 300; ++i) {
        AbbreviationPtr r = rule(text(1, 4), "x", static_cast<int>(random() % 3));
        literal.append(r);
    }
    QList<AbbreviationPtr> regex;
    const QStringList patterns = {"(\\d+)kg", "a+b",     "(?i)k",  "c\\.", "[ab]c",  "x|ab",
                                  "\\bba",    "K\\s?a", "(a+)+c", "\u00DF", "b{2}", "abc"};
    for (const QString& pattern : patterns) {
        AbbreviationPtr r = addRule(*regexSet, pattern, "");
        r->setCaseMeaning(random() % 2 == 0 ? Abbreviation::CaseMatch : Abbreviation::CaseIgnore);
        regex.append(r);
    }
    const auto index = RuleMatchIndex::build(literal, regex);
    EXPECT_EQ(index->literalCount(), 300);
    EXPECT_EQ(index->regexCount(), patterns.size());
    int found = 0;
    for (int i = 0; i < 3000; ++i) {
        QString typed = text(0, 10);
        if (i % 7 == 0) {
            typed += QStringLiteral("12kg");
        } else if (i % 11 == 0) {
            typed += QChar(0x212A);  // the Kelvin sign matches k without case
        }
        const AbbreviationPtr expected = loopFind(literal, regex, typed);
        const std::uint64_t expectedLength = expected ? expected->lengthOfMatch() : 0;
        const AbbreviationPtr answer = index->find(typed);
        ASSERT_EQ(answer, expected) << qPrintable(typed);
        if (answer) {
            EXPECT_EQ(answer->lengthOfMatch(), expectedLength);
            ++found;
        }
    }
    EXPECT_GT(found, 100);
}

}  // namespace
