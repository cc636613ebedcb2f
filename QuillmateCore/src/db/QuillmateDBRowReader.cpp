#include "db/QuillmateDBRowReader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <system_error>

#include <fast_float/fast_float.h>

#include "db/QuillmateDBLiterals.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"
#include "support/Scrambler.h"
#include "support/Urls.h"

namespace quillmate::internal {

namespace {

const db_record_value* find_value(const db_record& record, db_record_key key) {
    const auto* entry = record.find(key);
    return entry != nullptr ? &entry->second : nullptr;
}

std::string_view pool_string(string_pool& pool, std::string text) {
    text.shrink_to_fit();
    ++pool.insert_count;
    return pool.emplace(std::move(text));
}

// The largest millisecond count whose microseconds still fit a time stamp.
constexpr std::int64_t max_time_stamp_millis = std::numeric_limits<std::int64_t>::max() / 1000;

}  // namespace

// ------------------------------------------------------- readers of a record

template <typename Unsigned>
Unsigned extract_integer(const db_record& record, db_record_key key, Unsigned default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr) {
        return default_value;
    }
    constexpr int bits = std::numeric_limits<Unsigned>::digits;
    if (const auto* real = std::get_if<double>(&value->number)) {
        const double truncated = std::trunc(*real);
        if (std::isnan(truncated) || std::isinf(truncated) || truncated < 0.0 ||
            truncated >= std::ldexp(1.0, bits)) {
            QM_LOG_WARN("extract key '{}' as integer: {} out of range", key.name, *real);
            return default_value;
        }
        return static_cast<Unsigned>(truncated);
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value->number)) {
        const bool in_range =
            *integer >= 0 && static_cast<std::uint64_t>(*integer) <=
                                 static_cast<std::uint64_t>(std::numeric_limits<Unsigned>::max());
        if (!in_range) {
            QM_LOG_WARN("extract key '{}' as integer: {} out of range", key.name, *integer);
            return default_value;
        }
        return static_cast<Unsigned>(*integer);
    }
    if (value->bytes.empty()) {
        return default_value;
    }
    Unsigned parsed{};
    const std::string_view bytes = value->bytes;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), parsed, 10);
    if (ec != std::errc{}) {
        QM_LOG_WARN("extract key '{}' as integer: '{}' conversion error: {}", key.name, bytes,
                    std::make_error_code(ec).message());
        return default_value;
    }
    return parsed;
}

template unsigned long long extract_integer(const db_record&, db_record_key, unsigned long long);
template unsigned long extract_integer(const db_record&, db_record_key, unsigned long);
template unsigned int extract_integer(const db_record&, db_record_key, unsigned int);
template unsigned char extract_integer(const db_record&, db_record_key, unsigned char);

template <typename Floating>
Floating extract_floating_point(const db_record& record, db_record_key key,
                                Floating default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr) {
        return default_value;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value->number)) {
        return static_cast<Floating>(*integer);
    }
    if (const auto* real = std::get_if<double>(&value->number)) {
        return static_cast<Floating>(*real);
    }
    if (value->bytes.empty()) {
        return default_value;
    }
    Floating parsed{};
    const std::string_view bytes = value->bytes;
    const auto result = fast_float::from_chars(bytes.data(), bytes.data() + bytes.size(), parsed);
    if (result.ec != std::errc{}) {
        QM_LOG_WARN("extract key '{}' as floating point: '{}' conversion error: {}", key.name,
                    bytes, std::make_error_code(result.ec).message());
        return default_value;
    }
    return parsed;
}

bool extract_flag(const db_record& record, db_record_key key, bool default_value) {
    return extract_integer<unsigned char>(record, key, default_value ? 1 : 0) != 0;
}

template double extract_floating_point(const db_record&, db_record_key, double);
template float extract_floating_point(const db_record&, db_record_key, float);

std::string extract_string(const db_record& record, db_record_key key,
                           std::string_view default_value) {
    const db_record_value* value = find_value(record, key);
    return std::string{value != nullptr ? value->bytes : default_value};
}

std::string_view extract_string_view(const db_record& record, string_pool& pool, db_record_key key,
                                     std::string_view default_value) {
    return pool_string(pool, extract_string(record, key, default_value));
}

std::string extract_blob_string(const db_record& record, db_record_key key, bool scramble,
                                bool compress) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr || value->bytes.empty()) {
        return {};
    }
    std::string bytes{value->bytes};
    if (scramble) {
        scramble_bytes_inplace(std::span<char>{bytes.data(), bytes.size()},
                               database_scramble_parameter);
    }
    return compress ? expand_string(bytes) : bytes;
}

std::string_view extract_blob_string_view(const db_record& record, string_pool& pool,
                                          db_record_key key, bool scramble, bool compress) {
    return pool_string(pool, extract_blob_string(record, key, scramble, compress));
}

std::string_view extract_packed_text(const db_record& record, string_pool& pool,
                                     db_record_key key) {
    return extract_blob_string_view(record, pool, key, true, true);
}

QuillmateVector<std::string_view> extract_string_view_vector(
    const db_record& record, string_pool& pool, db_record_key key,
    QuillmateVector<std::string_view> default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr || value->bytes.empty()) {
        return default_value;
    }
    return vector_from_json_string(value->bytes, pool);
}

