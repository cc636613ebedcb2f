#include "context/QuillmateContextSave.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "context/QuillmateContextDumps.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextLocalWrite.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextReleasedExpansions.h"
#include "context/QuillmateContextStats.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBSchema.h"
#include "json/QuillmateJSONReadModel.h"
#include "json/QuillmateJSONVerify.h"
#include "json/QuillmateJSONWriteModel.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelFilters.h"
#include "model/QuillmateModelFingerPrints.h"
#include "model/QuillmateModelMerge.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/Substrings.h"
#include "support/Utf.h"

namespace quillmate {

namespace internal {

namespace {

// The first lines of a document's faults for the log: a document of many
// faulty records (a recovery file of thousands) names each in the answer,
// and the log takes the count of the rest.
constexpr std::size_t logged_fault_lines = 10;

std::string logged_faults(std::string_view errors) {
    std::size_t end = 0;
    for (std::size_t line = 0; line < logged_fault_lines && end < errors.size(); ++line) {
        const std::size_t next = errors.find('\n', end);
        end = next == std::string_view::npos ? errors.size() : next + 1;
    }
    if (end >= errors.size()) {
        return std::string{errors};
    }
    const auto rest = static_cast<std::size_t>(std::count(errors.begin() + static_cast<std::ptrdiff_t>(end), errors.end(), '\n'));
    return fmt::format("{}... and {} more\n", errors.substr(0, end), rest);
}

bool lacks_uuid(const boost::json::value& record) {
    const auto* object = record.if_object();
    if (object == nullptr) {
        return false;
    }
    const auto* uuid = object->if_contains("uuid");
    return uuid == nullptr || !uuid->is_string() || uuid->get_string().empty();
}

// Whether any record of a verified document arrives without a UUID: only
// then is the content finger print of the whole model worth building.
bool has_records_without_uuid(const boost::json::value& document) {
    const auto& object = document.get_object();
    for (const char* key : {"hosts", "sets", "rules", "subscriptions", "variables", "extensions"}) {
        const auto* records = object.if_contains(key);
        if (records == nullptr || !records->is_array()) {
            continue;
        }
        for (const auto& record : records->get_array()) {
            if (lacks_uuid(record)) {
                return true;
            }
            if (std::string_view{key} == "sets" && record.is_object()) {
                if (const auto* rules = record.get_object().if_contains("rules");
                    rules != nullptr && rules->is_array()) {
                    for (const auto& rule : rules->get_array()) {
                        if (lacks_uuid(rule)) {
                            return true;
                        }
                    }
                }
            }
        }
    }
    return false;
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string_view trim_trailing_blanks(std::string_view text) {
    const auto last = text.find_last_not_of(" \t");
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// The answer of a save: the saved sets with all their rules, or the saved
// rules alone, as the context holds them after the merge.
QuillmateModel make_save_result(const QuillmateContext& context, const QuillmateModel& input) {
    QuillmateUUIDSet uuids;
    if (!input.sets.empty()) {
        for (const auto& [uuid, set] : input.sets) {
            uuids.insert(uuid);
        }
        QuillmateModel result = model_filter_by_uuid(context.model, uuids);
        result.variables.clear();
        result.expansion_stats.clear();
        return result;
    }
    if (!input.rules.empty()) {
        for (const auto& [uuid, rule] : input.rules) {
            uuids.insert(uuid);
        }
        QuillmateModel result = model_filter_by_uuid(context.model, uuids);
        result.sets.clear();
        result.subscriptions.clear();
        result.variables.clear();
        result.expansion_stats.clear();
        return result;
    }
    QuillmateModel result = make_empty_model(input.host_uuid, input.string_pool);
    result.timestamp = input.timestamp;
    return result;
}

// The answer of a save that asks for a brief answer: how many records of
// each kind the document named, all of them now held (a save is written
// whole or refused). A caller that sends 100,000 rules of a new set, or one
// edited rule of such a set, gets a few bytes back instead of the records
// written out as JSON again.
std::string make_brief_result(const QuillmateModel& input) {
    boost::json::object saved;
    for_each_record_map(input, [&](const auto& map, auto kind) {
        saved[kind.name] = map.size();
    });
    return boost::json::serialize(boost::json::object{{"saved", std::move(saved)}});
}

// After a write, rules whose expansion data the database now holds load it
// from there: record that folder as their database directory. With
// `changed_rules`, only their data can be new in the database (every other
// rule was looked up after the write before), so only theirs is asked for:
// a large model whose rules keep their data in memory is not looked up
// whole on every save.
void record_rule_database_dirs(QuillmateContext& context, const db_handle& db,
                               const QuillmateUUIDSet* changed_rules) {
    // Interned directories compare by address: one pointer comparison per
    // rule keeps this walk cheap when nearly every rule already has it.
    const auto interned = intern_database_dir(get_database_path(db).parent_path().string());
    if (!interned) {
        return;
    }
    std::vector<Digest> shas;
    if (changed_rules != nullptr) {
        for (const QuillmateUUID& uuid : *changed_rules) {
            if (const auto rule = context.model.rules.find(uuid);
                rule != context.model.rules.end() &&
                rule->second.extras.placement().database_dir != interned) {
                shas.push_back(rule->second.expansion_sha);
            }
        }
    } else {
        for (const auto& [uuid, rule] : context.model.rules) {
            if (rule.extras.placement().database_dir != interned) {
                shas.push_back(rule.expansion_sha);
            }
        }
    }
    if (shas.empty()) {
        return;
    }
    const QuillmateSHASet stored = load_blob_shas_from_database(db, shas);
    if (stored.empty()) {
        return;
    }
    for (auto& [uuid, rule] : context.model.rules) {
        if (rule.extras.placement().database_dir != interned &&
            stored.contains(rule.expansion_sha)) {
            rule.extras.set_database_dir(*interned);
        }
    }
}

// model_union(model, difference) done in place: a save brings a handful of
// records, and copying a model of 100,000 rules to add them would cost more
// than the database write. `difference` holds only records that are new or
// newer (model_difference made it), so each one is taken.
void merge_difference_into(QuillmateModel& model, const QuillmateModel& difference) {
    boost::unordered_flat_set<Digest, DigestHash> displaced;
    for (const auto& [uuid, rule] : difference.rules) {
        if (auto found = model.rules.find(uuid);
            found != model.rules.end() && found->second.expansion_sha != rule.expansion_sha) {
            displaced.insert(found->second.expansion_sha);
        }
        keep_newest(model.rules, rule);
    }
    for_each_record_map(model, [&](auto& map, auto kind) {
        if constexpr (kind.kind != QuillmateRecordKind::rule) {
            for (const auto& [uuid, record] : difference.*kind.model_member) {
                keep_newest(map, record);
            }
        }
    });
    for (const auto& [sha, expansion] : difference.expansions) {
        model.expansions.try_emplace(sha, expansion);
        displaced.erase(sha);
    }
    const std::size_t held = model.expansion_stats.size();
    for (const QuillmateStats& stats : difference.expansion_stats) {
        const auto same = [&stats](const QuillmateStats& other) {
            return other.host_uuid == stats.host_uuid && other.rule_uuid == stats.rule_uuid &&
                   other.rule_timestamp == stats.rule_timestamp &&
                   other.begin_timestamp == stats.begin_timestamp &&
                   other.end_timestamp == stats.end_timestamp &&
                   other.expansion_count == stats.expansion_count;
        };
        if (std::none_of(model.expansion_stats.begin(), model.expansion_stats.begin() + held,
                         same)) {
            model.expansion_stats.push_back(stats);
        }
    }
    // Expansion data that a replaced rule held and no rule refers to now.
    if (!displaced.empty()) {
        for (const auto& [uuid, rule] : model.rules) {
            displaced.erase(rule.expansion_sha);
        }
        for (const Digest& sha : displaced) {
            model.expansions.erase(sha);
        }
    }
    model.rules_by_group_cache.invalidate();
}

}  // namespace

std::variant<QuillmateModel, std::string> parse_model_json_string(const QuillmateContext& context,
                                                                  std::string_view json) {
    if (json.empty()) {
        return make_empty_model(context.host_uuid, context.string_pool);
    }
    if (!internal::is_valid_utf8(json)) {
        QM_LOG_ERROR("invalid model input JSON: invalid UTF8 input encoding");
        return std::string{"invalid UTF8 input encoding"};
    }
    if (json.starts_with(utf8_byte_order_mark)) {
        QM_LOG_ERROR("invalid model input JSON: UTF8 begins with BOM");
        return std::string{"invalid UTF8 input begins with BOM"};
    }
    std::optional<QuillmateModel> model;
    {
        // The document lives only until the model is built.
        boost::json::monotonic_resource arena(model_arena_first_block);
        auto parsed = parse_json_text(json, &arena);
        std::string errors = parsed ? verify_model_json_value(*parsed) : parsed.error().message;
        if (!errors.empty()) {
            QM_LOG_ERROR("invalid model input JSON:\n{}", internal::logged_faults(errors));
            return errors;
        }
        QuillmateFingerPrintMap finger_prints;
        if (has_records_without_uuid(*parsed)) {
            finger_prints = make_sync_finger_print_map(context.model);
        }
        // The reader logs its reason; the caller's answer is the fixed text below.
        if (auto read = model_from_json_value(*parsed, context.string_pool, finger_prints))
            model = std::move(*read);
    }
    if (!model) {
        QM_LOG_ERROR("cannot parse model input JSON");
        return std::string{"cannot parse input JSON"};
    }
    parse_macros_from_description(*context.string_pool, *model);
    return std::move(*model);
}

void parse_macros_from_description(string_pool& pool, QuillmateModel& model) {
    for (auto& [uuid, set] : model.sets) {
        if (set.description.empty() || !set.macros.empty()) {
            continue;
        }
        for (const std::string_view line : split_lines(set.description)) {
            if (!line.ends_with(';')) {
                continue;
            }
            const std::string_view s = trim_blanks(line);
            const auto equals = s.find('=');
            const auto semicolon = s.find(';');
            if (equals == std::string_view::npos || semicolon == std::string_view::npos ||
                equals == 0 || semicolon == 0) {
                continue;
            }
            const std::string_view name = trim_trailing_blanks(s.substr(0, equals));
            const std::string_view value = semicolon > equals
                                               ? s.substr(equals + 1, semicolon - equals - 1)
                                               : s.substr(equals + 1);
            set.macros.insert_or_assign(std::string{name}, pool.insert(value));
        }
    }
}

bool update_context_from_model(QuillmateContext& context, const QuillmateModel& incoming,
                               QuillmateModelChange* change) {
    if (model_empty(incoming)) {
        return false;
    }
    QuillmateModel difference = model_difference(incoming, context.model);
    log_json("sync_input_update", context, difference);
    if (model_empty(difference)) {
        QM_LOG_INFO("no update from the incoming model {}",
                    to_utc_iso_time_stamp_str_millis(incoming.timestamp));
        return false;
    }
    QM_LOG_INFO(
        "incoming model {} update for {} sets, {} hosts, {} rules, {} variables, {} extensions, "
        "{} stats",
        to_utc_iso_time_stamp_str_millis(incoming.timestamp), difference.sets.size(),
        difference.hosts.size(), difference.rules.size(), difference.variables.size(),
        difference.extensions.size(), difference.expansion_stats.size());
    if (change != nullptr) {
        for (const auto& [uuid, rule] : difference.rules) {
            change->rule_uuids.insert(uuid);
        }
        // Every save of an edited rule sends its set with a new time stamp,
        // and a rename or a new ID sends the set alone: only a set changed in
        // what decides how its rules match makes the expansion model be
        // built whole again.
        for (const auto& [uuid, set] : difference.sets) {
            const auto held = context.model.sets.find(uuid);
            if (held == context.model.sets.end() || set_matching_differs(held->second, set)) {
                change->set_uuids.insert(uuid);
            }
        }
    }
    merge_difference_into(context.model, difference);
    return true;
}

QuillmateResult<void> save_context_to_local(QuillmateContext& context,
                                            const QuillmateUUIDSet* changed_rules) {
    const std::filesystem::path folder =
        quillmate_host_path(context.local_directory, context.host_uuid);
    if (folder.empty()) {
        // Nothing was written: saying so keeps the records pending.
        context.local_write_pending = true;
        return make_error(QuillmateErrorCode::not_found, "no local database folder is set");
    }
    QM_LOG_INFO("updating local {}", folder.string());
    std::optional<database_file_state> remembered = context.local_database_info.file_state;
    if (auto recreated = recreate_missing_local_database(context, folder); !recreated) {
        context.local_write_pending = true;
        return std::unexpected(std::move(recreated.error()));
    } else if (*recreated) {
        // The data given up after the load is written from memory too.
        restore_released_expansion_data(context);
        // The new file is ours alone: its first write is no foreign change.
        remembered = get_database_file_state(folder);
        // It holds the data of every rule now.
        changed_rules = nullptr;
    }
    QuillmateResult<void> result;
    auto [db, before, refusal] = take_local_write_connection(context, folder);
    if (!db) {
        QM_LOG_ERROR("cannot open the local quillmate database {}: {}",
                     get_database_path(folder).string(), refusal);
        result = make_error(QuillmateErrorCode::database,
                            refusal.empty() ? "cannot open the local quillmate database " +
                                                  get_database_path(folder).string()
                                            : refusal);
    } else {
        db = save_context_model_update(context, context.model, std::move(db), folder);
        if (!db) {
            result = make_error(
                QuillmateErrorCode::database,
                "cannot write the local quillmate database " + get_database_path(folder).string());
        } else {
            record_rule_database_dirs(context, db, changed_rules);
            return_local_write_connection(context, folder, std::move(db), before);
        }
    }
    // Remember the file as it is now, so that the next change check does not
    // take this write for a foreign change; but when someone else wrote
    // between our last read and our write, keep the old state so that their
    // change is still found and loaded.
    if (auto info = get_database_info(folder)) {
        if (!own_write_only(remembered, before, info->file_state)) {
            info->file_state = context.local_database_info.file_state;
        }
        context.local_database_info = std::move(*info);
    }
    context.local_write_pending = !result.has_value();
    return result;
}

db_handle save_context_model_update(QuillmateContext& context, const QuillmateModel& model,
                                    db_handle db, const std::filesystem::path& folder) {
    QuillmateModelMetaData metadata = take_database_metadata(context, db, model);
    const auto before = get_database_file_state(db);
    db = save_model_update_to_database(model, std::move(db), metadata);
    if (db) {
        // Only a write is worth telling the other hosts about: touching a
        // file that did not change makes every peer reload it, and its
        // answer touches ours, so idle hosts would bounce for ever.
        const auto after = get_database_file_state(db);
        if (!before || !after || after->change_counter != before->change_counter) {
            touch_database(folder);
        }
        keep_database_metadata(context, db, std::move(metadata));
    }
    return db;
}

QuillmateResult<bool> recreate_missing_local_database(QuillmateContext& context,
                                                      const std::filesystem::path& folder) {
    const std::filesystem::path file = get_database_path(folder);
    std::error_code ec;
    if (std::filesystem::exists(file, ec) || ec) {
        return false;
    }
    QM_LOG_WARN(
        "the local quillmate database {} is missing: it is made again from the {} rules "
        "in memory",
        file.string(), context.model.rules.size());
    // What was known of the vanished file no longer holds.
    context.database_metadata_caches.erase(file.string());
    context.kept_local_connection = {};
    std::filesystem::create_directories(folder, ec);
    db_handle db = create_empty_database(folder);
    if (db) {
        db = setup_database_schema(std::move(db), false);
    }
    if (!db) {
        QM_LOG_ERROR("the missing local quillmate database {} cannot be made again", file.string());
        return make_error(QuillmateErrorCode::io, "the local quillmate database " + file.string() +
                                                      " is missing and cannot be made again");
    }
    return true;
}

}  // namespace internal

namespace {

enum class SaveAnswer { saved_sets_whole, brief };

std::string save_model_answering(std::string_view json, bool force, SaveAnswer answer) {
    QM_LOG_INFO("SAVE started");
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    if (context.demo_mode) {
        QM_LOG_WARN("QuillmateCore in demo mode");
        return "QuillmateCore in demo mode";
    }
    if (!internal::is_valid_utf8(json)) {
        QM_LOG_ERROR("invalid model input JSON: invalid UTF8 input encoding");
        return "invalid UTF8 input encoding";
    }
    internal::log_json("save_input", json);

    internal::wait_for_local_start_check(context);
    const std::lock_guard lock(context.mutex);
    const bool reloaded = internal::update_context_from_local(context, force);
    // Only a plain save of merged records knows all this write can store.
    const bool write_brings_only_change = !reloaded && !force && !context.local_write_pending;
    internal::flush_cached_expansion_stats(context);
    auto parsed = internal::parse_model_json_string(context, json);
    auto* input = std::get_if<QuillmateModel>(&parsed);
    QuillmateModelChange change;
    const bool merged =
        input != nullptr && internal::update_context_from_model(context, *input, &change);
    std::optional<QuillmateError> write_failure;
    if (force || merged || context.local_write_pending) {
        if (auto saved = internal::save_context_to_local(
                context, write_brings_only_change ? &change.rule_uuids : nullptr);
            !saved) {
            QM_LOG_ERROR("the local model could not be saved: {}",
                         internal::remembered_local_time_text(context));
            write_failure = saved.error();
        }
    }
    internal::trim_stored_expansion_data(context);
    if (reloaded || merged) {
        QM_LOG_INFO("local model updated: {}", internal::remembered_local_time_text(context));
        if (reloaded) {
            // The reload may have brought anything.
            internal::update_context_expansion_model(context);
        } else {
            internal::update_context_expansion_model(context, change);
        }
        internal::refresh_search_models(context);
    } else {
        QM_LOG_INFO("local model up to date: {}", internal::remembered_local_time_text(context));
    }

    if (input == nullptr) {
        const std::string& error = std::get<std::string>(parsed);
        internal::log_json("save_input_error", error);
        return error;
    }
    if (write_failure) {
        // The merged records stay in memory and the next save writes them;
        // the caller must not take this answer for a stored result.
        return "the local model could not be saved: " + write_failure->message;
    }
    if (answer == SaveAnswer::brief) {
        std::string text = internal::make_brief_result(*input);
        internal::log_json("save_output", text);
        QM_LOG_INFO("SAVE done");
        return text;
    }
    const QuillmateModel result = internal::make_save_result(context, *input);
    const auto views = internal::expansion_cache_views(internal::context_expansion_model(context));
    std::string text = model_to_json_string(result, views);
    internal::log_json("save_output", text);
    QM_LOG_INFO("SAVE done");
    return text;
}

}  // namespace

std::string save_model(std::string_view json, bool force) {
    return save_model_answering(json, force, SaveAnswer::saved_sets_whole);
}

std::string save_model_brief(std::string_view json) {
    return save_model_answering(json, false, SaveAnswer::brief);
}

}  // namespace quillmate
