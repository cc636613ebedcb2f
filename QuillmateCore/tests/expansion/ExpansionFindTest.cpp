#include "expansion/QuillmateExpansionFind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/LogCapture.h"
#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionModel.h"

namespace quillmate {
namespace {

using test::LogCapture;
using testing::RuleSpec;
using testing::TestModel;

using namespace testing::rule_options;

TEST(FindCandidates, TailsFromWordBoundariesLongestFirst) {
    struct Case {
        std::string input;
        std::vector<QuillmateExpansionCandidate> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"ab ;x ",
         {{"ab ;x ", true, false},
          {"ab ;x", true, true},
          {" ;x ", true, false},
          {" ;x", true, true},
          {";x ", true, false},
          {";x", true, true},
          {"x ", true, false},
          {"x", true, true},
          {" ", true, false}}},
        // Only the last code point is ever cut: no «sig» here.
        {"sig  ",
         {{"sig  ", true, false},
          {"sig ", true, true},
          {"  ", true, false},
          {" ", true, true},
          {" ", true, false}}},
        {"hello", {{"hello", true, false}}},
        // A multi-byte word break at the end is cut whole.
        {"a\xE2\x80\x94",
         {{"a\xE2\x80\x94", true, false}, {"a", true, true}, {"\xE2\x80\x94", true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto candidates = internal::ranked_candidates(c.input);
        EXPECT_EQ(std::vector<QuillmateExpansionCandidate>(candidates.begin(), candidates.end()),
                  c.expected);
    }
}

struct RuleRow {
    std::string name;
    RuleSpec spec;
};

struct FindCase {
    std::string title;
    std::vector<RuleRow> rules;
    std::string input;
    std::string expected;  // a rule name, or empty for none
};

// All rules in one set active everywhere; rules are made in row order, so
// an earlier row has the earlier time stamp.
std::string find_in(const std::vector<RuleRow>& rows, const std::string& input,
                    const QuillmateApplicationID& application = "app") {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    for (const RuleRow& row : rows)
        t.add_rule(set, row.spec, row.name);
    QuillmateExpansionModel em = make_expansion_model(t.model);
    const QuillmateUUID found = find_expansion(t.model, em, input, application);
    return found.get().is_nil() ? std::string{} : t.name(found);
}

TEST(FindExpansion, PrecedenceAndBoundaries) {
    const std::vector<FindCase> cases = {
        {"at word break needs the break",
         {{"sig", {"sig", 0, match, at_break}}},
         "hello sig ",
         "sig"},
        {"at word break, no break yet", {{"sig", {"sig", 0, match, at_break}}}, "hello sig", ""},
        {"on match without break", {{"sig", {"sig", 0, match, on_match}}}, "hello sig", "sig"},
        {"on match with break", {{"sig", {"sig", 0, match, on_match}}}, "hello sig ", "sig"},
        {"two breaks typed", {{"sig", {"sig", 0, match, at_break}}}, "sig  ", ""},
        {"inside a word", {{"sig", {"sig", 0, match, on_match}}}, "xsig", ""},
        {"behind punctuation", {{"sig", {"sig", 0, match, on_match}}}, "x;sig", "sig"},
        {"abbreviation with punctuation",
         {{";sig", {";sig", 0, match, on_match}}},
         "x;sig",
         ";sig"},
        {"caseless finds upper case", {{"Sig", {"Sig", 0, ignore, on_match}}}, "SIG", "Sig"},
        {"case match does not", {{"Sig", {"Sig", 0, match, on_match}}}, "SIG", ""},
        {"exact and caseless: better rank wins",
         {{"exact", {"sig", 5, match, on_match}}, {"caseless", {"SIG", 1, ignore, on_match}}},
         "sig",
         "caseless"},
        {"exact and caseless: exact ranked first",
         {{"exact", {"sig", 1, match, on_match}}, {"caseless", {"SIG", 5, ignore, on_match}}},
         "sig",
         "exact"},
        {"regex alone", {{"kg", {"(\\d+)kg", 0, match, on_match, true}}}, "take 12kg", "kg"},
        {"regex beyond the literal's rank is not run",
         {{"literal", {"12kg", 1, match, on_match}},
          {"kg", {"(\\d+)kg", 2, match, on_match, true}}},
         "take 12kg",
         "literal"},
        {"regex ranked before the literal wins",
         {{"literal", {"12kg", 2, match, on_match}},
          {"kg", {"(\\d+)kg", 1, match, on_match, true}}},
         "take 12kg",
         "kg"},
        {"equal ranks: older regex wins",
         {{"kg", {"(\\d+)kg", 1, match, on_match, true}},
          {"literal", {"12kg", 1, match, on_match}}},
         "take 12kg",
         "kg"},
        {"equal ranks: older literal wins",
         {{"literal", {"12kg", 1, match, on_match}},
          {"kg", {"(\\d+)kg", 1, match, on_match, true}}},
         "take 12kg",
         "literal"},
        {"regex needs the break",
         {{"kg", {"(\\d+)kg", 0, match, at_break, true}}},
         "take 12kg",
         ""},
        {"regex with the break",
         {{"kg", {"(\\d+)kg", 0, match, at_break, true}}},
         "take 12kg ",
         "kg"},
        {"nothing", {{"sig", {"sig", 0, match, on_match}}}, "", ""},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(find_in(c.rules, c.input), c.expected);
    }
}

TEST(FindExpansion, NoCacheForTheApplication) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1, {{"com.x", true}}).uuid;
    t.add_rule(set, {"sig", 0, match, on_match});
    QuillmateExpansionModel em = make_expansion_model(t.model);
    EXPECT_FALSE(find_expansion(t.model, em, "sig", "com.x").get().is_nil());
    EXPECT_TRUE(find_expansion(t.model, em, "sig", "com.y").get().is_nil());
    QuillmateExpansionModel empty;
    EXPECT_TRUE(find_expansion(t.model, empty, "sig", "com.x").get().is_nil());
}

// The memo answers a repeated candidate without running ICU, but only
// answers that did not depend on the literal bound are kept.
TEST(FindExpansion, RegexMemoRemembersOnlyUnboundedAnswers) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    t.add_rule(set, {"12kg", 1, match, on_match}, "literal");
    const QuillmateUUID regex = t.add_rule(set, {"(\\d+)kg", 2, match, on_match, true}).uuid;
    QuillmateExpansionModel em = make_expansion_model(t.model);
    QuillmateExpansionCache& cache = *find_expansion_cache(em, "app");
    const QuillmateUUID literal = find_expansion(t.model, em, "12kg", "app");
    EXPECT_NE(literal, regex);
    EXPECT_TRUE(cache.regex_lookup_memo.empty());
    EXPECT_EQ(find_expansion(t.model, em, "13kg", "app"), regex);
    ASSERT_EQ(cache.regex_lookup_memo.size(), 1u);
    EXPECT_EQ(cache.regex_lookup_memo.back().rule_uuid, regex);
    EXPECT_EQ(find_expansion(t.model, em, "zz", "app"), QuillmateUUID{});
    EXPECT_EQ(cache.regex_lookup_memo.back().text, "zz");
    EXPECT_TRUE(cache.regex_lookup_memo.back().rule_uuid.get().is_nil());
    // A remembered rule still loses to a better literal hit.
    EXPECT_EQ(find_expansion(t.model, em, "12kg", "app"), literal);
    for (int i = 0; i < 100; ++i)
        find_expansion(t.model, em, "x" + std::to_string(i), "app");
    EXPECT_EQ(cache.regex_lookup_memo.size(), regex_lookup_memo_capacity);
}

// A runaway pattern costs one time-out per call however many candidates the
// input has, and the warning never shows the typed text.
TEST(FindExpansion, PathologicalPatternTimesOutOncePerCall) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    t.add_rule(set, {"(a+)+b", 0, match, on_match, true});
    QuillmateExpansionModel em = make_expansion_model(t.model);
    const QuillmateRegexAbbreviation& entry = em.caches.front().regex_abbreviations.front();
    const std::string secret = "x " + std::string(40, 'a') + "cb;" + std::string(40, 'a') + "cb";
    LogCapture log;
    EXPECT_TRUE(find_expansion(t.model, em, secret, "app").get().is_nil());
    EXPECT_EQ(entry.time_outs->time_out_count.load(), 1u);
    EXPECT_EQ(log.lines_with(std::string(40, 'a')), 0u);
}

