#include "expansion/QuillmateExpansionRegex.h"

#include <gtest/gtest.h>

#include <optional>

#include "../common/LogCapture.h"
#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionModel.h"

namespace quillmate {
namespace {

using test::LogCapture;
using testing::RuleSpec;
using testing::TestModel;

struct PrefilterCase {
    std::string pattern;
    bool case_insensitive;
    // No value: the reader gives up and the prefilter rejects nothing.
    std::optional<std::pair<std::uint32_t, std::vector<std::string>>> expected;
};

TEST(RegexPrefilter, MinimumLengthAndRequiredLiterals) {
    using Expected = std::pair<std::uint32_t, std::vector<std::string>>;
    const std::vector<PrefilterCase> cases = {
        {"abc", false, Expected{3, {"abc"}}},
        {"ab+c", false, Expected{3, {"ab", "c"}}},
        {"a*bc", false, Expected{2, {"bc"}}},
        {"colou?r", false, Expected{5, {"colo", "r"}}},
        {"\\d{2,4}-\\d+", false, Expected{4, {"-"}}},
        {"^hello\\b", false, Expected{5, {"hello"}}},
        {"\\.com", false, Expected{4, {".com"}}},
        {"HeLLo", true, Expected{5, {"hello"}}},
        {"", false, Expected{0, {}}},
        {".x.", false, Expected{3, {"x"}}},
        {"[a-z]+@x", false, Expected{3, {"@x"}}},
        {"[^\\]x]y", false, Expected{2, {"y"}}},
        {"\xC3\xA9+b", false, Expected{2, {"b"}}},  // é: one character, no literal
        {"a{3}b{2,}c{0,1}", false, Expected{5, {"a", "b"}}},
        {"a+?b*+c", false, Expected{2, {"a", "c"}}},  // lazy and possessive forms
        {"x\\Ay\\zz", false, Expected{3, {"x", "y", "z"}}},
        {"\\w\\W\\s\\S\\D.", false, Expected{6, {}}},
    };
    for (const PrefilterCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        const QuillmateRegexPrefilter prefilter =
            internal::make_regex_prefilter(c.pattern, c.case_insensitive);
        EXPECT_EQ(prefilter.case_insensitive, c.case_insensitive);
        EXPECT_EQ(prefilter.minimum_length, c.expected->first);
        EXPECT_EQ(std::vector<std::string>(prefilter.required_literals.begin(),
                                           prefilter.required_literals.end()),
                  c.expected->second);
    }
}

TEST(RegexPrefilter, EveryGiveUpRuleRejectsNothing) {
    const std::vector<std::string> patterns = {
        "(ab|cd)",  "ab)",   "a|b",        "a{5,2}", "a**",  "a*?+",  "x{1",   "x{}",
        "x{12345}", "x{,2}", "x{1,23456}", "x{1,2",  "[]a]", "[^]a]", "[ab",   "[a[b]]",
        "[a{]",     "[a}]",  "[a&&b]",     "[a--b]", "\\n",  "\\1",   "abc\\", "{",
        "}",        "]x",    "*a",         "+a",     "?a",   "^*",    "\\b+",  "$?",
    };
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        const QuillmateRegexPrefilter prefilter = internal::make_regex_prefilter(pattern, true);
        EXPECT_EQ(prefilter.minimum_length, 0u);
        EXPECT_TRUE(prefilter.required_literals.empty());
        EXPECT_TRUE(prefilter.case_insensitive);
        EXPECT_FALSE(internal::regex_prefilter_rejects(prefilter, ""));
    }
}

TEST(RegexPrefilter, Rejection) {
    struct Case {
        std::uint32_t minimum;
        std::vector<std::string> literals;
        bool case_insensitive;
        std::string text;
        bool rejects;
    };
    const std::vector<Case> cases = {
        {5, {"hello"}, true, "Say HELLO", false},
        {5, {"hello"}, false, "Say HELLO", true},
        {5, {"hello"}, false, "say hello", false},
        {3, {"zzz"}, false, "ab", true},  // too short, before any search
        {0, {"abcd"}, false, "abc", true},
        {1, {"a", "c"}, false, "abc", false},
        {1, {"a", "x"}, false, "abc", true},
        {50, {"never"}, true, "\xC3\xA9", false},  // non-ASCII text: never rejected
        {0, {}, false, "", false},
    };
    for (const Case& c : cases) {
        QuillmateRegexPrefilter prefilter;
        prefilter.minimum_length = c.minimum;
        prefilter.required_literals.assign(c.literals.begin(), c.literals.end());
        prefilter.case_insensitive = c.case_insensitive;
        EXPECT_EQ(internal::regex_prefilter_rejects(prefilter, c.text), c.rejects) << c.text;
    }
}

// Runs an entry once over a text, in a call of its own.
QuillmateRegexMatchOutcome match_once(const QuillmateRegexAbbreviation& entry,
                                      const std::string& text) {
    QuillmateRegexCallState call;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    return internal::match_regex_abbreviation(entry, unicode, text, call).outcome;
}

TEST(RegexCompile, FlagsFollowTheCaseOption) {
    TestModel t;
    QuillmateSet& set = t.add_set("s", 1);
    const QuillmateRule& exact =
        t.add_rule(set.uuid, {"abc", 0, QuillmateRuleCaseOption::case_match, {}, true});
    const QuillmateRule& apply =
        t.add_rule(set.uuid, {"abc", 0, QuillmateRuleCaseOption::case_apply, {}, true});
    const QuillmateRule& broken = t.add_rule(set.uuid, {"(", 0, {}, {}, true});
    const QuillmateRule& word = t.add_rule(set.uuid, {"\\bx\\b", 0, {}, {}, true});

    const auto compiled_exact = internal::compile_regex_abbreviation(set, exact, "abc");
    const auto compiled_apply = internal::compile_regex_abbreviation(set, apply, "abc");
    ASSERT_TRUE(compiled_exact.matcher);
    ASSERT_TRUE(compiled_apply.matcher);
    EXPECT_EQ(compiled_exact.matcher->getTimeLimit(), regex_match_time_limit);
    EXPECT_EQ(match_once(compiled_exact, "xABC"), QuillmateRegexMatchOutcome::not_matched);
    EXPECT_EQ(match_once(compiled_apply, "xABC"), QuillmateRegexMatchOutcome::matched);
    EXPECT_TRUE(compiled_apply.prefilter->case_insensitive);
    EXPECT_EQ(compiled_exact.set_rank, 0);
    EXPECT_FALSE(compiled_exact.word_break_required);

    // A pattern ICU refuses has no matcher, but still a prefilter.
    const auto compiled_broken = internal::compile_regex_abbreviation(set, broken, "(");
    EXPECT_FALSE(compiled_broken.matcher);
    EXPECT_TRUE(compiled_broken.prefilter);
    EXPECT_EQ(match_once(compiled_broken, "("), QuillmateRegexMatchOutcome::skipped);

    // UREGEX_UWORD: word boundaries by Unicode rules ("é" is a letter).
    const auto compiled_word = internal::compile_regex_abbreviation(set, word, "\\bx\\b");
    EXPECT_EQ(match_once(compiled_word, "\xC3\xA9x"), QuillmateRegexMatchOutcome::not_matched);
    EXPECT_EQ(match_once(compiled_word, "- x"), QuillmateRegexMatchOutcome::matched);
}

TEST(RegexCompile, OnePatternServesEveryCacheOfItsSet) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1, {{"com.a", true}, {"com.b", true}}).uuid;
    t.add_rule(set, {"x\\d", 0, {}, {}, true});
    const QuillmateExpansionModel em = make_expansion_model(t.model);
    ASSERT_EQ(em.caches.size(), 3u);
    const icu::RegexMatcher* shared = em.caches.front().regex_abbreviations.at(0).matcher.get();
    for (const QuillmateExpansionCache& cache : em.caches)
        EXPECT_EQ(cache.regex_abbreviations.at(0).matcher.get(), shared) << cache.application_id;
}

