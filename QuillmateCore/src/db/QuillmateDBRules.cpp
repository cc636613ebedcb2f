#include "db/QuillmateDBRules.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRowCheck.h"
#include "db/QuillmateDBRowReader.h"
#include "db/QuillmateDBRowWriter.h"
#include "db/QuillmateDBScanPastDamage.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"
#include "support/Scrambler.h"

namespace quillmate {

namespace {

constexpr std::string_view rules_insert_sql =
    "INSERT INTO rules(\n"
    "uuid,timestamp,base_timestamp,external_id,host_uuid,set_uuid,\n"
    "abbreviation_type,expansion_type,description,\n"
    "abbreviation,expansion_sha,\n"
    "rank,options,enabled,deleted,record_check) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16);";

constexpr std::string_view rules_select_head = "\nSELECT\n* FROM rules\n";

// What the binder and the description of one insert share. The buffers hold
// the packed description and the options of the row bound last: bound_row
// binds in place, and SQLite reads them when the row is stepped, before the
// next row is bound.
struct rules_insert_state {
    QuillmateVector<const QuillmateRule*> rules;
    std::string description;
    std::string options;
    std::string check;
};

int bind_rule(sqlite3_stmt* statement, const QuillmateRule& rule, rules_insert_state& state) {
    const std::string_view description = rule.extras.description();
    std::string_view packed_description = internal::packed_empty_text();
    if (!description.empty()) {
        state.description = internal::pack_text(description);
        packed_description = state.description;
    }
    state.options = vector_to_json_string(get_options(rule));
    const QuillmateRulePlacementValue& placement = rule.extras.placement();
    internal::row_check_builder check{internal::row_check_reals::exact};

    return internal::bound_row{statement, &check}
        .uuid(rule.uuid)
        .time(rule.timestamp)
        .time(rule.base_timestamp)
        .text(rule.extras.external_id())
        .uuid(placement.host_uuid)
        .uuid(placement.set_uuid)
        .text(rule_abbreviation_type(rule))
        .text(rule.expansion_type.view())
        .blob(packed_description)
        .text(rule.abbreviation)
        .digest(rule.expansion_sha)
        .real(internal::storable_rank(rule.rank, "QuillmateRule", rule.uuid))
        .text(state.options)
        .flag(rule.enabled)
        .flag(rule.deleted)
        .row_check(state.check)
        .code();
}

// Where rule rows place their rules (host, set and the interned placement),
// remembered by the stored bytes of the two UUID columns. Rules are stored in
// no order of their sets, so the set changes from almost every row to the
// next: interning the set's UUID and then the placement again for each row
// cost more than reading the row. The rows of one set share one entry,
// found by a lookup in a table as small as the file's number of sets.
class placement_columns {
  public:
    struct placed {
        QuillmateUUID host;
        QuillmateUUID set;
        QuillmateRulePlacement placement;
    };

    explicit placement_columns(std::optional<QuillmateDatabaseDir> database_dir)
        : database_dir_(std::move(database_dir)) {}

    placed read(const db_record& record) {
        const std::string_view host = stored_bytes(record, "host_uuid");
        const std::string_view set = stored_bytes(record, "set_uuid");
        // The host's length first, so that no two pairs give the same key.
        key_.clear();
        const std::size_t host_size = host.size();
        key_.append(reinterpret_cast<const char*>(&host_size), sizeof host_size);
        key_.append(host);
        key_.append(set);
        if (const auto found = known_.find(std::string_view{key_}); found != known_.end()) {
            return found->second;
        }
        placed value{internal::extract_blob_uuid(record, "host_uuid"),
                     internal::extract_blob_uuid(record, "set_uuid"), QuillmateRulePlacement{}};
        value.placement = intern_rule_placement(database_dir_, value.host, value.set);
        known_.emplace(key_, value);
        return value;
    }

  private:
    static std::string_view stored_bytes(const db_record& record, db_record_key key) {
        const auto* value = record.find(key);
        return value != nullptr ? value->second.bytes : std::string_view{};
    }

    struct key_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };

