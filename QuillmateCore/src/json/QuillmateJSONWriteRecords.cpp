#include "json/QuillmateJSONWriteRecords.h"

#include "json/QuillmateJSONStringLists.h"
#include "json/QuillmateJSONWriteCommon.h"
#include "model/QuillmateInterning.h"
#include "support/Digest.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"
#include "support/Urls.h"

namespace quillmate {

namespace json = boost::json;
using internal::json_view;
using internal::time_stamp_json;
using internal::uuid_json;

namespace {

bool is_nil(const QuillmateUUID& uuid) {
    static const QuillmateUUID nil_uuid{};
    return uuid == nil_uuid;
}

json::string url_json(const boost::urls::url& url, const json::storage_ptr& storage) {
    return json::string(json_view(url_to_string(url)), storage);
}

}  // namespace

json::object subscription_to_json_value(const QuillmateSetSubscription& subscription,
                                        json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(19);
    object.emplace("uuid", uuid_json(subscription.uuid, storage));
    object.emplace("host_uuid", uuid_json(subscription.host_uuid, storage));
    object.emplace("timestamp", time_stamp_json(subscription.timestamp, storage));
    object.emplace("name", json_view(subscription.name));
    object.emplace("subscription_url", url_json(subscription.subscription_url, storage));
    object.emplace("redirection_url", url_json(subscription.redirection_url, storage));
    object.emplace("options", vector_to_json_array(get_options(subscription), storage));
    object.emplace("recommended_check_interval_secs", subscription.recommended_check_interval_secs);
    object.emplace("check_interval_secs", subscription.check_interval_secs);
    object.emplace("latest_failed_checks_count", subscription.latest_failed_checks_count);
    object.emplace("enabled", subscription.enabled);
    object.emplace("deleted", subscription.deleted);
    if (subscription.base_timestamp != nil_time_stamp) {
        object.emplace("base_timestamp", time_stamp_json(subscription.base_timestamp, storage));
    }
    if (!is_nil(subscription.set_uuid)) {
        object.emplace("set_uuid", uuid_json(subscription.set_uuid, storage));
    }
    if (!subscription.external_id.empty()) {
        object.emplace("external_id", json_view(subscription.external_id));
    }
    if (subscription.publication_timestamp != nil_time_stamp) {
        object.emplace("publication_timestamp",
                       time_stamp_json(subscription.publication_timestamp, storage));
    }
    if (subscription.latest_check_timestamp != nil_time_stamp) {
        object.emplace("latest_check_timestamp",
                       time_stamp_json(subscription.latest_check_timestamp, storage));
    }
    if (subscription.latest_failed_timestamp != nil_time_stamp) {
        object.emplace("latest_failed_timestamp",
                       time_stamp_json(subscription.latest_failed_timestamp, storage));
    }
    // The reader takes the message back; leaving it out would lose it on
    // every round trip through JSON.
    if (!subscription.latest_failed_message.empty()) {
        object.emplace("latest_failed_message", json_view(subscription.latest_failed_message));
    }
    return object;
}

json::object variable_to_json_value(const QuillmateVariable& variable, json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(10);
    object.emplace("uuid", uuid_json(variable.uuid, storage));
    object.emplace("host_uuid", uuid_json(variable.host_uuid, storage));
    object.emplace("timestamp", time_stamp_json(variable.timestamp, storage));
    object.emplace("scope", json_view(variable.scope));
    object.emplace("name", json_view(variable.name));
    object.emplace("value", json_view(variable.value));
    object.emplace("options", vector_to_json_array(get_options(variable), storage));
    // Without the flags a deleted variable would come back alive after a
    // round trip through another host.
    object.emplace("enabled", variable.enabled);
    object.emplace("deleted", variable.deleted);
    if (variable.base_timestamp != nil_time_stamp) {
        object.emplace("base_timestamp", time_stamp_json(variable.base_timestamp, storage));
    }
    return object;
}

json::object extension_to_json_value(const QuillmateDataExtension& extension,
                                     json::storage_ptr storage) {
    auto parsed_value = internal::parse_json_text(extension.value, storage);

    json::object object(storage);
    object.reserve(11);
    object.emplace("uuid", uuid_json(extension.uuid, storage));
    object.emplace("timestamp", time_stamp_json(extension.timestamp, storage));
    object.emplace("base_timestamp", time_stamp_json(extension.base_timestamp, storage));
    object.emplace("host_uuid", uuid_json(extension.host_uuid, storage));
    object.emplace("user_id", json_view(extension.user_id));
    object.emplace("key", json_view(extension.key));
    object.emplace("enabled", extension.enabled);
    object.emplace("deleted", extension.deleted);
    if (parsed_value) {
        object.emplace("value", std::move(*parsed_value));
    } else {
        QM_LOG_ERROR("parsing QuillmateDataExtensions value from JSON failed with error: {}",
                     parsed_value.error().message);
        object.emplace("value", json_view(extension.value));
    }
    if (!is_nil(extension.reference_uuid)) {
        object.emplace("reference_uuid", uuid_json(extension.reference_uuid, storage));
        object.emplace("reference_kind", json_view(extension.reference_kind));
    }
    return object;
}

json::array extensions_to_json_value(std::span<const QuillmateDataExtension> extensions,
                                     json::storage_ptr storage) {
    json::array array(storage);
    array.reserve(extensions.size());
    for (const auto& extension : extensions) {
        array.emplace_back(extension_to_json_value(extension, storage));
    }
    return array;
}

json::object stats_to_json_value(const QuillmateStats& stats, json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(6);
    object.emplace("host_uuid", uuid_json(stats.host_uuid, storage));
    object.emplace("rule_uuid", uuid_json(stats.rule_uuid, storage));
    object.emplace("rule_timestamp", time_stamp_json(stats.rule_timestamp, storage));
    object.emplace("begin_timestamp", time_stamp_json(stats.begin_timestamp, storage));
    object.emplace("end_timestamp", time_stamp_json(stats.end_timestamp, storage));
    object.emplace("expansion_count", stats.expansion_count);
    return object;
}

json::object metadata_to_json_value(const QuillmateMetaData& metadata, json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(3);
    object.emplace("uuid", uuid_json(metadata.uuid, storage));
    object.emplace("timestamp", time_stamp_json(metadata.timestamp, storage));
    if (metadata.base_timestamp != nil_time_stamp) {
        object.emplace("base_timestamp", time_stamp_json(metadata.base_timestamp, storage));
    }
    return object;
}

json::object metadata_to_json_value(const QuillmateBlobMetaData& metadata,
                                    json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(3);
    object.emplace("sha", json::string(sha_to_string(metadata.sha), storage));
    object.emplace("timestamp", time_stamp_json(metadata.timestamp, storage));
    // The size is a byte count; a negative one (damaged data) is written as
    // it is rather than wrapped into a huge unsigned number.
    if (metadata.size >= 0) {
        object.emplace("size", static_cast<std::uint64_t>(metadata.size));
    } else {
        object.emplace("size", metadata.size);
    }
    return object;
}

json::value model_metadata_to_json_value(const QuillmateModelMetaData& metadata,
                                         const QuillmateVector<QuillmateBlobMetaData>& blobs,
                                         json::storage_ptr storage) {
    const auto versions = [&](const QuillmateVector<QuillmateMetaData>& list) {
        json::array array(storage);
        array.reserve(list.size());
        for (const auto& entry : list) {
            array.emplace_back(metadata_to_json_value(entry, storage));
        }
        return array;
    };
    json::object object(storage);
    object.reserve(7);
    object.emplace("hosts", versions(metadata.hosts));
    object.emplace("rules", versions(metadata.rules));
    object.emplace("sets", versions(metadata.sets));
    object.emplace("subscriptions", versions(metadata.subscriptions));
    object.emplace("variables", versions(metadata.variables));
    object.emplace("extensions", versions(metadata.extensions));
    json::array blob_array(storage);
    blob_array.reserve(blobs.size());
    for (const auto& blob : blobs) {
        blob_array.emplace_back(metadata_to_json_value(blob, storage));
    }
    object.emplace("blobs", std::move(blob_array));
    return object;
}

json::object expansion_statistics_to_json_value(const QuillmateExpansionStats& stats,
                                                json::storage_ptr storage) {
    json::object meta(storage);
    meta.reserve(3);
    meta.emplace("host_uuid", uuid_json(stats.host_uuid, storage));
    if (stats.expansion_count == 0 && stats.correction_count == 0) {
        meta.emplace("begin_timestamp", nullptr);
        meta.emplace("end_timestamp", nullptr);
    } else {
        meta.emplace("begin_timestamp", time_stamp_json(stats.begin_timestamp, storage));
        meta.emplace("end_timestamp", time_stamp_json(stats.end_timestamp, storage));
    }
    json::object counts(storage);
    counts.reserve(3);
    counts.emplace("expansion_count", stats.expansion_count);
    counts.emplace("correction_count", stats.correction_count);
    counts.emplace("distinct_rules_used", stats.distinct_rules_used);
    json::object keystrokes(storage);
    keystrokes.reserve(4);
    keystrokes.emplace("expansion_input", stats.expansion_input);
    keystrokes.emplace("expansion_output", stats.expansion_output);
    keystrokes.emplace("correction_input", stats.correction_input);
    keystrokes.emplace("correction_output", stats.correction_output);
    json::object object(storage);
    object.reserve(3);
    object.emplace("meta", std::move(meta));
    object.emplace("counts", std::move(counts));
    object.emplace("keystrokes", std::move(keystrokes));
    return object;
}

}  // namespace quillmate
