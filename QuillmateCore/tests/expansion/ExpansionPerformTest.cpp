#include "expansion/QuillmateExpansionPerform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/LogCapture.h"
#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionModel.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using test::LogCapture;
using testing::RuleSpec;
using testing::TestModel;

using namespace testing::rule_options;
constexpr auto apply = QuillmateRuleCaseOption::case_apply;

void give_data(TestModel& t, QuillmateRule& rule, std::string_view content,
               QuillmateExpansionType type = QuillmateExpansionType::text_plain) {
    rule.expansion_type = type;
    rule.expansion_sha = internal::sha256(content);
    t.model.expansions.try_emplace(rule.expansion_sha,
                                   QuillmateExpansion{compress_string(content)});
}

struct Performer {
    TestModel t;
    QuillmateUUID set;
    QuillmateExpansionModel em;

    Performer() { set = t.add_set("s", 1).uuid; }

    QuillmateUUID add(const RuleSpec& spec, std::string_view expansion,
                      QuillmateExpansionType type = QuillmateExpansionType::text_plain) {
        QuillmateRule& rule = t.add_rule(set, spec);
        give_data(t, rule, expansion, type);
        return rule.uuid;
    }
    void build() { em = make_expansion_model(t.model); }

    QuillmateExpansionResult perform(const QuillmateUUID& rule, const std::string& input) {
        QuillmateLangEvaluationContext context = make_evaluation_context(t.model, rule, "app");
        return perform_expansion(t.model, em, context, input);
    }
};

struct LocateCase {
    std::string title;
    RuleSpec rule;
    std::string input;
    std::uint64_t prefix_length;
    std::uint64_t suffix_length;
};

TEST(PerformLiteral, LocatesTheOccurrenceJustTyped) {
    const std::vector<LocateCase> cases = {
        {"word break after", {"sig", 0, match, at_break}, "dear sig ", 5, 1},
        {"inside a word rejected", {"sig", 0, match, at_break}, "design sig ", 7, 1},
        {"last of two", {"sig", 0, match, on_match}, "sig and sig", 8, 0},
        {"last accepted of two", {"sig", 0, match, at_break}, "sig sig2", 0, 5},
        {"caseless", {"sig", 0, apply, on_match}, "a SIG", 2, 0},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.title);
        Performer p;
        const QuillmateUUID rule = p.add(c.rule, "best regards");
        p.build();
        const QuillmateExpansionResult result = p.perform(rule, c.input);
        EXPECT_TRUE(result.performed);
        EXPECT_EQ(result.rule_uuid, rule);
        EXPECT_EQ(result.mime_type, "text/plain");
        EXPECT_EQ(result.prefix_length, c.prefix_length);
        EXPECT_EQ(result.suffix_length, c.suffix_length);
        EXPECT_EQ(result.expansion_code_points, 12u);
    }
}

TEST(PerformLiteral, NotFoundKeepsTheInputWithoutARule) {
    Performer p;
    const QuillmateUUID rule = p.add({"sig", 0, match, on_match}, "best regards");
    p.build();
    LogCapture log;
    const QuillmateExpansionResult result = p.perform(rule, "secret");
    EXPECT_FALSE(result.performed);
    EXPECT_TRUE(result.rule_uuid.get().is_nil());
    EXPECT_EQ(result.prefix_length, 6u);
    EXPECT_EQ(result.expansion, "");
    EXPECT_EQ(log.lines_with("not found in the input of 6 bytes"), 1u);
    EXPECT_EQ(log.lines_with("secret"), 0u);
}

TEST(PerformLiteral, CaseAdaptation) {
    struct Case {
        std::string abbreviation;
        std::string typed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"sig", "sig", "best regards"}, {"sig", "SIG", "BEST REGARDS"},
        {"sig", "Sig", "Best Regards"}, {"sig", "sIG", "best regards"},
        {"sig", "SiG", "Best Regards"}, {"sig1", "SIG1", "best regards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Performer p;
        const QuillmateUUID rule = p.add({c.abbreviation, 0, apply, at_break}, "best regards");
        p.build();
        EXPECT_EQ(p.perform(rule, "x " + c.typed + " ").expansion, c.expected);
    }
}

