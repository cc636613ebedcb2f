#include "lang/QuillmateLangTextFunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "lang/QuillmateLangTextFunctionsRegex.h"

namespace quillmate::internal {
namespace {

struct Case {
    std::string argument;
    std::string expected;
};

// Parts evaluate to themselves here; the node tests evaluate real markers.
std::string as_written(std::string_view part) {
    return std::string(part);
}

// ---- Whole-text transforms ----------------------------------------------------------

TEST(LangTextFunctions, EncodeHtml) {
    for (const Case& c : std::initializer_list<Case>{
             {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
             {"&lt;", "&amp;lt;"},
             {"it's > 1", "it&apos;s &gt; 1"},
             {"plain \u00e9", "plain \u00e9"},
             {"", ""},
         }) {
        EXPECT_EQ(encode_html_text(c.argument), c.expected) << c.argument;
    }
}

TEST(LangTextFunctions, LengthCountsCodePoints) {
    for (const Case& c : std::initializer_list<Case>{
             {"", "0"},
             {"\u00e4", "1"},
             {"a\u0308", "2"},
             {"\U0001F600", "1"},
             {"ab\xff\xfe", "4"},
             {"\xe2\x82", "1"},
         }) {
        EXPECT_EQ(code_point_count_text(c.argument), c.expected) << c.argument;
    }
}

TEST(LangTextFunctions, UnicodeFromNumberList) {
    for (const Case& c : std::initializer_list<Case>{
             {"65 0x42, $43;0104/68", "ABCDD"},
             {" 65 ", "A"},
             {"65\n", "A"},
             {"0x110000", "\uFFFD"},
             {"55296", "\uFFFD"},
             {"$1F600", "\U0001F600"},
             {"0", std::string(1, '\0')},
             {"09", std::string(1, '\0')},
             {"65 x", "65 x"},
             {"0X41", "0X41"},
             {"65\t66", "65\t66"},
             {"65,,,66", "AB"},
             {"", ""},
             {"4294967296", ""},
             {"\t65", ""},
             {"65 4294967296 66", "AB"},
         }) {
        EXPECT_EQ(unicode_from_number_list(c.argument), c.expected) << c.argument;
    }
}

TEST(LangTextFunctions, SortLinesCaselessly) {
    for (const Case& c : std::initializer_list<Case>{
             {"pear\nApple\nbanana\n\napple", "Apple\napple\nbanana\npear"},
             {"apple\nApple", "apple\nApple"},
             {"b\r\na\r\n", "a\nb"},
             {"\u00e9\ne\nf", "e\n\u00e9\nf"},
             {"", ""},
             {"\n\n", ""},
         }) {
        EXPECT_EQ(sort_lines_caselessly(c.argument), c.expected) << c.argument;
    }
}

// ---- Substrings and repetition ----------------------------------------------------

TEST(LangTextFunctions, LeftAndRight) {
    struct Cut {
        std::string argument;
        bool is_left;
        std::string expected;
    };
    for (const Cut& c : std::initializer_list<Cut>{
             {"3 abcdef", true, "abc"},
             {"3 abcdef", false, "def"},
             {"10 abc", true, "abc"},
             {"10 abc", false, "abc"},
             {"0 abc", true, ""},
             {"0 abc", false, ""},
             {"2 \u00e4\u00f6\u00fc", true, "\u00e4\u00f6"},
             {"2 a\u0308o\u0308", true, "a\u0308"},
             {"3,abcdef", true, "abc"},
             {"3|abcdef|", true, "abc"},
             {"3|abc d|", true, "abc"},
             {"3 abc ", false, "abc"},
             {"3 |abc|", true, "|ab"},
             {" 3 abcdef", true, "abc"},
             {"\n3 abcdef", false, "def"},
             {"007 abc", true, "abc"},
             {"3\u2192abcdef\u2192", true, "abc"},
             {"99999999999999999999 abc", true, ""},
             // No syntax: the argument comes back.
             {"3abc def", true, "3abc def"},
             {"-3 abc", true, "-3 abc"},
             {"3", true, "3"},
             {"x abc", false, "x abc"},
             {"3\u0663 abc", true, "3\u0663 abc"},
             {"\xff 3 abc", true, "\xff 3 abc"},
         }) {
        EXPECT_EQ(left_right_text(c.argument, c.is_left), c.expected)
            << c.argument << (c.is_left ? " left" : " right");
    }
}

TEST(LangTextFunctions, Mid) {
    for (const Case& c : std::initializer_list<Case>{
             {"2 3 abcdef", "bcd"},
             {"2,3,abcdef", "bcd"},
             {"2 0 abcdef", "bcdef"},
             {"0 2 abcdef", "ab"},
             {"5 9 abcdef", "ef"},
             {"6 1 abcdef", "f"},
             {"7 2 abcdef", ""},
             {"8 2 abcdef", ""},
             {"1|2|\u00e4\u00f6\u00fc|", "\u00e4\u00f6"},
             {"2,3 abcdef", "2,3 abcdef"},
             {"2 abcdef", "2 abcdef"},
             {"2 x abcdef", "2 x abcdef"},
         }) {
        EXPECT_EQ(mid_text(c.argument), c.expected) << c.argument;
    }
}

TEST(LangTextFunctions, Repeat) {
    for (const Case& c : std::initializer_list<Case>{
             {"3 ab", "ababab"},
             {"3|a b|", "a ba ba b"},
             {"2 \u00e9", "\u00e9\u00e9"},
             {"0 ab", ""},
             {"3 ", ""},
             {"x abc", ""},
             {"-2 abc", ""},
             {"99999999999999999999 ab", ""},
         }) {
        EXPECT_EQ(repeat_text(c.argument, kMaxTextFunctionOutput), c.expected) << c.argument;
    }
}

// Long results are built by copying blocks: every count, odd or even, small
// or large, gives exactly the text repeated that many times, also right up
// to the limit.
TEST(LangTextFunctions, RepeatGivesEveryCountExactly) {
    struct CountCase {
        std::uint64_t count;
        std::string text;
        std::size_t limit;
    };
    for (const CountCase& c : std::initializer_list<CountCase>{
             {0, "ab", kMaxTextFunctionOutput},
             {1, "ab", kMaxTextFunctionOutput},
             {2, "x", kMaxTextFunctionOutput},
             {7, "abc", kMaxTextFunctionOutput},
             {1024, "xy", kMaxTextFunctionOutput},
             {51201, "xy", kMaxTextFunctionOutput},
             {333, "e\u0301\U0001F600", kMaxTextFunctionOutput},
             {4097, "abc", 4097 * 3},  // exactly the limit
         }) {
        std::string expected;
        for (std::uint64_t i = 0; i < c.count; ++i)
            expected += c.text;
        const std::string argument = std::to_string(c.count) + " " + c.text;
        EXPECT_EQ(repeat_text(argument, c.limit), expected) << argument;
    }
    EXPECT_EQ(repeat_text("4097 abc", 4097 * 3 - 1), "");
}

// A count that would build more than the limit gives empty text instead of
// exhausting memory.
TEST(LangTextFunctions, RepeatRefusesResultsBeyondTheLimit) {
    EXPECT_EQ(repeat_text("4 abc", 12), "abcabcabcabc");
    EXPECT_EQ(repeat_text("5 abc", 12), "");
    EXPECT_EQ(repeat_text("18446744073709551615 abc", kMaxTextFunctionOutput), "");
    EXPECT_EQ(repeat_text("6148914691236517206 abc", kMaxTextFunctionOutput), "");
}

// ---- Functions with a leading delimiter --------------------------------------------

TEST(LangTextFunctions, TextAfterDoubleDelimiter) {
    for (const Case& c : std::initializer_list<Case>{
             {"||text", "text"},
             {"||text|", "text"},
             {"|||text", "text"},
             {"|||text|", "text"},
             {"||", ""},
             {"|||", ""},
             {"||||", ""},
             {"||a|b", "a|b"},
             {"\u00a7\u00a7x\u00a7", "x"},
         }) {
        const std::string_view d = c.argument.starts_with("|") ? "|" : "\u00a7";
        EXPECT_EQ(text_after_double_delimiter(c.argument, d), c.expected) << c.argument;
    }
}

TEST(LangTextFunctions, Case) {
    const std::string answers = "|yes|Glad to hear|no|Sorry|Other answer";
    for (const Case& c : std::initializer_list<Case>{
             {"|yes" + answers, "Glad to hear"},
             {"|no" + answers, "Sorry"},
             {"|maybe" + answers, "Other answer"},
             {"|maybe" + answers + "|", "Other answer"},
             {"|b|a|1|b|2|", "2"},
             {"|c|a|1|b|2|", ""},
             {"|a|a||b|2|other", "other"},
             {"|a|a|1|a|2|", "1"},
             {"|a||1|x", ""},
             {"||a|1|", ""},
             {"|a", ""},
             {"", ""},
             {"   ", ""},
             {" ,b,a,1,b,2,", "2"},
             {"\u2192b\u2192b\u2192\u00fc\u2192", "\u00fc"},
             {"|{/Uppercase b|x}|{/Uppercase b|x}|nested|", "nested"},
         }) {
        EXPECT_EQ(case_function(c.argument, as_written), c.expected) << c.argument;
    }
}

// Only the value and the chosen branch are evaluated.
TEST(LangTextFunctions, CaseEvaluatesOnlyWhatItChooses) {
    std::vector<std::string> evaluated;
    const TextPartEvaluator recording = [&](std::string_view part) {
        evaluated.emplace_back(part);
        return std::string(part);
    };
    EXPECT_EQ(case_function("|b|a|first|b|second|default", recording), "second");
    EXPECT_EQ(evaluated, (std::vector<std::string>{"b", "second"}));
    evaluated.clear();
    EXPECT_EQ(case_function("|a||1|x", recording), "");
    EXPECT_TRUE(evaluated.empty());
}

TEST(LangTextFunctions, Replace) {
    for (const Case& c : std::initializer_list<Case>{
             {"|a|b|c|d||abcabc|", "bbdbbd"},
             {"|x|||axbx|", "ab"},
             {"|a|b|abc", ""},
             {"||abc|", "abc"},
             {"|aa|a||aaaa|", "aa"},
             {"|a|b||", ""},
             {"|a|a||aaa|", "aaa"},
             {"|||abc|", "abc"},
             {"|\u00e4|ae||B\u00e4r|", "Baer"},
             {"", ""},
         }) {
        EXPECT_EQ(replace_function(c.argument, as_written, kMaxTextFunctionOutput), c.expected)
            << c.argument;
    }
}

// Each pair could double the text; the limit stops the growth.
TEST(LangTextFunctions, ReplaceRefusesGrowthBeyondTheLimit) {
    EXPECT_EQ(replace_function("|a|aaaa||aaaa|", as_written, 10), "aaaa");
    EXPECT_EQ(replace_function("|a|aa||aaaa|", as_written, 10), "aaaaaaaa");
    std::string doubling = "|";
    for (int i = 0; i < 64; ++i)
        doubling += "a|aa|";
    doubling += "|a|";
    const std::string result = replace_function(doubling, as_written, 1000);
    EXPECT_LE(result.size(), 1000u);
    EXPECT_GE(result.size(), 500u);
}

TEST(LangTextFunctions, Extract) {
    for (const Case& c : std::initializer_list<Case>{
             {"|<b>|</b>||Some <b>bold</b> text|", "bold"},
             {"|: ||Name: John|", "John"},
             {"|<i>||no tags|", "no tags"},
             {"|[|]||[a] and [b]|", "a"},
             {"|x|[|]||[a]|", "a"},
             {"|a||b||text|", "text"},
             {"||text|", "text"},
             {"|a|b|text", ""},
             {"|(|)||f(x) = (y)|", "x"},
             {"|=|;||a=1;b=2;|", "1"},
             {"|\u00fc||gr\u00fc\u00dfe|", "\u00dfe"},
         }) {
        EXPECT_EQ(extract_function(c.argument, as_written), c.expected) << c.argument;
    }
}

// ---- Regular expressions ------------------------------------------------------------

TEST(LangTextFunctions, Regex) {
    for (const Case& c : std::initializer_list<Case>{
             {R"(|(\w+) (\w+)|$2 $1||hello world|)", "world hello"},
             {"|a|b|b|c||aaa|", "ccc"},
             {"|[0-9]+|#||a1b22c|", "a#b#c"},
             {"|(?i)X|y||xX|", "yy"},
             {"|x||abc|", "abc"},
             {"|b||abc|", "ac"},
             {"|a|b|abc", ""},
             {"||b||abc|", ""},
             {"|(|x||abc|", "abc"},
             {"|a|$9||abc|", "abc"},
             {"|a||b|x||aabb|", "xx"},
             {"|\u00e4|ae||B\u00e4r|", "Baer"},
             {R"(|\d|\$||a1|)", "a$"},
             {"|.|-||\U0001F600x|", "--"},
             {"|^|> ||line|", "> line"},
             {"", ""},
         }) {
        EXPECT_EQ(regex_function(c.argument, as_written, kRegexTimeLimit, kMaxTextFunctionOutput),
                  c.expected)
            << c.argument;
    }
}

TEST(LangTextFunctions, Count) {
    for (const Case& c : std::initializer_list<Case>{
             {"|a|banana|", "3"},
             {"|a|banana", "3"},
             {"|an|banana|", "2"},
             {"|x|", "0"},
             {"|", "0"},
             {"", "0"},
             {"||banana|", "0"},
             {"|(|x|", "0"},
             {"|x*|ab|", "3"},
             {"|a|b|a|", "1"},
             {" ,\\w+,one two three,", "3"},
         }) {
        EXPECT_EQ(count_function(c.argument, as_written, kRegexTimeLimit), c.expected)
            << c.argument;
    }
}

TEST(LangTextFunctions, Choose) {
    for (const Case& c : std::initializer_list<Case>{
             {"2|red|green|blue|", "green"},
             {"0|red|green|blue|", ""},
             {"4|red|green|blue|", ""},
             {"-1|red|green|blue|", ""},
             {"-0|red|green|blue|", ""},
             {"02|red|green|blue|", "green"},
             {"^b|red|green|blue|", "blue"},
             {"e|red|green|blue|", "red"},
             {"x|red|green|", ""},
             {"2|a||b|", "b"},
             {"|a|b|", ""},
             {"2|red|green|blue", "d|gr"},
             {"*|", ""},
             {"(|a|b|", ""},
             {" 1|a|b|", "a"},
             {"1|{/Uppercase a|b}|c|", "{/Uppercase a|b}"},
             {"2\u2192\u00e4\u2192\u00f6\u2192", "\u00f6"},
             // Numbers that are not whole give empty text instead of an error.
             {"1.5|a|b|", ""},
             {"1e3|a|b|", ""},
             {"inf|a|b|", ""},
             {"nan|a|b|", ""},
             {"-1.5|a|b|", ""},
             {"99999999999999999999|a|b|", ""},
         }) {
        EXPECT_EQ(choose_function(c.argument, as_written, kRegexTimeLimit), c.expected)
            << c.argument;
    }
}

TEST(LangTextFunctions, ChooseAtRandom) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(choose_function("*|red|green|blue|", as_written, kRegexTimeLimit));
    EXPECT_EQ(seen, (std::set<std::string>{"red", "green", "blue"}));
}

TEST(LangTextFunctions, IndexAnyAndList) {
    for (const Case& c : std::initializer_list<Case>{
             {"|2|[0-9]+|a1b22c333|", "22"},
             {"2|[0-9]+|a1b22c333|", "22"},
             {"|4|[0-9]+|a1b22c333|", ""},
             {"|0|a|aaa|", ""},
             {"|x|a|aaa|", ""},
             {"|02|a|aaa|", "a"},
             {"||a|aaa|", ""},
             {"|-1|a|aaa|", ""},
             {"|99999999999999999999|a|aaa|", ""},
             {"|1|(|aaa|", ""},
             {"|1|a|", ""},
         }) {
        EXPECT_EQ(index_function(c.argument, as_written, kRegexTimeLimit), c.expected)
            << c.argument;
    }
    EXPECT_EQ(any_function("|[aeiou]|banana|", as_written, kRegexTimeLimit), "a");
    EXPECT_EQ(any_function("|x|banana|", as_written, kRegexTimeLimit), "");
    EXPECT_EQ(any_function("|x|", as_written, kRegexTimeLimit), "");
    for (const Case& c : std::initializer_list<Case>{
             {"|[0-9]+|, |a1b22c333|", "1, 22, 333"},
             {"|[0-9]+|-|abc|", ""},
             {"|[a-z]+| |one Two three|", "one wo three"},
             {"|[0-9]+||a1b2|", ""},
             {"|x*|,|ab|", ",,"},
         }) {
        EXPECT_EQ(list_function(c.argument, as_written, kRegexTimeLimit, kMaxTextFunctionOutput),
                  c.expected)
            << c.argument;
    }
}

TEST(LangTextFunctions, ListRefusesResultsBeyondTheLimit) {
    const std::string text = "|x*|" + std::string(100, '-') + "|" + std::string(100, 'a') + "|";
    EXPECT_EQ(list_function(text, as_written, kRegexTimeLimit, 1000), "");
    EXPECT_EQ(list_function("|x*|--|ab|", as_written, kRegexTimeLimit, 1000), "----");
}

// A pattern with catastrophic backtracking runs into the time limit, and
// every function gives its failure result instead of stalling.
TEST(LangTextFunctions, PatternsThatTimeOutGiveTheFailureResult) {
    constexpr std::int32_t kShortLimit = 1;
    const std::string slow = "(a+)+$";
    const std::string subject = std::string(64, 'a') + "!";
    EXPECT_EQ(count_function("|" + slow + "|" + subject + "|", as_written, kShortLimit), "0");
    EXPECT_EQ(regex_function("|" + slow + "|x||" + subject + "|", as_written, kShortLimit,
                             kMaxTextFunctionOutput),
              subject);
    EXPECT_EQ(regex_function("|" + slow + "|x|!|?||" + subject + "|", as_written, kShortLimit,
                             kMaxTextFunctionOutput),
              std::string(64, 'a') + "?");
    EXPECT_EQ(choose_function(slow + "|" + subject + "|b|", as_written, kShortLimit), "");
    EXPECT_EQ(index_function("|1|" + slow + "|" + subject + "|", as_written, kShortLimit), "");
    EXPECT_EQ(any_function("|" + slow + "|" + subject + "|", as_written, kShortLimit), "");
    EXPECT_EQ(list_function("|" + slow + "|,|" + subject + "|", as_written, kShortLimit,
                            kMaxTextFunctionOutput),
              "");
    const auto pattern = TextPattern::compile(slow);
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(pattern->finds_in(subject, kShortLimit));
    EXPECT_FALSE(pattern->count_in(subject, kShortLimit));
}

TEST(LangTextFunctions, TextPatternMatchesOverUnicode) {
    const auto pattern = TextPattern::compile("\\p{L}+");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->matches_in("gr\u00fc\u00dfe \U0001F600 \u03c0!", kRegexTimeLimit),
              (std::vector<std::string>{"gr\u00fc\u00dfe", "\u03c0"}));
    EXPECT_EQ(pattern->count_in("", kRegexTimeLimit), 0u);
    EXPECT_EQ(pattern->replace_in("a\xff"
                                  "b",
                                  "x", kRegexTimeLimit, 100),
              "x\uFFFDx");
    EXPECT_FALSE(TextPattern::compile("[a"));
}

}  // namespace
}  // namespace quillmate::internal
