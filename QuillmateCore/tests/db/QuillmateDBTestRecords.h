#pragma once
// Records and models for the tests of the database's record rows, blob
// store and model saves: small builders with fixed time stamps, and a few
// raw looks at a database file.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "DBTestSupport.h"
#include "db/QuillmateDBModel.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/Scrambler.h"
#include "support/Urls.h"

namespace quillmate::test {

// 2024-03-05T14:07:09.042Z, and time stamps a whole number of milliseconds
// after it.
inline TimeStamp test_time(long long millis_after = 0) {
    return from_epoch_millis(1709647629042LL + millis_after);
}

inline QuillmateModel new_model() {
    QuillmateModel model;
    model.string_pool = std::make_shared<string_pool>();
    model.host_uuid = generate_uuid();
    model.timestamp = test_time();
    return model;
}

inline std::string_view pooled(QuillmateModel& model, std::string_view text) {
    return model.string_pool->insert(text);
}

inline QuillmateSet& add_set(QuillmateModel& model, std::string_view name,
                             TimeStamp time = test_time()) {
    QuillmateSet set;
    set.uuid = generate_uuid();
    set.timestamp = time;
    set.base_timestamp = time;
    set.host_uuid = model.host_uuid;
    set.name = pooled(model, name);
    set.rule_type = SET_RULE_TYPE_ABBREVIATION_RULES;
    set.purpose = SET_PURPOSE_SHORTCUT_EXPANSION;
    set.applications.emplace("*", true);
    set.rank = 1.0;
    return model.sets.emplace(set.uuid, set).first->second;
}

// A rule of the set whose expansion data the model holds in memory.
inline QuillmateRule& add_rule(QuillmateModel& model, const QuillmateSet& set,
                               std::string_view abbreviation, std::string_view expansion,
                               TimeStamp time = test_time()) {
    QuillmateRule rule;
    rule.uuid = generate_uuid();
    rule.timestamp = time;
    rule.base_timestamp = time;
    rule.extras.set_placement(intern_rule_placement(std::nullopt, model.host_uuid, set.uuid));
    rule.abbreviation = std::string{abbreviation};
    rule.rank = 0;
    rule.expansion_type = QuillmateExpansionType::text_plain;
    rule.expansion_sha = internal::sha256(expansion);
    model.expansions.insert_or_assign(rule.expansion_sha,
                                      QuillmateExpansion{compress_string(expansion)});
    return model.rules.emplace(rule.uuid, std::move(rule)).first->second;
}

inline long long row_count(const db_handle& db, std::string_view table) {
    return query_integer(db, "SELECT count(*) FROM " + std::string{table} + ";");
}

// The stored bytes and sizes of every blob, ordered by digest: equal texts
// mean byte-identical blob stores (time stamps aside).
inline std::string blob_store_dump(const db_handle& db) {
    sqlite3_stmt* raw = nullptr;
    std::string dump;
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT hex(sha), size, hex(data) FROM expansion_blobs ORDER BY sha;",
                           -1, &raw, nullptr) != SQLITE_OK) {
        return "<prepare failed>";
    }
    while (sqlite3_step(raw) == SQLITE_ROW) {
        for (int column = 0; column < 3; ++column) {
            const auto* text = sqlite3_column_text(raw, column);
            dump += text != nullptr ? reinterpret_cast<const char*>(text) : "";
            dump += column < 2 ? "|" : "\n";
        }
    }
    sqlite3_finalize(raw);
    return dump;
}

// The update of an empty model from the folder's database.
inline QuillmateModel load_whole(
    const fs::path& dir,
    expansion_preload_option preload = expansion_preload_option::preload_1048576_bytes) {
    const db_handle db = open_database(dir, true);
    EXPECT_TRUE(db) << dir;
    auto loaded = load_model_update_from_database(db, new_model(), preload);
    EXPECT_TRUE(loaded.has_value()) << dir;
    return loaded ? std::move(*loaded) : QuillmateModel{};
}

}  // namespace quillmate::test