    std::optional<QuillmateDatabaseDir> database_dir_;
    std::string key_;
    boost::unordered_flat_map<std::string, placed, key_hash, std::equal_to<>> known_;
};

// Converts rule rows of one database. Rows of one set share one interned
// placement, and most rows repeat the previous row's options text, which is
// remembered from the row before.
class rule_row_converter {
  public:
    rule_row_converter(string_pool& pool, std::optional<QuillmateDatabaseDir> database_dir,
                       std::filesystem::path file)
        : pool_(pool), file_(std::move(file)), placements_(std::move(database_dir)) {}

    QuillmateRule operator()(const db_record& record) {
        QuillmateRule rule;
        rule.uuid = internal::extract_blob_uuid(record, "uuid");
        rule.timestamp = internal::extract_time_stamp(record, "timestamp");
        rule.base_timestamp =
            internal::extract_time_stamp(record, "base_timestamp", rule.timestamp);
        if (const auto* external_id = record.find("external_id");
            external_id != nullptr && !external_id->second.bytes.empty()) {
            rule.extras.set_external_id(
                internal::extract_string_view(record, pool_, "external_id"));
        }
        const placement_columns::placed where = placements_.read(record);
        rule.rank = internal::extract_floating_point<double>(record, "rank");
        rule.abbreviation = internal::extract_string(record, "abbreviation");
        if (const auto* type = record.find("abbreviation_type")) {
            rule.abbreviation_is_regex = type->second.bytes == "text/regex";
        }
        if (const auto* type = record.find("expansion_type")) {
            rule.expansion_type = QuillmateExpansionType{type->second.bytes};
        }
        rule.extras.set_placement(where.placement);
        rule.expansion_sha = internal::extract_blob_sha(record, "expansion_sha");
        rule.expansion_supported = 0;
        const std::string_view description = read_description(record);
        if (!description.empty()) {
            rule.extras.set_description(description);
        }
        init_options(rule, read_options(record));
        rule.enabled = internal::extract_flag(record, "enabled");
        rule.deleted = internal::extract_flag(record, "deleted");
        verify_check(record, rule, where.host, where.set);
        return rule;
    }

    std::size_t damaged() const { return damaged_; }

  private:
    // A row whose fields do not give the check written with it is not read
    // (the reader skips a row whose conversion throws, and says why).
    void verify_check(const db_record& record, const QuillmateRule& rule, const QuillmateUUID& host,
                      const QuillmateUUID& set) {
        static constexpr std::array<std::string_view, 3> identities = {"uuid", "host_uuid",
                                                                       "set_uuid"};
        if (internal::stored_row_sound(
                record, identities, internal::rule_row_columns, internal::row_check_reals::exact,
                [&] { return internal::rule_record_check(rule, host, set); })) {
            return;
        }
        ++damaged_;
        internal::note_damaged_version(file_, "rules", rule.uuid, rule.timestamp);
        internal::note_damaged_records(
            file_, "rules", damaged_,
            fmt::format("{}\tthe rule's record is damaged and was not read",
                        uuid_to_string(rule.uuid)));
        throw std::runtime_error(fmt::format(
            "a damaged rule record is not read (its fields do not match their check; stored as {})",
            uuid_to_string(rule.uuid)));
    }

    std::string_view read_description(const db_record& record) {
        const auto* description = record.find("description");
        if (description == nullptr || description->second.bytes == internal::packed_empty_text()) {
            return {};
        }
        ++pool_.insert_count;
        return pool_.emplace(internal::unpack_text(description->second.bytes));
    }

    const QuillmateVector<std::string_view>& read_options(const db_record& record) {
        const auto* options = record.find("options");
        const std::string_view text =
            options != nullptr ? options->second.bytes : std::string_view{};
        if (!options_cached_ || text != options_text_) {
            options_text_.assign(text);
            options_ = text.empty() ? QuillmateVector<std::string_view>{}
                                    : vector_from_json_string(text, pool_);
            options_cached_ = true;
        }
        return options_;
    }

    string_pool& pool_;
    std::filesystem::path file_;
    placement_columns placements_;
    bool options_cached_ = false;
    std::string options_text_;
    QuillmateVector<std::string_view> options_;
    std::size_t damaged_ = 0;
};

}  // namespace

