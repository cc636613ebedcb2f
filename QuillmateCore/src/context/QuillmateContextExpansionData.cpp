#include "context/QuillmateContextExpansionData.h"

#include <mutex>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextSave.h"
#include "expansion/QuillmateExpansionData.h"
#include "model/QuillmateEnums.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

std::unexpected<QuillmateError> not_initialized_error() {
    QM_LOG_ERROR("{}", not_initialized_message);
    return make_error(QuillmateErrorCode::not_initialized, std::string{not_initialized_message});
}

// The rule named by the text: an error before initialisation or for a
// malformed UUID, null for an unknown rule.
QuillmateResult<const QuillmateRule*> lookup_rule(std::string_view rule_uuid_text) {
    const internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized)
        return not_initialized_error();
    const auto uuid = parse_record_uuid("rule", rule_uuid_text);
    if (!uuid) {
        QM_LOG_ERROR("{}", uuid.error().message);
        return std::unexpected(uuid.error());
    }
    const auto found = context.model.rules.find(*uuid);
    return found == context.model.rules.end() ? nullptr : &found->second;
}

std::filesystem::path local_database_folder(const internal::QuillmateContext& context) {
    return internal::quillmate_host_path(context.local_directory, context.host_uuid);
}

}  // namespace

QuillmateResult<std::string> get_expansion_data(std::string_view rule_uuid_text) {
    const internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized)
        return not_initialized_error();
    return get_expansion_data(context.model, rule_uuid_text);
}

QuillmateResult<std::string> get_expansion_type(std::string_view rule_uuid_text) {
    const QuillmateResult<const QuillmateRule*> rule = lookup_rule(rule_uuid_text);
    if (!rule)
        return std::unexpected(rule.error());
    if (*rule == nullptr)
        return std::string{};
    return std::string{(*rule)->expansion_type.view()};
}

std::optional<Digest> get_expansion_sha(std::string_view rule_uuid_text) {
    const QuillmateResult<const QuillmateRule*> rule = lookup_rule(rule_uuid_text);
    if (!rule || *rule == nullptr)
        return std::nullopt;
    return (*rule)->expansion_sha;
}

std::uint64_t get_expansion_data_size(std::string_view rule_uuid_text) {
    const QuillmateResult<const QuillmateRule*> rule = lookup_rule(rule_uuid_text);
    if (!rule || *rule == nullptr)
        return 0;
    const internal::QuillmateContext& context = internal::current_context();
    return get_expansion_data_size(context.model, local_database_folder(context), **rule);
}

std::uint64_t get_blob_data_size(const Digest& sha) {
    const internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return 0;
    }
    return get_blob_data_size(context.model, local_database_folder(context), sha);
}

QuillmateResult<std::string> get_blob_data(const Digest& sha) {
    const internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized)
        return not_initialized_error();
    return get_blob_data(context.model, local_database_folder(context), sha);
}

blob_lookup look_up_blob_data(const Digest& sha) {
    const internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized)
        return {QuillmateResult<std::string>{not_initialized_error()}, {}};
    return {cached_blob_data(context.model, sha), local_database_folder(context)};
}

QuillmateResult<std::string> read_blob_data(const std::filesystem::path& folder,
                                            const Digest& sha) {
    return read_stored_blob_data(folder, sha);
}

blob_size_lookup look_up_blob_data_size(const Digest& sha) {
    const internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return {std::uint64_t{0}, {}};
    }
    return {cached_blob_data_size(context.model, sha), local_database_folder(context)};
}

std::uint64_t read_blob_data_size(const std::filesystem::path& folder, const Digest& sha) {
    return read_stored_blob_data_size(folder, sha);
}

std::optional<Digest> save_blob_data(std::string_view bytes, TimeStamp timestamp) {
    internal::QuillmateContext& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return std::nullopt;
    // A new rule's expansion data is written before its record: a write of
    // ours, which the next save (the record's, often at the program's end)
    // would otherwise take for another writer's and read the whole file for.
    std::optional<Digest> saved;
    internal::write_beside_the_records(context, local_database_folder(context), [&] {
        saved = save_blob_data(context.model, local_database_folder(context), bytes, timestamp);
        return saved.has_value();
    });
    return saved;
}

bool set_rule_formatted_expansion(std::string_view rule_uuid_text, std::string_view rtf) {
    internal::QuillmateContext& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return false;
    bool saved = false;
    {
        const std::lock_guard lock(context.mutex);
        saved = set_rule_formatted_expansion(
            context.model, rule_uuid_text, rtf,
            [&context] {
                const QuillmateResult<void> result = internal::save_context_to_local(context);
                if (!result)
                    QM_LOG_ERROR("{}", result.error().message);
                return result.has_value();
            },
            current_time_stamp());
    }
    // The update takes the mutex itself; it writes the synced directories
    // and rebuilds the expansion model around the new expansion.
    if (saved)
        update_model(true);
    return saved;
}

}  // namespace quillmate
