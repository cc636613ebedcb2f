#pragma once
// The one vocabulary in which the database layer writes the columns of a row.
// Each kind of column value (a UUID, a time stamp, a text, a packed text, a
// flag, a rank...) has one name and one stored form, whichever way the row
// travels:
//
// - `bound_row` binds the values to the numbered parameters of a prepared
//   INSERT (the way rows are written wherever the statement's text is not
//   itself the stored form: no quoting, nothing parsed twice);
// - `literal_row` writes the same values as the parenthesised SQL literal
//   tuple "(v1,v2,...)" for the tables whose rows are saved as INSERT text,
//   and `join_insert_tuples` puts the tuples of many rows behind a table's
//   INSERT head.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <sqlite3.h>
#include <boost/url/url.hpp>

#include "db/QuillmateDBRowCheck.h"
#include "model/QuillmateRecords.h"
#include "support/Digest.h"
#include "support/TimeStamp.h"

namespace quillmate::internal {

// The rank a row can hold: the tables accept only ranks of 0 or more, so a
// negative or NaN rank (the lowest double is the default of a new record)
// is written as 0 and an infinite one as the largest double, with a warning
// naming the record; any other rank is returned unchanged.
double storable_rank(double rank, std::string_view record_kind, const QuillmateUUID& uuid);

// Binds one row's values to parameters ?1, ?2, ... in call order. Views are
// bound in place: the bytes must stay unchanged until the row is stepped.
// After the first failed bind the others are skipped; `code()` tells it.
// With a check builder, every value bound is also fed to it
// (QuillmateDBRowCheck.h), and `row_check` binds the finished check.
class bound_row {
  public:
    explicit bound_row(sqlite3_stmt* statement, row_check_builder* check = nullptr) noexcept
        : statement_(statement), check_(check) {}

    bound_row& uuid(const QuillmateUUID& value);
    bound_row& digest(const Digest& value);
    bound_row& time(TimeStamp value);
    bound_row& text(std::string_view value);
    // Raw bytes, e.g. a packed text or a scrambled frame prepared by the caller.
    bound_row& blob(std::string_view value);
    bound_row& integer(std::int64_t value);
    bound_row& real(double value);
    bound_row& flag(bool value);
    // The finished check of the values bound so far, bound as the next
    // parameter; `stored` must stay unchanged until the row is stepped.
    bound_row& row_check(std::string& stored);

    // SQLITE_OK, or the code of the first bind that failed.
    int code() const noexcept { return code_; }

  private:
    template <typename Bind>
    bound_row& next(Bind bind);
    bound_row& bind_blob(std::string_view value);

    sqlite3_stmt* statement_;
    row_check_builder* check_;
    int index_ = 0;
    int code_ = SQLITE_OK;
};

// Builds one value tuple: "(" then the literals joined by "," then ")".
// With a check builder, every value is also fed to it as the file will hold
// it, and `row_check` adds the finished check.
class literal_row {
  public:
    explicit literal_row(row_check_builder* check = nullptr);

    literal_row& uuid(const QuillmateUUID& value);
    literal_row& time(TimeStamp value);
    literal_row& text(std::string_view value);
    // Compressed, then scrambled: the stored form of a packed text.
    literal_row& packed(std::string_view value);
    // A number written as a quoted decimal text (the column's affinity stores
    // it as an integer).
    literal_row& count(std::uint64_t value);
    // A number written bare.
    literal_row& integer(std::uint64_t value);
    // The storable rank with six decimals.
    literal_row& rank(double value, std::string_view record_kind, const QuillmateUUID& uuid);
    literal_row& flag(bool value);
    literal_row& digest(const Digest& value);
    literal_row& url(const boost::urls::url& value);
    // A JSON list of strings (options, keywords).
    literal_row& string_list(const QuillmateVector<std::string_view>& value);
    // A JSON object of the map.
    literal_row& string_map(const QuillmateStringMap<bool>& value);
    literal_row& string_map(const QuillmateStringMap<std::string_view>& value);
    literal_row& row_check();

    std::string finish();

  private:
    literal_row& add(std::string_view literal);

    std::string text_;
    row_check_builder* check_;
};

// The whole INSERT of a range: `head`, the tuples `tuple_of` gives for the
// elements joined by ",\n", then ";". The empty text for an empty range.
template <typename Iterator, typename TupleOf>
std::string join_insert_tuples(std::string_view head, Iterator first, Iterator last,
                               TupleOf tuple_of) {
    if (first == last) {
        return {};
    }
    constexpr std::size_t reservation_per_row = 1024;
    std::string text;
    text.reserve(head.size() +
                 reservation_per_row * static_cast<std::size_t>(std::distance(first, last)));
    text.append(head);
    for (; first != last; ++first) {
        if (text.size() > head.size()) {
            text.append(",\n");
        }
        text.append(tuple_of(*first));
    }
    text.push_back(';');
    return text;
}

}  // namespace quillmate::internal