TEST(PerformLiteral, CountsSkipKeySymbolsAndCountClusters) {
    Performer p;
    const QuillmateUUID rule =
        p.add({"sig", 0, match, on_match}, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!");
    p.build();
    // ⌘⇧ e+U+0301 👍🏽 sig
    const std::string input =
        "\xE2\x8C\x98\xE2\x87\xA7 e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD sig";
    const QuillmateExpansionResult result = p.perform(rule, input);
    EXPECT_EQ(result.prefix_length, 20u);
    EXPECT_EQ(result.prefix_code_points, 7u);
    EXPECT_EQ(result.prefix_graphemes, 5u);
    EXPECT_EQ(result.expansion_code_points, 3u);
    EXPECT_EQ(result.expansion_graphemes, 2u);
    EXPECT_EQ(result.suffix_length, 0u);
}

TEST(PerformLiteral, NonTextExpansionGivesItsBytes) {
    Performer p;
    const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
    const QuillmateUUID rule =
        p.add({"pic", 0, match, on_match}, png, QuillmateExpansionType::image_png);
    p.build();
    const QuillmateExpansionResult result = p.perform(rule, "a pic");
    EXPECT_EQ(result.mime_type, "image/png");
    EXPECT_EQ(result.expansion, png);
    EXPECT_EQ(result.expansion_code_points, 0u);
    EXPECT_EQ(result.expansion_graphemes, 0u);
}

TEST(PerformLiteral, CompiledTreesFirstInFirstOut) {
    Performer p;
    std::vector<QuillmateUUID> rules;
    for (int i = 0; i < 65; ++i)
        rules.push_back(p.add({"r" + std::to_string(i), 0, match, on_match}, "x"));
    p.build();
    for (int i = 0; i < 64; ++i)
        p.perform(rules[i], "r" + std::to_string(i));
    const auto first = p.em.compiled_expansions.at(rules[0]);
    p.perform(rules[0], "r0");  // a hit does not refresh the place
    EXPECT_EQ(p.em.compiled_expansions.at(rules[0]), first);
    p.perform(rules[64], "r64");
    EXPECT_EQ(p.em.compiled_expansions.size(), 64u);
    EXPECT_FALSE(p.em.compiled_expansions.contains(rules[0]));
    p.perform(rules[0], "r0");
    EXPECT_TRUE(p.em.compiled_expansions.contains(rules[0]));
    EXPECT_FALSE(p.em.compiled_expansions.contains(rules[1]));
}

TEST(PerformRegex, ReplacementWithGroups) {
    struct Case {
        std::string pattern;
        std::string expansion;
        QuillmateRuleExpandOption expand;
        std::string input;
        std::string expected;
        std::uint64_t prefix_length;
        std::uint64_t suffix_length;
    };
    const std::vector<Case> cases = {
        {"(\\d+)kg", "$1 kilograms", on_match, "take 12kg", "12 kilograms", 5, 0},
        {"(?<n>\\d+)kg", "${n} kilograms", on_match, "take 12kg", "12 kilograms", 5, 0},
        {"(\\d+)kg", "$1 kilograms", at_break, "take 12kg.", "12 kilograms", 5, 1},
        {"(\\d+)kg", "\\$1", on_match, "12kg", "$1", 0, 0},
        {"(\\d+)kg", "$1 kg", on_match, "no match", "", 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.input);
        Performer p;
        const QuillmateUUID rule = p.add({c.pattern, 0, match, c.expand, true}, c.expansion);
        p.build();
        LogCapture log;
        const QuillmateExpansionResult result = p.perform(rule, c.input);
        EXPECT_EQ(result.expansion, c.expected);
        EXPECT_EQ(result.prefix_length, c.prefix_length);
        EXPECT_EQ(result.suffix_length, c.suffix_length);
        EXPECT_EQ(result.performed, !c.expected.empty());
        EXPECT_EQ(log.lines_with(c.input), 0u);
    }
}

TEST(PerformDispatch, MissingRuleOrCacheIsPassThrough) {
    Performer p;
    const QuillmateUUID rule = p.add({"sig", 0, match, on_match}, "x");
    p.build();
    QuillmateLangEvaluationContext context = make_evaluation_context(p.t.model, rule, "app");
    context.rule_uuid = generate_uuid();
    LogCapture log;
    QuillmateExpansionResult result = perform_expansion(p.t.model, p.em, context, "sig");
    EXPECT_FALSE(result.performed);
    EXPECT_EQ(result.prefix_length, 3u);
    EXPECT_EQ(result.rule_uuid, context.rule_uuid);
    EXPECT_EQ(log.lines_with("does not exist"), 1u);
    QuillmateExpansionModel empty;
    context.rule_uuid = rule;
    result = perform_expansion(p.t.model, empty, context, "sig");
    EXPECT_FALSE(result.performed);
}

}  // namespace
}  // namespace quillmate
