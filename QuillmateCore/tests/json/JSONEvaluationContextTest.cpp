// The JSON form of evaluation contexts: verification, reading and writing.
#include "json/QuillmateJSONEvaluationContext.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "JSONTestSupport.h"
#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangVariables.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"

namespace quillmate {
namespace {

using namespace quillmate::test;
namespace json = boost::json;

const std::string minimal_members =
    R"("uuid": "6f1c2b3a-0d4e-4f5a-8b6c-7d8e9f0a1b2c", "timestamp": "2024-02-29T12:34:56.789Z",
       "reference_date_time": "2024-02-29T12:34:56.789Z", "application_id": "com.example.app",
       "reference_time_zone": "Europe/Berlin")";

json::value document_with(std::string_view more_members) {
    std::string text = "{" + minimal_members;
    if (!more_members.empty())
        text += ", " + std::string(more_members);
    text += "}";
    return json::parse(text);
}

// The minimal document with members added or replaced.
json::value document_changed(std::string_view members) {
    json::value document = document_with("");
    const json::value changes = json::parse("{" + std::string(members) + "}");
    for (const auto& member : changes.as_object())
        document.as_object()[member.key()] = member.value();
    return document;
}

std::optional<QuillmateLangEvaluationContext> read(const json::value& document) {
    string_pool pool;
    return evaluation_context_from_json_value(document, pool);
}

TEST(JSONEvaluationContext, MinimalDocumentVerifiesAndReads) {
    const json::value document = document_with("");
    EXPECT_EQ(verify_evaluation_context_json_value(document, ""), "");
    const auto context = read(document);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(internal::uuid_text(context->uuid), "6f1c2b3a-0d4e-4f5a-8b6c-7d8e9f0a1b2c");
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(context->timestamp), "2024-02-29T12:34:56.789Z");
    // The reference moment is cut to the whole second.
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(context->reference_date_time),
              "2024-02-29T12:34:56.000Z");
    EXPECT_EQ(context->reference_time_zone.name(), "Europe/Berlin");
    EXPECT_EQ(context->application_id, "com.example.app");
    EXPECT_TRUE(context->host_uuid.get().is_nil());
    EXPECT_TRUE(context->rule_uuid.get().is_nil());
    EXPECT_TRUE(context->initial_variables.empty());
    EXPECT_TRUE(context->unevaluated_positions.empty());
    EXPECT_EQ(context->unevaluated_interactive_count, 0);
    EXPECT_FALSE(context->input_pending);
}

struct VerifyCase {
    std::string_view members;  // added to, or replacing, the minimal ones
    std::string_view errors;
};

