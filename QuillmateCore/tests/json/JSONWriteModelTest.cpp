#include "json/QuillmateJSONWriteModel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <limits>
#include <memory>
#include <string>

#include "JSONTestSupport.h"
#include "json/QuillmateJSONReadModel.h"
#include "json/QuillmateJSONVerify.h"
#include "json/QuillmateJSONWriteCommon.h"
#include "json/QuillmateJSONWriteRecords.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/Urls.h"

namespace quillmate {
namespace {

namespace json = boost::json;

const char* const host_text = "4df837fa-f05e-11f0-bc7e-479a1374da8e";
const char* const set_text = "22222222-2222-4222-8222-222222222222";

TimeStamp at(const char* iso) {
    return from_utc_iso_time_stamp(iso);
}
QuillmateUUID uuid_of_text(const char* text) {
    return uuid_from_string(text);
}

// Small models built field by field, so that every key the writers put out
// comes from a known value.
class ModelBuilder {
  public:
    ModelBuilder() {
        model.string_pool = std::make_shared<string_pool>();
        model.timestamp = at("2024-03-05T14:07:09.042Z");
        model.host_uuid = uuid_of_text(host_text);
    }

    std::string_view text(std::string_view value) { return model.string_pool->insert(value); }

    QuillmateHost& add_host(const char* id, const char* time, const char* name) {
        QuillmateHost host;
        host.uuid = uuid_of_text(id);
        host.timestamp = at(time);
        host.name = text(name);
        host.user_name = text("Ann");
        host.location = text("home");
        host.user_id = text("ann");
        return model.hosts[host.uuid] = host;
    }

    QuillmateSet& add_set(const char* id, const char* name, double rank) {
        QuillmateSet set;
        set.uuid = uuid_of_text(id);
        set.host_uuid = uuid_of_text(host_text);
        set.timestamp = at("2024-03-05T10:00:00Z");
        set.name = text(name);
        set.rank = rank;
        set.rule_type = SET_RULE_TYPE_ABBREVIATION_RULES;
        set.purpose = SET_PURPOSE_SHORTCUT_EXPANSION;
        set.applications.try_emplace("*", true);
        set.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
        set.case_option = QuillmateRuleCaseOption::case_ignore;
        set.chain_option = QuillmateRuleChainOption::chain_none;
        set.publication_recommended_interval_secs = 86400;
        return model.sets[set.uuid] = set;
    }

    QuillmateRule& add_rule(const char* id, const char* set_id, std::string abbreviation,
                            std::string_view content,
                            QuillmateExpansionType type = QuillmateExpansionType::text_plain) {
        QuillmateRule rule;
        rule.uuid = uuid_of_text(id);
        rule.timestamp = at("2024-03-05T11:00:00Z");
        rule.abbreviation = std::move(abbreviation);
        rule.extras.set_placement(
            intern_rule_placement(std::nullopt, uuid_of_text(host_text), uuid_of_text(set_id)));
        rule.rank = 0;
        rule.expansion_type = type;
        rule.expansion_sha = internal::sha256(content);
        model.expansions.try_emplace(rule.expansion_sha,
                                     QuillmateExpansion{compress_string(content)});
        return model.rules[rule.uuid] = std::move(rule);
    }

