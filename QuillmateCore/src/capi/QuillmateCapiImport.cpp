// The exports of imports, the qset export and the import preflight.
#include "capi/QuillmateCapiSupport.h"
#include "import/QuillmateImportContext.h"
#include "quillmate/quillmate.h"

namespace capi = quillmate::internal::capi;

extern "C" {

size_t export_qset_file(const char* set_uuids_json, const char* options_json, const char* path,
                        char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::export_qset(capi::text_argument(set_uuids_json),
                                      capi::text_argument(options_json), capi::text_argument(path));
    });
}

size_t import_qset_file(const char* path, const char* options_json, char* buffer,
                        size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::import_qset(capi::text_argument(path), capi::text_argument(options_json));
    });
}

size_t import_preflight_file(const char* path, char* buffer, size_t size) noexcept {
    return capi::guarded_text(
        buffer, size, [&] { return quillmate::import_preflight(capi::text_argument(path)); });
}

size_t import_csv_file(const char* path, const char* options_json, char* buffer,
                       size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::import_csv(capi::text_argument(path), capi::text_argument(options_json));
    });
}

size_t import_atext_file(const char* path, const char* options_json, char* buffer,
                         size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::import_atext(capi::text_argument(path),
                                       capi::text_argument(options_json));
    });
}

size_t import_espanso_file(const char* path, const char* options_json, char* buffer,
                           size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::import_espanso(capi::text_argument(path),
                                         capi::text_argument(options_json));
    });
}

}  // extern "C"
