#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include "../common/LogCapture.h"
#include "LibraryFixture.h"
#include "context/QuillmateRecordQueries.h"

#include "db/QuillmateDBModel.h"
#include "model/QuillmateModelConstruction.h"
#include "support/Base64.h"

namespace quillmate::test {
namespace {

const std::string set_uuid = fixture_uuid('0', 1);
const std::string text_rule = fixture_uuid('1', 1);
const std::string picture_rule = fixture_uuid('1', 2);
const std::string missing_data_rule = fixture_uuid('1', 3);
const std::string other_host = fixture_uuid('5', 1);
const std::string missing_sha =
    "sha256:00000000000000000000000000000000000000000000000000000000000000aa";

// Bytes of a tiny "picture": not text, so it travels as Base64.
const std::string picture_bytes("\x89PNG\r\n\x1a\n\x00\x01", 10);

class RecordQueriesTest : public LibraryTest {
  protected:
    void save_records() {
        init();
        const std::string host = uuid_to_string(context().host_uuid);
        const std::string document = fmt::format(
            R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{0}",)"
            R"("sets":[{{"uuid":"{1}","name":"Mixed","timestamp":"2025-01-01T00:00:00.000Z",)"
            R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","rules":[)"
            R"({{"uuid":"{2}","timestamp":"2025-01-01T00:00:00.000Z","abbreviation":"hw",)"
            R"("abbreviation_type":"text/plain","expansion_type":"text/plain","expansion":"Hello world"}},)"
            R"({{"uuid":"{3}","timestamp":"2025-01-01T00:00:00.000Z","abbreviation":"pic",)"
            R"("abbreviation_type":"text/plain","expansion_type":"image/png",)"
            R"("expansion_encoding":"base64","expansion":"{4}"}},)"
            R"({{"uuid":"{5}","timestamp":"2025-01-01T00:00:00.000Z","abbreviation":"lost",)"
            R"("abbreviation_type":"text/plain","expansion_type":"text/plain","expansion_sha":"{6}"}}]}}],)"
            R"("variables":[)"
            R"({{"uuid":"{7}","timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{0}","scope":"expansion","name":"a","value":"1","options":[]}},)"
            R"({{"uuid":"{8}","timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{0}","scope":"expansion","name":"b","value":"2","options":[],"deleted":true}},)"
            R"({{"uuid":"{9}","timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{0}","scope":"placeholders","name":"c","value":"3","options":[]}}],)"
            R"("extensions":[)"
            R"({{"uuid":"{10}","timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{0}","reference_kind":"None","key":"k","value":"1","enabled":false}},)"
            R"({{"uuid":"{11}","timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{0}","reference_kind":"None","key":"k","value":"2","deleted":true}},)"
            R"({{"uuid":"{12}","timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{0}","reference_kind":"None","key":"live","value":"{{\"x\":3}}"}}]}})",
            host, set_uuid, text_rule, picture_rule, internal::base64_encode(picture_bytes),
            missing_data_rule, missing_sha, fixture_uuid('2', 1), fixture_uuid('2', 2),
            fixture_uuid('2', 3), fixture_uuid('3', 1), fixture_uuid('3', 2), fixture_uuid('3', 3));
        const std::string answer = save_model(document, false);
        ASSERT_TRUE(answer.starts_with("{")) << answer;
    }
};

TEST_F(RecordQueriesTest, RuleDetailsCarryTheExpansionAsTextOrBase64) {
    save_records();
    const boost::json::value text = parse(get_quillmate_rule_details(text_rule));
    EXPECT_EQ(text.at("expansion_encoding"), "binary");
    EXPECT_EQ(text.at("expansion"), "Hello world");
    EXPECT_FALSE(text.as_object().contains("expansion_sha"));

    const boost::json::value picture = parse(get_quillmate_rule_details(picture_rule));
    EXPECT_EQ(picture.at("expansion_encoding"), "base64");
    EXPECT_EQ(text_of(picture.at("expansion")), internal::base64_encode(picture_bytes));
    EXPECT_FALSE(picture.as_object().contains("expansion_sha"));

    // Data neither in memory nor in the database: the rule as it is.
    const boost::json::value lost = parse(get_quillmate_rule_details(missing_data_rule));
    EXPECT_EQ(text_of(lost.at("expansion_sha")), missing_sha);
    EXPECT_FALSE(lost.as_object().contains("expansion"));
}

TEST_F(RecordQueriesTest, RuleDetailsReadTheDatabaseWhenTheDataIsNotLoaded) {
    save_records();
    // Drop what the model keeps in memory: the details must read it back.
    context().model.expansions.clear();
    const boost::json::value text = parse(get_quillmate_rule_details(text_rule));
    EXPECT_EQ(text.at("expansion"), "Hello world");
    const boost::json::value picture = parse(get_quillmate_rule_details(picture_rule));
    EXPECT_EQ(text_of(picture.at("expansion")), internal::base64_encode(picture_bytes));
}

TEST_F(RecordQueriesTest, RuleLookupsByUuid) {
    save_records();
    LogCapture log;
    EXPECT_EQ(get_quillmate_rule_details(fixture_uuid('1', 99)), "{}");
    EXPECT_TRUE(log.contains("QuillmateRule " + fixture_uuid('1', 99) + " not found"));
    EXPECT_EQ(get_quillmate_rule_details("r-1"), "rule UUID r-1 is malformed");
    EXPECT_EQ(get_abbreviation(text_rule), "hw");
    EXPECT_EQ(get_abbreviation(fixture_uuid('1', 99)), "");
    EXPECT_EQ(get_abbreviation("r-1"), "rule UUID r-1 is malformed");
}

