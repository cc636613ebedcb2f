#include "db/QuillmateDBBlobsWrite.h"

#include <array>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/sort/block_indirect_sort/block_indirect_sort.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRowWriter.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/QuillmateLog.h"
#include "support/Scrambler.h"

namespace quillmate {

namespace {

constexpr std::string_view blobs_insert_sql =
    "INSERT OR IGNORE INTO expansion_blobs(sha,timestamp,size,data) VALUES (?1,?2,?3,?4);";
constexpr std::string_view blobs_replace_sql =
    "INSERT OR REPLACE INTO expansion_blobs(sha,timestamp,size,data) VALUES (?1,?2,?3,?4);";

std::string_view set_name_of(const QuillmateModel& model, const QuillmateRule& rule) {
    const auto found = model.sets.find(rule.set_uuid());
    return found != model.sets.end() ? found->second.name : std::string_view{"<unknown set>"};
}

void sort_digests(QuillmateVector<Digest>& shas) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    boost::sort::block_indirect_sort(shas.begin(), shas.end(), threads);
}

// Where the digests of one database folder go: the index of its file among
// the attached sources or, past the attachment limit, among the overflow
// files. No value for a folder without a usable database file.
struct copy_slot {
    bool overflow = false;
    std::size_t index = 0;
};

copy_slot plan_source(internal::expansion_blobs_insert& plan, const std::filesystem::path& file,
                      std::size_t max_sources) {
    for (std::size_t i = 0; i < plan.source_paths.size(); ++i) {
        if (plan.source_paths[i] == file) {
            return copy_slot{false, i};
        }
    }
    for (std::size_t i = 0; i < plan.overflow_paths.size(); ++i) {
        if (plan.overflow_paths[i] == file) {
            return copy_slot{true, i};
        }
    }
    if (plan.source_paths.size() < max_sources) {
        plan.source_paths.push_back(file);
        plan.source_shas.emplace_back();
        return copy_slot{false, plan.source_paths.size() - 1};
    }
    plan.overflow_paths.push_back(file);
    plan.overflow_shas.emplace_back();
    return copy_slot{true, plan.overflow_paths.size() - 1};
}

}  // namespace

db_handle save_blob_data_to_database(db_handle db, const Digest& sha, TimeStamp timestamp,
                                     std::size_t size, std::string_view data) {
    if (!db) {
        QM_LOG_ERROR("blob with sha {} cannot be saved without a connection", sha_to_string(sha));
        return empty_handle();
    }
    const int limit = internal::get_database_blob_size_limit(db);
    if (data.size() > static_cast<std::size_t>(std::max(limit, 0))) {
        QM_LOG_ERROR("blob with sha {}, size {} too big", sha_to_string(sha), data.size());
        return empty_handle();
    }
    const internal::expansion_blob_row row{sha, timestamp, size, data};
    const std::array inserts{internal::make_expansion_blobs_bound_insert(
        std::span<const internal::expansion_blob_row>{&row, 1})};
    return internal::run_transaction(std::move(db), {}, {}, inserts);
}

