#pragma once
// Builders and readers shared by the search tests: small models held in
// memory (the database tests' record builders), hosts and variables, and a
// quick search run end to end and read back as parsed JSON.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <string>
#include <string_view>

#include "../db/QuillmateDBTestRecords.h"
#include "search/QuillmateSearch.h"

namespace quillmate::test {

inline QuillmateHost& add_host(QuillmateModel& model, std::string_view name,
                               std::string_view user_name, std::string_view user_id) {
    QuillmateHost host;
    host.uuid = generate_uuid();
    host.timestamp = test_time();
    host.base_timestamp = host.timestamp;
    host.name = pooled(model, name);
    host.user_name = pooled(model, user_name);
    host.user_id = pooled(model, user_id);
    return model.hosts.emplace(host.uuid, host).first->second;
}

inline QuillmateVariable& add_variable(QuillmateModel& model, std::string_view name,
                                       std::string_view value) {
    QuillmateVariable variable;
    variable.uuid = generate_uuid();
    variable.timestamp = test_time();
    variable.base_timestamp = variable.timestamp;
    variable.host_uuid = model.host_uuid;
    variable.scope = pooled(model, "expansion");
    variable.name = pooled(model, name);
    variable.value = std::string{value};
    return model.variables.emplace(variable.uuid, variable).first->second;
}

inline std::string uuid_text(const QuillmateUUID& uuid) {
    return boost::uuids::to_string(uuid.get());
}

// {"kind":"quick","options":[<flags>]} with the flags quoted.
inline std::string quick_options(std::initializer_list<std::string_view> flags = {}) {
    std::string text = R"({"kind":"quick","options":[)";
    bool first = true;
    for (const std::string_view flag : flags) {
        text += first ? "\"" : ",\"";
        text += flag;
        text += "\"";
        first = false;
    }
    return text + "]}";
}

// Runs a quick search and returns its hits as JSON objects.
inline boost::json::array quick_search(const QuillmateModel& model, std::string_view text,
                                       std::initializer_list<std::string_view> flags = {}) {
    const auto uuid = create_search_context(model, text, quick_options(flags));
    EXPECT_TRUE(uuid.has_value()) << (uuid ? "" : uuid.error().message);
    if (!uuid) {
        return {};
    }
    return boost::json::parse(get_search_result(uuid_text(*uuid), "")).as_array();
}

// The "title" of every hit, in order.
inline std::vector<std::string> titles(const boost::json::array& hits) {
    std::vector<std::string> result;
    for (const auto& hit : hits) {
        result.emplace_back(hit.at("title").as_string().c_str());
    }
    return result;
}

}  // namespace quillmate::test
