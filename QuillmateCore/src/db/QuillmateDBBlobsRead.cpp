#include "db/QuillmateDBBlobsRead.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/QuillmateDBBlobsPastDamage.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRowReader.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelUUIDSet.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/QuillmateLog.h"
#include "support/Scrambler.h"

namespace quillmate {

namespace {

constexpr std::string_view sha_data_select_head = "\nSELECT sha, data FROM expansion_blobs\n";
constexpr std::string_view sha_select_head = "\nSELECT sha FROM expansion_blobs\n";
constexpr std::string_view metadata_select_head =
    "\nSELECT\nsha,\nLENGTH(data) as data_size,\ntimestamp, size\nFROM expansion_blobs\n";

std::string unscrambled(std::string_view stored) {
    std::string data{stored};
    scramble_bytes_inplace(std::span<char>{data}, internal::database_scramble_parameter);
    return data;
}

// Reads the data of `wanted` digests the request names into the map, past
// damaged pages (a value that cannot be read is left out; the check of the
// loaded data names it).
// The rows are taken into the map a batch at a time: digests are random, so
// each look-up in `wanted` and each insertion misses the cache, and in a
// short loop over a batch those misses overlap instead of each waiting on
// its own between two steps of the statement.
int read_expansion_rows(const db_handle& db, const internal::blob_rows_request& request,
                        const QuillmateSHASet& wanted,
                        QuillmateSHAMap<QuillmateExpansion>& expansions) {
    constexpr std::size_t batch_rows = 256;
    // The statement's bytes are gone at its next step: a row waiting in the
    // batch holds its own copy of them, also one not wanted, so a batch is
    // taken once its copies reach 1 MiB as well.
    constexpr std::size_t batch_bytes = std::size_t{1} << 20;
    std::vector<std::pair<Digest, std::string>> batch;
    batch.reserve(batch_rows);
    std::size_t held = 0;
    const auto take_batch = [&] {
        for (auto& [sha, data] : batch) {
            if (wanted.contains(sha)) {
                scramble_bytes_inplace(std::span<char>{data},
                                       internal::database_scramble_parameter);
                expansions.insert_or_assign(sha, QuillmateExpansion{std::move(data)});
            }
        }
        batch.clear();
        held = 0;
    };
    // A row handed twice (a trial repeated while the database was busy)
    // takes its place in the map again.
    const internal::blob_rows_outcome outcome = internal::read_blob_rows_past_damage(
        db, request,
        [&](sqlite3_stmt* statement, const Digest& sha) {
            held += batch.emplace_back(sha, internal::column_bytes(statement, 1)).second.size();
            if (batch.size() == batch_rows || held >= batch_bytes) {
                take_batch();
            }
        },
        [&](const Digest& sha) {
            take_batch();
            return expansions.contains(sha);
        });
    take_batch();
    if (outcome.code != SQLITE_OK) {
        expansions.clear();
    }
    return outcome.code;
}

QuillmateSHASet collect_live_rule_shas(const QuillmateModel& model) {
    QuillmateSHASet shas;
    shas.reserve(model.rules.size());
    for (const auto& [uuid, rule] : model.rules) {
        if (!rule_is_deleted(model, rule)) {
            shas.insert(rule.expansion_sha);
        }
    }
    return shas;
}

// Whether asking for `count` digests by one IN list is worth it. A list is
// parsed as SQL text and looked up digest by digest, which costs several
// times a plain scan of the table per row; once the list names a good share
// of the stored blobs, one scan filtered in memory gives the same result
// sooner. The table's size is estimated by its largest rowid (one seek); when
// even that cannot be read, the list is used.
bool use_sha_list(const db_handle& db, std::size_t count) {
    if (count > max_sha_list_length) {
        return false;
    }
    constexpr std::size_t list_share_divisor = 4;
    unsigned long rows = 0;
    const int code =
        sqlite3_exec(db.get(), "SELECT coalesce(max(rowid), 0) FROM expansion_blobs;",
                     internal::sqlite_to_integer_callback<unsigned long>, &rows, nullptr);
    return code != SQLITE_OK || count * list_share_divisor < rows;
}

// The digests a selection of `sha` returns; empty after a failed read.
QuillmateSHASet read_sha_set(const db_handle& db, std::string_view sql) {
    QuillmateSHASet shas;
    if (!db) {
        return shas;
    }
    internal::try_load_rows(
        db, sql,
        [&shas](sqlite3_stmt* statement) {
            if (const auto sha = internal::column_sha(statement, 0)) {
                shas.insert(*sha);
            }
        },
        [&shas] { shas.clear(); });
    return shas;
}

std::string rule_time_text(const QuillmateRule& rule) {
    return to_utc_iso_time_stamp_str_millis(rule.timestamp);
}

}  // namespace

std::optional<std::string> load_blob_data_from_database(const db_handle& db, const Digest& sha,
                                                        bool decompress) {
    if (!db) {
        return std::nullopt;
    }
    // Found unreadable before: known, not read again.
    if (internal::known_unreadable_value(get_database_path(db), sha)) {
        return std::nullopt;
    }
    std::string sql{sha_data_select_head};
    sql.append(" WHERE sha IS ");
    sql.append(internal::sqlite_to_blob_literal(sha));
    sql.push_back(';');
    auto rows = internal::load_records<std::string>(db, {}, sql, [](const db_record& r) {
        return internal::extract_blob_string(r, "data", true, false);
    });
    if (rows.empty()) {
        return std::nullopt;
    }
    auto text = verified_expansion_text(rows.front(), sha);
    if (!text) {
        QM_LOG_ERROR("{} expansion blob {}: {}", internal::database_file_text(db.get()),
                     sha_to_string(sha), text.error().message);
        internal::note_damaged_value(get_database_path(db), sha, text.error().message);
        return std::nullopt;
    }
    if (decompress) {
        return std::move(*text);
    }
    return std::move(rows.front());
}

QuillmateResult<std::string> verified_expansion_text(std::string_view frame, const Digest& sha) {
    std::string text = expand_string(frame);
    if (text.empty() && expanded_size(frame) != 0) {
        return make_error(QuillmateErrorCode::corrupt, "stored expansion data does not decompress");
    }
    if (internal::sha256(text) != sha) {
        return make_error(QuillmateErrorCode::corrupt,
                          "stored expansion data does not match its digest");
    }
    return text;
}

QuillmateResult<void> verify_expansion_frame(std::string_view frame, const Digest& sha) {
    // Most values are short: checked whole, they cost one allocation and the
    // thread's own digest context, where pieces would cost a context each.
    constexpr std::uint64_t checked_whole_up_to = std::uint64_t{1} << 20;
    if (expanded_size(frame) <= checked_whole_up_to) {
        auto text = verified_expansion_text(frame, sha);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return {};
    }
    internal::Sha256Pieces hasher;
    if (!expand_string_in_pieces(frame, [&hasher](std::string_view piece) { hasher.add(piece); })) {
        return make_error(QuillmateErrorCode::corrupt, "stored expansion data does not decompress");
    }
    if (hasher.finish() != sha) {
        return make_error(QuillmateErrorCode::corrupt,
                          "stored expansion data does not match its digest");
    }
    return {};
}

QuillmateSHAMap<QuillmateExpansion> load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateSHASet& shas,
    expansion_preload_option preload) {
    auto loaded = internal::try_load_expansion_data_from_database(db, model, shas, preload);
    return loaded ? std::move(*loaded) : QuillmateSHAMap<QuillmateExpansion>{};
}

