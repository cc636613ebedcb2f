#include <gtest/gtest.h>

#include "assistants/MarkerSyntax.h"

namespace {

using namespace MarkerSyntax;

Choice titled(const QString& title, std::optional<QString> result = std::nullopt) {
    return Choice{title, std::move(result), false};
}
const Choice freeText{std::nullopt, std::nullopt, true};

TEST(MarkerSyntaxTest, ChoiceListsParse) {
    struct Case {
        QString text;
        ChoiceList expected;
    };
    const Case cases[] = {
        {"Yes:1|No:0|...", {titled("Yes", "1"), titled("No", "0"), freeText}},
        {" \"a|b\":x | c", {titled("a|b", "x "), titled("c")}},
        {u"a|\u2026"_qs, {titled("a"), freeText}},
        {u"a|\u2026|b"_qs, {titled("a"), titled(u"\u2026"_qs), titled("b")}},
        {"", {}},
        {"{x|y}|z", {titled("{x|y}"), titled("z")}},
        {"{.|a", {titled("{."), titled("a")}},       // an escaped brace does not nest
        {":orphan|b", {titled("b")}},                // an empty title drops its result
        {"  many     blanks\tin\ntitle ", {titled("many blanks in title")}},
        {"'it''s':v", {titled("it''s", "v")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choicesFromString(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(MarkerSyntaxTest, ItemReaderAtTheEdges) {
    qsizetype i = 1;
    EXPECT_EQ(itemStringStartingAt(i, u':', "a\""), QString());
    EXPECT_EQ(i, 2) << "an opening quote at the very end is passed over";
    i = 5;
    EXPECT_EQ(itemStringStartingAt(i, u':', "abc"), QString());
    EXPECT_EQ(i, 5);
    i = 0;
    EXPECT_EQ(itemStringStartingAt(i, u':', "\"unclosed|x"), "unclosed|x");
    EXPECT_EQ(i, 11);
    i = 0;
    EXPECT_EQ(itemStringStartingAt(i, u':', "..."), freeTextToken);
}

TEST(MarkerSyntaxTest, QuotingAndWritingChoices) {
    EXPECT_EQ(quotedString("a|b", ":"), "\"a|b\"");
    EXPECT_EQ(quotedString("\"x", ":"), "\"\"x\"");
    EXPECT_EQ(quotedString("{a|b}", "|"), "{a|b}");
    EXPECT_EQ(quotedString("", ":"), "\"\"");
    EXPECT_EQ(quotedString("...", "|"), "\"...\"");
    EXPECT_EQ(quotedString("a\"|b", ":"), "'a\"|b'") << "the first pair whose closing quote is not followed by | or :";
    EXPECT_EQ(quotedString("plain", ":"), "plain");

    const QString texts[] = {"Yes:1|No:0|...", "a|b:x", "\"q\"|r", "{x|y}:1|z", "one"};
    for (const QString& text : texts) {
        const ChoiceList parsed = choicesFromString(text);
        EXPECT_EQ(choicesFromString(stringFromChoices(parsed)), parsed) << text.toStdString();
    }
    EXPECT_EQ(stringFromChoices({titled("red"), titled("a:b"), titled("c", "d|e"), freeText}),
              u"red|\"a:b\"|c:\"d|e\"|\u2026"_qs);
}

TEST(MarkerSyntaxTest, DefaultValuesWrapAndExtract) {
    struct Case {
        QString value;
        QString wrapped;
    };
    const Case cases[] = {
        {"plain", "<plain>"},
        {"a<b", "<\"a<b\">"},
        {"ends\"", "<\"ends\"\">"},
        {"", "<>"},
        {"<\"x", "<'<\"x'>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrappedDefaultValue(c.value), c.wrapped) << c.value.toStdString();
        const auto split = extractDefaultValueFromString("Label " + c.wrapped);
        ASSERT_TRUE(split) << c.value.toStdString();
        EXPECT_EQ(split->first, "Label ");
        EXPECT_EQ(split->second, c.value);
    }
    EXPECT_FALSE(extractDefaultValueFromString("no default"));
    EXPECT_FALSE(extractDefaultValueFromString(">"));
    EXPECT_FALSE(extractDefaultValueFromString("x>"));
}

TEST(MarkerSyntaxTest, BracesBalanceNestAndEscape) {
    EXPECT_TRUE(bracesOKInString("}{"));
    EXPECT_TRUE(bracesOKInString("{.}"));
    EXPECT_TRUE(bracesOKInString(""));
    EXPECT_FALSE(bracesOKInString("{"));
    EXPECT_TRUE(bracesOKInString("{a{b}c}"));

    EXPECT_EQ(stringWithoutNestedBraces("a{b{c}d}e{f}"), "a{}e{}");
    EXPECT_EQ(stringWithoutNestedBraces("}x{"), "}x{");
    EXPECT_EQ(stringWithoutNestedBraces("a{open"), "a{open");
    EXPECT_EQ(stringWithoutNestedBraces("{.a|b.}"), "{.a|b.}");

    EXPECT_EQ(escapedBraces("{/Shell\necho}"), "{./Shell\necho.}");
    EXPECT_TRUE(bracesOKInString(escapedBraces("}}{ {{")));
    EXPECT_EQ(stringWithoutNestedBraces(escapedBraces("{a|b}")), escapedBraces("{a|b}"))
        << "escaped braces hide nothing";
}

}  // namespace
