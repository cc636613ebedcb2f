#include "import/QuillmateImportPreflight.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "import/QuillmateImportAText.h"
#include "import/QuillmateImportCSV.h"
#include "import/QuillmateImportEspanso.h"
#include "import/QuillmateImportExportQset.h"
#include "import/QuillmateQsetFile.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t preflight_max_header_size = 16ull * 1024 * 1024;

import_preflight_reason reason_from(qset_error error) {
    switch (error) {
        case qset_error::bad_magic:
            return import_preflight_reason::bad_magic;
        case qset_error::unsupported_version:
            return import_preflight_reason::unsupported_version;
        case qset_error::truncated:
            return import_preflight_reason::truncated;
        case qset_error::header_too_large:
            return import_preflight_reason::header_too_large;
        default:
            return import_preflight_reason::malformed_header;
    }
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string read_up_to(std::ifstream& in, std::size_t count) {
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void preflight_qset(std::ifstream& in, std::string preamble_bytes, const QuillmateModel& model,
                    ImportPreflightReport& report) {
    report.format = import_format::qset;
    const auto preamble = parse_qset_preamble(preamble_bytes);
    if (!preamble) {
        report.reason = reason_from(preamble.error());
        return;
    }
    report.format_version = preamble->version;
    if (preamble->header_length > preflight_max_header_size) {
        report.reason = import_preflight_reason::header_too_large;
        return;
    }
    std::string bytes = std::move(preamble_bytes) + read_up_to(in, preamble->header_length);
    if (bytes.size() < qset_preamble_size + preamble->header_length) {
        report.reason = import_preflight_reason::truncated;
        return;
    }
    const auto header = parse_qset_header(bytes, preflight_max_header_size);
    if (!header) {
        report.reason = reason_from(header.error());
        return;
    }
    report.importable = true;
    for (const auto& entry : header->sets) {
        report.sets.push_back(ImportPreflightSet{
            .uuid = entry.uuid,
            .name = entry.name,
            .description = entry.description,
            .rule_count = entry.rule_count,
            .local_status = reconcile_set_against_model(entry.uuid, entry.timestamp, model),
        });
    }
}

void add_inspected(ImportPreflightReport& report, const QuillmateImportInspectedSet& inspected) {
    ImportPreflightSet set;
    set.name = inspected.name;
    set.rule_count = inspected.rule_count;
    report.sets.push_back(std::move(set));
}

// Finds `"key"`, then optional white space, ":", white space and `first`.
bool has_key_with_value_start(std::string_view text, std::string_view quoted_key, char first) {
    constexpr std::string_view space = " \t\n\r";
    for (std::size_t at = text.find(quoted_key); at != std::string_view::npos;
         at = text.find(quoted_key, at + 1)) {
        std::size_t i = text.find_first_not_of(space, at + quoted_key.size());
        if (i == std::string_view::npos || text[i] != ':')
            continue;
        i = text.find_first_not_of(space, i + 1);
        if (i != std::string_view::npos && text[i] == first)
            return true;
    }
    return false;
}

}  // namespace

std::string_view to_string(import_format format) noexcept {
    switch (format) {
        case import_format::qset:
            return "qset";
        case import_format::atext:
            return "atext";
        case import_format::csv:
            return "csv";
        case import_format::espanso:
            return "espanso";
        default:
            return "unknown";
    }
}

std::string_view to_string(import_local_status status) noexcept {
    switch (status) {
        case import_local_status::existing_identical:
            return "existing_identical";
        case import_local_status::existing_file_newer:
            return "existing_file_newer";
        case import_local_status::existing_file_older:
            return "existing_file_older";
        default:
            return "new";
    }
}

std::string_view to_string(import_preflight_reason reason) noexcept {
    constexpr std::array<std::string_view, 9> texts = {
        "ok",
        "file_not_readable",
        "unrecognized_format",
        "bad_magic",
        "unsupported_version",
        "truncated",
        "malformed_header",
        "header_too_large",
        "malformed_content",
    };
    const auto index = static_cast<std::size_t>(reason);
    return index < texts.size() ? texts[index] : "unrecognized_format";
}

import_local_status reconcile_set_against_model(std::string_view set_uuid,
                                                std::string_view set_timestamp,
                                                const QuillmateModel& model) {
    if (!string_is_uuid(set_uuid))
        return import_local_status::new_set;
    const auto found = model.sets.find(uuid_from_string(set_uuid));
    if (found == model.sets.end() || found->second.deleted)
        return import_local_status::new_set;
    const auto file_time = from_utc_iso_time_stamp_str(set_timestamp);
    if (!file_time)
        return import_local_status::existing_identical;
    using std::chrono::milliseconds;
    const auto file_ms = std::chrono::floor<milliseconds>(*file_time);
    const auto local_ms = std::chrono::floor<milliseconds>(found->second.timestamp);
    if (file_ms == local_ms)
        return import_local_status::existing_identical;
    return file_ms > local_ms ? import_local_status::existing_file_newer
                              : import_local_status::existing_file_older;
}

namespace internal {

bool looks_like_atext_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos || text[start] != '{')
        return false;
    return has_key_with_value_start(text, "\"0\"", '"') &&
           has_key_with_value_start(text, "\"4\"", '[');
}

}  // namespace internal

