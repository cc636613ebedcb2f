#pragma once
// The JSON that the importers take and give:
// - CSV import options {"value_separator": "comma" | "semicolon",
//   "has_header": bool}, both optional, turned into the CSV reader's format;
// - the options of importers that take none (any object is accepted, its
//   keys are ignored with a warning);
// - the import result {"uuid", "timestamp", "total_imported_count",
//   "total_skipped_count", "imported_sets": [{"set_uuid", "set_name",
//   "imported_count", "skipped_count", "skipped_lines": [int],
//   "skipped_rules": [{"abbreviation", "reason"}],
//   "disabled_rules": [{"abbreviation", "reason"}]}]}, keys in that order
//   ("disabled_rules" names the rules imported disabled because they run
//   scripts; written only when it has entries, and readers accept it
//   missing).
// Verifiers return error lines (empty when valid) whose paths start at the
// document's top.
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "model/QuillmateImportTypes.h"
#include "support/Csv.h"

namespace quillmate {

// ------------------------------------------------------ CSV import options

// The parsed document, or on failure (logged) a JSON string holding the
// parser's message.
boost::json::value parse_import_options_json_string(std::string_view text,
                                                    boost::json::storage_ptr storage);

std::string verify_import_options_json_string(std::string_view text);
std::string verify_import_options_json_value(const boost::json::value& document);

// The reader's format: delimiter guessed among the usual candidates unless
// `value_separator` names one; without `has_header` no header row and the
// columns named "abbreviation" and "expansion"; with it, the first row is the
// header (true) or there is none and no names (false). Names are matched
// regardless of case. No value (and an error log) when the document is no
// object or a member has the wrong JSON kind; an unknown separator text
// keeps the guessed delimiters.
std::optional<internal::CsvFormat> import_options_from_json_value(
    const boost::json::value& document);

// --------------------------------------------- options of other importers

// For importers that take no options: the empty text when the importer can
// go on (no options, or any object, whose keys are logged as ignored), else
// one message, without a final newline, naming `importer_name`.
std::string verify_ignored_import_options_json(std::string_view options_json,
                                               std::string_view importer_name);

// ----------------------------------------------------------- import result

boost::json::value parse_import_result_json_string(std::string_view text,
                                                   boost::json::storage_ptr storage);

std::string verify_import_result_json_string(std::string_view text);
std::string verify_import_result_json_value(const boost::json::value& document);

// Every value allocated from `storage`.
boost::json::object import_result_to_json_value(const QuillmateImportResult& result,
                                                boost::json::storage_ptr storage);
// Compact text.
std::string import_result_to_json_string(const QuillmateImportResult& result);

}  // namespace quillmate
