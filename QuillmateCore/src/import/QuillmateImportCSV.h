#pragma once
// Importing a CSV file (or a TextExpander CSV export) into one set named
// after the file. A row is: abbreviation, expansion, case rule, word rule,
// description; a header row names the abbreviation and expansion columns.
//
// Options JSON: {"value_separator": "comma" | "semicolon", "has_header":
// bool}, both optional. Without options the delimiter is guessed between
// comma and semicolon and the first row is a header exactly when it names
// both columns (see csv_row_is_header); the import preflight decides it with
// the same function, so both agree on what is a rule.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "import/QuillmateImportFramework.h"
#include "model/QuillmateEnums.h"
#include "model/QuillmateImportTypes.h"
#include "support/Csv.h"
#include "support/QuillmateError.h"

namespace quillmate {

// Runs the whole CSV import against the target: the file checks, the
// options, reading, the rows and the commit. The result record, or the
// error whose message is the text the caller returns ("CSV file does not
// exist", the options' verification text, "CSV import failed, ...").
QuillmateResult<QuillmateImportResult> import_csv_into(QuillmateImportTarget& target,
                                                       std::string_view path,
                                                       std::string_view options_json);

// The set a CSV file would fill and how many distinct abbreviations its
// rows would bring (rows with an abbreviation and an expansion), read the
// way the import reads it without options. Nothing is changed.
QuillmateResult<QuillmateImportInspectedSet> inspect_csv_file(const std::filesystem::path& path);

namespace internal {

// Whether the first row is a header: `decide` looks at the row itself.
enum class CsvHeaderChoice : std::uint8_t { decide, header, none };

// True when the row names both an "abbreviation" and an "expansion" column
// (ASCII letter case ignored): such a row is a header, any other row is data.
bool csv_row_is_header(const CsvRow& row);

// Where the columns are found.
struct CsvImportLayout {
    bool has_header = false;
    std::size_t abbreviation_column = 0;
    std::size_t expansion_column = 1;
};

// The layout of a table read without a header row. A header demanded by the
// options that lacks a named column is an error.
QuillmateResult<CsvImportLayout> decide_csv_layout(const CsvTable& table, CsvHeaderChoice choice);

// Every CR becomes LF, and an LF right after a CR is dropped.
std::string normalize_csv_line_ends(std::string_view text);

// The third and fourth columns: the rule's case and word options from
// free text ("Ignore Case", "whole word", "1", ...).
QuillmateRuleCaseOption csv_case_option(std::string_view text);
QuillmateRuleExpandOption csv_word_option(std::string_view text);

// Rows of exactly three fields where some second field holds a TextExpander
// macro or some third field is other than "apply", "match" or "ignore".
bool csv_rows_are_textexpander_export(const CsvTable& table, std::size_t first_row);

}  // namespace internal

}  // namespace quillmate
