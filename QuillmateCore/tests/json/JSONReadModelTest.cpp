#include "json/QuillmateJSONReadModel.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <limits>
#include <memory>
#include <string>

#include "JSONTestSupport.h"
#include "context/QuillmateContext.h"
#include "json/QuillmateJSONReadRecords.h"
#include "lang/QuillmateLangJSON.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateModelFingerPrints.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/Urls.h"

namespace quillmate {
namespace {

namespace json = boost::json;

constexpr const char* read_host_text = "4df837fa-f05e-11f0-bc7e-479a1374da8e";
constexpr const char* read_set_text = "22222222-2222-4222-8222-222222222222";

std::string document(const std::string& members) {
    return std::string("{\"timestamp\": \"2024-03-05T14:07:09.042Z\", \"host_uuid\": \"") +
           read_host_text + "\"" + (members.empty() ? "" : ", " + members) + "}";
}

QuillmateResult<QuillmateModel> read_model_text(const std::string& text) {
    QuillmateFingerPrintMap finger_prints;
    return model_from_json_string(text, std::make_shared<string_pool>(), finger_prints);
}

const QuillmateRule* only_rule(const QuillmateModel& model) {
    return model.rules.size() == 1 ? &model.rules.begin()->second : nullptr;
}

// Gives the core a local host for the duration of a test.
class LocalHost {
  public:
    explicit LocalHost(const char* uuid) {
        auto& context = internal::current_context();
        saved_host_ = context.host_uuid;
        saved_initialized_ = context.initialized.load();
        context.host_uuid = uuid_from_string(uuid);
        context.initialized = true;
    }
    ~LocalHost() {
        auto& context = internal::current_context();
        context.host_uuid = saved_host_;
        context.initialized = saved_initialized_;
    }

  private:
    QuillmateUUID saved_host_;
    bool saved_initialized_ = false;
};

TEST(ModelFromJSON, TopLevel) {
    const auto model = read_model_text(document(""));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->host_uuid, uuid_from_string(read_host_text));
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(model->timestamp), "2024-03-05T14:07:09.042Z");
    EXPECT_TRUE(model->sets.empty() && model->rules.empty() && model->expansions.empty());

    test::LogCapture log;
    EXPECT_FALSE(read_model_text("{\"timestamp\": \"2024-03-05T14:07:09.042Z\"}"));
    EXPECT_TRUE(log.contains("converting QuillmateModel from JSON failed with error: "));
    EXPECT_FALSE(read_model_text("{\"timestamp\": "));
    EXPECT_TRUE(log.contains("parsing QuillmateModel from JSON failed with error: "));
    EXPECT_FALSE(read_model_text(document("\"sets\": {}")));
}

