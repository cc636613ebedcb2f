#include "model/QuillmateRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmate {
namespace {

using Options = QuillmateVector<std::string_view>;

QuillmateUUID make_uuid(unsigned char byte) {
    boost::uuids::uuid uuid{};
    uuid.data[0] = 0xab;
    uuid.data[15] = byte;
    return QuillmateUUID{uuid};
}

std::vector<std::string_view> as_vector(const Options& options) {
    return {options.begin(), options.end()};
}

// ------------------------------------------------------------------ options

TEST(RecordOptions, SetFromTexts) {
    struct Case {
        Options texts;
        QuillmateAccessOption access;
        QuillmateRuleCaseOption case_option;
        QuillmateSetPermissionOption permission;
        QuillmateRuleExpandOption expand;
        QuillmateRuleChainOption chain;
        QuillmateQuickSearchInclusionOption quicksearch;
    };
    using enum QuillmateSetPermissionOption;
    const std::vector<Case> cases{
        {{"rw", "local", "case_apply", "case_match"},
         QuillmateAccessOption::local,
         QuillmateRuleCaseOption::case_match,
         rw,
         {},
         {},
         {}},
        {{"r"}, {}, {}, r, {}, {}, {}},
        {{}, {}, {}, rw, {}, {}, {}},
        {{"R", "synchronized", "expand_at_word_break", "chain_next", "quicksearch_include_none",
          "bogus"},
         QuillmateAccessOption::synced,
         {},
         r,
         QuillmateRuleExpandOption::expand_at_word_break,
         QuillmateRuleChainOption::chain_next,
         QuillmateQuickSearchInclusionOption::quicksearch_include_none},
    };
    for (const auto& c : cases) {
        QuillmateSet set;
        // Start from every option set, so that resets show.
        set.access_option = QuillmateAccessOption::synced;
        set.case_option = QuillmateRuleCaseOption::case_ignore;
        set.expand_option = QuillmateRuleExpandOption::expand_on_match;
        set.chain_option = QuillmateRuleChainOption::chain_none;
        set.permission_option = QuillmateSetPermissionOption::r;
        set.quicksearch_inclusion_option =
            QuillmateQuickSearchInclusionOption::quicksearch_include_expansion;
        init_options(set, c.texts);
        SCOPED_TRACE(c.texts.size());
        EXPECT_EQ(set.access_option, c.access);
        EXPECT_EQ(set.case_option, c.case_option);
        EXPECT_EQ(set.permission_option, c.permission);
        EXPECT_EQ(set.expand_option, c.expand);
        EXPECT_EQ(set.chain_option, c.chain);
        EXPECT_EQ(set.quicksearch_inclusion_option, c.quicksearch);
    }
}

TEST(RecordOptions, SetToTexts) {
    QuillmateSet set;
    EXPECT_EQ(as_vector(get_options(set)), (std::vector<std::string_view>{"r"}));

    set.access_option = QuillmateAccessOption::synced;
    set.case_option = QuillmateRuleCaseOption::case_apply;
    set.expand_option = QuillmateRuleExpandOption::expand_on_match;
    set.chain_option = QuillmateRuleChainOption::chain_previous;
    set.permission_option = QuillmateSetPermissionOption::rw;
    set.quicksearch_inclusion_option =
        QuillmateQuickSearchInclusionOption::quicksearch_include_abbreviation_expansion;
    const std::vector<std::string_view> all{
        "synced",         "case_apply", "expand_on_match",
        "chain_previous", "rw",         "quicksearch_include_abbreviation_expansion"};
    EXPECT_EQ(as_vector(get_options(set)), all);

    // The texts read back into the same options.
    QuillmateSet read_back;
    init_options(read_back, get_options(set));
    EXPECT_EQ(as_vector(get_options(read_back)), all);
}

TEST(RecordOptions, Rule) {
    QuillmateRule rule;
    rule.case_option = QuillmateRuleCaseOption::case_ignore;
    rule.chain_option = QuillmateRuleChainOption::chain_previous_next;
    EXPECT_EQ(as_vector(get_options(rule)),
              (std::vector<std::string_view>{"case_ignore", "chain_previous_next"}));

    init_options(rule, Options{"chain_next", "case_match", "expand_on_match", "case_apply",
                               "expand_at_word_break", "local"});
    EXPECT_EQ(rule.case_option, QuillmateRuleCaseOption::case_apply);
    EXPECT_EQ(rule.expand_option, QuillmateRuleExpandOption::expand_at_word_break);
    EXPECT_EQ(rule.chain_option, QuillmateRuleChainOption::chain_next);

    init_options(rule, Options{});
    EXPECT_TRUE(get_options(rule).empty());
}

TEST(RecordOptions, SubscriptionAndVariable) {
    QuillmateSetSubscription subscription;
    init_options(subscription, Options{"resumed", "is_synced", "paused"});
    EXPECT_EQ(as_vector(get_options(subscription)),
              (std::vector<std::string_view>{"synced", "paused"}));
    init_options(subscription, Options{});
    EXPECT_TRUE(get_options(subscription).empty());

    QuillmateVariable variable;
    EXPECT_TRUE(get_options(variable).empty());
    init_options(variable, Options{"is_local", "paused"});
    EXPECT_EQ(as_vector(get_options(variable)), (std::vector<std::string_view>{"local"}));
}

// ---------------------------------------------------------------- predicates

struct ModelWithSet {
    QuillmateModel model;
    QuillmateUUID set_uuid = make_uuid(1);
    QuillmateRule rule;

