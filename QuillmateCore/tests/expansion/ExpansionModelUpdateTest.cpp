#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionModel.h"

namespace quillmate {
namespace {

using testing::RuleSpec;
using testing::TestModel;

// Compares an updated expansion model with the whole build of the same model,
// rule by rule through the UUIDs (the two indexes may order rules alike or
// not), cache by cache through the application identifiers.
void expect_same_expansion_model(const QuillmateExpansionModel& updated,
                                 const QuillmateExpansionModel& built, const TestModel& t) {
    ASSERT_TRUE(updated.rule_index);
    ASSERT_TRUE(built.rule_index);
    const QuillmateRuleIndex& u = *updated.rule_index;
    const QuillmateRuleIndex& b = *built.rule_index;
    ASSERT_EQ(u.rule_uuids.size(), b.rule_uuids.size());
    ASSERT_EQ(u.set_uuids.size(), b.set_uuids.size());
    std::vector<std::uint32_t> in_updated(b.rule_uuids.size());
    for (std::uint32_t i = 0; i < b.rule_uuids.size(); ++i) {
        const QuillmateUUID& uuid = b.rule_uuids[i];
        const auto at = u.find_rule(uuid);
        ASSERT_TRUE(at) << t.name(uuid);
        in_updated[i] = *at;
        const auto set_of = [](const QuillmateRuleIndex& index, std::uint32_t position) {
            const std::uint32_t set = index.set_indexes[position];
            return set == QuillmateRuleIndex::no_set ? QuillmateUUID{} : index.set_uuids[set];
        };
        EXPECT_EQ(set_of(u, *at), set_of(b, i)) << t.name(uuid);
        EXPECT_EQ(u.platform_support[*at], b.platform_support[i]) << t.name(uuid);
        EXPECT_EQ(u.effective_abbreviations[*at], b.effective_abbreviations[i]) << t.name(uuid);
        EXPECT_EQ(u.table_kinds[*at], b.table_kinds[i]) << t.name(uuid);
        EXPECT_EQ(u.rule_options[*at], b.rule_options[i]) << t.name(uuid);
    }

    ASSERT_EQ(updated.caches.size(), built.caches.size());
    for (const QuillmateExpansionCache& full : built.caches) {
        SCOPED_TRACE("cache '" + full.application_id + "'");
        const auto found = std::find_if(
            updated.caches.begin(), updated.caches.end(),
            [&](const auto& cache) { return cache.application_id == full.application_id; });
        ASSERT_NE(found, updated.caches.end());
        const QuillmateExpansionCache& cache = *found;
        EXPECT_EQ(cache.rule_states.rule_index, updated.rule_index);
        EXPECT_EQ(cache.rule_states.given_count, full.rule_states.given_count);
        for (std::uint32_t i = 0; i < b.rule_uuids.size(); ++i) {
            EXPECT_EQ(int{cache.rule_states.states[in_updated[i]]}, int{full.rule_states.states[i]})
                << t.name(b.rule_uuids[i]);
        }
        EXPECT_TRUE(cache.overriding_rules == full.overriding_rules);
        for (const auto& [loser, winner] : full.overriding_rules) {
            const auto other = cache.overriding_rules.find(loser);
            EXPECT_TRUE(other != cache.overriding_rules.end() && other->second == winner)
                << t.name(loser) << " overridden by " << t.name(winner);
        }
        const auto same_table = [&](const QuillmateLiteralTable& got,
                                    const QuillmateLiteralTable& want) {
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(got[k].text, want[k].text);
                EXPECT_EQ(got[k].rule_uuid, want[k].rule_uuid) << t.name(want[k].rule_uuid);
                ASSERT_LT(got[k].rule_index, u.rule_uuids.size());
                EXPECT_EQ(u.rule_uuids[got[k].rule_index], got[k].rule_uuid);
            }
        };
        same_table(cache.literal_abbreviations, full.literal_abbreviations);
        same_table(cache.caseless_literal_abbreviations, full.caseless_literal_abbreviations);
        ASSERT_EQ(cache.regex_abbreviations.size(), full.regex_abbreviations.size());
        for (std::size_t k = 0; k < full.regex_abbreviations.size(); ++k) {
            const QuillmateRegexAbbreviation& got = cache.regex_abbreviations[k];
            const QuillmateRegexAbbreviation& want = full.regex_abbreviations[k];
            EXPECT_EQ(got.rule_uuid, want.rule_uuid) << t.name(want.rule_uuid);
            EXPECT_EQ(got.set_rank, want.set_rank);
            EXPECT_EQ(got.rule_rank, want.rule_rank);
            EXPECT_EQ(got.word_break_required, want.word_break_required);
            EXPECT_EQ(got.prefilter->minimum_length, want.prefilter->minimum_length);
            EXPECT_EQ(got.prefilter->required_literals, want.prefilter->required_literals);
            EXPECT_EQ(bool(got.matcher), bool(want.matcher));
        }
        EXPECT_EQ(cache.longest_exact_literal, full.longest_exact_literal);
        EXPECT_EQ(cache.longest_caseless_literal, full.longest_caseless_literal);
        EXPECT_EQ(cache.exact_literal_filter, full.exact_literal_filter);
        EXPECT_EQ(cache.caseless_literal_filter, full.caseless_literal_filter);
        const auto same_reach = [](const QuillmateRegexReachIndex& got,
                                   const QuillmateRegexReachIndex& want) {
            EXPECT_EQ(got.unindexed, want.unindexed);
            EXPECT_TRUE(got.by_key == want.by_key);
            EXPECT_EQ(got.pair_bits, want.pair_bits);
            EXPECT_EQ(got.caseless_indexed, want.caseless_indexed);
            EXPECT_EQ(got.any_single_byte_key, want.any_single_byte_key);
        };
        EXPECT_EQ(cache.regex_candidate_index.table_size, full.regex_candidate_index.table_size);
        same_reach(cache.regex_candidate_index.all, full.regex_candidate_index.all);
        same_reach(cache.regex_candidate_index.without_word_break,
                   full.regex_candidate_index.without_word_break);
        EXPECT_TRUE(cache.regex_lookup_memo.empty());
    }
}

// A model with conflicts of every kind, in applications that take different
// sets: exact and caseless rules, chains, equal texts, rules that expand as
// soon as they are typed, regular expressions, texts beyond ASCII.
struct UpdateFixture {
    TestModel t;
    std::map<std::string, QuillmateUUID> sets;
    std::map<std::string, QuillmateUUID> rules;

