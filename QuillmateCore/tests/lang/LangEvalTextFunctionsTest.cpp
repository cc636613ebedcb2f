// Text-function markers evaluated as parts of a template: arguments and parts
// that hold markers, the output counter, and the initialization pass.
#include <gtest/gtest.h>

#include <string>

#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangVariables.h"

namespace quillmate {
namespace {

class LangEvalTextFunctions : public ::testing::Test {
  protected:
    std::string run(std::string_view text) {
        context.output_offset = 0;
        const QuillmateLangNodePtr root = compile_quillmate_lang(text);
        return evaluate_quillmate_lang(*root, context).text;
    }

    void set(std::string_view name, std::string value) {
        upsert_variable_value(context, name, std::move(value));
    }

    QuillmateLangEvaluationContext context;
};

struct Case {
    std::string text;
    std::string expected;
};

TEST_F(LangEvalTextFunctions, WholeTextTransforms) {
    for (const Case& c : std::initializer_list<Case>{
             {"{/Uppercase stra\u00dfe}", "STRASSE"},
             {"{/Lowercase \u039f\u0394\u039f\u03a3}", "\u03bf\u03b4\u03bf\u03c2"},
             {"{/Lowercase \u03a3\u039f\u03a3 \u03a3}", "\u03c3\u03bf\u03c2 \u03c3"},
             {"{/Lowercase \u0130}", "i\u0307"},
             {"{/Capital hello wORLD}", "Hello World"},
             {"{/Capital \u00dfa o'neil}", "Ssa O'neil"},
             {"{/Length}", "0"},
             {"{/Length }", "0"},
             {"{/Length \u00e4}", "1"},
             {"{/Length a\u0308}", "2"},
             {"{/EncodeHTML a<b & \"c\"}", "a&lt;b &amp; &quot;c&quot;"},
             {"{/DecodeHTML &amp;&lt;&#65;&#x42;&nope;}", "&<AB&nope;"},
             {"{/Unicode 65 0x42, $43;0104/68}", "ABCDD"},
             {"{/Sort pear\nApple\nbanana\n\napple}", "Apple\napple\nbanana\npear"},
             {"{/Uppercase {/Lowercase ABC}d}", "ABCD"},
         }) {
        EXPECT_EQ(run(c.text), c.expected) << c.text;
    }
}

TEST_F(LangEvalTextFunctions, ArgumentsAreEvaluatedFirst) {
    set("n", "2");
    set("name", "stra\u00dfe");
    for (const Case& c : std::initializer_list<Case>{
             {"{/Left {{n}} abcdef}", "ab"},
             {"{/Right {{n}}|abcdef|}", "ef"},
             {"{/Mid {{n}} {{n}} abcdef}", "bc"},
             {"{/Repeat {{n}} ab}", "abab"},
             {"{/Uppercase {{name}}}", "STRASSE"},
             {"{/Left  3 abcdef}", "abc"},
             {"{/Left {{#1+2}} abcdef}", "abc"},
         }) {
        EXPECT_EQ(run(c.text), c.expected) << c.text;
    }
}

TEST_F(LangEvalTextFunctions, PartsMayHoldMarkers) {
    set("n", "2");
    set("old", "a");
    set("new", "[A]");
    set("words", "alpha Beta gamma");
    const std::string answers = "|yes|Glad to hear|no|Sorry|Other answer}";
    set("answer", "yes");
    EXPECT_EQ(run("{/Case |{{answer}}" + answers), "Glad to hear");
    set("answer", "no");
    EXPECT_EQ(run("{/Case |{{answer}}" + answers), "Sorry");
    set("answer", "perhaps");
    EXPECT_EQ(run("{/Case |{{answer}}" + answers), "Other answer");
    for (const Case& c : std::initializer_list<Case>{
             {"{/Replace |{{old}}|{{new}}||banana|}", "b[A]n[A]n[A]"},
             {"{/Extract |<b>|</b>||Some <b>{{old}}</b> text|}", "a"},
             {"{/Choose {{n}}|one|two|}", "two"},
             {"{/Choose 1|{/Uppercase a|b}|c|}", "A|B"},
             {"{/List |[a-z]+| |{{words}}|}", "alpha eta gamma"},
             {"{/Count |a|{{words}}|}", "5"},
             {"{/Regex |(\\w+) (\\w+)|$2 $1||{{old}} b|}", "b a"},
             {"{/Index |{{n}}|[a-z]+|{{words}}|}", "eta"},
         }) {
        EXPECT_EQ(run(c.text), c.expected) << c.text;
    }
}

// A key written as a marker is compared as written: it matches only a value
// whose text is literally that marker.
TEST_F(LangEvalTextFunctions, CaseKeysAreRawText) {
    set("x", "1");
    set("y", "{{x}}");
    EXPECT_EQ(run("{/Case |{{y}}|{{x}}|literal|1|evaluated|}"), "literal");
    EXPECT_EQ(run("{/Case |{{x}}|{{x}}|literal|1|evaluated|}"), "evaluated");
}

// Branches that are not chosen are never evaluated, so their assignments
// have no effect.
TEST_F(LangEvalTextFunctions, UnchosenBranchesHaveNoEffect) {
    EXPECT_EQ(run("{/Case |a|a|ok|b|{{v=1}}|}"), "ok");
    EXPECT_EQ(run("{/Choose 1|ok|{{w=1}}|}"), "ok");
    EXPECT_EQ(effective_variable_value(context, "v"), "");
    EXPECT_EQ(effective_variable_value(context, "w"), "");
    EXPECT_EQ(run("{/Choose 2|ok|{{w=1}}done|}"), "done");
    EXPECT_EQ(effective_variable_value(context, "w"), "1");
}

// Escaped braces in a part stay plain text; they never turn into markers when
// the part is compiled on its own.
TEST_F(LangEvalTextFunctions, EscapedBracesInPartsStayText) {
    for (const Case& c : std::initializer_list<Case>{
             {"{/Choose 1|{.tab.}|x|}", "{tab}"},
             {"{/Choose 2|x|{.clip.}|}", "{clip}"},
             {"{/Choose 1|{/Uppercase a.}b}|c|}", "A}B"},
             {"{/Case |k|k|{.^.}|}", "{^}"},
             {"{/Replace |x|{.y.}||axa|}", "a{y}a"},
             {"{/Extract |[||a.}.}[b.}|}", "b}"},
             {"{/Choose 1|a..}|b|}", "a.}"},
             {"{/Choose 1|{{x}}|b|}", ""},
         }) {
        EXPECT_EQ(run(c.text), c.expected) << c.text;
    }
    EXPECT_TRUE(context.unevaluated_positions.empty());
}

// Faults inside a marker give that marker's failure result; the text around
// it is evaluated all the same.
TEST_F(LangEvalTextFunctions, FailuresStayInsideTheMarker) {
    EXPECT_EQ(run("a{/Choose 1.5|x|y|}b"), "ab");
    EXPECT_EQ(run("a{/Repeat 100000 {/Repeat 100000 x}}b"), "ab");
    EXPECT_EQ(run("a{/Regex |(|x||text|}b"), "atextb");
    EXPECT_EQ(run("a{/Count |(|text|}b"), "a0b");
}

TEST_F(LangEvalTextFunctions, OutputCounterEndsAfterTheOutput) {
    context.output_offset = 0;
    const QuillmateLangNodePtr root = compile_quillmate_lang("{/EncodeHTML <}{^}");
    EXPECT_EQ(evaluate_quillmate_lang(*root, context).text, "&lt;{^}");
    ASSERT_EQ(context.unevaluated_positions.size(), 1u);
    EXPECT_EQ(context.unevaluated_positions[0], (QuillmateLangRange{4, 7}));

    // A chosen part records its ranges where the function's output starts.
    QuillmateLangEvaluationContext other;
    const QuillmateLangNodePtr chosen = compile_quillmate_lang("x{/Case |a|a|{^}|}y");
    EXPECT_EQ(evaluate_quillmate_lang(*chosen, other).text, "x{^}y");
    ASSERT_EQ(other.unevaluated_positions.size(), 1u);
    EXPECT_EQ(other.unevaluated_positions[0], (QuillmateLangRange{1, 4}));
    EXPECT_EQ(other.output_offset, 5u);
}

TEST_F(LangEvalTextFunctions, InitializationPassGivesTheMarkerBack) {
    const QuillmateLangNodePtr empty = compile_quillmate_lang("{/Lowercase}");
    EXPECT_EQ(empty->unevaluated(), "{/Lowercase}");
    EXPECT_EQ(empty->evaluate_initializations(context).text, "{/Lowercase }");
    EXPECT_EQ(context.output_offset, 13u);

    QuillmateLangEvaluationContext other;
    const QuillmateLangNodePtr left = compile_quillmate_lang("{/Left 2 {{n}}}");
    EXPECT_EQ(left->evaluate_initializations(other).text, "{/Left 2 {{n}}}");
    EXPECT_EQ(other.output_offset, 15u);
    EXPECT_TRUE(other.updated_variables.empty());
}

TEST_F(LangEvalTextFunctions, AnUnansweredFieldMakesTheFunctionWait) {
    const QuillmateLangNodePtr root = compile_quillmate_lang("{/Uppercase {{?Name}}}");
    EXPECT_FALSE(root->is_evaluatable(context));
    const std::string text = evaluate_quillmate_lang(*root, context).text;
    EXPECT_TRUE(text.starts_with("{/Uppercase {{?Name")) << text;
    EXPECT_TRUE(text.ends_with("}}}")) << text;
}

}  // namespace
}  // namespace quillmate
