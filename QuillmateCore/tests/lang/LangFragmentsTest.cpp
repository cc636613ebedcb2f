#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lang/QuillmateLangFragments.h"

namespace quillmate {
namespace {

const std::string sign = "\xE2\x86\xA9";  // U+21A9

std::vector<std::string> fragments_of(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string_view fragment : internal::fragment_quillmate_lang(text)) {
        out.emplace_back(fragment);
    }
    return out;
}

struct MarkerEndCase {
    std::string text;
    std::string marker;  // empty: no marker
};

TEST(LangFragments, FindMarkerEnd) {
    const std::vector<MarkerEndCase> cases = {
        {"", ""},
        {"{", ""},
        {"x{tab}", ""},
        {"{}", "{}"},
        {"{tab} rest", "{tab}"},
        {"{abc", ""},
        {"{a.}b}", "{a.}b}"},    // an escaped brace does not end a flat marker
        {"{a{b}c}", "{a{b}"},    // braces inside a flat marker are not counted
        {"{key:}}", "{key:}}"},  // the key itself is "}"
        {"{key#}}x", "{key#}}"},
        {"{key:x}", "{key:x}"},
        {"{key:}", ""},
        {"{delay:}", ""},
        {"{delay:}}", "{delay:}}"},
        {"{/Uppercase {x}} y", "{/Uppercase {x}}"},
        {"{/Uppercase {.x}", "{/Uppercase {.x}"},  // an escaped "{" opens no level
        {"{/Uppercase .}}", "{/Uppercase .}}"},    // an escaped "}" closes none
        {"{(a{b)}", ""},
        {"{[x]}", "{[x]}"},
        {"{\\a}", "{\\a}"},
        {"{{x}}", "{{x}}"},
        {"{{a}b}}", "{{a}b}}"},  // one "}" at depth 1 does not close
        {"{{a}", ""},
        {"{{x={{y}}}} z", "{{x={{y}}}}"},
        {"{{-- { --}}", "{{-- { --}}"},  // comment rule
        {"{{-- { --.}}", ""},
        {"{{--}}", "{{--}}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::find_marker_end(c.text), c.marker) << c.text;
    }
}

struct FragmentCase {
    std::string text;
    std::vector<std::string> fragments;
};

// The indexed scan answers exactly what the direct one does, from every
// position of texts long enough to use the indexes: random brace soup with
// escapes, comments and every kind of opening.
TEST(LangFragments, IndexedMarkerEndsAgreeWithTheDirectScan) {
    const std::string_view alphabet = "{{{}}}}..(/[\\-a:key#delay:";
    std::mt19937 random(37);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const std::size_t length = 600 + random() % 1400;
        for (std::size_t i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        if (round % 4 == 0)
            text.insert(random() % 100, "{{--");
        internal::MarkerEnds ends(text);
        for (std::size_t at = 0; at < text.size(); ++at) {
            const std::string_view expected =
                internal::find_marker_end(std::string_view(text).substr(at));
            const std::string_view found = ends.at(at);
            ASSERT_EQ(found.size(), expected.size()) << "round " << round << " at " << at;
            if (!found.empty()) {
                ASSERT_EQ(found.data(), text.data() + at);
            }
        }
    }
}

// Long runs of opening braces that never close: cut into fragments in one
// pass over the text (each "{" used to rescan the rest).
TEST(LangFragments, UnclosedBracesStayLiteral) {
    for (const std::string& text :
         {std::string(70'000, '{'), "{{" + std::string(70'000, '{') + "a}",
          std::string(35'000, '{') + std::string(20'000, '}')}) {
        std::string joined;
        for (const std::string_view fragment : internal::fragment_quillmate_lang(text))
            joined += fragment;
        EXPECT_FALSE(joined.empty());
        EXPECT_LE(joined.size(), text.size());
    }
}

TEST(LangFragments, Fragments) {
    const std::vector<FragmentCase> cases = {
        {"", {}},
        {"abc", {"abc"}},
        {"{tab}", {"{tab}"}},
        {"a{tab}b", {"a", "{tab}", "b"}},
        {"{.tab}", {"{", "tab}"}},
        {"a{.b", {"a{", "b"}},
        {"a.}", {"a", "}"}},
        {".}", {".}"}},
        {".}x.}", {".}x", "}"}},
        {"a..}", {"a.", "}"}},
        {"x" + sign + "\ny", {"x", "y"}},
        {"x" + sign + "\r\ny", {"x", "y"}},
        {"x" + sign + "\ry", {"x", "\ry"}},
        {sign + "\n" + sign, {}},
        {"{/Uppercase {x}} y", {"{/Uppercase {x}}", " y"}},
        {"{abc", {"{abc"}},
        {"a{b{tab}", {"a", "{b{tab}"}},  // a flat marker ignores inner braces
        {"a{(b{tab}", {"a{(b", "{tab}"}},
        {"{key:" + sign + "}", {"{key:" + sign + "}"}},  // markers pass unchanged
        {"{{-- { --}}x", {"{{-- { --}}", "x"}},
        {"\xFF{tab}\xC3", {"\xFF", "{tab}", "\xC3"}},  // ill-formed bytes carried through
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fragments_of(c.text), c.fragments) << c.text;
    }
}

TEST(LangFragments, ContainsMarkup) {
    EXPECT_TRUE(string_contains_quillmate_lang("a{"));
    EXPECT_TRUE(string_contains_quillmate_lang(sign));
    EXPECT_FALSE(string_contains_quillmate_lang("abc"));
    EXPECT_FALSE(string_contains_quillmate_lang(""));
    EXPECT_FALSE(string_contains_quillmate_lang("\xE2\x86"));  // a cut-off sign is none
}

TEST(LangFragments, DeleteNonExpandingLineBreaks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a" + sign + "\r\nb", "ab"},
        {"a" + sign + "\nb", "ab"},
        {"a" + sign + "\rb", "a\rb"},
        {"{key:" + sign + "}", "{key:" + sign + "}"},
        {"{delay:" + sign + "}" + sign, "{delay:" + sign + "}"},
        {"{x" + sign + "}", "{x}"},  // only key and delay markers are protected
        {"{key:" + sign, "{key:"},
        {"{.}" + sign, "{.}"},  // escapes are not resolved
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(delete_non_expanding_line_breaks(text), expected) << text;
    }
}

}  // namespace
}  // namespace quillmate
