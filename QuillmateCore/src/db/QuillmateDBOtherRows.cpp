#include "db/QuillmateDBOtherRows.h"

#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRead.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateInterning.h"
#include "support/DateTime.h"
#include "support/Urls.h"

namespace quillmate {

namespace {

constexpr std::size_t tuple_reservation = 1024;

constexpr std::string_view subscriptions_select_head = "\nSELECT\n* FROM subscriptions\n";
constexpr std::string_view variables_select_head = "\nSELECT\n* FROM variables\n";
constexpr std::string_view extensions_select_head = "\nSELECT\n* FROM extensions\n";

// Builds one value tuple: "(" then the literals joined by "," then ")".
class tuple_builder {
  public:
    tuple_builder() {
        text_.reserve(tuple_reservation);
        text_.push_back('(');
    }
    tuple_builder& add(std::string_view literal) {
        if (text_.size() > 1) {
            text_.push_back(',');
        }
        text_.append(literal);
        return *this;
    }
    tuple_builder& uuid(const QuillmateUUID& value) {
        return add(internal::sqlite_to_blob_literal(value));
    }
    tuple_builder& time(TimeStamp value) { return add(to_epoch_millis_str(value)); }
    tuple_builder& text(std::string_view value) {
        return add(internal::sqlite_to_string_literal(value));
    }
    tuple_builder& packed(std::string_view value) {
        return add(internal::sqlite_to_blob_literal(value, true, true));
    }
    tuple_builder& count(std::uint32_t value) {
        return add(internal::sqlite_to_string_literal(std::to_string(value)));
    }
    tuple_builder& flag(bool value) { return add(value ? "1" : "0"); }
    tuple_builder& url(const boost::urls::url& value) { return text(url_to_string(value)); }
    tuple_builder& options(const QuillmateVector<std::string_view>& value) {
        return text(vector_to_json_string(value));
    }
    std::string finish() {
        text_.push_back(')');
        return std::move(text_);
    }

