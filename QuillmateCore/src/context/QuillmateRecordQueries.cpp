#include "context/QuillmateRecordQueries.h"

#include <mutex>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextDumps.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSync.h"
#include "context/QuillmateListingsSupport.h"
#include "db/QuillmateDBBlobsRead.h"
#include "json/QuillmateJSONPayloadSupport.h"
#include "json/QuillmateJSONReadModel.h"
#include "json/QuillmateJSONWriteCommon.h"
#include "json/QuillmateJSONWriteModel.h"
#include "json/QuillmateJSONWriteRecords.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelFilters.h"
#include "model/QuillmateModelFingerPrints.h"
#include "model/QuillmateModelUUIDSet.h"
#include "model/QuillmateUUIDs.h"
#include "support/Base64.h"
#include "support/DateTime.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

constexpr std::string_view record_expansion_scope = "expansion";

// The context when the core is initialised; otherwise null, logged.
internal::QuillmateContext* initialized_context() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return nullptr;
    }
    return &context;
}

// Every record of `records` that passes `keep`, written by `write`, as a
// compact array.
template <typename Map, typename Keep, typename Write>
std::string records_to_json_array(const Map& records, Keep&& keep, Write&& write) {
    internal::TransientArena arena;
    boost::json::array array(arena.storage());
    array.reserve(records.size());
    for (const auto& [uuid, record] : records) {
        if (keep(record))
            array.push_back(write(record, arena.storage()));
    }
    return boost::json::serialize(array);
}

}  // namespace

std::int32_t count_quillmate_subscriptions(bool include_deleted) {
    auto* context = initialized_context();
    if (context == nullptr)
        return -1;
    std::size_t count = 0;
    for (const auto& [uuid, subscription] : context->model.subscriptions) {
        if (include_deleted || !subscription.deleted)
            ++count;
    }
    return internal::checked_count(count);
}

std::string get_all_quillmate_subscriptions(bool include_deleted) {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    return records_to_json_array(
        context->model.subscriptions,
        [&](const QuillmateSetSubscription& s) { return include_deleted || !s.deleted; },
        [](const QuillmateSetSubscription& s, boost::json::storage_ptr storage) {
            return subscription_to_json_value(s, std::move(storage));
        });
}

std::string get_all_quillmate_variables(bool include_deleted) {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    return records_to_json_array(
        context->model.variables,
        [&](const QuillmateVariable& v) {
            return v.scope == record_expansion_scope && (include_deleted || !v.deleted);
        },
        [](const QuillmateVariable& v, boost::json::storage_ptr storage) {
            return variable_to_json_value(v, std::move(storage));
        });
}

std::string get_quillmate_rule_details(std::string_view rule_uuid) {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    const auto uuid = parse_record_uuid("rule", rule_uuid);
    if (!uuid) {
        QM_LOG_ERROR("{}", uuid.error().message);
        return uuid.error().message;
    }
    const QuillmateModel& model = context->model;
    const auto found = model.rules.find(*uuid);
    if (found == model.rules.end()) {
        QM_LOG_WARN("QuillmateRule {} not found", rule_uuid);
        return "{}";
    }
    const QuillmateRule& rule = found->second;
    internal::TransientArena arena;
    const boost::json::storage_ptr storage = arena.storage();
    boost::json::object json = rule_to_json_value(
        model, rule, internal::expansion_cache_views(internal::context_expansion_model(*context)),
        storage);
    if (const std::optional<std::string> data = load_expansion_data_from_database(rule, model)) {
        const bool binary = rule_expansion_is_text(rule) && internal::is_valid_utf8(*data) &&
                            string_is_printable(*data);
        if (!json.contains("expansion_encoding")) {
            json.emplace("expansion_encoding", binary ? "binary" : "base64");
        }
        if (!json.contains("expansion")) {
            json.emplace(
                "expansion",
                binary ? boost::json::string(internal::as_json_view(*data), storage)
                       : boost::json::string(internal::as_json_view(internal::base64_encode(*data)),
                                             storage));
        }
        json.erase("expansion_sha");
    }
    return boost::json::serialize(json);
}

std::int32_t count_quillmate_hosts() {
    auto* context = initialized_context();
    if (context == nullptr)
        return -1;
    return internal::checked_count(context->model.hosts.size());
}