    UpdateFixture() {
        sets["main"] = t.add_set("main", 1).uuid;
        sets["x and not y"] =
            t.add_set("x and not y", 2, {{"*", true}, {"com.x", true}, {"com.y", false}}).uuid;
        sets["x only"] = t.add_set("x only", 3, {{"com.x", true}}).uuid;
        sets["exact only"] = t.add_set("exact only", 4, {{"com.e", true}, {"", false}}).uuid;
        sets["one caseless"] = t.add_set("one caseless", 5, {{"com.c", true}}).uuid;
        add("main", "a b", {"a b", 1});
        add("main", "b", {"b", 2});
        add("main", "b c", {"b c", 3});
        add("main", "abc", {"abc", 4});
        add("main", "ab now", {"ab", 5, {}, QuillmateRuleExpandOption::expand_on_match});
        add("main", "dup 1", {"dup", 6});
        add("x and not y", "dup 2", {"dup", 1});
        add("x and not y", "Hello", {"Hello", 2});
        add("x and not y", "hello caseless", {"hello", 3, QuillmateRuleCaseOption::case_ignore});
        add("x and not y", "world caseless", {"World", 4, QuillmateRuleCaseOption::case_ignore});
        add("main", "big World", {"big World", 7});
        add("main", "Ärger", {"Ärger", 8});
        add("x only", "ärger caseless", {"ärger", 1, QuillmateRuleCaseOption::case_ignore});
        add("x only", "xo", {"xo", 2});
        add("main", "digits", {"\\d+x", 9, {}, {}, true});
        add("x and not y", "words", {"w[a-z]+d", 5, {}, {}, true});
        add("main", "lonely", {"lonely", 10});
        add("main", "disabled", {"dis", 11}).enabled = false;
        add("exact only", "E1", {"Eins", 1});
        add("exact only", "E2", {"Eins zwei", 2});
        add("exact only", "E3 caseless", {"drei", 3, QuillmateRuleCaseOption::case_ignore})
            .enabled = false;
        add("one caseless", "C1 caseless", {"cc", 1, QuillmateRuleCaseOption::case_ignore});
        add("one caseless", "C2", {"Cc d", 2});
    }

