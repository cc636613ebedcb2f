#pragma once
// QuillmateCoreWrapper — the C++ face of QuillmateCore for the application.
//
// A class of static members, one per exported function in general, built on
// nothing but the C interface of quillmate.h. Each method allocates its own
// result buffer, runs the buffer protocol (it grows the buffer to the size
// the core reports and calls again), converts the result and frees the
// buffer before it returns. It keeps no state and takes no lock: calls from
// several threads are as safe as the exports, which serialise themselves.
//
// Conversions:
//   text out   the result without its NUL, as std::string; no value when
//              the bytes are not valid UTF-8 or memory ran out;
//   JSON out   the result parsed with Boost.JSON; no value when it is not
//              JSON (the core's error texts are not) or memory ran out;
//   data out   the bytes as a vector;
//   nil in     an absent optional text becomes a NULL argument, which the
//              core takes as the empty text (for options: no options).
// No method throws.
//
// Using the JSON methods links Boost.JSON's compiled part into the caller
// (the shared library keeps its own copy private).
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "quillmate/quillmate.h"

namespace quillmate {

// The outcome of an expansion or evaluation. The evaluation methods set
// neither `type` nor `ruleUUID`.
struct ExpansionInfo {
    std::optional<std::string> expansion;
    std::optional<std::string> type;
    std::optional<std::string> ruleUUID;
    std::optional<std::string> evaluationContextUUID;
};

// A range of positions, as a list view asks for rules.
struct QuillmateRange {
    std::size_t location = 0;
    std::size_t length = 0;
};

namespace wrapper_detail {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above
// U+10FFFF.
inline bool is_valid_utf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (n - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

inline const char* c_text(const std::optional<std::string>& text) noexcept {
    return text ? text->c_str() : nullptr;
}

// The largest first buffer taken on a size told beforehand. A size query
// answers what a record says, and a damaged record can say terabytes; the
// call itself answers the size of what it really read, to which the buffer
// then grows.
inline constexpr std::size_t first_buffer_limit = std::size_t{64} << 20;

// A result buffer of the protocol. Its bytes are not initialised: the core
// writes them before they are read, and zero-filling a large first buffer
// (megabytes for every call told a lying size) cost more than the call.
class result_buffer {
  public:
    result_buffer() = default;
    explicit result_buffer(std::size_t size)
        : bytes_(std::make_unique_for_overwrite<char[]>(size > 0 ? size : 1)), size_(size) {}
    explicit result_buffer(std::string_view bytes) : result_buffer(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), bytes_.get());
    }