TEST(JSONEvaluationContext, VerificationMessages) {
    const VerifyCase cases[] = {
        {R"("reference_time_zone": "UTC")", ""},
        {R"("reference_time_zone": "New York")",
         "/reference_time_zone contains invalid time zone 'New York'\n"},
        {R"("reference_time_zone": "York")",
         "/reference_time_zone contains invalid time zone 'York'\n"},
        {R"("reference_time_zone": "")", "/reference_time_zone contains invalid time zone ''\n"},
        {R"("reference_time_zone": 1)", "/reference_time_zone string expected but is: int64\n"},
        {R"("unevaluated_positions": [[1, 2, 3]])",
         "/unevaluated_positions/0 is not an integer array of size 2\n"},
        {R"("unevaluated_positions": [[1, -2]])", ""},
        {R"("unevaluated_grapheme_positions": [[0, 1], [1.0, 2]])",
         "/unevaluated_grapheme_positions/1/0 integer expected but is: double\n"},
        {R"("unevaluated_positions": [3], "unevaluated_grapheme_positions": {})",
         "/unevaluated_positions/0 is not an array\n"
         "/unevaluated_grapheme_positions is not an array\n"},
        {R"("initial_variables": {"placeholders": {"a": 1, "b": "x", "c": null}})",
         "/initial_variables/placeholders/a string expected but is: int64\n"
         "/initial_variables/placeholders/c string expected but is: null\n"},
        {R"("initial_variables": {"placeholders": "x"}, "updated_variables": [])",
         "/initial_variables/placeholders is not an object\n"
         "/updated_variables is not an object\n"},
        {R"("unevaluated_interactive_count": 3000000000)", ""},
        {R"("unevaluated_interactive_count": 1.5)",
         "/unevaluated_interactive_count integer expected but is: double\n"},
        {R"("host_uuid": "nope", "rule_uuid": 3)",
         "/host_uuid UUID string expected but is: nope\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(verify_evaluation_context_json_value(document_changed(c.members), ""), c.errors);
    }
}

TEST(JSONEvaluationContext, VerificationOfRequiredMembers) {
    EXPECT_EQ(verify_evaluation_context_json_value(json::array{}, "/context"),
              "/context is not an object\n");
    EXPECT_EQ(verify_evaluation_context_json_value(json::object{}, ""),
              "/uuid UUID string expected\n"
              "/timestamp ISO UTC timestamp string expected\n"
              "/reference_time_zone string expected\n");
    EXPECT_EQ(verify_variable_scope_json_value(json::value("x"), "/s"), "/s is not an object\n");
}

TEST(JSONEvaluationContext, DocumentsThatVerifyButDoNotRead) {
    for (const std::string_view members :
         {R"("unevaluated_positions": [[1, -2]])", R"("unevaluated_interactive_count": 3000000000)",
          R"("timestamp": "yesterday")", R"("unevaluated_positions": [[1]])"}) {
        SCOPED_TRACE(members);
        const json::value document = document_changed(members);
        LogCapture log;
        EXPECT_FALSE(read(document).has_value());
        EXPECT_EQ(
            log.count("converting QuillmateLangEvaluationContext from JSON failed with error"), 1u);
    }
}

TEST(JSONEvaluationContext, WritesAndReadsBack) {
    QuillmateLangEvaluationContext context;
    context.uuid = generate_uuid();
    context.timestamp = from_utc_iso_time_stamp("2024-02-29T12:34:56.789Z");
    context.reference_date_time = from_utc_iso_time_stamp("2024-02-29T12:34:56Z");
    context.reference_time_zone = lookup_time_zone("America/New_York");
    context.application_id = "com.example.app";
    context.initial_variables = {{{"predefined", "dayDelta"}, ""},
                                 {{"placeholders", "Name"}, "Zo\u00eb"},
                                 {{"expansion", "x"}, "1"}};
    context.updated_variables = {{{"placeholders", "Name"}, "Ann"}};
    context.unevaluated_positions = {{0, 3}, {5, 5}};
    context.unevaluated_grapheme_positions = {{0, 3}};
    context.unevaluated_interactive_count = 2;

    json::object written = evaluation_context_to_json_value(context, {});
    std::vector<std::string_view> keys;
    for (const auto& member : written)
        keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string_view>{
                        "uuid", "host_uuid", "timestamp", "application_id", "reference_date_time",
                        "initial_variables", "updated_variables", "unevaluated_positions",
                        "unevaluated_grapheme_positions", "unevaluated_interactive_count",
                        "reference_time_zone"}));
    EXPECT_EQ(written.at("host_uuid"), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(written.at("timestamp"), "2024-02-29T12:34:56.789Z");
    EXPECT_EQ(written.at("unevaluated_positions"), json::parse("[[0, 3], [5, 5]]"));
    EXPECT_TRUE(written.at("unevaluated_positions").as_array()[0].as_array()[0].is_uint64());
    EXPECT_EQ(written.at("updated_variables"), json::parse(R"({"placeholders": {"Name": "Ann"}})"));

    context.rule_uuid = generate_uuid();
    written = evaluation_context_to_json_value(context, {});
    EXPECT_EQ(written.at("rule_uuid").as_string(), internal::uuid_text(context.rule_uuid));

    // Through text, as it crosses the core's interface.
    const json::value parsed = parse_evaluation_context_json_string(json::serialize(written), {});
    EXPECT_EQ(verify_evaluation_context_json_value(parsed, ""), "");
    const auto back = read(parsed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->uuid, context.uuid);
    EXPECT_EQ(back->rule_uuid, context.rule_uuid);
    EXPECT_EQ(back->timestamp, context.timestamp);
    EXPECT_EQ(back->reference_date_time, context.reference_date_time);
    EXPECT_EQ(back->reference_time_zone.name(), "America/New_York");
    EXPECT_EQ(back->application_id, context.application_id);
    EXPECT_EQ(back->initial_variables, context.initial_variables);
    EXPECT_EQ(back->updated_variables, context.updated_variables);
    EXPECT_EQ(back->unevaluated_positions, context.unevaluated_positions);
    EXPECT_EQ(back->unevaluated_grapheme_positions, context.unevaluated_grapheme_positions);
    EXPECT_EQ(back->unevaluated_interactive_count, 2);
}

