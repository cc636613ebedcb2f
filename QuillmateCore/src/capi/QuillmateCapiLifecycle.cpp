// The lifecycle and utility exports: initialisation, shut-down, demo mode,
// logging levels, the sizes of the fixed outputs, diagnostics, memory
// figures and UUIDs.
#include <cstdio>
#include <cstdlib>

#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContextDemo.h"
#include "context/QuillmateContextHealth.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextRestore.h"
#include "context/QuillmateDamageReport.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBConnection.h"
#include "model/QuillmateLocalIdentity.h"
#include "model/QuillmateUUIDs.h"
#include "quillmate/quillmate.h"
#include "support/ProcessMemory.h"

namespace capi = quillmate::internal::capi;

extern "C" {

int get_quillmate_api_version(void) noexcept {
    return quillmate::API_VERSION_NUMBER;
}

int get_quillmate_is_initialized(void) noexcept {
    return capi::guarded(-2, [] { return quillmate::is_initialized() ? 1 : 0; });
}

int set_log_level(const char* console_level, const char* file_level) noexcept {
    return capi::guarded(-2, [&] {
        return quillmate::set_log_level(capi::text_argument(console_level),
                                        capi::text_argument(file_level))
                   ? 1
                   : 0;
    });
}

int get_uuid_buffer_size(void) noexcept {
    return static_cast<int>(capi::uuid_output_size);
}

int get_mime_type_buffer_size(void) noexcept {
    return static_cast<int>(capi::mime_type_output_size);
}

int get_sha_buffer_size(void) noexcept {
    return static_cast<int>(capi::sha_output_size);
}

int is_quillmate_base_directory(const char* path) noexcept {
    return capi::guarded(0,
                         [&] { return quillmate::is_base_dir(capi::text_argument(path)) ? 1 : 0; });
}

int set_quillmate_base_dirs(const char* path) noexcept {
    return capi::guarded(-2, [&] {
        return quillmate::set_base_dirs(capi::text_argument(path), false, false) == 0 ? 0 : -1;
    });
}

int set_quillmate_base_dirs_without_synced_dirs(const char* path) noexcept {
    return capi::guarded(-2, [&] {
        return quillmate::set_base_dirs(capi::text_argument(path), false, true) == 0 ? 0 : -1;
    });
}

int reset_quillmate_base_dirs(const char* path) noexcept {
    return capi::guarded(-2, [&] {
        return quillmate::set_base_dirs(capi::text_argument(path), true, false) == 0 ? 0 : -1;
    });
}

void set_quillmate_demo_mode(bool enable) noexcept {
    capi::guarded_void([&] { quillmate::set_demo_mode(enable); });
}

void shut_down_quillmate(void) noexcept {
    capi::guarded_void([] { quillmate::shut_down(); });
}

void set_quillmate_file_checks_stopped(bool stopped) noexcept {
    quillmate::internal::stop_file_checks(stopped);
}

void set_quillmate_lock_wait_of_this_thread(int milliseconds) noexcept {
    quillmate::internal::set_thread_busy_timeout_ms(milliseconds);
}

int get_local_host_uuid(char* uuid) noexcept {
    return capi::guarded(-2, [&] {
        if (!quillmate::is_initialized()) {
            return -1;
        }
        capi::write_uuid_output(uuid, quillmate::get_host_uuid());
        return 0;
    });
}

size_t get_quillmate_cache_directory(char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [] { return quillmate::get_cache_directory(); });
}

size_t get_quillmate_diagnostic_info(char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [] { return quillmate::get_diagnostic_info(); });
}

size_t get_quillmate_damaged_databases(char* buffer, size_t size) noexcept {
    // The calls' lock is held only while the model's few fields the counts
    // read are copied: the damage records and the files' indexes are read
    // before, and the counts made after, beside the other callers (the
    // person's own thread among them).
    std::string text;
    try {
        quillmate::internal::damage_account account =
            quillmate::internal::damage_account_of_files();
        {
            const std::lock_guard lock(capi::export_mutex());
            quillmate::internal::copy_model_for_damage_account(
                quillmate::internal::current_context(), account);
        }
        text = quillmate::internal::damage_account_text(account);
    } catch (...) {
        text = capi::handle_current_exception();
    }
    return capi::copy_text_result(text, buffer, size);
}

size_t get_quillmate_damaged_databases_after_check(char* buffer, size_t size) noexcept {
    // The wait holds no lock: expansions and saves go on meanwhile.
    try {
        quillmate::wait_for_start_check();
    } catch (...) {
        capi::handle_current_exception();
    }
    return get_quillmate_damaged_databases(buffer, size);
}

size_t get_quillmate_database_health(bool wait_for_check, char* buffer, size_t size) noexcept {
    // Neither the wait nor the look at the file holds the calls' lock:
    // they take the context's own.
    std::string health;
    try {
        health = quillmate::get_database_health(wait_for_check);
    } catch (...) {
        health = capi::handle_current_exception();
    }
    return capi::copy_text_result(health, buffer, size);
}

int quillmate_profile_is_new(void) noexcept {
    try {
        return quillmate::profile_is_new();
    } catch (...) {
        capi::handle_current_exception();
        return -2;
    }
}

size_t restore_newest_quillmate_backup(const char* path, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::restore_newest_backup(capi::text_argument(path));
    });
}

// The memory figures read the process, not the core: no lock needed.
size_t get_quillmate_current_memory_usage(void) noexcept {
    try {
        return static_cast<size_t>(quillmate::get_current_rss());
    } catch (...) {
        capi::handle_current_exception();
        return 0;
    }
}

size_t get_quillmate_peak_memory_usage(void) noexcept {
    try {
        return static_cast<size_t>(quillmate::get_peak_rss());
    } catch (...) {
        capi::handle_current_exception();
        return 0;
    }
}

int create_uuid(char* uuid) noexcept {
    return capi::guarded(-2, [&] {
        capi::write_uuid_output(uuid, quillmate::generate_uuid());
        return 0;
    });
}

int create_uuid_from_key(const char* key, char* uuid) noexcept {
    return capi::guarded(-2, [&] {
        capi::write_uuid_output(uuid,
                                quillmate::generate_deterministic_uuid(capi::text_argument(key)));
        return 0;
    });
}

void force_quillmate_crash(void) noexcept {
    std::fputs("QuillmateCore forced crash requested\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // extern "C"
