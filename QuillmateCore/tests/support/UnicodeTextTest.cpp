#include "support/Environment.h"
#include "support/Substrings.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace quillmate {
namespace {

using Views = std::vector<std::string_view>;

TEST(UnicodeText, ReplacesWithoutOverlapOrRescanning) {
    struct Case {
        std::string text, search, replacement, expected;
    };
    const Case cases[] = {
        {"abc", "", "x", "abc"},         {"abc", "b", "b", "abc"},
        {"a.b.c", ".", "..", "a..b..c"},  // inserted text is not searched again
        {"aaa", "aa", "b", "ba"},        {"xyxy", "xy", "", ""},
        {"none", "z", "q", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str_replace_all(c.text, c.search, c.replacement), c.expected);
        std::string in_place = c.text;
        str_replace_all_inplace(in_place, c.search, c.replacement);
        EXPECT_EQ(in_place, c.expected);
    }
}

TEST(UnicodeText, SplitsAndJoins) {
    EXPECT_EQ(split_string(",a,,b,", ",", true), (Views{"", "a", "", "b", ""}));
    EXPECT_EQ(split_string(",a,,b,", ",", false), (Views{"a", "b"}));
    EXPECT_EQ(split_string("", ",", true), Views{});
    EXPECT_EQ(split_string("a;b,c", ",;", false), (Views{"a", "b", "c"}));
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Views{"a", "b", "c"}));

    const Views pieces{"a", "", "b"};
    EXPECT_EQ(concatenate_strings(pieces, ", "), "a, , b");
    EXPECT_EQ(concatenate_strings(Views{}, ", "), "");
    const std::vector<std::string> owned{"x", "y"};
    EXPECT_EQ(concatenate_strings(owned, ""), "xy");
}

TEST(UnicodeText, Environment) {
    const char* name = "QUILLMATE_STRING_UTILS_TEST";
    ::unsetenv(name);
    EXPECT_EQ(get_env_str(name), "");
    set_env_str(name, "one");
    EXPECT_EQ(get_env_str(name), "one");
    set_env_str(std::string_view(name), std::string_view("two"));
    EXPECT_EQ(get_env_str(name), "two");
    set_env_str(name, nullptr);
    set_env_str(nullptr, "x");
    set_env_str("", "x");
    set_env_str(std::string_view(name), std::string_view("cut\0off", 7));
    EXPECT_EQ(get_env_str(name), "two");
    ::unsetenv(name);
}

TEST(UnicodeText, ConversionsGiveEmptyResultsForBadInput) {
    EXPECT_EQ(internal::utf8_to_utf32("\xC3\x28").value_or(std::u32string{}), U"");
    EXPECT_EQ(internal::utf8_to_utf16("\xED\xA0\x80").value_or(std::u16string{}), u"");
    EXPECT_EQ(internal::utf16_to_utf8(u"a\xD800").value_or(std::string{}), "");
    EXPECT_EQ(
        internal::utf32_to_utf8(std::u32string(1, char32_t{0x110000})).value_or(std::string{}), "");
    EXPECT_EQ(internal::wstring_to_utf8(std::wstring(1, static_cast<wchar_t>(0xDFFF)))
                  .value_or(std::string{}),
              "");

    EXPECT_EQ(internal::utf8_to_utf32("a\xE2\x82\xAC").value_or(std::u32string{}), U"a\u20AC");
    EXPECT_EQ(internal::utf8_to_wstring("a\xE2\x82\xAC").value_or(std::wstring{}), L"a\u20AC");
    EXPECT_EQ(internal::wstring_to_utf8(L"a\u20AC").value_or(std::string{}), "a\xE2\x82\xAC");
    EXPECT_EQ(internal::utf16_to_utf8(
                  internal::utf8_to_utf16("\xF0\x9F\x98\x80").value_or(std::u16string{}))
                  .value_or(std::string{}),
              "\xF0\x9F\x98\x80");

    EXPECT_EQ(utf8_sequence_length(0x41), 1u);
    EXPECT_EQ(utf8_sequence_length(0xC3), 2u);
    EXPECT_EQ(utf8_sequence_length(0xE2), 3u);
    EXPECT_EQ(utf8_sequence_length(0xF0), 4u);
    EXPECT_EQ(utf8_sequence_length(0x80), 1u);
    EXPECT_EQ(utf8_sequence_length(0xF8), 1u);
}

