#include "db/QuillmateDBCleanup.h"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/QuillmateDBTransaction.h"

namespace quillmate {

namespace internal {

const std::string_view delete_outdated_expansion_blobs_sql =
    "DELETE FROM expansion_blobs\n"
    "WHERE sha NOT IN (SELECT expansion_sha FROM rules WHERE deleted == 0);";

}  // namespace internal

db_handle delete_all_outdated_entries(db_handle db) {
    constexpr std::array<std::string_view, 6> tables = {"sets",          "rules",     "hosts",
                                                        "subscriptions", "variables", "extensions"};
    std::vector<std::string> texts;
    texts.reserve(tables.size());
    for (const auto table : tables) {
        texts.push_back(fmt::format(
            "DELETE FROM {0}\n"
            "WHERE EXISTS( SELECT 1 FROM {0} t2 WHERE t2.uuid = {0}.uuid AND t2.timestamp > "
            "{0}.timestamp );",
            table));
    }
    const std::vector<std::string_view> statements(texts.begin(), texts.end());
    db = internal::run_transaction(std::move(db), statements);
    if (!db) {
        return db;
    }
    const std::array<std::string_view, 1> blob_statement = {
        internal::delete_outdated_expansion_blobs_sql};
    return internal::run_transaction(std::move(db), blob_statement);
}

}  // namespace quillmate