    ModelWithSet() {
        QuillmateSet set;
        set.uuid = set_uuid;
        model.sets.emplace(set_uuid, set);
        rule.uuid = make_uuid(2);
        rule.extras.set_set_uuid(set_uuid);
    }
    QuillmateSet& set() { return model.sets.at(set_uuid); }
};

TEST(RulePredicates, EnabledFollowsTheSetWhenPresent) {
    ModelWithSet fixture;
    EXPECT_TRUE(rule_is_enabled(fixture.model, fixture.rule));
    fixture.set().enabled = false;
    EXPECT_FALSE(rule_is_enabled(fixture.model, fixture.rule));
    fixture.model.sets.clear();
    EXPECT_TRUE(rule_is_enabled(fixture.model, fixture.rule));  // set missing
    fixture.rule.enabled = false;
    EXPECT_FALSE(rule_is_enabled(fixture.model, fixture.rule));
}

TEST(RulePredicates, QuickSearchInclusion) {
    using enum QuillmateQuickSearchInclusionOption;
    struct Case {
        QuillmateQuickSearchInclusionOption option;
        bool abbreviation_ignored;
        bool expansion_ignored;
    };
    const std::vector<Case> cases{
        {unset, false, false},
        {quicksearch_include_none, true, true},
        {quicksearch_include_abbreviation, false, true},
        {quicksearch_include_expansion, true, false},
        {quicksearch_include_abbreviation_expansion, false, false},
    };
    ModelWithSet fixture;
    for (const auto& c : cases) {
        fixture.set().quicksearch_inclusion_option = c.option;
        EXPECT_EQ(rule_abbreviation_is_quicksearch_ignored(fixture.model, fixture.rule),
                  c.abbreviation_ignored)
            << to_string(c.option);
        EXPECT_EQ(rule_expansion_is_quicksearch_ignored(fixture.model, fixture.rule),
                  c.expansion_ignored)
            << to_string(c.option);
    }
    fixture.set().quicksearch_inclusion_option = quicksearch_include_none;
    fixture.rule.extras.set_set_uuid(make_uuid(99));  // a set the model lacks
    EXPECT_FALSE(rule_abbreviation_is_quicksearch_ignored(fixture.model, fixture.rule));
    EXPECT_FALSE(rule_expansion_is_quicksearch_ignored(fixture.model, fixture.rule));
}

TEST(RulePredicates, AbbreviationAndExpansionKinds) {
    QuillmateRule rule;
    EXPECT_EQ(rule_abbreviation_type(rule), "text/plain");
    EXPECT_FALSE(rule_expansion_is_text(rule));
    EXPECT_FALSE(rule_expansion_is_image(rule));
    rule.abbreviation_is_regex = true;
    EXPECT_EQ(rule_abbreviation_type(rule), "text/regex");
    rule.expansion_type = QuillmateExpansionType{"application/pdf"};
    EXPECT_TRUE(rule_expansion_is_image(rule));
    rule.expansion_type = QuillmateExpansionType{"text/rtf"};
    EXPECT_TRUE(rule_expansion_is_text(rule));
    EXPECT_FALSE(rule_expansion_is_image(rule));
}

// -------------------------------------------------------------- rule extras

TEST(RuleExtras, RuleWithoutPlacementReadsNone) {
    QuillmateRule rule;
    EXPECT_EQ(rule.extras.placement_ptr(), nullptr);
    EXPECT_TRUE(rule.set_uuid().get().is_nil());
    EXPECT_TRUE(rule.host_uuid().get().is_nil());
    EXPECT_EQ(rule.extras.database_dir(), "");
    EXPECT_EQ(rule.extras.external_id(), "");
}

TEST(RuleExtras, ReplacingMembersInternsTriples) {
    QuillmateRule a;
    QuillmateRule b;
    for (QuillmateRule* rule : {&a, &b}) {
        rule->extras.set_database_dir("/root/hosts/x");
        rule->extras.set_host_uuid(make_uuid(3));
        rule->extras.set_set_uuid(make_uuid(4));
    }
    EXPECT_NE(a.extras.placement_ptr(), nullptr);
    EXPECT_EQ(a.extras.placement_ptr(), b.extras.placement_ptr());
    EXPECT_EQ(a.extras.database_dir(), "/root/hosts/x");
    EXPECT_EQ(a.host_uuid(), make_uuid(3));
    EXPECT_EQ(a.set_uuid(), make_uuid(4));

    // Taking every member back out stores no placement at all.
    a.extras.set_database_dir("");
    EXPECT_EQ(a.extras.database_dir(), "");
    a.extras.set_host_uuid(QuillmateUUID{});
    a.extras.set_set_uuid(QuillmateUUID{});
    EXPECT_EQ(a.extras.placement_ptr(), nullptr);
}

TEST(RuleExtras, TextsUseABlockOnlyWhileNonEmpty) {
    QuillmateRule rule;
    rule.extras.set_set_uuid(make_uuid(5));
    const auto* placement = rule.extras.placement_ptr();

    rule.extras.set_external_id("ext-1");
    EXPECT_TRUE(rule.extras.has_block());
    EXPECT_EQ(rule.extras.placement_ptr(), placement);
    rule.extras.set_host_uuid(make_uuid(6));  // changes the placement inside the block
    EXPECT_EQ(rule.host_uuid(), make_uuid(6));
    EXPECT_EQ(rule.set_uuid(), make_uuid(5));
    const auto* moved_placement = rule.extras.placement_ptr();

    rule.extras.set_description("about it");
    rule.extras.set_external_id("");
    EXPECT_TRUE(rule.extras.has_block());  // the description still needs it
    rule.extras.set_description("");
    EXPECT_FALSE(rule.extras.has_block());
    EXPECT_EQ(rule.extras.placement_ptr(), moved_placement);
}

TEST(RuleExtras, CopiesOfABlockAreIndependent) {
    QuillmateRule original;
    original.abbreviation = "sig";
    original.extras.set_set_uuid(make_uuid(7));
    original.extras.set_description("first");

    QuillmateRule copy = original;
    copy.extras.set_description("second");
    copy.extras.set_set_uuid(make_uuid(8));
    EXPECT_EQ(original.extras.description(), "first");
    EXPECT_EQ(original.set_uuid(), make_uuid(7));
    EXPECT_EQ(copy.extras.description(), "second");

    QuillmateRule assigned;
    assigned.extras.set_external_id("replaced");
    assigned = original;
    assigned = assigned;  // self-assignment keeps the block
    EXPECT_EQ(assigned.extras.description(), "first");
    EXPECT_EQ(assigned.extras.external_id(), "");

    QuillmateRule moved = std::move(copy);
    EXPECT_EQ(moved.extras.description(), "second");
    EXPECT_EQ(moved.set_uuid(), make_uuid(8));
}

// -------------------------------------------------------------------- model

TEST(Model, RuleMapReportsMissingKeys) {
    QuillmateModel model;
    try {
        (void)model.rules.at(make_uuid(9));
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "key was not found in unordered_node_map");
    }
}