QuillmateSHAMap<QuillmateExpansion> load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, expansion_preload_option preload) {
    QuillmateSHASet shas = collect_live_rule_shas(model);
    return load_expansion_data_from_database(db, model, shas, preload);
}

QuillmateSHAMap<QuillmateExpansion> load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, const QuillmateVector<QuillmateRule>& rules,
    const QuillmateVector<QuillmateSet>& sets, expansion_preload_option preload) {
    auto loaded = internal::try_load_expansion_data_from_database(db, model, rules, sets, preload);
    return loaded ? std::move(*loaded) : QuillmateSHAMap<QuillmateExpansion>{};
}

std::optional<std::string> load_expansion_data_from_database(const QuillmateRule& rule,
                                                             const QuillmateModel& model) {
    auto text = try_load_expansion_data_from_database(rule, model);
    return text ? std::optional<std::string>{std::move(*text)} : std::nullopt;
}

std::optional<std::string> load_compressed_expansion_data_from_database(
    const QuillmateRule& rule, const QuillmateModel& model) {
    auto frame = try_load_compressed_expansion_data_from_database(rule, model);
    return frame ? std::optional<std::string>{std::move(*frame)} : std::nullopt;
}

namespace {

constexpr std::string_view memory_origin = "memory";

// The rule's frame as stored, unchecked: from memory, else from its database.
QuillmateResult<std::string> read_rule_frame(const QuillmateRule& rule, const QuillmateModel& model,
                                             std::string& origin) {
    if (const auto found = model.expansions.find(rule.expansion_sha);
        found != model.expansions.end()) {
        origin = memory_origin;
        return found->second.data;
    }
    const std::string_view directory = rule.extras.database_dir();
    if (directory.empty()) {
        QM_LOG_WARN("QuillmateRule {} {} {} has no underlying database path",
                    uuid_to_string(rule.uuid), rule_time_text(rule), rule.abbreviation);
        return make_error(QuillmateErrorCode::not_found, "the rule has no underlying database");
    }
    // Found unreadable before: answered at once from that, neither read
    // nor logged again.
    if (auto known = internal::known_unreadable_value(
            get_database_path(std::filesystem::path{directory}), rule.expansion_sha)) {
        return make_error(
            QuillmateErrorCode::corrupt,
            fmt::format("the expansion of rule \"{}\" is damaged: {}", rule.abbreviation, *known));
    }
    const db_handle db = open_database(std::filesystem::path{directory}, true);
    if (!db) {
        QM_LOG_WARN("cannot open the underlying database {} for QuillmateRule {} {} {}", directory,
                    uuid_to_string(rule.uuid), rule_time_text(rule), rule.abbreviation);
        return make_error(QuillmateErrorCode::not_found,
                          fmt::format("cannot open the underlying database {}", directory));
    }
    origin = internal::database_file_text(db.get());
    std::string sql{sha_data_select_head};
    sql.append(" WHERE sha IS ");
    sql.append(internal::sqlite_to_blob_literal(rule.expansion_sha));
    sql.push_back(';');
    auto rows = internal::load_records<std::string>(db, {}, sql, [](const db_record& r) {
        return internal::extract_blob_string(r, "data", true, false);
    });
    if (rows.empty()) {
        return make_error(QuillmateErrorCode::not_found,
                          fmt::format("{} holds no expansion data for the rule", origin));
    }
    return std::move(rows.front());
}

// Checks the frame read for the rule; damage is logged with the rule, and a
// frame read from a file is remembered as damage of that file.
QuillmateResult<std::string> checked_rule_text(const QuillmateRule& rule, const std::string& frame,
                                               const std::string& origin) {
    auto text = verified_expansion_text(frame, rule.expansion_sha);
    if (!text) {
        if (origin != memory_origin) {
            internal::note_damaged_value(std::filesystem::path{origin}, rule.expansion_sha,
                                         text.error().message);
        }
        QM_LOG_ERROR("QuillmateRule {} {} {}: expansion {} unreadable ({}): {}",
                     uuid_to_string(rule.uuid), rule_time_text(rule), rule.abbreviation,
                     sha_to_string(rule.expansion_sha), origin, text.error().message);
        text.error().message = fmt::format("the expansion of rule \"{}\" is damaged: {}",
                                           rule.abbreviation, text.error().message);
    }
    return text;
}

}  // namespace