    QuillmateRule& add(const std::string& set, const std::string& name, const RuleSpec& spec) {
        QuillmateRule& rule = t.add_rule(sets.at(set), spec, name);
        rules[name] = rule.uuid;
        return rule;
    }
    QuillmateRule& rule(const std::string& name) { return t.model.rules.at(rules.at(name)); }
    QuillmateSet& set(const std::string& name) { return t.model.sets.at(sets.at(name)); }
    void move_rule(const std::string& name, const QuillmateUUID& set_uuid) {
        rule(name).extras.set_placement(
            intern_rule_placement(std::nullopt, t.model.host_uuid, set_uuid));
    }
};

struct UpdateCase {
    const char* name;
    // Changes the model; returns what changed.
    std::function<QuillmateModelChange(UpdateFixture&)> change;
    // Whether the update is expected to keep the previous index (no rebuild).
    bool incremental;
};

QuillmateModelChange rules_changed(UpdateFixture& f, std::initializer_list<const char*> names) {
    QuillmateModelChange change;
    for (const char* name : names)
        change.rule_uuids.insert(f.rules.at(name));
    return change;
}

const std::vector<UpdateCase>& update_cases() {
    static const std::vector<UpdateCase> cases = {
        {"rename out of a chain",
         [](UpdateFixture& f) {
             f.rule("b").abbreviation = "q";
             return rules_changed(f, {"b"});
         },
         true},
        {"rename into a conflict",
         [](UpdateFixture& f) {
             f.rule("lonely").abbreviation = "b";
             return rules_changed(f, {"lonely"});
         },
         true},
        {"rename to an equal text with a better rank",
         [](UpdateFixture& f) {
             f.rule("lonely").abbreviation = "dup";
             f.rule("lonely").rank = -1;
             return rules_changed(f, {"lonely"});
         },
         true},
        {"rank turns a loser into the winner",
         [](UpdateFixture& f) {
             f.rule("b c").rank = -5;
             return rules_changed(f, {"b c"});
         },
         true},
        {"expands on match no longer",
         [](UpdateFixture& f) {
             f.rule("ab now").expand_option = QuillmateRuleExpandOption::expand_at_word_break;
             return rules_changed(f, {"ab now"});
         },
         true},
        {"exact rule turns caseless",
         [](UpdateFixture& f) {
             f.rule("Hello").case_option = QuillmateRuleCaseOption::case_ignore;
             return rules_changed(f, {"Hello"});
         },
         true},
        {"caseless rule turns exact",
         [](UpdateFixture& f) {
             f.rule("hello caseless").case_option = QuillmateRuleCaseOption::case_match;
             return rules_changed(f, {"hello caseless"});
         },
         true},
        {"caseless text beyond ASCII",
         [](UpdateFixture& f) {
             f.rule("ärger caseless").abbreviation = "ÄRGER";
             return rules_changed(f, {"ärger caseless"});
         },
         true},
        {"disable, delete, enable",
         [](UpdateFixture& f) {
             f.rule("b").enabled = false;
             f.rule("dup 1").deleted = true;
             f.rule("disabled").enabled = true;
             return rules_changed(f, {"b", "dup 1", "disabled"});
         },
         true},
        {"invalid texts",
         [](UpdateFixture& f) {
             f.rule("a b").abbreviation = "";
             f.rule("abc").abbreviation = "a\tc";
             return rules_changed(f, {"a b", "abc"});
         },
         true},
        {"regex pattern changed and broken",
         [](UpdateFixture& f) {
             f.rule("digits").abbreviation = "[0-9]{2}y";
             f.rule("words").abbreviation = "(";
             return rules_changed(f, {"digits", "words"});
         },
         true},
        {"literal turns regex and back",
         [](UpdateFixture& f) {
             f.rule("lonely").abbreviation_is_regex = true;
             f.rule("lonely").abbreviation = "lo+n";
             f.rule("digits").abbreviation_is_regex = false;
             f.rule("digits").abbreviation = "a";
             return rules_changed(f, {"lonely", "digits"});
         },
         true},
        {"rule moves to a set of other applications",
         [](UpdateFixture& f) {
             f.move_rule("b c", f.sets.at("x and not y"));
             f.move_rule("xo", f.sets.at("main"));
             return rules_changed(f, {"b c", "xo"});
         },
         true},
        {"rule moves to no set",
         [](UpdateFixture& f) {
             f.move_rule("abc", generate_uuid());
             return rules_changed(f, {"abc"});
         },
         true},
        {"cache loses its only caseless rule",
         [](UpdateFixture& f) {
             f.rule("C1 caseless").enabled = false;
             return rules_changed(f, {"C1 caseless"});
         },
         false},
        {"exact-only cache gains a caseless rule",
         [](UpdateFixture& f) {
             f.rule("E3 caseless").enabled = true;
             return rules_changed(f, {"E3 caseless"});
         },
         false},
        {"set disabled",
         [](UpdateFixture& f) {
             f.set("x and not y").enabled = false;
             QuillmateModelChange change;
             change.set_uuids.insert(f.sets.at("x and not y"));
             return change;
         },
         false},
        {"application list changed",
         [](UpdateFixture& f) {
             f.set("x only").applications.insert_or_assign("com.y", true);
             QuillmateModelChange change;
             change.set_uuids.insert(f.sets.at("x only"));
             return change;
         },
         false},
        {"rule added",
         [](UpdateFixture& f) {
             f.add("main", "new", {"b", -3});
             return rules_changed(f, {"new"});
         },
         false},
        {"rule removed",
         [](UpdateFixture& f) {
             QuillmateModelChange change = rules_changed(f, {"a b"});
             f.t.model.rules.erase(f.rules.at("a b"));
             return change;
         },
         false},
        {"nothing changed", [](UpdateFixture&) { return QuillmateModelChange{}; }, true},
    };
    return cases;
}

TEST(ExpansionModelUpdate, EqualsTheWholeBuildForEveryChange) {
    for (const UpdateCase& c : update_cases()) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        QuillmateExpansionModel previous = make_expansion_model(f.t.model);
        // A cache reordered by lookups must not matter.
        find_expansion_cache(previous, "com.x");
        const QuillmateRuleIndex* previous_index = previous.rule_index.get();
        const QuillmateModelChange change = c.change(f);
        const QuillmateExpansionModel updated =
            update_expansion_model(std::move(previous), f.t.model, change);
        const QuillmateExpansionModel built = make_expansion_model(f.t.model);
        expect_same_expansion_model(updated, built, f.t);
        EXPECT_EQ(updated.rule_index.get() == previous_index, c.incremental);
        if (c.incremental) {
            EXPECT_FALSE(built.caches.front().overriding_rules.empty());
        }
    }
}