TEST(RegexTable, SortedByRank) {
    TestModel t;
    const QuillmateUUID first_set = t.add_set("first", 1).uuid;
    const QuillmateUUID second_set = t.add_set("second", 2).uuid;
    t.add_rule(second_set, {"a", 0, {}, {}, true}, "second/0");
    t.add_rule(first_set, {"b", 5, {}, {}, true}, "first/5");
    t.add_rule(first_set, {"B", 1, {}, {}, true}, "first/1 B");
    t.add_rule(first_set, {"a", 1, {}, {}, true}, "first/1 a");
    const QuillmateExpansionModel em = make_expansion_model(t.model);
    std::vector<std::string> order;
    for (const auto& entry : em.caches.front().regex_abbreviations)
        order.push_back(t.name(entry.rule_uuid));
    EXPECT_EQ(order, (std::vector<std::string>{"first/1 a", "first/1 B", "first/5", "second/0"}));
}

// A pattern with runaway backtracking hits ICU's time limit; the rule is then
// skipped for the rest of the call and the warning is written once per rule.
TEST(RegexTimeOut, SkippedForTheRestOfTheCallAndLoggedOnce) {
    TestModel t;
    QuillmateSet& set = t.add_set("s", 1);
    const QuillmateRule& rule = t.add_rule(set.uuid, {"(a+)+b", 0, {}, {}, true});
    const QuillmateRegexAbbreviation entry =
        internal::compile_regex_abbreviation(set, rule, rule.abbreviation);
    ASSERT_TRUE(entry.matcher);
    const QuillmateRegexAbbreviation copy = entry;  // as another cache holds it

    const std::string text(40, 'a');
    const std::string runaway = text + "c";
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(runaway);
    LogCapture log;
    QuillmateRegexCallState call;
    EXPECT_EQ(internal::match_regex_abbreviation(entry, unicode, runaway, call).outcome,
              QuillmateRegexMatchOutcome::timed_out);
    EXPECT_TRUE(call.timed_out(rule.uuid));
    // Later candidates of the same call do not run the matcher again.
    const icu::UnicodeString matching = icu::UnicodeString::fromUTF8("aab");
    EXPECT_EQ(internal::match_regex_abbreviation(copy, matching, "aab", call).outcome,
              QuillmateRegexMatchOutcome::skipped);
    // The next call tries again, and times out again without a second line.
    QuillmateRegexCallState next_call;
    EXPECT_EQ(internal::match_regex_abbreviation(copy, unicode, runaway, next_call).outcome,
              QuillmateRegexMatchOutcome::timed_out);
    EXPECT_EQ(entry.time_outs->time_out_count.load(), 2u);
    EXPECT_EQ(log.lines_with("ran out of time (U_REGEX_TIME_OUT)"), 1u);
    EXPECT_EQ(log.lines_with("QuillmateRule " + boost::uuids::to_string(rule.uuid.get()) +
                             " match of " + std::to_string(runaway.size()) + " bytes"),
              1u);
    // Typed text may be a password: only its length is logged.
    EXPECT_EQ(log.lines_with(runaway), 0u);
    // A plain text still matches in a call of its own.
    QuillmateRegexCallState fresh;
    const auto result = internal::match_regex_abbreviation(copy, matching, "aab", fresh);
    EXPECT_EQ(result.outcome, QuillmateRegexMatchOutcome::matched);
    EXPECT_EQ(result.start, 0);
    EXPECT_EQ(result.end, 3);
}

}  // namespace
}  // namespace quillmate
