// The two passes over a tree: plain text, markers left for the application,
// variables, the clipboard and input forms.
#include <gtest/gtest.h>

#include "LangEvalTestSupport.h"
#include "lang/QuillmateLangNodeInputFields.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

struct FullCase {
    std::string_view text;
    std::string_view output;
    Ranges bytes;
    Ranges graphemes;
};

TEST(LangEvalPasses, MarkersLeftForTheApplicationAreRecorded) {
    const FullCase cases[] = {
        {"plain words", "plain words", {}, {}},
        {"", "", {}, {}},
        {"{^}", "{^}", {{0, 3}}, {{0, 3}}},
        {"Caf\u00e9{^}", "Caf\u00e9{^}", {{5, 8}}, {{4, 7}}},
        {"ab{^}{^}", "ab{^}{^}", {{2, 5}, {5, 8}}, {{2, 5}, {5, 8}}},
        {"x{paste}", "x{paste}", {{1, 8}}, {{1, 8}}},
        {"{key:3*x}", "{key:3*x}", {{0, 9}}, {{0, 9}}},
        {"{delay:1}.", "{delay:1}.", {{0, 9}}, {{0, 9}}},
        {"{a/b}", "{a/b}", {{0, 5}}, {{0, 5}}},
        // A script without code comes back with the blank after its language.
        {"{/Python}", "{/Python }", {{0, 10}}, {{0, 10}}},
        {"{/Python a\nb}", "{/Python a\nb}", {{0, 13}}, {{0, 13}}},
        // A code bundle's content stands in the output without the bundle.
        {"a{[b{^}]}", "ab{^}", {{2, 5}}, {{2, 5}}},
        {"{{-- note --}}x", "x", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto context = fresh_context();
        const auto evaluation = evaluate_text(c.text, context);
        EXPECT_TRUE(evaluation.full);
        EXPECT_EQ(evaluation.text, c.output);
        EXPECT_EQ(evaluation.bytes, c.bytes);
        EXPECT_EQ(evaluation.graphemes, c.graphemes);
        EXPECT_EQ(context.output_offset, c.output.size());
        EXPECT_EQ(evaluation.interactive_count, 0);
    }
}

TEST(LangEvalPasses, EmptyByteRangesStayButHaveNoGraphemeRange) {
    auto context = fresh_context();
    context.unevaluated_positions.emplace_back(0, 0);
    context.unevaluated_positions.emplace_back(100, 104);  // beyond the text
    const auto evaluation = evaluate_text("ab{^}", context);
    EXPECT_EQ(evaluation.bytes, (Ranges{{0, 0}, {100, 104}, {2, 5}}));
    EXPECT_EQ(evaluation.graphemes, (Ranges{{2, 5}}));
}

TEST(LangEvalPasses, BaseNodeWritesItsMarkerBackAsPlainText) {
    // A node kind without an evaluation of its own.
    class Unknown final : public QuillmateLangNode {
      public:
        std::string unevaluated() const override { return "{?}"; }
        boost::json::value to_json(boost::json::storage_ptr) const override { return {}; }
    };
    auto context = fresh_context();
    context.output_offset = 4;
    const Unknown node;
    EXPECT_TRUE(node.is_evaluatable(context));
    EXPECT_EQ(node.evaluate(context).text, "{?}");
    EXPECT_EQ(node.evaluate_initializations(context).text, "{?}");
    EXPECT_EQ(context.output_offset, 10u);
    EXPECT_TRUE(context.unevaluated_positions.empty());
    EXPECT_EQ(node.evaluate(context).context_uuid, context.uuid);
}

TEST(LangEvalPasses, VariablesAreReadInTextOrder) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[{{name}}]", "[]"},
        {"{{name=Ann}}[{{name}}]", "[Ann]"},
        {"[{{name}}]{{name=Ann}}", "[]"},
        {"{{a=x}}{{b={{a}}y}}{{b}}", "xy"},
        {"{{name={^}}}.", "."},
    };
    for (const auto& [text, output] : cases) {
        SCOPED_TRACE(text);
        auto context = fresh_context();
        const auto evaluation = evaluate_text(text, context);
        EXPECT_EQ(evaluation.text, output);
        EXPECT_EQ(context.output_offset, output.size());
        // A marker inside an assigned value marks no text of the output.
        EXPECT_TRUE(evaluation.bytes.empty());
    }
}

TEST(LangEvalPasses, AssignmentsGoToTheirScopes) {
    auto context = fresh_context();
    evaluate_text("{{dayDelta=1}}{{name=x}}", context);
    EXPECT_EQ(context.updated_variables.at({"predefined", "dayDelta"}), "1");
    EXPECT_EQ(context.updated_variables.at({"expansion", "name"}), "x");
    EXPECT_EQ(effective_variable_value(context, "dayDelta"), "1");
}