TEST(ExpansionModelUpdate, ChangesOneAfterAnother) {
    UpdateFixture f;
    QuillmateExpansionModel model = make_expansion_model(f.t.model);
    for (const UpdateCase& c : update_cases()) {
        SCOPED_TRACE(c.name);
        const QuillmateModelChange change = c.change(f);
        model = update_expansion_model(std::move(model), f.t.model, change);
        expect_same_expansion_model(model, make_expansion_model(f.t.model), f.t);
    }
}

TEST(ExpansionModelUpdate, SharedIndexIsCopiedNotChanged) {
    UpdateFixture f;
    const QuillmateExpansionModel kept = make_expansion_model(f.t.model);
    const std::string before =
        kept.rule_index->effective_abbreviations[*kept.rule_index->find_rule(f.rules.at("b"))];
    f.rule("b").abbreviation = "q";
    const QuillmateExpansionModel updated =
        update_expansion_model(kept, f.t.model, rules_changed(f, {"b"}));
    expect_same_expansion_model(updated, make_expansion_model(f.t.model), f.t);
    EXPECT_NE(updated.rule_index, kept.rule_index);
    EXPECT_EQ(
        kept.rule_index->effective_abbreviations[*kept.rule_index->find_rule(f.rules.at("b"))],
        before);
}