    QuillmateModel model;
};

std::string golden(const char* name) {
    std::string text = test::read_file(test::json_fixture_dir() / "golden" / name);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Every kind of record with its optional keys set.
QuillmateModel full_model() {
    ModelBuilder b;
    b.add_host(host_text, "2024-03-01T08:00:00Z", "desk").base_timestamp =
        at("2024-02-01T08:00:00Z");
    b.add_host("11111111-1111-4111-8111-111111111111", "2024-03-02T08:00:00Z", "laptop");

    QuillmateSet& mail = b.add_set(set_text, "Mail", 2.5);
    mail.common_prefix = b.text(",");
    mail.keywords = {b.text("mail"), b.text("letters")};
    mail.applications.try_emplace("com.example.term", false);
    mail.macros.try_emplace("NAME", b.text("[A-Z]+"));
    mail.access_option = QuillmateAccessOption::synced;
    mail.base_timestamp = at("2024-03-01T10:00:00Z");
    mail.external_id = b.text("ext-1");
    mail.import_timestamp = at("2024-01-01T00:00:00Z");
    mail.publication_timestamp = at("2024-02-01T00:00:00Z");
    mail.publication_url = url_from_string("https://example.org/sets/mail");
    b.add_set("77777777-7777-4777-8777-777777777777", "Empty", 1.0);

    QuillmateRule& sig =
        b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "Sig", "Best regards\nAnn");
    sig.base_timestamp = at("2024-03-05T09:00:00Z");
    sig.case_option = QuillmateRuleCaseOption::case_match;
    QuillmateRule& logo = b.add_rule("44444444-4444-4444-8444-444444444444", set_text, "logo",
                                     "PNG", QuillmateExpansionType::image_png);
    logo.rank = 1;
    logo.extras.set_description(b.text("company logo"));
    logo.extras.set_external_id(b.text("x-7"));
    b.add_rule("55555555-5555-4555-8555-555555555555", set_text, "hw", "Hello, World!").rank = 2;

    QuillmateSetSubscription subscription;
    subscription.uuid = uuid_of_text("88888888-8888-4888-8888-888888888888");
    subscription.host_uuid = uuid_of_text(host_text);
    subscription.timestamp = at("2024-03-05T12:00:00Z");
    subscription.base_timestamp = at("2024-03-04T12:00:00Z");
    subscription.name = b.text("Shared");
    subscription.subscription_url = url_from_string("https://example.org/sets/shared");
    subscription.set_uuid = uuid_of_text(set_text);
    subscription.external_id = b.text("sub-1");
    subscription.recommended_check_interval_secs = 86400;
    subscription.check_interval_secs = 3600;
    subscription.latest_failed_checks_count = 2;
    subscription.latest_failed_message = b.text("timed out");
    subscription.publication_timestamp = at("2024-03-01T00:00:00Z");
    subscription.latest_check_timestamp = at("2024-03-05T11:00:00Z");
    subscription.latest_failed_timestamp = at("2024-03-05T11:00:00Z");
    subscription.access_option = QuillmateAccessOption::local;
    subscription.activity_option = QuillmateActivityOption::paused;
    b.model.subscriptions[subscription.uuid] = subscription;

    QuillmateVariable variable;
    variable.uuid = uuid_of_text("99999999-9999-4999-8999-999999999999");
    variable.host_uuid = uuid_of_text(host_text);
    variable.timestamp = at("2024-03-05T12:30:00Z");
    variable.scope = b.text("expansion");
    variable.name = b.text("city");
    variable.value = "Rome";
    variable.access_option = QuillmateAccessOption::synced;
    variable.deleted = true;
    b.model.variables[variable.uuid] = variable;

    QuillmateDataExtension extension;
    extension.uuid = uuid_of_text("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    extension.timestamp = at("2024-03-05T12:45:00Z");
    extension.host_uuid = uuid_of_text("11111111-1111-4111-8111-111111111111");
    extension.user_id = b.text("bob");
    extension.key = b.text("layout");
    extension.value = b.text("{\"width\":3}");
    extension.reference_uuid = uuid_of_text(set_text);
    extension.reference_kind = b.text("QuillmateSet");
    extension.enabled = false;
    b.model.extensions[extension.uuid] = extension;

    QuillmateStats stats;
    stats.host_uuid = uuid_of_text(host_text);
    stats.rule_uuid = uuid_of_text("33333333-3333-4333-8333-333333333333");
    stats.rule_timestamp = at("2024-03-05T11:00:00Z");
    stats.begin_timestamp = at("2024-03-05T00:00:00Z");
    stats.end_timestamp = at("2024-03-06T00:00:00Z");
    stats.expansion_count = 12;
    b.model.expansion_stats.push_back(stats);
    return std::move(b.model);
}

QuillmateModel flat_rules_model() {
    ModelBuilder b;
    b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "b", "two").rank = 2;
    b.add_rule("44444444-4444-4444-8444-444444444444", set_text, "a", "one").rank = 1;
    return std::move(b.model);
}

// The writer's key orders and the three orders of the top-level members, as
// they must come byte for byte.
TEST(ModelToJSON, GoldenDocuments) {
    EXPECT_EQ(model_to_json_string(ModelBuilder().model, {}), golden("empty_model.json"));
    EXPECT_EQ(model_to_json_string(flat_rules_model(), {}), golden("flat_rules_model.json"));
    EXPECT_EQ(model_to_json_string(full_model(), {}), golden("full_model.json"));
}

// What the core writes it reads back: each golden document verifies, and
// read -> write -> read gives the same model (compared through its text;
// the first reading fills defaults such as a missing base time stamp).
TEST(ModelToJSON, GoldenDocumentsRoundTrip) {
    const auto read_and_write = [](const std::string& text) {
        QuillmateFingerPrintMap finger_prints;
        const auto model =
            model_from_json_string(text, std::make_shared<string_pool>(), finger_prints);
        return model ? model_to_json_string(*model, {}) : std::string();
    };
    for (const char* name : {"empty_model.json", "flat_rules_model.json", "full_model.json"}) {
        const std::string text = golden(name);
        EXPECT_EQ(verify_model_json_string(text), "") << name;
        const std::string once = read_and_write(text);
        ASSERT_FALSE(once.empty()) << name;
        EXPECT_EQ(verify_model_json_string(once), "") << name;
        EXPECT_EQ(read_and_write(once), once) << name;
    }
}

TEST(ModelToJSON, RoundTripKeepsEveryField) {
    QuillmateFingerPrintMap finger_prints;
    const auto model = model_from_json_string(model_to_json_string(full_model(), {}),
                                              std::make_shared<string_pool>(), finger_prints);
    ASSERT_TRUE(model);
    const QuillmateVariable& variable =
        model->variables.at(uuid_of_text("99999999-9999-4999-8999-999999999999"));
    EXPECT_TRUE(variable.deleted);
    EXPECT_EQ(variable.value, "Rome");
    const QuillmateDataExtension& extension =
        model->extensions.at(uuid_of_text("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));
    EXPECT_FALSE(extension.enabled);
    EXPECT_EQ(extension.host_uuid, uuid_of_text("11111111-1111-4111-8111-111111111111"));
    EXPECT_EQ(extension.user_id, "bob");
    EXPECT_EQ(extension.value, "{\"width\":3}");
    const QuillmateSetSubscription& subscription =
        model->subscriptions.at(uuid_of_text("88888888-8888-4888-8888-888888888888"));
    EXPECT_EQ(subscription.latest_failed_message, "timed out");
    EXPECT_EQ(subscription.activity_option, QuillmateActivityOption::paused);
    const QuillmateRule& logo =
        model->rules.at(uuid_of_text("44444444-4444-4444-8444-444444444444"));
    EXPECT_EQ(logo.extras.description(), "company logo");
    EXPECT_EQ(logo.extras.external_id(), "x-7");
    EXPECT_EQ(logo.expansion_type.get_kind(), QuillmateExpansionType::image_png);
    EXPECT_EQ(logo.expansion_sha, internal::sha256(std::string_view{"PNG"}));
    EXPECT_EQ(model->expansions.size(), 3u);
    EXPECT_EQ(model->expansion_stats.size(), 1u);
    const QuillmateSet& mail = model->sets.at(uuid_of_text(set_text));
    EXPECT_EQ(url_to_string(mail.publication_url), "https://example.org/sets/mail");
    EXPECT_EQ(mail.macros.at("NAME"), "[A-Z]+");
    EXPECT_EQ(mail.access_option, QuillmateAccessOption::synced);
}

TEST(ModelToJSON, ExpansionEncodingChoice) {
    struct Case {
        const char* name;
        std::string content;
        QuillmateExpansionType type;
        const char* encoding;
    };
    const Case cases[] = {
        {"letters, digits, spaces, line breaks", "Hello World 42\nagain",
         QuillmateExpansionType::text_plain, "binary"},
        {"comma", "a, b", QuillmateExpansionType::text_plain, "base64"},
        {"full stop", "end.", QuillmateExpansionType::text_html, "base64"},
        {"hyphen", "a-b", QuillmateExpansionType::text_rtf, "base64"},
        {"emoji", "hi \xF0\x9F\x98\x80", QuillmateExpansionType::text_plain, "base64"},
        {"not UTF-8", "caf\xE9", QuillmateExpansionType::text_plain, "base64"},
        {"printable picture bytes", "PNG", QuillmateExpansionType::image_png, "base64"},
        {"unset type", "abc", QuillmateExpansionType::none, "base64"},
        {"empty text", "", QuillmateExpansionType::text_plain, "binary"},
    };
    for (const auto& c : cases) {
        ModelBuilder b;
        b.add_set(set_text, "s", 1);
        const QuillmateRule& rule =
            b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "x", c.content, c.type);
        const json::object object = rule_to_json_value(b.model, rule, {}, {});
        ASSERT_TRUE(object.contains("expansion_encoding")) << c.name;
        EXPECT_EQ(object.at("expansion_encoding"), c.encoding) << c.name;
        // Whatever the encoding, reading the rule back gives the same content.
        QuillmateFingerPrintMap finger_prints;
        QuillmateSHAMap<QuillmateExpansion> expansions;
        string_pool pool;
        const auto read = rule_from_json_value(object, pool, finger_prints, expansions, nullptr);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->expansion_sha, internal::sha256(c.content)) << c.name;
    }
}

TEST(ModelToJSON, RuleWithoutPlacementExtrasOrData) {
    ModelBuilder b;
    QuillmateRule rule;
    rule.uuid = uuid_of_text("33333333-3333-4333-8333-333333333333");
    rule.abbreviation = "x";
    const json::object object = rule_to_json_value(b.model, rule, {}, {});
    EXPECT_EQ(object.at("host_uuid"), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(object.at("set_uuid"), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(object.at("description"), "");
    EXPECT_FALSE(object.contains("external_id"));
    EXPECT_FALSE(object.contains("expansion_encoding"));
    EXPECT_FALSE(object.contains("expansion"));
    EXPECT_FALSE(object.contains("base_timestamp"));
    EXPECT_EQ(object.at("timestamp"), "1970-01-01T00:00:00.000Z");
    EXPECT_TRUE(object.at("states").as_object().empty());
}

// Data that cannot be decompressed used to be written as an empty expansion,
// which a client saving the document back would store over the content.
TEST(ModelToJSON, UndecompressableExpansionIsLeftOut) {
    ModelBuilder b;
    b.add_set(set_text, "s", 1);
    QuillmateRule& rule = b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "x", "text");
    b.model.expansions.at(rule.expansion_sha).data = "not a zstd frame";
    test::LogCapture log;
    const json::object object = rule_to_json_value(b.model, rule, {}, {});
    EXPECT_FALSE(object.contains("expansion_encoding"));
    EXPECT_FALSE(object.contains("expansion"));
    EXPECT_TRUE(log.contains("cannot be decompressed"));
    EXPECT_TRUE(log.contains("33333333-3333-4333-8333-333333333333"));
}

TEST(ModelToJSON, RulesWithoutTheirSetAreLoggedNotWritten) {
    ModelBuilder b;
    b.add_set(set_text, "s", 1);
    b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "kept", "a");
    b.add_rule("44444444-4444-4444-8444-444444444444", "77777777-7777-4777-8777-777777777777",
               "orphan", "b");
    b.add_rule("55555555-5555-4555-8555-555555555555", "77777777-7777-4777-8777-777777777777",
               "orphan too", "c");
    test::LogCapture log;
    const json::value document = model_to_json_value(b.model, {}, {});
    const std::string text = json::serialize(document);
    EXPECT_NE(text.find("\"kept\""), std::string::npos);
    EXPECT_EQ(text.find("orphan"), std::string::npos);
    EXPECT_TRUE(document.at("rules").as_array().empty());
    EXPECT_TRUE(
        log.contains("2 QuillmateRule records of QuillmateSet "
                     "77777777-7777-4777-8777-777777777777 not written"));
}

TEST(ModelToJSON, RanksThatNoJSONCanHoldAreWrittenFinite) {
    ModelBuilder b;
    b.add_set(set_text, "s", std::numeric_limits<double>::infinity());
    b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "x", "a").rank =
        std::numeric_limits<double>::quiet_NaN();
    const std::string text = model_to_json_string(b.model, {});
    EXPECT_EQ(text.find("Infinity"), std::string::npos);
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(verify_model_json_string(text), "");
    QuillmateFingerPrintMap finger_prints;
    const auto model = model_from_json_string(text, std::make_shared<string_pool>(), finger_prints);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sets.begin()->second.rank, std::numeric_limits<double>::max());
    EXPECT_EQ(model->rules.begin()->second.rank, 0.0);
}

