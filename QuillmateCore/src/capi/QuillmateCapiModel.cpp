// The exports of local settings, of loading and saving the model, of
// backups, of the statistics flush and of the release of loaded expansion data.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capi/QuillmateCapiRetry.h"
#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateContextBackup.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextLocalWrite.h"
#include "context/QuillmateContextReleasedExpansions.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSettings.h"
#include "context/QuillmateContextStats.h"
#include "context/QuillmateContextSync.h"
#include "quillmate/quillmate.h"

namespace capi = quillmate::internal::capi;

namespace {

// A write that comes while the check of the file made beside the start runs
// waits for it before it takes the export lock: held across that wait, the
// lock would keep every other export (a setting read on the main thread)
// waiting for the whole file's check too.
void wait_for_start_check_unlocked() noexcept {
    try {
        auto& context = quillmate::internal::current_context();
        if (context.initialized) {
            quillmate::internal::wait_for_local_start_check(context);
        }
    } catch (...) {
        // The write itself waits under the lock then, as before.
    }
}

}  // namespace

extern "C" {

size_t get_local_setting(const char* key, char* buffer, size_t size) noexcept {
    return capi::guarded_text(
        buffer, size, [&] { return quillmate::get_local_setting(capi::text_argument(key)); });
}

size_t get_all_local_settings(char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [] { return quillmate::get_all_local_settings(); });
}

int update_local_settings(const char* settings_json) noexcept {
    const std::string_view json = capi::text_argument(settings_json);
    if (json.empty()) {
        return 0;
    }
    wait_for_start_check_unlocked();
    return capi::guarded(-2, [&] { return quillmate::update_local_settings(json); });
}

int delete_all_local_settings(void) noexcept {
    wait_for_start_check_unlocked();
    return capi::guarded(-2, [] { return quillmate::delete_all_local_settings() ? 1 : 0; });
}

int quillmate_model_update_available(void) noexcept {
    return capi::guarded(-2, [] {
        return quillmate::owned_synced_needs_update() || quillmate::model_update_available() ? 1
                                                                                             : 0;
    });
}

int update_quillmate_model(void) noexcept {
    return capi::guarded(-2, [] { return quillmate::update_model(false) ? 1 : 0; });
}

int force_update_quillmate_model(void) noexcept {
    return capi::guarded(-2, [] { return quillmate::update_model(true) ? 1 : 0; });
}

size_t save_quillmate_model(const char* model_json, char* buffer, size_t size) noexcept {
    const std::string_view json = capi::text_argument(model_json);
    wait_for_start_check_unlocked();
    return capi::retried_text_export({"save_quillmate_model", json}, false, buffer, size,
                                     [&] { return quillmate::save_model(json, false); });
}

size_t save_quillmate_model_brief(const char* model_json, char* buffer, size_t size) noexcept {
    const std::string_view json = capi::text_argument(model_json);
    wait_for_start_check_unlocked();
    return capi::retried_text_export({"save_quillmate_model_brief", json}, false, buffer, size,
                                     [&] { return quillmate::save_model_brief(json); });
}

size_t update_synced_dirs_settings(const char* settings_json, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::update_synced_dirs_settings(capi::text_argument(settings_json));
    });
}

int delete_all_outdated_entries(void) noexcept {
    return capi::guarded(-2, [] { return quillmate::delete_all_outdated_entries() ? 1 : 0; });
}

int backup_local_quillmate_database(void) noexcept {
    return capi::guarded(-2,
                         [] { return quillmate::backup_local_quillmate_database(false) ? 1 : 0; });
}

int force_backup_local_quillmate_database(void) noexcept {
    return capi::guarded(-2,
                         [] { return quillmate::backup_local_quillmate_database(true) ? 1 : 0; });
}

int flush_quillmate_expansion_stats(void) noexcept {
    return capi::guarded(-2, [] { return quillmate::flush_expansion_stats() ? 1 : 0; });
}

int release_quillmate_loaded_expansion_data(void) noexcept {
    // The packing runs outside the export lock: other exports go on meanwhile.
    auto taken =
        capi::guarded(std::shared_ptr<const quillmate::internal::QuillmateExpansionRelease>{},
                      [] { return quillmate::begin_expansion_release(); });
    if (!taken) {
        return 0;
    }
    std::optional<std::vector<std::string>> pieces;
    try {
        pieces = quillmate::pack_expansion_release(*taken);
    } catch (...) {
        capi::handle_current_exception();
    }
    const int released = capi::guarded(
        -2, [&] { return quillmate::finish_expansion_release(taken, std::move(pieces)) ? 1 : 0; });
    // The data given up is freed here, under no lock.
    taken.reset();
    return released;
}

}  // extern "C"