TEST(UnicodeText, PrintableAndLetterCase) {
    EXPECT_TRUE(string_is_printable(""));
    EXPECT_TRUE(string_is_printable("Hello World"));
    EXPECT_TRUE(string_is_printable("0123\n\xC3\xA9\xE2\x85\xAB"));  // é Ⅻ
    EXPECT_FALSE(string_is_printable("Hello, World!"));
    EXPECT_FALSE(string_is_printable("\xF0\x9F\x98\x80"));  // emoji
    EXPECT_FALSE(string_is_printable("e\xCC\x81"));         // combining acute, not Alphabetic
    EXPECT_FALSE(string_is_printable("abc\xFF"));           // ill-formed reads as U+FFFD

    EXPECT_FALSE(string_is_all_lowercase("a b"));
    EXPECT_FALSE(string_is_all_lowercase(""));
    EXPECT_TRUE(string_is_all_lowercase("\xC3\x9F"));      // ß
    EXPECT_TRUE(string_is_all_lowercase("\xC2\xAA"));      // ª
    EXPECT_TRUE(string_is_all_uppercase("\xE2\x85\xAB"));  // Ⅻ
    EXPECT_FALSE(string_is_all_uppercase("SIG1"));

    EXPECT_TRUE(string_starts_with_uppercase_letter("\xC3\x89t\xC3\xA9"));  // Été
    EXPECT_FALSE(string_starts_with_uppercase_letter(""));
    EXPECT_TRUE(string_starts_with_lowercase_letter("sIG"));
    EXPECT_FALSE(string_starts_with_lowercase_letter("1a"));
    EXPECT_TRUE(string_contains_lower_case_letter("AbC"));
    EXPECT_FALSE(string_contains_lower_case_letter("ABC 1"));
    EXPECT_TRUE(string_contains_upper_case_letter("ab\xCE\xA3"));  // Σ
    EXPECT_FALSE(string_contains_upper_case_letter(""));
}

TEST(UnicodeText, WordBreaks) {
    const char32_t word_characters[] = {U'a',  U'Z', U'7',      U'\u00E9', U'\u00B2', U'\u2167',
                                        U'\'', U'`', U'\u00B4', U'\u2018', U'\u2019'};
    for (char32_t c : word_characters) {
        EXPECT_FALSE(is_word_break_code_point(c)) << static_cast<unsigned>(c);
    }
    const char32_t breaks[] = {U' ', U'_', U'-', U',', U'\u0301', U'\u2026', char32_t{0x110000}};
    for (char32_t c : breaks) {
        EXPECT_TRUE(is_word_break_code_point(c)) << static_cast<unsigned>(c);
    }

    EXPECT_TRUE(string_ends_with_word_break("hello,"));
    EXPECT_FALSE(string_ends_with_word_break("don\xE2\x80\x99"));  // ’
    EXPECT_FALSE(string_ends_with_word_break("caf\xC3\xA9"));
    EXPECT_FALSE(string_ends_with_word_break(""));
    EXPECT_TRUE(string_ends_with_word_break("abc\xE2\x82"));  // truncated: U+FFFD
    EXPECT_TRUE(string_starts_with_word_break(" x"));
    EXPECT_FALSE(string_starts_with_word_break("\xC3\xA9x"));
    EXPECT_FALSE(string_starts_with_word_break(""));
}

TEST(UnicodeText, KeySymbolsAndEllipsis) {
    for (char32_t c : {U'\u2303', U'\u2318', U'\u2325', U'\u21E7', U'\u229E'}) {
        EXPECT_TRUE(is_visible_key_code_point(c));
        EXPECT_TRUE(is_magic_key_code_point(c));
    }
    EXPECT_FALSE(is_visible_key_code_point(U'\u02FD'));
    EXPECT_TRUE(is_magic_key_code_point(U'\u02FD'));
    EXPECT_FALSE(is_magic_key_code_point(U' '));
    EXPECT_TRUE(is_quote_code_point(U'\u2019'));
    EXPECT_FALSE(is_quote_code_point(U'"'));

    EXPECT_TRUE(is_ellipsis(U'\u2026'));
    EXPECT_TRUE(is_ellipsis_string("..."));
    EXPECT_TRUE(is_ellipsis_string("\xE2\x80\xA6"));
    EXPECT_FALSE(is_ellipsis_string("...."));
    EXPECT_FALSE(is_ellipsis_string("\xE2\x80\xA6 "));
    EXPECT_FALSE(is_ellipsis_string(""));

    EXPECT_EQ(replace_modifier_space_key_with_space("a\xCB\xBD"
                                                    "b\xCB\xBD"),
              "a b ");
    EXPECT_EQ(replace_modifier_space_key_with_space("ab"), "ab");
}

