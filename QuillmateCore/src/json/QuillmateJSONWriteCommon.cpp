#include "json/QuillmateJSONWriteCommon.h"

#include <chrono>

namespace quillmate::internal {

namespace {

void put_digits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

boost::json::string time_stamp_json(TimeStamp time_stamp, const boost::json::storage_ptr& storage) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time_stamp);
    const year_month_day date{day};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        // Four-digit years only; the general formatter writes the others.
        return boost::json::string(to_utc_iso_time_stamp_str_millis(time_stamp), storage);
    }
    const auto micros = static_cast<std::uint64_t>((time_stamp - day).count());
    const auto seconds = static_cast<unsigned>(micros / 1'000'000);
    char text[] = "0000-00-00T00:00:00.000Z";
    put_digits(text, static_cast<unsigned>(year), 4);
    put_digits(text + 5, static_cast<unsigned>(date.month()), 2);
    put_digits(text + 8, static_cast<unsigned>(date.day()), 2);
    put_digits(text + 11, seconds / 3600, 2);
    put_digits(text + 14, seconds / 60 % 60, 2);
    put_digits(text + 17, seconds % 60, 2);
    put_digits(text + 20, static_cast<unsigned>(micros / 1000 % 1000), 3);
    return boost::json::string(boost::json::string_view(text, sizeof text - 1), storage);
}

}  // namespace quillmate::internal
