#include "db/QuillmateDBModel.h"

#include <algorithm>
#include <array>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBBlobsWrite.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBOtherRows.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRowReader.h"
#include "db/QuillmateDBRowWriter.h"
#include "db/QuillmateDBRules.h"
#include "db/QuillmateDBSettings.h"
#include "db/QuillmateDBTransaction.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelMerge.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

// The six record tables, named as the record kinds, in the order of the
// metadata's table index.
constexpr std::array<std::string_view, 6> record_tables = [] {
    std::array<std::string_view, 6> names{};
    for_each_record_kind([&](auto kind) { names[std::to_underlying(kind.kind)] = kind.name; });
    return names;
}();

using metadata_list = QuillmateVector<QuillmateMetaData>;

metadata_list& metadata_of_table(QuillmateModelMetaData& metadata, std::size_t index) {
    metadata_list* found = &metadata.extensions;
    for_each_record_map(metadata, [&](metadata_list& versions, auto kind) {
        if (std::to_underlying(kind.kind) == index)
            found = &versions;
    });
    return *found;
}

template <typename Map>
std::string make_insert_statement(std::string_view head, const Map& records) {
    return internal::join_insert_tuples(
        head, records.begin(), records.end(),
        [](const auto& entry) { return internal::make_insert_sql_statement(entry.second); });
}

QuillmateSHASet stored_digests(const QuillmateModel& model, const db_handle& db) {
    if (model.rules.size() > max_sha_list_length) {
        return load_blob_shas_from_database(db);
    }
    std::vector<Digest> digests;
    digests.reserve(model.rules.size());
    for (const auto& [uuid, rule] : model.rules) {
        if (!rule.deleted) {
            digests.push_back(rule.expansion_sha);
        }
    }
    return load_blob_shas_from_database(db, digests);
}

db_handle save_model(const QuillmateModel& model, db_handle db) {
    const std::array<std::string, 5> texts = {
        make_insert_statement(internal::hosts_insert_head, model.hosts),
        make_insert_statement(internal::sets_insert_head, model.sets),
        make_insert_statement(internal::subscriptions_insert_head, model.subscriptions),
        make_insert_statement(internal::variables_insert_head, model.variables),
        make_insert_statement(internal::extensions_insert_head, model.extensions)};
    const std::array<std::string_view, 5> statements = {texts[0], texts[1], texts[2], texts[3],
                                                        texts[4]};

    QuillmateSHASet stored = stored_digests(model, db);
    const QuillmateSHASet repairable = internal::take_repairable_blobs(db, model, stored);
    const int attach_limit = internal::get_database_max_attach_count(db);
    internal::expansion_blobs_insert plan = internal::make_expansion_blobs_insert(
        model, stored, static_cast<std::size_t>(std::max(attach_limit, 0)));
    if (!internal::read_overflow_blobs(plan)) {
        return empty_handle();
    }
    // Good data from memory replaces the damaged rows it repairs.
    QuillmateVector<internal::expansion_blob_row> repairs;
    if (!repairable.empty()) {
        const auto kept = std::remove_if(plan.rows.begin(), plan.rows.end(),
                                         [&](const internal::expansion_blob_row& row) {
                                             if (!repairable.contains(row.sha)) {
                                                 return false;
                                             }
                                             repairs.push_back(row);
                                             return true;
                                         });
        plan.rows.erase(kept, plan.rows.end());
    }

    QuillmateVector<internal::bound_insert> inserts;
    inserts.reserve(plan.source_paths.size() + 3);
    inserts.push_back(internal::make_expansion_blobs_bound_insert(
        std::span<const internal::expansion_blob_row>{plan.rows.data(), plan.rows.size()}));
    if (!repairs.empty()) {
        inserts.push_back(internal::make_expansion_blobs_bound_insert(
            std::span<const internal::expansion_blob_row>{repairs.data(), repairs.size()}, true));
    }
    for (std::size_t i = 0; i < plan.source_paths.size(); ++i) {
        const auto& shas = plan.source_shas[i];
        inserts.push_back(internal::make_expansion_blobs_copy_bound_insert(
            internal::attached_database_alias(i), std::span<const Digest>{shas.data(), shas.size()},
            plan.timestamp));
    }
    inserts.push_back(internal::make_rules_bound_insert(model));

    const std::filesystem::path file = get_database_path(db);
    db = internal::run_transaction(
        std::move(db), statements,
        std::span<const std::filesystem::path>{plan.source_paths.data(), plan.source_paths.size()},
        std::span<const internal::bound_insert>{inserts.data(), inserts.size()});
    if (db) {
        // Sound data from memory replaced them: they read again.
        for (const internal::expansion_blob_row& row : repairs) {
            internal::forget_unreadable_value(file, row.sha);
        }
    }
    return db;
}

