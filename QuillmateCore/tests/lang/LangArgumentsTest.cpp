#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/QuillmateLangArguments.h"

namespace quillmate::internal {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::vector<std::string> strings(const QuillmateLangParts& parts) {
    return {parts.begin(), parts.end()};
}

TEST(LangArguments, Whitespace) {
    for (const char c : std::string_view(" \t\n\v\f\r")) {
        EXPECT_TRUE(is_quillmate_lang_whitespace(c)) << int(c);
    }
    EXPECT_FALSE(is_quillmate_lang_whitespace('\x1C'));
    EXPECT_FALSE(is_quillmate_lang_whitespace('\xA0'));
    EXPECT_EQ(length_of_leading_whitespace(" \t\nx "), 3u);
    EXPECT_EQ(length_of_leading_whitespace("   "), 3u);
}

TEST(LangArguments, CodePoints) {
    EXPECT_EQ(first_quillmate_lang_codepoint("\xC3\xA9!"), "\xC3\xA9");
    EXPECT_EQ(first_quillmate_lang_codepoint("\xE2\x82"), "\xE2\x82");  // cut to the text
    EXPECT_EQ(first_quillmate_lang_codepoint(""), "");
    EXPECT_EQ(last_quillmate_lang_codepoint("a\xE2\x82\xAC"), "\xE2\x82\xAC");
    EXPECT_EQ(last_quillmate_lang_codepoint("\x80\x80"), "\x80\x80");
    EXPECT_EQ(last_quillmate_lang_codepoint("ab"), "b");
    EXPECT_EQ(last_quillmate_lang_codepoint(""), "");
}

struct SplitCase {
    std::string text;
    std::string delimiter;
    bool keep_empty;
    std::vector<std::string> parts;
};

TEST(LangArguments, SplitIntoParts) {
    const std::vector<SplitCase> cases = {
        {"a,,b", ",", true, {"a", "", "b"}},
        {"a,,b", ",", false, {"a", "b"}},
        {"a,", ",", true, {"a", ""}},
        {"a,", ",", false, {"a"}},
        {"", ",", true, {}},
        {"abc", "", false, {"abc"}},
        {"x{/Uppercase a,b},y", ",", true, {"x{/Uppercase a,b}", "y"}},
        {"{a,b", ",", true, {"{a", "b"}},  // an unclosed "{" is no marker
        {"a\xE2\x82\xAC"
         "b",
         "\xE2\x82\xAC",
         true,
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strings(split_into_parts(c.text, c.delimiter, c.keep_empty)), c.parts) << c.text;
    }
}

TEST(LangArguments, Delimiters) {
    EXPECT_EQ(find_top_level_delimiter("abc", "", 0), npos);
    EXPECT_EQ(find_top_level_delimiter("a,b", ",", 3), npos);
    EXPECT_EQ(find_top_level_delimiter("a,b,c", ",", 2), 3u);
    EXPECT_EQ(find_top_level_delimiter("{x,y},z", ",", 0), 5u);
    EXPECT_EQ(find_top_level_double_delimiter("a,,b,,c", ",", false), 1u);
    EXPECT_EQ(find_top_level_double_delimiter("a,,b,,c", ",", true), 4u);
    EXPECT_EQ(find_top_level_double_delimiter("a,,,b", ",", true), 2u);
    EXPECT_EQ(find_top_level_double_delimiter("{x,,y}a,b", ",", false), npos);
    EXPECT_EQ(find_top_level_double_delimiter("a,,b", "", false), npos);
}

struct TrailingCase {
    std::string text;
    std::size_t count;
    std::string delimiter;
    std::vector<std::string> parts;
    std::optional<std::string> rest;
};

TEST(LangArguments, TrailingDelimiterParts) {
    const std::vector<TrailingCase> cases = {
        {"1,2,text,", 2, ",", {"1", "2"}, "text"},
        {",a,b,", 1, ",", {"a"}, "b"},
        {"a,b,", 2, ",", {"a", "b"}, ","},
        {"a,,b,", 2, ",", {"a"}, std::nullopt},
        {"   ", 2, "", {}, std::nullopt},
        {"  1;x;", 1, ";", {"1"}, "x"},
        {"{/Left 1,x},y,", 1, ",", {"{/Left 1,x}"}, "y"},
        {"a,b,", 0, ",", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const TrailingDelimiterParts result = parse_trailing_delimiter_parts(c.text, c.count);
        EXPECT_EQ(result.delimiter, c.delimiter) << c.text;
        EXPECT_EQ(strings(result.parts), c.parts) << c.text;
        ASSERT_EQ(result.rest.has_value(), c.rest.has_value()) << c.text;
        if (c.rest) {
            EXPECT_EQ(*result.rest, *c.rest) << c.text;
        }
    }
}

}  // namespace
}  // namespace quillmate::internal