TEST(ModelFromJSON, UnreadableRecordsAreDroppedAlone) {
    test::LogCapture log;
    const auto model = read_model_text(document(std::string(R"(
        "sets": [
          {"rule_type": "abbreviation_rules", "purpose": "shortcut_expansion", "rank": "high",
           "rules": [{"abbreviation": "lost"}]},
          {"rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
           "publication_recommended_interval_secs": 4294967296},
          {"rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
           "publication_recommended_interval_secs": 12.5},
          {"name": "kept", "rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
           "rules": [{"abbreviation": "kept"}]}],
        "rules": [{"abbreviation": "top", "set_uuid": ")") +
                                                read_set_text + R"("},
                  {"abbreviation": "bad rank", "rank": true}])"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->sets.size(), 1u);
    EXPECT_EQ(model->sets.begin()->second.name, "kept");
    EXPECT_EQ(model->rules.size(), 2u);
    EXPECT_EQ(log.count("converting QuillmateSet from JSON failed with error: "), 3u);
    EXPECT_EQ(log.count("converting QuillmateRule from JSON failed with error: "), 1u);
}

TEST(ModelFromJSON, SetDefaults) {
    const auto model = read_model_text(document(R"(
        "sets": [{"name": "a", "rule_type": "abbreviation_rules", "purpose": "shortcut_expansion"},
                 {"name": "r", "rule_type": "regular_expression_rules", "purpose": "shortcut_expansion",
                  "options": [], "applications": [], "keywords": []},
                 {"name": "o", "rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
                  "applications": {"com.example.app": "yes"}, "rank": 7,
                  "publication_recommended_interval_secs": 3600.0}])"));
    ASSERT_TRUE(model);
    for (const auto& [uuid, set] : model->sets) {
        EXPECT_NE(set.timestamp, nil_time_stamp);
        EXPECT_EQ(set.base_timestamp, set.timestamp);
        EXPECT_EQ(set.applications.size(), 1u) << set.name;
        EXPECT_TRUE(set.applications.at("*")) << set.name;
        if (set.name == "a") {
            EXPECT_EQ(set.rank, 1.0);
            EXPECT_EQ(set.expand_option, QuillmateRuleExpandOption::expand_at_word_break);
            EXPECT_EQ(set.case_option, QuillmateRuleCaseOption::case_ignore);
            EXPECT_EQ(set.chain_option, QuillmateRuleChainOption::chain_none);
            EXPECT_EQ(set.permission_option, QuillmateSetPermissionOption::r);
            EXPECT_EQ(set.publication_recommended_interval_secs, 86400u);
        } else if (set.name == "r") {
            EXPECT_EQ(set.rank, 1001.0);
            EXPECT_EQ(set.expand_option, QuillmateRuleExpandOption::unset);
            EXPECT_EQ(set.case_option, QuillmateRuleCaseOption::unset);
            EXPECT_EQ(set.chain_option, QuillmateRuleChainOption::unset);
            EXPECT_EQ(set.permission_option, QuillmateSetPermissionOption::rw);
        } else {
            EXPECT_EQ(set.rank, 7.0);
            EXPECT_EQ(set.publication_recommended_interval_secs, 3600u);
        }
    }
}

TEST(ModelFromJSON, RuleDefaultsFollowTheirSet) {
    const auto model = read_model_text(document(std::string(R"(
        "sets": [{"uuid": ")") + read_set_text +
                                                R"(", "rule_type": "regular_expression_rules",
                  "purpose": "shortcut_expansion", "options": ["case_apply", "chain_next", "expand_on_match"],
                  "rules": [{"abbreviation": "nested", "set_uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e"},
                            {"abbreviation": "own", "options": [], "abbreviation_type": "text/plain"}]}],
        "rules": [{"abbreviation": "flat", "set_uuid": ")" +
                                                read_set_text + R"(", "expansion_type": ""}])"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->rules.size(), 3u);
    for (const auto& [uuid, rule] : model->rules) {
        EXPECT_EQ(rule.set_uuid(), uuid_from_string(read_set_text)) << rule.abbreviation;
        EXPECT_EQ(rule.expansion_type.get_kind(), QuillmateExpansionType::text_plain);
        if (rule.abbreviation == "nested") {
            EXPECT_TRUE(rule.abbreviation_is_regex);
            EXPECT_EQ(rule.rank, 1.0);
            EXPECT_EQ(rule.case_option, QuillmateRuleCaseOption::case_apply);
            EXPECT_EQ(rule.chain_option, QuillmateRuleChainOption::chain_next);
            EXPECT_EQ(rule.expand_option, QuillmateRuleExpandOption::expand_on_match);
        } else if (rule.abbreviation == "own") {
            EXPECT_FALSE(rule.abbreviation_is_regex);
            EXPECT_EQ(rule.rank, 0.0);
            EXPECT_EQ(rule.case_option, QuillmateRuleCaseOption::unset);
            EXPECT_EQ(rule.expand_option, QuillmateRuleExpandOption::unset);
        } else {
            EXPECT_FALSE(rule.abbreviation_is_regex);
            EXPECT_EQ(rule.case_option, QuillmateRuleCaseOption::case_ignore);
            EXPECT_EQ(rule.expand_option, QuillmateRuleExpandOption::expand_at_word_break);
            EXPECT_EQ(rule.chain_option, QuillmateRuleChainOption::chain_none);
        }
    }
}

TEST(ModelFromJSON, ExpansionContentByEncoding) {
    const Digest zero{};
    const Digest empty = internal::sha256(std::string_view{});
    const Digest hello = internal::sha256(std::string_view{"hello"});
    struct Case {
        const char* name;
        const char* members;  // the rule's expansion keys
        Digest digest;
        bool stored;  // an entry for the digest is in the model
    };
    const Case cases[] = {
        {"binary without encoding", R"("expansion": "hello")", hello, true},
        {"encoding that is no string", R"("expansion": "hello", "expansion_encoding": 7)", hello,
         true},
        {"base64", R"("expansion": "aGVs\nbG8", "expansion_encoding": "base64")", hello, true},
        {"quoted-printable",
         R"("expansion": "hel=\r\nlo", "expansion_encoding": "quoted-printable")", hello, true},
        {"unknown encoding", R"("expansion": "hello", "expansion_encoding": "BASE64")", zero,
         false},
        {"digest only",
         R"("expansion_sha": "sha256:2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824")",
         hello, false},
        {"malformed digest", R"("expansion_sha": "sha256:2cf2")", zero, false},
        {"expansion wins over digest",
         R"("expansion": "", "expansion_sha": "sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824")",
         empty, true},
        {"no expansion at all", R"("abbreviation": "x")", empty, true},
        {"tree that is no object", R"("expansion_json": [])", zero, false},
    };
    for (const auto& c : cases) {
        const auto model = read_model_text(document(std::string("\"rules\": [{\"set_uuid\": \"") +
                                                    read_set_text + "\", " + c.members + "}]"));
        ASSERT_TRUE(model) << c.name;
        const QuillmateRule* rule = only_rule(*model);
        ASSERT_NE(rule, nullptr) << c.name;
        EXPECT_EQ(rule->expansion_sha, c.digest) << c.name;
        EXPECT_EQ(model->expansions.size(), c.stored ? 1u : 0u) << c.name;
        EXPECT_EQ(model->expansions.contains(c.digest), c.stored) << c.name;
    }
}

// Base64 the decoder refuses used to become the empty expansion; the rule is
// now refused instead, so its content is never replaced by nothing.
TEST(ModelFromJSON, UndecodableBase64DropsTheRule) {
    test::LogCapture log;
    const auto model =
        read_model_text(document(std::string("\"rules\": [{\"set_uuid\": \"") + read_set_text +
                                 "\", \"expansion\": \"aGVsbG8hA\", \"expansion_encoding\": "
                                 "\"base64\"}]"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->rules.empty());
    EXPECT_TRUE(model->expansions.empty());
    EXPECT_TRUE(log.contains(
        "converting QuillmateRule from JSON failed with error: expansion is not valid base64"));
}

// A rule may carry its expansion as the template language's node tree; the
// tree is turned back into marker text, which is stored like any expansion.
TEST(ModelFromJSON, ExpansionTreeBecomesMarkerText) {
    const std::string tree = json::serialize(quillmate_lang_to_json_value("Dear friend", {}));
    const auto model =
        read_model_text(document(std::string("\"rules\": [{\"set_uuid\": \"") + read_set_text +
                                 "\", \"expansion_json\": " + tree + "}]"));
    ASSERT_TRUE(model);
    const QuillmateRule* rule = only_rule(*model);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->expansion_sha, internal::sha256(std::string_view{"Dear friend"}));
    EXPECT_EQ(model->expansions.size(), 1u);
}

TEST(ModelFromJSON, SharedContentIsStoredOnce) {
    const auto model = read_model_text(
        document(std::string("\"rules\": [") + "{\"set_uuid\": \"" + read_set_text +
                 "\", \"abbreviation\": \"a\", \"expansion\": \"same\"}, "
                 "{\"set_uuid\": \"" +
                 read_set_text + "\", \"abbreviation\": \"b\", \"expansion\": \"same\"}]"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->rules.size(), 2u);
    EXPECT_EQ(model->expansions.size(), 1u);
}

TEST(ModelFromJSON, ApplicationsAndMacros) {
    test::LogCapture log;
    const auto model = read_model_text(document(R"(
        "sets": [{"name": "list", "rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
                  "applications": ["b", "a", "b", 3]},
                 {"name": "map", "rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
                  "applications": {"b": false, "a": true, "c": "on"}, "macros": {"M": "x", "N": 1}}])"));
    ASSERT_TRUE(model);
    for (const auto& [uuid, set] : model->sets) {
        if (set.name == "list") {
            EXPECT_EQ(set.applications, (QuillmateStringMap<bool>{{"a", true}, {"b", true}}));
        } else {
            EXPECT_EQ(set.applications, (QuillmateStringMap<bool>{{"a", true}, {"b", false}}));
            ASSERT_EQ(set.macros.size(), 1u);
            EXPECT_EQ(set.macros.at("M"), "x");
        }
    }
    EXPECT_TRUE(log.contains("skipping value for key 'c' in map JSON: "));
    EXPECT_TRUE(log.contains("skipping non-string element in string vector JSON: int64"));
    EXPECT_TRUE(log.contains("skipping non-string value for key 'N' in string map JSON: int64"));
}

TEST(ModelFromJSON, OutdatedVersionsAreLogged) {
    const std::string host_a =
        R"({"uuid": "11111111-1111-4111-8111-111111111111", "name": "a", "user_name": "", "location": "", "timestamp": "2024-03-05T10:00:00Z"})";
    const std::string host_b =
        R"({"uuid": "11111111-1111-4111-8111-111111111111", "name": "b", "user_name": "", "location": "", "timestamp": "2024-03-05T10:00:00Z"})";
    const std::string host_c =
        R"({"uuid": "11111111-1111-4111-8111-111111111111", "name": "c", "user_name": "", "location": "", "timestamp": "2024-03-05T11:00:00Z"})";
    const std::string variable =
        R"({"uuid": "33333333-3333-4333-8333-333333333333", "timestamp": "2024-03-05T10:00:00Z", "scope": "expansion", "name": "city", "value": "x", "options": []})";
    test::LogCapture log;
    const auto model = read_model_text(document(
        "\"hosts\": [" + host_a + ", " + host_b + ", " + host_c + "], " + "\"variables\": [" +
        variable + ", " + variable + "], " + "\"sets\": [{\"uuid\": \"" + read_set_text +
        "\", \"timestamp\": \"2024-03-05T10:00:00Z\", \"rule_type\": "
        "\"abbreviation_rules\", \"purpose\": \"shortcut_expansion\", "
        "\"rules\": [{\"uuid\": \"44444444-4444-4444-8444-444444444444\", "
        "\"timestamp\": \"2024-03-05T10:00:00Z\", \"abbreviation\": \"nested\"}]}], "
        "\"rules\": [{\"uuid\": \"44444444-4444-4444-8444-444444444444\", "
        "\"set_uuid\": \"" +
        read_set_text +
        "\", \"timestamp\": \"2024-03-05T10:00:00Z\", \"abbreviation\": \"top\"}]"));
    ASSERT_TRUE(model);
    ASSERT_EQ(model->hosts.size(), 1u);
    EXPECT_EQ(model->hosts.begin()->second.name, "c");
    EXPECT_EQ(only_rule(*model)->abbreviation, "nested");
    EXPECT_EQ(log.count("QuillmateHost 11111111-1111-4111-8111-111111111111 "
                        "2024-03-05T10:00:00.000Z outdated"),
              1u);
    EXPECT_TRUE(
        log.contains("QuillmateRule 44444444-4444-4444-8444-444444444444 "
                     "2024-03-05T10:00:00.000Z outdated"));
    EXPECT_TRUE(
        log.contains("QuillmateVariable 33333333-3333-4333-8333-333333333333 "
                     "2024-03-05T10:00:00.000Z expansion::city outdated"));
}

TEST(ModelFromJSON, HostsOfRecordsWithoutOne) {
    const std::string members =
        std::string(R"("sets": [{"rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
                                 "rules": [{"abbreviation": "x"}]}],
                       "subscriptions": [{"timestamp": "2024-03-05T10:00:00Z",
                         "subscription_url": "https://example.org/s", "options": [],
                         "recommended_check_interval_secs": 0, "check_interval_secs": 0,
                         "latest_failed_checks_count": 0}])");
    const LocalHost local("55555555-5555-4555-8555-555555555555");
    const auto model = read_model_text(document(members));
    ASSERT_TRUE(model);
    const QuillmateUUID local_uuid = uuid_from_string("55555555-5555-4555-8555-555555555555");
    EXPECT_EQ(model->sets.begin()->second.host_uuid, local_uuid);
    EXPECT_EQ(only_rule(*model)->host_uuid(), local_uuid);
    EXPECT_EQ(model->subscriptions.begin()->second.host_uuid, uuid_from_string(read_host_text));
}

// A document whose records carry no UUID, read again against the model of
// its first reading, updates those records instead of adding copies.
TEST(ModelFromJSON, FingerPrintsReuseUUIDsAcrossReadings) {
    const std::string text = document(R"(
        "hosts": [{"name": "desk", "user_name": "", "location": "", "timestamp": "2024-03-05T10:00:00Z"}],
        "sets": [{"name": "Mail", "rule_type": "abbreviation_rules", "purpose": "shortcut_expansion",
                  "rules": [{"abbreviation": "sig", "expansion": "Regards"}, {"abbreviation": "addr"}]}],
        "subscriptions": [{"name": "s", "timestamp": "2024-03-05T10:00:00Z",
          "subscription_url": "https://example.org/s", "options": [],
          "recommended_check_interval_secs": 0, "check_interval_secs": 0,
          "latest_failed_checks_count": 0}],
        "variables": [{"timestamp": "2024-03-05T10:00:00Z", "scope": "expansion", "name": "n",
                       "value": "1", "options": []}],
        "extensions": [{"key": "k", "value": {}}])");
    auto pool = std::make_shared<string_pool>();
    QuillmateFingerPrintMap none;
    const auto first = model_from_json_string(text, pool, none);
    ASSERT_TRUE(first);
    QuillmateFingerPrintMap finger_prints = make_sync_finger_print_map(*first);
    const auto second = model_from_json_string(text, pool, finger_prints);
    ASSERT_TRUE(second);
    const auto same_keys = [](const auto& a, const auto& b) {
        if (a.size() != b.size())
            return false;
        for (const auto& [uuid, record] : a) {
            if (!b.contains(uuid))
                return false;
        }
        return true;
    };
    EXPECT_EQ(first->rules.size(), 2u);
    EXPECT_TRUE(same_keys(first->hosts, second->hosts));
    EXPECT_TRUE(same_keys(first->sets, second->sets));
    EXPECT_TRUE(same_keys(first->rules, second->rules));
    EXPECT_TRUE(same_keys(first->subscriptions, second->subscriptions));
    EXPECT_TRUE(same_keys(first->variables, second->variables));
    EXPECT_TRUE(same_keys(first->extensions, second->extensions));
    EXPECT_TRUE(finger_prints.empty());

    // Without the map the same document gets new identities.
    QuillmateFingerPrintMap fresh;
    const auto third = model_from_json_string(text, pool, fresh);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->sets.contains(first->sets.begin()->first));
}

TEST(ModelFromJSON, SubscriptionConversions) {
    const auto subscription = [](const std::string& members) {
        string_pool pool;
        QuillmateFingerPrintMap finger_prints;
        return subscription_from_json_value(
            json::parse(
                R"({"timestamp": "2024-03-05T10:00:00Z", "recommended_check_interval_secs": 0,
                            "latest_failed_checks_count": 0, )" +
                members + "}"),
            pool, finger_prints);
    };
    const std::string url = R"("subscription_url": "https://example.org/s", )";
    EXPECT_FALSE(subscription(R"("subscription_url": "", "check_interval_secs": 1)"));
    EXPECT_FALSE(subscription(url + R"("check_interval_secs": -1)"));
    EXPECT_FALSE(subscription(url + R"("check_interval_secs": 1.5)"));
    EXPECT_FALSE(subscription(url + R"("check_interval_secs": 4294967296)"));
    const auto read = subscription(url + R"("check_interval_secs": 3600.0, "redirection_url": "")");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->check_interval_secs, 3600u);
    EXPECT_TRUE(url_to_string(read->redirection_url).empty());
    EXPECT_EQ(read->access_option, QuillmateAccessOption::unset);
    EXPECT_EQ(read->activity_option, QuillmateActivityOption::unset);
}