  private:
    std::string text_;
};

TimeStamp read_time(const db_record& record, db_record_key key) {
    return internal::extract_time_stamp(record, key, TimeStamp{});
}

bool read_flag(const db_record& record, db_record_key key) {
    return internal::extract_integer<unsigned char>(record, key, 0) != 0;
}

QuillmateUUID read_uuid(const db_record& record, db_record_key key) {
    return internal::extract_blob_uuid(record, key, QuillmateUUID{});
}

std::string_view read_text(const db_record& record, string_pool& pool, db_record_key key) {
    return internal::extract_string_view(record, pool, key, std::string_view{});
}

std::string_view read_packed(const db_record& record, string_pool& pool, db_record_key key) {
    return internal::extract_blob_string_view(record, pool, key, true, true);
}

QuillmateVector<std::string_view> read_options(const db_record& record, string_pool& pool) {
    return internal::extract_string_view_vector(record, pool, "options", {});
}

QuillmateSetSubscription subscription_from_record(const db_record& record, string_pool& pool) {
    QuillmateSetSubscription subscription;
    subscription.uuid = read_uuid(record, "uuid");
    subscription.timestamp = read_time(record, "timestamp");
    subscription.base_timestamp =
        internal::extract_time_stamp(record, "base_timestamp", subscription.timestamp);
    subscription.external_id = read_text(record, pool, "external_id");
    subscription.set_uuid = read_uuid(record, "set_uuid");
    subscription.host_uuid = read_uuid(record, "host_uuid");
    subscription.name = read_packed(record, pool, "name");
    subscription.redirection_url = internal::read_url_column(
        record, "redirection_url", "QuillmateSetSubscription", subscription.uuid);
    subscription.subscription_url = internal::read_url_column(
        record, "subscription_url", "QuillmateSetSubscription", subscription.uuid);
    subscription.publication_timestamp = read_time(record, "publication_timestamp");
    subscription.latest_check_timestamp = read_time(record, "latest_check_timestamp");
    subscription.recommended_check_interval_secs =
        internal::extract_integer<unsigned int>(record, "recommended_check_interval_secs", 0);
    subscription.check_interval_secs =
        internal::extract_integer<unsigned int>(record, "check_interval_secs", 0);
    subscription.latest_failed_checks_count =
        internal::extract_integer<unsigned int>(record, "latest_failed_checks_count", 0);
    subscription.latest_failed_message = read_text(record, pool, "latest_failed_message");
    subscription.latest_failed_timestamp = read_time(record, "latest_failed_timestamp");
    init_options(subscription, read_options(record, pool));
    subscription.enabled = read_flag(record, "enabled");
    subscription.deleted = read_flag(record, "deleted");
    return subscription;
}

QuillmateVariable variable_from_record(const db_record& record, string_pool& pool) {
    QuillmateVariable variable;
    variable.uuid = read_uuid(record, "uuid");
    variable.timestamp = read_time(record, "timestamp");
    variable.base_timestamp =
        internal::extract_time_stamp(record, "base_timestamp", variable.timestamp);
    variable.host_uuid = read_uuid(record, "host_uuid");
    variable.scope = read_text(record, pool, "scope");
    variable.name = read_packed(record, pool, "name");
    variable.value = internal::extract_blob_string(record, "value", true, true);
    init_options(variable, read_options(record, pool));
    // The writer stores the flag, so it is read back; a row without the
    // column (none is written so) keeps the record enabled.
    variable.enabled = internal::extract_integer<unsigned char>(record, "enabled", 1) != 0;
    variable.deleted = read_flag(record, "deleted");
    return variable;
}

QuillmateDataExtension extension_from_record(const db_record& record, string_pool& pool) {
    QuillmateDataExtension extension;
    extension.uuid = read_uuid(record, "uuid");
    extension.timestamp = read_time(record, "timestamp");
    extension.base_timestamp =
        internal::extract_time_stamp(record, "base_timestamp", extension.timestamp);
    extension.host_uuid = read_uuid(record, "host_uuid");
    extension.reference_uuid = read_uuid(record, "reference_uuid");
    extension.reference_kind = read_text(record, pool, "reference_kind");
    extension.user_id = read_packed(record, pool, "user_id");
    extension.key = read_packed(record, pool, "key");
    extension.value = read_packed(record, pool, "value");
    extension.enabled = read_flag(record, "enabled");
    extension.deleted = read_flag(record, "deleted");
    return extension;
}

template <typename Record>
QuillmateVector<Record> value_or_empty(std::expected<QuillmateVector<Record>, int> loaded) {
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
    return tuple_builder{}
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
        .options(get_options(subscription))
        .flag(subscription.enabled)
        .flag(subscription.deleted)
        .finish();
}

std::string make_insert_sql_statement(const QuillmateVariable& variable) {
    return tuple_builder{}
        .uuid(variable.uuid)
        .time(variable.timestamp)
        .time(variable.base_timestamp)
        .uuid(variable.host_uuid)
        .text(variable.scope)
        .packed(variable.name)
        .packed(variable.value)
        .options(get_options(variable))
        .flag(variable.enabled)
        .flag(variable.deleted)
        .finish();
}

std::string make_insert_sql_statement(const QuillmateDataExtension& extension) {
    return tuple_builder{}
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

std::expected<QuillmateVector<QuillmateSetSubscription>, int> try_load_subscriptions_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    return try_load_record_kind<QuillmateSetSubscription>(
        db, "subscriptions", subscriptions_select_head, model.subscriptions, metadata,
        [&pool](const db_record& record) { return subscription_from_record(record, pool); });
}

std::expected<QuillmateVector<QuillmateVariable>, int> try_load_variables_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    return try_load_record_kind<QuillmateVariable>(
        db, "variables", variables_select_head, model.variables, metadata,
        [&pool](const db_record& record) { return variable_from_record(record, pool); });
}

std::expected<QuillmateVector<QuillmateDataExtension>, int> try_load_extensions_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata) {
    return try_load_record_kind<QuillmateDataExtension>(
        db, "extensions", extensions_select_head, model.extensions, metadata,
        [&pool](const db_record& record) { return extension_from_record(record, pool); });
}

}  // namespace internal

}  // namespace quillmate