// What an update keeps for the next one (the word starts of the texts) is
// shared by copies of the model: updating one copy leaves the other's as it
// was, so each goes on from its own texts.
TEST(ExpansionModelUpdate, CopiesGoOnFromTheirOwnTexts) {
    UpdateFixture f;
    QuillmateExpansionModel model = make_expansion_model(f.t.model);
    f.rule("b").abbreviation = "q";
    model = update_expansion_model(std::move(model), f.t.model, rules_changed(f, {"b"}));
    const QuillmateExpansionModel kept = model;
    const std::string kept_text = f.rule("abc").abbreviation;
    f.rule("abc").abbreviation = "q";
    model = update_expansion_model(std::move(model), f.t.model, rules_changed(f, {"abc"}));
    expect_same_expansion_model(model, make_expansion_model(f.t.model), f.t);
    // The kept copy still knows "abc" by its old text: changing it back finds
    // the rows that text stands in the way of.
    f.rule("abc").abbreviation = kept_text;
    f.rule("b").abbreviation = "abc";
    const QuillmateExpansionModel from_kept =
        update_expansion_model(kept, f.t.model, rules_changed(f, {"b"}));
    expect_same_expansion_model(from_kept, make_expansion_model(f.t.model), f.t);
}

// Rows view the texts their rule index keeps. An update that copies a shared
// index must leave no row viewing the old one, which its other holders may
// free as soon as the update returns.
TEST(ExpansionModelUpdate, RowsOutliveTheSharedIndexTheyWereMadeWith) {
    UpdateFixture f;
    auto kept = std::make_unique<QuillmateExpansionModel>(make_expansion_model(f.t.model));
    f.rule("b").abbreviation = "q";
    const QuillmateExpansionModel updated =
        update_expansion_model(*kept, f.t.model, rules_changed(f, {"b"}));
    kept.reset();
    expect_same_expansion_model(updated, make_expansion_model(f.t.model), f.t);
}

// The find index is built from a cache's rows on first use; an update that
// rewrites rows in place must not leave the index of the old texts behind.
TEST(ExpansionModelUpdate, FindsTheNewTextAfterTheIndexWasUsed) {
    UpdateFixture f;
    QuillmateExpansionModel model = make_expansion_model(f.t.model);
    EXPECT_EQ(find_expansion(f.t.model, model, "so lonely ", "app"), f.rules.at("lonely"));
    f.rule("lonely").abbreviation = "solo";
    model = update_expansion_model(std::move(model), f.t.model, rules_changed(f, {"lonely"}));
    EXPECT_EQ(find_expansion(f.t.model, model, "all solo ", "app"), f.rules.at("lonely"));
    EXPECT_EQ(find_expansion(f.t.model, model, "so lonely ", "app"), QuillmateUUID{});
}

TEST(ExpansionModelUpdate, DropsCompiledExpansionsOfChangedRules) {
    UpdateFixture f;
    QuillmateExpansionModel previous = make_expansion_model(f.t.model);
    for (const char* name : {"b", "abc"}) {
        previous.compiled_expansions.emplace(f.rules.at(name), nullptr);
        previous.compiled_order.push_back(f.rules.at(name));
    }
    f.rule("b").abbreviation = "bb";
    const QuillmateExpansionModel updated =
        update_expansion_model(std::move(previous), f.t.model, rules_changed(f, {"b"}));
    EXPECT_FALSE(updated.compiled_expansions.contains(f.rules.at("b")));
    EXPECT_TRUE(updated.compiled_expansions.contains(f.rules.at("abc")));
    ASSERT_EQ(updated.compiled_order.size(), 1u);
    EXPECT_EQ(updated.compiled_order.front(), f.rules.at("abc"));
}

}  // namespace
}  // namespace quillmate