TEST(Model, CopySharesPoolAndMoveEmptiesTheSource) {
    QuillmateModel model;
    model.string_pool = std::make_shared<string_pool>();
    model.host_uuid = make_uuid(10);
    QuillmateRule rule;
    rule.uuid = make_uuid(11);
    rule.extras.set_description(model.string_pool->insert("described"));
    model.rules.emplace(rule.uuid, rule);
    model.hosts.emplace(make_uuid(10), QuillmateHost{});
    model.expansion_stats.push_back(QuillmateStats{});

    QuillmateModel copy = model;
    EXPECT_EQ(copy.string_pool, model.string_pool);
    EXPECT_EQ(copy.rules.at(rule.uuid).extras.description(), "described");
    copy.rules.at(rule.uuid).extras.set_description("changed");
    EXPECT_EQ(model.rules.at(rule.uuid).extras.description(), "described");

    QuillmateModel moved = std::move(copy);
    EXPECT_EQ(moved.string_pool, model.string_pool);
    EXPECT_EQ(moved.host_uuid, make_uuid(10));
    EXPECT_EQ(moved.rules.size(), 1u);
    EXPECT_FALSE(copy.string_pool);
    EXPECT_TRUE(copy.rules.empty());
    EXPECT_TRUE(copy.hosts.empty());
    EXPECT_TRUE(copy.expansion_stats.empty());

    QuillmateModel assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.rules.size(), 1u);
    EXPECT_TRUE(moved.rules.empty());
    EXPECT_FALSE(moved.string_pool);
}