std::vector<std::string> suggestions(const TestModel& t, QuillmateExpansionModel& em,
                                     const std::string& input, std::uint64_t maximum) {
    std::vector<std::string> names;
    for (const QuillmateUUID& uuid : find_applicable_expansions(t.model, em, input, "app", maximum))
        names.push_back(t.name(uuid));
    return names;
}

TEST(FindApplicableExpansions, PrefixesBestFirstAndOneRegex) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    t.add_rule(set, {"sigh", 3, match, at_break});
    t.add_rule(set, {"signature", 1, match, at_break});
    t.add_rule(set, {"SIGNAL", 2, ignore, at_break});
    t.add_rule(set, {"other", 0, match, at_break});
    t.add_rule(set, {"x\\d", 9, match, at_break, true}, "regex");
    t.add_rule(set, {"si", 9, match, at_break, true}, "si regex");
    QuillmateExpansionModel em = make_expansion_model(t.model);

    // The regex rule would match once a word break is typed.
    EXPECT_EQ(suggestions(t, em, "hello si", 10),
              (std::vector<std::string>{"signature", "SIGNAL", "sigh", "si regex"}));
    // A full list drops the regex rule that sorts last.
    EXPECT_EQ(suggestions(t, em, "hello si", 3),
              (std::vector<std::string>{"signature", "SIGNAL", "sigh"}));
    EXPECT_EQ(suggestions(t, em, "hello si", 2), (std::vector<std::string>{"signature", "SIGNAL"}));
    EXPECT_EQ(suggestions(t, em, "zzz", 10), std::vector<std::string>{});
    // The regex rule matches once a space is typed.
    EXPECT_EQ(suggestions(t, em, "x1", 10), std::vector<std::string>{"regex"});
}

}  // namespace
}  // namespace quillmate