    char* data() noexcept { return bytes_.get(); }
    const char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const char* begin() const noexcept { return bytes_.get(); }
    const char* end() const noexcept { return bytes_.get() + size_; }
    // Keeps the first `size` bytes (never grows).
    void shrink_to(std::size_t size) noexcept { size_ = std::min(size, size_); }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// Runs the buffer protocol: `call(buffer, size)` answers the size the whole
// result needs; the buffer grows to it and the call is repeated until the
// result fits. The buffer is cut to the result's size; no value when memory
// runs out.
template <typename Call>
std::optional<result_buffer> fetch(std::size_t first_size, Call&& call) noexcept {
    try {
        result_buffer buffer(std::clamp<std::size_t>(first_size, 1, first_buffer_limit));
        // Each retry is answered from the core's kept result or recomputed;
        // a result that keeps growing is given up after a few rounds.
        for (int round = 0; round < 8; ++round) {
            const std::size_t needed = call(buffer.data(), buffer.size());
            if (needed <= buffer.size()) {
                buffer.shrink_to(needed);
                return buffer;
            }
            // Nothing of the short buffer is kept: no copy into the new one.
            buffer = result_buffer(needed);
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Text out: the bytes before the terminating NUL.
inline std::optional<std::string> text_out(const std::optional<result_buffer>& buffer) noexcept {
    if (!buffer) {
        return std::nullopt;
    }
    try {
        const std::size_t length = buffer->empty() ? 0 : buffer->size() - 1;
        std::string text(buffer->data(), length);
        if (!is_valid_utf8(text)) {
            return std::nullopt;
        }
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

inline std::optional<boost::json::value> json_out(
    const std::optional<result_buffer>& buffer) noexcept {
    if (!buffer || buffer->empty()) {
        return std::nullopt;
    }
    try {
        boost::json::error_code error;
        boost::json::value value =
            boost::json::parse(std::string_view(buffer->data(), buffer->size() - 1), error);
        if (error) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// A 40-byte UUID output read up to its NUL; no value when memory runs out.
template <typename Call>
std::optional<std::string> uuid_out(Call&& call) noexcept {
    try {
        std::string uuid(QUILLMATE_UUID_BUFFER_SIZE, '\0');
        if (!call(uuid.data())) {
            return std::nullopt;
        }
        uuid.resize(uuid.find('\0') == std::string::npos ? uuid.size() : uuid.find('\0'));
        return uuid;
    } catch (...) {
        return std::nullopt;
    }
}

// A data result of `size` bytes (no NUL counted); no value when memory runs
// out. `first` is the size the core reported beforehand.
template <typename Call>
std::optional<std::vector<std::uint8_t>> data_out(std::size_t first, Call&& call) noexcept {
    auto buffer = fetch(first, std::forward<Call>(call));
    if (!buffer) {
        return std::nullopt;
    }
    try {
        return std::vector<std::uint8_t>(buffer->begin(), buffer->end());
    } catch (...) {
        return std::nullopt;
    }
}

// The first buffer of a page of rules: so much per rule, at most `limit`
// (the product cannot overflow; the protocol grows the buffer if needed).
inline std::size_t rule_page_buffer_size(std::size_t length, std::size_t per_rule,
                                         std::size_t limit) noexcept {
    if (length == 0) {
        return per_rule;
    }
    if (length > limit / per_rule) {
        return limit;
    }
    return length * per_rule;
}

// A range's indexes as the C interface takes them, cut to the int range.
inline int index_of(std::size_t position) noexcept {
    return position > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(position);
}

}  // namespace wrapper_detail

class QuillmateCoreWrapper {
  public:
    // The first result buffer of every method but the two below.
    static constexpr std::size_t initialBufferSize = 102400;
    // The model metadata lists every record of the model.
    static constexpr std::size_t modelMetaDataBufferSize = 33554432;
    // A page of rules starts with this much per requested rule.
    static constexpr std::size_t bufferSizePerRule = 1536;

    QuillmateCoreWrapper() = delete;

    // ------------------------------------------------------------ lifecycle

    static int quillmateApiVersion() noexcept { return get_quillmate_api_version(); }
    static int getUUIDBufferSize() noexcept { return get_uuid_buffer_size(); }
    static int getMimeTypeBufferSize() noexcept { return get_mime_type_buffer_size(); }

    static bool isQuillmateBaseDirectory(const std::string& path) noexcept {
        return is_quillmate_base_directory(path.c_str()) == 1;
    }
    // 0 initialised, -1 failed, -2 internal failure.
    static int setQuillmateBaseDir(const std::string& path) noexcept {
        return set_quillmate_base_dirs(path.c_str());
    }
    static int resetQuillmateBaseDir(const std::string& path) noexcept {
        return reset_quillmate_base_dirs(path.c_str());
    }
    static int setQuillmateLocalBaseDir(const std::string& path) noexcept {
        return set_quillmate_base_dirs_without_synced_dirs(path.c_str());
    }
    static void shutDownQuillmate() noexcept { shut_down_quillmate(); }
    static void stopFileChecks(bool stopped) noexcept { set_quillmate_file_checks_stopped(stopped); }
    static void setLockWaitOfThisThread(int milliseconds) noexcept {
        set_quillmate_lock_wait_of_this_thread(milliseconds);
    }
    static void forceQuillmateCrash() noexcept { force_quillmate_crash(); }
    static void setQuillmateDemoMode(bool enable) noexcept { set_quillmate_demo_mode(enable); }

    static bool setLogLevelLogFileLevel(const std::string& console_level,
                                        const std::string& file_level) noexcept {
        return set_log_level(console_level.c_str(), file_level.c_str()) == 1;
    }

    // The empty text before initialisation or when memory runs out.
    static std::string localHostUUID() noexcept {
        auto uuid =
            wrapper_detail::uuid_out([](char* out) { return get_local_host_uuid(out) == 0; });
        return uuid ? std::move(*uuid) : std::string();
    }

    static std::optional<std::string> cacheDirectoryPath() noexcept {
        return text_method(
            [](char* b, std::size_t s) { return get_quillmate_cache_directory(b, s); });
    }
    static std::optional<std::string> diagnosticInfo() noexcept {
        return text_method(
            [](char* b, std::size_t s) { return get_quillmate_diagnostic_info(b, s); });
    }
    static std::optional<std::string> damagedDatabases() noexcept {
        return text_method(
            [](char* b, std::size_t s) { return get_quillmate_damaged_databases(b, s); });
    }
    static std::optional<std::string> damagedDatabasesAfterCheck() noexcept {
        return text_method([](char* b, std::size_t s) {
            return get_quillmate_damaged_databases_after_check(b, s);
        });
    }
    // The JSON object of get_quillmate_database_health().
    static std::optional<boost::json::value> databaseHealth(bool waitForCheck) noexcept {
        return json_method([&](char* b, std::size_t s) {
            return get_quillmate_database_health(waitForCheck, b, s);
        });
    }
    // 1 new profile, 0 not (or not provably), -1 not initialised, -2.
    static int profileIsNew() noexcept { return quillmate_profile_is_new(); }
    static std::optional<std::string> restoreNewestBackup(const std::string& path) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return restore_newest_quillmate_backup(path.c_str(), b, s);
        });
    }

    static std::optional<std::string> createUUID() noexcept {
        return wrapper_detail::uuid_out([](char* out) { return create_uuid(out) == 0; });
    }
    static std::optional<std::string> createUUIDfromKey(const std::string& key) noexcept {
        return wrapper_detail::uuid_out(
            [&](char* out) { return create_uuid_from_key(key.c_str(), out) == 0; });
    }

    // ------------------------------------------------------------- settings

    static std::optional<std::string> allLocalSettings() noexcept {
        return text_method([](char* b, std::size_t s) { return get_all_local_settings(b, s); });
    }
    static std::optional<std::string> localSettingFor(const std::string& key) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return get_local_setting(key.c_str(), b, s); });
    }
    static int updateLocalSettings(const std::optional<std::string>& json) noexcept {
        return update_local_settings(wrapper_detail::c_text(json));
    }
    static bool deleteAllLocalSettings() noexcept { return delete_all_local_settings() > 0; }

    // --------------------------------------------------------------- model

    static bool isModelUpdateAvailable() noexcept { return quillmate_model_update_available() > 0; }
    static bool updateQuillmateModel(bool force) noexcept {
        return (force ? force_update_quillmate_model() : update_quillmate_model()) > 0;
    }
    static std::optional<std::string> saveQuillmateModel(const std::string& json) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return save_quillmate_model(json.c_str(), b, s); });
    }

    // The same save, answered with the count of each kind of record saved.
    static std::optional<std::string> saveQuillmateModelBrief(const std::string& json) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return save_quillmate_model_brief(json.c_str(), b, s);
        });
    }

    static std::optional<std::string> updateSyncedDirsSettings(const std::string& json) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return update_synced_dirs_settings(json.c_str(), b, s);
        });
    }
    static bool deleteAllOutdatedEntries() noexcept { return delete_all_outdated_entries() > 0; }
    static bool releaseLoadedExpansionData() noexcept {
        return release_quillmate_loaded_expansion_data() > 0;
    }

    // ----------------------------------------------------- sets and records

    // The count; -1 before initialisation.
    static int countOfAllSets(bool include_deleted) noexcept {
        return count_quillmate_sets(include_deleted);
    }
    static std::optional<boost::json::value> allQuillmateSetsIncludeDeleted(
        bool include_deleted) noexcept {
        return json_method([&](char* b, std::size_t s) {
            return get_all_quillmate_sets(nullptr, include_deleted, b, s);
        });
    }
    static std::optional<boost::json::value> allQuillmateSubscriptionsIncludeDeleted(
        bool include_deleted) noexcept {
        return json_method([&](char* b, std::size_t s) {
            return get_all_quillmate_subscriptions(include_deleted, b, s);
        });
    }
    static int countOfRulesInSetIncludeDeleted(const std::string& set_uuid,
                                               bool include_deleted) noexcept {
        return count_quillmate_set_rules(nullptr, set_uuid.c_str(), include_deleted);
    }
    // The rules from the range's location to its end, as a JSON array.
    static std::optional<boost::json::value> rulesInSetInRangeIncludeDeleted(
        const std::string& set_uuid, QuillmateRange range, bool include_deleted) noexcept {
        const int from = wrapper_detail::index_of(range.location);
        const std::size_t end = range.location + std::min(range.length, SIZE_MAX - range.location);
        const int to = wrapper_detail::index_of(end);
        return json_method(
            [&](char* b, std::size_t s) {
                return get_all_quillmate_set_rules(nullptr, set_uuid.c_str(), include_deleted, from,
                                                   to, b, s);
            },
            wrapper_detail::rule_page_buffer_size(range.length, bufferSizePerRule,
                                                  modelMetaDataBufferSize));
    }
    static int countOfHosts() noexcept { return count_quillmate_hosts(); }
    static std::optional<std::string> allHosts() noexcept {
        return text_method([](char* b, std::size_t s) { return get_all_quillmate_hosts(b, s); });
    }
    static std::optional<std::string> hostForUUID(const std::string& host_uuid) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return get_quillmate_host(host_uuid.c_str(), b, s); });
    }
    static bool updateLocalHost(const std::string& host_json) noexcept {
        return update_local_quillmate_host(host_json.c_str()) == 1;
    }
    static std::optional<std::string> dataExtensionFor(const std::string& key) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return get_quillmate_data_extension(key.c_str(), b, s);
        });
    }
    static std::optional<std::string> allDataExtensions() noexcept {
        return text_method(
            [](char* b, std::size_t s) { return get_all_quillmate_data_extensions(b, s); });
    }
    static std::optional<std::string> filteredModelDataForUUID(const std::string& uuid) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return get_model_data_for_uuid(uuid.c_str(), b, s); });
    }
    static std::optional<std::string> filteredModelDataForUUIDs(
        const std::vector<std::string>& uuids) noexcept {
        try {
            std::vector<const char*> list;
            list.reserve(uuids.size());
            for (const std::string& uuid : uuids) {
                list.push_back(uuid.c_str());
            }
            return text_method([&](char* b, std::size_t s) {
                return get_model_data_for_uuids(list.data(), list.size(), b, s);
            });
        } catch (...) {
            return std::nullopt;
        }
    }

    // -------------------------------------------------- rules and expansions

    // The UUIDs of up to `max_count` rules the input could be completed to.
    static std::optional<std::vector<std::string>> findApplicableAbbreviationsApplicationMaxCount(
        const std::string& input, const std::string& application, int max_count) noexcept {
        try {
            std::vector<std::string> found;
            if (max_count < 1) {
                return found;
            }
            const auto maximum = static_cast<std::size_t>(max_count);
            std::vector<std::string> outputs(maximum,
                                             std::string(QUILLMATE_UUID_BUFFER_SIZE, '\0'));
            std::vector<char*> pointers(maximum);
            for (std::size_t i = 0; i < maximum; ++i) {
                pointers[i] = outputs[i].data();
            }
            const std::size_t count = find_applicable_abbreviations(
                input.c_str(), application.c_str(), pointers.data(), maximum);
            found.reserve(count);
            for (std::size_t i = 0; i < count && i < maximum; ++i) {
                found.emplace_back(outputs[i].c_str());
            }
            return found;
        } catch (...) {
            return std::nullopt;
        }
    }
    static std::optional<std::string> getAbbreviation(const std::string& rule_uuid) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return get_abbreviation(rule_uuid.c_str(), b, s); });
    }
    // The stored bytes; a text expansion ends with its NUL.
    static std::optional<std::vector<std::uint8_t>> getExpansionData(
        const std::string& rule_uuid) noexcept {
        return wrapper_detail::data_out(
            get_expansion_data_size(rule_uuid.c_str()), [&](char* b, std::size_t s) {
                return get_expansion_data(rule_uuid.c_str(), b, s, nullptr);
            });
    }
    static std::optional<std::vector<std::uint8_t>> getBlobData(const std::string& sha) noexcept {
        return wrapper_detail::data_out(
            get_blob_data_size(sha.c_str()),
            [&](char* b, std::size_t s) { return get_blob_data(sha.c_str(), b, s); });
    }
    // The digest text, or no value when nothing was stored.
    static std::optional<std::string> saveBlobData(const std::vector<std::uint8_t>& data) noexcept {
        try {
            std::string sha(static_cast<std::size_t>(get_sha_buffer_size()), '\0');
            if (save_blob_data(data.data(), data.size(), sha.data()) != 1) {
                return std::nullopt;
            }
            sha.resize(sha.find('\0'));
            return sha;
        } catch (...) {
            return std::nullopt;
        }
    }
    // The digest texts in the order of the contents, all stored in one
    // transaction; no value when none was stored.
    static std::optional<std::vector<std::string>> saveBlobsData(
        const std::vector<std::string_view>& contents) noexcept {
        try {
            const auto width = static_cast<std::size_t>(get_sha_buffer_size());
            std::vector<const void*> pointers;
            std::vector<std::size_t> lengths;
            pointers.reserve(contents.size());
            lengths.reserve(contents.size());
            for (const std::string_view content : contents) {
                pointers.push_back(content.data());
                lengths.push_back(content.size());
            }
            std::string buffer(width * contents.size(), '\0');
            if (save_blobs_data(pointers.data(), lengths.data(), contents.size(), buffer.data()) !=
                1) {
                return std::nullopt;
            }
            std::vector<std::string> shas;
            shas.reserve(contents.size());
            for (std::size_t i = 0; i < contents.size(); ++i) {
                const char* sha = buffer.data() + i * width;
                const std::string_view text(sha, width);
                shas.emplace_back(text.substr(0, text.find('\0')));
            }
            return shas;
        } catch (...) {
            return std::nullopt;
        }
    }
    static bool setRuleFormattedExpansionRtfData(const std::string& rule_uuid,
                                                 const std::vector<std::uint8_t>& rtf) noexcept {
        return set_rule_formatted_expansion(rule_uuid.c_str(), rtf.data(), rtf.size()) != 0;
    }

    // No value when no rule applies.
    static std::optional<ExpansionInfo> findAndExpandAbbreviationWithApplication(
        const std::string& input, const std::string& application) noexcept {
        return expansion_method(std::nullopt, [&](char* b, std::size_t s, char* rule, char* mime,
                                                  char* context, std::size_t* counts) {
            return find_and_expand_abbreviation(input.c_str(), application.c_str(), b, s, rule,
                                                mime, context, &counts[0], &counts[1], &counts[2],
                                                &counts[3], &counts[4]);
        });
    }
    static std::optional<ExpansionInfo> expandAbbreviationInputApplication(
        const std::string& rule_uuid, const std::string& input,
        const std::string& application) noexcept {
        return expansion_method(rule_uuid, [&](char* b, std::size_t s, char*, char* mime,
                                               char* context, std::size_t* counts) {
            return expand_abbreviation(input.c_str(), application.c_str(), rule_uuid.c_str(), b, s,
                                       mime, context, &counts[0], &counts[1], &counts[2],
                                       &counts[3], &counts[4]);
        });
    }
    static std::optional<ExpansionInfo> previewAbbreviationInputApplication(
        const std::string& rule_uuid, const std::string& input,
        const std::string& application) noexcept {
        return expansion_method(rule_uuid, [&](char* b, std::size_t s, char*, char* mime,
                                               char* context, std::size_t* counts) {
            return preview_abbreviation(input.c_str(), application.c_str(), rule_uuid.c_str(), b, s,
                                        mime, context, &counts[0], &counts[1], &counts[2],
                                        &counts[3], &counts[4]);
        });
    }

    // ------------------------------------------------------------ templates

    static bool containsQuillmateLang(const std::string& text) noexcept {
        return contains_quillmate_lang(text.c_str()) > 0;
    }
    static std::optional<std::string> evaluationContext(const std::string& context_uuid) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return get_evaluation_context(context_uuid.c_str(), b, s);
        });
    }
    static std::optional<std::string> createEvaluationContext(
        const std::string& application) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return create_evaluation_context(application.c_str(), b, s);
        });
    }
    static std::optional<ExpansionInfo> evaluateQuillmateLangApplicationIDContext(
        const std::string& text, const std::string& application,
        const std::optional<std::string>& context_json) noexcept {
        return evaluation_method([&](char* b, std::size_t s, char* context) {
            return evaluate_quillmate_lang(text.c_str(), application.c_str(),
                                           wrapper_detail::c_text(context_json), b, s, context);
        });
    }
    static std::optional<ExpansionInfo> previewQuillmateLangApplicationIDContext(
        const std::string& text, const std::string& application,
        const std::optional<std::string>& context_json) noexcept {
        return evaluation_method([&](char* b, std::size_t s, char* context) {
            return preview_quillmate_lang(text.c_str(), application.c_str(),
                                          wrapper_detail::c_text(context_json), b, s, context);
        });
    }

    // -------------------------------------------------- imports and reports

    static std::optional<std::string> importATextFileOptions(
        const std::string& path, const std::optional<std::string>& options) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return import_atext_file(path.c_str(), wrapper_detail::c_text(options), b, s);
        });
    }
    static std::optional<std::string> importCSVFileOptions(
        const std::string& path, const std::optional<std::string>& options) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return import_csv_file(path.c_str(), wrapper_detail::c_text(options), b, s);
        });
    }
    static std::optional<std::string> importEspansoFileOptions(
        const std::string& path, const std::optional<std::string>& options) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return import_espanso_file(path.c_str(), wrapper_detail::c_text(options), b, s);
        });
    }
    static std::optional<std::string> exportQsetFileOptionsToPath(
        const std::string& set_uuids_json, const std::optional<std::string>& options,
        const std::string& path) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return export_qset_file(set_uuids_json.c_str(), wrapper_detail::c_text(options),
                                    path.c_str(), b, s);
        });
    }
    static std::optional<std::string> importQsetFileOptions(
        const std::string& path, const std::optional<std::string>& options) noexcept {
        return text_method([&](char* b, std::size_t s) {
            return import_qset_file(path.c_str(), wrapper_detail::c_text(options), b, s);
        });
    }
    static std::optional<std::string> getQuillmateModelMetaData() noexcept {
        return text_method(
            [](char* b, std::size_t s) { return get_quillmate_model_metadata(b, s); },
            modelMetaDataBufferSize);
    }
    static std::optional<std::string> handleCommand(const std::string& command_json) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return handle_command(command_json.c_str(), b, s); });
    }

  private:
    // The expansion methods: `rule_uuid` is the caller's rule (expand and
    // preview) or none (find-and-expand, which answers the rule it found).
    template <typename Call>
    static std::optional<ExpansionInfo> expansion_method(
        const std::optional<std::string>& rule_uuid, Call&& call) noexcept {
        try {
            std::string rule(QUILLMATE_UUID_BUFFER_SIZE, '\0');
            std::string mime(QUILLMATE_MIME_TYPE_BUFFER_SIZE, '\0');
            std::string context(QUILLMATE_UUID_BUFFER_SIZE, '\0');
            std::size_t counts[5] = {};
            auto buffer = wrapper_detail::fetch(initialBufferSize, [&](char* b, std::size_t s) {
                return call(b, s, rule.data(), mime.data(), context.data(), counts);
            });
            if (!buffer) {
                return std::nullopt;
            }
            if (!rule_uuid && rule[0] == '\0') {
                return std::nullopt;  // no rule applied
            }
            ExpansionInfo info;
            info.type = std::string(mime.c_str());
            std::size_t length = buffer->size();
            if (length > 0 && info.type->starts_with("text")) {
                --length;
            }
            std::string expansion(buffer->data(), length);
            if (wrapper_detail::is_valid_utf8(expansion)) {
                info.expansion = std::move(expansion);
            }
            info.ruleUUID = rule_uuid ? *rule_uuid : std::string(rule.c_str());
            info.evaluationContextUUID = std::string(context.c_str());
            return info;
        } catch (...) {
            return std::nullopt;
        }
    }

    template <typename Call>
    static std::optional<ExpansionInfo> evaluation_method(Call&& call) noexcept {
        try {
            std::string context(QUILLMATE_UUID_BUFFER_SIZE, '\0');
            auto buffer = wrapper_detail::fetch(initialBufferSize, [&](char* b, std::size_t s) {
                return call(b, s, context.data());
            });
            if (!buffer) {
                return std::nullopt;
            }
            ExpansionInfo info;
            info.expansion = wrapper_detail::text_out(buffer);
            info.evaluationContextUUID = std::string(context.c_str());
            return info;
        } catch (...) {
            return std::nullopt;
        }
    }

    template <typename Call>
    static std::optional<std::string> text_method(Call&& call,
                                                  std::size_t first = initialBufferSize) noexcept {
        return wrapper_detail::text_out(wrapper_detail::fetch(first, std::forward<Call>(call)));
    }
    template <typename Call>
    static std::optional<boost::json::value> json_method(
        Call&& call, std::size_t first = initialBufferSize) noexcept {
        return wrapper_detail::json_out(wrapper_detail::fetch(first, std::forward<Call>(call)));
    }
};

}  // namespace quillmate