QuillmateVector<QuillmateRule> load_rules_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata) {
    auto loaded =
        internal::try_load_rules_from_database(db, model, *model.string_pool, std::move(metadata));
    return loaded ? std::move(*loaded) : QuillmateVector<QuillmateRule>{};
}

namespace internal {

bound_insert make_rules_bound_insert(const QuillmateModel& model) {
    auto state = std::make_shared<rules_insert_state>();
    state->rules.reserve(model.rules.size());
    for (const auto& [uuid, rule] : model.rules) {
        state->rules.push_back(&rule);
    }
    bound_insert insert;
    insert.sql = std::string{rules_insert_sql};
    insert.row_count = state->rules.size();
    insert.bind_row = [state](sqlite3_stmt* statement, unsigned long row) {
        return bind_rule(statement, *state->rules[row], *state);
    };
    insert.describe_row = [state](unsigned long row) { return describe_rule(*state->rules[row]); };
    return insert;
}

std::string describe_rule(const QuillmateRule& rule) {
    return fmt::format("rule {} {}, abbreviation \"{}\"", uuid_to_string(rule.uuid),
                       to_utc_iso_time_stamp_str_millis(rule.timestamp), rule.abbreviation);
}

QuillmateResult<QuillmateVector<QuillmateRule>> try_load_rules_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    if (!db) {
        return std::unexpected(read_error(db, SQLITE_MISUSE, "rules"));
    }
    const std::filesystem::path file = get_database_path(db);
    rule_row_converter converter{pool, intern_database_dir(file.parent_path().string()), file};
    const std::function<QuillmateRule(const db_record&)> convert =
        [&converter](const db_record& record) { return converter(record); };
    if (model.rules.empty()) {
        // Every stored version, read past damaged pages: a damaged page
        // costs the rules on it, never the rest of the table.
        auto loaded = try_load_table_past_damage(db, "rules", convert);
        if (loaded) {
            // The table read whole gives every stored version; most files
            // hold one per rule, and then nothing moves.
            keep_current_versions(*loaded);
        }
        return loaded;
    }
    auto query = choose_record_rows("rules", rules_select_head, model.rules, metadata);
    if (!query) {
        return QuillmateVector<QuillmateRule>{};
    }
    return try_load_records<QuillmateRule>(db, query->count_sql, query->select_sql, convert,
                                           "rules");
}

std::vector<damaged_row> damaged_rule_rows(const db_handle& db, string_pool& pool) {
    rule_row_converter converter{pool, std::nullopt, get_database_path(db)};
    std::vector<damaged_row> rows;
    const auto loaded = try_load_records<QuillmateRule>(
        db, {}, std::string{damaged_rows_select_head} + "rules NOT INDEXED;",
        [&converter, &rows](const db_record& record) {
            try {
                return converter(record);
            } catch (const std::runtime_error&) {
                rows.push_back(damaged_row_of(record));
                throw;
            }
        },
        "rules");
    return rows;
}

table_scan_outcome scan_checked_rule_rows(const db_handle& db, string_pool& pool,
                                          const checked_row_sink& sink) {
    rule_row_converter converter{pool, std::nullopt, get_database_path(db)};
    return scan_checked_records_past_damage(
        db, "rules", [&converter](const db_record& record) { (void)converter(record); }, sink);
}

std::size_t count_damaged_rule_records(const db_handle& db, string_pool& pool) {
    return damaged_rule_rows(db, pool).size();
}

// Descriptions are stored compressed and scrambled like expansion data;
// compress_string and expand_string reuse one zstd context per thread, which
// matters for the many short texts of one load or save.
std::string pack_text(std::string_view text) {
    std::string packed = compress_string(text);
    scramble_bytes_inplace(std::span<char>{packed}, database_scramble_parameter);
    return packed;
}

std::string unpack_text(std::string_view stored) {
    std::string frame{stored};
    scramble_bytes_inplace(std::span<char>{frame}, database_scramble_parameter);
    return expand_string(frame);
}

const std::string& packed_empty_text() {
    static const std::string packed = pack_text(std::string_view{});
    return packed;
}

}  // namespace internal

}  // namespace quillmate