QuillmateResult<std::string> try_load_expansion_data_from_database(const QuillmateRule& rule,
                                                                   const QuillmateModel& model) {
    std::string origin;
    auto frame = read_rule_frame(rule, model, origin);
    if (!frame) {
        return std::unexpected(std::move(frame.error()));
    }
    return checked_rule_text(rule, *frame, origin);
}

QuillmateResult<std::string> try_load_compressed_expansion_data_from_database(
    const QuillmateRule& rule, const QuillmateModel& model) {
    std::string origin;
    auto frame = read_rule_frame(rule, model, origin);
    if (!frame) {
        return frame;
    }
    if (auto text = checked_rule_text(rule, *frame, origin); !text) {
        return std::unexpected(std::move(text.error()));
    }
    return frame;
}

QuillmateVector<QuillmateBlobMetaData> load_blob_metadata_from_database(
    const db_handle& db, std::span<const Digest> shas) {
    QuillmateVector<QuillmateBlobMetaData> list;
    if (!db) {
        return list;
    }
    std::string sql{metadata_select_head};
    if (!shas.empty()) {
        sql.append(internal::to_sha_list(shas));
    }
    sql.push_back(';');
    internal::try_load_rows(
        db, sql,
        [&list](sqlite3_stmt* statement) {
            QuillmateBlobMetaData metadata;
            metadata.sha = internal::column_sha(statement, 0).value_or(Digest{});
            metadata.data_size = std::max<sqlite3_int64>(sqlite3_column_int64(statement, 1), 0);
            metadata.timestamp = internal::column_time_stamp(statement, 2, TimeStamp{});
            metadata.size = std::max<sqlite3_int64>(sqlite3_column_int64(statement, 3), 0);
            list.push_back(metadata);
        },
        [&list] { list.clear(); });
    return list;
}