TEST_F(RecordQueriesTest, VariablesAndExtensions) {
    save_records();
    const boost::json::value live = parse(get_all_quillmate_variables(false));
    ASSERT_EQ(live.as_array().size(), 1u);
    EXPECT_EQ(live.at(0).at("name"), "a");
    // Placeholders never; the deleted one only on request.
    EXPECT_EQ(parse(get_all_quillmate_variables(true)).as_array().size(), 2u);

    EXPECT_EQ(get_data_extension("k"), "null");
    EXPECT_EQ(get_data_extension("none"), "null");
    EXPECT_EQ(parse(get_data_extension("live")).at("key"), "live");
    EXPECT_EQ(parse(get_all_data_extensions()).as_array().size(), 3u);
}

TEST_F(RecordQueriesTest, HostsAndTheLocalHostUpdate) {
    save_records();
    const std::string local = uuid_to_string(context().host_uuid);
    EXPECT_EQ(count_quillmate_hosts(), static_cast<std::int32_t>(context().model.hosts.size()));
    EXPECT_EQ(get_quillmate_host(other_host), "{}");
    EXPECT_EQ(get_quillmate_host("h"), "host UUID h is malformed");
    boost::json::object host = parse(get_quillmate_host(local)).as_object();
    EXPECT_EQ(text_of(host.at("uuid")), local);
    EXPECT_EQ(parse(get_all_quillmate_hosts()).as_array().size(), context().model.hosts.size());

    // The same time stamp changes nothing.
    EXPECT_FALSE(update_local_host(boost::json::serialize(host)));

    host["name"] = "Renamed";
    host["timestamp"] = "2030-01-01T00:00:00.000Z";
    EXPECT_TRUE(update_local_host(boost::json::serialize(host)));
    EXPECT_EQ(parse(get_quillmate_host(local)).at("name"), "Renamed");
    // And it reached the database.
    auto db = open_database(host_folder(), true);
    QuillmateModel empty = make_empty_model(context().host_uuid, context().string_pool);
    const auto stored =
        load_model_update_from_database(db, empty, expansion_preload_option::preload_256_bytes);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->hosts.at(context().host_uuid).name, "Renamed");

    // Another machine's record is not written through this call.
    host["uuid"] = other_host;
    host["timestamp"] = "2031-01-01T00:00:00.000Z";
    EXPECT_FALSE(update_local_host(boost::json::serialize(host)));
    EXPECT_EQ(get_quillmate_host(other_host), "{}");

    EXPECT_FALSE(update_local_host("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(update_local_host("\xFF"));
    EXPECT_FALSE(update_local_host("not json"));
}

TEST_F(RecordQueriesTest, FilteredModelByUuids) {
    save_records();
    const std::vector<std::string_view> one{text_rule};
    const boost::json::value model = parse(filter_model_data(one));
    ASSERT_EQ(model.at("sets").as_array().size(), 1u);
    const auto& rules = model.at("sets").at(0).at("rules").as_array();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(text_of(rules[0].at("uuid")), text_rule);

    const std::vector<std::string_view> mixed{text_rule, "bad", "worse"};
    EXPECT_EQ(filter_model_data(mixed), "UUID bad is malformed");

    const boost::json::value none = parse(filter_model_data({}));
    EXPECT_TRUE(!none.as_object().contains("sets") || none.at("sets").as_array().empty());
    EXPECT_TRUE(!none.as_object().contains("rules") || none.at("rules").as_array().empty());
}

TEST_F(RecordQueriesTest, SubscriptionsCountAndListDeletedOnlyOnRequest) {
    init();
    EXPECT_EQ(count_quillmate_subscriptions(true), 0);
    QuillmateSetSubscription live;
    live.uuid = generate_uuid();
    live.name = "live";
    QuillmateSetSubscription gone = live;
    gone.uuid = generate_uuid();
    gone.deleted = true;
    context().model.subscriptions.emplace(live.uuid, live);
    context().model.subscriptions.emplace(gone.uuid, gone);
    EXPECT_EQ(count_quillmate_subscriptions(false), 1);
    EXPECT_EQ(count_quillmate_subscriptions(true), 2);
    EXPECT_EQ(parse(get_all_quillmate_subscriptions(false)).as_array().size(), 1u);
    EXPECT_EQ(parse(get_all_quillmate_subscriptions(true)).as_array().size(), 2u);
}

TEST_F(RecordQueriesTest, NotInitialised) {
    const std::string message = "QuillmateCore not initialized";
    EXPECT_EQ(count_quillmate_subscriptions(true), -1);
    EXPECT_EQ(count_quillmate_hosts(), -1);
    EXPECT_EQ(get_all_quillmate_subscriptions(true), message);
    EXPECT_EQ(get_all_quillmate_variables(true), message);
    EXPECT_EQ(get_quillmate_rule_details(text_rule), message);
    EXPECT_EQ(get_quillmate_host(other_host), message);
    EXPECT_EQ(get_all_quillmate_hosts(), message);
    EXPECT_EQ(get_data_extension("k"), message);
    EXPECT_EQ(get_all_data_extensions(), message);
    EXPECT_EQ(filter_model_data({}), message);
    EXPECT_EQ(get_abbreviation(text_rule), message);
    EXPECT_FALSE(update_local_host("{}"));
}

}  // namespace
}  // namespace quillmate::test
