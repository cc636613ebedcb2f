#include "model/QuillmateModelConstruction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "QuillmateModelTestSupport.h"
#include "model/QuillmateInterning.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using namespace quillmate::test;
using enum QuillmateRuleExpandOption;
using QuillmateRuleCaseOption::case_apply;
using QuillmateRuleCaseOption::case_ignore;
using QuillmateRuleCaseOption::case_match;
using QuillmateRuleChainOption::chain_next;
using QuillmateRuleChainOption::chain_none;
using QuillmateRuleChainOption::chain_previous;
using QuillmateRuleChainOption::chain_previous_next;

constexpr double largest_double = std::numeric_limits<double>::max();

// ------------------------------------------------------------ creating

TEST(ModelConstruction, NewSetRanksAfterAbbreviationSets) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, bool>> abbreviation_sets;  // rank, deleted
        std::optional<double> regex_set_rank;
        double expected;
    };
    const std::vector<Case> cases{
        {"no sets", {}, std::nullopt, 1.0},
        {"after the largest abbreviation set", {{1.0, false}, {4.5, false}}, 9.0, 5.5},
        {"deleted sets count", {{1.0, false}, {4.5, false}, {7.0, true}}, 9.0, 8.0},
        {"only the lowest rank",
         {{std::numeric_limits<double>::lowest(), false}},
         std::nullopt,
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuillmateModel model = new_model();
        unsigned char byte = 1;
        for (auto [rank, deleted] : c.abbreviation_sets)
            put_set(model, uuid_of(byte++), rank).deleted = deleted;
        if (c.regex_set_rank)
            put_set(model, uuid_of(byte++), *c.regex_set_rank).rule_type =
                SET_RULE_TYPE_REGULAR_EXPRESSION_RULES;
        EXPECT_EQ(create_quillmate_rule_set(model, "New").rank, c.expected);
    }
}

TEST(ModelConstruction, NewSetDefaults) {
    QuillmateModel model = new_model();
    const QuillmateSet set = create_quillmate_rule_set(model, "Signatures");
    EXPECT_FALSE(set.uuid.get().is_nil());
    EXPECT_EQ(set.host_uuid, model.host_uuid);
    EXPECT_EQ(set.timestamp, set.base_timestamp);
    EXPECT_EQ(set.import_timestamp, set.timestamp);
    EXPECT_EQ(set.name, "Signatures");
    EXPECT_EQ(model.string_pool->strings.count(std::string{"Signatures"}), 1u);
    EXPECT_EQ(set.rule_type, "abbreviation_rules");
    EXPECT_EQ(set.purpose, "shortcut_expansion");
    EXPECT_EQ(set.expand_option, expand_at_word_break);
    EXPECT_EQ(set.case_option, case_ignore);
    EXPECT_EQ(set.chain_option, chain_none);
    EXPECT_EQ(set.permission_option, QuillmateSetPermissionOption::r);
    ASSERT_EQ(set.applications.size(), 1u);
    EXPECT_TRUE(set.applications.at("*"));
    EXPECT_TRUE(model.sets.empty());
}

TEST(ModelConstruction, NewRuleTakesTheSetsOptions) {
    QuillmateModel model = new_model();
    QuillmateSet& set = put_set(model, uuid_of(1));
    set.expand_option = expand_at_word_break;
    set.case_option = case_apply;
    set.chain_option = chain_previous_next;

    const QuillmateRule rule = create_quillmate_rule(model, set, "sig", "Best regards");
    EXPECT_EQ(rule.expand_option, expand_at_word_break);
    EXPECT_EQ(rule.case_option, case_apply);
    EXPECT_EQ(rule.chain_option, chain_previous_next);
    EXPECT_EQ(rule.rank, 0.0);
    EXPECT_EQ(rule.expansion_type.view(), "text/plain");
    EXPECT_EQ(rule.expansion_sha, internal::sha256("Best regards"));
    EXPECT_EQ(rule.abbreviation, "sig");
    EXPECT_EQ(rule.set_uuid(), set.uuid);
    EXPECT_EQ(rule.host_uuid(), model.host_uuid);
    EXPECT_EQ(rule.timestamp, rule.base_timestamp);
    EXPECT_TRUE(rule.enabled);
    EXPECT_FALSE(rule.deleted);
    EXPECT_TRUE(model.rules.empty());
}