ImportPreflightReport preflight_import_file(std::string_view path, const QuillmateModel& model) {
    ImportPreflightReport report;
    std::error_code error;
    const fs::path absolute = fs::absolute(path_from_utf8(path), error);
    // Only a regular file is opened: a named pipe or a device would block
    // the caller or never end.
    if (error || !fs::is_regular_file(absolute, error)) {
        report.reason = import_preflight_reason::file_not_readable;
        return report;
    }
    std::ifstream in(absolute, std::ios::binary);
    if (!in) {
        report.reason = import_preflight_reason::file_not_readable;
        return report;
    }
    std::string head = read_up_to(in, qset_preamble_size);
    if (head.size() >= qset_magic.size() &&
        std::string_view(head).substr(0, qset_magic.size()) ==
            std::string_view(qset_magic.data(), qset_magic.size())) {
        preflight_qset(in, std::move(head), model, report);
        return report;
    }

    const std::string extension = lower_ascii(absolute.extension().string());
    if (extension == ".csv") {
        report.format = import_format::csv;
        report.importable = true;
        ImportPreflightSet set;
        set.name = absolute.stem().string();
        if (auto inspected = inspect_csv_file(absolute)) {
            set.rule_count = inspected->rule_count;
        } else {
            QM_LOG_WARN("CSV preflight rule estimate failed: {}", inspected.error().message);
        }
        report.sets.push_back(std::move(set));
        return report;
    }
    if (extension == ".yml" || extension == ".yaml") {
        report.format = import_format::espanso;
        auto inspected = inspect_espanso_file(absolute);
        if (!inspected) {
            QM_LOG_WARN("Espanso preflight parse failed: {}", inspected.error().message);
            report.reason = import_preflight_reason::malformed_content;
            return report;
        }
        report.importable = inspected->rule_count > 0;
        add_inspected(report, *inspected);
        return report;
    }
    bool atext = extension == ".atext";
    if (extension == ".json") {
        in.clear();
        in.seekg(0);
        atext = internal::looks_like_atext_json(read_up_to(in, 4096));
    }
    if (atext) {
        report.format = import_format::atext;
        auto inspected = inspect_atext_file(absolute);
        if (!inspected) {
            QM_LOG_WARN("aText preflight parse failed: {}", inspected.error().message);
            report.reason = import_preflight_reason::malformed_content;
            return report;
        }
        report.importable = !inspected->empty();
        for (const QuillmateImportInspectedSet& set : *inspected)
            add_inspected(report, set);
        return report;
    }
    report.reason = import_preflight_reason::unrecognized_format;
    return report;
}

std::string import_preflight_report_to_json_string(const ImportPreflightReport& report) {
    boost::json::object root;
    root["importable"] = report.importable;
    root["format"] = to_string(report.format);
    if (report.format_version)
        root["format_version"] = *report.format_version;
    root["reason"] = to_string(report.reason);
    boost::json::array sets;
    for (const auto& set : report.sets) {
        boost::json::object object;
        object["uuid"] = set.uuid;
        object["name"] = set.name;
        object["description"] = set.description;
        object["rule_count"] = set.rule_count;
        object["local_status"] = to_string(set.local_status);
        sets.emplace_back(std::move(object));
    }
    root["sets"] = std::move(sets);
    return boost::json::serialize(root);
}

}  // namespace quillmate