TEST(Model, EveryModelOwnsAPoolFromConstruction) {
    QuillmateModel first;
    QuillmateModel second;
    ASSERT_TRUE(first.string_pool);
    ASSERT_TRUE(second.string_pool);
    EXPECT_NE(first.string_pool, second.string_pool);
    // Texts can be pooled without any set-up.
    EXPECT_EQ(first.string_pool->insert("pooled"), "pooled");
}

TEST(Model, MoveTakesTheBuiltRuleGroupingAlong) {
    QuillmateModel model;
    auto list = model.rules_by_group_cache.get_or_build(
        [] { return QuillmateRulesByGroupCache::rule_uuid_list{make_uuid(13)}; });
    QuillmateModel moved = std::move(model);
    EXPECT_EQ(moved.rules_by_group_cache.built(), list);
    EXPECT_EQ(model.rules_by_group_cache.built(), nullptr);
}

TEST(RecordMaps, VisitsTheSixMapsInLoadOrderWithTheirNames) {
    QuillmateModel model;
    model.hosts.emplace(make_uuid(1), QuillmateHost{});
    model.rules.emplace(make_uuid(2), QuillmateRule{});
    model.rules.emplace(make_uuid(3), QuillmateRule{});
    model.extensions.emplace(make_uuid(4), QuillmateDataExtension{});

    std::vector<std::pair<std::string_view, std::size_t>> seen;
    for_each_record_map(std::as_const(model), [&](const auto& map, auto kind) {
        seen.emplace_back(kind.name, map.size());
    });
    const std::vector<std::pair<std::string_view, std::size_t>> expected{
        {"hosts", 1},         {"sets", 0},      {"rules", 2},
        {"subscriptions", 0}, {"variables", 0}, {"extensions", 1}};
    EXPECT_EQ(seen, expected);

    // The same kind reaches the metadata's list and another model's map.
    QuillmateModelMetaData metadata;
    QuillmateModel other;
    for_each_record_map(metadata, [&](auto& versions, auto kind) {
        for (const auto& [uuid, record] : model.*kind.model_member)
            versions.push_back(QuillmateMetaData{uuid, record.timestamp, record.base_timestamp});
        (other.*kind.model_member) = model.*kind.model_member;
    });
    EXPECT_EQ(metadata.rules.size(), 2u);
    EXPECT_EQ(metadata.extensions.size(), 1u);
    EXPECT_TRUE(metadata.sets.empty());
    EXPECT_EQ(other.rules.size(), 2u);
    EXPECT_EQ(other.hosts.size(), 1u);
}

