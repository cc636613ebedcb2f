#include "json/QuillmateJSONReadRecords.h"

#include <boost/json/serialize.hpp>

#include <exception>
#include <stdexcept>

#include "json/QuillmateJSONReadCommon.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateLocalIdentity.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"
#include "support/Urls.h"

namespace quillmate {

namespace json = boost::json;
using namespace internal;

std::optional<QuillmateSetSubscription> subscription_from_json_value(
    const json::value& value, string_pool& pool, QuillmateFingerPrintMap& finger_prints) {
    return read_record("QuillmateSetSubscription", [&] {
        const json::object& object = value.as_object();
        QuillmateSetSubscription subscription;
        if (const json::value* uuid = object.if_contains("uuid")) {
            subscription.uuid = read_uuid(*uuid);
        }
        subscription.timestamp = read_time_stamp(object.at("timestamp"));
        subscription.base_timestamp = subscription.timestamp;
        if (const json::value* base = non_empty_string_member(object, "base_timestamp")) {
            subscription.base_timestamp = read_time_stamp(*base);
        }
        if (const json::value* external_id = non_empty_string_member(object, "external_id")) {
            subscription.external_id = read_pooled_text(*external_id, pool);
        }
        if (const json::value* name = object.if_contains("name")) {
            subscription.name = read_pooled_text(*name, pool);
        }
        if (const json::value* set_uuid = non_empty_string_member(object, "set_uuid")) {
            subscription.set_uuid = read_uuid(*set_uuid);
        }
        if (const json::value* host_uuid = object.if_contains("host_uuid")) {
            subscription.host_uuid = read_uuid(*host_uuid);
        }
        subscription.subscription_url = url_from_string(read_string(object.at("subscription_url")));
        if (const json::value* url = non_empty_string_member(object, "redirection_url")) {
            subscription.redirection_url = url_from_string(read_string(*url));
        }
        subscription.recommended_check_interval_secs =
            read_uint32(object.at("recommended_check_interval_secs"));
        subscription.check_interval_secs = read_uint32(object.at("check_interval_secs"));
        subscription.latest_failed_checks_count =
            read_uint32(object.at("latest_failed_checks_count"));
        if (const json::value* message = object.if_contains("latest_failed_message")) {
            subscription.latest_failed_message = read_pooled_text(*message, pool);
        }
        if (const json::value* time = non_empty_string_member(object, "publication_timestamp")) {
            subscription.publication_timestamp = read_time_stamp(*time);
        }
        if (const json::value* time = non_empty_string_member(object, "latest_check_timestamp")) {
            subscription.latest_check_timestamp = read_time_stamp(*time);
        }
        if (const json::value* time = non_empty_string_member(object, "latest_failed_timestamp")) {
            subscription.latest_failed_timestamp = read_time_stamp(*time);
        }
        if (const json::value* options = object.if_contains("options")) {
            init_options(subscription, vector_from_json_array(options->as_array(), pool));
        }
        if (const json::value* enabled = object.if_contains("enabled")) {
            subscription.enabled = enabled->as_bool();
        }
        if (const json::value* deleted = object.if_contains("deleted")) {
            subscription.deleted = deleted->as_bool();
        }
        if (is_nil_uuid(subscription.uuid)) {
            subscription.uuid =
                generate_uuid_with_finger_print(finger_prints, sync_finger_print(subscription));
        }
        return subscription;
    });
}

std::optional<QuillmateVariable> variable_from_json_value(const json::value& value,
                                                          string_pool& pool,
                                                          QuillmateFingerPrintMap& finger_prints) {
    return read_record("QuillmateVariable", [&] {
        const json::object& object = value.as_object();
        QuillmateVariable variable;
        if (const json::value* uuid = object.if_contains("uuid")) {
            variable.uuid = read_uuid(*uuid);
        }
        variable.timestamp = read_time_stamp(object.at("timestamp"));
        variable.base_timestamp = variable.timestamp;
        if (const json::value* base = non_empty_string_member(object, "base_timestamp")) {
            variable.base_timestamp = read_time_stamp(*base);
        }
        if (const json::value* host_uuid = object.if_contains("host_uuid")) {
            variable.host_uuid = read_uuid(*host_uuid);
        }
        variable.scope = read_pooled_text(object.at("scope"), pool);
        variable.name = read_pooled_text(object.at("name"), pool);
        variable.value = std::string(read_string(object.at("value")));
        if (const json::value* options = object.if_contains("options")) {
            init_options(variable, vector_from_json_array(options->as_array(), pool));
        }
        // Written by the variable writer; a document without them keeps the
        // defaults (enabled, not deleted).
        if (const json::value* enabled = object.if_contains("enabled")) {
            variable.enabled = enabled->as_bool();
        }
        if (const json::value* deleted = object.if_contains("deleted")) {
            variable.deleted = deleted->as_bool();
        }
        if (is_nil_uuid(variable.uuid)) {
            variable.uuid =
                generate_uuid_with_finger_print(finger_prints, sync_finger_print(variable));
        }
        return variable;
    });
}

std::optional<QuillmateDataExtension> extension_from_json_value(
    const json::value& value, string_pool& pool, QuillmateFingerPrintMap& finger_prints) {
    return read_record("QuillmateDataExtensions", [&] {
        QuillmateDataExtension extension;
        extension.timestamp = current_time_stamp();
        extension.base_timestamp = extension.timestamp;
        const internal::QuillmateLocalIdentity& context = internal::local_identity();
        extension.host_uuid = context.host_uuid;
        extension.user_id =
            context.user_id.empty() ? std::string_view{} : pool.insert(context.user_id);

        const json::object& object = value.as_object();
        if (const json::value* uuid = object.if_contains("uuid")) {
            extension.uuid = read_uuid(*uuid);
        }
        if (const json::value* time = non_empty_string_member(object, "timestamp")) {
            extension.timestamp = read_time_stamp(*time);
            extension.base_timestamp = extension.timestamp;
        }
        if (const json::value* base = non_empty_string_member(object, "base_timestamp")) {
            extension.base_timestamp = read_time_stamp(*base);
        }
        // The owner and the flags travel with the record: without them a
        // deleted extension would come back alive, and another host's one
        // would become ours, after a round trip through JSON.
        if (const json::value* host_uuid = object.if_contains("host_uuid")) {
            if (const QuillmateUUID owner = read_uuid(*host_uuid); !is_nil_uuid(owner)) {
                extension.host_uuid = owner;
            }
        }
        if (const json::value* user_id = object.if_contains("user_id")) {
            extension.user_id = read_pooled_text(*user_id, pool);
        }
        if (const json::value* enabled = object.if_contains("enabled")) {
            extension.enabled = enabled->as_bool();
        }
        if (const json::value* deleted = object.if_contains("deleted")) {
            extension.deleted = deleted->as_bool();
        }
        extension.key = read_pooled_text(object.at("key"), pool);
        const json::value& stored = object.at("value");
        if (contains_non_finite_number(stored)) {
            throw std::invalid_argument("value holds a number that is not finite");
        }
        extension.value = pool.emplace(json::serialize(stored));
        ++pool.insert_count;
        if (const json::value* reference = object.if_contains("reference_uuid")) {
            extension.reference_uuid = read_uuid(*reference);
        }
        if (const json::value* kind = object.if_contains("reference_kind")) {
            extension.reference_kind = read_pooled_text(*kind, pool);
        }
        if (is_nil_uuid(extension.uuid)) {
            extension.uuid =
                generate_uuid_with_finger_print(finger_prints, sync_finger_print(extension));
        }
        return extension;
    });
}

std::optional<QuillmateStats> stats_from_json_value(const json::value& value) {
    return read_record("QuillmateStats", [&] {
        const json::object& object = value.as_object();
        QuillmateStats stats;
        stats.host_uuid = read_uuid(object.at("host_uuid"));
        stats.rule_uuid = read_uuid(object.at("rule_uuid"));
        stats.rule_timestamp = read_time_stamp(object.at("rule_timestamp"));
        stats.begin_timestamp = read_time_stamp(object.at("begin_timestamp"));
        stats.end_timestamp = read_time_stamp(object.at("end_timestamp"));
        stats.expansion_count = read_uint64(object.at("expansion_count"));
        return stats;
    });
}

}  // namespace quillmate
