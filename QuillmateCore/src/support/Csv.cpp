#include "support/Csv.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

namespace quillmate::internal {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}

// LF, CR LF and a lone CR each count as one.
std::size_t count_line_breaks(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++count;
        }
    }
    return count;
}

struct ScanResult {
    bool unterminated_quote = false;
    std::size_t quote_line = 0;  // 1-based line where the open quote stands
};

// Splits the text into records and fields and hands them to the sink:
// append(text) for field bytes, end_field(), end_record(). One scanner serves
// both the delimiter guess, which only counts, and the reader.
template <typename Sink>
ScanResult scan_csv(std::string_view text, char delimiter, char quote, Sink& sink) {
    ScanResult result;
    const std::size_t n = text.size();
    std::size_t pos = 0;
    std::size_t line = 1;
    const auto skip_line_break = [&] {
        if (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') {
            ++pos;
        }
        ++pos;
        ++line;
    };
    while (pos < n) {
        if (is_line_break(text[pos])) {
            skip_line_break();  // a blank line: no record
            continue;
        }
        while (true) {  // the fields of one record
            if (pos < n && text[pos] == quote) {
                const std::size_t opening_line = line;
                ++pos;
                bool closed = false;
                while (pos < n) {
                    const std::size_t next = std::min(text.find(quote, pos), n);
                    const std::string_view quoted = text.substr(pos, next - pos);
                    sink.append(quoted);
                    line += count_line_breaks(quoted);
                    pos = next;
                    if (pos == n) {
                        break;
                    }
                    if (pos + 1 < n && text[pos + 1] == quote) {
                        sink.append(text.substr(pos, 1));
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    closed = true;
                    break;
                }
                if (!closed) {
                    result.unterminated_quote = true;
                    result.quote_line = opening_line;
                    sink.end_field();
                    sink.end_record();
                    return result;
                }
            }
            // Unquoted text, or what follows a closing quote, up to the
            // delimiter or the line's end.
            const std::size_t start = pos;
            while (pos < n && text[pos] != delimiter && !is_line_break(text[pos])) {
                ++pos;
            }
            sink.append(text.substr(start, pos - start));
            sink.end_field();
            if (pos == n) {
                sink.end_record();
                return result;
            }
            if (text[pos] == delimiter) {
                ++pos;
                continue;
            }
            skip_line_break();
            sink.end_record();
            break;
        }
    }
    return result;
}

// Counts how many records have each width.
class WidthTally {
  public:
    void append(std::string_view) {}
    void end_field() { ++fields_; }
    void end_record() {
        ++records_of_width_[fields_];
        fields_ = 0;
    }

    // The most frequent width (the wider on a tie) times its record count.
    std::size_t score() const {
        std::size_t best_width = 0;
        std::size_t best_count = 0;
        for (const auto& [width, count] : records_of_width_) {
            if (count > best_count || (count == best_count && width > best_width)) {
                best_width = width;
                best_count = count;
            }
        }
        return best_width * best_count;
    }

  private:
    std::size_t fields_ = 0;
    std::unordered_map<std::size_t, std::size_t> records_of_width_;
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Receives the scanner's output straight into the table's compact storage
// and sorts each finished record into skipped, header or data row.
class CsvTableBuilder {
  public:
    CsvTableBuilder(CsvTable& table, const CsvFormat& format)
        : table_(table), header_row_(format.header_row), policy_(format.other_widths) {}

    void append(std::string_view bytes) { table_.data_.append(bytes); }

    void end_field() {
        table_.field_ends_.push_back(static_cast<std::uint32_t>(table_.data_.size()));
    }

    void end_record() {
        const std::size_t first = table_.row_ends_.empty() ? 0 : table_.row_ends_.back();
        const std::size_t width = table_.field_ends_.size() - first;
        const long record = record_index_++;
        if (record < header_row_) {
            discard_from(first);
        } else if (record == header_row_) {
            for (std::size_t field = first; field < table_.field_ends_.size(); ++field) {
                table_.column_names_.emplace_back(table_.field_text(field));
            }
            discard_from(first);
        } else if (policy_ == CsvRowWidthPolicy::drop && width != reference_width(width)) {
            discard_from(first);
            ++table_.dropped_rows_;
        } else {
            table_.row_ends_.push_back(static_cast<std::uint32_t>(table_.field_ends_.size()));
        }
    }

  private:
    std::size_t reference_width(std::size_t width) {
        if (!table_.column_names_.empty()) {
            return table_.column_names_.size();
        }
        if (first_row_width_ == 0) {
            first_row_width_ = width;
        }
        return first_row_width_;
    }

    void discard_from(std::size_t first_field) {
        table_.data_.resize(first_field == 0 ? 0 : table_.field_ends_[first_field - 1]);
        table_.field_ends_.resize(first_field);
    }

    CsvTable& table_;
    long header_row_;
    CsvRowWidthPolicy policy_;
    long record_index_ = 0;
    std::size_t first_row_width_ = 0;
};

CsvFormat guessing_csv_format() {
    CsvFormat format;
    format.delimiters = {',', '|', '\t', ';', '^'};
    return format;
}

char guess_csv_delimiter(std::string_view text, std::span<const char> candidates, char quote) {
    if (candidates.empty()) {
        return ',';
    }
    char best = candidates.front();
    std::size_t best_score = 0;
    for (char candidate : candidates) {
        WidthTally tally;
        scan_csv(text, candidate, quote, tally);
        const std::size_t score = tally.score();
        if (score > best_score) {
            best = candidate;
            best_score = score;
        }
    }
    return best;
}

std::string_view CsvTable::field_text(std::size_t field) const {
    const std::size_t begin = field == 0 ? 0 : field_ends_[field - 1];
    return std::string_view(data_).substr(begin, field_ends_[field] - begin);
}

std::optional<std::size_t> CsvTable::column_index(std::string_view name) const {
    const auto exact = std::find(column_names_.begin(), column_names_.end(), name);
    if (exact != column_names_.end()) {
        return static_cast<std::size_t>(exact - column_names_.begin());
    }
    if (case_insensitive_names_) {
        for (std::size_t i = 0; i < column_names_.size(); ++i) {
            if (equal_ignoring_ascii_case(column_names_[i], name)) {
                return i;
            }
        }
    }
    return std::nullopt;
}

std::size_t CsvRow::size() const {
    return table_->row_ends_[index_] - table_->row_begin(index_);
}

std::string_view CsvRow::operator[](std::size_t index) const {
    return table_->field_text(table_->row_begin(index_) + index);
}

QuillmateResult<std::string_view> CsvRow::field(std::string_view column_name) const {
    const std::optional<std::size_t> column = table_->column_index(column_name);
    if (!column) {
        return make_error(QuillmateErrorCode::not_found,
                          fmt::format("there is no column named '{}'", column_name));
    }
    if (*column >= size()) {
        return make_error(
            QuillmateErrorCode::invalid_argument,
            fmt::format("a row of {} field{} is too short for column '{}' (column {})", size(),
                        size() == 1 ? "" : "s", column_name, *column + 1));
    }
    return (*this)[*column];
}

std::vector<std::string> CsvRow::fields() const {
    std::vector<std::string> fields;
    fields.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        fields.emplace_back((*this)[i]);
    }
    return fields;
}

QuillmateResult<CsvTable> read_csv(std::string_view text, const CsvFormat& format) {
    if (format.delimiters.empty()) {
        return make_error(QuillmateErrorCode::invalid_argument,
                          std::string("no CSV delimiter is given"));
    }
    if (is_line_break(format.quote)) {
        return make_error(QuillmateErrorCode::invalid_argument,
                          std::string("a line break cannot be the CSV quote character"));
    }
    for (char delimiter : format.delimiters) {
        if (is_line_break(delimiter) || delimiter == format.quote) {
            return make_error(QuillmateErrorCode::invalid_argument,
                              fmt::format("the character 0x{:02X} cannot be a CSV delimiter",
                                          static_cast<unsigned char>(delimiter)));
        }
    }
    if (format.header_row < kCsvNoHeaderRow) {
        return make_error(QuillmateErrorCode::invalid_argument,
                          fmt::format("{} is not a CSV header row", format.header_row));
    }
    if (format.header_row != kCsvNoHeaderRow && !format.column_names.empty()) {
        return make_error(QuillmateErrorCode::invalid_argument,
                          std::string("CSV column names are given as well as a header row"));
    }
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return make_error(QuillmateErrorCode::too_large, "the text is too large to read as CSV");
    }
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }

    CsvTable table;
    table.delimiter_ = format.delimiters.size() == 1
                           ? format.delimiters.front()
                           : guess_csv_delimiter(text, format.delimiters, format.quote);
    table.case_insensitive_names_ = format.case_insensitive_names;
    if (format.header_row == kCsvNoHeaderRow) {
        table.column_names_ = format.column_names;
    }
    table.data_.reserve(text.size());
    CsvTableBuilder builder(table, format);
    const ScanResult scan = scan_csv(text, table.delimiter_, format.quote, builder);
    if (scan.unterminated_quote) {
        table.problem_ =
            fmt::format("the quoted field opened on line {} is never closed (is the file cut off?)",
                        scan.quote_line);
    }
    table.data_.shrink_to_fit();
    return table;
}

}  // namespace quillmate::internal