namespace internal {

expansion_blobs_insert make_expansion_blobs_insert(const QuillmateModel& model,
                                                   QuillmateSHASet& stored,
                                                   std::size_t max_sources) {
    expansion_blobs_insert plan;
    if (model.rules.empty()) {
        return plan;
    }
    plan.timestamp = current_time_stamp();
    // Each database folder is looked at on disk once per save.
    boost::unordered_flat_map<std::string_view, std::optional<copy_slot>> folder_slots;
    for (const auto& [uuid, rule] : model.rules) {
        if (rule.deleted) {
            continue;
        }
        const Digest& sha = rule.expansion_sha;
        if (stored.contains(sha)) {
            continue;
        }
        if (const auto found = model.expansions.find(sha); found != model.expansions.end()) {
            const std::string& frame = found->second.data;
            plan.rows.push_back(
                expansion_blob_row{sha, plan.timestamp, expanded_size(frame), frame});
            stored.insert(sha);
            continue;
        }
        const std::string_view folder = rule.extras.database_dir();
        auto cached = folder_slots.find(folder);
        if (cached == folder_slots.end()) {
            std::optional<copy_slot> slot;
            if (!folder.empty()) {
                const std::filesystem::path file = get_database_path(std::filesystem::path{folder});
                std::error_code error;
                if (std::filesystem::is_regular_file(std::filesystem::status(file, error))) {
                    slot = plan_source(plan, file, max_sources);
                }
            }
            cached = folder_slots.emplace(folder, slot).first;
        }
        if (!cached->second) {
            QM_LOG_ERROR(
                "QuillmateRule {} {} (abbreviation \"{}\", set \"{}\") expansion data could not be "
                "loaded",
                uuid_to_string(rule.uuid), to_utc_iso_time_stamp_str_millis(rule.timestamp),
                rule.abbreviation, set_name_of(model, rule));
            continue;
        }
        auto& lists = cached->second->overflow ? plan.overflow_shas : plan.source_shas;
        lists[cached->second->index].push_back(sha);
        stored.insert(sha);
    }
    for (auto& shas : plan.source_shas) {
        sort_digests(shas);
    }
    for (auto& shas : plan.overflow_shas) {
        sort_digests(shas);
    }
    return plan;
}

bool read_overflow_blobs(expansion_blobs_insert& plan) {
    for (std::size_t i = 0; i < plan.overflow_paths.size(); ++i) {
        const std::filesystem::path& file = plan.overflow_paths[i];
        QM_LOG_INFO("reading {} expansion blobs of {} beyond the attachment limit",
                    plan.overflow_shas[i].size(), file.string());
        const db_handle source = open_database(file.parent_path(), true);
        if (!source) {
            QM_LOG_WARN("database to copy expansion blobs from cannot be opened: {}",
                        file.string());
            continue;
        }
        const auto& shas = plan.overflow_shas[i];
        auto blobs =
            try_load_stored_blobs(source, std::span<const Digest>{shas.data(), shas.size()});
        if (!blobs) {
            QM_LOG_ERROR("{}, nothing saved", blobs.error().message);
            return false;
        }
        for (stored_blob& blob : *blobs) {
            const std::string& frame = plan.owned_frames.emplace_back(std::move(blob.data));
            plan.rows.push_back(expansion_blob_row{blob.sha, plan.timestamp, blob.size, frame});
        }
    }
    return true;
}

bound_insert make_expansion_blobs_bound_insert(std::span<const expansion_blob_row> rows,
                                               bool replace) {
    auto buffer = std::make_shared<std::string>();
    bound_insert insert;
    insert.sql = std::string{replace ? blobs_replace_sql : blobs_insert_sql};
    insert.row_count = rows.size();
    insert.bind_row = [rows, buffer](sqlite3_stmt* statement, unsigned long index) {
        const expansion_blob_row& row = rows[index];
        buffer->assign(row.data);
        scramble_bytes_inplace(std::span<char>{*buffer}, database_scramble_parameter);
        return bound_row{statement}
            .digest(row.sha)
            .time(row.timestamp)
            .integer(static_cast<std::int64_t>(row.size))
            .blob(*buffer)
            .code();
    };
    insert.describe_row = [rows](unsigned long index) {
        return fmt::format("blob sha {}, size {}", sha_to_string(rows[index].sha),
                           rows[index].data.size());
    };
    return insert;
}

QuillmateSHASet take_repairable_blobs(const db_handle& db, const QuillmateModel& model,
                                      QuillmateSHASet& stored) {
    QuillmateSHASet repairable;
    QuillmateVector<Digest> held;
    for (const auto& [sha, expansion] : model.expansions) {
        if (stored.contains(sha)) {
            held.push_back(sha);
        }
    }
    if (held.empty()) {
        return repairable;
    }
    auto blobs = try_load_stored_blobs(db, std::span<const Digest>{held.data(), held.size()});
    if (!blobs) {
        // The save itself reports a database that cannot be read.
        return repairable;
    }
    for (const stored_blob& blob : *blobs) {
        const std::string& frame = model.expansions.find(blob.sha)->second.data;
        if (blob.data == frame || verified_expansion_text(blob.data, blob.sha)) {
            continue;
        }
        if (!verified_expansion_text(frame, blob.sha)) {
            QM_LOG_ERROR("expansion blob {} is damaged in the database and in memory",
                         sha_to_string(blob.sha));
            continue;
        }
        QM_LOG_WARN("expansion blob {} is damaged in the database; the save replaces it",
                    sha_to_string(blob.sha));
        repairable.insert(blob.sha);
        stored.erase(blob.sha);
    }
    return repairable;
}

bound_insert make_expansion_blobs_copy_bound_insert(std::string_view alias,
                                                    std::span<const Digest> shas,
                                                    TimeStamp timestamp) {
    bound_insert insert;
    insert.sql = fmt::format(
        "INSERT OR IGNORE INTO expansion_blobs(sha,timestamp,size,data) SELECT "
        "sha,?2,size,data FROM {}.expansion_blobs WHERE sha = ?1;",
        alias);
    insert.row_count = shas.size();
    insert.bind_row = [shas, timestamp](sqlite3_stmt* statement, unsigned long index) {
        return bound_row{statement}.digest(shas[index]).time(timestamp).code();
    };
    insert.describe_row = [shas](unsigned long index) {
        return fmt::format("copy of blob sha {}", sha_to_string(shas[index]));
    };
    return insert;
}

}  // namespace internal

}  // namespace quillmate