std::optional<QuillmateBlobMetaData> load_blob_metadata_from_database(const db_handle& db,
                                                                      const Digest& sha) {
    auto list = load_blob_metadata_from_database(db, std::span<const Digest>{&sha, 1});
    if (list.empty()) {
        return std::nullopt;
    }
    return list.front();
}

QuillmateSHASet load_blob_shas_from_database(const db_handle& db) {
    std::string sql{sha_select_head};
    sql.push_back(';');
    return read_sha_set(db, sql);
}

QuillmateSHASet load_blob_shas_from_database(const db_handle& db, std::span<const Digest> shas) {
    if (!db || shas.empty()) {
        return {};
    }
    if (!use_sha_list(db, shas.size())) {
        return load_blob_shas_from_database(db);
    }
    std::string sql{sha_select_head};
    sql.append(internal::to_sha_list(shas));
    sql.push_back(';');
    return read_sha_set(db, sql);
}

namespace internal {

QuillmateResult<QuillmateSHAMap<QuillmateExpansion>> try_load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateSHASet& shas,
    expansion_preload_option preload) {
    QuillmateSHAMap<QuillmateExpansion> expansions;
    if (!db) {
        return std::unexpected(read_error(db, SQLITE_MISUSE, "expansion_blobs"));
    }
    // A preload of nothing reads nothing ahead.
    if (preload == expansion_preload_option::preload_nothing) {
        shas.clear();
    }
    boost::unordered::erase_if(
        shas, [&model](const Digest& sha) { return model.expansions.contains(sha); });
    if (shas.empty()) {
        return expansions;
    }
    const std::string condition =
        fmt::format("LENGTH(data) <= {}", expansion_preload_option_to_size(preload));
    const blob_rows_request request{.columns = "data",
                                    .condition = condition,
                                    .wanted = &shas,
                                    .by_list = use_sha_list(db, shas.size())};
    expansions.reserve(shas.size());
    const int code = read_expansion_rows(db, request, shas, expansions);
    if (code != SQLITE_OK) {
        return std::unexpected(read_error(db, code, "expansion_blobs"));
    }
    return expansions;
}

QuillmateResult<QuillmateSHAMap<QuillmateExpansion>> try_load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, const QuillmateVector<QuillmateRule>& rules,
    const QuillmateVector<QuillmateSet>& sets, expansion_preload_option preload) {
    if (preload == expansion_preload_option::preload_nothing) {
        QuillmateSHASet none;
        return try_load_expansion_data_from_database(db, model, none, preload);
    }
    // Only the model's own rules need telling apart from the loaded ones.
    QuillmateUUIDSet loaded_rules;
    if (!model.rules.empty()) {
        loaded_rules.reserve(rules.size());
        for (const QuillmateRule& rule : rules) {
            loaded_rules.insert(rule.uuid);
        }
    }
    QuillmateUUIDSet deleted_sets;
    for (const auto& [uuid, set] : model.sets) {
        if (set.deleted) {
            deleted_sets.insert(uuid);
        }
    }
    for (const QuillmateSet& set : sets) {
        if (set.deleted) {
            deleted_sets.insert(set.uuid);
        } else {
            deleted_sets.erase(set.uuid);
        }
    }
    QuillmateSHASet shas;
    shas.reserve(model.rules.size() + rules.size());
    const auto take = [&](const QuillmateRule& rule) {
        if (!rule.deleted && !deleted_sets.contains(rule.set_uuid())) {
            shas.insert(rule.expansion_sha);
        }
    };
    for (const auto& [uuid, rule] : model.rules) {
        if (!loaded_rules.contains(uuid)) {
            take(rule);
        }
    }
    for (const QuillmateRule& rule : rules) {
        take(rule);
    }
    return try_load_expansion_data_from_database(db, model, shas, preload);
}

