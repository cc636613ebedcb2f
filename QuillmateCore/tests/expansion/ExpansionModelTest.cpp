#include "expansion/QuillmateExpansionModel.h"

#include <gtest/gtest.h>

#include <limits>

#include "../common/LogCapture.h"
#include "ExpansionTestSupport.h"
#include "model/QuillmateModelOrdering.h"

namespace quillmate {
namespace {

using test::LogCapture;
using testing::RuleSpec;
using testing::TestModel;
using State = QuillmateRuleState;

// The state of a rule in one application and whether the state byte was
// given for the whole set (top bit).
struct Given {
    State state;
    bool for_set;
};

Given given_in(const QuillmateExpansionModel& em, const QuillmateUUID& rule,
               const QuillmateApplicationID& application) {
    const QuillmateExpansionCache* cache = find_expansion_cache(em, application);
    if (cache == nullptr)
        return {State::unknown, false};
    const auto index = em.rule_index->find_rule(rule);
    if (!index)
        return {State::unknown, false};
    const std::uint8_t byte = cache->rule_states.states[*index];
    return {static_cast<State>(byte & 0x7F), (byte & 0x80) != 0};
}

// One model with every way a rule can get its state.
struct StatesFixture {
    TestModel t;
    const QuillmateSet* everywhere = nullptr;  // {"*": true}
    const QuillmateSet* x_only = nullptr;      // {"com.x": true, "com.y": false}
    const QuillmateSet* deleted = nullptr;     // deleted, {"*": true, "com.y": false}
    const QuillmateSet* disabled = nullptr;    // not enabled, {"*": true}
    std::map<std::string, QuillmateUUID> rules;

    StatesFixture() {
        everywhere = &t.add_set("everywhere", 1);
        x_only = &t.add_set("x only", 2, {{"com.x", true}, {"com.y", false}});
        QuillmateSet& d = t.add_set("deleted", 3, {{"*", true}, {"com.y", false}});
        d.deleted = true;
        deleted = &d;
        QuillmateSet& off = t.add_set("disabled", 4);
        off.enabled = false;
        disabled = &off;

        add("active", everywhere->uuid, {"abc"});
        add("deleted rule", everywhere->uuid, {"del"}).deleted = true;
        add("disabled rule", everywhere->uuid, {"dis"}).enabled = false;
        add("tab", everywhere->uuid, {"ab\tc"});
        add("empty", everywhere->uuid, {""});
        add("bad regex", everywhere->uuid, {"(", 0, {}, {}, true});
        add("good regex", everywhere->uuid, {"\\d+x", 0, {}, {}, true});
        add("no expansion type", everywhere->uuid, {"nt"}).expansion_type =
            QuillmateExpansionType::none;
        add("in x", x_only->uuid, {"inx"});
        add("in deleted set", deleted->uuid, {"ids"}).enabled = false;
        add("in disabled set", disabled->uuid, {"idis"});
        add("orphan", generate_uuid(), {"orph"});
    }

