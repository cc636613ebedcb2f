// The exports of local settings, of loading and saving the model, of
// backups and of the statistics flush.
#include "capi/QuillmateCapiRetry.h"
#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateContextBackup.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSettings.h"
#include "context/QuillmateContextStats.h"
#include "quillmate/quillmate.h"

namespace capi = quillmate::internal::capi;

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
    return capi::guarded(-2, [&] { return quillmate::update_local_settings(json); });
}

int delete_all_local_settings(void) noexcept {
    return capi::guarded(-2, [] { return quillmate::delete_all_local_settings() ? 1 : 0; });
}

int quillmate_model_update_available(void) noexcept {
    return capi::guarded(-2, [] {
        auto& context = quillmate::internal::current_context();
        if (context.initialized && !context.demo_mode) {
            const auto hooks = quillmate::internal::synced_directory_hooks();
            if (hooks.owned_synced_needs_update) {
                const std::lock_guard lock(context.mutex);
                if (hooks.owned_synced_needs_update(context)) {
                    return 1;
                }
            }
        }
        return quillmate::model_update_available() ? 1 : 0;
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
    std::string text;
    bool whole = true;
    try {
        const std::lock_guard lock(capi::export_mutex());
        const capi::retry_request request{"save_quillmate_model", json};
        if (auto kept = capi::take_kept_text(request)) {
            text = std::move(*kept);
        } else {
            try {
                text = quillmate::save_model(json, false);
            } catch (...) {
                text = capi::handle_current_exception();
                whole = false;
            }
        }
        const size_t needed = text.size() + 1;
        if (buffer != nullptr && size >= needed) {
            return capi::copy_text_result(text, buffer, size);
        }
        if (text.empty()) {
            return 1;
        }
        if (whole) {
            capi::keep_text(request, text);
        }
        return needed;
    } catch (...) {
        // The lock or the kept result failed; the save itself ran at most once.
        text = capi::handle_current_exception();
    }
    return capi::copy_text_result(text, buffer, size);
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

}  // extern "C"
