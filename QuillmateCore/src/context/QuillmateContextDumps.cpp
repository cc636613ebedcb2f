#include "context/QuillmateContextDumps.h"

#include <string>
#include <system_error>

#include <boost/json/monotonic_resource.hpp>

#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBSqlLog.h"
#include "json/QuillmateJSONWriteModel.h"
#include "support/JsonParse.h"
#include "support/JsonPrettyPrint.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

std::filesystem::path local_jsons_folder() {
    const std::filesystem::path root = quillmate_root_path(current_context().local_directory);
    return root.empty() ? root : root / "jsons";
}

void write_json_dumps(std::string_view tag, std::string_view text) {
    log_text(tag, "json", text, quillmate_tempdir() / "jsons");
    if (const auto local = local_jsons_folder(); !local.empty()) {
        log_text(tag, "json", text, local);
    }
}

}  // namespace

std::filesystem::path quillmate_tempdir() {
    return private_temporary_folder();
}

bool json_logging_enabled() {
    std::error_code ec;
    if (std::filesystem::is_directory(quillmate_tempdir() / "jsons", ec)) {
        return true;
    }
    const auto local = local_jsons_folder();
    return !local.empty() && std::filesystem::is_directory(local, ec);
}

void log_text(std::string_view tag, std::string_view extension, std::string_view content,
              const std::filesystem::path& folder) {
    try {
        write_private_dump(folder, tag, extension, content);
    } catch (const std::exception& e) {
        QM_LOG_ERROR("logging to {} failed: {}", folder.string(), e.what());
    }
}

void log_json(std::string_view tag, const boost::json::value& value) {
    try {
        if (json_logging_enabled()) {
            write_json_dumps(tag, pretty_serialize_json(value));
        }
    } catch (const std::exception& e) {
        QM_LOG_ERROR("logging {} failed: {}", tag, e.what());
    }
}

void log_json(std::string_view tag, std::string_view json) {
    try {
        if (!json_logging_enabled()) {
            return;
        }
        boost::json::monotonic_resource arena;
        auto parsed = parse_json_text(json, &arena);
        if (parsed) {
            write_json_dumps(tag, pretty_serialize_json(*parsed));
        } else {
            write_json_dumps(tag, json);
        }
    } catch (const std::exception& e) {
        QM_LOG_ERROR("logging {} failed: {}", tag, e.what());
    }
}

void log_json(std::string_view tag, QuillmateContext& context, const QuillmateModel& model) {
    try {
        if (!json_logging_enabled()) {
            return;
        }
        const auto views = expansion_cache_views(context_expansion_model(context));
        boost::json::monotonic_resource arena;
        write_json_dumps(tag, pretty_serialize_json(model_to_json_value(model, views, &arena)));
    } catch (const std::exception& e) {
        QM_LOG_ERROR("logging {} failed: {}", tag, e.what());
    }
}

}  // namespace quillmate::internal