std::string get_quillmate_host(std::string_view host_uuid) {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    const auto uuid = parse_record_uuid("host", host_uuid);
    if (!uuid)
        return uuid.error().message;
    const auto found = context->model.hosts.find(*uuid);
    if (found == context->model.hosts.end())
        return "{}";
    internal::TransientArena arena;
    return boost::json::serialize(host_to_json_value(found->second, arena.storage()));
}

std::string get_all_quillmate_hosts() {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    return records_to_json_array(
        context->model.hosts, [](const QuillmateHost&) { return true; },
        [](const QuillmateHost& h, boost::json::storage_ptr storage) {
            return host_to_json_value(h, std::move(storage));
        });
}

bool update_local_host(std::string_view host_json) {
    auto* context = initialized_context();
    if (context == nullptr)
        return false;
    if (context->demo_mode) {
        QM_LOG_WARN("QuillmateCore in demo mode");
        return false;
    }
    if (!internal::is_valid_utf8(host_json)) {
        QM_LOG_WARN("invalid UTF8 settings JSON");
        return false;
    }
    if (host_json.starts_with("\xEF\xBB\xBF")) {
        QM_LOG_WARN("settings JSON UTF8 must not begin with BOM");
        return false;
    }
    const std::lock_guard lock(context->mutex);
    QuillmateFingerPrintMap finger_prints = make_sync_finger_print_map(context->model);
    std::optional<QuillmateHost> host =
        host_from_json_string(host_json, *context->string_pool, finger_prints);
    if (!host)
        return false;
    // Only this machine's own record may be replaced through this call: a
    // record of another host would overwrite what that host wrote about
    // itself.
    if (host->uuid != context->host_uuid) {
        QM_LOG_WARN("host {} is not the local host {}, not updated", uuid_to_string(host->uuid),
                    uuid_to_string(context->host_uuid));
        return false;
    }
    QuillmateModel incoming = make_empty_model(context->model.host_uuid, context->string_pool);
    incoming.timestamp = current_time_stamp();
    incoming.hosts.emplace(host->uuid, *host);
    if (!internal::update_context_from_model(*context, incoming))
        return false;
    if (const auto saved = internal::save_context_to_local(*context); !saved) {
        QM_LOG_ERROR("the local host could not be saved: {}", saved.error().message);
        return false;
    }
    if (!internal::save_context_to_synced(*context)) {
        QM_LOG_ERROR("the local host could not be saved to the synced directories");
        return false;
    }
    return true;
}

std::string get_data_extension(std::string_view key) {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    internal::TransientArena arena;
    for (const auto& [uuid, extension] : context->model.extensions) {
        if (extension.enabled && !extension.deleted && extension.key == key)
            return boost::json::serialize(extension_to_json_value(extension, arena.storage()));
    }
    return "null";
}

std::string get_all_data_extensions() {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    return records_to_json_array(
        context->model.extensions, [](const QuillmateDataExtension&) { return true; },
        [](const QuillmateDataExtension& e, boost::json::storage_ptr storage) {
            return extension_to_json_value(e, std::move(storage));
        });
}

std::string filter_model_data(std::span<const std::string_view> uuid_texts) {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    QuillmateUUIDSet uuids;
    uuids.reserve(uuid_texts.size());
    for (std::string_view text : uuid_texts) {
        const auto uuid = parse_record_uuid("", text);
        if (!uuid) {
            QM_LOG_ERROR("{}", uuid.error().message);
            return uuid.error().message;
        }
        uuids.insert(*uuid);
    }
    // The filter reads an empty set as "everything"; asking for no records
    // must give none.
    const QuillmateModel filtered =
        uuids.empty() ? make_empty_model(context->model.host_uuid, context->string_pool)
                      : model_filter_by_uuid(context->model, uuids);
    std::string json = model_to_json_string(
        filtered, internal::expansion_cache_views(internal::context_expansion_model(*context)));
    internal::log_json("filter_model_output", json);
    return json;
}

std::string get_abbreviation(std::string_view rule_uuid) {
    auto* context = initialized_context();
    if (context == nullptr)
        return std::string{not_initialized_message};
    const auto uuid = parse_record_uuid("rule", rule_uuid);
    if (!uuid) {
        QM_LOG_ERROR("{}", uuid.error().message);
        return uuid.error().message;
    }
    const auto found = context->model.rules.find(*uuid);
    return found == context->model.rules.end() ? std::string{} : found->second.abbreviation;
}

}  // namespace quillmate