    QuillmateRule& add(const std::string& name, const QuillmateUUID& set, const RuleSpec& spec) {
        QuillmateRule& rule = t.add_rule(set, spec, name);
        rules[name] = rule.uuid;
        return rule;
    }
};

TEST(ExpansionModelStates, EveryRuleInEveryCache) {
    StatesFixture f;
    const QuillmateExpansionModel em = make_expansion_model(f.t.model);
    ASSERT_EQ(em.caches.size(), 4u);  // "", "*", "com.x", "com.y"
    EXPECT_EQ(em.caches.front().application_id, "");

    const QuillmateUUID& deleted_set = f.deleted->uuid;
    const QuillmateUUID& disabled_set = f.disabled->uuid;
    const QuillmateUUID& x_set = f.x_only->uuid;
    struct Row {
        std::string rule;
        std::string application;
        State state;
        bool for_set;
        // Empty: the rule itself.
        const QuillmateUUID* reference;
    };
    const std::vector<Row> rows = {
        {"active", "", State::active, false, nullptr},
        {"active", "*", State::active, false, nullptr},
        {"active", "com.x", State::orphaned, false, nullptr},
        {"active", "com.other", State::active, false, nullptr},  // through "*"
        {"deleted rule", "*", State::deleted, false, nullptr},
        {"disabled rule", "*", State::disabled, false, nullptr},
        {"tab", "*", State::invalid, false, nullptr},
        {"empty", "*", State::invalid, false, nullptr},
        {"bad regex", "*", State::invalid, false, nullptr},
        {"good regex", "*", State::active, false, nullptr},
        {"no expansion type", "*", State::unsupported, false, nullptr},
        {"in x", "", State::active, false, nullptr},
        {"in x", "com.x", State::active, false, nullptr},
        {"in x", "com.y", State::inactive, true, &x_set},
        {"in x", "*", State::orphaned, false, nullptr},
        // A deleted set wins over the rule's own state where it takes part.
        {"in deleted set", "", State::deleted, true, &deleted_set},
        {"in deleted set", "*", State::deleted, true, &deleted_set},
        {"in deleted set", "com.y", State::inactive, true, &deleted_set},
        {"in deleted set", "com.x", State::orphaned, false, nullptr},
        {"in disabled set", "*", State::disabled, true, &disabled_set},
        {"orphan", "", State::orphaned, false, nullptr},
        {"orphan", "*", State::orphaned, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule + " in '" + row.application + "'");
        const QuillmateUUID& uuid = f.rules.at(row.rule);
        const auto [state, reference] = get_effective_rule_state(em, uuid, row.application);
        EXPECT_EQ(rule_state_to_string(state), rule_state_to_string(row.state));
        EXPECT_EQ(reference, row.reference ? *row.reference : uuid);
        const QuillmateApplicationID cache_id =
            find_expansion_cache(em, row.application)->application_id;
        EXPECT_EQ(given_in(em, uuid, cache_id).for_set, row.for_set);
    }
    // Every cache gives every rule a state.
    for (const QuillmateExpansionCache& cache : em.caches)
        EXPECT_EQ(cache.rule_states.given_count, f.t.model.rules.size()) << cache.application_id;
}

TEST(ExpansionModelStates, TablesHoldOnlyActiveRules) {
    StatesFixture f;
    const QuillmateExpansionModel em = make_expansion_model(f.t.model);
    const QuillmateExpansionCache* all = find_expansion_cache(em, "*");
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->literal_abbreviations.size(), 1u);
    EXPECT_EQ(all->literal_abbreviations[0].text, "abc");
    ASSERT_EQ(all->regex_abbreviations.size(), 1u);
    EXPECT_EQ(all->regex_abbreviations[0].rule_uuid, f.rules.at("good regex"));
    EXPECT_EQ(all->regex_abbreviations[0].set_rank, 1);
    EXPECT_TRUE(all->regex_abbreviations[0].word_break_required);
    const QuillmateExpansionCache* empty = find_expansion_cache(em, "");
    EXPECT_EQ(empty->literal_abbreviations.size(), 2u);  // "abc", "inx"
}

TEST(ExpansionModelStates, ModelsWithoutSetsOrApplications) {
    TestModel no_sets;
    const QuillmateUUID rule = no_sets.add_rule(generate_uuid(), {"ab"}).uuid;
    QuillmateExpansionModel em = make_expansion_model(no_sets.model);
    EXPECT_TRUE(em.caches.empty());
    EXPECT_EQ(get_effective_rule_state(em, rule, "").first, State::inactive);
    EXPECT_EQ(get_effective_rule_state(em, rule, "com.x").first, State::inactive);

    TestModel one_set;
    const QuillmateUUID set = one_set.add_set("s", 1, {}).uuid;
    one_set.add_rule(set, {"ab"});
    em = make_expansion_model(one_set.model);
    ASSERT_EQ(em.caches.size(), 1u);
    EXPECT_EQ(em.caches.front().application_id, "");
    EXPECT_EQ(find_expansion_cache(em, "com.x"), nullptr);

    // A UUID the model does not hold: unknown where a cache exists.
    const QuillmateUUID stranger = generate_uuid();
    EXPECT_EQ(get_effective_rule_state(em, stranger, ""),
              (QuillmateEffectiveRuleState{State::unknown, stranger}));
    EXPECT_EQ(get_effective_rule_state(em, stranger, "com.x"),
              (QuillmateEffectiveRuleState{State::inactive, stranger}));
}

TEST(ExpansionModelStates, NamesOfStates) {
    EXPECT_EQ(rule_state_to_string(State::overridden), "overridden");
    EXPECT_EQ(rule_state_to_string(State::unsupported), "unsupported");
    EXPECT_EQ(rule_state_to_string(static_cast<State>(9)), "");
}

TEST(ExpansionModelStates, EmplaceKeepsTheFirstStateAssignOverwrites) {
    auto index = std::make_shared<QuillmateRuleIndex>();
    index->rule_uuids = {generate_uuid(), generate_uuid()};
    QuillmateRuleStates states(index);
    EXPECT_TRUE(states.emplace(0, State::inactive, true));
    EXPECT_FALSE(states.emplace(0, State::active, false));
    EXPECT_EQ(states.states[0], 0x84);
    states.assign(0, State::overridden);
    EXPECT_EQ(states.states[0], 7);
    states.assign(1, State::active);
    EXPECT_EQ(states.given_count, 2u);
    states.assign(generate_uuid(), State::active);  // unknown: nothing
    EXPECT_EQ(states.given_count, 2u);
}

TEST(ExpansionModelCaches, LookupFallsBackToStarAndMovesToFront) {
    TestModel t;
    t.add_set("a", 1, {{"com.a", true}});
    t.add_set("b", 2, {{"com.b", true}});
    t.add_set("star", 3, {{"*", true}});
    QuillmateExpansionModel em = make_expansion_model(t.model);
    ASSERT_EQ(em.caches.size(), 4u);
    QuillmateExpansionCache* b = find_expansion_cache(em, "com.b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(&em.caches.front(), b);
    QuillmateExpansionCache* other = find_expansion_cache(em, "com.unlisted");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->application_id, "*");
    EXPECT_EQ(&em.caches.front(), other);
    // The node did not move in memory.
    EXPECT_EQ(find_expansion_cache(std::as_const(em), "com.b"), b);

    // The same identifier twice yields the same cache.
    EXPECT_EQ(&make_expansion_cache(em, "com.a", 10), find_expansion_cache(em, "com.a"));
    EXPECT_EQ(em.caches.size(), 4u);
}

TEST(ExpansionModelCaches, ViewsForTheJSONWriters) {
    StatesFixture f;
    const QuillmateExpansionModel em = make_expansion_model(f.t.model);
    const std::vector<QuillmateExpansionCacheView> views = make_expansion_cache_views(em);
    ASSERT_EQ(views.size(), em.caches.size());
    auto cache = em.caches.begin();
    for (const QuillmateExpansionCacheView& view : views) {
        EXPECT_EQ(view.application_id, cache->application_id);
        for (const auto& [name, uuid] : f.rules) {
            EXPECT_EQ(view.effective_rule_state(uuid),
                      get_effective_rule_state(em, uuid, cache->application_id))
                << name;
        }
        ++cache;
    }
}

TEST(ExpansionModelPlatform, SupportByKindAndPlatformWithoutWritingTheRule) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    QuillmateRule& text = t.add_rule(set, {"t"});
    QuillmateRule& image = t.add_rule(set, {"i"});
    image.expansion_type = QuillmateExpansionType::image_png;
    QuillmateRule& none = t.add_rule(set, {"n"});
    none.expansion_type = QuillmateExpansionType::none;
    using internal::expansion_is_supported_on;
    const auto platform = [](int value) { return static_cast<QuillmatePlatform>(value); };
    EXPECT_TRUE(expansion_is_supported(t.model, text));
    EXPECT_TRUE(expansion_is_supported_on(t.model, image, platform(1)));
    EXPECT_FALSE(expansion_is_supported_on(t.model, image, platform(0)));
    EXPECT_FALSE(expansion_is_supported(t.model, none));
    // On another platform a text expansion is read; none is stored here.
    EXPECT_FALSE(expansion_is_supported_on(t.model, text, platform(4)));
    // A cached answer on the rule is taken as it is.
    none.expansion_supported = 1;
    EXPECT_TRUE(expansion_is_supported(t.model, none));
    none.expansion_supported = 0;

