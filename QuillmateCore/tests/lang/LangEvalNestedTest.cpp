// Nested abbreviations through an in-memory stand-in for the expansion
// engine: found, expanded in the same context, and cycles stopped.
#include <gtest/gtest.h>

#include "LangEvalTestSupport.h"
#include "lang/QuillmateLangNestedLookup.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

// Rules matched at the end of the typed text (a trailing blank ends the
// abbreviation as a typed word break does) and expanded with the two-pass
// driver, as the engine does.
class MemoryRules final : public QuillmateLangNestedLookup {
  public:
    QuillmateUUID add(std::string abbreviation, std::string expansion) {
        rules_.push_back({generate_uuid(), std::move(abbreviation), std::move(expansion)});
        return rules_.back().uuid;
    }

    QuillmateUUID find_abbreviation(std::string_view typed_text,
                                    const QuillmateApplicationID& application_id) override {
        probes.emplace_back(typed_text);
        applications.push_back(application_id);
        if (typed_text.ends_with(' '))
            typed_text.remove_suffix(1);
        for (const auto& rule : rules_) {
            if (typed_text.ends_with(rule.abbreviation))
                return rule.uuid;
        }
        return {};
    }

    QuillmateLangNestedExpansion expand_nested_abbreviation(
        std::string_view typed_text, QuillmateLangEvaluationContext& context) override {
        for (const auto& rule : rules_) {
            if (rule.uuid != context.rule_uuid)
                continue;
            const auto tree = compile_quillmate_lang(rule.expansion);
            QuillmateLangNestedExpansion expansion;
            expansion.text = evaluate_quillmate_lang(*tree, context).text;
            expansion.length_before_match = typed_text.ends_with(rule.abbreviation)
                                                ? typed_text.size() - rule.abbreviation.size()
                                                : typed_text.size();
            return expansion;
        }
        return {std::string(typed_text), typed_text.size(), 0};
    }

    std::vector<std::string> probes;
    std::vector<std::string> applications;

  private:
    struct Rule {
        QuillmateUUID uuid;
        std::string abbreviation;
        std::string expansion;
    };
    std::vector<Rule> rules_;
};

TEST(LangEvalNested, LookupProbes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{\"xyz\"}", "xyz "},  {"{\"\"}", " "},         {"{\"sig.\"}", "sig."},
        {"{\"sig \"}", "sig "}, {"{\"sig'\"}", "sig' "}, {"{\"n1\"}", "n1 "},
    };
    for (const auto& [text, probe] : cases) {
        MemoryRules rules;
        auto context = fresh_context();
        context.nested_lookup = &rules;
        // Nothing is found: the marker stays as text, nothing recorded.
        const auto evaluation = evaluate_text(text, context);
        EXPECT_EQ(evaluation.text, text);
        EXPECT_TRUE(evaluation.bytes.empty());
        ASSERT_EQ(rules.probes.size(), 1u) << text;
        EXPECT_EQ(rules.probes[0], probe);
        EXPECT_EQ(rules.applications[0], "com.example.editor");
    }
}

TEST(LangEvalNested, ExpandsInTheSameContext) {
    MemoryRules rules;
    rules.add("sig", "Best, {^}{{who=Ann}}{{who}}");
    auto context = fresh_context();
    context.nested_lookup = &rules;
    const QuillmateUUID outer_rule = generate_uuid();
    context.rule_uuid = outer_rule;

    const auto evaluation = evaluate_text("Hi {\"sig\"}! x{\"my sig\"}{^}", context);
    EXPECT_EQ(evaluation.text, "Hi Best, {^}Ann! xmy Best, {^}Ann{^}");
    // The kept part of the abbreviation ("my ") moves the nested ranges.
    EXPECT_EQ(evaluation.bytes, (Ranges{{9, 12}, {27, 30}, {33, 36}}));
    EXPECT_EQ(evaluation.graphemes, evaluation.bytes);
    EXPECT_EQ(context.output_offset, evaluation.text.size());
    EXPECT_EQ(context.rule_uuid, outer_rule);
    EXPECT_TRUE(context.nested_rule_stack.empty());
    EXPECT_EQ(context.updated_variables.at({"expansion", "who"}), "Ann");
}

TEST(LangEvalNested, CyclesStopAtTheGuard) {
    MemoryRules rules;
    const QuillmateUUID r = rules.add("r", "<{\"r\"}>");
    const QuillmateUUID a = rules.add("a", "a[{\"b\"}]");
    rules.add("b", "b[{\"a\"}]");
    struct Case {
        QuillmateUUID rule;
        std::string_view text;
        std::string_view output;
    };
    const Case cases[] = {
        {r, "<{\"r\"}>", "<<{\"r\"}>>"},
        {a, "a[{\"b\"}]", "a[b[a[{\"b\"}]]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        auto context = fresh_context();
        context.nested_lookup = &rules;
        context.rule_uuid = c.rule;
        EXPECT_EQ(evaluate_text(c.text, context).text, c.output);
        EXPECT_EQ(log.count("already evaluated abbreviation"), 1u);
        EXPECT_EQ(context.rule_uuid, c.rule);
        EXPECT_TRUE(context.nested_rule_stack.empty());
    }
}

TEST(LangEvalNested, InitializationPassAndMissingLookup) {
    MemoryRules rules;
    rules.add("sig", "Best");
    auto context = fresh_context();
    context.nested_lookup = &rules;
    const auto evaluation = evaluate_text("{\"sig\"}{{?X}}", context);
    EXPECT_EQ(evaluation.text, "{\"sig\"}{{?X}}");
    EXPECT_EQ(evaluation.bytes, (Ranges{{7, 13}}));
    EXPECT_TRUE(rules.probes.empty());

    auto without_lookup = fresh_context();
    EXPECT_EQ(evaluate_text("{\"sig\"}", without_lookup).text, "{\"sig\"}");
}

}  // namespace
}  // namespace quillmate
