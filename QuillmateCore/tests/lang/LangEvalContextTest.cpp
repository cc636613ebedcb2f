// Evaluation contexts and their variables: a fresh context, scopes,
// placeholders and clipboards, what is stored after an evaluation, and the
// date settings (reference moment, zone, language).
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include "LangEvalTestSupport.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

void put_variable(QuillmateModel& model, std::string_view scope, std::string_view name,
                  std::string value) {
    QuillmateVariable variable;
    variable.uuid = generate_uuid();
    variable.scope = model.string_pool->insert(scope);
    variable.name = model.string_pool->insert(name);
    variable.value = std::move(value);
    model.variables.insert_or_assign(variable.uuid, variable);
}

const QuillmateUUID rule = uuid_from_string("0f0e0d0c-0b0a-4908-8706-050403020100");

TEST(LangEvalContext, FreshContext) {
    QuillmateModel model = empty_model();
    model.host_uuid = uuid_from_string("11111111-2222-4333-8444-555555555555");
    const std::string rule_text = boost::uuids::to_string(rule.get());
    put_variable(model, "expansion", "city", "Oslo");
    put_variable(model, "placeholders", "Name", "from a text without rule");
    put_variable(model, rule_text, "Agree", "1");
    put_variable(model, "0F0E0D0C-0B0A-4908-8706-050403020100", "Upper", "x");
    put_variable(model, "aaaaaaaa-0b0a-4908-8706-050403020100", "Other", "x");
    put_variable(model, "predefined", "timeZone", "Asia/Tokyo");

    const TimeStamp now = utc(2024, 2, 29, 12, 34, 56) + std::chrono::microseconds(789'123);
    const auto clock = fixed_clock(now, "Europe/Berlin");
    auto context = make_evaluation_context(model, rule, "com.example.app", clock);
    const auto other = make_evaluation_context(model, QuillmateUUID{}, "", clock);

    EXPECT_NE(context.uuid, other.uuid);
    EXPECT_EQ(context.timestamp, utc(2024, 2, 29, 12, 34, 56) + std::chrono::milliseconds(789));
    EXPECT_EQ(context.timestamp, other.timestamp);
    EXPECT_EQ(context.reference_date_time, utc(2024, 2, 29, 12, 34, 56));
    EXPECT_EQ(context.reference_time_zone.name(), "Europe/Berlin");
    EXPECT_EQ(context.host_uuid, model.host_uuid);
    EXPECT_EQ(context.rule_uuid, rule);
    EXPECT_EQ(context.application_id, "com.example.app");
    EXPECT_TRUE(context.input_pending);
    EXPECT_FALSE(context.preview);

    const auto& initial = context.initial_variables;
    EXPECT_EQ(initial.at({"expansion", "city"}), "Oslo");
    // Only the answers stored for this rule come back as its placeholders.
    EXPECT_EQ(initial.at({"placeholders", "Agree"}), "1");
    EXPECT_EQ(initial.at({"placeholders", "Name"}), "from a text without rule");
    EXPECT_FALSE(initial.contains({"placeholders", "Upper"}));
    EXPECT_FALSE(initial.contains({"placeholders", "Other"}));
    EXPECT_FALSE(initial.contains({rule_text, "Agree"}));
    // A stored value overwrites the predefined empty one.
    EXPECT_EQ(initial.at({"predefined", "timeZone"}), "Asia/Tokyo");
    EXPECT_EQ(initial.at({"predefined", "dayDelta"}), "");
    for (const std::string_view name : {"general", "find", "drag"})
        EXPECT_EQ(initial.at({"clipboard", name}), "") << name;
    EXPECT_EQ(initial.size(), 11u + 3u + 3u);

    EXPECT_FALSE(other.initial_variables.contains({"placeholders", "Agree"}));
    EXPECT_EQ(other.initial_variables.at({"placeholders", "Name"}), "from a text without rule");
}

TEST(LangEvalContext, DefaultAndMovedContexts) {
    QuillmateLangEvaluationContext context;
    EXPECT_TRUE(context.uuid.get().is_nil());
    EXPECT_EQ(context.reference_time_zone.name(), "UTC");
    EXPECT_FALSE(context.input_pending);
    EXPECT_FALSE(context.preview);

    auto fresh = fresh_context();
    fresh.unevaluated_positions.emplace_back(1, 2);
    fresh.nested_rule_stack.push_back(rule);
    const QuillmateUUID uuid = fresh.uuid;
    QuillmateLangEvaluationContext moved(std::move(fresh));
    EXPECT_EQ(moved.uuid, uuid);
    EXPECT_EQ(moved.unevaluated_positions.size(), 1u);
    EXPECT_EQ(moved.nested_rule_stack.size(), 1u);
    EXPECT_TRUE(fresh.unevaluated_positions.empty());
    EXPECT_TRUE(fresh.nested_rule_stack.empty());
    EXPECT_TRUE(fresh.initial_variables.empty());
}

TEST(LangEvalContext, ResultAppendKeepsItsOwnContext) {
    const QuillmateUUID a = generate_uuid();
    QuillmateLangEvaluationResult result{a, "x"};
    result.append({generate_uuid(), "y"}).append({QuillmateUUID{}, ""});
    EXPECT_EQ(result.text, "xy");
    EXPECT_EQ(result.context_uuid, a);
}

TEST(LangEvalContext, VariableScopes) {
    EXPECT_TRUE(is_predefined_variable_name("weeksDelta"));
    EXPECT_FALSE(is_predefined_variable_name("weekDelta"));
    EXPECT_FALSE(is_predefined_variable_name("daydelta"));

    auto context = fresh_context();
    upsert_variable_value(context, "dayDelta", "1");
    EXPECT_EQ(context.updated_variables.at({"predefined", "dayDelta"}), "1");

    QuillmateLangEvaluationContext bare;
    upsert_variable_value(bare, "dayDelta", "1");
    EXPECT_EQ(bare.updated_variables.at({"expansion", "dayDelta"}), "1");
    EXPECT_EQ(effective_variable_value(bare, "dayDelta"), "1");

    // Updated before initial, predefined before expansion.
    bare.initial_variables.insert_or_assign({"expansion", "v"}, "initial");
    EXPECT_EQ(effective_variable_value(bare, "v"), "initial");
    bare.updated_variables.insert_or_assign({"expansion", "v"}, "updated");
    EXPECT_EQ(effective_variable_value(bare, "v"), "updated");
    bare.initial_variables.insert_or_assign({"predefined", "v"}, "predefined");
    EXPECT_EQ(effective_variable_value(bare, "v"), "predefined");
    EXPECT_EQ(effective_variable_value(bare, "unknown"), "");

    register_variable(bare, "w");
    register_variable(bare, "v");  // known already
    EXPECT_EQ(bare.initial_variables.at({"expansion", "w"}), "");
    EXPECT_FALSE(bare.initial_variables.contains({"expansion", "v"}) &&
                 bare.initial_variables.at({"expansion", "v"}) != "initial");

    register_placeholder(bare, "P");
    EXPECT_TRUE(bare.initial_variables.contains({"placeholders", "P"}));
    EXPECT_FALSE(effective_placeholder_value(bare, "P").has_value());
    bare.updated_variables.insert_or_assign({"placeholders", "P"}, "");
    EXPECT_EQ(effective_placeholder_value(bare, "P"), "");
    EXPECT_FALSE(effective_clipboard_value(context, "general").has_value());
}

TEST(LangEvalContext, VariablesToStore) {
    QuillmateLangEvaluationContext context;
    context.updated_variables = {{{"placeholders", "Name"}, "Ann"},
                                 {{"expansion", "x"}, "1"},
                                 {{"predefined", "dayDelta"}, "2"}};
    EXPECT_EQ(updated_variables_for_persistence(context), context.updated_variables);

    context.rule_uuid = rule;
    const auto stored = updated_variables_for_persistence(context);
    const QuillmateLangVariables expected = {
        {{"0f0e0d0c-0b0a-4908-8706-050403020100", "Name"}, "Ann"},
        {{"expansion", "x"}, "1"},
        {{"predefined", "dayDelta"}, "2"}};
    EXPECT_EQ(stored, expected);
}

// ---- date settings ------------------------------------------------------------------

struct MomentCase {
    std::initializer_list<std::pair<std::string_view, std::string_view>> settings;
    TimeStamp expected;
};

// Reference: Thursday 2024-02-29 12:34:56 UTC, in UTC.
TEST(LangEvalContext, EffectiveReferenceMoment) {
    static const std::string huge_text = "1" + std::string(300, '0');
    const std::string_view huge = huge_text;
    const MomentCase cases[] = {
        {{}, utc(2024, 2, 29, 12, 34, 56)},
        {{{"dayDelta", "1.5"}}, utc(2024, 3, 2, 0, 34, 56)},
        {{{"dayDelta", "+2"}}, utc(2024, 3, 2, 12, 34, 56)},
        {{{"dayDelta", "2 days"}}, utc(2024, 2, 29, 12, 34, 56)},
        {{{"secondDelta", "0.7"}}, utc(2024, 2, 29, 12, 34, 56)},
        {{{"secondDelta", "-0.7"}}, utc(2024, 2, 29, 12, 34, 56)},
        {{{"hourDelta", "-13"}, {"minuteDelta", "30"}}, utc(2024, 2, 29, 0, 4, 56)},
        {{{"weeksDelta", "-1"}}, utc(2024, 2, 22, 12, 34, 56)},
        // Months and years are calendar steps: the same day of the month,
        // or the month's last day when it has no such day.
        {{{"monthDelta", "1"}}, utc(2024, 3, 29, 12, 34, 56)},
        {{{"monthDelta", "-12"}}, utc(2023, 2, 28, 12, 34, 56)},
        {{{"yearDelta", "1"}}, utc(2025, 2, 28, 12, 34, 56)},
        {{{"yearDelta", "4"}}, utc(2028, 2, 29, 12, 34, 56)},
        {{{"yearDelta", "0.5"}}, utc(2024, 8, 29, 12, 34, 56)},
        {{{"refDate", "2024-01-31"}, {"monthDelta", "1"}}, utc(2024, 2, 29, 12, 34, 56)},
        {{{"refDate", "2023-01-31"}, {"monthDelta", "1"}}, utc(2023, 2, 28, 12, 34, 56)},
        {{{"refDate", "*-12-24"}}, utc(2024, 12, 24, 12, 34, 56)},
        {{{"refDate", "2024-13-40"}}, utc(2024, 12, 31, 12, 34, 56)},
        {{{"refDate", "2024-04-31"}}, utc(2024, 5, 1, 12, 34, 56)},
        {{{"refDate", "24.12.2024"}}, utc(2024, 2, 29, 12, 34, 56)},
        {{{"refTime", "24:00"}}, utc(2024, 3, 1, 0, 0, 56)},
        {{{"refTime", "08:30"}}, utc(2024, 2, 29, 8, 30, 56)},
        {{{"refTime", "*:*:00"}}, utc(2024, 2, 29, 12, 34, 0)},
        // Offsets too large for any moment are ignored.
        {{{"dayDelta", huge}}, utc(2024, 2, 29, 12, 34, 56)},
        {{{"yearDelta", "1000000"}, {"dayDelta", "1"}}, utc(2024, 3, 1, 12, 34, 56)},
    };
    for (const auto& c : cases) {
        auto context = fresh_context();
        std::string trace;
        for (const auto& [name, value] : c.settings) {
            upsert_variable_value(context, name, std::string(value));
            trace += std::string(name) + "=" + std::string(value).substr(0, 12) + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(effective_reference_date_time(context), c.expected);
    }
}

// One day later is the same time of day, also across a change of daylight
// saving time; the reference fields are read in the effective zone.
TEST(LangEvalContext, DateStepsAndReferenceFieldsFollowTheEffectiveZone) {
    auto context = fresh_context(utc(2024, 3, 30, 11, 0, 0), "Europe/Berlin");  // 12:00 CET
    upsert_variable_value(context, "dayDelta", "1");
    EXPECT_EQ(effective_reference_date_time(context), utc(2024, 3, 31, 10, 0, 0));  // 12:00 CEST
    upsert_variable_value(context, "dayDelta", "");
    upsert_variable_value(context, "hourDelta", "24");
    EXPECT_EQ(effective_reference_date_time(context), utc(2024, 3, 31, 11, 0, 0));

    // One year after 20:00 on 1 January in New York is 20:00 on 1 January.
    auto evening = fresh_context(utc(2024, 1, 2, 1, 0, 0), "America/New_York");
    upsert_variable_value(evening, "yearDelta", "1");
    EXPECT_EQ(effective_reference_date_time(evening), utc(2025, 1, 2, 1, 0, 0));

    auto tokyo = fresh_context(utc(2024, 2, 29, 12, 0, 0), "UTC");
    upsert_variable_value(tokyo, "timeZone", "Asia/Tokyo");
    upsert_variable_value(tokyo, "refTime", "08:30");
    EXPECT_EQ(effective_reference_date_time(tokyo), utc(2024, 2, 28, 23, 30, 0));
}

TEST(LangEvalContext, EffectiveZoneAndLanguage) {
    auto context = fresh_context(utc(2024, 2, 29), "America/New_York");
    EXPECT_EQ(effective_time_zone(context).name(), "America/New_York");
    upsert_variable_value(context, "timeZone", " \tEurope/Berlin\n");
    EXPECT_EQ(effective_time_zone(context).name(), "Europe/Berlin");
    upsert_variable_value(context, "timeZone", "America/S\u00e3o_Paulo");
    EXPECT_EQ(effective_time_zone(context).name(), "America/Sao_Paulo");
    {
        LogCapture log;
        upsert_variable_value(context, "timeZone", "Nowhere/At_All");
        EXPECT_EQ(effective_time_zone(context).name(), local_time_zone().name());
        EXPECT_EQ(log.count("using default time zone"), 1u);
    }

    context.date_language = icu::Locale("de");
    EXPECT_STREQ(effective_date_language(context).getLanguage(), "de");
    upsert_variable_value(context, "dateLanguage", "f");
    EXPECT_STREQ(effective_date_language(context).getLanguage(), "de");
    upsert_variable_value(context, "dateLanguage", "  ");
    EXPECT_STREQ(effective_date_language(context).getLanguage(), "de");
    upsert_variable_value(context, "dateLanguage", " fr ");
    EXPECT_STREQ(effective_date_language(context).getLanguage(), "fr");
}

}  // namespace
}  // namespace quillmate
