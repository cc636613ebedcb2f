#include "db/QuillmateDBOtherRows.h"

#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRowReader.h"
#include "db/QuillmateDBRowWriter.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateInterning.h"
#include "support/DateTime.h"
#include "support/Urls.h"

namespace quillmate {

namespace {

constexpr std::string_view subscriptions_select_head = "\nSELECT\n* FROM subscriptions\n";
constexpr std::string_view variables_select_head = "\nSELECT\n* FROM variables\n";
constexpr std::string_view extensions_select_head = "\nSELECT\n* FROM extensions\n";

QuillmateSetSubscription subscription_from_record(const db_record& record, string_pool& pool) {
    QuillmateSetSubscription subscription;
    subscription.uuid = internal::extract_blob_uuid(record, "uuid");
    subscription.timestamp = internal::extract_time_stamp(record, "timestamp");
    subscription.base_timestamp =
        internal::extract_time_stamp(record, "base_timestamp", subscription.timestamp);
    subscription.external_id = internal::extract_string_view(record, pool, "external_id");
    subscription.set_uuid = internal::extract_blob_uuid(record, "set_uuid");
    subscription.host_uuid = internal::extract_blob_uuid(record, "host_uuid");
    subscription.name = internal::extract_packed_text(record, pool, "name");
    subscription.redirection_url = internal::read_url_column(
        record, "redirection_url", "QuillmateSetSubscription", subscription.uuid);
    subscription.subscription_url = internal::read_url_column(
        record, "subscription_url", "QuillmateSetSubscription", subscription.uuid);
    subscription.publication_timestamp =
        internal::extract_time_stamp(record, "publication_timestamp");
    subscription.latest_check_timestamp =
        internal::extract_time_stamp(record, "latest_check_timestamp");
    subscription.recommended_check_interval_secs =
        internal::extract_integer<unsigned int>(record, "recommended_check_interval_secs");
    subscription.check_interval_secs =
        internal::extract_integer<unsigned int>(record, "check_interval_secs");
    subscription.latest_failed_checks_count =
        internal::extract_integer<unsigned int>(record, "latest_failed_checks_count");
    subscription.latest_failed_message =
        internal::extract_string_view(record, pool, "latest_failed_message");
    subscription.latest_failed_timestamp =
        internal::extract_time_stamp(record, "latest_failed_timestamp");
    init_options(subscription, internal::extract_string_view_vector(record, pool, "options"));
    subscription.enabled = internal::extract_flag(record, "enabled");
    subscription.deleted = internal::extract_flag(record, "deleted");
    return subscription;
}

QuillmateVariable variable_from_record(const db_record& record, string_pool& pool) {
    QuillmateVariable variable;
    variable.uuid = internal::extract_blob_uuid(record, "uuid");
    variable.timestamp = internal::extract_time_stamp(record, "timestamp");
    variable.base_timestamp =
        internal::extract_time_stamp(record, "base_timestamp", variable.timestamp);
    variable.host_uuid = internal::extract_blob_uuid(record, "host_uuid");
    variable.scope = internal::extract_string_view(record, pool, "scope");
    variable.name = internal::extract_packed_text(record, pool, "name");
    variable.value = internal::extract_blob_string(record, "value", true, true);
    init_options(variable, internal::extract_string_view_vector(record, pool, "options"));
    // The writer stores the flag, so it is read back; a row without the
    // column (none is written so) keeps the record enabled.
    variable.enabled = internal::extract_flag(record, "enabled", true);
    variable.deleted = internal::extract_flag(record, "deleted");
    return variable;
}

QuillmateDataExtension extension_from_record(const db_record& record, string_pool& pool) {
    QuillmateDataExtension extension;
    extension.uuid = internal::extract_blob_uuid(record, "uuid");
    extension.timestamp = internal::extract_time_stamp(record, "timestamp");
    extension.base_timestamp =
        internal::extract_time_stamp(record, "base_timestamp", extension.timestamp);
    extension.host_uuid = internal::extract_blob_uuid(record, "host_uuid");
    extension.reference_uuid = internal::extract_blob_uuid(record, "reference_uuid");
    extension.reference_kind = internal::extract_string_view(record, pool, "reference_kind");
    extension.user_id = internal::extract_packed_text(record, pool, "user_id");
    extension.key = internal::extract_packed_text(record, pool, "key");
    extension.value = internal::extract_packed_text(record, pool, "value");
    extension.enabled = internal::extract_flag(record, "enabled");
    extension.deleted = internal::extract_flag(record, "deleted");
    return extension;
}

template <typename Record>
QuillmateVector<Record> value_or_empty(QuillmateResult<QuillmateVector<Record>> loaded) {
    return loaded ? std::move(*loaded) : QuillmateVector<Record>{};
}

}  // namespace

QuillmateVector<QuillmateSetSubscription> load_subscriptions_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata) {
    return value_or_empty(internal::try_load_subscriptions_from_database(
        db, model, *model.string_pool, std::move(metadata)));
}