// The value leaves the core as the JSON it holds; whatever it holds, the
// document verifies and reads back.
TEST(ModelToJSON, ExtensionValuesAlwaysReadBack) {
    struct Case {
        const char* stored;
        const char* written;
    };
    const Case cases[] = {
        {"{\"a\": [1, 2]}", "{\"a\":[1,2]}"},
        {"[]", "[]"},
        {"null", "null"},
        {"42", "42"},
        {"\"text\"", "\"text\""},
        {"not json", "\"not json\""},
        {"", "\"\""},
        {"[1e400]", "\"[1e400]\""},
    };
    for (const auto& c : cases) {
        ModelBuilder b;
        QuillmateDataExtension extension;
        extension.uuid = uuid_of_text("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
        extension.timestamp = at("2024-03-05T12:45:00Z");
        extension.key = b.text("k");
        extension.value = b.text(c.stored);
        b.model.extensions[extension.uuid] = extension;
        const std::string text = model_to_json_string(b.model, {});
        EXPECT_NE(text.find(std::string("\"value\":") + c.written), std::string::npos) << c.stored;
        EXPECT_EQ(verify_model_json_string(text), "") << c.stored;
        QuillmateFingerPrintMap finger_prints;
        const auto model =
            model_from_json_string(text, std::make_shared<string_pool>(), finger_prints);
        ASSERT_TRUE(model) << c.stored;
        EXPECT_EQ(model->extensions.size(), 1u) << c.stored;
    }
    test::LogCapture log;
    ModelBuilder b;
    QuillmateDataExtension extension;
    extension.value = b.text("not json");
    extension_to_json_value(extension, {});
    EXPECT_TRUE(
        log.contains("parsing QuillmateDataExtensions value from JSON failed with error: "));
}

TEST(ModelToJSON, StatesOfEachExpansionCacheNewestFirst) {
    ModelBuilder b;
    b.add_set(set_text, "s", 1);
    const QuillmateRule& rule =
        b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "x", "a");
    const QuillmateUUID other = uuid_of_text("44444444-4444-4444-8444-444444444444");
    const QuillmateExpansionCacheView caches[] = {
        {"com.example.term",
         [&](const QuillmateUUID&) {
             return QuillmateEffectiveRuleState{QuillmateRuleState::overridden, other};
         }},
        {"*",
         [](const QuillmateUUID& rule_uuid) {
             return QuillmateEffectiveRuleState{QuillmateRuleState::active, rule_uuid};
         }},
    };
    const json::object object = rule_to_json_value(b.model, rule, caches, {});
    EXPECT_EQ(json::serialize(object.at("states")),
              "{\"com.example.term\":{\"state\":\"overridden\",\"reference_uuid\":"
              "\"44444444-4444-4444-8444-444444444444\"},\"*\":{\"state\":\"active\","
              "\"reference_uuid\":\"33333333-3333-4333-8333-333333333333\"}}");
}

