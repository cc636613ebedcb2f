// Limits on what one lookup may cost: the time budget of regular-expression
// rules (per lookup and per evaluation), rules marked invalid when they keep
// using it up or cannot be filled in, the part of a long typed text finding
// looks at, and patterns run once per lookup rather than once per tail.
#include "expansion/QuillmateExpansionBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../common/LogCapture.h"
#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionFacade.h"
#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionModel.h"
#include "expansion/QuillmateExpansionPerform.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using test::LogCapture;
using testing::RuleSpec;
using testing::TestModel;

using namespace testing::rule_options;

// The machine running the tests may be loaded: checks of what a pattern
// answers get a budget no load uses up.
constexpr auto unhurried = std::chrono::seconds(60);

struct Rules {
    TestModel t;
    QuillmateUUID set;
    QuillmateExpansionModel em;

    Rules() { set = t.add_set("s", 1).uuid; }

    QuillmateRule& add(const RuleSpec& spec, std::string_view expansion = "x",
                       std::string name = {}) {
        QuillmateRule& rule = t.add_rule(set, spec, std::move(name));
        rule.expansion_sha = internal::sha256(expansion);
        t.model.expansions.try_emplace(rule.expansion_sha,
                                       QuillmateExpansion{compress_string(expansion)});
        return rule;
    }
    void build() { em = make_expansion_model(t.model); }

    std::string find(const std::string& input,
                     QuillmateRegexBudget::Clock::duration allowance = unhurried) {
        QuillmateRegexBudget budget(allowance);
        const QuillmateUUID found = find_expansion(t.model, em, input, "app", budget);
        return found.get().is_nil() ? std::string{} : t.name(found);
    }
    QuillmateRuleState state(const QuillmateUUID& rule) const {
        return get_effective_rule_state(em, rule, "app").first;
    }
    const QuillmateRegexAbbreviation& entry() const {
        return em.caches.front().regex_abbreviations.front();
    }
};