TEST(UnicodeText, GraphemeCounts) {
    using Counts = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(visible_codepoint_grapheme_count("\xE2\x8C\x98"
                                               "C"),
              Counts(1, 1));  // ⌘C
    EXPECT_EQ(visible_codepoint_grapheme_count("e\xCC\x81"), Counts(2, 1));
    EXPECT_EQ(visible_codepoint_grapheme_count("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"),
              Counts(2, 1));  // flag made of two regional indicators
    EXPECT_EQ(visible_codepoint_grapheme_count("a\xCB\xBD"
                                               "b"),
              Counts(3, 3));  // ˽ stays
    EXPECT_EQ(visible_codepoint_grapheme_count("\r\n"), Counts(2, 1));
    EXPECT_EQ(visible_codepoint_grapheme_count(""), Counts(0, 0));
    EXPECT_EQ(visible_codepoint_grapheme_count("ab\xC3"), Counts(0, 0));
    // A family emoji joined by zero-width joiners is one cluster.
    EXPECT_EQ(grapheme_count("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
                             "\xA7"),
              1u);
}

TEST(UnicodeText, GraphemePositions) {
    using Range = std::pair<std::size_t, std::size_t>;
    const std::string e_acute = "e\xCC\x81";  // 3 bytes, one cluster
    EXPECT_EQ(to_grapheme_position(e_acute, {3, 3}), Range(1, 1));
    EXPECT_EQ(to_grapheme_position(e_acute, {0, 3}), Range(0, 1));
    EXPECT_EQ(to_grapheme_position(e_acute, {4, 5}), Range(0, 0));
    EXPECT_EQ(to_grapheme_position(e_acute, {0, 99}), Range(0, 1));  // end is clamped
    EXPECT_EQ(to_grapheme_position("ab" + e_acute + "c", {2, 5}), Range(2, 3));
    EXPECT_EQ(to_grapheme_position("abc", {2, 1}), Range(2, 2));  // reversed range is empty
}

// Many ranges converted in one pass give what each range gives on its own,
// whatever their order, also across clusters the whole text joins (flags,
// emoji sequences, combining marks).
TEST(UnicodeText, GraphemePositionsOfManyRangesMatchOneByOne) {
    using Range = std::pair<std::size_t, std::size_t>;
    const std::string text =
        "a\r\ne\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB"
        "x\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB!";
    std::vector<Range> ranges;
    // Recorded ranges start on code point boundaries.
    for (std::size_t first = 0; first <= text.size() + 1; ++first) {
        if (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80)
            continue;
        ranges.emplace_back(first, first);
        ranges.emplace_back(first, first + 3);
    }
    ranges.emplace_back(6, 1);  // reversed: empty
    std::reverse(ranges.begin() + 10, ranges.end());
    const auto positions = to_grapheme_positions(text, ranges);
    ASSERT_EQ(positions.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(positions[i], to_grapheme_position(text, ranges[i]))
            << ranges[i].first << "," << ranges[i].second;
    }
    EXPECT_TRUE(to_grapheme_positions(text, {}).empty());
}

// ASCII text is counted without the break iterator: every byte a cluster
// but CR LF. The counts must equal the iterator's, which the same text with a
// non-ASCII letter behind it still goes through.
TEST(UnicodeText, GraphemePositionsInAsciiTextMatchTheIterator) {
    using Range = std::pair<std::size_t, std::size_t>;
    const std::string ascii = "ab\r\ncd\r\r\n\n\tx";
    const std::string wider = ascii + "\xC3\xA9";
    std::vector<Range> ranges;
    for (std::size_t first = 0; first <= ascii.size(); ++first) {
        for (std::size_t length : {0, 1, 2, 3, 20})
            ranges.emplace_back(first, std::min(first + length, ascii.size()));
    }
    const auto fast = to_grapheme_positions(ascii, ranges);
    const auto slow = to_grapheme_positions(wider, ranges);
    ASSERT_EQ(fast.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(fast[i], slow[i]) << ranges[i].first << "," << ranges[i].second;
    }
    EXPECT_EQ(to_grapheme_positions(ascii, std::vector<Range>{{3, 5}})[0], Range(3, 5));
    EXPECT_EQ(to_grapheme_positions(ascii, std::vector<Range>{{99, 100}})[0], Range(0, 0));
    EXPECT_EQ(grapheme_count(ascii), 10u);
    EXPECT_EQ(grapheme_count(wider), 11u);
}

