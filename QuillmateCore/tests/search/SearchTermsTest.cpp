// Splitting the search text into quoted phrases, words and keywords, and the
// text tests every search uses (caseless containment, normalisation, blank
// texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SearchTestSupport.h"
#include "search/QuillmateSearchQuick.h"
#include "search/QuillmateSearchText.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate::test {
namespace {

struct Terms {
    std::vector<std::string> quoted, words, keywords;
};

Terms split(const QuillmateModel& model, std::string_view text, QuillmateSearchOptions options) {
    QuillmateSearchContext context;
    context.string_pool = std::make_shared<string_pool>();
    context.search_text = context.string_pool->insert(text);
    options.kind = QuillmateSearchKind::quick;
    context.options = options;
    EXPECT_TRUE(internal::prepare_quick_search_terms(model, context).has_value());
    Terms terms;
    terms.quoted.assign(context.quoted_terms.begin(), context.quoted_terms.end());
    terms.words.assign(context.words.begin(), context.words.end());
    terms.keywords.assign(context.keywords.begin(), context.keywords.end());
    std::sort(terms.keywords.begin(), terms.keywords.end());
    return terms;
}

TEST(SearchTerms, TokenizerTable) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "Mail");
    set.keywords.push_back(pooled(model, "Mail"));
    QuillmateSet& deleted = add_set(model, "Old");
    deleted.deleted = true;  // keywords of deleted sets count too
    deleted.keywords.push_back(pooled(model, "old"));

    struct Case {
        std::string text;
        Terms expected;
        QuillmateSearchOptions options{};
    };
    QuillmateSearchOptions case_sensitive;
    case_sensitive.case_sensitive = true;
    QuillmateSearchOptions ignore_keywords;
    ignore_keywords.ignore_keywords = true;
    const Case cases[] = {
        {"", {}},
        {"  a  b ", {{}, {"a", "b"}, {}}},  // empty tokens between spaces dropped
        {R"("two words" x)", {{"two words"}, {"x"}, {}}},
        {R"(x "a b" "c")", {{"a b", "c"}, {"x"}, {}}},
        // A backslash that escapes nothing the tokenizer knows is a plain
        // character, so paths search as typed.
        {R"(C:\Users\me)", {{}, {R"(C:\Users\me)"}, {}}},
        {R"(ends\)", {{}, {R"(ends\)"}, {}}},
        {R"(line\n)", {{}, {R"(line\n)"}, {}}},
        // Real escapes: a space, a quote and a backslash.
        {R"(a\ b)", {{}, {"a b"}, {}}},
        {R"(say \"hi\")", {{}, {"say", R"("hi")"}, {}}},
        {R"(\\server\share)", {{}, {R"(\server\share)"}, {}}},
        // Keywords: caseless unless asked, a set is kept once.
        {"mail foo MAIL", {{}, {"foo"}, {"MAIL", "mail"}}},
        {"old", {{}, {}, {"old"}}},
        {"mail foo", {{}, {"mail", "foo"}, {}}, case_sensitive},
        {"Mail foo", {{}, {"foo"}, {"Mail"}}, case_sensitive},
        {"mail foo", {{}, {"mail", "foo"}, {}}, ignore_keywords},
        // A quoted keyword is a phrase.
        {R"("mail" foo)", {{"mail"}, {"foo"}, {}}},
    };
    for (const auto& c : cases) {
        const Terms terms = split(model, c.text, c.options);
        EXPECT_EQ(terms.quoted, c.expected.quoted) << c.text;
        EXPECT_EQ(terms.words, c.expected.words) << c.text;
        EXPECT_EQ(terms.keywords, c.expected.keywords) << c.text;
    }
}

TEST(SearchTerms, BackslashesBeforeOtherCharactersFindTheirText) {
    QuillmateModel model = new_model();
    const QuillmateSet& set = add_set(model, "Paths");
    add_rule(model, set, "home", R"(C:\Users\me\new folder)");
    EXPECT_EQ(titles(quick_search(model, R"(C:\Users\me\new)")), std::vector<std::string>{"home"});
    EXPECT_EQ(titles(quick_search(model, R"(Users\me\)")), std::vector<std::string>{"home"});
}