TEST(ModelToJSON, SummariesAndMetadata) {
    QuillmateExpansionStats stats;
    stats.host_uuid = uuid_of_text(host_text);
    stats.expansion_input = 5;
    EXPECT_EQ(
        json::serialize(expansion_statistics_to_json_value(stats, {})),
        "{\"meta\":{\"host_uuid\":\"4df837fa-f05e-11f0-bc7e-479a1374da8e\",\"begin_timestamp\":"
        "null,\"end_timestamp\":null},\"counts\":{\"expansion_count\":0,\"correction_count\":0,"
        "\"distinct_rules_used\":0},\"keystrokes\":{\"expansion_input\":5,\"expansion_output\":"
        "0,\"correction_input\":0,\"correction_output\":0}}");
    stats.correction_count = 1;
    stats.begin_timestamp = at("2024-03-05T00:00:00Z");
    EXPECT_EQ(expansion_statistics_to_json_value(stats, {}).at("meta").at("begin_timestamp"),
              "2024-03-05T00:00:00.000Z");

    EXPECT_EQ(json::serialize(model_metadata_to_json_value({}, {}, {})),
              "{\"hosts\":[],\"rules\":[],\"sets\":[],\"subscriptions\":[],\"variables\":[],"
              "\"extensions\":[],\"blobs\":[]}");
    QuillmateModelMetaData metadata;
    metadata.rules.push_back({uuid_of_text(set_text), at("2024-03-05T00:00:00Z"), {}});
    QuillmateBlobMetaData blob;
    blob.sha = internal::sha256(std::string_view{});
    blob.size = 7;
    EXPECT_EQ(
        json::serialize(model_metadata_to_json_value(metadata, {blob}, {})),
        "{\"hosts\":[],\"rules\":[{\"uuid\":\"22222222-2222-4222-8222-222222222222\","
        "\"timestamp\":\"2024-03-05T00:00:00.000Z\"}],\"sets\":[],\"subscriptions\":[],"
        "\"variables\":[],\"extensions\":[],\"blobs\":[{\"sha\":\"sha256:e3b0c44298fc1c149afbf4c8"
        "996fb92427ae41e4649b934ca495991b7852b855\",\"timestamp\":\"1970-01-01T00:00:00.000Z\","
        "\"size\":7}]}");
}