TEST(UnicodeText, CaseMapping) {
    struct Case {
        std::string text, lower, upper, title;
    };
    const Case cases[] = {
        {"best regards", "best regards", "BEST REGARDS", "Best Regards"},
        {"stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e",
         "STRASSE",
         "Stra\xC3\x9F"
         "e"},                                                                    // ß → SS
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",  // ΟΔΟΣ → οδος
         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82"},
        {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0",
         "\xC4\xB0"},  // İ lowers to i + U+0307 without a locale
        {"1st o'NEILL", "1st o'neill", "1ST O'NEILL", "1St O'neill"},
        {"\xEF\xAC\x81"
         "sh",
         "\xEF\xAC\x81"
         "sh",
         "FISH", "Fish"},  // ﬁ ligature
        // U+FFFD is no letter, so it ends a word.
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b",
         "A\uFFFD"
         "B",
         "A\uFFFD"
         "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_lower_case(c.text), c.lower);
        EXPECT_EQ(to_upper_case(c.text), c.upper);
        EXPECT_EQ(to_title_case(c.text), c.title);
    }
}

TEST(UnicodeText, CaseFoldingAndCaselessComparison) {
    EXPECT_EQ(fold_case("Stra\xC3\x9F"
                        "E"),
              "strasse");
    EXPECT_EQ(fold_case("\xCE\xA3\xCF\x82"), "\xCF\x83\xCF\x83");  // Σς → σσ

    struct Case {
        std::string a, b;
        int order;
    };
    const Case cases[] = {
        {"apple", "APPLE", 0},
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", 0},
        {"apple", "Banana", -1},
        {"cherry", "Banana", 1},
        {"", "", 0},
        {"", "a", -1},
        {"\xC3\xA9", "\xC3\x89", 0},  // é É
        {"e", "\xC3\xA9", -1},        // code-point order
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caseless_compare(c.a, c.b), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(caseless_compare(c.b, c.a), -c.order) << c.b << " / " << c.a;
        EXPECT_EQ(caseless_equal(c.a, c.b), c.order == 0);
    }
}

TEST(UnicodeText, FindsTextWithAndWithoutCase) {
    using Range = std::pair<std::size_t, std::size_t>;
    struct Case {
        std::string haystack, needle;
        bool caseless;
        std::optional<Range> found;
    };
    const Case cases[] = {
        {"Say HELLO", "hello", true, Range(4, 9)},
        {"Say HELLO", "hello", false, std::nullopt},
        {"Say hello", "hello", false, Range(4, 9)},
        {"gro\xC3\x9F"
         "e Stra\xC3\x9F"
         "e",
         "STRASSE", true, Range(7, 14)},
        {"Stra\xC3\x9F"
         "e",
         "s", true, Range(0, 1)},
        {"\xC3\x9F", "s", true, std::nullopt},  // no match inside one character's folding
        {"\xC3\x9F", "ss", true, Range(0, 2)},
        {"x\xC3\x89t\xC3\xA9", "\xC3\xA9T", true, Range(1, 4)},
        {"abc", "", true, Range(0, 0)},
        {"", "a", true, std::nullopt},
        {"a\xFF"
         "b",
         "B", true, Range(2, 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_text(c.haystack, c.needle, c.caseless), c.found)
            << c.haystack << " / " << c.needle;
    }
}

TEST(UnicodeText, Normalisation) {
    EXPECT_EQ(normalize_nfd("\xC3\xA9"), "e\xCC\x81");
    EXPECT_EQ(normalize_nfd("\xEA\xB0\x80"), "\xE1\x84\x80\xE1\x85\xA1");  // 가 → ᄀ ᅡ
    EXPECT_EQ(normalize_nfd("plain"), "plain");
    EXPECT_EQ(normalize_nfd("a\xFF"), "a\uFFFD");

    EXPECT_EQ(remove_accents("Z\xC3\xBCrich, S\xC3\xA3o Paulo"), "Zurich, Sao Paulo");
    EXPECT_EQ(remove_accents("e\xCC\x81"), "e");
    EXPECT_EQ(remove_accents("\xEA\xB0\x80"), "\xEA\xB0\x80");  // Hangul stays composed
}

}  // namespace
}  // namespace quillmate