    const QuillmateExpansionModel em = make_expansion_model(t.model);
    EXPECT_EQ(text.expansion_supported, 0);
    EXPECT_EQ(none.expansion_supported, 0);
    const auto index = em.rule_index->find_rule(none.uuid);
    EXPECT_EQ(em.rule_index->platform_support[*index], QuillmatePlatformSupport::unsupported);
    EXPECT_EQ(get_effective_rule_state(em, none.uuid, "*").first, State::unsupported);
}

TEST(ExpansionModelOverrides, ChainsEndAtARuleThatIsNotOverridden) {
    auto index = std::make_shared<QuillmateRuleIndex>();
    const QuillmateUUID a = generate_uuid(), b = generate_uuid(), c = generate_uuid(),
                        d = generate_uuid();
    index->rule_uuids = {a, b, c, d};
    std::sort(index->rule_uuids.begin(), index->rule_uuids.end(),
              [](const QuillmateUUID& x, const QuillmateUUID& y) { return &x.get() < &y.get(); });
    QuillmateExpansionCache cache("", index);
    for (const QuillmateUUID& loser : {a, b, c})
        cache.rule_states.assign(loser, State::overridden);
    cache.rule_states.assign(d, State::active);
    cache.overriding_rules = {{a, b}, {b, c}, {c, d}};
    internal::resolve_overridden_rule_references(cache);
    EXPECT_EQ(cache.overriding_rules.at(a), d);
    EXPECT_EQ(cache.overriding_rules.at(b), d);
    EXPECT_EQ(cache.overriding_rules.at(c), d);
}