// Many expansions are compressed and decompressed on several threads; each
// rule still gets its own content, in document order.
TEST(ModelToJSON, ManyExpansionsRoundTrip) {
    ModelBuilder b;
    b.add_set(set_text, "s", 1);
    std::vector<std::pair<QuillmateUUID, std::string>> contents;
    for (int i = 0; i < 1500; ++i) {
        const std::string id = fmt::format("{:08x}-0000-4000-8000-000000000000", i + 1);
        std::string content =
            i % 3 == 0 ? fmt::format("Text number {}", i) : fmt::format("text, {}!\x01", i);
        b.add_rule(
             id.c_str(), set_text, fmt::format("a{}", i), content,
             i % 5 == 0 ? QuillmateExpansionType::image_png : QuillmateExpansionType::text_plain)
            .rank = i;
        contents.emplace_back(uuid_of_text(id.c_str()), std::move(content));
    }
    const std::string text = model_to_json_string(b.model, {});
    QuillmateFingerPrintMap finger_prints;
    const auto model = model_from_json_string(text, std::make_shared<string_pool>(), finger_prints);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->rules.size(), contents.size());
    EXPECT_EQ(model->expansions.size(), contents.size());
    for (const auto& [rule_uuid, content] : contents) {
        const QuillmateRule& rule = model->rules.at(rule_uuid);
        ASSERT_EQ(rule.expansion_sha, internal::sha256(content));
        EXPECT_EQ(expand_string(model->expansions.at(rule.expansion_sha).data), content);
    }
    // Reading fills each rule's base time stamp; from then on the text stays.
    const std::string again = model_to_json_string(*model, {});
    const auto reread =
        model_from_json_string(again, std::make_shared<string_pool>(), finger_prints);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(model_to_json_string(*reread, {}) == again);
}