TEST(SearchText, CaselessContainmentMatchesFullCaseFolding) {
    struct Case {
        std::string text, term;
        bool caseless, case_sensitive;
    };
    const Case cases[] = {
        {"Hello World", "WORLD", true, false},
        {"Hello World", "World", true, true},
        {"Hello World", "", true, true},
        {"", "a", false, false},
        {"abc", "abcd", false, false},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxyZ", "YZ", true, false},  // past 16 bytes
        {"[a]", "[A]", true, false},
        {"a@b", "A`B", false, false},  // only letters fold: '@' and '`' differ
        // Outside ASCII: the Kelvin sign folds to k, sharp s to ss.
        {"\xE2\x84\xAA"
         "elvin",
         "kelvin", true, false},
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", true, false},
        {"caf\xC3\x89", "CAF\xC3\xA9", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::text_contains(c.text, c.term, false), c.caseless)
            << c.text << " / " << c.term;
        EXPECT_EQ(internal::text_contains(c.text, c.term, true), c.case_sensitive)
            << c.text << " / " << c.term;
        if (!c.term.empty()) {
            EXPECT_EQ(internal::text_contains(c.text, c.term, false),
                      find_text(c.text, c.term, true).has_value())
                << c.text << " / " << c.term;
        }
    }
}

TEST(SearchText, NormalisingAndBlankTexts) {
    QuillmateSearchOptions caseless;
    QuillmateSearchOptions case_sensitive;
    case_sensitive.case_sensitive = true;
    EXPECT_EQ(internal::normalize_for_scoring(caseless, "ABC def"), "abc def");
    EXPECT_EQ(internal::normalize_for_scoring(case_sensitive, "ABC"), "ABC");
    // É decomposes to E + U+0301, then lower case.
    EXPECT_EQ(internal::normalize_for_scoring(caseless, "\xC3\x89t\xC3\xA9"),
              "e\xCC\x81"
              "te\xCC\x81");
    EXPECT_EQ(internal::normalize_for_scoring(case_sensitive, "\xC3\x89"), "E\xCC\x81");

    EXPECT_TRUE(internal::is_blank(""));
    EXPECT_TRUE(internal::is_blank(" \t\n\v\f\r"));
    EXPECT_FALSE(internal::is_blank(" x "));
    EXPECT_FALSE(internal::is_blank("\xC2\xA0"));  // no byte of 128 or above is white space

    EXPECT_TRUE(internal::keywords_equal(caseless, "Mail", "mAIL"));
    EXPECT_TRUE(internal::keywords_equal(caseless, "\xC3\x84rger", "\xC3\xA4RGER"));
    EXPECT_FALSE(internal::keywords_equal(case_sensitive, "Mail", "mail"));
    EXPECT_FALSE(internal::keywords_equal(caseless, "mail", "mails"));
}

TEST(SearchText, ScoreOfOneText) {
    const QuillmateSearchOptions plain;
    QuillmateSearchOptions fuzzy;
    fuzzy.fuzzy_abbreviation = true;
    fuzzy.fuzzy_expansion = true;
    // Abbreviations: contained scores 100, else Indel similarity.
    EXPECT_EQ(internal::score(plain, "ab", "ax", true, false), 50.0);
    EXPECT_EQ(internal::score(plain, "ab", "xaby", true, false), 100.0);
    EXPECT_EQ(internal::score(plain, "", "x", true, false), 100.0);
    EXPECT_EQ(internal::score(plain, "ab", "XABY", true, false), 100.0);  // text lower-cased
    // With the fuzzy switch the abbreviation gets the partial ratio: the
    // prefix "a" of "axxxx" (L 1 of 2 + 1).
    EXPECT_EQ(internal::score(plain, "ab", "axxxx", true, false), (1.0 - 5.0 / 7.0) * 100);
    EXPECT_EQ(internal::score(fuzzy, "ab", "axxxx", true, false), (1.0 - 1.0 / 3.0) * 100);
    // Other texts: partial ratio (here the prefix "bar": L 3 of 7 + 3);
    // fuzzy expansions the token-set ratio.
    EXPECT_EQ(internal::score(plain, "ab", "xxab", false, false), 100.0);
    EXPECT_EQ(internal::score(plain, "foo bar", "bar foo", false, true), (1.0 - 4.0 / 10.0) * 100);
    EXPECT_EQ(internal::score(fuzzy, "foo bar", "bar foo", false, true), 100.0);
}

}  // namespace
}  // namespace quillmate::test
