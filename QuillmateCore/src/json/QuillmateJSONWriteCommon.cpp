#include "json/QuillmateJSONWriteCommon.h"

#include <algorithm>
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

bool write_time_stamp_text(TimeStamp time_stamp, TimeStampText& text) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time_stamp);
    // Records written together mostly share their day: its date is worked
    // out again only when it changes.
    thread_local sys_days last_day{days::min()};
    thread_local std::array<char, 10> last_date{};
    thread_local bool last_fits = false;
    if (day != last_day) {
        const year_month_day date{day};
        const int year = static_cast<int>(date.year());
        last_day = day;
        last_fits = year >= 0 && year <= 9999;
        if (last_fits) {
            put_digits(last_date.data(), static_cast<unsigned>(year), 4);
            last_date[4] = '-';
            put_digits(last_date.data() + 5, static_cast<unsigned>(date.month()), 2);
            last_date[7] = '-';
            put_digits(last_date.data() + 8, static_cast<unsigned>(date.day()), 2);
        }
    }
    if (!last_fits) {
        return false;
    }
    const auto micros = static_cast<std::uint64_t>((time_stamp - day).count());
    const auto seconds = static_cast<unsigned>(micros / 1'000'000);
    std::copy(last_date.begin(), last_date.end(), text.begin());
    text[10] = 'T';
    put_digits(text.data() + 11, seconds / 3600, 2);
    text[13] = ':';
    put_digits(text.data() + 14, seconds / 60 % 60, 2);
    text[16] = ':';
    put_digits(text.data() + 17, seconds % 60, 2);
    text[19] = '.';
    put_digits(text.data() + 20, static_cast<unsigned>(micros / 1000 % 1000), 3);
    text[23] = 'Z';
    return true;
}

boost::json::string time_stamp_json(TimeStamp time_stamp, const boost::json::storage_ptr& storage) {
    TimeStampText text;
    if (!write_time_stamp_text(time_stamp, text)) {
        // Four-digit years only; the general formatter writes the others.
        return boost::json::string(to_utc_iso_time_stamp_str_millis(time_stamp), storage);
    }
    return boost::json::string(boost::json::string_view(text.data(), text.size()), storage);
}

}  // namespace quillmate::internal