// Text of several megabytes is gathered in pieces; it is the library's own
// serialisation of the document.
TEST(ModelToJSON, LargeDocumentTextIsTheSerializedValue) {
    ModelBuilder b;
    b.add_set(set_text, "s", 1);
    b.add_rule("33333333-3333-4333-8333-333333333333", set_text, "a", std::string(1500000, 'a'));
    b.add_rule("44444444-4444-4444-8444-444444444444", set_text, "b", std::string(900000, '\x01'));
    const std::string text = model_to_json_string(b.model, {});
    EXPECT_GT(text.size(), 2u * 1024 * 1024);
    EXPECT_EQ(text, json::serialize(model_to_json_value(b.model, {}, {})));
}

// The writers' own time stamp text agrees with the general formatter,
// before 1970 and at the ends of the four-digit years included.
TEST(ModelToJSON, TimeStampTextMatchesTheGeneralForm) {
    using std::chrono::microseconds;
    for (const long long count :
         {0LL, -1LL, 1LL, 999LL, 1000LL, 1709647629042917LL, -86400000001LL, -62167219200000000LL,
          253402300799999999LL, 253402300800000000LL, -62167219200000001LL}) {
        const TimeStamp time_stamp{microseconds(count)};
        EXPECT_EQ(internal::time_stamp_json(time_stamp, {}),
                  to_utc_iso_time_stamp_str_millis(time_stamp))
            << count;
    }
}

}  // namespace
}  // namespace quillmate
