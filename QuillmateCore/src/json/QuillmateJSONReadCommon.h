#pragma once
// Reading conventions shared by the record readers. Every accessor throws
// (a std::exception) when the value has another kind or does not convert;
// the record reader catches it, logs it and drops the record.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateLog.h"
#include "support/TimeStamp.h"

namespace quillmate::internal {

inline bool is_nil_uuid(const QuillmateUUID& uuid) noexcept {
    return uuid.get().is_nil();
}

// Runs `read`, which throws for anything it cannot convert; a failure is
// logged as "converting <what> from JSON failed with error: <reason>" and
// gives no value.
template <typename Read>
auto read_record(std::string_view what, Read&& read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting {} from JSON failed with error: {}", what, error.what());
        return std::nullopt;
    }
}

// The string of a value (throws for another kind).
inline std::string_view read_string(const boost::json::value& value) {
    const boost::json::string& text = value.as_string();
    return {text.data(), text.size()};
}

inline std::string_view read_pooled_text(const boost::json::value& value, string_pool& pool) {
    return pool.insert(read_string(value));
}

// The string of a present key when it is not empty; null otherwise.
const boost::json::value* non_empty_string_member(const boost::json::object& object,
                                                  std::string_view key);

// Empty or malformed text gives the nil UUID.
QuillmateUUID read_uuid(const boost::json::value& value);

// Throws std::invalid_argument for text that is no ISO time stamp.
TimeStamp read_time_stamp(const boost::json::value& value);

// An int64, uint64 or double as a finite double.
double read_double(const boost::json::value& value);

// 0 to 4294967295, from an integer or a double without fraction.
std::uint32_t read_uint32(const boost::json::value& value);

// 0 up, from an integer or a double without fraction below 2^64.
std::uint64_t read_uint64(const boost::json::value& value);

// Stores `record` by the newer-time-stamp rule, or logs why it is not stored
// ("<kind> <uuid> <time stamp> outdated", with `detail` appended before
// "outdated" when not empty). True when the record was stored.
template <typename Map, typename Record>
bool store_if_newer(Map& map, Record&& record, std::string_view kind, std::string_view detail = {});

void log_outdated(std::string_view kind, const QuillmateUUID& uuid, TimeStamp timestamp,
                  std::string_view detail);

template <typename Map, typename Record>
bool store_if_newer(Map& map, Record&& record, std::string_view kind, std::string_view detail) {
    const QuillmateUUID uuid = record.uuid;
    const auto timestamp = record.timestamp;
    const bool stored = keep_newest(map, std::forward<Record>(record)).second;
    if (!stored)
        log_outdated(kind, uuid, timestamp, detail);
    return stored;
}

}  // namespace quillmate::internal
