// The case of the typed abbreviation carried over to the expansion: only its
// letters (and digits) tell the case, so triggers that start or end with
// punctuation, as most imported Espanso triggers do, adapt like plain ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionModel.h"
#include "expansion/QuillmateExpansionPerform.h"
#include "support/Compression.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using testing::TestModel;

using namespace testing::rule_options;
constexpr auto typed_case_apply = QuillmateRuleCaseOption::case_apply;

TEST(TypedCase, PunctuationDoesNotHideTheCaseOfTheLetters) {
    struct Case {
        std::string typed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"alh", "although"},      {"ALH", "ALTHOUGH"},   {"Alh", "Although"},
        {":alx", "although"},     {":ALX", "ALTHOUGH"},  {":Alx", "Although"},
        {":ALX:", "ALTHOUGH"},    {";;Alx", "Although"}, {":aLX", "although"},
        // Digits still keep the whole from counting as upper case.
        {":SIG1", "although"},    {":", "although"},     {"ÄLX", "ALTHOUGH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(internal::apply_typed_case("although", c.typed), c.expected);
    }
}

// The same through performing a rule whose trigger starts with ':'.
TEST(TypedCase, ColonTriggersAdaptWhenPerformed) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    QuillmateRule& rule = t.add_rule(set, {":alx", 0, typed_case_apply, on_match});
    const std::string expansion = "although";
    rule.expansion_sha = internal::sha256(expansion);
    t.model.expansions.try_emplace(rule.expansion_sha,
                                   QuillmateExpansion{compress_string(expansion)});
    QuillmateExpansionModel em = make_expansion_model(t.model);
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {{"so :ALX", "ALTHOUGH"}, {"so :Alx", "Although"}, {"so :alx", "although"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(find_expansion(t.model, em, c.input, "app"), rule.uuid);
        QuillmateLangEvaluationContext context = make_evaluation_context(t.model, rule.uuid, "app");
        EXPECT_EQ(perform_expansion(t.model, em, context, c.input).expansion, c.expected);
    }
}

}  // namespace
}  // namespace quillmate
