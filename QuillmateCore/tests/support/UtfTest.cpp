#include "support/Utf.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmate::internal {
namespace {

TEST(Utf, StrictValidation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {std::string("nul\0inside", 10), true},
        {"\xC2\x80", true},               // U+0080, smallest two-byte form
        {"\xE2\x82\xAC", true},           // €
        {"\xED\x9F\xBF", true},           // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", true},           // U+E000, just above them
        {"\xF0\x9F\x98\x80", true},       // 😀
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xC0\x80", false},              // overlong NUL
        {"\xC1\xBF", false},              // overlong
        {"\xE0\x80\xAF", false},          // overlong "/"
        {"\xF0\x8F\xBF\xBF", false},      // overlong U+FFFF
        {"\xED\xA0\x80", false},          // U+D800
        {"\xED\xBF\xBF", false},          // U+DFFF
        {"\xF4\x90\x80\x80", false},      // U+110000
        {"\xF5\x80\x80\x80", false},      // lead byte beyond the range
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"\xFF", false},
        {"\x80", false},          // lone continuation byte
        {"\xC3", false},          // truncated two-byte form
        {"\xE2\x82", false},      // truncated three-byte form
        {"\xF0\x9F\x98", false},  // truncated four-byte form
        {"a\xC3(", false},        // lead byte followed by ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_to_utf16(c.bytes).has_value(), c.valid);
        EXPECT_EQ(utf8_to_utf32(c.bytes).has_value(), c.valid);
    }
}

TEST(Utf, ConvertsBetweenEncodings) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const std::u16string utf16 = u"a\u00E9\u20AC\U0001F600";
    const std::u32string utf32 = U"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(utf8_to_utf16(utf8), utf16);
    EXPECT_EQ(utf8_to_utf32(utf8), utf32);
    EXPECT_EQ(utf16_to_utf8(utf16), utf8);
    EXPECT_EQ(utf32_to_utf8(utf32), utf8);
    EXPECT_EQ(utf16_to_utf8_lossy(utf16), utf8);
    EXPECT_EQ(utf8_to_utf16(""), std::u16string());
}

TEST(Utf, RefusesUnpairedSurrogatesAndOutOfRangeValues) {
    const std::u16string unpaired[] = {u"\xD800", u"a\xDC00", u"\xDC00\xD800",
                                       u"\xD83D"
                                       u"x"};
    for (const auto& text : unpaired) {
        EXPECT_FALSE(utf16_to_utf8(text).has_value());
        EXPECT_FALSE(is_valid_utf16(text));
    }
    EXPECT_EQ(utf16_to_utf8_lossy(u"a\xD800"
                                  u"b\xDC00"),
              "a\uFFFDb\uFFFD");

    EXPECT_FALSE(utf32_to_utf8(std::u32string(1, char32_t{0xD800})).has_value());
    EXPECT_FALSE(utf32_to_utf8(std::u32string(1, char32_t{0x110000})).has_value());
    EXPECT_TRUE(utf32_to_utf8(std::u32string(1, char32_t{0x10FFFF})).has_value());
}

TEST(Utf, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        // The Unicode standard's own example of maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is no prefix of anything
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82", "\uFFFD"},                  // one truncated sequence, one replacement
        {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},  // well-formed text is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const std::string repaired = utf8_replace_invalid(c.bytes);
        EXPECT_EQ(repaired, c.expected);
        EXPECT_TRUE(is_valid_utf8(repaired));
        EXPECT_EQ(utf8_to_utf32(repaired), utf8_to_utf32_lossy(c.bytes));
    }
}

TEST(Utf, DecodesFromEitherEnd) {
    const std::string text = "a\xE2\x82\xAC";
    EXPECT_EQ(decode_utf8(text, 1).code_point, U'\u20AC');
    EXPECT_EQ(decode_utf8(text, 1).length, 3u);
    EXPECT_EQ(decode_utf8_backward(text, text.size()).code_point, U'\u20AC');
    EXPECT_EQ(decode_utf8_backward(text, text.size()).length, 3u);
    EXPECT_EQ(decode_utf8_backward(text, 1).code_point, U'a');
    // A truncated sequence at the end reads as one replacement character.
    EXPECT_EQ(decode_utf8_backward("a\xE2\x82", 3).code_point, kReplacementCharacter);
    EXPECT_EQ(decode_utf8_backward("\x80\x80\x80\x80\x80", 5).code_point, kReplacementCharacter);
    // Nothing ends before the start or past the end: nothing is read.
    EXPECT_EQ(decode_utf8_backward(text, 0).length, 0u);
    EXPECT_EQ(decode_utf8_backward(text, 0).code_point, kReplacementCharacter);
    EXPECT_EQ(decode_utf8_backward(text, text.size() + 1).length, 0u);
}

}  // namespace
}  // namespace quillmate::internal