std::string strip_newline(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

TEST(ExpansionModelLog, OneInfoLineWithTheCounts) {
    StatesFixture f;
    // Two rules 'dup' in one set: the worse one is overridden.
    f.add("dup 1", f.everywhere->uuid, {"dup", 1});
    f.add("dup 2", f.everywhere->uuid, {"dup", 2});
    const QuillmateExpansionModel em = make_expansion_model(f.t.model);

    const auto previous = internal::core_logger()->level();
    internal::core_logger()->set_level(spdlog::level::info);
    {
        LogCapture log;
        log_expansion_model_stats(em);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        // 14 rules in the caches "", "*", "com.x" and "com.y". Active: abc, the
        // good regex and dup 1 in "" and "*", inx in "" and "com.x"; dup 2 is
        // overridden in both; com.y has the two inactive rules, and every
        // other rule of com.x and com.y is orphaned.
        EXPECT_EQ(strip_newline(lines[0]),
                  "info expansion model with 4 app caches, 56 rule states, 2 rule state "
                  "references, 6 literal, 2 regex, 8 active, 4 deleted, 4 disabled, 2 inactive, "
                  "6 invalid, 28 orphaned, 2 overridden, 2 unsupported, 0 compiled");
    }
    internal::core_logger()->set_level(spdlog::level::warn);
    {
        LogCapture log;
        log_expansion_model_stats(em);
        EXPECT_TRUE(log.lines().empty());
    }
    internal::core_logger()->set_level(previous);
}

// Of two rules with one text, the table keeps the one the model's rule order
// puts first, whether the sets' ranks, the rules' ranks or the later keys
// decide (ranks that are not numbers leave it to the later keys).
TEST(ExpansionModelTest, EqualTextsKeepTheRuleTheModelOrderPutsFirst) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double set_a, set_b, rule_a, rule_b;
        bool one_set;
    };
    const Case cases[] = {
        {"set ranks decide", 2, 1, 0, 5, false},
        {"equal set ranks, rule ranks decide", 1, 1, 3, 2, false},
        {"all ranks equal", 1, 1, 2, 2, false},
        {"set rank not a number", nan, 1, 0, 5, false},
        {"rule rank not a number", 1, 1, nan, 0, false},
        {"one set", 1, 1, 4, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel t;
        const QuillmateUUID set_a = t.add_set("a", c.set_a).uuid;
        const QuillmateUUID set_b = c.one_set ? set_a : t.add_set("b", c.set_b).uuid;
        const QuillmateRule& a = t.add_rule(set_a, {"xx", c.rule_a});
        const QuillmateRule& b = t.add_rule(set_b, {"xx", c.rule_b});
        const QuillmateUUID want = rule_rank_abbreviation_less(t.model, a, b) ? a.uuid : b.uuid;
        const QuillmateExpansionModel em = make_expansion_model(t.model);
        ASSERT_FALSE(em.caches.empty());
        for (const QuillmateExpansionCache& cache : em.caches) {
            ASSERT_EQ(cache.literal_abbreviations.size(), 1u);
            EXPECT_EQ(cache.literal_abbreviations[0].rule_uuid, want);
        }
    }
}


