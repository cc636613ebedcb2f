#include "model/QuillmateModelVariables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuillmateModelTestSupport.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

QuillmateVariable& put_variable(QuillmateModel& model, unsigned char byte, std::string_view scope,
                                std::string_view name, std::string value, std::int64_t time = 10) {
    QuillmateVariable variable;
    variable.uuid = uuid_of(byte);
    variable.timestamp = variable.base_timestamp = at(time);
    variable.host_uuid = uuid_of(0x77);
    variable.scope = model.string_pool->insert(scope);
    variable.name = model.string_pool->insert(name);
    variable.value = std::move(value);
    return model.variables.insert_or_assign(variable.uuid, variable).first->second;
}

TEST(ModelVariables, GetIncludesEveryRecord) {
    QuillmateModel model = new_model();
    EXPECT_TRUE(get_persistent_variables(model).empty());
    put_variable(model, 1, "placeholders", "a", "1").deleted = true;
    put_variable(model, 2, "placeholders", "b", "2").enabled = false;
    put_variable(model, 3, "expansion", "a", "3").access_option = QuillmateAccessOption::local;
    const auto variables = get_persistent_variables(model);
    ASSERT_EQ(variables.size(), 3u);
    EXPECT_EQ(variables.at({"placeholders", "a"}), "1");
    EXPECT_EQ(variables.at({"placeholders", "b"}), "2");
    EXPECT_EQ(variables.at({"expansion", "a"}), "3");
}

TEST(ModelVariables, UpsertUpdatesMatchingRecords) {
    QuillmateModel model = new_model();
    QuillmateVariable& changed = put_variable(model, 1, "placeholders", "name", "old", 10);
    changed.access_option = QuillmateAccessOption::synced;
    changed.enabled = false;
    put_variable(model, 2, "placeholders", "name", "old too", 12);  // same identity
    put_variable(model, 3, "placeholders", "same", "kept", 10);
    put_variable(model, 4, "predefined", "date", "old date", 10);
    put_variable(model, 5, "expansion", "untouched", "x", 10);

    const QuillmateUUID host = uuid_of(0x99);
    const QuillmatePersistentVariables update{{{"placeholders", "name"}, "new"},
                                              {{"placeholders", "same"}, "kept"},
                                              {{"predefined", "date"}, "today"}};
    upsert_persistent_variables(model, update, at(50), host);

    ASSERT_EQ(model.variables.size(), 5u);  // nothing new
    struct Case {
        unsigned char byte;
        std::string value;
        std::int64_t timestamp, base_timestamp;
    };
    for (const auto& c : std::vector<Case>{{1, "new", 50, 10},
                                           {2, "new", 50, 12},
                                           {3, "kept", 50, 10},  // equal values too
                                           {4, "today", 50, 10}}) {
        SCOPED_TRACE(int{c.byte});
        const QuillmateVariable& variable = model.variables.at(uuid_of(c.byte));
        EXPECT_EQ(variable.value, c.value);
        EXPECT_EQ(variable.timestamp, at(c.timestamp));
        EXPECT_EQ(variable.base_timestamp, at(c.base_timestamp));
        EXPECT_EQ(variable.host_uuid, host);
    }
    const QuillmateVariable& first = model.variables.at(uuid_of(1));
    EXPECT_EQ(first.access_option, QuillmateAccessOption::synced);
    EXPECT_FALSE(first.enabled);
    EXPECT_FALSE(first.deleted);
    const QuillmateVariable& untouched = model.variables.at(uuid_of(5));
    EXPECT_EQ(untouched.timestamp, at(10));
    EXPECT_EQ(untouched.host_uuid, uuid_of(0x77));
}

TEST(ModelVariables, UpsertCreatesRecordsExceptForVolatileScopes) {
    QuillmateModel model = new_model();
    const TimeStamp model_time = model.timestamp;
    const QuillmateUUID host = uuid_of(0x99);
    upsert_persistent_variables(model, {}, at(50), host);
    EXPECT_TRUE(model.variables.empty());

    const QuillmatePersistentVariables update{{{"predefined", "date"}, "today"},
                                              {{"clipboard", "text"}, "copied"},
                                              {{"placeholders", "greeting"}, "hi"}};
    upsert_persistent_variables(model, update, at(50), host);
    ASSERT_EQ(model.variables.size(), 1u);
    const QuillmateVariable& created = model.variables.begin()->second;
    EXPECT_EQ(model.variables.begin()->first, created.uuid);
    EXPECT_EQ(created.uuid.get().version(), boost::uuids::uuid::version_random_number_based);
    EXPECT_EQ(created.scope, "placeholders");
    EXPECT_EQ(created.name, "greeting");
    EXPECT_EQ(created.value, "hi");
    EXPECT_EQ(created.timestamp, at(50));
    EXPECT_EQ(created.base_timestamp, at(50));
    EXPECT_EQ(created.host_uuid, host);
    EXPECT_EQ(created.access_option, QuillmateAccessOption::unset);
    EXPECT_TRUE(created.enabled);
    EXPECT_FALSE(created.deleted);
    EXPECT_EQ(model.timestamp, model_time);
    // The texts live in the model's pool.
    EXPECT_EQ(model.string_pool->strings.count(std::string{"greeting"}), 1u);
}

}  // namespace
}  // namespace quillmate
