// aText tags rewritten into template markers: every tag kind, the date
// formats and patterns, attributes, and text from the file kept literal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "import/QuillmateImportATextMarkers.h"
#include "lang/QuillmateLangFragments.h"

namespace quillmate::test {
namespace {

using internal::atext_date_pattern_to_markers;
using internal::atext_marker_attribute;
using internal::AtextSnippetAbbreviations;
using internal::AtextTranslationOptions;
using internal::translate_atext_json_markers;

struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(ATextMarkers, TranslatesEveryTagKind) {
    const std::vector<Case> cases = {
        {"plain text", "plain text"},
        {"<atext", "<atext"},
        {"a <atextx type=\"caret\"/>", "a <atextx type=\"caret\"/>"},
        {"x <atext type=\"caret\" and no end", "x <atext type=\"caret\" and no end"},
        {"<atext type=\"caret\"/>", "{^}"},
        {"a<atext type=\"caret\"/>b<atext type=\"clipboard\"/>c", "a{^}b{clip}c"},
        {"<atext type=\"caret\">enclosed text</atext>!", "{^}!"},
        // The first "/>" ends a tag unless a "</atext>" comes before it.
        {"<atext type=\"caret\">a /> b</atext>", "{^} b</atext>"},
        {"<atext type=\"clipboard\" history=\"2\"/>", "{clip2}"},
        {"<atext type=\"param\" name=\"who\"/>", "{{who}}"},
        {"<atext type=\"param\"/>", "{{param}}"},
        {"<atext type=\"mouse\"/>", "{{--UNSUPPORTED: mouse action}}"},
        {"<atext type=\"file\" path=\"/tmp/a}}b\"/>",
         "{{--UNSUPPORTED: file attachment '/tmp/a.}.}b'}}"},
        {"<atext type=\"file\"/>", "{{--UNSUPPORTED: file attachment ''}}"},
        {"<atext type=\"key\" mac=\"1048585\"/>", "{key:\u2318#9}"},
        {"<atext type=\"key\" mac=\" 1966116\" count=\"5\"/>", "{key:\u2303\u21E7\u2325\u2318#36}"},
        {"<atext type=\"key\" windows=\"131137\"/>", "{key:\u21E7#65}"},
        {"<atext type=\"key\" key=\"36\" count=\"3\"/>", "{key:3*#36}"},
        {"<atext type=\"key\" key=\"36\" count=\"1\"/>", "{key:#36}"},
        {"<atext type=\"key\" key=\"x\"/>", "{key:#0}"},
        {"<atext type=\"key\"/>", ""},
        {"<atext type=\"field\" fieldtype2=\"2\" name=\"Size\" item0=\"S\" item1=\"M\" "
         "item3=\"XL\"/>",
         "{{?Size(S|M)}}"},
        {"<atext type=\"field\" fieldtype2=\"3\" name=\"Pick\"/>", "{{?Pick()}}"},
        {"<atext type=\"field\" fieldtype2=\"2\" name=\"P\" item0=\"a|b\" item1=\"c:d\"/>",
         "{{?P(a\\|b|c\\:d)}}"},
        {"<atext type=\"field\" fieldtype2=\"1\" name=\"Notes\" value=\"v\"/>", "{{?Notes}}"},
        {"<atext type=\"field\" name=\"Name\" value=\"Jo}}\"/>", "{{?Name<Jo.}.}>}}"},
        {"<atext type=\"field\" name=\"Name\"/>", "{{?Name}}"},
        {"<atext type=\"field\" name=\"a\nb\"/>",
         "{{--UNSUPPORTED: field 'a\nb' with line breaks}}"},
        {"<atext type=\"snippet\"/>", ""},
        {"<atext type=\"snippet\" guid=\"G-1\"/>",
         "{{--UNSUPPORTED: snippet reference 'G-1' (no rule imported for it)}}"},
        {"<atext type=\"weird\"/>", "{{--UNKNOWN aText MARKER: weird}}"},
        {"<atext type=\"Caret\"/>", "{{--UNKNOWN aText MARKER: Caret}}"},
        {"<atext type=\"\"/>", "{{--UNKNOWN aText MARKER: ?}}"},
        {"<atext name=\"x\"/>", "{{--UNKNOWN aText MARKER: ?}}"},
        // Literal text from the file stays literal text.
        {"{clip} and }", "{.clip.} and .}"},
        {"} first", "} first"},
        {"<atext type=\"caret\" value=\"a &quot;b\"/>", "{^}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translate_atext_json_markers(c.input), c.expected) << c.input;
    }
}

TEST(ATextMarkers, DateAndTimeTags) {
    const std::vector<Case> cases = {
        {"<atext type=\"time\"/>", "{h24}:{m}"},
        {"<atext type=\"datetime\"/>", "{DD}.{MM}.{YYYY}"},
        {"<atext type=\"date\"/>", "{DD}.{MM}.{YYYY}"},
        {"<atext type=\"date\" format=\"D\"/>", "{DD}.{MM}.{YYYY}"},
        {"<atext type=\"time\" format=\"D\"/>", "{DD}.{MM}.{YYYY}"},
        {"<atext type=\"date\" format=\"T\"/>", "{h24}:{m}:{s}"},
        {"<atext type=\"date\" format=\"short\"/>", "{DD}.{MM}.{YYYY}"},
        {"<atext type=\"time\" format=\"short\"/>", "{h24}:{m}"},
        {"<atext type=\"date\" format=\"medium\"/>", "{D}. {N} {YYYY}"},
        {"<atext type=\"time\" format=\"medium\"/>", "{h24}:{m}:{s}"},
        {"<atext type=\"date\" format=\"long\"/>", "{D}. {NN} {YYYY}"},
        {"<atext type=\"date\" format=\"full\"/>", "{WW}, {D}. {NN} {YYYY}"},
        {"<atext type=\"time\" format=\"full\"/>", "{h24}:{m}:{s}"},
        {"<atext type=\"date\" format=\"weekofyear\"/>", "{W#ISO}"},
        {"<atext type=\"date\" format=\"EEEE, d. MMMM yyyy\"/>", "{WW}, {D}. {NN} {YYYY}"},
        {"<atext type=\"date\" format=\"HH:mm\"/>", "HH:mm"},
        {"<atext type=\"date\" format=\"\" day=\"+2\"/>", "{{dayDelta=+2}}{{dayDelta=0}}"},
        {"<atext type=\"date\" f0=\"day:+1;month:-2\"/>",
         "{{dayDelta=+1}}{{monthDelta=-2}}{DD}.{MM}.{YYYY}{{dayDelta=0}}{{monthDelta=0}}"},
        {"<atext type=\"date\" f0=\"year:1\" day=\"0\" month=\"3\"/>",
         "{{yearDelta=1}}{{monthDelta=3}}{DD}.{MM}.{YYYY}{{yearDelta=0}}{{monthDelta=0}}"},
        {"<atext type=\"date\" next=\"3\" format=\"yyyy\"/>", "{{--UNSUPPORTED: next Wednesday}}"},
        {"<atext type=\"date\" next=\"7\"/>", "{{--UNSUPPORTED: next weekday}}"},
        {"<atext type=\"date\" f0=\"findweekday:0;day:1\"/>", "{{--UNSUPPORTED: next Sunday}}"},
        {"<atext type=\"date\" f0=\"findweekday:6\"/>", "{{--UNSUPPORTED: next Saturday}}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translate_atext_json_markers(c.input), c.expected) << c.input;
    }
}

TEST(ATextMarkers, DatePatternsInOneScanLongestFirst) {
    const std::vector<Case> cases = {
        {"yyyy", "{YYYY}"},
        {"yyy", "{YY}y"},
        {"yy", "{YY}"},
        {"y", "y"},
        {"MMMM", "{NN}"},
        {"MMMMM", "{NN}{M}"},
        {"MMM", "{N}"},
        {"MM", "{MM}"},
        {"M", "{M}"},
        {"M/d/yy", "{M}/{D}/{YY}"},
        {"ww", "{W#ISO}"},
        {"dd.MM.", "{DD}.{MM}."},
        {"d", "{D}"},
        {"EEEE", "{WW}"},
        {"EEE", "{W}"},
        {"EE", "EE"},
        {"HH:mm:ss", "HH:mm:ss"},
        // Quoted runs are copied without their quotes; "''" is one quote.
        {"dd 'de' MMMM", "{DD} de {NN}"},
        {"d 'of' MMMM", "{D} of {NN}"},
        {"h 'o''clock'", "h o'clock"},
        {"yy''MM", "{YY}'{MM}"},
        {"'unterminated d", "unterminated d"},
        {"{d}", "{.{D}.}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(atext_date_pattern_to_markers(c.input), c.expected) << c.input;
    }
}

TEST(ATextMarkers, Attributes) {
    const std::string_view tag = R"(<atext type="x" name="" key="36" monkey="1" bad="open/>)";
    EXPECT_EQ(atext_marker_attribute(tag, "type"), "x");
    EXPECT_EQ(atext_marker_attribute(tag, "name"), "");
    EXPECT_EQ(atext_marker_attribute(tag, "key"), "36");
    EXPECT_EQ(atext_marker_attribute(tag, "monkey"), "1");
    EXPECT_EQ(atext_marker_attribute(tag, "bad"), std::nullopt);
    EXPECT_EQ(atext_marker_attribute(tag, "missing"), std::nullopt);
    EXPECT_EQ(atext_marker_attribute(R"(<atext v="a&quot;b" c="d"/>)", "v"), "a&quot;b");
}

TEST(ATextMarkers, SnippetReferencesNameTheImportedAbbreviation) {
    const AtextSnippetAbbreviations snippets = {
        {"G-1", "sig"}, {"G-2", "bad}name"}, {"G-3", "ends."}};
    AtextTranslationOptions options;
    options.snippets = &snippets;
    EXPECT_EQ(translate_atext_json_markers(R"(<atext type="snippet" guid="G-1"/>)", options),
              "{\"sig\"}");
    for (const std::string_view guid : {"G-2", "G-3", "G-4"}) {
        const std::string tag = "<atext type=\"snippet\" guid=\"" + std::string(guid) + "\"/>";
        EXPECT_EQ(translate_atext_json_markers(tag, options),
                  "{{--UNSUPPORTED: snippet reference '" + std::string(guid) +
                      "' (no rule imported for it)}}");
    }
}

TEST(ATextMarkers, TranslationReadsBackAsMarkersAndLiteralText) {
    // Whatever the file holds, literal text reads back as itself and every
    // translated tag as exactly one marker.
    const std::string text = "a{b}c.}<atext type=\"caret\"/>.<atext type=\"file\" path=\"{x\"/>}";
    const std::string translated = translate_atext_json_markers(text);
    const auto fragments = internal::fragment_quillmate_lang(translated);
    std::vector<std::string> parts(fragments.begin(), fragments.end());
    // Literal runs come in pieces split at each escape.
    EXPECT_EQ(parts, (std::vector<std::string>{"a{", "b", "}c.", "}", "{^}", ".",
                                               "{{--UNSUPPORTED: file attachment '{.x'}}", "}"}));
}

TEST(ATextMarkers, RawModeLeavesLiteralTextAlone) {
    AtextTranslationOptions raw;
    raw.escape_literal_text = false;
    EXPECT_EQ(translate_atext_json_markers("echo ${A} <atext type=\"caret\"/>", raw),
              "echo ${A} {^}");
}

}  // namespace
}  // namespace quillmate::test