TEST(LangEvalPasses, ClipboardMarker) {
    {
        auto context = fresh_context();
        const auto evaluation = evaluate_text("a{clip}", context);
        EXPECT_FALSE(evaluation.full);
        EXPECT_EQ(evaluation.text, "a{clip}");
        EXPECT_EQ(evaluation.bytes, (Ranges{{1, 7}}));
    }
    {
        auto context = fresh_context();
        context.updated_variables.insert_or_assign({"clipboard", "general"}, "copied");
        const auto evaluation = evaluate_text("a{clip}{^}", context);
        EXPECT_TRUE(evaluation.full);
        EXPECT_EQ(evaluation.text, "acopied{^}");
        EXPECT_EQ(evaluation.bytes, (Ranges{{7, 10}}));
    }
    {
        auto context = fresh_context();
        context.preview = true;
        context.updated_variables.insert_or_assign({"clipboard", "general"}, "copied");
        const auto evaluation = evaluate_text("a{clip}", context);
        EXPECT_EQ(evaluation.text, "a{clip}");
        EXPECT_EQ(evaluation.bytes, (Ranges{{1, 7}}));
    }
}

TEST(LangEvalPasses, PreviewEvaluatesWhatNeedsNoAnswer) {
    auto context = fresh_context();
    context.preview = true;
    const auto evaluation = evaluate_text("a{{?Name}}b{{x=1}}{{x}}{^}{/Python y}", context);
    EXPECT_FALSE(evaluation.full);
    EXPECT_EQ(evaluation.text, "a{{?Name}}b1{^}{/Python y}");
    EXPECT_EQ(evaluation.bytes, (Ranges{{1, 10}, {12, 15}, {15, 26}}));
    EXPECT_EQ(evaluation.interactive_count, 1);
    // Outside a preview the assignment and the variable give their markers.
    auto plain = fresh_context();
    EXPECT_EQ(evaluate_text("a{{?Name}}b{{x=1}}{{x}}{^}", plain).text,
              "a{{?Name}}b{{x=1}}{{x}}{^}");
}

TEST(LangEvalPasses, InlineScriptsAndAssetsStayUnevaluatedInAPreview) {
    for (const std::string_view text : {"{/Python y}", "{a/b}"}) {
        auto context = fresh_context();
        context.preview = true;
        EXPECT_FALSE(compile_quillmate_lang(text)->is_evaluatable(context)) << text;
        context.preview = false;
        EXPECT_TRUE(compile_quillmate_lang(text)->is_evaluatable(context)) << text;
    }
}

// ---- input forms ---------------------------------------------------------------

struct FormCase {
    std::string_view text;
    std::string_view form;  // the initialization pass's output
    std::initializer_list<std::pair<std::string, std::string>> answers;
    std::string_view output;  // the full evaluation's output
};