QuillmateVector<QuillmateVariable> load_variables_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata) {
    return value_or_empty(internal::try_load_variables_from_database(db, model, *model.string_pool,
                                                                     std::move(metadata)));
}

QuillmateVector<QuillmateDataExtension> load_extensions_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata) {
    return value_or_empty(internal::try_load_extensions_from_database(db, model, *model.string_pool,
                                                                      std::move(metadata)));
}

namespace internal {

const std::string_view subscriptions_insert_head =
    "\nINSERT INTO subscriptions(\n"
    "uuid,timestamp,base_timestamp,external_id,set_uuid,host_uuid,name,\n"
    "subscription_url,redirection_url,publication_timestamp,latest_check_timestamp,\n"
    "recommended_check_interval_secs,check_interval_secs,\n"
    "latest_failed_checks_count,latest_failed_message,latest_failed_timestamp,\n"
    "options,enabled,deleted) VALUES\n";

const std::string_view variables_insert_head =
    "\nINSERT INTO variables(\n"
    "uuid,timestamp,base_timestamp,host_uuid,\n"
    "scope,name,value,options,enabled,deleted) VALUES\n";

const std::string_view extensions_insert_head =
    "\nINSERT INTO extensions(\n"
    "uuid,timestamp,base_timestamp,host_uuid,\n"
    "reference_uuid,reference_kind,user_id,key,value,enabled,deleted) VALUES\n";

std::string make_insert_sql_statement(const QuillmateSetSubscription& subscription) {
    return internal::literal_row{}
        .uuid(subscription.uuid)
        .time(subscription.timestamp)
        .time(subscription.base_timestamp)
        .text(subscription.external_id)
        .uuid(subscription.set_uuid)
        .uuid(subscription.host_uuid)
        .packed(subscription.name)
        .url(subscription.subscription_url)
        .url(subscription.redirection_url)
        .time(subscription.publication_timestamp)
        .time(subscription.latest_check_timestamp)
        .count(subscription.recommended_check_interval_secs)
        .count(subscription.check_interval_secs)
        .count(subscription.latest_failed_checks_count)
        .text(subscription.latest_failed_message)
        .time(subscription.latest_failed_timestamp)
        .string_list(get_options(subscription))
        .flag(subscription.enabled)
        .flag(subscription.deleted)
        .finish();
}

std::string make_insert_sql_statement(const QuillmateVariable& variable) {
    return internal::literal_row{}
        .uuid(variable.uuid)
        .time(variable.timestamp)
        .time(variable.base_timestamp)
        .uuid(variable.host_uuid)
        .text(variable.scope)
        .packed(variable.name)
        .packed(variable.value)
        .string_list(get_options(variable))
        .flag(variable.enabled)
        .flag(variable.deleted)
        .finish();
}

std::string make_insert_sql_statement(const QuillmateDataExtension& extension) {
    return internal::literal_row{}
        .uuid(extension.uuid)
        .time(extension.timestamp)
        .time(extension.base_timestamp)
        .uuid(extension.host_uuid)
        .uuid(extension.reference_uuid)
        .text(extension.reference_kind)
        .packed(extension.user_id)
        .packed(extension.key)
        .packed(extension.value)
        .flag(extension.enabled)
        .flag(extension.deleted)
        .finish();
}

QuillmateResult<QuillmateVector<QuillmateSetSubscription>> try_load_subscriptions_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    return try_load_record_kind<QuillmateSetSubscription>(
        db, "subscriptions", subscriptions_select_head, model.subscriptions, metadata,
        [&pool](const db_record& record) { return subscription_from_record(record, pool); });
}

QuillmateResult<QuillmateVector<QuillmateVariable>> try_load_variables_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    return try_load_record_kind<QuillmateVariable>(
        db, "variables", variables_select_head, model.variables, metadata,
        [&pool](const db_record& record) { return variable_from_record(record, pool); });
}

QuillmateResult<QuillmateVector<QuillmateDataExtension>> try_load_extensions_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    return try_load_record_kind<QuillmateDataExtension>(
        db, "extensions", extensions_select_head, model.extensions, metadata,
        [&pool](const db_record& record) { return extension_from_record(record, pool); });
}

}  // namespace internal

}  // namespace quillmate
