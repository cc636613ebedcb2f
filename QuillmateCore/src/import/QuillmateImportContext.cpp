#include "import/QuillmateImportContext.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextPaths.h"
#include "import/QuillmateImportAText.h"
#include "import/QuillmateImportCSV.h"
#include "import/QuillmateImportEspanso.h"
#include "import/QuillmateImportExportQset.h"
#include "import/QuillmateImportFramework.h"
#include "import/QuillmateImportOrigins.h"
#include "import/QuillmateImportPreflight.h"
#include "json/QuillmateJSONImport.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

using Importer = QuillmateResult<QuillmateImportResult> (*)(QuillmateImportTarget&,
                                                            std::string_view, std::string_view);

// One import on the context: the importer runs under the context mutex
// against the live model and, outside demo mode, writes what it brings into
// the host database before the live model takes it. Afterwards the kept
// searches and the expansion model see the new rules, and the update
// carries them to the synced folders.
std::string run_import(Importer importer, std::string_view path, std::string_view options_json) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    QuillmateResult<QuillmateImportResult> result;
    bool written = false;
    {
        const std::lock_guard lock(context.mutex);
        // In demo mode nothing is written: the imported rules live in memory
        // with the demo model.
        QuillmateImportTarget target{
            context.model, context.demo_mode ? std::filesystem::path{}
                                             : internal::quillmate_host_path(
                                                   context.local_directory, context.host_uuid)};
        result = importer(target, path, options_json);
        written = !target.database_dir.empty();
        if (result && result->total_imported_count > 0)
            internal::refresh_search_models(context);
    }
    if (!result) {
        QM_LOG_ERROR("{}", result.error().message);
        return std::move(result.error().message);
    }
    // The sets it filled are foreign now, for every program on this host.
    // The rules are stored already: a failure here is reported in the log,
    // and the application's own roads record the origin once more.
    if (written) {
        if (auto recorded = internal::record_imported_set_origins(*result); !recorded)
            QM_LOG_ERROR("{}", recorded.error().message);
    }
    // The update rebuilds the expansion model when it finds the database
    // changed, which the import's own write makes it do. When it refuses
    // (demo mode) or finds nothing, the new rules still have to become
    // expandable.
    if (result->total_imported_count > 0 && !update_model(true)) {
        const std::lock_guard lock(context.mutex);
        internal::update_context_expansion_model(context);
    }
    return import_result_to_json_string(*result);
}

}  // namespace

std::string import_csv(std::string_view path, std::string_view options_json) {
    return run_import(&import_csv_into, path, options_json);
}

std::string import_espanso(std::string_view path, std::string_view options_json) {
    return run_import(&import_espanso_into, path, options_json);
}

std::string import_atext(std::string_view path, std::string_view options_json) {
    return run_import(&import_atext_into, path, options_json);
}

std::string import_qset(std::string_view path, std::string_view options_json) {
    return run_import(&import_qset_into, path, options_json);
}

std::string export_qset(std::string_view set_uuids_json, std::string_view options_json,
                        std::string_view path) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    const std::lock_guard lock(context.mutex);
    // The core's own folders are no place for an export: a file written
    // there could be taken for a database, a backup or a log.
    std::vector<std::filesystem::path> core_folders;
    if (auto root = internal::quillmate_root_path(context.local_directory); !root.empty())
        core_folders.push_back(std::move(root));
    for (const auto& [uuid, directory] : context.synced_directories) {
        if (auto root = internal::quillmate_root_path(directory); !root.empty())
            core_folders.push_back(std::move(root));
    }
    auto result = quillmate::export_qset(
        context.model, internal::expansion_cache_views(internal::context_expansion_model(context)),
        core_folders, set_uuids_json, options_json, path);
    if (!result) {
        QM_LOG_ERROR("{}", result.error().message);
        return std::move(result.error().message);
    }
    return std::move(*result);
}

std::string import_preflight(std::string_view path) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    if (!internal::is_valid_utf8(path)) {
        QM_LOG_ERROR("invalid import file path: invalid UTF8 input encoding");
        return "invalid import file path: invalid UTF8 input encoding";
    }
    try {
        return import_preflight_report_to_json_string(preflight_import_file(path, context.model));
    } catch (const std::exception& error) {
        std::string message = fmt::format("import preflight failed, {}", error.what());
        QM_LOG_ERROR("{}", message);
        return message;
    }
}

}  // namespace quillmate
