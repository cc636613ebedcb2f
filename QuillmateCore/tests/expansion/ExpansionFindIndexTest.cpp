// The finder reads literal answers backwards from the end of the typed text
// through a hash index; these tests hold it to the straightforward search
// (every candidate, binary search of the sorted tables, every regex entry in
// rank order) over random models and random buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionBudget.h"
#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionFindIndex.h"
#include "expansion/QuillmateExpansionModel.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"

namespace quillmate {
namespace {

using testing::RuleSpec;
using testing::TestModel;

using namespace testing::rule_options;

// find_expansion without any index, filter or memo shortcut.
QuillmateUUID straightforward_find(const QuillmateModel& model, QuillmateExpansionCache& cache,
                                   const std::string& input) {
    const QuillmateExpansionCandidates candidates = internal::ranked_candidates(input);
    const QuillmateRule* literal = internal::find_literal_abbreviation(model, cache, candidates);
    const QuillmateRankPair bound = literal ? rule_absolute_rank(model, *literal) : open_rank_bound;
    const QuillmateRule* regex = nullptr;
    QuillmateRegexCallState call;
    for (const QuillmateExpansionCandidate& candidate : candidates) {
        regex = internal::find_regex_abbreviation(model, cache, candidate, bound, nullptr, call);
        if (regex)
            break;
    }
    if (regex && (!literal || rule_rank_less(model, *regex, *literal)))
        return regex->uuid;
    return literal ? literal->uuid : QuillmateUUID{};
}

std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces,
                        std::size_t max_pieces) {
    std::string text;
    const std::size_t count = random() % (max_pieces + 1);
    for (std::size_t i = 0; i < count; ++i)
        text += pieces[random() % pieces.size()];
    return text;
}

struct RandomCase {
    std::string title;
    // Pieces abbreviations and typed texts are made of.
    std::vector<std::string> pieces;
    bool with_regex_rules = false;
    bool regex_rules_need_break = true;
    // Long buffers reach beyond the longest abbreviation.
    std::size_t max_typed_pieces = 12;
};

TEST(FindIndex, SameAnswersAsTheStraightforwardSearch) {
    const std::string e_acute = "\xC3\xA9";
    const std::string em_dash = "\xE2\x80\x94";
    const std::vector<RandomCase> cases = {
        {"ASCII letters, blanks and punctuation", {"a", "b", "A", "B", " ", ";", ".", "ab"}},
        {"long buffers", {"ab", "ba", "a", "B", " ", ";", "\t", "x."}, false, true, 60},
        {"outside ASCII", {"a", "b", "A", e_acute, "\xC3\x89", em_dash, " ", ";"}},
        {"ill-formed bytes", {"a", "b", " ", "\xC3", "\x80", "\xFF", ";"}},
        // The Kelvin sign and the capital sharp s are longer than their
        // lower case: a caseless match can be longer than its text.
        {"upper case longer than lower case",
         {"k", "K", "\xE2\x84\xAA", "a", "\xE1\xBA\x9E", "\xC3\x9F", " "}, false, true, 30},
        {"regex rules needing a break", {"a", "b", "1", "A", " ", ";", "kg"}, true, true},
        {"regex rules without break", {"a", "b", "1", "A", " ", ";", "kg"}, true, false},
    };
    const std::vector<std::string> patterns = {"a\\d", "\\d+kg", "b;", "(a|b)1", "kg$"};
    std::mt19937 random(27);
    for (const RandomCase& c : cases) {
        SCOPED_TRACE(c.title);
        for (int model_round = 0; model_round < 8; ++model_round) {
            TestModel t;
            const QuillmateUUID first = t.add_set("first", 1).uuid;
            const QuillmateUUID second =
                t.add_set("second", 2, {{"*", true}, {"com.other", true}}).uuid;
            for (int i = 0; i < 40; ++i) {
                std::string abbreviation = random_text(random, c.pieces, 4);
                if (abbreviation.empty())
                    abbreviation = c.pieces[0];
                const RuleSpec spec{abbreviation, static_cast<double>(random() % 6),
                                    random() % 2 == 0 ? match : ignore,
                                    random() % 3 == 0 ? on_match : at_break};
                t.add_rule(random() % 2 == 0 ? first : second, spec);
            }
            if (c.with_regex_rules) {
                for (const std::string& pattern : patterns) {
                    t.add_rule(second, {pattern, static_cast<double>(random() % 6),
                                        random() % 2 == 0 ? match : ignore,
                                        c.regex_rules_need_break ? at_break : on_match, true});
                }
            }
            QuillmateExpansionModel indexed = make_expansion_model(t.model);
            QuillmateExpansionModel plain = make_expansion_model(t.model);
            for (int n = 0; n < 150; ++n) {
                const std::string input = random_text(random, c.pieces, c.max_typed_pieces);
                const QuillmateApplicationID application = n % 3 == 0 ? "com.other" : "app";
                SCOPED_TRACE(input);
                QuillmateExpansionCache* cache = find_expansion_cache(plain, application);
                ASSERT_NE(cache, nullptr);
                // The comparison is about the index, not about time: a busy
                // machine must not let the regex budget decide the answer.
                QuillmateRegexBudget generous(std::chrono::seconds(30));
                EXPECT_EQ(find_expansion(t.model, indexed, input, application, generous),
                          straightforward_find(t.model, *cache, input));
            }
        }
    }
}

TEST(FindIndex, HashLookupFindsEveryRowAndNothingElse) {
    QuillmateLiteralTable exact = {{"Ab", {}}, {"ab", {}}, {"abc", {}}, {"x y", {}}};
    QuillmateLiteralTable caseless = {{"ab", {}}, {"\xC3\xA9t\xC3\xA9", {}}, {"zz", {}}};
    QuillmateExpansionCache cache("app", nullptr);
    cache.literal_abbreviations = exact;
    cache.caseless_literal_abbreviations = caseless;
    const QuillmateExpansionFindIndex index = internal::make_expansion_find_index(cache);
    ASSERT_TRUE(internal::find_index_matches(index, cache));
    struct Case {
        std::string text;
        bool fold;
        std::uint32_t expected;
    };
    constexpr std::uint32_t none = QuillmateLiteralHashIndex::empty_slot;
    const std::vector<Case> cases = {
        {"Ab", false, 0},  {"ab", false, 1},    {"abc", false, 2},
        {"x y", false, 3}, {"AB", false, none}, {"a", false, none},
        {"", false, none}, {"AB", true, 0},     {"aB", true, 0},
        {"ZZ", true, 2},   {"abc", true, none}, {"\xC3\xA9t\xC3\xA9", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QuillmateLiteralTable& table =
            c.fold ? cache.caseless_literal_abbreviations : cache.literal_abbreviations;
        const QuillmateLiteralHashIndex& hashes = c.fold ? index.caseless : index.exact;
        EXPECT_EQ(internal::find_literal_position(hashes, table, c.text,
                                                  internal::backward_hash(c.text, c.fold), c.fold),
                  c.expected);
    }
    // Changed tables no longer match the index.
    cache.literal_abbreviations.push_back({"new", {}});
    EXPECT_FALSE(internal::find_index_matches(index, cache));
}

// A keystroke inside a word can only complete a rule that expands without a
// word break: the finder's filter keeps such texts apart. The answers must
// not depend on whether the index was first built without the model (the
// filter then keeps every text), on the application's own cache, on case,
// or on an update that switches a rule's expand option.
TEST(FindIndex, KeystrokesInsideAWordFollowTheExpandOption) {
    struct Case {
        std::string input;
        QuillmateApplicationID application;
        // The expected rule's name; empty for none.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"sig", "app", ""},          {"hello sig", "app", ""},     {"hello sig ", "app", "sig"},
        {"qX", "app", "Qx"},         {"a QX", "app", "Qx"},        {"xbrb", "app", ""},
        {"x;brb", "app", "brb"},     {"brb", "app", "brb"},        {"BRB", "app", ""},
        {"oth", "com.other", "oth"}, {"oth", "app", ""},           {"12kg", "app", ""},
        {"12kg ", "app", "kg"},      {"12kg", "com.other", "kgw"}, {"", "app", ""},
    };
    const auto build = [](TestModel& t) {
        const QuillmateUUID all = t.add_set("all", 1).uuid;
        const QuillmateUUID other = t.add_set("other", 2, {{"com.other", true}}).uuid;
        t.add_rule(all, {"sig", 0, match, at_break});
        t.add_rule(all, {"Qx", 0, ignore, on_match});
        t.add_rule(all, {"brb", 0, match, on_match});
        t.add_rule(other, {"oth", 0, match, on_match});
        t.add_rule(all, {"\\d+kg", 0, match, at_break, true}, "kg");
        t.add_rule(other, {"\\d+kg", 0, match, on_match, true}, "kgw");
    };
    const auto expect_cases = [&](TestModel& t, QuillmateExpansionModel& em) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.input + " in " + c.application);
            const QuillmateUUID found = find_expansion(t.model, em, c.input, c.application);
            EXPECT_EQ(found.get().is_nil() ? std::string{} : t.name(found), c.expected);
        }
    };
    for (const bool index_without_model : {false, true}) {
        SCOPED_TRACE(index_without_model ? "index built without the model" : "index built by find");
        TestModel t;
        build(t);
        QuillmateExpansionModel em = make_expansion_model(t.model);
        if (index_without_model) {
            for (const QuillmateExpansionCache& cache : em.caches)
                cache.find_index.get(cache);
        }
        expect_cases(t, em);
    }

    // Switched by an update, after the index was used.
    TestModel t;
    build(t);
    QuillmateExpansionModel em = make_expansion_model(t.model);
    EXPECT_TRUE(find_expansion(t.model, em, "sig", "app").get().is_nil());
    EXPECT_FALSE(find_expansion(t.model, em, "brb", "app").get().is_nil());
    QuillmateModelChange change;
    for (auto& [uuid, rule] : t.model.rules) {
        if (rule.abbreviation == "sig" || rule.abbreviation == "brb") {
            rule.expand_option = rule.abbreviation == "sig" ? on_match : at_break;
            change.rule_uuids.insert(uuid);
        }
    }
    em = update_expansion_model(std::move(em), t.model, change);
    const std::vector<std::pair<std::string, std::string>> switched = {
        {"sig", "sig"}, {"hello sig", "sig"}, {"brb", ""}, {"x;brb", ""}, {"x;brb ", "brb"}};
    for (const auto& [input, expected] : switched) {
        SCOPED_TRACE(input);
        const QuillmateUUID found = find_expansion(t.model, em, input, "app");
        EXPECT_EQ(found.get().is_nil() ? std::string{} : t.name(found), expected);
    }
}

// Several threads asking for a cache's index at once build it once and all
// get the same one.
TEST(FindIndex, BuiltOnceWhenThreadsAskTogether) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    for (int i = 0; i < 200; ++i)
        t.add_rule(set, {"w" + std::to_string(i), 0, match, at_break});
    const QuillmateExpansionModel em = make_expansion_model(t.model);
    const QuillmateExpansionCache& cache = *find_expansion_cache(em, "app");
    std::vector<const QuillmateExpansionFindIndex*> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &cache.find_index.get(cache); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QuillmateExpansionFindIndex* index : seen)
        EXPECT_EQ(index, seen.front());
    EXPECT_TRUE(internal::find_index_matches(*seen.front(), cache));
}

}  // namespace
}  // namespace quillmate
