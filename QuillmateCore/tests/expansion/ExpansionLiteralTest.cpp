#include "expansion/QuillmateExpansionLiteral.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ExpansionTestSupport.h"
#include "expansion/QuillmateExpansionModel.h"
#include "model/QuillmateModelConstruction.h"
#include "support/UnicodeText.h"

namespace quillmate {
namespace {

using testing::RuleSpec;
using testing::TestModel;
using State = QuillmateRuleState;
using Case = QuillmateRuleCaseOption;
using Expand = QuillmateRuleExpandOption;

std::vector<std::uint32_t> offsets_of(std::string_view text) {
    const QuillmateWordOffsets offsets = word_boundary_offsets(text);
    return {offsets.begin(), offsets.end()};
}

TEST(LiteralWordOffsets, WordStartsAfterEveryBreakButTheLast) {
    const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
        {"ab", {0}},
        {"a b", {0, 2}},
        {"a-b.", {0, 2}},
        {"--", {0, 1}},
        {"", {0}},
        {"it's", {0}},  // quotes are no breaks
        {"a\xC2\xB2"
         "b",
         {0}},  // U+00B2 is a number
        {"a\xCC\x81"
         "b",
         {0, 3}},                // U+0301 is a break
        {"\xC3\xA9 x", {0, 3}},  // a letter outside ASCII, then a blank
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(offsets_of(text), expected) << text;
}

// Conflicts decided by two abbreviations alone, each rule's expand option
// given (the second element only matters for the shorter text).
TEST(LiteralConflicts, PairsOfAbbreviations) {
    struct Case {
        std::string a;
        Expand expand_a;
        std::string b;
        Expand expand_b;
        bool conflict;
        bool may_conflict;
    };
    const Expand on_match = Expand::expand_on_match;
    const Expand at_break = Expand::expand_at_word_break;
    const std::vector<Case> cases = {
        {"abc", at_break, "abc", at_break, true, true},
        {"ty", at_break, "thank ty", at_break, true, true},
        {"btw", at_break, "btw2", at_break, false, true},
        {"btw", on_match, "btw2", at_break, true, true},
        {"btw2", at_break, "btw", on_match, true, true},  // order does not matter
        {"ab", on_match, "cab", on_match, false, false},
        {"ab", at_break, "ab-x", at_break, true, true},
        {"b", at_break, "a b", at_break, true, true},
        {"b", at_break, "b c", at_break, true, true},
        {"a b", at_break, "b c", at_break, false, false},
        {"ABC", on_match, "abc", on_match, false, false},
        {"ab", at_break, "x ab y", at_break, true, true},
        {"ab", at_break, "x abc", at_break, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        TestModel t;
        const QuillmateUUID set = t.add_set("s", 1).uuid;
        const QuillmateUUID rule_a = t.add_rule(set, {c.a, 0, {}, c.expand_a}).uuid;
        const QuillmateUUID rule_b = t.add_rule(set, {c.b, 0, {}, c.expand_b}).uuid;
        const QuillmateLiteralAbbreviation a{c.a, rule_a};
        const QuillmateLiteralAbbreviation b{c.b, rule_b};
        EXPECT_EQ(literal_abbreviations_conflict_each_other(t.model, a, b), c.conflict);
        EXPECT_EQ(literal_abbreviations_may_conflict_each_other(a, b), c.may_conflict);
        // The shorter text's offsets are never read.
        const bool a_longer = c.a.size() >= c.b.size();
        EXPECT_EQ(conflict_with_boundaries(
                      t.model, a, a_longer ? word_boundary_offsets(c.a) : QuillmateWordOffsets{}, b,
                      a_longer ? QuillmateWordOffsets{} : word_boundary_offsets(c.b)),
                  c.conflict);
    }
}

// One application, every rule in one set {"*": true} ranked by its rank;
// each row says what became of a rule in the "" cache.
struct Outcome {
    Outcome(std::string rule_name, State rule_state, std::string reference_name = {})
        : rule(std::move(rule_name)), state(rule_state), reference(std::move(reference_name)) {}
    std::string rule;
    State state;
    std::string reference;  // the rule itself when empty
};

struct Resolution {
    TestModel t;
    std::vector<QuillmateUUID> rules;
    QuillmateExpansionModel em;

    explicit Resolution(const std::vector<RuleSpec>& specs) {
        const QuillmateUUID set = t.add_set("s", 1).uuid;
        for (std::size_t i = 0; i < specs.size(); ++i)
            rules.push_back(t.add_rule(set, specs[i], "r" + std::to_string(i)).uuid);
        em = make_expansion_model(t.model);
    }

    const QuillmateExpansionCache& cache() const { return em.caches.front(); }

    void expect(const std::vector<Outcome>& outcomes) const {
        for (const Outcome& outcome : outcomes) {
            const auto found = std::find_if(rules.begin(), rules.end(), [&](const auto& uuid) {
                return t.name(uuid) == outcome.rule;
            });
            ASSERT_NE(found, rules.end()) << outcome.rule;
            const auto [state, reference] = get_effective_rule_state(em, *found, "");
            EXPECT_EQ(rule_state_to_string(state), rule_state_to_string(outcome.state))
                << outcome.rule;
            EXPECT_EQ(t.name(reference),
                      outcome.reference.empty() ? outcome.rule : outcome.reference)
                << outcome.rule;
        }
    }

    std::vector<std::string> table(const QuillmateLiteralTable& table) const {
        std::vector<std::string> texts;
        for (const auto& pair : table)
            texts.push_back(std::string{pair.text} + "=" + t.name(pair.rule_uuid));
        return texts;
    }
};

TEST(LiteralResolution, TheBetterRankedRuleStays) {
    const Resolution r({{"abc", 2}, {"abc", 1}});
    r.expect({{"r0", State::overridden, "r1"}, {"r1", State::active, ""}});
    EXPECT_EQ(r.table(r.cache().literal_abbreviations), std::vector<std::string>{"abc=r1"});
    EXPECT_EQ(r.cache().overriding_rules.size(), 1u);
}

TEST(LiteralResolution, CasesFromTheTable) {
    const Case exact = Case::case_match;
    const Case ignore = Case::case_ignore;
    const Expand on_match = Expand::expand_on_match;
    struct Row {
        std::string name;
        std::vector<RuleSpec> rules;
        std::vector<Outcome> outcomes;
    };
    const std::vector<Row> rows = {
        {"word start at the end",
         {{"ty", 1}, {"thank ty", 2}},
         {{"r0", State::active}, {"r1", State::overridden, "r0"}}},
        {"followed by a word character, expands at word break",
         {{"btw", 1}, {"btw2", 2}},
         {{"r0", State::active}, {"r1", State::active}}},
        {"followed by a word character, expands on match",
         {{"btw", 1, {}, on_match}, {"btw2", 2}},
         {{"r0", State::active}, {"r1", State::overridden, "r0"}}},
        {"the longer ranks first",
         {{"btw", 2, {}, on_match}, {"btw2", 1}},
         {{"r0", State::overridden, "r1"}, {"r1", State::active}}},
        {"not at a word start", {{"ab", 1, {}, on_match}, {"cab", 2}}, {{"r1", State::active}}},
        {"followed by a break", {{"ab", 1}, {"ab-x", 2}}, {{"r1", State::overridden, "r0"}}},
        {"exact texts differing in case",
         {{"ABC", 1, exact}, {"abc", 2, exact}, {"zz", 3, ignore}},
         {{"r0", State::active}, {"r1", State::active}, {"r2", State::active}}},
        {"exact against caseless, exact ranks first",
         {{"ABC", 1, exact}, {"abc", 2, ignore}},
         {{"r0", State::active}, {"r1", State::overridden, "r0"}}},
        {"exact against caseless, caseless ranks first",
         {{"ABC", 2, exact}, {"ABC", 1, ignore}},
         {{"r0", State::overridden, "r1"}, {"r1", State::active}}},
        {"chain 'a b', 'b', 'b c'",
         {{"b c", 1}, {"b", 2}, {"a b", 3}},
         {{"r0", State::active}, {"r1", State::overridden, "r0"}, {"r2", State::overridden, "r0"}}},
        {"equal texts: the best ranked stays, the others point to it",
         {{"same", 3}, {"same", 1}, {"same", 2}, {"same thing", 4}},
         {{"r0", State::overridden, "r1"},
          {"r1", State::active},
          {"r2", State::overridden, "r1"},
          {"r3", State::overridden, "r1"}}},
        {"equal texts in lower case: exact ones of other cases stay apart",
         {{"Same", 1, exact}, {"same", 2, exact}, {"SAME", 3, ignore}, {"same", 4, exact}},
         {{"r0", State::active},
          {"r1", State::active},
          {"r2", State::overridden, "r0"},
          {"r3", State::overridden, "r1"}}},
        {"equal texts in lower case: a caseless rule ranking first beats them all",
         {{"Same", 2, exact}, {"same", 3, exact}, {"SAME", 1, ignore}},
         {{"r0", State::overridden, "r2"},
          {"r1", State::overridden, "r2"},
          {"r2", State::active}}},
        {"equal texts and a longer text ranking first",
         {{"ab", 2}, {"ab", 3}, {"ab-x", 1}},
         {{"r0", State::overridden, "r2"},
          {"r1", State::overridden, "r2"},
          {"r2", State::active}}},
        {"an overridden rule no longer conflicts",
         // 'x' loses to 'x y' first; then 'x z' meets only the overridden 'x'.
         {{"x y", 1}, {"x", 2}, {"x z", 3}},
         {{"r0", State::active}, {"r1", State::overridden, "r0"}, {"r2", State::active}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Resolution r(row.rules);
        r.expect(row.outcomes);
        // No overridden rule is left in a table.
        for (const auto* table :
             {&r.cache().literal_abbreviations, &r.cache().caseless_literal_abbreviations}) {
            for (const auto& pair : *table)
                EXPECT_EQ(r.cache().rule_states.state(pair.rule_uuid), State::active);
        }
    }
}

TEST(LiteralResolution, ChainLeavesOnlyTheBestInTheTable) {
    const Resolution r({{"b c", 1}, {"b", 2}, {"a b", 3}});
    EXPECT_EQ(r.table(r.cache().literal_abbreviations), std::vector<std::string>{"b c=r0"});
}

TEST(LiteralTables, SortedByBytesThenRank) {
    const Resolution r({{"d", 1, Case::case_ignore},
                        {"B", 1},
                        {"ab", 1},
                        {"C", 2, Case::case_ignore},
                        {"\xC3\xA9", 1},
                        {"A", 1}});
    EXPECT_EQ(r.table(r.cache().literal_abbreviations),
              (std::vector<std::string>{"A=r5", "B=r1", "ab=r2", "\xC3\xA9=r4"}));
    EXPECT_EQ(r.table(r.cache().caseless_literal_abbreviations),
              (std::vector<std::string>{"c=r3", "d=r0"}));

    // Equal texts go by rank, then by the abbreviation without case.
    QuillmateLiteralTable same{{"x", r.rules[1]}, {"x", r.rules[5]}, {"x", r.rules[3]}};
    internal::sort_literal_abbreviations(r.t.model, same);
    EXPECT_EQ(r.table(same), (std::vector<std::string>{"x=r5", "x=r1", "x=r3"}));
}

TEST(LiteralTables, LookupInputAndPrefix) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    QuillmateLiteralTable table;
    for (const char* text : {"a", "ab", "b"})
        table.push_back({text, t.add_rule(set, {text}).uuid});
    EXPECT_EQ(internal::lookup_input("ab", table), table[1].rule_uuid);
    EXPECT_EQ(internal::lookup_input("abc", table), QuillmateUUID{});
    EXPECT_EQ(internal::lookup_input("a", QuillmateLiteralTable{}), QuillmateUUID{});
    const auto run = internal::lookup_prefix("a", table);
    ASSERT_EQ(run.size(), 2u);
    EXPECT_EQ(run[0].text, "a");
    EXPECT_EQ(run[1].text, "ab");
    EXPECT_EQ(internal::lookup_prefix("", table).size(), 3u);
    EXPECT_TRUE(internal::lookup_prefix("c", table).empty());
    EXPECT_TRUE(internal::lookup_prefix("a", QuillmateLiteralTable{}).empty());
}

// The suffix index must find exactly the earlier pairs that a comparison of
// all pairs finds.
TEST(LiteralConflictIndex, FindsWhatComparingAllPairsFinds) {
    std::mt19937 random(7);
    const std::string alphabet = "ab -";
    for (int round = 0; round < 20; ++round) {
        std::set<std::string> texts;
        while (texts.size() < 60) {
            std::string text;
            const int length = 1 + static_cast<int>(random() % 5);
            for (int i = 0; i < length; ++i)
                text += alphabet[random() % alphabet.size()];
            texts.insert(text);
        }
        QuillmateLiteralTable table;
        for (const std::string& text : texts)  // std::set keeps byte order
            table.push_back({text, generate_uuid()});
        internal::literal_abbreviation_conflict_index index({table.data(), table.size()});
        const QuillmateExpansionCache cache("", nullptr);
        std::vector<std::vector<std::uint32_t>> expected(table.size());
        for (std::uint32_t f = 0; f < table.size(); ++f) {
            for (std::uint32_t c = 0; c < f; ++c) {
                if (literal_abbreviations_may_conflict_each_other(table[c], table[f]))
                    expected[f].push_back(c);
            }
        }
        // In table order, as the resolution asks, and backwards.
        for (std::uint32_t f = 0; f < table.size(); ++f)
            ASSERT_EQ(index.find_conflicts(f, cache), expected[f]) << "'" << table[f].text << "'";
        for (std::uint32_t f = static_cast<std::uint32_t>(table.size()); f-- > 0;)
            ASSERT_EQ(index.find_conflicts(f, cache), expected[f]) << "'" << table[f].text << "'";
    }
}

TEST(LiteralConflictIndex, PrefixLinksPointToTheNearestEarlierPrefix) {
    QuillmateLiteralTable table;
    for (const char* text : {"a", "ab", "abc", "abd", "b"})
        table.push_back({text, generate_uuid()});
    const internal::literal_abbreviation_conflict_index index({table.data(), table.size()});
    std::vector<std::uint32_t> links;
    for (const auto& entry : index.whole_list())
        links.push_back(entry.prefix_link);
    const std::uint32_t none = internal::literal_abbreviation_conflict_index::none;
    EXPECT_EQ(links, (std::vector<std::uint32_t>{none, 0, 1, 1, none}));
}

TEST(LiteralEffectiveView, BuildsATextOnlyWhenItDiffers) {
    TestModel t;
    QuillmateSet& plain = t.add_set("plain", 1);
    plain.case_option = Case::case_ignore;
    QuillmateSet& prefixed = t.add_set("prefixed", 2);
    prefixed.common_prefix = t.model.string_pool->insert(";");
    QuillmateSet& macros = t.add_set("macros", 3);
    macros.macros.try_emplace("DIGITS", t.model.string_pool->insert("[0-9]+"));

    const QuillmateRule& upper = t.add_rule(plain.uuid, {"ABC"});
    const QuillmateRule& exact = t.add_rule(plain.uuid, {"ABC", 0, Case::case_match});
    const QuillmateRule& space = t.add_rule(plain.uuid, {"a\xCB\xBD"
                                                         "b",
                                                         0, Case::case_match});
    const QuillmateRule& with_prefix = t.add_rule(prefixed.uuid, {"x"});
    const QuillmateRule& regex = t.add_rule(macros.uuid, {"DIGITS!", 0, {}, {}, true});
    const QuillmateRule& plain_regex = t.add_rule(plain.uuid, {"A+", 0, {}, {}, true});

    struct Row {
        const QuillmateRule* rule;
        const QuillmateSet* set;
        bool apply_case;
        std::string text;
        bool computed;
    };
    const std::vector<Row> rows = {
        {&upper, &plain, true, "abc", true},        {&upper, &plain, false, "ABC", false},
        {&upper, nullptr, true, "abc", true},       {&upper, nullptr, false, "ABC", false},
        {&exact, &plain, true, "ABC", false},       {&space, &plain, false, "a b", true},
        {&space, nullptr, false, "a b", true},      {&with_prefix, &prefixed, false, ";x", true},
        {&regex, &macros, true, "[0-9]+!", true},   {&plain_regex, &plain, true, "A+", false},
        {&plain_regex, nullptr, true, "A+", false},
    };
    for (const Row& row : rows) {
        const EffectiveAbbreviationView view(t.model, *row.rule, row.set, row.apply_case);
        EXPECT_EQ(view.view(), row.text) << row.rule->abbreviation;
        EXPECT_EQ(view.computed(), row.computed) << row.rule->abbreviation;
    }
}

}  // namespace
}  // namespace quillmate

namespace quillmate {
namespace {

// The build's shortcuts give exactly what the general functions give.
TEST(LiteralShortcuts, SameTextsAsTheGeneralFunctions) {
    for (const char* text : {"", "abc", "ABC;x-Y", "\xC3\x89t\xC3\xA9", "ST\xC3\x9F", "I\xCC\x87"})
        EXPECT_EQ(internal::table_lower_case(text), to_lower_case(text)) << text;

    TestModel t;
    QuillmateSet& plain = t.add_set("plain", 1);
    QuillmateSet& prefixed = t.add_set("prefixed", 2);
    prefixed.common_suffix = t.model.string_pool->insert("!");
    QuillmateSet& macros = t.add_set("macros", 3);
    macros.macros.try_emplace("D", t.model.string_pool->insert("[0-9]"));
    for (QuillmateSet* set : {&plain, &prefixed, &macros}) {
        for (const RuleSpec& spec : std::vector<RuleSpec>{{"AbC"},
                                                          {"AbC", 0, Case::case_ignore},
                                                          {"\xC3\x89X", 0, Case::case_apply},
                                                          {"a\xCB\xBD"
                                                           "B",
                                                           0, Case::case_ignore},
                                                          {"D+x", 0, {}, {}, true}}) {
            const QuillmateRule& rule = t.add_rule(set->uuid, spec);
            EXPECT_EQ(internal::effective_abbreviation_for_table(*set, rule),
                      make_effective_abbreviation(*set, rule))
                << spec.abbreviation;
        }
    }
}

}  // namespace
}  // namespace quillmate