TEST(ModelFromJSON, ExtensionsAndStatistics) {
    string_pool pool;
    QuillmateFingerPrintMap finger_prints;
    const auto extension = [&](const char* text) {
        return extension_from_json_value(json::parse(text), pool, finger_prints);
    };
    test::LogCapture log;
    EXPECT_FALSE(extension(R"({"key": "k"})"));
    EXPECT_TRUE(log.contains("converting QuillmateDataExtensions from JSON failed with error: "));

    const TimeStamp before = current_time_stamp();
    const auto spaced = extension(R"({"key": "k", "value": { "a" : [ 1, 2 ] }})");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->value, R"({"a":[1,2]})");
    EXPECT_GE(spaced->timestamp, before);
    EXPECT_EQ(spaced->base_timestamp, spaced->timestamp);
    EXPECT_TRUE(spaced->enabled);
    EXPECT_FALSE(spaced->deleted);

    // The owner and the flags are read back (they used to be ignored, so a
    // deleted extension came back alive).
    const auto owned = extension(R"({"key": "k", "value": null, "enabled": false, "deleted": true,
        "host_uuid": "66666666-6666-4666-8666-666666666666", "user_id": "bob"})");
    ASSERT_TRUE(owned);
    EXPECT_FALSE(owned->enabled);
    EXPECT_TRUE(owned->deleted);
    EXPECT_EQ(owned->host_uuid, uuid_from_string("66666666-6666-4666-8666-666666666666"));
    EXPECT_EQ(owned->user_id, "bob");

    json::value built = json::parse(R"({"key": "k", "value": [0]})");
    built.at("value").as_array()[0] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(extension_from_json_value(built, pool, finger_prints));

    const auto stats = [](const char* count) {
        return stats_from_json_value(
            json::parse(std::string(R"({"host_uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e",
                "rule_uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e",
                "rule_timestamp": "2024-03-05T10:00:00Z", "begin_timestamp": "2024-03-05T10:00:00Z",
                "end_timestamp": "2024-03-06T10:00:00Z", "expansion_count": )") +
                        count + "}"));
    };
    EXPECT_FALSE(stats("-1"));
    EXPECT_FALSE(stats("2.5"));
    ASSERT_TRUE(stats("2.0"));
    EXPECT_EQ(stats("2.0")->expansion_count, 2u);
    EXPECT_EQ(stats("18446744073709551615")->expansion_count, 18446744073709551615u);
}

