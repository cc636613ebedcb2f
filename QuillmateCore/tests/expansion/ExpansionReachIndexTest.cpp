// The regex reach index narrows the entries a keystroke tries; these tests
// check that it never hides an entry that the full scan would find, and that
// the build's shortcuts (identical caches built once, the merged combined
// table) give what building each cache on its own gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionModel.h"

namespace quillmate {
namespace {

using testing::RuleSpec;
using testing::TestModel;

using namespace testing::rule_options;

struct ReachCase {
    std::string title;
    std::vector<std::pair<std::string, RuleSpec>> rules;
    std::string input;
    std::string expected;  // a rule name, or empty for none
};

std::string find_regex_in(const std::vector<std::pair<std::string, RuleSpec>>& rules,
                          const std::string& input) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    for (const auto& [name, options] : rules)
        t.add_rule(set, options, name);
    QuillmateExpansionModel em = make_expansion_model(t.model);
    const QuillmateUUID found = find_expansion(t.model, em, input, "app");
    return found.get().is_nil() ? std::string{} : t.name(found);
}

TEST(RegexReachIndex, FindsARuleThroughItsLiteralWhereverItStands) {
    const std::vector<ReachCase> cases = {
        {"literal at the start", {{"r", {"abc\\d", 0, match, on_match, true}}}, "abc1", "r"},
        {"literal inside the candidate",
         {{"r", {"abc\\d", 0, match, on_match, true}}},
         "abc1zz",
         "r"},
        {"literal at the end", {{"r", {"\\dxyz", 0, match, on_match, true}}}, "q 1xyz", "r"},
        {"literal in an earlier word",
         {{"r", {"abc\\d", 0, match, on_match, true}}},
         "abc1 then more",
         "r"},
        {"one-byte literal", {{"r", {"\\d+k", 0, match, on_match, true}}}, "12k", "r"},
        {"two literals, keyed by the longer",
         {{"r", {"a\\d+bcd", 0, match, on_match, true}}},
         "a12bcd",
         "r"},
        {"caseless literal in upper case",
         {{"r", {"hello\\d", 0, ignore, on_match, true}}},
         "HELLO1",
         "r"},
        {"caseless with a byte outside ASCII",
         {{"r", {"hello\\d", 0, ignore, on_match, true}}},
         "\xC3\xA9 HELLO1",
         "r"},
        {"case matters for a case_match literal",
         {{"r", {"hello\\d", 0, match, on_match, true}}},
         "HELLO1",
         ""},
        {"given-up pattern is always tried",
         {{"r", {"(ab|cd)\\d", 0, match, on_match, true}}},
         "cd1",
         "r"},
        {"pattern without literal is always tried",
         {{"r", {"\\d{3}", 0, match, on_match, true}}},
         "x 123",
         "r"},
        {"literal missing", {{"r", {"abc\\d", 0, match, on_match, true}}}, "abd1", ""},
        {"needs a word break that is not typed yet",
         {{"r", {"abc\\d", 0, match, at_break, true}}},
         "abc1",
         ""},
        {"with the word break typed", {{"r", {"abc\\d", 0, match, at_break, true}}}, "abc1 ", "r"},
        {"only the rule without word break reachable",
         {{"break", {"abc\\d", 0, match, at_break, true}},
          {"match", {"bc\\d", 1, match, on_match, true}}},
         "abc1",
         "match"},
        // Table (rank) order decides, whichever way an entry was reached.
        {"given-up pattern ranked first",
         {{"indexed", {"abc\\d", 2, match, on_match, true}},
          {"given up", {"(abc|x)\\d", 1, match, on_match, true}}},
         "abc1",
         "given up"},
        {"indexed pattern ranked first",
         {{"indexed", {"abc\\d", 1, match, on_match, true}},
          {"given up", {"(abc|x)\\d", 2, match, on_match, true}}},
         "abc1",
         "indexed"},
        {"one-byte key ranked before a two-byte key",
         {{"two", {"ab\\d", 2, match, on_match, true}},
          {"one", {"b\\d", 1, match, on_match, true}}},
         "ab1",
         "one"},
    };
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(find_regex_in(c.rules, c.input), c.expected);
    }
}