TEST(RulesByGroupCache, CopiesShareTheBuiltListAndInvalidateDropsIt) {
    QuillmateModel model;
    std::atomic<int> builds = 0;
    auto build = [&] {
        ++builds;
        return QuillmateRulesByGroupCache::rule_uuid_list{make_uuid(12)};
    };
    EXPECT_EQ(model.rules_by_group_cache.built(), nullptr);
    auto first = model.rules_by_group_cache.get_or_build(build);
    EXPECT_EQ(model.rules_by_group_cache.get_or_build(build), first);

    QuillmateModel copy = model;
    QuillmateModel assigned;
    assigned = model;
    EXPECT_EQ(copy.rules_by_group_cache.get_or_build(build), first);
    EXPECT_EQ(assigned.rules_by_group_cache.built(), first);
    EXPECT_EQ(builds, 1);

    model.rules_by_group_cache.invalidate();
    EXPECT_EQ(model.rules_by_group_cache.built(), nullptr);
    EXPECT_EQ(first->size(), 1u);  // a holder keeps reading the old list
    EXPECT_NE(model.rules_by_group_cache.get_or_build(build), first);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(copy.rules_by_group_cache.built(), first);  // copies are separate caches
}

TEST(RulesByGroupCache, FailedBuildStaysEmpty) {
    QuillmateRulesByGroupCache cache;
    EXPECT_THROW(cache.get_or_build([]() -> QuillmateRulesByGroupCache::rule_uuid_list {
        throw std::bad_alloc();
    }),
                 std::bad_alloc);
    EXPECT_EQ(cache.built(), nullptr);
}

TEST(Records, SetCopiesItsContainers) {
    QuillmateSet set;
    set.keywords.push_back("k");
    set.applications.emplace("*", true);
    set.macros.emplace("m", "text");
    set.publication_url = boost::urls::url("https://example.org/set.qset");
    QuillmateSet copy = set;
    set.applications.clear();
    set.publication_url.set_path("/other");
    EXPECT_EQ(copy.applications.size(), 1u);
    EXPECT_EQ(copy.publication_url.buffer(), "https://example.org/set.qset");
    EXPECT_EQ(copy.macros.find(std::string_view{"m"})->second, "text");
    EXPECT_EQ(set.rank, std::numeric_limits<double>::lowest());
}

TEST(Records, MetaDataSelfAssignmentKeepsLists) {
    QuillmateModelMetaData metadata;
    for (int i = 0; i < 6; ++i)
        metadata.rules.push_back(QuillmateMetaData{make_uuid(20)});
    auto& alias = metadata;
    metadata = alias;
    EXPECT_EQ(metadata.rules.size(), 6u);
}

}  // namespace
}  // namespace quillmate