QuillmateStringMap<std::string_view> extract_string_view_map(
    const db_record& record, string_pool& pool, db_record_key key,
    QuillmateStringMap<std::string_view> default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr || value->bytes.empty()) {
        return default_value;
    }
    return map_from_json_string(value->bytes, pool);
}

std::optional<TimeStamp> time_stamp_from_millis(std::int64_t milliseconds) {
    if (milliseconds > max_time_stamp_millis || milliseconds < -max_time_stamp_millis) {
        return std::nullopt;
    }
    return TimeStamp{std::chrono::microseconds{milliseconds * 1000}};
}

TimeStamp extract_time_stamp(const db_record& record, db_record_key key, TimeStamp default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr) {
        return default_value;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value->number)) {
        if (const auto time_stamp = time_stamp_from_millis(*integer)) {
            return *time_stamp;
        }
        QM_LOG_WARN("extract key '{}' as timestamp: {} out of range", key.name, *integer);
        return default_value;
    }
    if (const auto* real = std::get_if<double>(&value->number)) {
        const double x = *real;
        // Beyond the microsecond range counts as out of range as well, rather
        // than a time stamp clamped to the end of time.
        if (std::isnan(x) || std::isinf(x) || std::fabs(x) >= 9.2e18 ||
            std::fabs(std::trunc(x)) > static_cast<double>(max_time_stamp_millis)) {
            QM_LOG_WARN("extract key '{}' as timestamp: {} out of range", key.name, x);
            return default_value;
        }
        return *time_stamp_from_millis(static_cast<std::int64_t>(std::trunc(x)));
    }
    if (value->bytes.empty()) {
        return default_value;
    }
    if (const auto parsed = from_epoch_millis_str(value->bytes)) {
        return *parsed;
    }
    QM_LOG_WARN("extract key '{}' as timestamp: '{}' conversion failed", key.name, value->bytes);
    return default_value;
}

Digest extract_blob_sha(const db_record& record, db_record_key key, Digest default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr || value->bytes.empty()) {
        return default_value;
    }
    if (value->bytes.size() != Digest::size()) {
        QM_LOG_WARN("extract key '{}' as SHA: {} bytes instead of {}", key.name,
                    value->bytes.size(), Digest::size());
        return default_value;
    }
    Digest digest;
    std::copy(value->bytes.begin(), value->bytes.end(), digest.bytes.begin());
    return digest;
}

QuillmateUUID extract_blob_uuid(const db_record& record, db_record_key key,
                                QuillmateUUID default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr || value->bytes.empty()) {
        return default_value;
    }
    if (value->bytes.size() != 16) {
        QM_LOG_WARN("extract key '{}' as UUID: {} bytes instead of {}", key.name,
                    value->bytes.size(), 16);
        return default_value;
    }
    return generate_uuid_from_bytes(std::as_bytes(std::span{value->bytes}));
}

boost::urls::url extract_url(const db_record& record, db_record_key key,
                             boost::urls::url default_value) {
    const db_record_value* value = find_value(record, key);
    if (value == nullptr || value->bytes.empty()) {
        return default_value;
    }
    return url_from_string(value->bytes);
}

boost::urls::url read_url_column(const db_record& record, db_record_key key,
                                 std::string_view record_kind, const QuillmateUUID& uuid) {
    try {
        return extract_url(record, key, boost::urls::url{});
    } catch (const std::invalid_argument& error) {
        QM_LOG_WARN("{} {} dropping unreadable {}: {}", record_kind, uuid_to_string(uuid), key.name,
                    error.what());
        return boost::urls::url{};
    }
}

// ---------------------------------------------------- readers of a statement

std::string_view column_bytes(sqlite3_stmt* statement, int index) {
    const void* bytes = sqlite3_column_blob(statement, index);
    const int size = sqlite3_column_bytes(statement, index);
    if (bytes == nullptr || size <= 0) {
        return {};
    }
    return {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

std::optional<Digest> column_sha(sqlite3_stmt* statement, int index) {
    const std::string_view bytes = column_bytes(statement, index);
    if (bytes.size() != Digest::size()) {
        return std::nullopt;
    }
    Digest sha;
    std::memcpy(sha.bytes.data(), bytes.data(), Digest::size());
    return sha;
}

QuillmateUUID column_uuid(sqlite3_stmt* statement, int index) {
    const void* blob = sqlite3_column_blob(statement, index);
    const int size = sqlite3_column_bytes(statement, index);
    if (blob == nullptr || size == 0) {
        return QuillmateUUID{};
    }
    if (size != 16) {
        const char* name = sqlite3_column_name(statement, index);
        QM_LOG_WARN("column {} as UUID: {} bytes instead of {}", name != nullptr ? name : "", size,
                    16);
        return QuillmateUUID{};
    }
    return generate_uuid_from_bytes(
        std::span<const std::byte>{static_cast<const std::byte*>(blob), 16});
}

TimeStamp column_time_stamp(sqlite3_stmt* statement, int index, TimeStamp default_value) {
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) {
        return default_value;
    }
    const std::int64_t milliseconds = sqlite3_column_int64(statement, index);
    if (const auto time_stamp = time_stamp_from_millis(milliseconds)) {
        return *time_stamp;
    }
    const char* name = sqlite3_column_name(statement, index);
    QM_LOG_WARN("column {} as timestamp: {} out of range", name != nullptr ? name : "",
                milliseconds);
    return default_value;
}

}  // namespace quillmate::internal