// Random patterns and inputs: the indexed search finds what running every
// entry of the table over every candidate finds.
TEST(RegexReachIndex, SameAnswersAsTheFullScan) {
    const std::vector<std::string> parts = {"ab",    "b",   "\\d", "c+", "x?",   "[a-c]",
                                            "(a|b)", "\\b", "Ab",  ".",  "ba{2}"};
    std::mt19937 random(7);
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    for (int i = 0; i < 60; ++i) {
        std::string pattern;
        const int count = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < count; ++k)
            pattern += parts[random() % parts.size()];
        const auto case_option = random() % 3 == 0 ? ignore : match;
        const auto expand_option = random() % 2 == 0 ? at_break : on_match;
        t.add_rule(set,
                   {pattern, static_cast<double>(random() % 5), case_option, expand_option, true});
    }
    QuillmateExpansionModel em = make_expansion_model(t.model);
    QuillmateExpansionCache& cache = *find_expansion_cache(em, "app");
    const std::string alphabet = "abcAB1 x.";
    for (int n = 0; n < 400; ++n) {
        std::string input;
        const std::size_t length = random() % 10;
        for (std::size_t k = 0; k < length; ++k)
            input += alphabet[random() % alphabet.size()];
        if (random() % 10 == 0)
            input += "\xC3\xA9";
        SCOPED_TRACE(input);
        QuillmateUUID expected;
        QuillmateRegexCallState call;
        for (const QuillmateExpansionCandidate& candidate : internal::ranked_candidates(input)) {
            const QuillmateRule* rule = internal::find_regex_abbreviation(
                t.model, cache, candidate, open_rank_bound, nullptr, call);
            if (rule) {
                expected = rule->uuid;
                break;
            }
        }
        EXPECT_EQ(find_expansion(t.model, em, input, "app"), expected);
    }
}

// A set that lists one application makes its cache the same as the cache of
// the empty identifier; the build makes it once and copies it.
TEST(ExpansionModelBuild, IdenticalCachesMatchCachesBuiltOnTheirOwn) {
    TestModel t;
    const QuillmateUUID one = t.add_set("one", 1, {{"com.a", true}}).uuid;
    const QuillmateUUID two = t.add_set("two", 2, {{"com.a", true}, {"com.b", false}}).uuid;
    t.add_rule(one, {"sig", 1, match, at_break});
    t.add_rule(one, {"sig", 2, match, at_break});
    t.add_rule(one, {"SIG x", 3, ignore, on_match});
    t.add_rule(two, {"sig", 0, ignore, at_break});
    t.add_rule(two, {"\\d+kg", 1, match, at_break, true});
    const QuillmateExpansionModel em = make_expansion_model(t.model);
    const QuillmateExpansionCache* empty = find_expansion_cache(em, "");
    const QuillmateExpansionCache* a = find_expansion_cache(em, "com.a");
    const QuillmateExpansionCache* b = find_expansion_cache(em, "com.b");
    ASSERT_TRUE(empty && a && b);
    ASSERT_NE(empty, a);
    EXPECT_EQ(a->rule_states.states, empty->rule_states.states);
    EXPECT_EQ(a->rule_states.given_count, empty->rule_states.given_count);
    EXPECT_EQ(a->overriding_rules, empty->overriding_rules);
    const auto texts = [](const QuillmateLiteralTable& table) {
        std::vector<std::string> result;
        for (const QuillmateLiteralAbbreviation& pair : table)
            result.emplace_back(pair.text);
        return result;
    };
    EXPECT_EQ(texts(a->literal_abbreviations), texts(empty->literal_abbreviations));
    EXPECT_EQ(texts(a->caseless_literal_abbreviations),
              texts(empty->caseless_literal_abbreviations));
    EXPECT_EQ(a->regex_abbreviations.size(), empty->regex_abbreviations.size());
    EXPECT_FALSE(empty->overriding_rules.empty());
    // com.b lists set two with false: its cache differs and is its own.
    EXPECT_NE(b->rule_states.states, empty->rule_states.states);
    EXPECT_TRUE(b->regex_abbreviations.empty());
}

// Exact texts that lower-casing reorders cannot be merged into the combined
// table; the resolution then sorts it and finds the same conflicts.
TEST(ExpansionModelBuild, MixedTablesWithUpperCaseExactTexts) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    const QuillmateUUID upper = t.add_rule(set, {"Zed", 1, match, at_break}).uuid;
    const QuillmateUUID lower = t.add_rule(set, {"zed", 2, ignore, at_break}).uuid;
    const QuillmateUUID other = t.add_rule(set, {"ab", 3, match, at_break}).uuid;
    const QuillmateUUID also = t.add_rule(set, {"Ab", 4, match, at_break}).uuid;
    const QuillmateExpansionModel em = make_expansion_model(t.model);
    EXPECT_EQ(get_effective_rule_state(em, lower, "app"),
              (QuillmateEffectiveRuleState{QuillmateRuleState::overridden, upper}));
    EXPECT_EQ(get_effective_rule_state(em, other, "app").first, QuillmateRuleState::active);
    EXPECT_EQ(get_effective_rule_state(em, also, "app").first, QuillmateRuleState::active);
}

}  // namespace
}  // namespace quillmate