template <typename Map>
void append_written(metadata_list& list, const Map& records) {
    for (const auto& [uuid, record] : records) {
        const TimeStamp stored = from_epoch_millis(to_epoch_millis(record.timestamp));
        list.push_back(QuillmateMetaData{uuid, stored, stored});
    }
}

// The error of a read names the table and the file.
template <typename Record>
bool take_loaded(QuillmateResult<QuillmateVector<Record>>&& loaded,
                 QuillmateVector<Record>& records) {
    if (!loaded) {
        QM_LOG_ERROR("{}, the update is incomplete", loaded.error().message);
        return false;
    }
    records = std::move(*loaded);
    return true;
}

template <typename Map, typename Record>
void insert_loaded(Map& map, QuillmateVector<Record>& records) {
    map.reserve(records.size());
    for (Record& record : records) {
        keep_newest(map, std::move(record));
    }
}

bool model_has_records(const QuillmateModel& model) {
    bool any = false;
    for_each_record_map(model, [&](const auto& map, auto) { any = any || !map.empty(); });
    return any;
}

}  // namespace

db_handle save_model_to_database(const QuillmateModel& model, db_handle db) {
    if (!db) {
        QM_LOG_ERROR("save_model_to_database without a connection");
        return empty_handle();
    }
    const std::string file = get_database_path(db).string();
    try {
        return save_model(model, std::move(db));
    } catch (const std::exception& error) {
        // Raised while the statements or the blob plan were built (memory,
        // threads of the digest sort): nothing has been written.
        QM_LOG_ERROR("{} saving the model failed with error: {}", file, error.what());
        return empty_handle();
    }
}

db_handle save_model_update_to_database(const QuillmateModel& model, db_handle db,
                                        QuillmateModelMetaData& metadata) {
    if (!db) {
        QM_LOG_ERROR("save_model_update_to_database without a connection");
        return empty_handle();
    }
    const QuillmateModel difference =
        internal::model_difference_meta_at_precision(model, metadata, std::chrono::milliseconds{1});
    if (model_empty(difference)) {
        return db;
    }
    db = save_model_to_database(difference, std::move(db));
    if (db) {
        for_each_record_map(metadata, [&](auto& versions, auto kind) {
            append_written(versions, difference.*kind.model_member);
        });
    }
    return db;
}

db_handle save_model_update_to_database(const QuillmateModel& model, db_handle db) {
    if (!db) {
        QM_LOG_ERROR("save_model_update_to_database without a connection");
        return empty_handle();
    }
    auto metadata = internal::try_load_model_metadata(db, model, true);
    if (!metadata) {
        // Without knowing what the file holds, a save could only guess.
        QM_LOG_ERROR("{}, nothing saved", metadata.error().message);
        return empty_handle();
    }
    return save_model_update_to_database(model, std::move(db), *metadata);
}

QuillmateModelMetaData stored_versions_of_loaded(const QuillmateModel& loaded) {
    QuillmateModelMetaData metadata;
    for_each_record_map(metadata, [&](auto& versions, auto kind) {
        const auto& records = loaded.*kind.model_member;
        versions.reserve(records.size());
        append_written(versions, records);
    });
    return metadata;
}

QuillmateModelMetaData load_model_metadata(const db_handle& db, const QuillmateModel& model,
                                           bool current_versions_only) {
    auto metadata = internal::try_load_model_metadata(db, model, current_versions_only);
    return metadata ? std::move(*metadata) : QuillmateModelMetaData{};
}

