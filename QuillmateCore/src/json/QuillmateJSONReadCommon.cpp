#include "json/QuillmateJSONReadCommon.h"

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace json = boost::json;

namespace {

// 2^64 as a double; every double below it fits an unsigned 64-bit integer.
constexpr double two_to_the_64 = 18446744073709551616.0;

[[noreturn]] void throw_not_convertible(const json::value& value, std::string_view target) {
    throw std::invalid_argument(
        fmt::format("number {} does not convert to {}", json::serialize(value), target));
}

}  // namespace

const json::value* non_empty_string_member(const json::object& object, std::string_view key) {
    const json::value* value = object.if_contains(key);
    if (value == nullptr || read_string(*value).empty()) {
        return nullptr;
    }
    return value;
}

QuillmateUUID read_uuid(const json::value& value) {
    return uuid_from_string(read_string(value));
}

TimeStamp read_time_stamp(const json::value& value) {
    return from_utc_iso_time_stamp(read_string(value));
}

double read_double(const json::value& value) {
    double number = 0;
    switch (value.kind()) {
        case json::kind::int64:
            number = static_cast<double>(value.get_int64());
            break;
        case json::kind::uint64:
            number = static_cast<double>(value.get_uint64());
            break;
        case json::kind::double_:
            number = value.get_double();
            break;
        default:
            throw std::invalid_argument(
                fmt::format("number expected but is: {}", json::to_string(value.kind())));
    }
    // Only values built in memory can hold one; the writer could not put it
    // out as JSON again.
    if (!std::isfinite(number)) {
        throw std::invalid_argument("number is not finite");
    }
    return number;
}

std::uint32_t read_uint32(const json::value& value) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    switch (value.kind()) {
        case json::kind::int64:
            if (value.get_int64() >= 0 && value.get_int64() <= max) {
                return static_cast<std::uint32_t>(value.get_int64());
            }
            break;
        case json::kind::uint64:
            if (value.get_uint64() <= max) {
                return static_cast<std::uint32_t>(value.get_uint64());
            }
            break;
        case json::kind::double_: {
            const double number = value.get_double();
            if (number >= 0 && number <= max && std::trunc(number) == number) {
                return static_cast<std::uint32_t>(number);
            }
            break;
        }
        default:
            throw std::invalid_argument(
                fmt::format("number expected but is: {}", json::to_string(value.kind())));
    }
    throw_not_convertible(value, "an unsigned 32-bit integer");
}

std::uint64_t read_uint64(const json::value& value) {
    switch (value.kind()) {
        case json::kind::int64:
            if (value.get_int64() >= 0) {
                return static_cast<std::uint64_t>(value.get_int64());
            }
            break;
        case json::kind::uint64:
            return value.get_uint64();
        case json::kind::double_: {
            const double number = value.get_double();
            if (number >= 0 && number < two_to_the_64 && std::trunc(number) == number) {
                return static_cast<std::uint64_t>(number);
            }
            break;
        }
        default:
            throw std::invalid_argument(
                fmt::format("number expected but is: {}", json::to_string(value.kind())));
    }
    throw_not_convertible(value, "an unsigned 64-bit integer");
}

void log_outdated(std::string_view kind, const QuillmateUUID& uuid, TimeStamp timestamp,
                  std::string_view detail) {
    if (detail.empty()) {
        QM_LOG_WARN("{} {} {} outdated", kind, uuid_to_string(uuid),
                    to_utc_iso_time_stamp_str_millis(timestamp));
    } else {
        QM_LOG_WARN("{} {} {} {} outdated", kind, uuid_to_string(uuid),
                    to_utc_iso_time_stamp_str_millis(timestamp), detail);
    }
}

}  // namespace quillmate::internal
