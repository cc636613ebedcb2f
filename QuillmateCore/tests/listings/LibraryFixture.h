#pragma once
// A small library saved into a freshly initialised core: sets described by
// name, options and rules, written as one model document. Shared by the
// listing and command tests.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "../context/ContextTestSupport.h"
#include "context/QuillmateContextSave.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate::test {

struct FixtureRule {
    std::string abbreviation;
    std::string expansion;
    double rank = 1.0;
    bool deleted = false;
    std::string expansion_type = "text/plain";
    // Set: the expansion is Base64 of the content.
    bool base64 = false;
};

struct FixtureSet {
    std::string uuid;
    std::string name;
    double rank = 1.0;
    bool local = false;
    bool deleted = false;
    std::vector<FixtureRule> rules;
};

// "6a6b6c6d-0000-4000-8000-<prefix><n>" with n padded to 12 - |prefix|.
inline std::string fixture_uuid(char kind, int n) {
    return fmt::format("6a6b6c6d-0000-4000-8000-{}{:011d}", kind, n);
}

inline std::string model_document(const std::vector<FixtureSet>& sets,
                                  const std::string& host_uuid) {
    std::string json = fmt::format(
        R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[)", host_uuid);
    int rule_number = 0;
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const FixtureSet& set = sets[s];
        json += fmt::format(
            R"({}{{"uuid":"{}","name":"{}","timestamp":"2025-01-01T00:00:00.000Z","rank":{},)"
            R"("deleted":{},"options":[{}],"rule_type":"abbreviation_rules",)"
            R"("purpose":"shortcut_expansion","rules":[)",
            s == 0 ? "" : ",", set.uuid, set.name, set.rank, set.deleted,
            set.local ? R"("local")" : "");
        for (std::size_t r = 0; r < set.rules.size(); ++r) {
            const FixtureRule& rule = set.rules[r];
            json += fmt::format(
                R"({}{{"uuid":"{}","timestamp":"2025-01-01T00:00:00.000Z","rank":{},)"
                R"("abbreviation":"{}","abbreviation_type":"text/plain","expansion_type":"{}",)"
                R"("deleted":{},"expansion_encoding":"{}","expansion":"{}"}})",
                r == 0 ? "" : ",", fixture_uuid('1', ++rule_number), rule.rank, rule.abbreviation,
                rule.expansion_type, rule.deleted, rule.base64 ? "base64" : "binary",
                rule.expansion);
        }
        json += "]}";
    }
    return json + "]}";
}

inline std::string text_of(const boost::json::value& value) {
    return value.is_string() ? std::string(value.get_string()) : boost::json::serialize(value);
}

class LibraryTest : public ContextTest {
  protected:
    void save_library(const std::vector<FixtureSet>& sets) {
        init();
        const std::string answer =
            save_model(model_document(sets, uuid_to_string(context().host_uuid)), false);
        ASSERT_TRUE(answer.starts_with("{")) << answer;
    }

    static boost::json::value parse(const std::string& text) {
        boost::system::error_code ec;
        boost::json::value value = boost::json::parse(text, ec);
        EXPECT_FALSE(ec) << text;
        return value;
    }

    // The abbreviations of a rule page, in order.
    static std::vector<std::string> abbreviations(const std::string& page) {
        std::vector<std::string> result;
        const boost::json::value value = parse(page);
        if (!value.is_array())
            return result;
        for (const auto& rule : value.as_array())
            result.emplace_back(rule.at("abbreviation").as_string());
        return result;
    }

    static std::vector<std::string> set_names(const boost::json::value& sets) {
        std::vector<std::string> result;
        for (const auto& set : sets.as_array())
            result.emplace_back(set.at("name").as_string());
        return result;
    }

    // Adds a synced directory of `kind` carrying `set_uuids` to the context.
    QuillmateUUID add_synced_directory(QuillmateDirectoryKind kind, std::string label,
                                       const std::vector<std::string>& set_uuids) {
        QuillmateDirectory directory;
        directory.uuid = generate_uuid();
        directory.label = std::move(label);
        directory.synced_dir = "/synced/" + directory.label;
        directory.kind = kind;
        directory.synced_dir_mode = QuillmateDirectoryOption::r;
        for (const std::string& uuid : set_uuids)
            directory.sets.insert(uuid_from_string(uuid));
        const QuillmateUUID uuid = directory.uuid;
        context().synced_directories.emplace(uuid, std::move(directory));
        return uuid;
    }
};

}  // namespace quillmate::test
