#include "expansion/QuillmateExpansionData.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBBlobsWrite.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRecordChecks.h"
#include "model/QuillmateModelMerge.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate {

QuillmateResult<std::string> get_expansion_data(const QuillmateModel& model,
                                                std::string_view rule_uuid_text) {
    const auto uuid = parse_record_uuid("rule", rule_uuid_text);
    if (!uuid) {
        QM_LOG_ERROR("{}", uuid.error().message);
        return std::unexpected(uuid.error());
    }
    const auto found = model.rules.find(*uuid);
    if (found == model.rules.end())
        return std::string{};
    const QuillmateRule& rule = found->second;
    auto data = try_load_expansion_data_from_database(rule, model);
    if (data)
        return std::move(*data);
    std::string message = "QuillmateRule " + uuid_to_string(rule.uuid) + " " +
                          to_utc_iso_time_stamp_str_millis(rule.timestamp) +
                          " could not load expansion data: " + data.error().message;
    // Damage found in a stored value was logged where it was found, once.
    if (data.error().code != QuillmateErrorCode::corrupt) {
        QM_LOG_ERROR("{}", message);
    }
    return make_error(data.error().code, std::move(message));
}

namespace {

// The most a stored frame of `stored` bytes can expand to: a compressed
// block of four bytes expands to at most 128 KiB. A record's size column
// that claims more than its data can hold is damaged, and is not taken.
std::uint64_t largest_expansion_of(std::uint64_t stored) {
    constexpr std::uint64_t ratio = 32768;
    constexpr std::uint64_t frame_overhead = 64;
    return stored > (std::numeric_limits<std::uint64_t>::max() - frame_overhead) / ratio
               ? std::numeric_limits<std::uint64_t>::max()
               : (stored + frame_overhead) * ratio;
}

std::uint64_t recorded_size(const QuillmateBlobMetaData& metadata) {
    if (metadata.size < 0) {
        return 0;
    }
    return std::min(static_cast<std::uint64_t>(metadata.size),
                    largest_expansion_of(
                        static_cast<std::uint64_t>(std::max<std::int64_t>(metadata.data_size, 0))));
}

}  // namespace

namespace {

// The bytes checked against the digest: stored bytes that do not hash to it
// are an error.
QuillmateResult<std::string> checked_blob_bytes(std::string bytes, const Digest& sha,
                                                const std::string& sha_text) {
    const Digest computed = internal::sha256(bytes);
    if (computed != sha) {
        std::string message =
            "blob " + sha_text + " fingerprint " + sha_to_string(computed) + " mismatch";
        QM_LOG_ERROR("{}", message);
        return make_error(QuillmateErrorCode::corrupt, std::move(message));
    }
    return bytes;
}

}  // namespace

std::optional<QuillmateResult<std::string>> cached_blob_data(const QuillmateModel& model,
                                                             const Digest& sha) {
    const auto cached = model.expansions.find(sha);
    if (cached == model.expansions.end()) {
        return std::nullopt;
    }
    const std::string sha_text = sha_to_string(sha);
    std::string bytes = expand_string(cached->second.data);
    QM_LOG_INFO("blob {} with size {} loaded from the cache", sha_text, bytes.size());
    return checked_blob_bytes(std::move(bytes), sha, sha_text);
}

QuillmateResult<std::string> read_stored_blob_data(const std::filesystem::path& local_database_dir,
                                                   const Digest& sha) {
    const std::string sha_text = sha_to_string(sha);
    if (auto known = internal::known_unreadable_value(get_database_path(local_database_dir), sha)) {
        // Found unreadable before: neither read nor logged again.
        return make_error(QuillmateErrorCode::corrupt,
                          "blob " + sha_text + " cannot be read: " + *known);
    }
    const db_handle db = open_database(local_database_dir, true);
    if (!db) {
        std::string message =
            "cannot open the local quillmate database in " + local_database_dir.string();
        QM_LOG_ERROR("{}", message);
        return make_error(QuillmateErrorCode::database, std::move(message));
    }
    auto loaded = load_blob_data_from_database(db, sha, true);
    if (!loaded) {
        if (auto known = internal::known_unreadable_value(get_database_path(db), sha)) {
            return make_error(QuillmateErrorCode::corrupt,
                              "blob " + sha_text + " cannot be read: " + *known);
        }
        std::string message = "blob " + sha_text + " does not exist in the local database";
        QM_LOG_ERROR("{}", message);
        return make_error(QuillmateErrorCode::not_found, std::move(message));
    }
    QM_LOG_INFO("blob {} with size {} loaded from the local database", sha_text, loaded->size());
    return checked_blob_bytes(std::move(*loaded), sha, sha_text);
}

QuillmateResult<std::string> get_blob_data(const QuillmateModel& model,
                                           const std::filesystem::path& local_database_dir,
                                           const Digest& sha) {
    if (auto cached = cached_blob_data(model, sha)) {
        return std::move(*cached);
    }
    return read_stored_blob_data(local_database_dir, sha);
}