TEST(ModelFromJSON, VariablesKeepTheirFlags) {
    string_pool pool;
    QuillmateFingerPrintMap finger_prints;
    const auto variable = variable_from_json_value(
        json::parse(R"({"timestamp": "2024-03-05T10:00:00Z", "scope": "expansion", "name": "n",
                        "value": "v", "options": ["synced"], "enabled": false, "deleted": true})"),
        pool, finger_prints);
    ASSERT_TRUE(variable);
    EXPECT_FALSE(variable->enabled);
    EXPECT_TRUE(variable->deleted);
    EXPECT_EQ(variable->access_option, QuillmateAccessOption::synced);
    EXPECT_FALSE(variable_from_json_value(json::parse(R"({"scope": "expansion", "name": "n",
        "value": "v"})"),
                                          pool, finger_prints));
}

// A rank built in memory that no JSON document could hold.
TEST(ModelFromJSON, NonFiniteNumbersInAValueAreRefused) {
    string_pool pool;
    QuillmateFingerPrintMap finger_prints;
    json::value set =
        json::parse(R"({"rule_type": "abbreviation_rules", "purpose": "shortcut_expansion"})");
    set.as_object()["rank"] = std::numeric_limits<double>::quiet_NaN();
    test::LogCapture log;
    EXPECT_FALSE(set_from_json_value(set, pool, finger_prints));
    EXPECT_TRUE(
        log.contains("converting QuillmateSet from JSON failed with error: number is not finite"));
}

TEST(ModelFromJSON, HostDocument) {
    string_pool pool;
    QuillmateFingerPrintMap finger_prints;
    const auto host = host_from_json_string(
        R"({"name": "desk", "user_name": "Ann", "location": "", "timestamp": "2024-03-05T10:00:00Z",
            "base_timestamp": "2024-03-01T10:00:00Z", "user_id": "ann", // comment
           })",
        pool, finger_prints);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->name, "desk");
    EXPECT_EQ(host->user_id, "ann");
    EXPECT_FALSE(host->uuid.get().is_nil());
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(host->base_timestamp), "2024-03-01T10:00:00.000Z");
    test::LogCapture log;
    EXPECT_FALSE(host_from_json_string("{", pool, finger_prints));
    EXPECT_TRUE(log.contains("parsing Quillmate host from JSON failed with error: "));
    EXPECT_FALSE(host_from_json_string(R"({"name": "x", "timestamp": "2024-03-05T10:00:00Z"})",
                                       pool, finger_prints));
    EXPECT_TRUE(log.contains("converting QuillmateHost from JSON failed with error: "));
}

}  // namespace
}  // namespace quillmate
