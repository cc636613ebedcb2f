#pragma once
// Reading comma-separated values from text in memory, for the CSV import and
// the import preflight.
//
// Dialect:
// - Records end at LF, CR LF or a lone CR. A record with no characters at all
//   (a blank line) gives no row; a line holding only blanks is a row of one
//   field, since nothing is trimmed.
// - A quote character that opens a field starts quoting: delimiters and line
//   breaks up to the closing quote belong to the field, and a doubled quote
//   stands for one quote. A quote anywhere else is an ordinary character, and
//   so is anything between a closing quote and the next delimiter
//   ("ab"cd reads as abcd).
// - A leading UTF-8 byte-order mark is dropped.
// - Damaged input is read as far as it goes and reported, never refused: a
//   quote left open at the end of the text keeps everything after it as the
//   field's text, and CsvTable::problem() says where the quote opened.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/QuillmateError.h"

namespace quillmate::internal {

inline constexpr int kCsvNoHeaderRow = -1;

// What happens to data rows whose width differs from the column count (the
// header's, the given names', or else the first data row's).
enum class CsvRowWidthPolicy : std::uint8_t { keep, drop };

struct CsvFormat {
    // One delimiter is used as it is; with several, guess_csv_delimiter picks
    // one of them for each text.
    std::vector<char> delimiters{','};
    char quote = '"';
    // The header row, counted over the non-blank records from 0; records
    // before it are skipped. kCsvNoHeaderRow: every record is a data row.
    int header_row = 0;
    // The column names when there is no header row (empty when there is one).
    std::vector<std::string> column_names;
    // Column names are then matched regardless of ASCII letter case.
    bool case_insensitive_names = false;
    CsvRowWidthPolicy other_widths = CsvRowWidthPolicy::keep;
};

// The format that guesses: candidate delimiters comma, vertical bar, tab,
// semicolon and caret; the double quote; the first row as header.
CsvFormat guessing_csv_format();

// Picks the candidate that splits the text most regularly: for each, the
// record width that occurs most often (the wider one on a tie) times the
// number of records of that width; the highest score wins, the earlier
// candidate on a tie. Without candidates, the comma.
char guess_csv_delimiter(std::string_view text, std::span<const char> candidates, char quote);

class CsvTable;

// One data row: a view into its table, valid while the table lives unmoved.
class CsvRow {
  public:
    std::size_t size() const;

    // The field at `index`, which must be below size().
    std::string_view operator[](std::size_t index) const;

    // The field of the named column; not_found when there is no such column,
    // invalid_argument when the row is too short to reach it.
    QuillmateResult<std::string_view> field(std::string_view column_name) const;

    std::vector<std::string> fields() const;

  private:
    friend class CsvTable;
    CsvRow(const CsvTable* table, std::size_t index) : table_(table), index_(index) {}

    const CsvTable* table_;
    std::size_t index_;
};

class CsvTable {
  public:
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CsvRow;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        CsvRow operator*() const { return table_->row(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

      private:
        friend class CsvTable;
        Iterator(const CsvTable* table, std::size_t index) : table_(table), index_(index) {}

        const CsvTable* table_ = nullptr;
        std::size_t index_ = 0;
    };

    // The delimiter the text was read with (the guessed one when guessing).
    char delimiter() const { return delimiter_; }

    // The header row's fields, or the format's names without a header row.
    const std::vector<std::string>& column_names() const { return column_names_; }

    // The column of that name, the first one when names repeat; an exact
    // match first, then (when the format says so) one regardless of case.
    std::optional<std::size_t> column_index(std::string_view name) const;

    std::size_t row_count() const { return row_ends_.size(); }
    CsvRow row(std::size_t index) const { return CsvRow(this, index); }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, row_count()); }

    // Data rows left out by the width policy `drop`.
    std::size_t dropped_row_count() const { return dropped_rows_; }

    // What was damaged in the text, read as well as it went; empty when the
    // text was well-formed.
    const std::string& problem() const { return problem_; }

  private:
    friend class CsvRow;
    friend class CsvTableBuilder;
    friend QuillmateResult<CsvTable> read_csv(std::string_view text, const CsvFormat& format);

    std::size_t row_begin(std::size_t row) const { return row == 0 ? 0 : row_ends_[row - 1]; }
    std::string_view field_text(std::size_t field) const;

    char delimiter_ = ',';
    bool case_insensitive_names_ = false;
    std::vector<std::string> column_names_;
    // Every field's bytes back to back; a field ends at its entry of
    // field_ends_, a row at its entry of row_ends_ (an index into
    // field_ends_). Compact, so that a text of many tiny fields stays small.
    std::string data_;
    std::vector<std::uint32_t> field_ends_;
    std::vector<std::uint32_t> row_ends_;
    std::size_t dropped_rows_ = 0;
    std::string problem_;
};

// Reads the whole text. The error is for a format that cannot be used (no
// delimiter, a delimiter that is a line break or the quote, names together
// with a header row: invalid_argument) or a text of 4 GiB or more
// (too_large); any text is readable.
QuillmateResult<CsvTable> read_csv(std::string_view text, const CsvFormat& format);

}  // namespace quillmate::internal