// A fresh context is in the local zone; written out, it must load again.
TEST(JSONEvaluationContext, LocalZoneTravelsByItsName) {
    QuillmateModel model;
    model.string_pool = std::make_shared<string_pool>();
    const auto context = make_evaluation_context(model, QuillmateUUID{}, "app");
    const json::object written = evaluation_context_to_json_value(context, {});
    EXPECT_EQ(written.at("reference_time_zone").as_string(), local_time_zone().name());
    EXPECT_EQ(verify_evaluation_context_json_value(written, ""), "");
    const auto back = read(written);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->reference_time_zone.name(), local_time_zone().name());
    EXPECT_EQ(back->initial_variables, context.initial_variables);
}

// A form's round as the caller runs it: the context goes out with the form,
// comes back with the answers and gives the final text.
TEST(JSONEvaluationContext, FormRoundThroughJSON) {
    QuillmateModel model;
    model.string_pool = std::make_shared<string_pool>();
    const auto tree = compile_quillmate_lang("Hi {{?Name}}{^}");
    auto first = make_evaluation_context(model, QuillmateUUID{}, "app");
    EXPECT_EQ(evaluate_quillmate_lang(*tree, first).text, "Hi {{?Name}}{^}");

    json::object sent = evaluation_context_to_json_value(first, {});
    sent["updated_variables"] = json::parse(R"({"placeholders": {"Name": "Zo\u00eb"}})");
    const json::value received = json::parse(json::serialize(sent));
    ASSERT_EQ(verify_evaluation_context_json_value(received, ""), "");
    auto second = read(received);
    ASSERT_TRUE(second.has_value());
    second->unevaluated_positions.clear();
    second->unevaluated_grapheme_positions.clear();
    second->unevaluated_interactive_count = 0;
    EXPECT_EQ(evaluate_quillmate_lang(*tree, *second).text, "Hi Zo\u00eb{^}");
    EXPECT_EQ(second->unevaluated_positions.size(), 1u);
    EXPECT_EQ(second->unevaluated_positions[0], (QuillmateLangRange{7, 10}));
    EXPECT_EQ(second->unevaluated_grapheme_positions[0], (QuillmateLangRange{6, 9}));
    EXPECT_EQ(updated_variables_for_persistence(*second).at({"placeholders", "Name"}), "Zo\u00eb");
}

TEST(JSONEvaluationContext, ParseFailureIsLogged) {
    LogCapture log;
    const json::value parsed = parse_evaluation_context_json_string("{", {});
    EXPECT_TRUE(parsed.is_string());
    EXPECT_EQ(log.count("parsing QuillmateLangEvaluationContext from JSON failed with error"), 1u);
}

}  // namespace
}  // namespace quillmate
