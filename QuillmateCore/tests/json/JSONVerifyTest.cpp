#include "json/QuillmateJSONVerify.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <string>

#include "JSONTestSupport.h"
#include "lang/QuillmateLangJSON.h"
#include "support/JsonParse.h"

namespace quillmate {
namespace {

namespace json = boost::json;

constexpr const char* model_head =
    "{\"timestamp\": \"2024-03-05T14:07:09.042Z\", "
    "\"host_uuid\": \"4df837fa-f05e-11f0-bc7e-479a1374da8e\"";

// Every fixture document NAME.json comes with NAME.errors, the exact error
// text the verifier gives for it (empty for a valid document).
TEST(ModelVerification, FixtureDocumentsGiveTheirExactErrorText) {
    int documents = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(test::json_fixture_dir() / "verify")) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        ++documents;
        auto expected_path = entry.path();
        expected_path.replace_extension(".errors");
        const std::string text = test::read_file(entry.path());
        EXPECT_EQ(verify_model_json_string(text), test::read_file(expected_path))
            << entry.path().filename();
        // The value verifier on the parsed document agrees with the text one.
        const auto document = parse_model_json_string(text, {});
        if (document.is_object()) {
            EXPECT_EQ(verify_model_json_value(document), test::read_file(expected_path));
        }
    }
    EXPECT_GE(documents, 6);
}

TEST(ModelVerification, MinimalDocumentIsValid) {
    EXPECT_EQ(verify_model_json_string(std::string(model_head) + "}"), "");
}

TEST(ModelVerification, ParseFailuresGiveTheParsersMessage) {
    test::LogCapture log;
    for (const char* text : {"", "{\"timestamp\": ", "{\"rank\": 1e400}"}) {
        const std::string errors = verify_model_json_string(text);
        EXPECT_FALSE(errors.empty()) << text;
        EXPECT_TRUE(log.contains("parsing QuillmateModel from JSON failed with error: " + errors))
            << text;
    }
    EXPECT_EQ(verify_model_json_string("{\"rank\": 1e400}"), internal::number_out_of_range_message);
}

// The document itself is one level; 32 levels pass, 33 do not.
TEST(ModelVerification, NestingDepthLimit) {
    const auto nested = [](int levels) {
        return std::string(model_head) + ", \"extra\": " + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(verify_model_json_string(nested(32)), "");
    EXPECT_EQ(verify_model_json_string(nested(33)), "too deep");
}

// A rule's node tree goes to the template language's verifier, whose lines
// carry the rule's own path.
TEST(ModelVerification, ExpansionTreeIsHandedToTheTemplateVerifier) {
    const auto document_with_tree = [](const json::value& tree) {
        return std::string(model_head) +
               ", \"rules\": [{\"set_uuid\": \"22222222-2222-4222-8222-222222222222\", "
               "\"expansion_json\": " +
               json::serialize(tree) + "}]}";
    };
    EXPECT_EQ(verify_model_json_string(document_with_tree(quillmate_lang_to_json_value("Hi", {}))),
              "");
    const json::value broken = json::parse("{\"kind\": \"QuillmateLangSequence\", \"nodes\": 3}");
    const std::string tree_errors = verify_quillmate_lang_json_value(broken, "/rules/0");
    ASSERT_FALSE(tree_errors.empty());
    EXPECT_TRUE(tree_errors.starts_with("/rules/0"));
    EXPECT_EQ(verify_model_json_string(document_with_tree(broken)), tree_errors);
}

TEST(ModelVerification, SingleRecordVerifiers) {
    QuillmateUUIDMap<std::string> seen;
    const json::value host = json::parse("{\"timestamp\": \"2024-03-05T14:07:09Z\"}");
    EXPECT_EQ(verify_host_json_value(host, "/hosts/0", seen), "/hosts/0/name string expected\n");
    EXPECT_EQ(verify_host_json_value(json::value(3), "/hosts/1", seen),
              "/hosts/1 is not an object\n");
    const json::value rule = json::parse("{\"abbreviation\": \"a\"}");
    EXPECT_EQ(verify_rule_json_value(rule, "/sets/0/rules/2", seen, false), "");
    EXPECT_EQ(verify_rule_json_value(rule, "/rules/0", seen, true),
              "/rules/0/set_uuid UUID string expected\n");
    const json::value set = json::parse(
        "{\"rule_type\": \"abbreviation_rules\", \"purpose\": \"spelling_correction\", "
        "\"applications\": [\"a\", 2]}");
    EXPECT_EQ(verify_set_json_value(set, "/sets/0", seen),
              "/sets/0/applications/1 string expected but is: int64\n");
}

TEST(PurgeUUIDs, RemovesEveryRecordIdentityButStatistics) {
    json::value document = parse_model_json_string(
        test::read_file(test::json_fixture_dir() / "verify" / "valid_with_comments.json"), {});
    ASSERT_TRUE(document.is_object());
    document.as_object()["rules"] = json::parse("[{\"uuid\": \"x\", \"set_uuid\": \"y\"}]");
    document.as_object()["expansion_stats"] =
        json::parse("[{\"rule_uuid\": \"r\", \"uuid\": \"u\"}]");
    purge_uuids(document);
    const std::string text = json::serialize(document);
    EXPECT_EQ(text.find("\"uuid\":\"", text.find("\"hosts\"")), text.find("\"uuid\":\"u\""));
    EXPECT_NE(text.find("\"set_uuid\":\"y\""), std::string::npos);
    EXPECT_NE(text.find("\"host_uuid\""), std::string::npos);

    json::value not_a_model = json::parse("[{\"uuid\": 1}]");
    purge_uuids(not_a_model);
    EXPECT_EQ(json::serialize(not_a_model), "[{\"uuid\":1}]");
    json::value unverified = json::parse("{\"hosts\": {}}");
    EXPECT_THROW(purge_uuids(unverified), std::exception);
}

}  // namespace
}  // namespace quillmate
