// The include functions through the marker parser, and the parameter
// parsing they share: counts in front of texts, parts cut at delimiters,
// regular-expression matches and the case of the first letter.
#include <gtest/gtest.h>

#include "expansion/ExpansionTestSupport.h"
#include "expansion/functions/IncludeFunctions.h"
#include "expansion/functions/IncludeParameters.h"

namespace expansion_test {
namespace {

class Functions : public ExpansionFixture {};

struct Case {
    const char16_t* marker;
    const char16_t* result;
};

TEST_F(Functions, TextFunctions) {
    const Case cases[] = {
        {u"{/Uppercase héllo}", u"HÉLLO"},
        {u"{/uppercase x}", u"X"},
        {u"{/Lowercase ÄBC}", u"äbc"},
        {u"{/Capital hello WORLD}", u"Hello World"},
        {u"{/IncUp1st 3 apples}", u"3 Apples"},
        {u"{/IncLo1st Hello}", u"hello"},
        {u"{/IncUpAll abc}", u"ABC"},
        {u"{/incupall x}", u"{/incupall x}"},  // these three only as written
        {u"{/Length äb}", u"2"},
        {u"{/Length 😀}", u"2"},  // UTF-16 units
        {u"{/Unicode 0x41 66;$43}", u"ABC"},
        {u"{/Unicode 0}", u""},
        {u"{/Unicode 0x110000,0x1F600}", u"😀"},
        {u"{/Left 10 abc}", u"abc"},
        {u"{/Left 3 abcdef}", u"abc"},
        {u"{/Left 3,abcdef,}", u"abc"},
        {u"{/Left 3|abcdef|}", u"abc"},
        {u"{/Left 0 abc}", u""},
        {u"{/Left abc}", u"abc"},
        {u"{/Left ٣ abcdef}", u"abc"},  // Arabic-Indic three
        {u"{/Right 2 abcdef}", u"ef"},
        {u"{/Mid 2 3 abcdef}", u"bcd"},
        {u"{/Mid 9 3 abc}", u""},
        {u"{/Mid 0 2 abc}", u"ab"},
        {u"{/Mid 2 0 abc}", u""},
        {u"{/Mid 2 abcdef}", u"abcdef"},
        {u"{/Repeat 3 ab}", u"ababab"},
        {u"{/Repeat 0 ab}", u""},
        {u"{/Repeat 1 ab}", u"ab"},
        {u"{/Repeat 2|ab|}", u"abab"},
        {u"{/Repeat 1048577 a}", u""},
        {u"{/Choose 2|red|green|blue|}", u"green"},
        {u"{/Choose 4|red|green|blue|}", u""},
        {u"{/Choose 0|red|green|blue|}", u""},
        {u"{/Choose e.n|red|green|blue|}", u"green"},
        {u"{/Choose 1|}", u""},
        {u"{/Count /o/foo boo}", u"4"},
        {u"{/Count /o}", u"0"},
        {u"{/Count /(/foo}", u"0"},  // invalid pattern
        {u"{/List [0-9]+|, |a1b22c333|}", u"1, 22, 333"},
        {u"{/List [0-9]+|\\n|a1b22|}", u"1\n22"},
        {u"{/List x|,|abc|}", u""},
        {u"{/Index 2|[0-9]+|a1b22c333|}", u"22"},
        {u"{/Index 4|[0-9]+|a1b22c333|}", u""},
        {u"{/Index 0|[0-9]+|a1b22c333|}", u""},
        {u"{/Index 2|[0-9]+|}", u""},
        {u"{/Any [0-9]+|abc|}", u""},
        {u"{/Any [0-9]+|a7b|}", u"7"},
        {u"{/Case |b|a|first|b|second|other|}", u"second"},
        {u"{/Case |z|a|first|other|}", u"other"},
        {u"{/Case |z|a|first|}", u""},
        {u"{/Case |a|a|}", u""},
        {u"{/Case |\\t|\\t|tab\\\\n|}", u"tab\\n"},
        {u"{/Replace /a/b/banana}", u"bbnbnb"},
        {u"{/Replace /a//banana}", u"bnn"},
        {u"{/Replace /a/b//x/y}", u"x/y"},
        {u"{/Replace /a/b/n/m/banana/}", u"bbmbmb"},
        {u"{/Replace   }", u"  "},
        {u"{/Regex /o+/0/foo boo}", u"f0 b0"},
        {u"{/Regex /(o+)/<$1>/foo}", u"f<oo>"},
        {u"{/Regex /(/x/foo}", u"foo"},  // invalid pattern: unchanged
        {u"{/Extract /[/]//x[abc]y}", u"abc"},
        {u"{/Extract /:/a:b}", u"a"},
        {u"{/EncodeHTML <a href=\"x\">}", u"&lt;a href=&quot;x&quot;&gt;"},
        {u"{/EncodeHTML Tom & Jerry's}", u"Tom &amp; Jerry&#39;s"},
        {u"{/DecodeHTML <b>bold</b> &amp; more}", u"bold & more"},
        {u"{/Sort b\nA\n\n10\n9}", u"9\n10\nA\nb"},
        {u"{/Sort b\rA}", u"A\nb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evaluate(QString::fromUtf16(c.marker)), QString::fromUtf16(c.result))
            << QString::fromUtf16(c.marker).toStdString();
    }
}

TEST_F(Functions, MarkersInParametersAreEvaluatedOnceAndResultsNotAgain) {
    ExpansionContext::setContextObjectForKey(QStringLiteral("world"), QStringLiteral("who"));
    ExpansionContext::setContextObjectForKey(QStringLiteral("{{who}}"), QStringLiteral("raw"));
    EXPECT_EQ(evaluate(QStringLiteral("{/Uppercase hello {{who}}}")), QStringLiteral("HELLO WORLD"));
    EXPECT_EQ(evaluate(QStringLiteral("{/Uppercase {{raw}}}")), QStringLiteral("{{WHO}}"));
    EXPECT_EQ(evaluate(QStringLiteral("{/Left {{#1+1}} abc}")), QStringLiteral("ab"));
    EXPECT_EQ(evaluate(QStringLiteral("{/Repeat 2 {/Uppercase a}}")), QStringLiteral("AA"));
}

TEST_F(Functions, FormattingIsKept) {
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    ExpansionText text;
    text.append(QStringLiteral("{/Uppercase "));
    text.append(QStringLiteral("ab"), bold);
    text.append(QStringLiteral("cd}"));
    ExpansionProcessor processor(plainRule(QString()), QStringLiteral("xab"), referenceMoment());
    processor.parseExpansion(text, {}, nullptr, true);
    ASSERT_EQ(text.string(), QStringLiteral("ABCD"));
    EXPECT_EQ(text.formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(text.formatAt(1).fontWeight(), QFont::Bold);
    EXPECT_NE(text.formatAt(2).fontWeight(), QFont::Bold);
}

TEST_F(Functions, RepeatCapsHoldWhenNested) {
    // Each level alone stays under the per-call count, together they would
    // make a billion characters: the total per expansion is capped.
    const QString nested = QStringLiteral("{/Repeat 1000 {/Repeat 1000 {/Repeat 1000 x}}}");
    EXPECT_EQ(evaluate(nested), QString());
    EXPECT_EQ(evaluate(QStringLiteral("{/Repeat 1000 {/Repeat 1000 x}}")).size(), 1'000'000);
    // Siblings share the budget of one expansion.
    EXPECT_EQ(evaluate(QStringLiteral("{/Repeat 1000000 x}{/Repeat 1000000 y}")).size(), 1'000'000);
}

TEST_F(Functions, DeeplyNestedFunctionsStayBounded) {
    for (const char* name : {"/Uppercase", "/Repeat 2", "/Left 3", "/Replace /a/b/"}) {
        QString text;
        for (int k = 0; k < 2000; ++k) {
            text += QStringLiteral("{%1 ").arg(QString::fromLatin1(name));
        }
        text += QStringLiteral("a");
        text += QString(2000, QLatin1Char('}'));
        const QString result = evaluate(text);  // must not exhaust the stack
        EXPECT_LT(result.size(), text.size() + IncludeFunctions::maximumRepeatedUnits) << name;
    }
}

TEST_F(Functions, RandomChoicesPickAnOption) {
    for (int k = 0; k < 20; ++k) {
        const QString chosen = evaluate(QStringLiteral("{/Choose *|red|green|blue|}"));
        EXPECT_TRUE(chosen == "red" || chosen == "green" || chosen == "blue") << chosen.toStdString();
        const QString match = evaluate(QStringLiteral("{/Any [0-9]|a1b2c3|}"));
        EXPECT_TRUE(match == "1" || match == "2" || match == "3") << match.toStdString();
    }
}

TEST(IncludeParameters, NumberPrefixes) {
    using IncludeParameters::numberPrefixForString;
    using IncludeParameters::numberPrefixValue;
    EXPECT_EQ(numberPrefixForString(QStringLiteral("5 apples"), true), QStringLiteral("5 "));
    EXPECT_EQ(numberPrefixForString(QStringLiteral("5apples"), true), QStringLiteral("5"));
    EXPECT_EQ(numberPrefixForString(QStringLiteral("apples"), true), QString());
    EXPECT_EQ(numberPrefixForString(QStringLiteral("12,"), true), QStringLiteral("12,"));
    EXPECT_EQ(numberPrefixForString(QStringLiteral("12, x"), false), QStringLiteral("12"));
    EXPECT_EQ(numberPrefixForString(QString::fromUtf16(u"٣٤|x"), true), QString::fromUtf16(u"٣٤|"));
    EXPECT_EQ(numberPrefixValue(QString::fromUtf16(u"٣٤|")), 34u);
    EXPECT_EQ(numberPrefixValue(QStringLiteral("99999999999999999999999")), UINT64_MAX);

    ExpansionText text(QStringLiteral("hello|"));
    IncludeParameters::deletePrefixFromText(QStringLiteral("3|"), text);
    EXPECT_EQ(text.string(), QStringLiteral("hello"));
    ExpansionText digitsOnly(QStringLiteral("hello3"));
    IncludeParameters::deletePrefixFromText(QStringLiteral("3"), digitsOnly);
    EXPECT_EQ(digitsOnly.string(), QStringLiteral("hello3"));
}

TEST(IncludeParameters, Splitting) {
    using IncludeParameters::splitIntoParts;
    EXPECT_EQ(splitIntoParts(QStringLiteral("a,b,c,"), 999999, false), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(splitIntoParts(QStringLiteral("a,b,c,"), 1, false), (QStringList{"a", "b,c"}));
    EXPECT_EQ(splitIntoParts(QStringLiteral("a|b|c|d|"), 2, false), (QStringList{"a", "b", "c|d"}));
    EXPECT_EQ(splitIntoParts(QStringLiteral("/x/y/z"), 1, true), (QStringList{"x", "y/z"}));
    EXPECT_EQ(splitIntoParts(QStringLiteral("|a|b|"), 999999, false), (QStringList{"a", "b"}));
    EXPECT_EQ(splitIntoParts(QStringLiteral("  "), 1, true), QStringList());

    const auto strings = [](const QList<ExpansionText>& parts) {
        QStringList list;
        for (const ExpansionText& part : parts) {
            list.append(part.string());
        }
        return list;
    };
    using IncludeParameters::splitIntoAttributedPartsUsingDelimiter;
    EXPECT_EQ(strings(splitIntoAttributedPartsUsingDelimiter(ExpansionText(QStringLiteral(" |a|b||c| ")))),
              (QStringList{"a", "b", "", "c"}));
    EXPECT_EQ(strings(splitIntoAttributedPartsUsingDelimiter(ExpansionText(QStringLiteral("|")))),
              QStringList());
    EXPECT_EQ(strings(IncludeParameters::splitIntoAttributedParts(ExpansionText(QStringLiteral("a,b,c,")),
                                                                  1, false)),
              (QStringList{"a", "b,c"}));
}

TEST(IncludeParameters, MatchesAndFirstLetters) {
    using IncludeParameters::matchesOfRegex;
    EXPECT_EQ(matchesOfRegex(QStringLiteral("o"), QStringLiteral("foo")), (QStringList{"o", "o"}));
    EXPECT_EQ(matchesOfRegex(QStringLiteral("x*"), QStringLiteral("abc")), QStringList());
    EXPECT_EQ(matchesOfRegex(QStringLiteral("\\bab"), QStringLiteral("ab cab ab")), (QStringList{"ab", "ab"}));
    EXPECT_EQ(matchesOfRegex(QStringLiteral("("), QStringLiteral("abc")), QStringList());

    const struct {
        const char16_t* text;
        bool upper;
        const char16_t* result;
    } cases[] = {
        {u"123 abc", true, u"123 Abc"}, {u"Hello", false, u"hello"}, {u"hello", false, u"hello"},
        {u"ßa", true, u"SSa"},          {u"", true, u""},            {u"123", true, u"123"},
    };
    for (const auto& c : cases) {
        ExpansionText text(QString::fromUtf16(c.text));
        IncludeParameters::changeCaseOfFirstLetterIn(text, c.upper);
        EXPECT_EQ(text.string(), QString::fromUtf16(c.result));
    }
}

}  // namespace
}  // namespace expansion_test
