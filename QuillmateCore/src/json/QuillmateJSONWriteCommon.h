#pragma once
// The text forms every record writer uses: UUIDs as 36 lower-case
// characters, time stamps as ISO UTC text with milliseconds, texts as JSON
// strings of their bytes, ranks as finite numbers.
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "model/QuillmateInterning.h"
#include "support/DateTime.h"
#include "support/TimeStamp.h"

namespace quillmate::internal {

inline boost::json::string_view json_view(std::string_view text) noexcept {
    return {text.data(), text.size()};
}

// The same text as uuid_to_string, without a temporary string.
inline boost::json::string uuid_json(const QuillmateUUID& uuid,
                                     const boost::json::storage_ptr& storage) {
    std::array<char, 36> text;
    boost::uuids::to_chars(uuid.get(), text.data());
    return boost::json::string(boost::json::string_view(text.data(), text.size()), storage);
}

// The text of to_utc_iso_time_stamp_str_millis ("2024-03-05T14:07:09.042Z",
// the moment floored to the millisecond), made without a temporary string:
// documents carry one or two per record, and the general formatter costs
// more than everything else a small record needs.
boost::json::string time_stamp_json(TimeStamp time_stamp, const boost::json::storage_ptr& storage);

// The same text into a buffer of its size; false, with nothing written, for
// a year beyond four digits (which only the general formatter writes).
using TimeStampText = std::array<char, 24>;
bool write_time_stamp_text(TimeStamp time_stamp, TimeStampText& text);

// A rank as a JSON number. The serializer writes an infinite or NaN double
// as a bare word that no JSON reader accepts, so such a rank is written as
// the nearest finite value; NaN, which orders nowhere, as the lowest double,
// which the readers take as "no rank".
inline double finite_rank(double rank) noexcept {
    if (std::isnan(rank)) {
        return std::numeric_limits<double>::lowest();
    }
    if (std::isinf(rank)) {
        return rank > 0 ? std::numeric_limits<double>::max()
                        : std::numeric_limits<double>::lowest();
    }
    return rank;
}

}  // namespace quillmate::internal
