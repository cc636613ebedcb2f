// TextExpander macros to template markers: each pass on its own, then whole
// snippets, the detection of an export and the escaping of plain text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "import/QuillmateImportCSVTextExpander.h"
#include "lang/QuillmateLangFragments.h"

namespace quillmate::internal {
namespace {

struct PassCase {
    std::string_view input;
    std::string_view expected;
};

void expect_pass(const std::function<void(std::string&)>& pass,
                 const std::vector<PassCase>& cases) {
    for (const PassCase& c : cases) {
        std::string text(c.input);
        pass(text);
        EXPECT_EQ(text, c.expected) << "input: " << c.input;
    }
}

TEST(TextExpanderPasses, ChoiceLists) {
    expect_pass(
        te_translate_popups,
        {
            {"%fillpopup:name=Color:default=Red:Green:Blue%", "{{?Color(Red|Green|Blue)<Red>}}"},
            {"%fillpopup:Small:Large%", "{{?Choose(Small|Large)}}"},
            {"%fillpopup:name=X:Only%", "%fillpopup:name=X:Only%"},
            {"a %fillpopup:A::B% b %fillpopup:C:D%", "a {{?Choose(A|B)}} b {{?Choose(C|D)}}"},
            {"%fillpopup:no closing percent", "%fillpopup:no closing percent"},
            // The choice list's own escapes keep a bar inside an item.
            {"%fillpopup:a|b:c%", "{{?Choose(a\\|b|c)}}"},
            // A line break cannot sit inside the one-line marker.
            {"%fillpopup:one\ntwo:three%", "%fillpopup:one\ntwo:three%"},
        });
}

TEST(TextExpanderPasses, OptionalSections) {
    expect_pass(
        te_translate_optional_sections,
        {
            {"%fillpart:name=Extra:default=yes%PS text%fillpartend%", "{{?Extra[PS text]<1>}}"},
            {"%fillpart:default=no%Call\nme  now%fillpartend%",
             "{{?Call me now[Call\nme  now]<0>}}"},
            {"%fillpart%  %fillpartend%", "{{?Option[  ]<0>}}"},
            {"x%fillpartend%y", "xy"},
            // No percent between the opening and the end: both stay.
            {"%fillpartnothing%fillpartend%", "%fillpartnothing%fillpartend%"},
            {"%fillpart:name=Out%a %fillpart:name=In%b%fillpartend% c%fillpartend%",
             "{{?Out[a {{?In[b]<0>}} c]<0>}}"},
        });
}

// Unnamed sections take their label from their own text; nested, every level
// used to copy the whole inner text into its label, doubling per level.
TEST(TextExpanderPasses, NestedUnnamedSectionsGrowLinearly) {
    std::string text = "core";
    for (int level = 0; level < 30; ++level)
        text = "%fillpart%" + text + "%fillpartend%";
    std::string translated = text;
    te_translate_optional_sections(translated);
    EXPECT_LT(translated.size(), 30u * 120u) << translated.substr(0, 200);
    EXPECT_EQ(translated.find("%fillpart"), std::string::npos);
    EXPECT_NE(translated.find("{{?core[core]<0>}}"), std::string::npos);
    // A label cut short never ends inside a marker: its braces pair up.
    EXPECT_EQ(std::count(translated.begin(), translated.end(), '{'),
              std::count(translated.begin(), translated.end(), '}'));
    // The whole cell through every pass stays linear too.
    EXPECT_LT(translate_te_text(text).size(), 30u * 120u);

    // A long section gives a label of at most 64 bytes, cut between
    // characters.
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "\xC3\xA9 ";
    std::string long_section = "%fillpart%" + body + "%fillpartend%";
    te_translate_optional_sections(long_section);
    const std::size_t label_end = long_section.find('[');
    ASSERT_NE(label_end, std::string::npos);
    EXPECT_LE(label_end - 3, 64u);
    EXPECT_EQ(long_section.substr(label_end + 1, body.size()), body);

    // An end macro left as text never opens a section for a later one.
    std::string stray = "%fillpartX%fillpartend% y %fillpartend%";
    te_translate_optional_sections(stray);
    EXPECT_EQ(stray, "%fillpartX%fillpartend% y ");
}

// Many macros in one cell: each pass is one walk, not a move of the rest of
// the text per macro.
TEST(TextExpanderPasses, ManyMacrosInOneCell) {
    std::string cell;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        cell += "%% %fill:a% %snippet:s% %@+1D ";
        expected += "% {{?a}} {\"s\"} {{dayDelta=+1}} ";
    }
    const std::string translated = translate_te_text(cell);
    EXPECT_EQ(translated.size(), expected.size());
    EXPECT_TRUE(translated == expected) << translated.substr(0, 200);
}

TEST(TextExpanderPasses, PlainMacros) {
    expect_pass(
        te_translate_plain_macros,
        {
            {"Today: %A, %e %B %Y", "Today: {WW}, {D} {NN} {YYYY}"},
            {"%y %b %m %1m %a %d", "{YY} {N} {MM} {M} {W} {DD}"},
            {"%I %1I %H %1H %M %1M %S %1S %p", "{h012} {h12} {h024} {h24} {m} {m} {s} {s} {a}"},
            {"%key:tab%%key:enter%%key:return%%key:esc%", "{tab}{enter}{return}{esc}"},
            {"a%|b%+c%-d %clipboard", "a{^}bcd {clip}"},
            {"100%% sure", "100\x1ESCPCT\x01 sure"},
            {"%%Y", "\x1ESCPCT\x01Y"},
            {"%filltext:name=X%day", "%filltext:name=X{DD}ay"},
            {"%key:space% %q", "%key:space% %q"},
            {"%%key:tab%", "\x1ESCPCT\x01key:tab%"},
            {"%key:tab%%%Y", "{tab}\x1ESCPCT\x01Y"},
            {"no macro", "no macro"},
        });
}

TEST(TextExpanderPasses, TrailingCursorKeys) {
    expect_pass(te_translate_end_markers, {
                                              {"x%<%<", "x{left}{left}"},
                                              {"x%v%<", "x{left}{down}"},
                                              {"a%<b", "a%<b"},
                                              {"%>%^", "{up}{right}"},
                                              {"plain", "plain"},
                                          });
}

TEST(TextExpanderPasses, TextFields) {
    const auto both = [](std::string& text) {
        te_translate_fill(text, "%filltext");
        te_translate_fill(text, "%fillarea");
    };
    expect_pass(both,
                {
                    {"%filltext:name=First:default=Ann:width=20%", "{{?First<Ann>}}"},
                    {"%fillarea:name=Notes:height=4%", "{{?Notes//#4}}"},
                    {"%filltext%", "{{?Input}}"},
                    {"%filltext:name=A% and %fillarea:default=x%", "{{?A}} and {{?Input<x>}}"},
                    {"%filltext:name=open", "%filltext:name=open"},
                    {"%filltext:name=Two\nlines%", "%filltext:name=Two\nlines%"},
                });
}

TEST(TextExpanderPasses, FieldReferences) {
    expect_pass(te_translate_field_references, {
                                                   {"%fill:First%", "{{?First}}"},
                                                   {"end %fill:", "end {{?FIELD}}"},
                                                   {"%fill:A% %fill:B%", "{{?A}} {{?B}}"},
                                                   {"%fill:a\nb%", "%fill:a\nb%"},
                                               });
}

TEST(TextExpanderPasses, DateShifts) {
    expect_pass(te_translate_datetime_math, {
                                                {"%@+3D", "{{dayDelta=+3}}"},
                                                {"%@-2M", "{{monthDelta=-2}}"},
                                                {"%@+10Y%@-1h%@+5m%@+30s",
                                                 "{{yearDelta=+10}}{{hourDelta=-1}}"
                                                 "{{minuteDelta=+5}}{{secondDelta=+30}}"},
                                                {"%@+D", "%@+D"},
                                                {"%@+1X", "%@+1X"},
                                                {"%@+12", "%@+12"},
                                                {"%@x", "%@x"},
                                            });
}

TEST(TextExpanderPasses, PercentSignsAndSnippets) {
    expect_pass(te_restore_percent_signs, {{"100\x1ESCPCT\x01 sure", "100% sure"}});
    expect_pass(te_translate_snippets, {
                                           {"%snippet:sig%", "{\"sig\"}"},
                                           {"a %snippet:x% b %snippet:y%", "a {\"x\"} b {\"y\"}"},
                                           {"%snippet:open", "%snippet:open"},
                                       });
}

TEST(TextExpanderTranslation, WholeSnippets) {
    const std::vector<PassCase> cases = {
        {"Today: %A, %e %B %Y", "Today: {WW}, {D} {NN} {YYYY}"},
        {"100%% sure", "100% sure"},
        {"%%Y", "%Y"},
        {"%fillpopup:name=Color:default=Red:Green:Blue%", "{{?Color(Red|Green|Blue)<Red>}}"},
        {"%fillpart:name=Extra:default=yes%PS text%fillpartend%", "{{?Extra[PS text]<1>}}"},
        {"%filltext:name=First:default=Ann:width=20%", "{{?First<Ann>}}"},
        {"%fillarea:name=Notes:height=4%", "{{?Notes//#4}}"},
        {"%fill:First%", "{{?First}}"},
        {"%@-2M", "{{monthDelta=-2}}"},
        {"%snippet:sig%", "{\"sig\"}"},
        {"Hello%|", "Hello{^}"},
        {"x%v%<", "x{left}{down}"},
        {"%filltext:name=X%day", "%filltext:name=X{DD}ay"},
        {"A text without a percent sign", "A text without a percent sign"},
        // Braces of the snippet are plain text, never markup.
        {"{clip} and {{?x}}", "{.clip.} and {.{.?x.}.}"},
        {"}%Y", "}{YYYY}"},
        {"a.}", "a..}"},
    };
    for (const PassCase& c : cases) {
        EXPECT_EQ(translate_te_text(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(TextExpanderTranslation, EscapedTextReadsBackAsThePlainText) {
    for (const std::string_view text : {"{clip}", "}x{", "a.}b", "{.", ".}", "}}{{", "{{?x}}"}) {
        std::string literal;
        const std::string translated = translate_te_text(text);
        for (const std::string_view fragment : fragment_quillmate_lang(translated)) {
            // A marker fragment starts with "{"; an escaped brace alone is text.
            EXPECT_FALSE(fragment.starts_with('{') && fragment.size() > 1) << "markup in " << text;
            literal += fragment;
        }
        EXPECT_EQ(literal, text);
    }
}

TEST(TextExpanderTranslation, DetectsMacros) {
    for (const std::string_view text :
         {"%Y", "x %clipboard", "%|", "%snippet:a%", "%@+1D", "%key:esc%", "%1S", "%fill:x"}) {
        EXPECT_TRUE(expansion_contains_te_marker(text)) << text;
    }
    for (const std::string_view text :
         {"", "plain", "50% off", "%%", "%q", "%key:space%", "%fillpopup:a:b%"}) {
        EXPECT_FALSE(expansion_contains_te_marker(text)) << text;
    }
}

TEST(TextExpanderTranslation, FillOptionParts) {
    EXPECT_EQ(te_fill_marker_part(":name=A:default=B", "name"), "A");
    EXPECT_EQ(te_fill_marker_part(":name=A:default=B", "default"), "B");
    EXPECT_EQ(te_fill_marker_part(":name=:x", "name"), "");
    EXPECT_EQ(te_fill_marker_part(":width=3", "name"), std::nullopt);
    std::string text = "aaa";
    te_replace(text, "a", "aa");
    EXPECT_EQ(text, "aaaaaa");
    te_replace(text, "", "x");
    EXPECT_EQ(text, "aaaaaa");
}

}  // namespace
}  // namespace quillmate::internal