QuillmateResult<QuillmateVector<stored_blob>> try_load_stored_blobs(const db_handle& db,
                                                                    std::span<const Digest> shas) {
    QuillmateVector<stored_blob> blobs;
    for (std::size_t first = 0; first < shas.size(); first += max_sha_list_length) {
        if (this_check_stopped()) {
            return make_error(QuillmateErrorCode::cancelled, "the check was stopped before its end");
        }
        const auto chunk = shas.subspan(first, std::min(max_sha_list_length, shas.size() - first));
        std::string sql = "\nSELECT sha, size, data FROM expansion_blobs\n";
        sql.append(to_sha_list(chunk));
        sql.push_back(';');
        const std::size_t chunk_start = blobs.size();
        const int code = try_load_rows(
            db, sql,
            [&](sqlite3_stmt* statement) {
                const auto sha = internal::column_sha(statement, 0);
                if (!sha) {
                    return;
                }
                const sqlite3_int64 size = sqlite3_column_int64(statement, 1);
                blobs.push_back(
                    stored_blob{*sha, static_cast<std::uint64_t>(std::max<sqlite3_int64>(size, 0)),
                                unscrambled(internal::column_bytes(statement, 2))});
            },
            [&] {
                blobs.erase(blobs.begin() + static_cast<std::ptrdiff_t>(chunk_start), blobs.end());
            });
        if (code != SQLITE_OK) {
            return std::unexpected(read_error(db, code, "expansion_blobs"));
        }
    }
    return blobs;
}

prescanned_expansion_frames prescan_expansion_frames(const std::filesystem::path& file,
                                                     std::uint64_t keep_limit,
                                                     std::size_t memory_cap) {
    constexpr std::size_t chunk_size = std::size_t{1} << 20;
    prescanned_expansion_frames scanned;
    const db_handle db = open_database_file_read_only(file);
    if (!db) {
        return scanned;
    }
    // Part of the start: it ends with the start when the program does.
    const stoppable_check_scope stoppable{db.get()};
    std::size_t kept_bytes = 0;
    bool over_cap = false;
    const auto forget = [&] {
        scanned.kept.clear();
        scanned.chunks.clear();
        scanned.sound_not_kept.clear();
        scanned.damaged.clear();
        kept_bytes = 0;
    };
    const auto scan_row = [&](sqlite3_stmt* statement) {
        const auto sha = internal::column_sha(statement, 0);
        if (!sha || over_cap) {
            return;
        }
        const std::string_view stored = internal::column_bytes(statement, 1);
        if (stored.size() > keep_limit) {
            const std::string frame = unscrambled(stored);
            if (auto verified = verify_expansion_frame(frame, *sha); !verified) {
                scanned.damaged.insert_or_assign(*sha, std::move(verified.error().message));
            } else {
                scanned.sound_not_kept.insert(*sha);
            }
            return;
        }
        // Unscrambled where it is kept: small frames are never copied twice.
        if (scanned.chunks.empty() ||
            scanned.chunks.back().size() + stored.size() > scanned.chunks.back().capacity()) {
            if (kept_bytes + chunk_size > memory_cap) {
                over_cap = true;
                return;
            }
            kept_bytes += std::max(chunk_size, stored.size());
            scanned.chunks.emplace_back().reserve(std::max(chunk_size, stored.size()));
        }
        std::string& chunk = scanned.chunks.back();
        const std::size_t offset = chunk.size();
        chunk.append(stored);
        scramble_bytes_inplace(std::span<char>{chunk.data() + offset, stored.size()},
                               internal::database_scramble_parameter);
        const std::string_view frame{chunk.data() + offset, stored.size()};
        if (auto verified = verify_expansion_frame(frame, *sha); !verified) {
            scanned.damaged.insert_or_assign(*sha, std::move(verified.error().message));
            chunk.resize(offset);
            return;
        }
        scanned.kept.push_back({*sha, static_cast<std::uint32_t>(scanned.chunks.size() - 1),
                                static_cast<std::uint32_t>(offset),
                                static_cast<std::uint32_t>(stored.size())});
    };
    // Past damaged pages: the frames there are not seen, and the check reads
    // them (and finds them unreadable) like frames written after the scan.
    const blob_rows_outcome outcome = read_blob_rows_past_damage(
        db, blob_rows_request{.columns = "data"},
        [&](sqlite3_stmt* statement, const Digest&) { scan_row(statement); }, {});
    if (outcome.code != SQLITE_OK || over_cap) {
        forget();
        return scanned;
    }
    scanned.complete = true;
    return scanned;
}