// ------------------------------------------------------------ finding, reviving

TEST(ModelConstruction, FindOrReviveRule) {
    const TimeStamp revive_time = at(5'000);
    QuillmateModel model = new_model();
    QuillmateSet& set = put_set(model, uuid_of(1));
    put_rule(model, uuid_of(10), set.uuid, "live");
    put_rule(model, uuid_of(11), set.uuid, "gone", 3.0, 100).deleted = true;

    EXPECT_FALSE(find_or_revive_quillmate_rule(model, set, "live", "x", revive_time));

    auto revived = find_or_revive_quillmate_rule(model, set, "gone", "new text", revive_time);
    ASSERT_TRUE(revived);
    EXPECT_EQ(revived->uuid, uuid_of(11));
    EXPECT_FALSE(revived->deleted);
    EXPECT_EQ(revived->timestamp, revive_time);
    EXPECT_EQ(revived->base_timestamp, revive_time);
    EXPECT_EQ(revived->rank, 3.0);
    EXPECT_EQ(revived->expansion_sha, internal::sha256("new text"));

    auto fresh = find_or_revive_quillmate_rule(model, set, "other", "text", revive_time);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(model.rules.contains(fresh->uuid));
    EXPECT_EQ(fresh->rank, 0.0);
}

TEST(ModelConstruction, RuleOfDeletedSetIsRevived) {
    QuillmateModel model = new_model();
    QuillmateSet& set = put_set(model, uuid_of(1));
    set.deleted = true;
    put_rule(model, uuid_of(10), set.uuid, "sig");
    auto revived = find_or_revive_quillmate_rule(model, set, "sig", "text", at(9));
    ASSERT_TRUE(revived);
    EXPECT_EQ(revived->uuid, uuid_of(10));
}

// A set may hold a live rule beside tombstones of the same abbreviation (a
// rule deleted and then written anew). Whatever the hash map's order, the
// live rule means the rule exists: nothing is revived beside it.
TEST(ModelConstruction, LiveRuleWinsOverTombstonesOfTheSameAbbreviation) {
    for (unsigned char live_byte : {1, 8, 16}) {
        SCOPED_TRACE(int{live_byte});
        QuillmateModel model = new_model();
        QuillmateSet& set = put_set(model, uuid_of(0xff));
        for (unsigned char byte = 1; byte <= 16; ++byte) {
            put_rule(model, uuid_of(byte), set.uuid, "dup", 0, byte).deleted = byte != live_byte;
        }
        EXPECT_FALSE(find_or_revive_quillmate_rule(model, set, "dup", "x", at(99)));
    }
}

TEST(ModelConstruction, NewestTombstoneIsRevivedWhateverTheMapOrder) {
    QuillmateModel model = new_model();
    QuillmateSet& set = put_set(model, uuid_of(0xff));
    for (unsigned char byte = 1; byte <= 16; ++byte)
        put_rule(model, uuid_of(byte), set.uuid, "dup", 0, byte == 7 ? 500 : byte).deleted = true;
    // Equal time stamps: the smaller UUID.
    put_rule(model, uuid_of(20), set.uuid, "tie", 0, 50).deleted = true;
    put_rule(model, uuid_of(19), set.uuid, "tie", 0, 50).deleted = true;

    EXPECT_EQ(find_or_revive_quillmate_rule(model, set, "dup", "x", at(999))->uuid, uuid_of(7));
    EXPECT_EQ(find_or_revive_quillmate_rule(model, set, "tie", "x", at(999))->uuid, uuid_of(19));
}

TEST(ModelConstruction, FindOrReviveSet) {
    QuillmateModel model = new_model();
    auto pooled = [&](std::string_view text) { return model.string_pool->insert(text); };
    QuillmateSet& older = put_set(model, uuid_of(1), 1.0, 10);
    older.name = pooled("Old");
    older.deleted = true;
    older.enabled = false;
    QuillmateSet& newer = put_set(model, uuid_of(2), 1.0, 20);
    newer.name = pooled("Old");
    newer.deleted = true;
    newer.enabled = false;
    newer.host_uuid = uuid_of(0x77);
    put_set(model, uuid_of(3), 1.0, 5).name = pooled("Live");

    auto revived = find_or_revive_quillmate_rule_set(model, "Old", at(1'000));
    ASSERT_TRUE(revived);
    EXPECT_EQ(revived->uuid, uuid_of(2));
    EXPECT_FALSE(revived->deleted);
    EXPECT_FALSE(revived->enabled);
    EXPECT_EQ(revived->timestamp, at(1'000));
    EXPECT_EQ(revived->base_timestamp, at(1'000));
    EXPECT_EQ(revived->host_uuid, model.host_uuid);

    auto live = find_or_revive_quillmate_rule_set(model, "Live", at(1'000));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->uuid, uuid_of(3));
    EXPECT_EQ(live->timestamp, at(5));

    EXPECT_FALSE(find_or_revive_quillmate_rule_set(model, "None", at(1'000)));
}

// ------------------------------------------------------------ options and ranks

TEST(ModelConstruction, EffectiveOptions) {
    struct Case {
        const char* name;
        bool set_present;
        QuillmateRuleExpandOption rule_expand, set_expand, expand;
        QuillmateRuleCaseOption rule_case, set_case, case_option;
        QuillmateRuleChainOption rule_chain, set_chain, chain;
    };
    const std::vector<Case> cases{
        {"rule's own", true, expand_at_word_break, expand_on_match, expand_at_word_break,
         case_apply, case_ignore, case_apply, chain_next, chain_previous, chain_next},
        {"set's",
         true,
         unset,
         expand_at_word_break,
         expand_at_word_break,
         {},
         case_ignore,
         case_ignore,
         {},
         chain_previous,
         chain_previous},
        {"neither", true, unset, unset, expand_on_match, {}, {}, case_match, {}, {}, chain_none},
        {"set missing",
         false,
         unset,
         expand_at_word_break,
         expand_on_match,
         {},
         case_ignore,
         case_match,
         {},
         chain_previous,
         chain_none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuillmateModel model = new_model();
        QuillmateSet set;
        set.uuid = uuid_of(1);
        set.expand_option = c.set_expand;
        set.case_option = c.set_case;
        set.chain_option = c.set_chain;
        if (c.set_present)
            model.sets.emplace(set.uuid, set);
        QuillmateRule& rule = put_rule(model, uuid_of(10), set.uuid, "a");
        rule.expand_option = c.rule_expand;
        rule.case_option = c.rule_case;
        rule.chain_option = c.rule_chain;

        EXPECT_EQ(rule_expand_option(model, rule), c.expand);
        EXPECT_EQ(rule_expand_option(model, rule.uuid), c.expand);
        EXPECT_EQ(rule_case_option(model, rule), c.case_option);
        EXPECT_EQ(rule_case_option(model, rule.uuid), c.case_option);
        EXPECT_EQ(rule_chain_option(model, rule), c.chain);
        if (c.set_present) {
            EXPECT_EQ(rule_case_option(set, rule), c.case_option);
        }
    }
}

TEST(ModelConstruction, MissingRuleAndSetFallbacks) {
    QuillmateModel model = new_model();
    put_set(model, uuid_of(1), 2.5);
    put_rule(model, uuid_of(10), uuid_of(1), "a", 7.0);
    put_rule(model, uuid_of(11), uuid_of(2), "b", 3.0);  // set 2 is missing

    EXPECT_EQ(rule_absolute_rank(model, uuid_of(10)), std::make_pair(2.5, 7.0));
    EXPECT_EQ(rule_absolute_rank(model, uuid_of(11)), std::make_pair(largest_double, 3.0));
    EXPECT_EQ(rule_absolute_rank(model, uuid_of(99)),
              std::make_pair(largest_double, largest_double));
    EXPECT_EQ(rule_expand_option(model, uuid_of(99)), unset);
    EXPECT_EQ(rule_case_option(model, uuid_of(99)), case_match);
}

// ------------------------------------------------------------ abbreviations

TEST(ModelConstruction, EffectiveAbbreviationFromParts) {
    QuillmateStringMap<std::string_view> macros{{"DIGIT", "[0-9]"}, {"WORD", "\\w+"}};
    struct Case {
        const char* name;
        std::string abbreviation;
        std::string_view prefix, suffix;
        bool regex, case_match;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"prefix and suffix, lower case", "Sig", ",", ".", false, false, ",sig."},
        {"case kept when it must match", "Sig", ",", ".", false, true, ",Sig."},
        {"only a suffix", "Sig", "", "!", false, false, "sig!"},
        {"macros in a regular expression", "WORD-DIGIT", "", "", true, false, "\\w+-[0-9]"},
        {"regular expression keeps case", "Ab(DIGIT)", "X", "", true, false, "XAb([0-9])"},
        {"no macros in a literal", "WORD", "", "", false, true, "WORD"},
        {"visible space sign", "a\u02FDB", "", "", false, false, "a b"},
        {"visible space in a regex", "A\u02FDDIGIT", "", "", true, true, "A [0-9]"},
        {"full lower case", "\u00C4RGER \u0130", "", "", false, false, "\u00E4rger i\u0307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_effective_abbreviation(c.abbreviation, c.prefix, c.suffix, c.regex,
                                              c.case_match, macros),
                  c.expected);
    }
}

TEST(ModelConstruction, EffectiveAbbreviationOfRules) {
    QuillmateModel model = new_model();
    QuillmateSet& set = put_set(model, uuid_of(1));
    set.common_prefix = ",";
    set.common_suffix = ".";
    set.case_option = case_ignore;
    set.macros.emplace("D", "[0-9]");
    QuillmateRule& literal = put_rule(model, uuid_of(10), set.uuid, "Sig");
    QuillmateRule& matching = put_rule(model, uuid_of(11), set.uuid, "Sig");
    matching.case_option = case_match;
    QuillmateRule& regex = put_rule(model, uuid_of(12), set.uuid, "Nr D");
    regex.abbreviation_is_regex = true;
    QuillmateRule& orphan = put_rule(model, uuid_of(13), uuid_of(2), "Sig");

    EXPECT_EQ(make_effective_abbreviation(model, literal), ",sig.");
    EXPECT_EQ(make_effective_abbreviation(set, matching), ",Sig.");
    EXPECT_EQ(make_effective_abbreviation(model, regex.uuid), ",Nr [0-9].");
    // Without its set the rule matches case (the default) and has no affixes.
    EXPECT_EQ(make_effective_abbreviation(model, orphan), "Sig");
    EXPECT_EQ(make_effective_abbreviation(model, uuid_of(99)), "");
}

// ------------------------------------------------------------ model upkeep

TEST(ModelConstruction, AddLocalHostOnceWithUserFromEnvironment) {
    const char* saved_user = std::getenv("USER");
    const char* saved_username = std::getenv("USERNAME");
    const std::optional<std::string> user =
        saved_user ? std::optional<std::string>{saved_user} : std::nullopt;
    const std::optional<std::string> username =
        saved_username ? std::optional<std::string>{saved_username} : std::nullopt;

    ::unsetenv("USER");
    ::setenv("USERNAME", "fallback-user", 1);
    QuillmateModel model = new_model();
    add_local_host(model);
    add_local_host(model);
    ASSERT_EQ(model.hosts.size(), 1u);
    const QuillmateHost& host = model.hosts.at(model.host_uuid);
    EXPECT_EQ(host.user_id, "fallback-user");
    EXPECT_TRUE(host.enabled);
    EXPECT_EQ(host.timestamp, host.base_timestamp);
    EXPECT_EQ(model.string_pool->insert_count, 2u);  // both lookups count

    ::setenv("USER", "main-user", 1);
    QuillmateModel other = new_model(uuid_of(5));
    add_local_host(other);
    EXPECT_EQ(other.hosts.at(other.host_uuid).user_id, "main-user");

    user ? ::setenv("USER", user->c_str(), 1) : ::unsetenv("USER");
    username ? ::setenv("USERNAME", username->c_str(), 1) : ::unsetenv("USERNAME");
}

TEST(ModelConstruction, InitMissingHostUuids) {
    QuillmateModel model = new_model();
    const QuillmateUUID nil;
    put_set(model, uuid_of(1)).host_uuid = nil;
    put_set(model, uuid_of(2));  // has the model's host
    QuillmateRule& rule = put_rule(model, uuid_of(10), uuid_of(1), "a");
    rule.extras.set_host_uuid(nil);
    QuillmateVariable variable;
    variable.uuid = uuid_of(20);
    model.variables.emplace(variable.uuid, variable);
    QuillmateHost host;
    host.uuid = uuid_of(30);
    model.hosts.emplace(host.uuid, host);
    model.expansion_stats.push_back(QuillmateStats{});

    const QuillmateUUID given = uuid_of(0x42);
    EXPECT_TRUE(init_missing_host_uuids(model, given));
    EXPECT_EQ(model.sets.at(uuid_of(1)).host_uuid, given);
    EXPECT_EQ(model.sets.at(uuid_of(2)).host_uuid, model.host_uuid);
    EXPECT_EQ(model.rules.at(uuid_of(10)).host_uuid(), given);
    EXPECT_EQ(model.rules.at(uuid_of(10)).set_uuid(), uuid_of(1));
    EXPECT_EQ(model.variables.at(uuid_of(20)).host_uuid, given);
    EXPECT_TRUE(model.expansion_stats[0].host_uuid.get().is_nil());
    EXPECT_FALSE(init_missing_host_uuids(model, given));
}

TEST(ModelConstruction, ExpansionDataUpkeep) {
    QuillmateModel model = new_model();
    const Digest kept_by_deleted = internal::sha256("deleted");
    const Digest unreferenced = internal::sha256("nobody");
    put_rule(model, uuid_of(10), uuid_of(1), "a").expansion_sha = kept_by_deleted;
    model.rules.at(uuid_of(10)).deleted = true;
    model.expansions[kept_by_deleted].data = std::string(256, 'x');
    model.expansions[unreferenced].data = std::string(257, 'y');

    remove_unreferenced_expansion_data(model);
    EXPECT_TRUE(model.expansions.contains(kept_by_deleted));
    EXPECT_FALSE(model.expansions.contains(unreferenced));

    model.expansions[unreferenced].data = std::string(257, 'y');
    trim_expansion_data(model, expansion_preload_option::preload_256_bytes);
    EXPECT_TRUE(model.expansions.contains(kept_by_deleted));
    EXPECT_FALSE(model.expansions.contains(unreferenced));
}

TEST(ModelConstruction, ModelEmpty) {
    QuillmateModel model = new_model();
    EXPECT_TRUE(model_empty(model));
    model.expansion_stats.push_back(QuillmateStats{});
    EXPECT_FALSE(model_empty(model));
    log_model_stats(model);  // must not throw on any model
}

}  // namespace
}  // namespace quillmate
