#include "json/QuillmateJSONCommands.h"

#include <gtest/gtest.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "JSONTestSupport.h"
#include "QuillmateJSONPayloadCases.h"
#include "json/QuillmateJSONVerify.h"

namespace quillmate {
namespace {

namespace json = boost::json;

TEST(CommandJSON, VerifierLines) {
    std::set<std::string> valid_kinds;
    for (const auto& c : test::load_payload_cases("command_cases.json")) {
        EXPECT_EQ(verify_command_json_value(c.document), c.errors) << c.name;
        if (c.errors.empty()) {
            valid_kinds.emplace(c.document.at("kind").as_string());
        }
    }
    EXPECT_EQ(valid_kinds.size(), command_kinds.size());
    EXPECT_EQ(command_kinds.size(), 20u);
}

TEST(CommandJSON, ModelLinesFollowTheCommandsOwn) {
    const json::value model = json::parse(R"({"hosts": 5, "sets": [{"name": 1}]})");
    const std::string model_errors = verify_model_json_value(model);
    ASSERT_FALSE(model_errors.empty());

    json::object command;
    command["kind"] = "save_quillmate_model";
    command["payload"] = {{"input_json", model}};
    EXPECT_EQ(verify_command_json_value(command), model_errors);
    command["kind"] = 5;
    EXPECT_EQ(verify_command_json_value(command), "/kind string expected but is: int64\n");
}

TEST(CommandJSON, TextVerifier) {
    test::LogCapture log;
    const std::string errors = verify_command_json_string("{\"kind\": \"import\"");
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(log.contains("parsing QuillmateCommand from JSON failed with error: " + errors));
    EXPECT_EQ(verify_command_json_string("{}"), "/kind string expected\n");
    EXPECT_EQ(verify_command_json_string(
                  "/* c */ {\"kind\": \"import\", \"payload\": {\"file_path\": \"a\",},}"),
              "");
}

TEST(CommandJSON, ReaderTakesEveryVerifiedCommand) {
    for (const auto& c : test::load_payload_cases("command_cases.json")) {
        if (!c.errors.empty()) {
            continue;
        }
        const json::value* payload = c.document.as_object().if_contains("payload");
        const json::object expected =
            payload != nullptr && payload->is_object() ? payload->get_object() : json::object();
        if (payload != nullptr && !payload->is_object()) {
            continue;  // verified by kind alone; the reader refuses such a payload
        }
        string_pool pool;
        const auto command = command_from_json_value(c.document, pool);
        ASSERT_TRUE(command.has_value()) << c.name;
        EXPECT_EQ(command->kind, c.document.at("kind").as_string()) << c.name;
        EXPECT_EQ(command->payload, expected) << c.name;
    }
}

TEST(CommandJSON, ReaderCases) {
    struct Case {
        const char* document;
        bool reads;
        const char* payload;  // when it reads
    };
    const Case cases[] = {
        {R"({"kind": "get_all_local_settings"})", true, "{}"},
        {R"({"kind": "no such kind", "payload": {"a": [1, 2]}})", true, R"({"a":[1,2]})"},
        {R"({"kind": "import", "payload": []})", false, nullptr},
        {R"({"kind": "import", "payload": null})", false, nullptr},
        {R"({"payload": {}})", false, nullptr},
        {R"({"kind": 1})", false, nullptr},
        {R"(["import"])", false, nullptr},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        string_pool pool;
        const auto command = command_from_json_value(json::parse(c.document), pool);
        ASSERT_EQ(command.has_value(), c.reads) << c.document;
        EXPECT_EQ(log.contains("converting QuillmateCommand from JSON failed with error: "),
                  !c.reads)
            << c.document;
        if (command) {
            EXPECT_EQ(json::serialize(command->payload), c.payload) << c.document;
        }
    }
}

TEST(CommandJSON, PayloadOutlivesTheDocument) {
    string_pool pool;
    std::optional<QuillmateCommand> command;
    {
        json::monotonic_resource arena;
        const json::value document = parse_command_json_string(
            R"({"kind": "import", "payload": {"file_path": "/tmp/some/long/path/to/a.csv"}})",
            &arena);
        command = command_from_json_value(document, pool);
    }
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->kind, "import");
    EXPECT_EQ(command->payload.at("file_path").as_string(), "/tmp/some/long/path/to/a.csv");
    EXPECT_TRUE(*command->payload.storage() == *json::storage_ptr());
}

// Text never carries one (the parser refuses it), but a payload built in
// memory could, and the handler writes payload members back out as text.
TEST(CommandJSON, ReaderRefusesNonFiniteNumbers) {
    json::object document;
    document["kind"] = "get_all_quillmate_set_rules";
    document["payload"] = {{"from_index_incl", std::numeric_limits<double>::infinity()}};
    test::LogCapture log;
    string_pool pool;
    EXPECT_FALSE(command_from_json_value(document, pool).has_value());
    EXPECT_TRUE(log.contains("converting QuillmateCommand from JSON failed with error: "));
}

TEST(ErrorJSON, Shape) {
    EXPECT_EQ(error_to_json_string("not_found", "no rule \"x\""),
              R"({"error":{"code":"not_found","message":"no rule \"x\""}})");
    EXPECT_EQ(error_to_json_string("", ""), R"({"error":{"code":"","message":""}})");
    const json::object value = error_to_json_value("c", "m", {});
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(json::serialize(value.at("error")), R"({"code":"c","message":"m"})");
}

}  // namespace
}  // namespace quillmate