std::optional<std::uint64_t> cached_blob_data_size(const QuillmateModel& model, const Digest& sha) {
    if (const auto cached = model.expansions.find(sha); cached != model.expansions.end())
        return expanded_size(cached->second.data);
    return std::nullopt;
}

std::uint64_t read_stored_blob_data_size(const std::filesystem::path& local_database_dir,
                                         const Digest& sha) {
    if (internal::known_unreadable_value(get_database_path(local_database_dir), sha)) {
        return 0;
    }
    const db_handle db = open_database(local_database_dir, true);
    if (!db) {
        QM_LOG_ERROR("cannot open the local quillmate database in {}", local_database_dir.string());
        return 0;
    }
    const auto metadata = load_blob_metadata_from_database(db, sha);
    if (!metadata) {
        QM_LOG_ERROR("blob {} does not exist in the local database", sha_to_string(sha));
        return 0;
    }
    return recorded_size(*metadata);
}

std::uint64_t get_blob_data_size(const QuillmateModel& model,
                                 const std::filesystem::path& local_database_dir,
                                 const Digest& sha) {
    if (const auto cached = cached_blob_data_size(model, sha))
        return *cached;
    return read_stored_blob_data_size(local_database_dir, sha);
}

std::uint64_t get_expansion_data_size(const QuillmateModel& model,
                                      const std::filesystem::path& local_database_dir,
                                      const QuillmateRule& rule) {
    const Digest& sha = rule.expansion_sha;
    if (const auto cached = model.expansions.find(sha); cached != model.expansions.end())
        return expanded_size(cached->second.data);
    const std::string_view directory = rule.extras.database_dir();
    if (internal::known_unreadable_value(get_database_path(local_database_dir), sha) ||
        (!directory.empty() && internal::known_unreadable_value(
                                   get_database_path(std::filesystem::path{directory}), sha))) {
        return 0;
    }
    if (const db_handle db = open_database(local_database_dir, true)) {
        if (const auto metadata = load_blob_metadata_from_database(db, sha))
            return recorded_size(*metadata);
    }
    // Not in the local database: the data may still be where the rule came
    // from, and the size must agree with what get_expansion_data serves.
    if (const auto frame = load_compressed_expansion_data_from_database(rule, model))
        return expanded_size(*frame);
    QM_LOG_ERROR("blob {} does not exist in the local database", sha_to_string(sha));
    return 0;
}

std::optional<Digest> save_blob_data(const QuillmateModel& model,
                                     const std::filesystem::path& local_database_dir,
                                     std::string_view bytes, TimeStamp timestamp) {
    const Digest sha = internal::sha256(bytes);
    const std::string sha_text = sha_to_string(sha);
    if (model.expansions.contains(sha)) {
        QM_LOG_INFO("blob {} with size {} exists in cache", sha_text, bytes.size());
        return sha;
    }
    db_handle db = open_database(local_database_dir, false);
    if (!db) {
        QM_LOG_ERROR("cannot open the local quillmate database in {}", local_database_dir.string());
        return std::nullopt;
    }
    if (load_blob_metadata_from_database(db, sha)) {
        QM_LOG_INFO("blob {} with size {} exists in the database", sha_text, bytes.size());
        return sha;
    }
    const std::string frame = compress_string(bytes);
    db = save_blob_data_to_database(std::move(db), sha, timestamp, expanded_size(frame), frame);
    if (!db) {
        QM_LOG_ERROR("cannot save blob {} to the database", sha_text);
        return std::nullopt;
    }
    return sha;
}

bool set_rule_formatted_expansion(QuillmateModel& model, std::string_view rule_uuid_text,
                                  std::string_view rtf, const std::function<bool()>& save_to_local,
                                  TimeStamp now) {
    if (rtf.empty()) {
        QM_LOG_WARN("set_rule_formatted_expansion: empty RTF data");
        return false;
    }
    const QuillmateUUID rule_uuid = uuid_from_string(rule_uuid_text);
    const auto found = model.rules.find(rule_uuid);
    if (rule_uuid.get().is_nil() || found == model.rules.end()) {
        QM_LOG_WARN("set_rule_formatted_expansion: rule {} not found", uuid_to_string(rule_uuid));
        return false;
    }
    QuillmateModel copy = model;
    try {
        QuillmateRule rule = found->second;
        rule.expansion_sha = internal::sha256(rtf);
        rule.expansion_type = QuillmateExpansionType::text_rtf;
        rule.timestamp = now;
        model.expansions.insert_or_assign(rule.expansion_sha,
                                          QuillmateExpansion{compress_string(rtf)});
        keep_newest(model.rules, std::move(rule));
        model.rules_by_group_cache.invalidate();
        if (save_to_local && !save_to_local()) {
            model = std::move(copy);
            QM_LOG_ERROR("set_rule_formatted_expansion: the local model could not be saved");
            return false;
        }
    } catch (const std::exception& error) {
        model = std::move(copy);
        QM_LOG_ERROR("set_rule_formatted_expansion failed, {}", error.what());
        return false;
    }
    return true;
}

}  // namespace quillmate