TEST(RegexPatternContext, WhichPatternsLookBeforeTheirMatch) {
    struct Case {
        std::string pattern;
        bool reads_before;
    };
    const std::vector<Case> cases = {
        {R"((\d+)kg)", false},   {R"([^ ]+x)", false},     {R"((?<unit>kg|lb)$)", false},
        {R"(a\.b\$)", false},    {R"(x(?=y))", false},     {R"(^(\d+)kg)", true},
        {R"(\bkg)", true},       {R"(kg\B)", true},        {R"(\Akg)", true},
        {R"(\Gkg)", true},       {R"((?<=x)kg)", true},    {R"((?<!x)kg)", true},
        {R"((?m)^kg)", true},    {R"([a^]kg)", true},      {"\\", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(internal::pattern_reads_before_match(c.pattern), c.reads_before);
    }
}

// Running a pattern once per lookup instead of once per tail changes no
// answer, for patterns that look before their match and those that do not.
TEST(RegexBudget, OrdinaryMatchesAreUnchanged) {
    struct Case {
        std::string pattern;
        QuillmateRuleExpandOption expand;
        std::string input;
        bool found;
    };
    const std::string digits_without_unit = [] {
        std::string text;
        for (int i = 0; i < 100; ++i)
            text += "- ";
        return text + std::string(1000, '7');
    }();
    const std::vector<Case> cases = {
        {R"((\d+)kg)", on_match, "take 12kg", true},
        {R"((\d+)kg)", on_match, "take 12kg and more", true},
        {R"((\d+)kg)", at_break, "take 12kg ", true},
        {R"((\d+)kg)", at_break, "take 12kg", false},
        {R"((\d+)kg)", on_match, "take 12 kg", false},
        {R"((\d+)kg)", on_match, digits_without_unit, false},
        {R"((\d+)kg)", on_match, digits_without_unit + "kg", true},
        // Anchored at the start of a tail: only the tail "12kg" matches.
        {R"(^(\d+)kg)", on_match, "take 12kg", true},
        {R"(^(\d+)kg)", on_match, "take x12kg", false},
        {R"(^(\d+)kg$)", at_break, "take 12kg ", true},
        {R"((?<= )kg)", on_match, "12 kg", true},
        {R"(\bkg)", on_match, "12kg", false},
        {R"(\bkg)", on_match, "12 kg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.input.substr(0, 40));
        Rules r;
        const QuillmateRule& rule = r.add({c.pattern, 0, match, c.expand, true});
        r.build();
        EXPECT_EQ(r.find(c.input), c.found ? r.t.name(rule.uuid) : "");
        EXPECT_EQ(r.entry().time_outs->time_out_count.load(), 0u);
        // Performing finds the same match.
        if (c.found) {
            QuillmateLangEvaluationContext context =
                make_evaluation_context(r.t.model, rule.uuid, "app");
            EXPECT_TRUE(perform_expansion(r.t.model, r.em, context, c.input).performed);
        }
    }
}

// A pattern that reads nothing before its match runs on the longest tail of
// each kind only: the lookup remembers one answer. One that looks before
// its match runs on every tail.
TEST(RegexBudget, PatternsThatReadNothingBeforeTheirMatchRunOncePerLookup) {
    struct Case {
        std::string pattern;
        std::size_t remembered;
    };
    // 13 tails: one per start of a word and per blank.
    const std::vector<Case> cases = {{R"((\d+)kg)", 1}, {R"(^(\d+)kg)", 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Rules r;
        r.add({c.pattern, 0, match, on_match, true});
        r.build();
        EXPECT_EQ(r.find("a b c d e f 12"), "");
        EXPECT_EQ(r.em.caches.front().regex_lookup_memo.size(), c.remembered);
    }
}

std::string pattern_of_many_wildcards() {
    std::string pattern;
    for (int i = 0; i < 597; ++i)
        pattern += ".*";
    // A class, so that no prefilter turns a text without it away early.
    return pattern + "[#@]";
}

// A runaway pattern stops at the budget and counts as no match; a rule that
// uses the budget up three lookups in a row is marked invalid with its reason,
// logged once, and never run again. A lookup it finishes in time breaks the
// row. The typed text never reaches the log.
TEST(RegexBudget, RunawayRulesStopAndAreMarkedInvalidWhenTheyKeepRunningOut) {
    struct Case {
        std::string pattern;
        std::string runaway;
        std::string ordinary;  // finished in time
    };
    const std::vector<Case> cases = {
        {"(a+)+b", "secret " + std::string(40, 'a') + "c", "aab"},
        {pattern_of_many_wildcards(), "secret password 4711 of fifty-one bytes, typed.", "#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 20));
        Rules r;
        const QuillmateRule& rule = r.add({c.pattern, 0, match, on_match, true}, "x", "runaway");
        r.add({"sig", 1, match, on_match}, "x", "sig");
        r.build();
        const QuillmateRegexAbbreviation& entry = r.entry();
        LogCapture log;
        const auto budget = std::chrono::milliseconds(5);

        EXPECT_EQ(r.find(c.runaway, budget), "");
        EXPECT_EQ(r.find(c.runaway, budget), "");
        // Finished in time: the row starts again.
        r.find(c.ordinary);
        EXPECT_EQ(r.find(c.runaway, budget), "");
        EXPECT_EQ(r.find(c.runaway, budget), "");
        EXPECT_EQ(r.state(rule.uuid), QuillmateRuleState::active);
        EXPECT_TRUE(regex_rule_invalid_reason(r.em, rule.uuid).empty());

        EXPECT_EQ(r.find(c.runaway, budget), "");
        EXPECT_EQ(entry.time_outs->time_out_count.load(), 5u);
        EXPECT_EQ(r.state(rule.uuid), QuillmateRuleState::invalid);
        const std::string reason = regex_rule_invalid_reason(r.em, rule.uuid);
        EXPECT_NE(reason.find("ran out of time"), std::string::npos) << reason;

        // Never run again, and rules that do not time out still answer.
        EXPECT_EQ(r.find(c.runaway, budget), "");
        EXPECT_EQ(r.find(c.ordinary), "");
        EXPECT_EQ(r.find(c.runaway + " sig"), "sig");
        EXPECT_EQ(entry.time_outs->time_out_count.load(), 5u);

        const std::string uuid = uuid_to_string(rule.uuid);
        EXPECT_EQ(log.lines_with("QuillmateRule " + uuid + " marked invalid: " + reason), 1u);
        EXPECT_EQ(log.lines_with("ran out of time"), 2u);  // the first time-out and the mark
        EXPECT_EQ(log.lines_with("secret"), 0u);
    }
}

// A budget inside another ends with it, and a rule left no time is not run
// and not blamed.
TEST(RegexBudget, LookupsEndWithTheirEvaluationAndBlameNoRuleForItsEnd) {
    QuillmateRegexBudget evaluation(std::chrono::nanoseconds(0));
    QuillmateRegexBudget lookup(std::chrono::hours(1), &evaluation);
    lookup.start();
    EXPECT_TRUE(lookup.expired());
    EXPECT_TRUE(evaluation.expired());

    Rules r;
    const QuillmateRule& rule = r.add({"(a+)+b", 0, match, on_match, true});
    r.build();
    const std::string text = "aab";
    QuillmateRegexCallState call;
    QuillmateRegexBudget spent(std::chrono::hours(1), &evaluation);
    call.budget = &spent;
    for (int i = 0; i < 5; ++i) {
        const auto result = internal::match_regex_abbreviation(
            r.entry(), icu::UnicodeString::fromUTF8(text), text, call);
        EXPECT_EQ(result.outcome, QuillmateRegexMatchOutcome::skipped);
    }
    EXPECT_TRUE(call.interrupted);
    EXPECT_EQ(r.entry().time_outs->exhausted_streak.load(), 0u);
    EXPECT_EQ(r.state(rule.uuid), QuillmateRuleState::active);
}

// An evaluation full of nested abbreviations with a runaway rule in the
// table: the literal rules still expand, and the runaway one is run no more
// than it takes to mark it invalid.
TEST(RegexBudget, NestedAbbreviationsShareTheEvaluationsBudget) {
    Rules r;
    // The regex rule ranks first, so that every lookup runs it, and the
    // nested abbreviation is text it runs away on.
    const std::string abbreviation = std::string(30, 'a') + "c";
    r.add({abbreviation, 1, match, at_break}, "N");
    const QuillmateRule& runaway = r.add({"(a+)+b", 0, match, on_match, true}, "x");
    r.build();
    QuillmateExpansionCaches caches;
    QuillmateExpansionEnvironment environment;
    environment.initialized = true;
    environment.model = &r.t.model;
    environment.expansion_model = &r.em;
    environment.evaluation_contexts = &caches.evaluation_contexts;
    QuillmateExpansionEngine engine(std::move(environment));
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "{\"" + abbreviation + "\"}";
    const QuillmateLangEvaluationResult result = engine.evaluate(text, "app", "", false);
    EXPECT_EQ(result.text, std::string(20, 'N'));
    // Cut short once per lookup until it is marked invalid, or until the
    // evaluation's budget is gone (on a loaded machine, perhaps before the
    // third lookup): never once per marker.
    const std::uint32_t time_outs = r.entry().time_outs->time_out_count.load();
    EXPECT_GE(time_outs, 1u);
    EXPECT_LE(time_outs, regex_exhaustions_before_invalid);
    // Marked exactly when it was to blame three times in a row.
    EXPECT_EQ(r.state(runaway.uuid) == QuillmateRuleState::invalid,
              r.entry().time_outs->exhausted_streak.load() >= regex_exhaustions_before_invalid);
}

// Only the end of a long text is looked at: literal rules at its end are
// found, a pattern whose match starts before the window is not, and
// suggestions come from the end as for a short text.
TEST(FindWindow, LongInputsAreReadFromTheirEnd) {
    Rules r;
    r.add({"sig", 0, match, at_break}, "x", "sig");
    r.add({"signature", 1, match, at_break}, "x", "signature");
    r.add({R"(start(\d+))", 2, match, on_match, true}, "x", "start");
    r.add({"(a+)+b", 3, match, on_match, true}, "x", "runaway");
    r.build();
    std::string long_text;
    while (long_text.size() < 200'000)
        long_text += "a a ";
    EXPECT_EQ(r.find(long_text + "sig "), "sig");
    EXPECT_EQ(r.find(long_text + "é sig "), "sig");
    EXPECT_EQ(r.find("start12 end"), "start");
    EXPECT_EQ(r.find("start12 " + std::string(find_input_window_bytes, ' ') + "end"), "");
    EXPECT_EQ(r.find("start12 " + std::string(find_input_window_bytes / 2, ' ') + "end"),
              "start");

    // Performing places the abbreviation at the end, as finding found it.
    const auto perform = [&](const std::string& input) {
        const QuillmateUUID rule = find_expansion(r.t.model, r.em, input, "app");
        QuillmateLangEvaluationContext context = make_evaluation_context(r.t.model, rule, "app");
        return perform_expansion(r.t.model, r.em, context, input);
    };
    const QuillmateExpansionResult literal = perform(long_text + "sig ");
    EXPECT_TRUE(literal.performed);
    EXPECT_EQ(literal.prefix_length, long_text.size());
    const std::string spaced = "start12 " + std::string(find_input_window_bytes / 2, ' ') + "end";
    const QuillmateExpansionResult regex = perform(spaced);
    EXPECT_TRUE(regex.performed);
    EXPECT_EQ(regex.prefix_length, 0u);
    EXPECT_EQ(regex.suffix_length, spaced.size() - 7);

    std::vector<std::string> names;
    for (const QuillmateUUID& uuid :
         find_applicable_expansions(r.t.model, r.em, long_text + "hello si", "app", 10))
        names.push_back(r.t.name(uuid));
    EXPECT_EQ(names, (std::vector<std::string>{"sig", "signature"}));
}

// A rule whose expansion names a capture group its pattern does not have is
// found but cannot be performed: the result performs nothing, and the rule
// is marked invalid with the reason and found no more.
TEST(RegexReplacement, AnExpansionThatCannotBeFilledInMarksTheRuleInvalid) {
    Rules r;
    const QuillmateRule& rule = r.add({R"((\d+)lb)", 0, match, on_match, true}, "$9 pounds");
    r.build();
    ASSERT_EQ(r.find("weight 12lb"), r.t.name(rule.uuid));
    QuillmateLangEvaluationContext context = make_evaluation_context(r.t.model, rule.uuid, "app");
    LogCapture log;
    const QuillmateExpansionResult result =
        perform_expansion(r.t.model, r.em, context, "weight 12lb");
    EXPECT_FALSE(result.performed);
    EXPECT_TRUE(result.expansion.empty());
    EXPECT_TRUE(result.mime_type.empty());
    EXPECT_EQ(r.state(rule.uuid), QuillmateRuleState::invalid);
    EXPECT_NE(regex_rule_invalid_reason(r.em, rule.uuid).find("U_INDEX_OUTOFBOUNDS_ERROR"),
              std::string::npos);
    EXPECT_EQ(log.lines_with("marked invalid"), 1u);
    EXPECT_EQ(r.find("weight 12lb"), "");
}

}  // namespace
}  // namespace quillmate
