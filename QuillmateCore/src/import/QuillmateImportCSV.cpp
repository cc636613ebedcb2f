#include "import/QuillmateImportCSV.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "import/QuillmateImportCSVTextExpander.h"
#include "json/QuillmateJSONImport.h"
#include "json/QuillmateJSONPayloadSupport.h"
#include "support/Compression.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"
#include "support/TextFiles.h"
#include "support/Utf.h"

namespace quillmate {

namespace fs = std::filesystem;
using namespace internal;

namespace {

char csv_ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = csv_ascii_lower(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (csv_ascii_lower(a[i]) != csv_ascii_lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::size_t> find_column(const CsvRow& row, std::string_view name) {
    for (std::size_t index = 0; index < row.size(); ++index) {
        if (equals_ignoring_ascii_case(row[index], name))
            return index;
    }
    return std::nullopt;
}

// The reader's format and the header choice the options ask for.
struct CsvReading {
    CsvFormat format;
    CsvHeaderChoice header = CsvHeaderChoice::decide;
};

// Every row comes positionally; the header is decided afterwards, so that
// the import and the preflight take the same decision.
CsvReading default_csv_reading() {
    CsvReading reading;
    reading.format.delimiters = {',', ';'};
    reading.format.header_row = kCsvNoHeaderRow;
    reading.format.other_widths = CsvRowWidthPolicy::keep;
    return reading;
}

CsvReading reading_from_options(const CsvFormat& options) {
    CsvReading reading = default_csv_reading();
    if (options.delimiters.size() == 1)
        reading.format.delimiters = options.delimiters;
    reading.header = options.header_row == 0 ? CsvHeaderChoice::header : CsvHeaderChoice::none;
    return reading;
}

// A file whose quoted field never closes is refused: the reader would take
// every later row into that field, and the import would store one rule whose
// expansion swallowed the rest of the file (a file cut off in the middle).
QuillmateResult<CsvTable> read_csv_file(const fs::path& path, const CsvFormat& format) {
    const std::string text = normalize_csv_line_ends(read_text_file_as_utf8(path));
    auto table = read_csv(text, format);
    if (!table)
        return make_error(QuillmateErrorCode::invalid_argument, std::move(table.error().message));
    if (!table->problem().empty())
        return make_error(QuillmateErrorCode::invalid_argument, table->problem());
    return std::move(*table);
}

// Leading and trailing line breaks of a verification text: the result is
// one message, the log one line.
std::string_view without_outer_line_breaks(std::string_view text) {
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

QuillmateError csv_import_failed(std::string_view reason) {
    std::string message = fmt::format("CSV import failed, {}", reason);
    QM_LOG_ERROR("{}", message);
    return QuillmateError{QuillmateErrorCode::invalid_argument, std::move(message)};
}

QuillmateError options_error(std::string message) {
    QM_LOG_ERROR("{}", message);
    return QuillmateError{QuillmateErrorCode::invalid_argument, std::move(message)};
}

// The options' reading, or the error the import ends with.
QuillmateResult<CsvReading> reading_for_options(std::string_view options_json) {
    if (options_json.empty())
        return default_csv_reading();
    TransientArena arena;
    const boost::json::value document =
        parse_import_options_json_string(options_json, arena.storage());
    const std::string verification = verify_import_options_json_value(document);
    if (!verification.empty()) {
        std::string message(without_outer_line_breaks(verification));
        QM_LOG_ERROR("CSV import options JSON verification failed: {}", message);
        return std::unexpected(
            QuillmateError{QuillmateErrorCode::invalid_argument, std::move(message)});
    }
    const std::optional<CsvFormat> format = import_options_from_json_value(document);
    if (!format) {
        QM_LOG_WARN("unable to parse CSV import options JSON using default");
        return default_csv_reading();
    }
    return reading_from_options(*format);
}

// Why a row was refused; each reason is counted and named once in the
// import's summary line.
enum class csv_refusal : std::uint8_t { too_short, no_abbreviation, no_expansion, duplicate };

constexpr std::array<std::string_view, 4> csv_refusal_phrases = {
    "with fewer than 2 columns",
    "with no/empty abbreviation",
    "with no/empty expansion",
    "with duplicate abbreviation",
};

// The rows of one file turned into candidates, row by row. Refused rows are
// not logged one by one (a large damaged file would write a line for each
// of thousands of rows): finish() logs one summary line.
class CsvRowImporter {
  public:
    CsvRowImporter(ImportRun& run, std::size_t set_index) : run_(run), set_index_(set_index) {}

    void refuse(std::int32_t row_number, csv_refusal reason) {
        QuillmateImportSetResult& result = run_.set_result(set_index_);
        result.skipped_lines.push_back(row_number);
        ++result.skipped_count;
        ++refused_[static_cast<std::size_t>(reason)];
        if (first_refused_ == 0)
            first_refused_ = row_number;
    }

    void offer(std::int32_t row_number, ImportCandidate candidate) {
        if (candidate.abbreviation.empty()) {
            refuse(row_number, csv_refusal::no_abbreviation);
            return;
        }
        if (candidate.expansion.empty()) {
            refuse(row_number, csv_refusal::no_expansion);
            return;
        }
        if (run_.set_result(set_index_)
                .seen_abbreviations.contains(std::string(candidate.abbreviation))) {
            refuse(row_number, csv_refusal::duplicate);
            return;
        }
        run_.store(set_index_, candidate);
    }

    // One warning for all refused rows of the file, if there were any.
    void finish() const {
        std::size_t total = 0;
        std::string reasons;
        for (std::size_t index = 0; index < refused_.size(); ++index) {
            if (refused_[index] == 0)
                continue;
            total += refused_[index];
            reasons += fmt::format("{}{} {}", reasons.empty() ? "" : ", ", refused_[index],
                                   csv_refusal_phrases[index]);
        }
        if (total > 0) {
            QM_LOG_WARN("skipping {} CSV row{} (the first is row {}): {}", total,
                        total == 1 ? "" : "s", first_refused_, reasons);
        }
    }

  private:
    ImportRun& run_;
    std::size_t set_index_;
    std::array<std::size_t, 4> refused_{};
    std::int32_t first_refused_ = 0;
};

// Case, word and description columns from position 3 on.
void fill_option_columns(const CsvRow& row, ImportCandidate& candidate) {
    if (row.size() > 2)
        candidate.case_option = csv_case_option(row[2]);
    if (row.size() > 3)
        candidate.expand_option = csv_word_option(row[3]);
    if (row.size() > 4)
        candidate.description = row[4];
}

QuillmateResult<void> import_rows(ImportRun& run, std::size_t set_index, const CsvTable& table,
                                  const CsvImportLayout& layout) {
    CsvRowImporter importer(run, set_index);
    constexpr csv_refusal too_short = csv_refusal::too_short;
    if (layout.has_header) {
        // The header is row 1; data rows count on from 2.
        for (std::size_t index = 1; index < table.row_count(); ++index) {
            const CsvRow row = table.row(index);
            const auto row_number = static_cast<std::int32_t>(index + 1);
            if (row.size() < 2) {
                importer.refuse(row_number, too_short);
                continue;
            }
            const std::size_t needed =
                std::max(layout.abbreviation_column, layout.expansion_column) + 1;
            if (row.size() < needed) {
                return std::unexpected(csv_import_failed(
                    fmt::format("row {} of {} fields is too short for the named columns",
                                row_number, row.size())));
            }
            ImportCandidate candidate;
            candidate.abbreviation = row[layout.abbreviation_column];
            candidate.expansion = row[layout.expansion_column];
            fill_option_columns(row, candidate);
            importer.offer(row_number, candidate);
        }
        importer.finish();
        return {};
    }

    const bool textexpander = csv_rows_are_textexpander_export(table, 0);
    if (textexpander)
        QM_LOG_INFO("CSV looks like a TextExpander export — translating markers");
    for (std::size_t index = 0; index < table.row_count(); ++index) {
        const CsvRow row = table.row(index);
        const auto row_number = static_cast<std::int32_t>(index + 1);
        if (row.size() < 2) {
            importer.refuse(row_number, too_short);
            continue;
        }
        ImportCandidate candidate;
        candidate.abbreviation = row[0];
        if (textexpander) {
            const std::string translated = translate_te_text(row[1]);
            candidate.expansion = translated;
            candidate.description = row[2];
            importer.offer(row_number, candidate);
        } else {
            candidate.expansion = row[1];
            fill_option_columns(row, candidate);
            importer.offer(row_number, candidate);
        }
    }
    importer.finish();
    return {};
}

std::string csv_set_name_for(const fs::path& path) {
    return path.stem().string();
}

}  // namespace

namespace internal {

bool csv_row_is_header(const CsvRow& row) {
    return find_column(row, "abbreviation").has_value() &&
           find_column(row, "expansion").has_value();
}

QuillmateResult<CsvImportLayout> decide_csv_layout(const CsvTable& table, CsvHeaderChoice choice) {
    CsvImportLayout layout;
    if (choice == CsvHeaderChoice::none || table.row_count() == 0)
        return layout;
    const CsvRow first = table.row(0);
    if (choice == CsvHeaderChoice::decide && !csv_row_is_header(first))
        return layout;
    const auto abbreviation = find_column(first, "abbreviation");
    const auto expansion = find_column(first, "expansion");
    if (!abbreviation || !expansion) {
        return make_error(QuillmateErrorCode::invalid_argument,
                          fmt::format("the header row has no column named '{}'",
                                      abbreviation ? "expansion" : "abbreviation"));
    }
    layout.has_header = true;
    layout.abbreviation_column = *abbreviation;
    layout.expansion_column = *expansion;
    return layout;
}

std::string normalize_csv_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool after_cr = false;
    for (const char c : text) {
        if (c == '\n' && after_cr) {
            after_cr = false;
            continue;
        }
        after_cr = c == '\r';
        out += after_cr ? '\n' : c;
    }
    return out;
}

QuillmateRuleCaseOption csv_case_option(std::string_view text) {
    const std::string lowered = ascii_lowered(text);
    if (lowered.find("apply") != std::string::npos)
        return QuillmateRuleCaseOption::case_apply;
    if (lowered.find("match") != std::string::npos)
        return QuillmateRuleCaseOption::case_match;
    if (lowered.find("ignore") != std::string::npos)
        return QuillmateRuleCaseOption::case_ignore;
    return QuillmateRuleCaseOption::case_match;
}

QuillmateRuleExpandOption csv_word_option(std::string_view text) {
    const std::string lowered = ascii_lowered(text);
    if (lowered.find("part") != std::string::npos)
        return QuillmateRuleExpandOption::expand_on_match;
    if (lowered.find("whole") != std::string::npos || lowered.find("word") != std::string::npos ||
        lowered == "1")
        return QuillmateRuleExpandOption::expand_at_word_break;
    return QuillmateRuleExpandOption::expand_on_match;
}

bool csv_rows_are_textexpander_export(const CsvTable& table, std::size_t first_row) {
    if (table.row_count() <= first_row)
        return false;
    bool marked = false;
    for (std::size_t index = first_row; index < table.row_count(); ++index) {
        const CsvRow row = table.row(index);
        if (row.size() != 3)
            return false;
        if (marked)
            continue;
        const std::string_view third = row[2];
        marked = expansion_contains_te_marker(row[1]) ||
                 (!third.empty() && third != "apply" && third != "match" && third != "ignore");
    }
    return marked;
}

}  // namespace internal

QuillmateResult<QuillmateImportResult> import_csv_into(QuillmateImportTarget& target,
                                                       std::string_view path,
                                                       std::string_view options_json) {
    auto file = check_import_file(path, "CSV", max_import_file_size);
    if (!file)
        return std::unexpected(std::move(file.error()));
    if (!options_json.empty()) {
        if (!internal::is_valid_utf8(options_json))
            return std::unexpected(
                options_error("invalid CSV import options JSON: invalid UTF8 input encoding"));
        if (options_json.starts_with("\xEF\xBB\xBF"))
            return std::unexpected(
                options_error("invalid CSV import options JSON: UTF8 begins with BOM"));
    }

    try {
        auto reading = reading_for_options(options_json);
        if (!reading)
            return std::unexpected(std::move(reading.error()));
        auto table = read_csv_file(*file, reading->format);
        if (!table)
            return std::unexpected(csv_import_failed(table.error().message));
        auto layout = decide_csv_layout(*table, reading->header);
        if (!layout)
            return std::unexpected(csv_import_failed(layout.error().message));

        ImportRun run(target.model);
        const std::size_t set_index = run.begin_set(csv_set_name_for(*file));
        if (auto rows = import_rows(run, set_index, *table, *layout); !rows)
            return std::unexpected(std::move(rows.error()));
        run.end_set(set_index, true);
        if (auto committed = commit_import(run, target); !committed)
            return std::unexpected(csv_import_failed(committed.error().message));

        QuillmateImportResult result = run.finish();
        QM_LOG_INFO("CSV IMPORT done: {} imported, {} skipped", result.total_imported_count,
                    result.total_skipped_count);
        return result;
    } catch (const std::exception& error) {
        return std::unexpected(csv_import_failed(error.what()));
    }
}

QuillmateResult<QuillmateImportInspectedSet> inspect_csv_file(const fs::path& path) {
    auto file = check_import_file(path.string(), "CSV", max_import_file_size);
    if (!file)
        return std::unexpected(std::move(file.error()));
    const CsvReading reading = default_csv_reading();
    auto table = read_csv_file(*file, reading.format);
    if (!table)
        return std::unexpected(std::move(table.error()));
    auto layout = decide_csv_layout(*table, reading.header);
    if (!layout)
        return std::unexpected(std::move(layout.error()));

    QuillmateImportInspectedSet inspected;
    inspected.name = csv_set_name_for(*file);
    boost::unordered_flat_set<std::string_view> abbreviations;
    for (std::size_t index = layout->has_header ? 1 : 0; index < table->row_count(); ++index) {
        const CsvRow row = table->row(index);
        if (row.size() <= std::max(layout->abbreviation_column, layout->expansion_column))
            continue;
        const std::string_view abbreviation = row[layout->abbreviation_column];
        if (!abbreviation.empty() && !row[layout->expansion_column].empty())
            abbreviations.insert(abbreviation);
    }
    inspected.rule_count = static_cast<std::uint32_t>(abbreviations.size());
    return inspected;
}

}  // namespace quillmate