QuillmateSHAMap<std::string> find_damaged_expansion_data(
    const db_handle& db, const QuillmateModel& model, QuillmateModel& update,
    const SoundFrameSink& sound, const prescanned_expansion_frames* prescanned, bool missing_too) {
    QuillmateSHAMap<std::string> damaged;
    // Every frame the load brought, also those of rules it did not bring:
    // a damaged one must not reach memory, from where a save would store it.
    boost::unordered::erase_if(update.expansions, [&damaged](const auto& entry) {
        auto verified = verify_expansion_frame(entry.second.data, entry.first);
        if (!verified) {
            damaged.insert_or_assign(entry.first, std::move(verified.error().message));
        }
        return !verified;
    });
    // Sized once: a set grown step by step leaves its old tables behind in
    // the loading thread's heap.
    QuillmateSHASet checked;
    checked.reserve(update.rules.size());
    for (const auto& [uuid, rule] : update.rules) {
        if (rule.deleted || damaged.contains(rule.expansion_sha) ||
            update.expansions.contains(rule.expansion_sha) ||
            model.expansions.contains(rule.expansion_sha)) {
            continue;
        }
        checked.insert(rule.expansion_sha);
    }
    if (prescanned != nullptr && prescanned->complete) {
        for (const auto& entry : prescanned->kept) {
            if (checked.erase(entry.sha) > 0 && sound) {
                sound(entry.sha, prescanned->frame(entry));
            }
        }
        for (const Digest& sha : prescanned->sound_not_kept) {
            checked.erase(sha);
        }
        for (const auto& [sha, reason] : prescanned->damaged) {
            if (checked.erase(sha) > 0) {
                damaged.insert_or_assign(sha, reason);
            }
        }
    }
    if (checked.empty() || !db) {
        return damaged;
    }
    // One row at a time: large values are not all held at once. A trial
    // repeated while the database was busy may hand `sound` a frame again.
    QuillmateSHAMap<std::string> found_damaged;
    QuillmateSHASet sound_rows;
    const auto check_row = [&](sqlite3_stmt* statement, const Digest& sha) {
        if (!checked.contains(sha)) {
            return;
        }
        const std::string frame = unscrambled(internal::column_bytes(statement, 1));
        // Checked in pieces: a large value's text is never held whole here.
        if (auto verified = verify_expansion_frame(frame, sha); !verified) {
            found_damaged.insert_or_assign(sha, std::move(verified.error().message));
        } else {
            sound_rows.insert(sha);
            if (sound) {
                sound(sha, frame);
            }
        }
    };
    // Past damaged pages: a value is damaged when its frame fails its digest
    // or its row cannot be read even alone; the rows on intact pages are
    // read and checked whatever lies before them.
    blob_rows_outcome outcome = read_blob_rows_past_damage(
        db,
        blob_rows_request{
            .columns = "data", .wanted = &checked, .by_list = use_sha_list(db, checked.size())},
        check_row,
        [&](const Digest& sha) { return sound_rows.contains(sha) || found_damaged.contains(sha); });
    for (auto& [sha, reason] : found_damaged) {
        damaged.insert_or_assign(sha, std::move(reason));
    }
    for (auto& [sha, reason] : outcome.unreadable) {
        damaged.insert_or_assign(sha, std::move(reason));
    }
    // A read that failed other than by damage (busy past its trials) did
    // not reach some rows: their values cannot be served either, and are
    // named (else they were served as empty, unsaid).
    if (outcome.code != SQLITE_OK) {
        for (const Digest& sha : checked) {
            if (!sound_rows.contains(sha) && !damaged.contains(sha)) {
                damaged.insert_or_assign(sha, fmt::format("its stored row cannot be read: {}",
                                                          sqlite3_errstr(outcome.code)));
            }
        }
    }
    // A value a live rule names that the file does not hold at all is
    // served empty as well: named with the damaged ones, never unsaid.
    if (missing_too) {
        for (const Digest& sha : checked) {
            if (!sound_rows.contains(sha) && !damaged.contains(sha)) {
                damaged.insert_or_assign(sha, "its stored value is missing");
            }
        }
    }
    return damaged;
}

}  // namespace internal

}  // namespace quillmate