TEST(LangEvalPasses, FormMarkersAndAnswers) {
    const FormCase cases[] = {
        {"Hi {{?Name}}!", "Hi {{?Name}}!", {{"Name", "Ann"}}, "Hi Ann!"},
        {"{{?Name//#1}}", "{{?Name}}", {{"Name", "a"}}, "a"},
        {"{{?Notes//#3}}", "{{?Notes//#3}}", {{"Notes", "a\nb"}}, "a\nb"},
        {"{{?Agree(1:yes|0:no)}}", "{{?Agree(1:yes|0:no)}}", {{"Agree", "1"}}, "yes"},
        {"{{?Agree(0:no|1:yes)}}", "{{?Agree(1:yes|0:no)}}", {{"Agree", "true"}}, "no"},
        {"{{?T(Mr.:Mister|Ms.:Miss)}}", "{{?T(Mr.:Mister|Ms.:Miss)}}", {{"T", "Ms."}}, "Miss"},
        {"{{?T(Mr.:Mister|...)}}", "{{?T(Mr.:Mister|\u2026)}}", {{"T", "Dr."}}, "Dr."},
        {"{{?T(...)}}", "{{?T(...)}}", {{"T", "x"}}, "x"},
        {"{{?Path(a\\:b|c)}}", "{{?Path(a\\:b|c)}}", {{"Path", "a:b"}}, "a:b"},
        {"{{?Name<{YYYY}>}}", "{{?Name<2024>}}", {{"Name", "z"}}, "z"},
        {"{{who=?Name}}[{{who}}]", "{{who=?Name}}[{{who}}]", {{"Name", "Ann"}}, "[Ann]"},
        {"{{?A}}/{{?A}}", "{{?A}}/{{?A}}", {{"A", "x"}}, "x/x"},
        {"{{?*Head*}}{{?_Text_}}{{?--}}.", "{{?*Head*}}{{?_Text_}}{{?--}}.", {}, "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto context = fresh_context();
        const auto form = evaluate_text(c.text, context);
        EXPECT_FALSE(form.full);
        EXPECT_EQ(form.text, c.form);
        EXPECT_GE(form.interactive_count, 1);

        auto answered = answered_context(c.answers);
        const auto output = evaluate_text(c.text, answered);
        EXPECT_TRUE(output.full);
        EXPECT_EQ(output.text, c.output);
        EXPECT_TRUE(output.bytes.empty());
        EXPECT_EQ(output.interactive_count, 0);
    }
}

TEST(LangEvalPasses, ComboBoxWithoutChoices) {
    const internal::QuillmateInputFieldAlternatives field("{{?T}}", "", "T", {}, true, ",", nullptr,
                                                          false);
    auto context = fresh_context();
    EXPECT_EQ(field.evaluate_initializations(context).text, "{{?T(\u2026)}}");
    auto answered = answered_context({{"T", "typed"}});
    EXPECT_EQ(field.evaluate(answered).text, "typed");
}

TEST(LangEvalPasses, InitializationPassGathersTheForm) {
    auto context = fresh_context();
    const auto evaluation =
        evaluate_text("\u00c9{{?*H*}}{{?Name}}{{?A}}{{?Name}}{{x={{?B}}}}", context);
    EXPECT_EQ(evaluation.text, "\u00c9{{?*H*}}{{?Name}}{{?A}}{{?Name}}{{x={{?B}}}}");
    EXPECT_EQ(evaluation.interactive_count, 5);
    // The field inside the assignment lies at its place inside it.
    EXPECT_EQ(evaluation.bytes, (Ranges{{2, 10}, {10, 19}, {19, 25}, {25, 34}, {38, 44}}));
    EXPECT_EQ(evaluation.graphemes, (Ranges{{1, 9}, {9, 18}, {18, 24}, {24, 33}, {37, 43}}));
    for (const std::string_view label : {"Name", "A", "B"})
        EXPECT_TRUE(context.initial_variables.contains({"placeholders", label})) << label;
    EXPECT_FALSE(effective_placeholder_value(context, "Name").has_value());
}

TEST(LangEvalPasses, AFieldWithoutAnswerKeepsTheInitializationPass) {
    auto context = answered_context({{"A", "1"}});
    const auto evaluation = evaluate_text("{{?A}}{{?B}}{{?--}}", context);
    EXPECT_FALSE(evaluation.full);
    EXPECT_EQ(evaluation.text, "{{?A}}{{?B}}{{?--}}");
    EXPECT_EQ(evaluation.interactive_count, 3);
}

// The caller's round: a fresh context gives the form; the answers are
// written in, the context is made ready for the second call as the caller
// does after reading it back, and the second call gives the final text.
TEST(LangEvalPasses, TwoCallsWithOneContext) {
    const std::string_view text = "Dear {{?Name}},{^} {{x=1}}{{?Agree(1:yes|0:no)}}";
    auto context = fresh_context();
    context.rule_uuid = uuid_from_string("0f0e0d0c-0b0a-4908-8706-050403020100");
    const auto form = evaluate_text(text, context);
    EXPECT_EQ(form.text, "Dear {{?Name}},{^} {{x=1}}{{?Agree(1:yes|0:no)}}");
    EXPECT_EQ(form.bytes, (Ranges{{5, 14}, {15, 18}, {26, 48}}));
    EXPECT_EQ(form.interactive_count, 2);

    context.updated_variables.insert_or_assign({"placeholders", "Name"}, "Zo\u00eb");
    context.updated_variables.insert_or_assign({"placeholders", "Agree"}, "1");
    context.unevaluated_positions.clear();
    context.unevaluated_grapheme_positions.clear();
    context.unevaluated_interactive_count = 0;
    context.input_pending = false;
    context.output_offset = 0;
    const auto output = evaluate_text(text, context);
    EXPECT_EQ(output.text, "Dear Zo\u00eb,{^} yes");
    EXPECT_EQ(output.bytes, (Ranges{{10, 13}}));
    EXPECT_EQ(output.graphemes, (Ranges{{9, 12}}));
    // The answers are stored for the rule, the variable as it is.
    const QuillmateLangVariables stored = {
        {{"0f0e0d0c-0b0a-4908-8706-050403020100", "Name"}, "Zo\u00eb"},
        {{"0f0e0d0c-0b0a-4908-8706-050403020100", "Agree"}, "1"},
        {{"expansion", "x"}, "1"}};
    EXPECT_EQ(updated_variables_for_persistence(context), stored);
}

}  // namespace
}  // namespace quillmate