// The build finds the conflicts among all of the model's literal rows once
// and decides them per cache. Each cache must come out as a model holding
// only that cache's sets would: random, densely conflicting rules in sets
// that applications take in different ways, some caches with exact rules
// only, some with caseless rules only.
TEST(ExpansionModelTest, EachCacheDecidesAsIfItsSetsWereTheWholeModel) {
    testing::DenseTexts random(20261213);
    const auto below = [&random](std::size_t n) { return random.below(n); };
    const auto text = [&random] { return random.text(); };
    enum class Kinds { both, exact, caseless };
    struct SetSpec {
        const char* name;
        std::vector<std::pair<std::string, bool>> applications;
        Kinds kinds;
    };
    const std::vector<SetSpec> specs = {
        {"everywhere", {{"*", true}}, Kinds::both},
        {"a, not b", {{"*", true}, {"com.a", true}, {"com.b", false}}, Kinds::both},
        {"a only", {{"com.a", true}, {"", false}}, Kinds::both},
        {"exact e", {{"com.e", true}, {"", false}}, Kinds::exact},
        {"exact e and f", {{"com.e", true}, {"com.f", true}, {"", false}}, Kinds::exact},
        {"caseless c", {{"com.c", true}, {"", false}}, Kinds::caseless},
        {"caseless c, b", {{"com.c", true}, {"com.b", true}}, Kinds::caseless},
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TestModel t;
        std::vector<QuillmateUUID> set_uuids;
        for (std::size_t s = 0; s < specs.size(); ++s) {
            set_uuids.push_back(
                t.add_set(specs[s].name, static_cast<double>(below(3)), specs[s].applications)
                    .uuid);
        }
        for (std::size_t i = 0; i < 120; ++i) {
            const std::size_t s = below(specs.size());
            RuleSpec spec{text(), static_cast<double>(below(5))};
            const bool caseless = specs[s].kinds == Kinds::caseless ||
                                  (specs[s].kinds == Kinds::both && below(3) == 0);
            if (caseless)
                spec.case_option = QuillmateRuleCaseOption::case_ignore;
            if (below(3) == 0)
                spec.expand_option = QuillmateRuleExpandOption::expand_on_match;
            t.add_rule(set_uuids[s], spec, "r" + std::to_string(i));
        }
        const QuillmateExpansionModel built = make_expansion_model(t.model);
        ASSERT_GE(built.caches.size(), 6u);
        for (const QuillmateExpansionCache& cache : built.caches) {
            SCOPED_TRACE("cache '" + cache.application_id + "'");
            // The cache's sets, taken by every application; the others off.
            TestModel alone = t;
            for (auto& [uuid, set] : alone.model.sets) {
                QuillmateStringMap<bool> applications = set.applications;
                applications.try_emplace(std::string{}, true);
                const auto entry = applications.find(cache.application_id);
                set.enabled = entry != applications.end() && entry->second;
                set.applications.clear();
            }
            const QuillmateExpansionModel reference = make_expansion_model(alone.model);
            ASSERT_EQ(reference.caches.size(), 1u);
            const QuillmateExpansionCache& want = reference.caches.front();
            const auto texts = [&t](const QuillmateLiteralTable& table) {
                std::vector<std::string> rows;
                for (const QuillmateLiteralAbbreviation& row : table)
                    rows.push_back(std::string{row.text} + "=" + t.name(row.rule_uuid));
                return rows;
            };
            EXPECT_EQ(texts(cache.literal_abbreviations), texts(want.literal_abbreviations));
            EXPECT_EQ(texts(cache.caseless_literal_abbreviations),
                      texts(want.caseless_literal_abbreviations));
            EXPECT_TRUE(cache.overriding_rules == want.overriding_rules);
            for (const auto& [uuid, rule] : t.model.rules) {
                const auto got = get_effective_rule_state(cache, uuid);
                const auto expected = get_effective_rule_state(want, uuid);
                const auto decided = [](State state) {
                    return state == State::active || state == State::overridden;
                };
                if (decided(got.first) || decided(expected.first)) {
                    EXPECT_EQ(got.first, expected.first) << t.name(uuid);
                    EXPECT_EQ(got.second, expected.second) << t.name(uuid);
                }
            }
        }
    }
}

}  // namespace
}  // namespace quillmate
