// The exports of imports, the qset export and the import preflight.
//
// An import or an export writes: the model, the database, a file. A caller
// whose buffer was too small retries with a larger one, and that retry must
// be answered from the kept result, never by running the job again (a second
// run would report "0 imported" and, with some qset policies, add the sets a
// second time).
#include "capi/QuillmateCapiRetry.h"
#include "capi/QuillmateCapiSupport.h"
#include "import/QuillmateImportContext.h"
#include "quillmate/quillmate.h"

namespace capi = quillmate::internal::capi;

extern "C" {

size_t export_qset_file(const char* set_uuids_json, const char* options_json, const char* path,
                        char* buffer, size_t size) noexcept {
    const std::string_view uuids = capi::text_argument(set_uuids_json);
    const std::string_view options = capi::text_argument(options_json);
    const std::string_view target = capi::text_argument(path);
    return capi::retried_text_export(
        {"export_qset_file", uuids, options, target}, false, buffer, size,
        [&] { return quillmate::export_qset(uuids, options, target); });
}

size_t import_qset_file(const char* path, const char* options_json, char* buffer,
                        size_t size) noexcept {
    const std::string_view source = capi::text_argument(path);
    const std::string_view options = capi::text_argument(options_json);
    return capi::retried_text_export({"import_qset_file", source, options}, false, buffer, size,
                                     [&] { return quillmate::import_qset(source, options); });
}

// The preflight only reads: it may run again.
size_t import_preflight_file(const char* path, char* buffer, size_t size) noexcept {
    return capi::guarded_text(
        buffer, size, [&] { return quillmate::import_preflight(capi::text_argument(path)); });
}

size_t import_csv_file(const char* path, const char* options_json, char* buffer,
                       size_t size) noexcept {
    const std::string_view source = capi::text_argument(path);
    const std::string_view options = capi::text_argument(options_json);
    return capi::retried_text_export({"import_csv_file", source, options}, false, buffer, size,
                                     [&] { return quillmate::import_csv(source, options); });
}

size_t import_atext_file(const char* path, const char* options_json, char* buffer,
                         size_t size) noexcept {
    const std::string_view source = capi::text_argument(path);
    const std::string_view options = capi::text_argument(options_json);
    return capi::retried_text_export({"import_atext_file", source, options}, false, buffer, size,
                                     [&] { return quillmate::import_atext(source, options); });
}

size_t import_espanso_file(const char* path, const char* options_json, char* buffer,
                           size_t size) noexcept {
    const std::string_view source = capi::text_argument(path);
    const std::string_view options = capi::text_argument(options_json);
    return capi::retried_text_export({"import_espanso_file", source, options}, false, buffer, size,
                                     [&] { return quillmate::import_espanso(source, options); });
}

}  // extern "C"
