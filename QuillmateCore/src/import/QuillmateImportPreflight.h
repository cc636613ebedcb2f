#pragma once
// What a candidate import file is, before anything is imported: its format,
// whether its importer can take it, and per set it would bring the name, the
// rule count and how it compares with the model. Reading only; nothing in
// the model, the databases or the file changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/QuillmateRecords.h"

namespace quillmate {

enum class import_format : std::uint8_t { unknown = 0, qset = 1, atext = 2, csv = 3, espanso = 4 };

enum class import_local_status : std::uint8_t {
    new_set = 0,
    existing_identical = 1,
    existing_file_newer = 2,
    existing_file_older = 3,
};

enum class import_preflight_reason : std::uint8_t {
    ok = 0,
    file_not_readable = 1,
    unrecognized_format = 2,
    bad_magic = 3,
    unsupported_version = 4,
    truncated = 5,
    malformed_header = 6,
    header_too_large = 7,
    malformed_content = 8,
};

std::string_view to_string(import_format format) noexcept;
std::string_view to_string(import_local_status status) noexcept;
std::string_view to_string(import_preflight_reason reason) noexcept;

struct ImportPreflightSet {
    std::string uuid;
    std::string name;
    std::string description;
    std::int64_t rule_count = 0;
    import_local_status local_status = import_local_status::new_set;
};

struct ImportPreflightReport {
    bool importable = false;
    import_format format = import_format::unknown;
    std::optional<std::uint32_t> format_version;
    import_preflight_reason reason = import_preflight_reason::ok;
    std::vector<ImportPreflightSet> sets;
};

// How a set of a qset file relates to the model's set of that UUID.
import_local_status reconcile_set_against_model(std::string_view set_uuid,
                                                std::string_view set_timestamp,
                                                const QuillmateModel& model);

// Recognises and describes the file at `path` (relative to the current
// folder); every defect of the file is told by the report.
ImportPreflightReport preflight_import_file(std::string_view path, const QuillmateModel& model);

std::string import_preflight_report_to_json_string(const ImportPreflightReport& report);

namespace internal {

// A JSON object with key "0" holding a string and key "4" holding an
// array: the shape of an aText document.
bool looks_like_atext_json(std::string_view text);

}  // namespace internal

}  // namespace quillmate