namespace quillmate {
namespace {

// Many short texts over a few letters and words, so that most rules stand in
// each other's way, changed one or two rules at a time in every way a save
// can change them; after each update the result equals the whole build.
// Random changes of `rules` rules with texts from `text`, each update
// compared with the whole build.
void expect_random_changes_update_as_builds(testing::DenseTexts& random,
                                            const std::function<std::string()>& text,
                                            std::size_t rules) {
    const auto below = [&random](std::size_t n) { return random.below(n); };
    UpdateFixture f;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < rules; ++i) {
        const std::string name = "r" + std::to_string(i);
        const char* set = i % 3 == 0 ? "main" : i % 3 == 1 ? "x and not y" : "x only";
        RuleSpec spec{text(), static_cast<double>(below(5))};
        if (below(3) == 0)
            spec.case_option = QuillmateRuleCaseOption::case_ignore;
        if (below(3) == 0)
            spec.expand_option = QuillmateRuleExpandOption::expand_on_match;
        f.add(set, name, spec);
        names.push_back(name);
    }
    QuillmateExpansionModel model = make_expansion_model(f.t.model);
    std::size_t kept_index = 0;
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        QuillmateModelChange change;
        const std::size_t count = 1 + below(2);
        for (std::size_t k = 0; k < count; ++k) {
            const std::string& name = names[below(names.size())];
            QuillmateRule& rule = f.rule(name);
            switch (below(6)) {
                case 0:
                case 1:
                    rule.abbreviation = text();
                    break;
                case 2:
                    rule.rank = static_cast<double>(below(5));
                    break;
                case 3:
                    rule.case_option = rule.case_option == QuillmateRuleCaseOption::case_ignore
                                           ? QuillmateRuleCaseOption::case_match
                                           : QuillmateRuleCaseOption::case_ignore;
                    break;
                case 4:
                    rule.expand_option =
                        rule.expand_option == QuillmateRuleExpandOption::expand_on_match
                            ? QuillmateRuleExpandOption::expand_at_word_break
                            : QuillmateRuleExpandOption::expand_on_match;
                    break;
                default:
                    rule.enabled = !rule.enabled;
                    break;
            }
            change.rule_uuids.insert(f.rules.at(name));
        }
        const QuillmateRuleIndex* before = model.rule_index.get();
        model = update_expansion_model(std::move(model), f.t.model, change);
        kept_index += model.rule_index.get() == before ? 1 : 0;
        expect_same_expansion_model(model, make_expansion_model(f.t.model), f.t);
        if (::testing::Test::HasFailure())
            break;
    }
    // Most steps take the incremental path.
    EXPECT_GT(kept_index, 20u);
}

TEST(ExpansionModelUpdate, RandomChangesOfDenselyConflictingRules) {
    testing::DenseTexts random(20261213);
    expect_random_changes_update_as_builds(random, [&random] { return random.text(); }, 60);
}

// Many rules share a few texts (runs of equal texts, exact ones differing
// in case, caseless ones, longer texts holding them): the build keeps the
// conflicts within a run as the run, the update compares all pairs.
TEST(ExpansionModelUpdate, RandomChangesOfRulesSharingTexts) {
    testing::DenseTexts random(20261214);
    static const char* const texts[] = {"ab", "AB", "Ab", "ab c", "x ab", "\xC3\xA4" "b", "\xC3\x84" "B"};
    expect_random_changes_update_as_builds(
        random, [&random] { return std::string(texts[random.below(std::size(texts))]); }, 90);
}

}  // namespace
}  // namespace quillmate