std::optional<QuillmateModel> load_model_update_from_database(
    const db_handle& db, const QuillmateModel& model, expansion_preload_option preload,
    std::optional<QuillmateModelMetaData>& metadata) {
    metadata.reset();
    if (!db) {
        QM_LOG_ERROR("load_model_update_from_database without a connection");
        return std::nullopt;
    }
    std::shared_ptr<string_pool> pool = model.string_pool;

    QuillmateModelMetaData stored;
    if (model_has_records(model)) {
        auto read = internal::try_load_model_metadata(db, model, true);
        if (!read) {
            QM_LOG_ERROR("{}, the update is incomplete", read.error().message);
            return std::nullopt;
        }
        stored = std::move(*read);
        metadata = stored;
    }

    QuillmateVector<QuillmateHost> hosts;
    QuillmateVector<QuillmateSet> sets;
    QuillmateVector<QuillmateRule> rules;
    QuillmateVector<QuillmateSetSubscription> subscriptions;
    QuillmateVector<QuillmateVariable> variables;
    QuillmateVector<QuillmateDataExtension> extensions;
    const bool loaded =
        take_loaded(
            internal::try_load_hosts_from_database(db, model, *pool, std::move(stored.hosts)),
            hosts) &&
        take_loaded(internal::try_load_sets_from_database(db, model, *pool, std::move(stored.sets)),
                    sets) &&
        take_loaded(
            internal::try_load_rules_from_database(db, model, *pool, std::move(stored.rules)),
            rules) &&
        take_loaded(internal::try_load_subscriptions_from_database(db, model, *pool,
                                                                   std::move(stored.subscriptions)),
                    subscriptions) &&
        take_loaded(internal::try_load_variables_from_database(db, model, *pool,
                                                               std::move(stored.variables)),
                    variables) &&
        take_loaded(internal::try_load_extensions_from_database(db, model, *pool,
                                                                std::move(stored.extensions)),
                    extensions);
    if (!loaded) {
        metadata.reset();
        return std::nullopt;
    }
    auto expansions =
        internal::try_load_expansion_data_from_database(db, model, rules, sets, preload);
    if (!expansions) {
        QM_LOG_ERROR("{}, the update is incomplete", expansions.error().message);
        metadata.reset();
        return std::nullopt;
    }
    auto stats = internal::try_load_stats_from_database(db);
    if (!stats) {
        QM_LOG_ERROR("{}, the update is incomplete", stats.error().message);
        metadata.reset();
        return std::nullopt;
    }

    QuillmateModel update;
    update.string_pool = std::move(pool);
    update.host_uuid = model.host_uuid;
    update.timestamp = current_time_stamp();
    insert_loaded(update.hosts, hosts);
    insert_loaded(update.sets, sets);
    insert_loaded(update.rules, rules);
    insert_loaded(update.subscriptions, subscriptions);
    insert_loaded(update.variables, variables);
    insert_loaded(update.extensions, extensions);
    update.expansion_stats = std::move(*stats);
    update.expansions = std::move(*expansions);
    return update;
}

std::optional<QuillmateModel> load_model_update_from_database(const db_handle& db,
                                                              const QuillmateModel& model,
                                                              expansion_preload_option preload) {
    std::optional<QuillmateModelMetaData> metadata;
    return load_model_update_from_database(db, model, preload, metadata);
}

namespace internal {

QuillmateResult<QuillmateModelMetaData> try_load_model_metadata(const db_handle& db,
                                                                const QuillmateModel& model,
                                                                bool current_versions_only) {
    if (!db) {
        QM_LOG_ERROR("load_model_metadata without a connection");
        return std::unexpected(read_error(db, SQLITE_MISUSE, "the stored versions"));
    }
    const std::string_view select_format =
        current_versions_only ? "SELECT {} AS table_index, uuid, timestamp, timestamp AS "
                                "base_timestamp FROM {} GROUP BY uuid HAVING max(timestamp) = "
                                "timestamp"
                              : "SELECT {} AS table_index, uuid, timestamp, base_timestamp FROM {}";
    std::string sql;
    sql.reserve(1208);
    for (std::size_t index = 0; index < record_tables.size(); ++index) {
        if (index > 0) {
            sql.append("\nUNION ALL\n");
        }
        sql.append(fmt::format(fmt::runtime(select_format), index, record_tables[index]));
    }
    sql.push_back(';');

    QuillmateModelMetaData metadata;
    for_each_record_map(metadata, [&](auto& versions, auto kind) {
        versions.reserve((model.*kind.model_member).size());
    });
    const int code = try_load_rows(
        db, sql,
        [&metadata](sqlite3_stmt* statement) {
            const auto index = static_cast<unsigned>(sqlite3_column_int(statement, 0));
            if (index >= record_tables.size()) {
                return;
            }
            const TimeStamp timestamp = column_time_stamp(statement, 2, TimeStamp{});
            metadata_of_table(metadata, index)
                .push_back(QuillmateMetaData{column_uuid(statement, 1), timestamp,
                                             column_time_stamp(statement, 3, timestamp)});
        },
        [&metadata] {
            for (std::size_t index = 0; index < record_tables.size(); ++index) {
                metadata_of_table(metadata, index).clear();
            }
        });
    if (code != SQLITE_OK) {
        return std::unexpected(read_error(db, code, "the stored versions"));
    }
    return metadata;
}

}  // namespace internal

}  // namespace quillmate
